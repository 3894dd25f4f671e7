// Every way the storage process ends the running system: the immediate and
// the flushed reboot, the orderly reboot and shutdown through standby with
// the watchdog that finishes them, the power-switch and pack-loss paths, and
// the register-device requests for the PSRAM battery and the flash image.
// Each path leaves a reason in the kernel before it asks for the end.
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "abi/objectNames.h"
#include "abi/systemCallArgs.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/RebootReason.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/LEDMan.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/J1Replay.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"

namespace {

using namespace zelko::abi;

// Ahead of the storage threads (lower numbers are more urgent).
constexpr int kPowerCyclePriority = 90;
constexpr int kWatchdogStackSize = 204800;
constexpr int kWatchdogSeconds = 120;
constexpr int kTransportSettleTicks = 30;

constexpr const char* kDiagLogDevice = "diagLog0";
// Stops re-routing the console into the persistent memory buffer and clears it.
constexpr int kDiagLogClearRequest = 0x3000;

constexpr UINT16 kHwRevisionUnread = 0xFFFF;
constexpr UINT16 kHwRevStuffingMask = 0x7;
constexpr UINT16 kFirstRobustStuffing = 6;

constexpr int kUserEventSwitchedOff = 101;
constexpr int kUserEventRebooted = 102;
constexpr int kUserEventShutdownSafely = 106;

constexpr int kPowerWaitLedSequence = 4;

void raisePriority() { vxworks_task_priority_set(vx::taskIdSelf(), kPowerCyclePriority); }

[[noreturn]] void sleepForever()
{
    for (;;) {
        vx::taskDelay(cached_sysclk_rate_get());
    }
}

void debugLine(const std::string& text) { SystemManager::DebugLine() << text << std::endl; }

// The descriptor is left open: the unit is about to go down.
void clearConsoleRedirection(const char* failure)
{
    coutTrace << "Disabling console redirection to the memory buffer, then clearing it" << std::endl;
    int fd = vx::open(kDiagLogDevice, O_RDWR);
    if (fd >= 0) {
        (void)vx::ioctl(fd, kDiagLogClearRequest); // the unit goes down either way
        return;
    }
    const std::string stars(strlen(failure), '*');
    debugLine(stars);
    debugLine(failure);
    debugLine(stars);
}

int requestReboot()
{
    coutTrace << "About to make reboot syscall" << std::endl;
    return ixoSyscall(kRebootScSlot);
}

[[noreturn]] void rebootNow()
{
    requestReboot();
    sleepForever();
}

// False when the PMU was not asked.
bool requestPowerDown()
{
    if (ixoSyscall(kPMUCommsScSlot, kPmuForceShutdown) < 0) {
        debugLine("PMU powerdown request syscall failed");
        return false;
    }
    return true;
}

[[noreturn]] void waitForPowerOff()
{
    coutTrace << "Waiting for PMU to turn off the system power" << std::endl;
    sleepForever();
}

void writeStampedReason(const SystemManager& manager, const char* reason)
{
    char stamped[kRebootReasonSize] = {};
    const size_t stamp = StampRebootReason(stamped);
    snprintf(stamped + stamp, sizeof stamped - stamp, "%s", reason);
    manager.SetLastRebootReason(stamped);
}

// The logs exist once start-up has created them; earlier events are lost
// with the process anyway.
void postUserEvent(const SystemManager& manager, int id)
{
    if (manager.mUserEventLog != nullptr) {
        (void)manager.mUserEventLog->PostEvent(id); // posting only queues the event
    }
}

void postEvent(const SystemManager& manager, const char* text)
{
    if (manager.mEventLog != nullptr) {
        manager.mEventLog->PostEvent(text);
    }
}

void flushDisksDirectly()
{
    DiskManager::GetInstance()->FlushAllDisksBypassQueue();
    coutTrace << "Returned from FlushAllDisksBypassQueue" << std::endl;
}

void setBatteryPower(int fd, int on)
{
    (void)vx::ioctl(fd, IXO_REGISTER_SET_BATTERY_POWER, on); // the power-down goes on either way
}

// Boards with a sensitive PCIe port 0 keep their host transports up.
void disableTransports()
{
    if (SystemManager::sensitivePex0()) {
        coutTrace << "SYSTEM SHUTDOWN OF IXO INITIATED ... skipping transport disable" << std::endl;
        vx::taskDelay(kTransportSettleTicks);
        return;
    }
    coutTrace << "SYSTEM SHUTDOWN OF IXO INITIATED ... disabling transports" << std::endl;
    vx::taskDelay(kTransportSettleTicks);
    (void)USBTransport::GetInstance()->transportEnable(false); // the shutdown goes on either way
}

void stopHostIo()
{
    HRManager* host = HRManager::GetInstance();
    host->mediaReady = false;
    host->drainHRM();
}

void showShutdownLeds()
{
    int fd = vx::open(kIxoRegisterDeviceName, O_RDWR);
    if (fd < 0) {
        coutTrace << "SHUTDOWN...TIME TO PUNT...CAN'T OPEN IXO DRIVER" << std::endl;
        return;
    }
    (void)vx::ioctl(fd, IXO_REGISTER_SET_POWERWAIT_LED, kPowerWaitLedSequence); // a light only
    LEDMan* leds = LEDMan::GetInstance();
    leds->SetLEDSeq(3, -1, 3, 42, 0, 42);
    leds->SetLEDSeq(16, -1, 0x222, 24, 0x111, 24, 0x88, 24, 0x44, 24);
    vx::close(fd);
}

} // namespace

