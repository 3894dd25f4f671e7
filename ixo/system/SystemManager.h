// The process-wide system manager: owner of the managers, the event logs,
// the pools and the system's standby state, and the process's door to the
// kernel's reboot reason and event-trace logging.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/vx/semLib.h"

class EventLogManager;
class HostLbaTracker;
class ReentrantLockObject;
class UserEventLogManager;
class ZoneMetaDataTracker;

// The local-time prefix of a time-stamped reboot reason.
constexpr size_t kRebootReasonStampLength = 15;

class SystemManager {
public:
    static SystemManager* GetInstance();

    // Fills `buffer` with the reason the previous run left, at most `length`
    // bytes (capped at 256) with the terminator; a length of 0 writes
    // nothing. From then on reasons may be written.
    void GetLastRebootReason(char* buffer, unsigned int length);
    // Hands the first 255 characters to the kernel as the reason of the next
    // reboot; dropped until the previous reason has been read in this run.
    void SetLastRebootReason(const char* reason) const;
    // Writes the local time as "%Y%m%d %H:%M " (kRebootReasonStampLength
    // characters and a terminator) at the start of a reason; its length.
    static size_t StampRebootReason(char* buffer);
    // Records the reason, time-stamped, and has the kernel reboot the unit;
    // with flushDisks the disks are flushed first. Does not return.
    [[noreturn]] void Reboot(const char* reason, bool flushDisks) const;
    // Starts (non-zero) or stops (0) the kernel's event-trace logging;
    // returns the system call's result.
    int ControlWvLogging(unsigned long control);

    // The product version the user sees.
    static std::string GetProductVersionString();
    // Major, minor and build number with the product version in
    // parentheses; kept in the event-log and diagnostics headers.
    static std::string GetRawSoftwareVersionNumber();
    // Composes mBuildDate and mVersion and prints the version report, the
    // lab-mode state and the build features on the trace console.
    void ReportDateAndFeatures();

    // The time since start as text ("1 days, 0 hrs, 5 mins, 2 secs").
    const std::string& getUptimeString() const;

    // The range caches; each null until start-up creates it.
    HostLbaTracker* pHostLbaCacheTracker = nullptr;
    ZoneMetaDataTracker* pMetaDataTracker = nullptr;
    // The system and user event logs; null until start-up creates them.
    EventLogManager* mEventLog = nullptr;
    UserEventLogManager* mUserEventLog = nullptr;
    // The final step of an orderly shutdown or reboot: its reason, whether
    // the disks are flushed first, reboot or power off, and the semaphore
    // that hands it to the shutdown watchdog thread (null when there is none).
    const char* mPowerCycleReason = nullptr;
    bool mPowerCycleFlush = false;
    bool mPowerCycleReboot = false;
    SEM_ID mShutdownWatchdogSem = nullptr;
    // Set while the system is in standby (and by the over-temperature halt).
    bool mInStandby = false;
    // The firmware's version and build date texts; empty until the start-up
    // report has composed them.
    std::string mVersion;
    std::string mBuildDate;
    // The kernel's register device, open for the life of the process (-1
    // when the kernel has none).
    int mRegisterFd = -1;

    // ---- Reboot, shutdown and power cycle (SystemPowerCycle.cpp) ----
    // Leaves the reason as given, without a time stamp, and reboots at once.
    [[noreturn]] void instantReboot(const char* reason) const;
    // An orderly reboot through standby; boards with a sensitive PCIe port 0
    // reboot at once instead.
    [[noreturn]] void safeReboot(const char* reason);
    // Orderly power-off through standby: requested by the host or the
    // console, or by the power switch.
    [[noreturn]] void safeShutdown();
    [[noreturn]] void powerSwitchShutdown();
    // Reboots with the disks flushed, naming who found the pack unusable.
    [[noreturn]] void nonViableDiskPack(std::string reporter) const;
    // Takes the system down through standby; the final step runs on the
    // shutdown watchdog thread, at the latest 120 seconds after its spawn.
    [[noreturn]] void sysPowerCyclePrep(const char* reason, bool flushDisks, bool reboot, int delay);
    bool sysShutdownWatchdogSpawn();
    // Entry of "tSSWD": waits for the shutdown path's word, or its time-out.
    static int sysShutdownWatchDogThread();
    [[noreturn]] void sysPowerCycle();
    // The battery that keeps the journal memory alive.
    void psramBatteryPowerOff();
    void psramBatteryPowerOn();
    void DupFlashImage();
    // True on boards whose host transports must stay up through shutdown
    // (hardware revision stuffing below 6); the revision is read once.
    static bool sensitivePex0();

    // ---- Standby (SystemStandby.cpp) ----
    // Puts the system into standby; true when it is in standby afterwards.
    bool standby(bool fromConsole, bool forcedShutdown);
    // "rStandbyLock", held by standby for its whole run.
    static ReentrantLockObject& standbyLock();
    // ---- end of reboot, shutdown and standby ----

private:
    SystemManager();

    static void InitializeAllPools();

    std::atomic<bool> mRebootReasonReady{false};
    mutable std::string mUptimeText;
};
