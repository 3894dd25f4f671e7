#include "ixo/diskmanager/DiskPowerManager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "abi/diskRawPacket.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/eventLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace PMTraceVRBHFlow("powermanager", "vrbh", "flow", false);
Trace PMTraceVRBMFlow("powermanager", "vrbm", "flow", false);
Trace PMTraceVRBLFlow("powermanager", "vrbl", "flow", false);
Trace PMTraceErrorFlow("powermanager", "error", "flow", true);

namespace {

using zelko::abi::ixoSyscall;
using zelko::abi::kPMUCommsScSlot;

constexpr UINT32 kSlots = DiskPowerManager::kSlotCount;
constexpr UINT16 kDiskStateBad = 8;
constexpr UINT16 kDiskStateQualifying = 17;
// The monitor's idle and power-cycle checks come this far apart.
constexpr int kMonitorPeriodSeconds = 10;
// A power-cycled slot stays off this long.
constexpr int kPowerCycleOffSeconds = 10;
// The monitor thread waits for this event before its first state change.
constexpr int kMonitorReleaseEvent = 1;
constexpr int kSpinUpStaggerMs = 2000;
constexpr int kPowerUpStaggerMs = 3000;
constexpr int kPowerUpPollMs = 100;
constexpr int kPowerUpGiveUpMs = 700;
constexpr unsigned long kStandbyLedCap = 5;
constexpr unsigned long kStandbyLedDefault = 5;
constexpr unsigned long kAwakeLedDefault = 60;
constexpr int kSlotPowerCycledEvent = 204;
constexpr unsigned long kPowerLockLevel = 60;

int clockRate() { return cached_sysclk_rate_get(); }

int msToTicks(int ms) { return clockRate() * ms / 1000; }

UINT64 now() { return vx::tickGet(); }

void sleepMs(int ms) { vx::taskDelay(msToTicks(ms)); }

// One tenth of a second between the slots of a power command.
void pauseBetweenSlots() { vx::taskDelay(clockRate() / 10); }

[[nodiscard]] int pmuCommand(UINT32 command, UINT32 argument) { return ixoSyscall(kPMUCommsScSlot, command, argument); }

unsigned long ledLevelSetting(unsigned long fallback)
{
    unsigned long level = fallback;
    // A missing setting leaves the default in place.
    (void)FlashConfigData::GetInstance()->GetValueUint32(FlashConfigData::LedDimmingLevel, level);
    return level;
}

void sendLedLevel(const char* what, unsigned long level)
{
    TRACE(coutTrace) << what << level << std::endl;
    if (pmuSetLedLevel(static_cast<UINT32>(level)) < 0) {
        tracef(PMTraceErrorFlow, "DiskPowerMgr:%d PMU set LED level syscall failed \n", __LINE__);
    }
}

DiskObject* diskObject(unsigned slot) { return DiskManager::GetInstance()->GetDiskObject(static_cast<UINT16>(slot)); }

bool slotPresent(unsigned slot) { return DiskManager::GetInstance()->DriveIsPresent(static_cast<UINT16>(slot)); }

// A drive that could not be brought to the asked power mode counts as a
// failed start, unless it has simply gone.
void reportStartFailure(unsigned slot)
{
    diskErrors().blockError(DiskErrorReporter::DISK_START_FAILURE, StatusCode::DiskError,
                            static_cast<unsigned short>(slot), 0, 1, 0, false);
}

} // namespace

int pmuSetLedLevel(UINT32 level) { return pmuCommand(zelko::abi::kPmuDimming, level); }

DiskPowerManager* DiskPowerManager::GetInstance()
{
    static DiskPowerManager instance;
    return &instance;
}

DiskPowerManager::DiskPowerManager() : rDiskPwrMLock(new ReentrantLockObject("rDiskPwrMLock", kPowerLockLevel)) {}