void SystemManager::instantReboot(const char* reason) const
{
    raisePriority();
    clearConsoleRedirection("SM::instantReboot Failed to clear PM output buffer prior to clean reboot");
    SetLastRebootReason(reason);
    rebootNow();
}

void SystemManager::Reboot(const char* reason, bool flushDisks) const
{
    raisePriority();
    coutTrace << "System reboot initiated by RTP, rebootReason='" << reason << "'" << std::endl;
    writeStampedReason(*this, reason);
    postUserEvent(*this, kUserEventRebooted);
    if (flushDisks) {
        flushDisksDirectly();
    }
    clearConsoleRedirection("SM::Reboot Failed to clear PM output buffer prior to clean reboot");
    rebootNow();
}

void SystemManager::safeReboot(const char* reason)
{
    postUserEvent(*this, kUserEventRebooted);
    if (sensitivePex0()) {
        coutTrace << "SAFE REBOOT CALLED - doing instantReboot()" << std::endl;
        instantReboot(reason);
    }
    coutTrace << "SAFE REBOOT OF IXO INITIATED ... disabling transports from thread " << selfThreadName() << std::endl;
    sysPowerCyclePrep(reason, false, true, cached_sysclk_rate_get() * 60 / 1000);
}

void SystemManager::safeShutdown()
{
    coutTrace << "SAFE SHUTDOWN OF IXO INITIATED ... disabling transports" << std::endl;
    postEvent(*this, "Safe Shutdown initiated");
    postUserEvent(*this, kUserEventShutdownSafely);
    sysPowerCyclePrep("System shutdown request completed", false, false, cached_sysclk_rate_get() / 10);
}

void SystemManager::powerSwitchShutdown()
{
    postEvent(*this, "Power switch shutdown request : SYSTEM SHUTTING DOWN");
    postUserEvent(*this, kUserEventSwitchedOff);
    sysPowerCyclePrep("Power switch shutdown request completed", false, false, cached_sysclk_rate_get() / 10);
}

void SystemManager::nonViableDiskPack(std::string reporter) const
{
    const std::string reason = "Loaded diskpack has become non-viable. Reporter is " + reporter;
    Reboot(reason.c_str(), true);
}

