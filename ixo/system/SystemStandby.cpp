// Standby: with no host connected the disks spin down, background work
// stops, the metadata journal is locked so that nothing writes metadata and
// the journal memory's battery goes off when both journals are clean. A
// returning host transport resumes. Standby is also the first half of every
// orderly shutdown and reboot, in a forced mode that is never aborted. The
// over-temperature halt is its one-way variant.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"

namespace {

// The wait runs in rounds of one second with the disks still spinning, so a host that returns
// within it costs a resume but no disk wake-up.
constexpr int kPowerDownWaitSeconds = 30;
// Slept after each halt of background scheduling, before the code flushes, checks the transports
// or takes the standby locks.
constexpr int kSchedulingSettleSeconds = 2;
// Bounds the J1 drain of the over-temperature halt, which must go on to power off the disks even
// if tags remain.
constexpr unsigned kOverTempDrainSeconds = 60;
constexpr int kShutdownUserEvent = 106;
constexpr int kOverTempUserEvent = 655;
// The disks are put into standby, never powered off, by standby itself.
constexpr int kStandbyPowerOff = 0;

constexpr const char* kTransportsUpAbort = "System standby ABORTED because transports up";
constexpr const char* kHandlerName = "transportStateChangeEventHandler";

HRManager* hrm() { return HRManager::GetInstance(); }
UINT32 transportsUp() { return hrm()->numTransportsUp(); }

// Converts to clock ticks: at a rate of 60 ticks a second, 2 seconds become a delay of 120 ticks.
void sleepSeconds(int seconds) { vx::taskDelay(seconds * cached_sysclk_rate_get()); }

// Media is marked not ready first, and each caller then drains the HRM. Draining first would leave
// the unit open to new host requests behind the drain.
void hostLinkDown()
{
    hrm()->mediaReady = false;
    ScavengerTicker::GetInstance()->HostLinkHasGoneDown();
}

void hostLinkUp()
{
    hrm()->mediaReady = true;
    ScavengerTicker::GetInstance()->HostLinkHasComeUp();
}

// The trace lines of the transport handler: the thread's name first.
std::ostream& handlerTrace() { return coutTrace << "[" << selfThreadName() << "] " << kHandlerName; }

void traceHostState(std::ostream& out)
{
    HRManager* host = hrm();
    out << "mediaReady=" << host->mediaReady << "; inFlightIOs=" << host->getIoInFlight()
        << "; numTransportsUp=" << host->numTransportsUp() << "; hrmPaused=" << host->hrmPaused;
}

// The flush that ends a drain of J1; true when J1 still holds data.
bool flushJ1()
{
    vx::taskDelay(1);
    J1Replay* replay = J1Replay::GetInstance();
    (void)replay->flushIfNeeded(true, false); // what it could not flush shows as not clean
    return !replay->isClean(true);
}

void postUserEvent(const SystemManager& manager, int id)
{
    if (manager.mUserEventLog != nullptr) {
        (void)manager.mUserEventLog->PostEvent(id); // posting only queues the event
    }
}

void postEvent(const SystemManager& manager, const std::string& text)
{
    if (manager.mEventLog != nullptr) {
        manager.mEventLog->PostEvent(text.c_str());
    }
}

// The loop test prints this before, during and after its cycles, so that heap growth across
// standby and resume shows up by comparison.
void dumpMemStats(std::ostream& out)
{
    DiagnosticsManager* diagnostics = DiagnosticsManager::GetInstance();
    diagnostics->GenerateSingleDiagnostic(out, "MultiCoreHeap");
    diagnostics->GenerateSingleDiagnostic(out, "SystemState");
}

} // namespace