bool DiskPowerManager::Initialize()
{
    // The monitor lives as long as the process: a disk manager initialised
    // again finds it in place.
    if (mMonitorTask != TASK_ID_ERROR) {
        return true;
    }
    qvAtomicSet32(&mSystemState, kNotStarted);
    mTimeToStandby = kDefaultStandbySeconds * static_cast<UINT32>(clockRate());
    mPowerCycleQueue = vx::msgQCreate(kPowerCycleQueueDepth, kPowerCycleMessageBytes, vx::MSG_Q_PRIORITY);
    if (mPowerCycleQueue == nullptr) {
        tracef(PMTraceErrorFlow, "DiskPowerMgr:%d DiskPowerMgr::Initialise: Can't create the queue, errno=%d \n",
               __LINE__, errno);
        return false;
    }
    for (UINT32& countdown : mPowerCycleCountdown) {
        countdown = 0;
    }
    // The thread waits for its release event rather than being suspended
    // from here, so it can never be stopped while it holds the lock.
    int tid = TASK_ID_ERROR;
    if (vxworks_thread_create(&tid, "DiskPwrMgrThr", reinterpret_cast<FUNCPTR>(diskPowerManagerThread), 0,
                              kMonitorPriority) != 0) {
        return false;
    }
    mMonitorTask = tid;
    return true;
}

void DiskPowerManager::ResumeMonitor()
{
    if (mMonitorTask != TASK_ID_ERROR) {
        vxworks_event_send(mMonitorTask, kMonitorReleaseEvent);
    }
}

void DiskPowerManager::SetTimeToStandby(unsigned long seconds)
{
    mTimeToStandby = static_cast<UINT32>(seconds * static_cast<unsigned long>(clockRate()));
}

DiskPowerManager::DiskPMStateType DiskPowerManager::GetSystemState() const
{
    return static_cast<DiskPMStateType>(qvAtomicGet32(const_cast<QV_ATOMIC32*>(&mSystemState)));
}

bool DiskPowerManager::SlotUsable(unsigned slot) const
{
    return slotPresent(slot) && diskObject(slot)->GetDiskState() != kDiskStateBad;
}

UINT32 DiskPowerManager::PresentMask() const
{
    UINT32 mask = 0;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (slotPresent(slot)) {
            mask |= 1u << slot;
        }
    }
    return mask;
}

void DiskPowerManager::CommandUsableDrives(int command)
{
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if (SlotUsable(slot)) {
            const int result = SetDrivePowerMode(static_cast<unsigned short>(slot), static_cast<UINT32>(command));
            if (result != 0 && result != zelko::abi::DISK_ERROR_DISK_NOT_PRESENT) {
                reportStartFailure(slot);
            }
            if (result != 0) {
                tracef(PMTraceErrorFlow, "DiskPowerMgr:%d SetSystemState: Standby command Failed with Error %x \n",
                       __LINE__, static_cast<unsigned>(result));
            }
        }
        pauseBetweenSlots();
    }
}

void DiskPowerManager::EnterPowerIdle()
{
    printf("**** System going into Idle, current drives present are 0x%03x \n", PresentMask());
    CommandUsableDrives(zelko::abi::DISK_SET_DRIVE_IDLE_CMD);
}

void DiskPowerManager::EnterStandby()
{
    sendLedLevel("Reducing LEDs to level ", std::min(ledLevelSetting(kStandbyLedDefault), kStandbyLedCap));
    printf("**** System going into Standby, current drives present are 0x%03x \n", PresentMask());
    CommandUsableDrives(zelko::abi::DISK_SET_DRIVE_STANDBY_CMD);
    mStandbyStart = now();
}

void DiskPowerManager::PowerOffAllSlots()
{
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        const int result = SlotPowerSwitch(static_cast<unsigned short>(slot), 0);
        if (result != 0) {
            tracef(PMTraceErrorFlow, "DiskPowerMgr:%d SetSystemState: Slot power command Failed with Error %x \n",
                   __LINE__, static_cast<unsigned>(result));
        }
        pauseBetweenSlots();
    }
}

void DiskPowerManager::SetSystemState(DiskPMStateType state)
{
    ReentrantLockObject::LockInstance hold(rDiskPwrMLock);
    if (state == kFullPower && GetSystemState() != kFullPower) {
        tracef(PMTraceVRBLFlow, "DiskPowerMgr:%d Informing PMU that the disks are in full power mode\n", __LINE__);
        if (pmuCommand(zelko::abi::kPmuLowPowerOff, 0) < 0) {
            tracef(PMTraceErrorFlow, "DiskPowerMgr:%d PMU exit standby notification syscall failed \n", __LINE__);
        }
    }
    qvAtomicSet32(&mSystemState, state == kNotStarted ? kFullPower : state);
    switch (state) {
    case kPowerIdle:
        EnterPowerIdle();
        break;
    case kStandby:
        EnterStandby();
        break;
    case kPoweredOff:
        PowerOffAllSlots();
        break;
    default:
        break;
    }
}

