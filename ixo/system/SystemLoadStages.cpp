// The two stages of the disk pack load around the disk pack manager: the
// first brings the disks up, arms the load watchdog and hands over; the
// disk pack manager calls back the preparation and the second stage, which
// loads every manager in its fixed order.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "abi/systemCallArgs.h"
#include "ixo/cat/CATMScanner.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/LocalReadMutex.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/PinholeButton.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/LunInfoManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/taskLib.h"

namespace {

// The texts end in a space because CheckSavedState appends "at power off" directly, as in "unit
// was RUNNING at power off". UNKNOWN has no case of its own and falls to the default.
const char* mountStateText(UINT32 mount)
{
    switch (mount) {
    case SystemManager::RUNNING:
        return "RUNNING ";
    case SystemManager::STANDBY:
        return "IN STANDBY ";
    case SystemManager::BOOTING:
        return "BOOTING ";
    default:
        return "UNKNOWN STATE ";
    }
}

constexpr CalServ::alarmType kThisBootOnly = CalServ::ONE_SHOT_SINGLE_BOOT;
// Sizes the array of ranges in flushHostLbaCache and bounds its locking loop, so both stay in step
// when it changes.
constexpr UINT32 kHostCacheSets = 64;

// A load step of a manager; false when the stage stops.
template <class Manager>
bool loadStep(Manager* manager, const char* name, const char* passedCheckpoint)
{
    // The checkpoint is set only after the manager's load has succeeded, so the last checkpoint
    // names the last step that passed. A failure is traced here, and the caller has only to leave
    // the stage.
    SystemManager* system = SystemManager::GetInstance();
    coutTrace << name << " LoadDiskPack called" << std::endl;
    if (manager->LoadDiskPack().failed()) {
        coutTrace << name << " LoadDiskPack failed" << std::endl;
        return false;
    }
    system->bootCheckpoint(passedCheckpoint, false);
    return true;
}

// A journal load step, which announces nothing before it runs.
bool journalStep(StatusCode (*load)(), const char* passedCheckpoint, const char* failed)
{
    // The load comes as a plain function pointer, so the lambdas passed in cannot capture; they
    // fetch their journal themselves.
    if (load().failed()) {
        coutTrace << failed << std::endl;
        return false;
    }
    SystemManager::GetInstance()->bootCheckpoint(passedCheckpoint, false);
    return true;
}

// The event log's pass is a boot checkpoint; the other two logs' is printed.
bool loadEventLog(EventLogManager* log, bool countBoots, const char* name, const char* failed)
{
    // countBoots does two jobs: it goes to the log's own load, and it picks how the pass is
    // announced. The failure text is passed in whole because it does not always follow the name:
    // "DiskLog" fails as "DiskLogManager LoadDiskPack failed".
    coutTrace << name << " LoadDiskPack called" << std::endl;
    if (log->LoadDiskPack(countBoots, false).failed()) {
        coutTrace << failed << std::endl;
        return false;
    }
    const std::string passed = std::string(name) + " LoadDiskPack passed";
    if (countBoots) {
        SystemManager::GetInstance()->bootCheckpoint(passed.c_str(), false);
    } else {
        coutTrace << passed << std::endl;
    }
    return true;
}

// The cluster pools fill from a first bitmap scan, a background process that
// needs a chunk: with background threads disabled (read-only mode or
// "nobgthreads") the load would wait for it for ever. Scheduling runs for
// that scan alone and is halted again once the pools are loaded.
class FirstScanScheduling {
public:
    // The decision is taken once, here, so the destructor undoes just what this constructor did,
    // even if mAllowBgThreads changes during the scan.
    explicit FirstScanScheduling(const SystemManager& system) : mLifted(!system.mAllowBgThreads)
    {
        if (mLifted) {
            BgSched::GetInstance()->resumeAllScheduling();
        }
    }
    // Runs on the early return of a failed cluster load too, so scheduling that was halted before
    // the scan does not stay on.
    ~FirstScanScheduling()
    {
        if (mLifted) {
            BgSched::GetInstance()->haltAllScheduling();
        }
    }
    // A copy would halt scheduling a second time, perhaps while the scan still needs it.
    FirstScanScheduling(const FirstScanScheduling&) = delete;
    FirstScanScheduling& operator=(const FirstScanScheduling&) = delete;

private:
    const bool mLifted;
};

// Both alarms raise the same CALENDAR_EVENT, so each handler must ask whether its own source has
// expired. A failed registration is only printed: the load goes on without that alarm.
void armAlarm(EventManager* events, EventManager::Handler handler, unsigned long source)
{
    // The handler goes in before the alarm exists, so an expiry cannot come while nobody listens.
    // The system manager passed here is the context the static handlers cast back.
    events->AddHandlerStart(CALENDAR_EVENT, SystemManager::GetInstance(), handler);
    if (CalServ::GetInstance()->registerAlarm(source, kThisBootOnly, SystemManager::kLoadAlarmSeconds).failed()) {
        std::cout << "SM::LDP: FAILED TO CREATE ALARM" << std::endl;
    }
}

// The journal writes back what it holds first: the flush drops the cache.
void flushZoneMetaData(ZoneMetaDataTracker* tracker)
{
    // A journal that cannot flush has reported why; the cache goes regardless.
    (void)J2Manager::GetInstance()->forceFlush(false);
    MetaDataTracker::FlushMadeCache(tracker, "pMetaDataTracker");
}

// The write workers are kept out of every LUN while the cache is emptied.
void flushHostLbaCache(HostLbaTracker* tracker)
{
    // The test below repeats the assertion's condition, so that nothing is dereferenced should the
    // assertion return.
    IXO_ASSERT("pHostLbaCacheTracker", tracker != nullptr);
    if (tracker == nullptr) {
        return;
    }
    // The highest multiple of the cluster size that 64 bits hold, by unsigned wrap-around: with 16
    // cluster bits, 0 - 0x10000 gives 0xFFFFFFFFFFFF0000. The bound stays cluster-aligned, which
    // an all-ones value would not be.
    const UINT64 wholeSet = 0 - (1ull << SystemDrivePackInfo.mClusterSizeBits);
    RangeInterlockRange ranges[kHostCacheSets];
    for (UINT32 set = 0; set < kHostCacheSets; ++set) {
        // The ranges are kept in the array because the unlock loop must hand back the same ones.
        // All locks are held before the flush starts and none is released until it has returned.
        ranges[set] = RangeInterlockRange{set, 0, wholeSet};
        tracker->LockWriteWorkerInterlock(ranges[set]);
    }
    tracker->Flush(false);
    for (RangeInterlockRange& range : ranges) {
        tracker->UnlockWriteWorkerInterlock(range);
    }
}

// Every LUN's single-initiator setting, from its record, to the management
// protocol's cache; false when a record cannot be read.
bool handSingleInitiatorFlags()
{
    // Needs the LUN records, so it can run only after LunInfoManager has loaded. It stops at the
    // first record that cannot be read; the LUNs before it have already been handed over.
    const LunInfoManager& luns = LunInfoManager::GetInstance();
    for (UINT32 lun = 0; lun <= luns.GetUsedRecordCount(); ++lun) {
        LunInfoRecord record{};
        if (luns.ReadRecord(static_cast<unsigned short>(lun), record, true).failed()) {
            SystemManager::DebugLine() << "HAM unable to read LunInfoManger record" << std::endl;
            return false;
        }
        HAManager::GetInstance()->mHamCache.setSingleInitiator(lun, record.EnforceSingleInitiator);
    }
    return true;
}

} // namespace