void SystemManager::sysPowerCyclePrep(const char* reason, bool flushDisks, bool reboot, int delay)
{
    mPowerCycleReason = reason;
    mPowerCycleFlush = flushDisks;
    mPowerCycleReboot = reboot;
    disableTransports();
    showShutdownLeds();
    if (!mInStandby) {
        SystemPolicy::GetInstance()->SetSysState(kSysStateShuttingDown);
    }
    if (sensitivePex0()) {
        J2Manager* j2 = J2Manager::GetInstance();
        if (!j2->journalsClean()) {
            (void)j2->forceFlush(false); // the clean check below decides
            coutTrace << "J2 is not clean. Called ForceFlush" << std::endl;
        }
        if (J1Replay::GetInstance()->isClean(true) && j2->journalsClean()) {
            coutTrace << "Both Journals are clean. Shutdown immediately" << std::endl;
            // The transports stay up on this board: no host I/O may be in
            // flight when the power goes, and the reason must already be
            // the final one.
            stopHostIo();
            writeStampedReason(*this, reason);
            psramBatteryPowerOff();
            clearConsoleRedirection("SM::sysPowerCyclePrep Failed to clear PM output buffer prior to clean shutdown");
            // Once asked, the PMU takes the power: nothing may replace the
            // reason meanwhile.
            if (requestPowerDown()) {
                waitForPowerOff();
            }
        }
    }
    // Stays the reason should the system die before the final step.
    writeStampedReason(*this, "Standby FAILED during shutdown request");
    coutTrace << "SYSTEM SHUTDOWN OF IXO INITIATED, SPAWNING WATCHDOG" << std::endl;
    if (sysShutdownWatchdogSpawn()) {
        coutTrace << "SYSTEM SHUTDOWN WATCHDOG HAS BEEN SPAWNED" << std::endl;
    }
    coutTrace << "... forcing standby" << std::endl;
    (void)standby(false, true); // the power cycle follows either way
    vx::taskDelay(delay);
    if (mShutdownWatchdogSem != nullptr && vx::semGive(mShutdownWatchdogSem) == OK) {
        sleepForever();
    }
    // No watchdog: its body runs here, where there is nothing to wait for.
    mShutdownWatchdogSem = nullptr;
    sysPowerCycle();
}

bool SystemManager::sysShutdownWatchdogSpawn()
{
    mShutdownWatchdogSem = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    int tid = 0;
    if (mShutdownWatchdogSem == nullptr ||
        vxworks_thread_create_custom(&tid, "tSSWD", reinterpret_cast<FUNCPTR>(sysShutdownWatchDogThread), 0,
                                     kPowerCyclePriority, kWatchdogStackSize) != 0) {
        coutTrace << "SYSTEM SHUTDOWN FAILED TO SPAWN WATCHDOG" << std::endl;
        return false;
    }
    coutTrace << "SYSTEM SHUTDOWN SUCCEEDED IN SPAWNING WATCHDOG" << std::endl;
    return true;
}

int SystemManager::sysShutdownWatchDogThread()
{
    SystemManager* manager = GetInstance();
    // Given once standby has run; a stuck standby is ended by the time-out.
    if (manager->mShutdownWatchdogSem != nullptr) {
        (void)vx::semTake(manager->mShutdownWatchdogSem, cached_sysclk_rate_get() * kWatchdogSeconds);
    }
    manager->sysPowerCycle();
}

void SystemManager::sysPowerCycle()
{
    raisePriority();
    if (mPowerCycleReason != nullptr) {
        writeStampedReason(*this, mPowerCycleReason);
    }
    postUserEvent(*this, kUserEventRebooted);
    if (mPowerCycleFlush) {
        flushDisksDirectly();
    }
    clearConsoleRedirection("SM::sysPowerCycle Failed to clear PM output buffer prior to clean shutdown");
    if (mPowerCycleReboot) {
        if (requestReboot() < 0) {
            debugLine("PMU reboot request syscall failed");
        }
    } else {
        coutTrace << "Requesting PMU to turn off the system power" << std::endl;
        (void)requestPowerDown(); // a refusal has been reported: the wait is the same
    }
    waitForPowerOff();
}

void SystemManager::psramBatteryPowerOff()
{
    if (osTracing()) {
        coutTrace << "[" << selfThreadName() << "] "
                  << "*** TURNING PSRAM BATTERY POWER OFF ***" << std::endl;
    }
    setBatteryPower(mRegisterFd, 0);
}

void SystemManager::psramBatteryPowerOn()
{
    coutTrace << "*** TURNING PSRAM BATTERY POWER ON ***" << std::endl;
    setBatteryPower(mRegisterFd, 1);
}

void SystemManager::DupFlashImage()
{
    (void)vx::ioctl(mRegisterFd, IXO_REGISTER_DUP_FLASH_IMAGE); // also refused when no copy is due
}

bool SystemManager::sensitivePex0()
{
    static std::atomic<UINT16>* revision = new std::atomic<UINT16>(kHwRevisionUnread);
    if (*revision == kHwRevisionUnread) {
        UINT16 value = 0;
        int rv = ixoSyscall(kGetHwRevisionScSlot, ixoSyscallArg(&value));
        IXO_ASSERT_CMP("rv", rv, ==, "0", 0);
        *revision = value;
    }
    return (*revision & kHwRevStuffingMask) < kFirstRobustStuffing;
}