StatusCode DiskPowerManager::CheckForIOActivity()
{
    if (!DiskManager::GetInstance()->DiskPackLoaded()) {
        return StatusCode::Success;
    }
    ReentrantLockObject::LockInstance hold(rDiskPwrMLock);
    const UINT64 current = now();
    switch (GetSystemState()) {
    case kFullPower: {
        UINT64 latest = 0;
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if (slotPresent(slot)) {
                latest = std::max(latest, diskObject(slot)->GetLastIOTicks());
            }
        }
        // A last request in the future wraps to a large difference.
        if (latest != 0 && current - latest >= kIdleTicks) {
            tracef(PMTraceErrorFlow,
                   "DiskPowerMgr:%d No IO Activity for %d seconds, Setting drives into POWER IDLE MODE \n", __LINE__,
                   static_cast<int>(kIdleTicks / static_cast<UINT64>(clockRate())));
            SetSystemState(kPowerIdle);
            mIdleStart = current;
        }
        break;
    }
    case kPowerIdle: {
        const UINT64 standby = mTimeToStandby;
        const UINT64 threshold = standby > kIdleTicks ? standby - kIdleTicks : 0;
        if (standby != 0 && current - mIdleStart >= threshold && diskSystem().StandbyAllowed()) {
            tracef(PMTraceErrorFlow,
                   "DiskPowerMgr:%d No IO Activity for %d seconds, SPIN-DOWN the Drives (Standby Mode) \n", __LINE__,
                   static_cast<int>(standby / static_cast<UINT64>(clockRate())));
            SetSystemState(kStandby);
        }
        break;
    }
    default:
        break;
    }
    return StatusCode::Success;
}

int DiskPowerManager::WakeupSystem(int slot)
{
    // The path of every disk request at full power: one atomic read.
    if (qvAtomicGet32(&mSystemState) == kFullPower) {
        return kRequestTimeoutSeconds;
    }
    if (diskSystem().OverTemperature()) {
        return 0;
    }
    ReentrantLockObject::LockInstance hold(rDiskPwrMLock);
    switch (GetSystemState()) {
    case kStandby:
        BeginWake("Total time in Spin-down mode: ");
        SpinUpDrives(slot);
        EndWake("Spin-up Time for all present drives : ");
        break;
    case kPoweredOff:
        BeginWake("Total time in Disk Power-down mode: ");
        PowerupDrives();
        EndWake("Disk Power-up Time (includes spinup) for all present drives : ");
        break;
    case kPowerIdle:
        SetSystemState(kFullPower);
        break;
    default:
        break;
    }
    return kRequestTimeoutSeconds;
}

void DiskPowerManager::BeginWake(const char* downTime)
{
    const UINT64 secondsDown = (now() - mStandbyStart) / static_cast<UINT64>(clockRate());
    TRACE(coutTrace) << downTime << TimeDumper(secondsDown * 1000000u, 2) << std::endl;
    mWakeStart = now();
    SetSystemState(kWaking);
}

void DiskPowerManager::EndWake(const char* wakeTime)
{
    SetSystemState(kFullPower);
    tracef(PMTraceErrorFlow, "DiskPowerMgr:%d %s%d milliseconds \n", __LINE__, wakeTime,
           static_cast<int>((now() - mWakeStart) * 1000 / static_cast<UINT64>(clockRate())));
}

void DiskPowerManager::RestoreLeds() { sendLedLevel("Restoring LEDs to level ", ledLevelSetting(kAwakeLedDefault)); }

void DiskPowerManager::SpinUpDrives(int)
{
    __DiskQReqStruct records[kSlots];
    LightweightSemaphore done(vx::taskIdSelf());
    UINT32 issued = 0;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        printf("Spin up slot %u:  \n", slot);
        DiskObject* disk = diskObject(slot);
        if (!slotPresent(slot) || disk->GetDiskState() == kDiskStateBad ||
            disk->GetDiskState() == kDiskStateQualifying) {
            printf("Slot %d, no valid disk detected, not waiting. \n", static_cast<int>(slot));
            continue;
        }
        const StatusCode status = disk->SpinupDrive(&records[slot], &done);
        if (status.ok()) {
            ++issued;
        } else if (status.value != StatusCode::DiskNotPresent) {
            reportStartFailure(slot);
        }
        if (slot == kSlots - 1) {
            puts("Last slot, not waiting.");
            break;
        }
        printf("Slot %d, valid disk detected. Delay for %dms before spinning up the next slot \n",
               static_cast<int>(slot), kSpinUpStaggerMs);
        sleepMs(kSpinUpStaggerMs);
    }
    // Each issued spin-up's completion gives once, on the slot's request thread.
    done.Take(issued);
    RestoreLeds();
}