// False means the disk manager could not bring the disks up. True means that the cold start was
// handed over and has returned, not that the pack loaded: the outcome of the second stage is in
// mDiskPackLoaded and in the status given to the disk pack manager.
bool SystemManager::LoadDiskPack(bool clearDisk)
{
    setClearDiskRequested(clearDisk);
    EventManager* events = EventManager::GetInstance();
    bootCheckpoint("disabling event handling", false);
    // Events stay off while the disk manager loads. Both ways out of that load turn them on again,
    // and a new early return in between must do the same.
    events->DisableEventHandling();
    MetaDataTracker::FlushMadeCache(pDiskLBAMetaDataTracker, "pDiskLBAMetaDataTracker");
    coutTrace << "DiskManager LoadDiskPack called" << std::endl;
    if (DiskManager::GetInstance()->LoadDiskPack(clearDisk).failed()) {
        coutTrace << "DiskManager LoadDiskPack failed" << std::endl << "enabling event handling" << std::endl;
        events->EnableEventHandling();
        return false;
    }
    coutTrace << "DiskManager LoadDiskPack passed" << std::endl;
    bootCheckpoint("enabling event handling", false);
    events->EnableEventHandling();
    // Armed after the disks are up and before the cold start, so the watchdog covers the second
    // stage, and the failure return above leaves no alarm behind.
    armAlarm(events, alarmEvent, kLoadAlarmSource);
    armAlarm(events, checkResetButtonEvent, kPinholeAlarmSource);
    DiskPackManager::GetInstance()->doColdStart(clearDisk);
    // Just the watchdog is cancelled. The pinhole alarm is left to run, since its check is meant
    // for the time after the load.
    coutTrace << "Canceling SM boot alarm" << std::endl;
    // Only success means an alarm went: any other answer ends the loop, so
    // that a calendar that fails cannot hold start-up here.
    while (CalServ::GetInstance()->cancelAlarm(kLoadAlarmSource).ok()) {}
    return true;
}