// Polls once a second until no tag is allocated. False means a returning transport aborted the
// wait, and instant drain has then been ended here. True also covers running out of time, so a
// caller with a real limit must read numTagsAllocated itself. After true, instant drain is still
// on and the caller must end it once its own flushing is done.
bool SystemManager::drainJ1(bool fromConsole, unsigned maxSeconds)
{
    J1Tag* tags = J1Tag::GetInstance();
    tags->BeginInstantDrain();
    if (tags->numTagsAllocated() != 0) {
        tags->WakeJ1TagDrainThread(false);
        tags->WakeJ1TagDrainThread(true);
    }
    // The tag count is tested before the limit: with maxSeconds 60 there are at most 60 sleeps,
    // and the count is read once more after the last of them.
    for (unsigned waited = 0; tags->numTagsAllocated() != 0 && waited < maxSeconds; ++waited) {
        // The member is read anew in each round, so a forced request made by another thread during
        // the drain stops a returning transport from aborting it.
        if (!fromConsole && !mForcedShutdown && transportsUp() != 0) {
            coutTrace << kTransportsUpAbort << std::endl;
            tags->EndInstantDrain();
            return false;
        }
        sleepSeconds(1);
    }
    return true;
}

// For the exits of standby that have nothing to undo. Clearing the forced flag keeps a later,
// ordinary standby from inheriting it, and the constant false lets the caller return this call
// directly.
bool SystemManager::standbyAborted(const char* text)
{
    coutTrace << text << std::endl;
    mForcedShutdown = false;
    return false;
}

// Without a loaded pack there is no zone 0 record to write, so the members stay as they are too.
// The save is a metadata write, so callers place it where J2 can still take one.
void SystemManager::saveMountState(UINT32 mount, UINT32 battery)
{
    if (mDiskPackLoaded) {
        mMountState = mount;
        mBatState = battery;
        saveState();
    }
}

// Decides for the last time whether the journal memory may lose its battery. Both callers hold the
// standby locks by now, so no other thread can dirty J2 between the check and the power-off. For
// example, with ON on record and both journals now clean, OFF is saved, J2 is flushed and checked
// again, and then the battery goes.
void SystemManager::settleBattery(bool j1Dirty)
{
    J2Manager* j2 = J2Manager::GetInstance();
    bool batteryOff = j2->journalsClean() && !j1Dirty;
    if (!batteryOff) {
        coutTrace << (j1Dirty ? "J1 has UNFLUSHED tags, leaving battery on"
                              : "J2 has DIRTY journals, leaving battery on")
                  << std::endl;
    }
    // The next boot takes the saved battery state as the truth about the
    // journal memory: a record of ON with the memory lost reads as NVRAM
    // corruption. When the earlier decision no longer holds, the record is
    // written again first; that write goes through J2, which must then be
    // clean once more before the battery may go.
    const UINT32 wanted = batteryOff ? OFF : ON;
    // When the record already agrees, nothing is written, which keeps J2 clean and lets the first
    // check stand.
    if (mDiskPackLoaded && mBatState != wanted) {
        mBatState = wanted;
        saveState();
        if (batteryOff) {
            (void)j2->forceFlush(false); // the clean check below decides
            batteryOff = j2->journalsClean();
        }
    }
    if (batteryOff) {
        psramBatteryPowerOff();
    }
}

// Takes the pack lock and then J2's write lock and returns with both held, so they outlive the
// call and even the thread's work in standby. The holding thread itself can still save the battery
// record, as settleBattery does. The flag tells the release that there is something to let go.
void SystemManager::holdStandbyLocks()
{
    // The pack manager's lock lives as long as the process: the hold is granted.
    const bool packHeld = DiskPackManager::GetInstance()->GetPackLock().LockExclusive().ok();
    IXO_ASSERT("packHeld", packHeld);
    J2Manager::GetInstance()->lJ2Write.LockExclusive();
    mStandbyLocksHeld = true;
}

// Must run on the thread that is about to use or release the locks. Without a hold it does
// nothing, and repeating it on the same thread changes nothing, which is why resume can adopt
// early and the release can adopt again.
void SystemManager::adoptStandbyLocks()
{
    if (!mStandbyLocksHeld) {
        return;
    }
    DiskPackManager::GetInstance()->GetPackLock().SetOwner();
    J2Manager::GetInstance()->lJ2Write.SetOwner();
}