void DiskPowerManager::PowerupDrives()
{
    UINT32 detect[2] = {};
    if (ixoSyscall(zelko::abi::kDiskDetectScSlot, zelko::abi::ixoSyscallArg(detect)) < 0) {
        detect[0] = 0;
    }
    const UINT32 unpowered = detect[0] & ~detect[1];
    printf("**** Disks installed and need to be powered up: 0x%x \n", unpowered);
    bool found[kSlots] = {};
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        if ((unpowered & (1u << slot)) == 0) {
            continue;
        }
        printf("Power up slot %u:  \n", slot);
        const int result = SlotPowerSwitch(static_cast<unsigned short>(slot), 1);
        if (result != 0) {
            tracef(PMTraceErrorFlow, "DiskPowerMgr:%d PowerupDrives: Power-on command Failed with Error %x \n",
                   __LINE__, static_cast<unsigned>(result));
        }
        int elapsed = 0;
        found[slot] = CheckDrivePresent(static_cast<unsigned short>(slot)) != 0;
        while (!found[slot] && elapsed < kPowerUpGiveUpMs) {
            sleepMs(kPowerUpPollMs);
            elapsed += kPowerUpPollMs;
            found[slot] = CheckDrivePresent(static_cast<unsigned short>(slot)) != 0;
        }
        if (!found[slot]) {
            printf("Slot %d, connection not detected after %dms.  Stop waiting. \n", static_cast<int>(slot),
                   kPowerUpGiveUpMs);
            continue;
        }
        printf("Slot %d, connection detected after %dms.  Delay for %dms more before powering up the next slot \n",
               static_cast<int>(slot), elapsed, kPowerUpStaggerMs - elapsed);
        sleepMs(kPowerUpStaggerMs - elapsed);
    }
    // The kernel answers its own failures; the checks below see the result.
    (void)probeAllDisks();
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        CheckPoweredUpSlot(slot, found[slot]);
    }
    RestoreLeds();
}

void DiskPowerManager::CheckPoweredUpSlot(unsigned slot, bool found)
{
    DiskManager* dm = DiskManager::GetInstance();
    DiskObject* disk = diskObject(slot);
    const bool ready = dm->DriveIsReady(static_cast<UINT16>(slot));
    const bool bad = disk->GetDiskState() == kDiskStateBad;
    if (!found) {
        if (ready || bad) {
            tracef(PMTraceErrorFlow, "DiskPowerMgr:%d PowerupDrives: disk in slot %d has been removed, rebooting \n",
                   __LINE__, static_cast<int>(slot));
            RebootForSlot(slot, " REMOVED");
        }
        return;
    }
    // A reset that fails leaves the checks below to find the disk's state.
    (void)dm->RepairDisk(static_cast<UINT16>(slot));
    if (ready) {
        if (!disk->verifyDiskIdentifier()) {
            tracef(PMTraceErrorFlow, "DiskPowerMgr:%d PowerupDrives: disk in slot %d has changed, rebooting \n",
                   __LINE__, static_cast<int>(slot));
            RebootForSlot(slot, " CHANGED");
        }
        return;
    }
    if (!bad) {
        tracef(PMTraceErrorFlow, "DiskPowerMgr:%d PowerupDrives: disk in slot %d has been added, rebooting \n",
               __LINE__, static_cast<int>(slot));
        RebootForSlot(slot, " ADDED");
    }
    diskSystem().DiskFail(static_cast<UINT16>(slot));
}

void DiskPowerManager::RebootForSlot(unsigned slot, const char* what)
{
    vx::taskDelay(5);
    const std::string reason = "DM:PowerupDrives: disk in slot " + std::to_string(slot) + what;
    diskSystem().Reboot(reason.c_str());
}