// The load watchdog. It is also called when the pinhole alarm expires, hence the test of the
// source. With the pack still not loaded the expiry is reported as an assertion; with the pack
// loaded it is merely logged.
void SystemManager::alarmEvent(EVENT_TYPE, void* context, unsigned long, void*)
{
    auto* system = static_cast<SystemManager*>(context);
    if (!CalServ::GetInstance()->isAlarmExpired(kLoadAlarmSource)) {
        return;
    }
    if (!system->mDiskPackLoaded) {
        reportUnaryAssertion(__FILE__, __LINE__, __func__, "LOAD DISK PACK HAS TAKEN TOO LONG");
        return;
    }
    system->mEventLog->PostEvent("SM::ALARM: PACK LOADED, MUST HAVE BEEN AN EARLIER LOAD FAILURE");
}

void SystemManager::checkResetButtonEvent(EVENT_TYPE, void* context, unsigned long, void*)
{
    auto* system = static_cast<SystemManager*>(context);
    // Two conditions must hold: this handler's own alarm has expired, and the button reads as
    // pressed at that moment.
    if (!CalServ::GetInstance()->isAlarmExpired(kPinholeAlarmSource) || GetStablePinholeButtonStatus() == 0) {
        return;
    }
    system->mEventLog->PostEvent("SM::Reset button is set after pack loads. It is probably stuck!!");
    // Written only while the setting is still 0, so a button that stays stuck does not cause a
    // flash write at every load; the event is posted each time.
    if (flashSettingOrZero(FlashConfigData::IgnoreResetButton) == 0) {
        // Refused, the stuck button is found again after the next pack load.
        (void)FlashConfigData::GetInstance()->SetValueUint32(FlashConfigData::IgnoreResetButton, 1);
    }
}

void SystemManager::prepForPackLoad()
{
    // The hibernation mode is chosen before the journal loads, from the read-only flag as it
    // stands now.
    HibernateControl(mReadOnlyMode ? zelko::abi::kHibernateSetForROMode : zelko::abi::kHibernateSetAllDirty);
    // The journal is loaded before any other manager touches metadata.
    static_cast<void>(J2Manager::GetInstance()->LoadDiskPack());
    // Switched to read-write only once the journal's load has returned.
    RegionManager::GetInstance()->SetReadWriteMode(true);
}