// The flag is cleared last and tested first, so a second call releases nothing twice.
void SystemManager::releaseStandbyLocks()
{
    if (!mStandbyLocksHeld) {
        return;
    }
    adoptStandbyLocks();
    DiskPackManager::GetInstance()->GetPackLock().LockRelease();
    J2Manager::GetInstance()->lJ2Write.LockRelease();
    mStandbyLocksHeld = false;
}

// Works in stages, and the stage reached decides what an abort must undo: until scheduling is
// halted, just the instant drain; after that, the scheduling and the saved mount state; once
// mInStandby is set, everything resume undoes. Returns true when the disks have been told to spin
// down, and false when standby was refused or aborted. With fromConsole set, transports are
// ignored, so false then means over-temperature or already in standby.
bool SystemManager::standby(bool fromConsole, bool forcedShutdown)
{
    // mPowerState is 0 while running, 3 after a completed standby and 2 after the over-temperature
    // halt. The value 2 is tested before the lock and before the forced flag is touched.
    if (mPowerState == 2) {
        coutTrace << "System is in OVERTEMP, ignoring standby" << std::endl;
        return false;
    }
    if (forcedShutdown) {
        coutTrace << "System standby being set into forced shutdown mode" << std::endl;
        // Set before the lock is taken, so that it reaches a standby already under way on another
        // thread: that one stops giving way to transports and cuts its power-down wait short,
        // while this call waits for the lock.
        mForcedShutdown = true;
    }
    if (mEventLog != nullptr) {
        mEventLog->DisableBootloopProtection();
        mEventLog->CleanUnsafeBootCount();
    }
    // Held until the return. The resume called from the power-down wait below takes it again on
    // this thread.
    ReentrantLockObject::LockInstance hold(&mStandbyLock);
    if (mInStandby) {
        return standbyAborted("Systems already in standby mode");
    }
    if (mNewLunPending) {
        // A pending LUN ends this standby in a reboot, so a returning host must not abort it on
        // the way.
        mForcedShutdown = true;
    }
    J1Tag* tags = J1Tag::GetInstance();
    J2Manager* j2 = J2Manager::GetInstance();
    BgSched* background = BgSched::GetInstance();

    coutTrace << "System standby waiting for J1" << std::endl;
    // The limit of 4294967295 seconds is in effect none: the wait ends when the tags are gone or a
    // transport returns. On an abort drainJ1 has already reported it and ended the instant drain.
    if (!drainJ1(fromConsole, ~0u)) {
        mForcedShutdown = false;
        return false;
    }
    // Zone temperatures are metadata and must be on disk before J2 is locked further down. A
    // failure is traced and does not stop standby.
    if (ZoneManager::GetInstance()->GetZoneTable().UpdateZoneTempSnapshotOnDisk(true).failed()) {
        coutTrace << "UpdateZoneTemperaturesOnDisk failed" << std::endl;
    }
    CalServ::GetInstance()->updateTime(static_cast<unsigned long>(time(nullptr)), false);
    coutTrace << "System standby has updated the time" << std::endl;
    (void)j2->forceFlush(false); // the clean checks below decide
    tags->EndInstantDrain();
    tags->SetFlushReason(Standby);
    // Taken once and reused below: if J1 still holds data here, the battery stays on through every
    // later decision of this standby.
    const bool j1Dirty = flushJ1();
    coutTrace << "System standby has cleaned J1" << std::endl;

    HAManager* ham = HAManager::GetInstance();
    // A forced shutdown does not wait for the layout. The event is posted in the first round, not
    // once a second.
    for (bool first = true; !mForcedShutdown && ham->mLayoutInProgress; first = false) {
        if (first) {
            postEvent(*this, "SM::standby: waiting for layout to complete");
        }
        sleepSeconds(1);
        if (!fromConsole && !forcedShutdown && transportsUp() != 0) {
            return standbyAborted(kTransportsUpAbort);
        }
    }

    background->haltAllScheduling();
    coutTrace << "System standby has halted all background scheduling" << std::endl;
    sleepSeconds(kSchedulingSettleSeconds);
    // A provisional decision, made so that the record can say OFF before the battery goes. Saving
    // that record writes through J2 again, which is why settleBattery repeats the check under the
    // standby locks.
    bool batteryMayGoOff = false;
    {
        ExtendingLockObject::ExclusiveLockInstance pack(&DiskPackManager::GetInstance()->GetPackLock());
        (void)j2->forceFlush(false); // the clean check decides
        batteryMayGoOff = !j1Dirty && j2->journalsClean();
    }
    background->resumeAllScheduling();
    saveMountState(STANDBY, batteryMayGoOff ? OFF : ON);
    background->haltAllScheduling();
    sleepSeconds(kSchedulingSettleSeconds);
    // The last abort before mInStandby is set. Resume would refuse here, so its work is done by
    // hand: scheduling restarts, and the record, which already says STANDBY, goes back to RUNNING
    // with the battery ON.
    if (!fromConsole && !mForcedShutdown && transportsUp() != 0) {
        coutTrace << kTransportsUpAbort << std::endl;
        background->resumeAllScheduling();
        saveMountState(RUNNING, ON);
        mForcedShutdown = false;
        return false;
    }

    mHotPlugIgnore = true;
    // From here on an abort must go through resume, which acts on this flag.
    mInStandby = true;
    holdStandbyLocks();
    coutTrace << "Locked J2, no further metadata writes allowed" << std::endl;
    (void)j2->forceFlush(false);                        // the clean check decides
    (void)DiskManager::GetInstance()->FlushAllDrives(); // each drive reports its own failure
    settleBattery(j1Dirty);
    if (mNewLunPending) {
        coutTrace << "Rebooting because we have a new LUN" << std::endl;
        // Does not return. The standby locks stay held until the reboot.
        Reboot("New LUN present during standby", true);
    }
    SystemPolicy::GetInstance()->SetSysState(kSysStateStandby);
    if (!mForcedShutdown) {
        coutTrace << "Waiting " << kPowerDownWaitSeconds << " seconds before power down disks" << std::endl;
        // Up to 30 rounds of one second. A forced request from another thread ends the wait at the
        // next round.
        for (int second = 0; second < kPowerDownWaitSeconds && !mForcedShutdown; ++second) {
            if (!fromConsole && transportsUp() != 0) {
                coutTrace << "Aborting because a transport came up " << std::endl;
                resume(true);
                mForcedShutdown = false;
                return false;
            }
            sleepSeconds(1);
        }
    }
    coutTrace << "System standby spinning down disks (_STANDBY_POWER_OFF=" << kStandbyPowerOff
              << "; lastTransportDown=" << hrm()->lastTransportDown << ")" << std::endl;
    DiskPowerManager::GetInstance()->SetSystemState(DiskPowerManager::kStandby);
    mPowerState = 3;
    coutTrace << "***** SYSTEM STANDBY COMPLETE *****" << std::endl;
    mForcedShutdown = false;
    return true;
}