void DiskPowerManager::SlotPowerCycleAsync(unsigned long slot)
{
    tracef(PMTraceErrorFlow, "DiskPowerMgr:%d SlotPowerCycleAsync %d  \n", __LINE__, static_cast<int>(slot));
    // A slot past the last would switch nothing and arm no countdown.
    if (slot >= kSlots) {
        tracef(PMTraceErrorFlow, "DiskPowerMgr:%d DiskPowerMgr::SlotPowerCycle: power cycle on illegal slot [%d] \n",
               __LINE__, static_cast<int>(slot));
        return;
    }
    // The event is a notice; the power cycle goes on without it, also
    // before the start-up has made the user event log.
    UserEventLogManager* events = systemEventLogs().userEventLog;
    if (events != nullptr) {
        const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
        (void)events->PostEvent(kSlotPowerCycledEvent, &args);
    }
    (void)SlotPowerSwitch(static_cast<unsigned short>(slot), 0); // the monitor switches it on again either way
    const UINT32 message = static_cast<UINT32>(slot);
    // Waits for room without limit: the monitor empties the queue.
    (void)vx::msgQSend(mPowerCycleQueue, reinterpret_cast<const char*>(&message), sizeof(message), WAIT_FOREVER,
                       vx::MSG_PRI_NORMAL);
}

void DiskPowerManager::ArmPowerCycle(int slot)
{
    if (slot < 0 || slot >= static_cast<int>(kSlots)) {
        if (InLabMode() != 0) {
            const int temp = slot;
            QV_ASSERT_CMP(temp, <, 6);
        }
        tracef(PMTraceErrorFlow, "DiskPowerMgr:%d DiskPowerMgr::SlotPowerCycle: power cycle on illegal slot [%d] \n",
               __LINE__, slot);
        return;
    }
    tracef(PMTraceErrorFlow, "DiskPowerMgr:%d DiskPowerMgr::SlotPowerCycle: PowerCycling the drive %d \n", __LINE__,
           slot);
    // The tick at which the slot goes on again; 0 means none waits.
    const UINT32 due = static_cast<UINT32>(now()) + static_cast<UINT32>(kPowerCycleOffSeconds * clockRate());
    mPowerCycleCountdown[slot] = due != 0 ? due : 1;
}

// Switches on every slot whose time off is over.
void DiskPowerManager::CountDownPowerCycles()
{
    const UINT32 current = static_cast<UINT32>(now());
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        UINT32& due = mPowerCycleCountdown[slot];
        if (due != 0 && static_cast<INT32>(current - due) >= 0) {
            due = 0;
            // A slot that stays off is found by the hot-plug handling.
            (void)SlotPowerSwitch(static_cast<unsigned short>(slot), 1);
        }
    }
}

// Ticks until the next check or power-on, whichever comes first.
int DiskPowerManager::TicksToNextEvent(UINT64 nextCheck) const
{
    const UINT64 current = now();
    INT64 wait = nextCheck > current ? static_cast<INT64>(nextCheck - current) : 0;
    const UINT32 current32 = static_cast<UINT32>(current);
    for (UINT32 due : mPowerCycleCountdown) {
        if (due != 0) {
            const INT32 left = static_cast<INT32>(due - current32);
            wait = std::min<INT64>(wait, std::max(left, 0));
        }
    }
    return static_cast<int>(wait);
}

void DiskPowerManager::MainLoop()
{
    // Waits without limit for the start-up's release: it cannot fail.
    (void)vxworks_event_receive(kMonitorReleaseEvent);
    SetSystemState(kFullPower);
    const UINT64 period = static_cast<UINT64>(kMonitorPeriodSeconds * clockRate());
    UINT64 nextCheck = now() + period;
    for (;;) {
        // Checks keep their period however many messages arrive between them.
        UINT32 message = 0;
        const ssize_t got = vx::msgQReceive(mPowerCycleQueue, reinterpret_cast<char*>(&message), sizeof(message),
                                            TicksToNextEvent(nextCheck));
        if (got == static_cast<ssize_t>(sizeof(message))) {
            ArmPowerCycle(static_cast<int>(message));
        } else if (got >= 0 || errno != vx::S_objLib_OBJ_TIMEOUT) {
            tracef(PMTraceErrorFlow,
                   "DiskPowerMgr:%d DiskPowerMgr::SlotPowerCycle: no message, timeout or error on message queue! \n",
                   __LINE__);
        }
        if (now() >= nextCheck) {
            (void)CheckForIOActivity(); // always Success
            nextCheck = now() + period;
        }
        CountDownPowerCycles();
    }
}

int DiskPowerManager::diskPowerManagerThread(void*) { GetInstance()->MainLoop(); }