// Wraps the stage so that its many early returns share one failure path and need not report to the
// disk pack manager themselves.
bool SystemManager::LoadDiskPack2()
{
    const bool loaded = secondStageLoadDiskPack2();
    if (!loaded) {
        // A successful stage clears this flag itself; a failed one may stop long before that
        // point.
        mNewPack.store(false);
        DiskPackManager::GetInstance()->diskPackLoadStatus(StatusCode::DiskPackNotLoaded);
    }
    return loaded;
}

bool SystemManager::secondStageLoadDiskPack2()
{
    // Checked before anything else, because the steps below flush caches that a loaded pack is
    // using.
    if (mDiskPackLoaded || mReadOnlyPackLoaded) {
        return false;
    }
    coutTrace << "RegionManager LoadDiskPack called" << std::endl;
    const StatusCode regions = static_cast<ManagerBase*>(mRegionManager)->LoadDiskPack();
    if (regions.failed()) {
        coutTrace << "RegionManager LoadDiskPack failed" << std::endl;
        // Having no disks is the one region failure the stage carries on from; it then skips the
        // "passed" checkpoint. Any other failure ends the load.
        if (regions.value != StatusCode::RM_NoDisks) {
            return false;
        }
    } else {
        bootCheckpoint("RegionManager LoadDiskPack passed", false);
    }
    // Emptied between the region manager's load and the zone manager's, so that the zone load
    // cannot be answered from entries cached earlier.
    MetaDataTracker::FlushMadeCache(pRegionMetaDataTracker, "pRegionMetaDataTracker");
    bootCheckpoint("RMDT flushed", false);
    if (!loadStep(mZoneManager, "ZoneManager", "ZoneManager LoadDiskPack passed")) {
        return false;
    }
    flushZoneMetaData(pMetaDataTracker);
    bootCheckpoint("ZMDT flushed", false);
    if (!loadStep(mZone0InfoTable, "Zone0InfoTable", "Zone0InfoTable LoadDiskPack passed")) {
        return false;
    }
    // The LUN records are read from here on.
    if (!loadStep(&LunInfoManager::GetInstance(), "LunInfoManager", "LunInfoManager LoadDiskPack passed")) {
        return false;
    }
    mZone0Ready = true;
    if (!loadSavedState()) {
        return false;
    }
    // The saved states are passed by value on purpose: CheckSavedState overwrites both members at
    // once and still needs the old values to judge the last power-off.
    CheckSavedState(mMountState, mBatState);
    if (!loadStep(CalServ::GetInstance(), "CalServ", "CalServ LoadDiskPack passed")) {
        return false;
    }
    // The event log counts the boot; the other two write what waits with
    // their next record.
    if (!loadEventLog(mEventLog, true, "EventLogManager", "EventLogManager LoadDiskPack failed") ||
        !loadEventLog(mUserEventLog, false, "UserEventLogManager", "UserEventLogManager LoadDiskPack failed") ||
        !loadEventLog(mDiskLog, false, "DiskLog", "DiskLogManager LoadDiskPack failed")) {
        return false;
    }
    if (!loadStep(ErrorPolicy::GetInstance(), "EPM", "EPM LoadDiskPack passed")) {
        return false;
    }
    coutTrace << "ZoneManager RestoreZoneTemperaturesFromDisk called" << std::endl;
    // Failure is traced and the load goes on; the temperatures are not needed for the steps that
    // follow to run.
    const StatusCode temperatures = mZoneManager->GetZoneTable().RestoreZoneTempSnapshotFromDisk();
    if (temperatures.failed()) {
        coutTrace << "ZoneManager RestoreZoneTemperaturesFromDisk returned " << temperatures << std::endl;
    }
    {
        // The braces set how long scheduling is lifted: it ends with the cluster load, before the
        // host LBA cache is flushed.
        const FirstScanScheduling scanning(*this);
        if (!loadStep(mClusterManager, "ClusterManager", "ClusterManager LoadDiskPack passed")) {
            return false;
        }
    }
    flushHostLbaCache(pHostLbaCacheTracker);
    bootCheckpoint("HLBAT flushed", false);
    if (!loadStep(mCATManager, "CatManager", "CatManager LoadDiskPack passed")) {
        return false;
    }
    // TODO(pagecache): BFCPack<BFCProductionParams>::LoadDiskPack(false).
    if (!journalStep([] { return J1Tag::GetInstance()->LoadDiskPack(); }, "J1Tag LoadDiskPack passed",
                     "J1Tag LoadDiskPack failed") ||
        !journalStep([] { return WriteJournal::GetInstance()->LoadDiskPack(); }, "WriteJournal LoadDiskPack passed",
                     "WriteJournal LoadDiskPack failed")) {
        return false;
    }
    // TODO(zonetable): OnDiskStore::LoadDiskPack.
    // TODO(reclaim): ScavengerTicker::LoadDiskPack.
    if (!loadStep(mBitmapBlockUpdatesMonitor, "BitmapBlockUpdatesMonitor",
                  "BitmapBlockUpdatesMonitor LoadDiskPack passed")) {
        return false;
    }
    // TODO(reclaim): ClusterScavenger::LoadDiskPack.
    // The journal's replay: the pack's last host writes reach the zones
    // before host I/O is accepted.
    if (WriteJournal::GetInstance()->LoadDiskPack2().failed()) {
        coutTrace << "WriteJournal LoadDiskPack2 failed" << std::endl;
        return false;
    }
    // TODO(layout): Defragmenter::LoadDiskPack.
    if (!loadStep(CATMScanner::GetInstance(), "CATM Scanner", "CATM Scanner LoadDiskPack passed")) {
        return false;
    }
    // Their failures are their own to report.
    (void)TopEnd::GetInstance()->LoadDiskPack(); // always Success
    (void)static_cast<ManagerBase*>(CopyManager::GetInstance())->LoadDiskPack();
    (void)Dispatcher::GetInstance()->LoadDiskPack();
    // Must come before DiskSetLoaded and MountPresentDisks below, which both call into the policy.
    if (!loadStep(mSystemPolicy, "SystemPolicy", "SystemPolicy LoadDiskPack passed")) {
        return false;
    }
    // TODO(hostapp): HAManager::LoadDiskPack.
    coutTrace << "HRManager LoadDiskPack called" << std::endl;
    // Its failures are its own to report: the pack loads regardless.
    (void)mHRManager->LoadDiskPack();
    if (!handSingleInitiatorFlags()) {
        return false;
    }
    bootCheckpoint("HRManager LoadDiskPack passed", false);
    coutTrace << "DiskUtilizationDaemon LoadDiskPack called" << std::endl;
    if (mDiskUtilizationDaemon->LoadDiskPack().failed()) {
        coutTrace << "DiskUtilizationDaemon LoadDiskPack failed" << std::endl;
        return false;
    }
    coutTrace << "DiskUtilizationDaemon LoadDiskPack passed" << std::endl;
    // Set before success is reported, so whoever reacts to the report already sees a loaded pack.
    // It also changes what the watchdog does if it still fires, and makes a further second stage
    // return at once.
    mDiskPackLoaded = true;
    setClearDiskRequested(false);
    mNewPack.store(false);
    mSystemPolicy->DiskSetLoaded();
    DiskPackManager::GetInstance()->diskPackLoadStatus(StatusCode::Success);
    // Replaces the BOOTING that CheckSavedState stored. If power goes from here on without a
    // standby, the next start finds RUNNING, logs that the power cycle was not done from standby
    // and clears mCleanPowerCycle.
    mMountState = RUNNING;
    mBatState = ON;
    saveState();
    DimLeds();
    MountPresentDisks();
    coutTrace << "Enabling media access" << std::endl;
    if (USBTransport::GetInstance()->mediaAccess(true).failed()) {
        coutTrace << "Failed to enable media access" << std::endl;
        return false;
    }
    coutTrace << "Enabling media access passed" << std::endl;
    (void)mJ2Manager->forceFlush(false); // what cannot be flushed stays in the journal
    // The second evaluation: CheckSavedState made the first one while the mount state was still
    // BOOTING.
    evaluateTieringMode();
    mLayoutManager->InitiateBackgroundRepair();
    BFCPackProduction::GetInstance()->ScheduleRebuild();
    // The host link comes up after media access has been granted, and stays down when the unit
    // runs without a host or is in power state 2.
    if (!mNoHost && mPowerState != 2) {
        (void)USBTransport::GetInstance()->transportEnable(true); // a refused link stays down until the next request
    }
    // The zone metadata cache warmed with its last snapshot, when there is one.
    if (pMetaDataTracker->IsZmdtSnapAvailable()) {
        UINT32 count = 0;
        // Earlier in this stage the same cache was flushed, so the snapshot fills an empty one.
        // The event is posted whatever the status, and the count starts at 0 for a restore that
        // sets none.
        const StatusCode status = pMetaDataTracker->RestoreZmdtSnap(&count);
        std::ostringstream text;
        text << "ZMDT Snapshot Restored " << count << " CROs with " << status;
        mEventLog->PostEvent(text.str().c_str());
    }
    // TODO(debug): DebugClass::extConsistencyCheck.
    // TODO(layout): DataScrubber::LoadDiskPack.
    coutTrace << "Resuming DiskPowerManager monitor thread" << std::endl;
    DiskPowerManager::GetInstance()->ResumeMonitor();
    coutTrace << "Getting remaining drive lifetimes" << std::endl;
    unsigned long lifeRemaining[DiskManager::kSlotCount];
    static_cast<void>(mDiskManager->GetDrivesLifeRemaining(lifeRemaining, false));
    coutTrace << "Deleting hibernation files" << std::endl;
    // CrossCheckBattery has asked by now whether hibernation was done. A stage that stops earlier
    // leaves the files in place.
    HibernateControl(zelko::abi::kHibernateFilesCleanUp);
    coutTrace << "Deactivating BootOnlyLocalReadMutex read acquisitions" << std::endl;
    // Left to the very end, so the acquisitions stay active through all the steps above and after
    // any failed load.
    BootOnlyLocalReadMutex::readAcquisitionsActive = false;
    return true;
}