// Undoes standby in an order that matters: battery, disks, pack check, locks, scheduling, saved
// state. With aborted set the disks have not been told to spin down yet, so they are not woken.
void SystemManager::resume(bool aborted)
{
    // The halt also sets mInStandby, so without this test a returning transport would restart an
    // overheated unit.
    if (mPowerState == 2) {
        coutTrace << "System is in OVERTEMP, ignoring resume" << std::endl;
        return;
    }
    // Never beside a standby that is still under way: a console resume
    // waits for it. Re-entrant, so that standby's own abort gets through.
    ReentrantLockObject::LockInstance hold(&mStandbyLock);
    if (!mInStandby) {
        coutTrace << "System cannot be resumed, NOT IN STANDBY" << std::endl;
        return;
    }
    // Standby's holds, perhaps taken on another thread, become this
    // thread's: the pack's records it reads before letting them go (the
    // panel's disk counts, the pack-change check) are then its own to read.
    adoptStandbyLocks();
    // Comes before J2 is unlocked, so that no new journal data is written to memory without its
    // battery.
    psramBatteryPowerOn();
    mInStandby = false;
    mHotPlugIgnore = false;
    SystemPolicy::GetInstance()->SetSysState(kSysStateResuming);
    if (!aborted) {
        (void)DiskPowerManager::GetInstance()->WakeupSystem(-1); // a request's time-out: none here
    }
    // Checked while the locks are still held: if the pack was exchanged, the unit reboots before
    // other threads can write the old pack's metadata to it.
    if (DiskPackManager::GetInstance()->diskPackChanged()) {
        coutTrace << "REBOOT INSTEAD OF RESUMING ... " << std::endl;
        Reboot("Diskpack change detected during resume", true);
    }
    releaseStandbyLocks();
    coutTrace << "Unlocked J2, metadata writes are now allowed" << std::endl;
    BgSched::GetInstance()->resumeAllScheduling();
    // Needs J2 unlocked. If the system dies from now on, the next boot finds RUNNING with the
    // journal memory powered, not a clean standby.
    saveMountState(RUNNING, ON);
    SystemPolicy::GetInstance()->resumeLEDs();
    // After a console resume with no host connected, media stays not ready until a transport comes
    // up.
    if (transportsUp() != 0) {
        coutTrace << "Setting media ready..." << std::endl;
        hostLinkUp();
    }
    mPowerState = 0;
    coutTrace << (aborted ? "***** SYSTEM STANDBY ABORTED *****" : "***** SYSTEM RESUME COMPLETE *****") << std::endl;
}