// Judges the last power-off by the state saved then, and stores a new state first. The arguments
// are the old values; the members no longer hold them after the first lines.
void SystemManager::CheckSavedState(UINT32 previousMount, UINT32 previousBattery)
{
    // From here a start-up that stops reads as an incomplete boot.
    mBatState = ON;
    mMountState = BOOTING;
    saveState();
    evaluateTieringMode();
    // Suspect memory matters only if the battery was on at power-off; with the battery off, lost
    // contents are no surprise and nothing is logged here.
    if (mJ2Manager->psramSuspect() && previousBattery == ON) {
        mJ2Manager->nvramCorruptMessage();
        const std::string text = std::string("SM: NVRAM CORRUPT. Battery state was ON and unit was ") +
                                 mountStateText(previousMount) + "at power off";
        mEventLog->PostEvent(text.c_str());
        if (InLabMode()) {
            std::cout << text << std::endl;
            // In lab mode start-up stops here for good, sleeping one second at a time, so the unit
            // can be examined as it was found. BOOTING is already saved, so the next start reports
            // an incomplete boot.
            for (;;) {
                vx::taskDelay(cached_sysclk_rate_get());
            }
        }
    }
    // BOOTING and STANDBY count as a clean power cycle, RUNNING and UNKNOWN do not. Any other
    // value leaves mCleanPowerCycle as it was.
    switch (previousMount) {
    case BOOTING:
        mCleanPowerCycle = true;
        mEventLog->PostEvent("SM: previous BOOT was INCOMPLETE");
        break;
    case RUNNING:
        mCleanPowerCycle = false;
        mEventLog->PostEvent("SM: POWER CYCLE WAS NOT DONE FROM STANDBY");
        break;
    case UNKNOWN:
        mCleanPowerCycle = false;
        mEventLog->PostEvent("SM: UNKNOWN SYSTEM STATE, POSSIBLE CLEARDISK?");
        break;
    case STANDBY:
        mCleanPowerCycle = true;
        coutTrace << "SM: System was rebooted from standby and battery was "
                  << "apparently " << (previousBattery == ON ? "ON" : "OFF") << std::endl;
        break;
    default:
        break;
    }
    CrossCheckBattery(previousBattery);
}

// Compares the saved battery state with what the hardware side reports and logs a mismatch; it
// corrects nothing. Without a saved state or an answer from the request manager there is nothing
// to compare.
void SystemManager::CrossCheckBattery(UINT32 previousBattery)
{
    bool onBattery = false;
    if (previousBattery == NO_IDEA || mHRManager->getBattBootState(onBattery).failed()) {
        return;
    }
    UINT32 done = 0;
    // A system call that fails counts as no hibernation, the same as an answer of 0.
    const bool hibernated = zelko::abi::ixoSyscall(zelko::abi::kHibernateScSlot, zelko::abi::kHibernateGetDone,
                                                   zelko::abi::ixoSyscallArg(&done)) == 0 &&
                            done != 0;
    const bool kept = onBattery || hibernated;
    // Memory counts as kept if the battery held it or it was hibernated. Saved ON with neither
    // true gives false against true, a mismatch; saved OFF with hibernation done gives true
    // against false, also one; saved ON with hibernation done agrees.
    if (kept == (previousBattery == ON)) {
        return;
    }
    const std::string text = std::string("SM: WARNING: uC and SM battery state MISMATCH. SM thinks ") + "battery was " +
                             (previousBattery == ON ? "ON" : "OFF") + " and hibernation was " +
                             (hibernated ? "DONE" : "NOT DONE");
    mEventLog->PostEvent(text.c_str());
}