void SystemManager::transportStateChange(int state)
{
    // A full queue drops the event; the disk utilisation daemon posts a
    // transport-down again while no transport is up.
    (void)EventManager::GetInstance()->NewEvent(SYSTEM_MANAGER_INTERNAL, false, static_cast<unsigned long>(state));
}

void SystemManager::doSmEvent(EVENT_TYPE kind, void* context, unsigned long word, void*)
{
    IXO_ASSERT_CMP("event", kind, ==, "SYSTEM_MANAGER_INTERNAL", SYSTEM_MANAGER_INTERNAL);
    auto* manager = static_cast<SystemManager*>(context);
    if (manager->mUsbEventsDeferred) {
        coutTrace << "doSmEvent: USB event messages deferred ..." << std::endl;
        return;
    }
    // Other values are ignored. A state of -1, widened to unsigned long on its way through the
    // queue, becomes a huge number and is dropped here.
    if (word <= 3) {
        manager->transportStateChangeEventHandler(static_cast<int>(word));
    }
}

// States 1 and 3 take the path down, 0 and 2 the path up. State 3 forces standby even with a
// transport up, while state 1 enters it just when none is left.
void SystemManager::transportStateChangeEventHandler(int state)
{
    if (state == 1 || state == 3) {
        HAManager* ham = HAManager::GetInstance();
        // Neither this call nor the reboot below returns, so a requested shutdown wins when both
        // flags are set.
        if (ham->mShutdownOnStandby) {
            postUserEvent(*this, kShutdownUserEvent);
            sysPowerCyclePrep("System shutdown request completed", false, false, cached_sysclk_rate_get() / 10);
        }
        if (ham->mRebootOnStandby) {
            safeReboot("SM: transports going down. HAM requested safe reboot on standby");
        }
        hostLinkDown();
        // Read once, so that the lines before and after the drain appear together or not at all.
        const bool tracing = osTracing();
        if (tracing) {
            handlerTrace() << ": waiting for HRM I/Os to drain (or transport to come back up)" << std::endl;
        }
        hrm()->drainHRM();
        if (tracing) {
            std::ostream& out = handlerTrace() << ": Done draining HRM, ";
            traceHostState(out);
            out << "(or transport to come back up)" << std::endl;
        }
        // The transports are counted again because one may have come back during the drain. In
        // that case state 1 leaves standby alone, and the up event sets media ready.
        if (!mInStandby && mPowerState != 2 && (transportsUp() == 0 || state == 3)) {
            (void)standby(false, state == 3); // an aborted standby waits for the next transport change
        }
        return;
    }
    if (mInStandby) {
        if (osTracing()) {
            std::ostream& out = handlerTrace() << ": Resuming, ";
            traceHostState(out);
            out << std::endl;
        }
        resume(false);
    }
    if (transportsUp() != 0) {
        hostLinkUp();
    }
}

// Runs without the standby lock. Setting mPowerState to 2 first makes new standby and resume calls
// turn away, and the locks taken below are not released again. Journals that cannot be emptied in
// time do not stop the halt; they keep the battery on instead.
bool SystemManager::overTempHalt()
{
    mPowerState = 2;
    hrm()->mediaReady = false;
    hrm()->drainHRM();
    mInStandby = true;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    (void)USBTransport::GetInstance()->transportEnable(false); // the halt goes on either way
    SystemPolicy::GetInstance()->SetLEDOverTemp(true);
    postEvent(*this, "SM: ******** HALTING SYSTEM DUE TO OVERTEMP CONDITION ********");
    postUserEvent(*this, kOverTempUserEvent);

    diskSmartInfo info[DiskManager::kSlotCount] = {};
    const int disks = DiskManager::GetInstance()->GetDrivesInfo(info, false);
    std::ostringstream temps;
    temps << "Disk temps ";
    // Joins the temperatures with slashes: 41 and 43 give "Disk temps 41/43C".
    for (int disk = 0; disk < disks; ++disk) {
        temps << (disk == 0 ? "" : "/") << static_cast<unsigned>(info[disk].temperature);
    }
    temps << "C";
    postEvent(*this, temps.str());
    DumpAmbientTempHistory(std::cout);
    DumpFanSpeedHistory(std::cout);

    J1Tag* tags = J1Tag::GetInstance();
    (void)drainJ1(true, kOverTempDrainSeconds); // never aborted: the console flag is set
    const bool j1Dirty = flushJ1();
    (void)J2Manager::GetInstance()->forceFlush(false); // the clean check decides
    // The drain reports true on a time-out as well, so the count is what shows whether tags were
    // left behind.
    const UINT32 tagsLeft = tags->numTagsAllocated();
    tags->EndInstantDrain();
    if (tagsLeft != 0 || j1Dirty) {
        coutTrace << "OverTempHalt: " << tagsLeft << " J1 Tags still remain allocated, proceeding anyway ....."
                  << std::endl;
    } else {
        coutTrace << "Over temp processing has cleaned J1" << std::endl;
    }
    BgSched::GetInstance()->haltAllScheduling();
    sleepSeconds(kSchedulingSettleSeconds);
    holdStandbyLocks();
    (void)J2Manager::GetInstance()->forceFlush(false); // the clean check decides
    settleBattery(j1Dirty);
    // Follows settleBattery so that a battery record it has just written is flushed out of the
    // drives' caches before they lose power.
    coutTrace << "OverTempHalt: Flush all disk caches" << std::endl;
    (void)DiskManager::GetInstance()->FlushAllDrives(); // each drive reports its own failure
    coutTrace << "OverTempHalt: powering off all disks" << std::endl;
    mHotPlugIgnore = true;
    DiskPowerManager* power = DiskPowerManager::GetInstance();
    power->SetSystemState(DiskPowerManager::kStandby);
    power->SetSystemState(DiskPowerManager::kPoweredOff);
    coutTrace << "***** SYSTEM OVERTEMP SHUTDOWN COMPLETE *****" << std::endl;
    return true;
}