void SystemManager::DimLeds() const
{
    // Level 0 leaves the LEDs as they are, without a system call. A failed call is only printed,
    // so dimming cannot stop the load.
    const unsigned long level = flashSettingOrZero(FlashConfigData::LedDimmingLevel);
    if (level == 0) {
        return;
    }
    std::cout << "Dimming LEDs to level " << level << std::endl;
    if (zelko::abi::ixoSyscall(zelko::abi::kPMUCommsScSlot, zelko::abi::kPmuDimming,
                               static_cast<_Vx_usr_arg_t>(level)) < 0) {
        DebugLine() << "PMU set LED level syscall failed" << std::endl;
    }
}

// The disk list holds logical numbers while the policy wants slots, so each disk is translated
// first.
void SystemManager::MountPresentDisks()
{
    DiskPackManager* pack = DiskPackManager::GetInstance();
    IOTracker iot(IOTracker::READ);
    std::vector<UINT16> disks;
    (void)pack->getPresentDiskList(disks, iot); // a failed list mounts nothing
    for (UINT16 ld : disks) {
        UINT16 slot = 0;
        if (pack->getSlotNum(ld, slot, iot, false).failed()) {
            std::cout << "Logical disk " << ld << " seems to have disappeared during disk pack load ... weird!"
                      << std::endl;
            // One disk that has gone must not keep the others from being mounted.
            continue;
        }
        mSystemPolicy->DiskMounted(slot);
    }
}