bool SystemManager::diskStandbyAllowed() const { return !hrm()->isEsataUp(); }

int systemStandbyCommandHandler(int argc, char** argv, std::ostream& out)
{
    // Compares the first five characters: "force" and "forced" are accepted, "forc" is not. Since
    // a console standby ignores transports anyway, force here skips the wait for a layout and the
    // 30 seconds before spin-down.
    const bool force = argc == 2 && strncmp(argv[1], "force", 5) == 0;
    if (argc > 2 || (argc == 2 && !force)) {
        out << "Error: Invalid args: usage: standby [force]" << std::endl;
        return -1;
    }
    out << "Draining HRM..." << std::endl;
    hostLinkDown();
    hrm()->drainHRM();
    out << "Forcing standby..." << std::endl;
    if (SystemManager::GetInstance()->standby(true, force)) {
        out << "system standby succeeded" << std::endl;
        return 0;
    }
    out << "system standby aborted" << std::endl;
    return -1;
}

int systemResumeCommandHandler(int, char**, std::ostream&)
{
    SystemManager::GetInstance()->resume(false);
    return 0;
}

int systemStandbyResumeLoopTestCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Must be called with exactly one parameter (the number of cycles)." << std::endl;
        return -1;
    }
    // Base 0 accepts prefixes: "10" is 10, "0x10" is 16 and "010" is 8. Text that is no number
    // gives 0 cycles, and just the two dumps are printed.
    const unsigned long cycles = strtoul(argv[1], nullptr, 0);
    SystemManager* manager = SystemManager::GetInstance();
    out << "Performing " << cycles << " cycles." << std::endl;
    out << "Dumping mem stats before test:" << std::endl;
    dumpMemStats(out);
    for (unsigned long cycle = 1; cycle <= cycles; ++cycle) {
        out << "Setting media !ready..." << std::endl;
        hostLinkDown();
        hrm()->drainHRM();
        out << "Attempting to stand by..." << std::endl;
        if (!manager->standby(true, true)) {
            out << "SystemManager::standby() failed after " << cycle - 1 << " successful cycles." << std::endl;
            out << "Setting media ready..." << std::endl;
            hostLinkUp();
            break;
        }
        // Between 0 and 9 seconds, so that resume meets the disks at varying points of their
        // spin-down.
        int wait = rand() % 10;
        out << "Done standing by; waiting " << wait << " seconds before resuming...." << std::endl;
        sleepSeconds(wait);
        out << "Done waiting; attempting to resume...." << std::endl;
        manager->resume(false);
        if (cycle % 10 == 0) {
            out << "Dumping mem stats after cycle #" << cycle << ":" << std::endl;
            dumpMemStats(out);
        } else {
            out << "Completed cycle #" << cycle << "." << std::endl;
        }
        if (cycle != cycles) {
            wait = rand() % 10;
            out << "Waiting " << wait << " seconds before suspending again..." << std::endl;
            sleepSeconds(wait);
        }
    }
    out << "Dumping mem stats after test:" << std::endl;
    dumpMemStats(out);
    out << "'ixo srloop' complete." << std::endl;
    return 0;
}

// Does not return, so it keeps the calling thread for good. Each round allows an hour in standby
// and a minute awake; after a refused standby the hour passes all the same.
int cycleStandbyCommandHandler(int, char**, std::ostream&)
{
    coutTrace << "Entering standby/resume loop" << std::endl;
    SystemManager* sm = SystemManager::GetInstance();
    for (;;) {
        hrm()->mediaReady = false;
        hrm()->drainHRM();
        // A refused standby is retried on the next round.
        (void)sm->standby(true, true);
        sleepSeconds(3600);
        sm->resume(false);
        hrm()->mediaReady = true;
        sleepSeconds(60);
    }
}
