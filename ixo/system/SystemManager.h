// The process-wide system manager: owner of the managers, the event logs,
// the pools and the system's standby state, and the process's door to the
// kernel's reboot reason and event-trace logging.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "ixo/foundation/EventType.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/pagecache/BFCInterface.h"
#include "ixo/system/SystemStatusPool.h"
#include "platform/vx/semLib.h"

class BgSched;
class BitmapBlockUpdatesMonitor;
class CATManager;
class ClusterManager;
class DebugClass;
class ClusterScavenger;
class DiskLBAMetaDataTracker;
class DiskManager;
class DiskUtilizationDaemon;
class EventLogManager;
class EventManager;
class HAManager;
class HostLbaTracker;
class HRManager;
class J2Manager;
class LayoutManager;
class OnDiskStore;
class RegionManager;
class RegionMetaDataTracker;
class ScavengerTicker;
class Sched;
class SystemPolicy;
class UserEventLogManager;
class Zone0InfoTable;
class ZoneManager;
class ZoneMetaDataTracker;

// An optional value: a presence flag and the value.
template <class T>
using Maybe = std::optional<T>;

class SystemManager {
public:
    enum MountState : UINT32 { BOOTING = 0, RUNNING = 1, STANDBY = 2, UNKNOWN = 3 };
    enum BatState : UINT32 { OFF = 0, ON = 1, NO_IDEA = 2 };

    static SystemManager* GetInstance();
    ~SystemManager();
    SystemManager(const SystemManager&) = delete;
    SystemManager& operator=(const SystemManager&) = delete;

    // Brings the storage engine up in its fixed order and starts the load
    // of the disk pack; false after a step failed (the pack failing to load
    // is no failure). The reset-button choice is taken and not acted on.
    [[nodiscard]] bool Initialize(bool clearDisk, bool redirectOutput, bool noOutput, bool resetButton,
                                  unsigned long nodeNumber);
    // Shows start-up progress on the ten front LEDs (a moving dot that
    // piles up from the top), and leaves the text as the reboot reason;
    // reset clears them.
    void bootCheckpoint(const char* what, bool reset);
    // Prints the pool statistics, unloads the pack and drops the caches.
    [[nodiscard]] bool Shutdown();

    // The first load stage: the disks, the load watchdog and the hand-over
    // to the disk pack manager; false only when the disks do not load.
    [[nodiscard]] bool LoadDiskPack(bool clearDisk);
    // True while a clear-disk request or a new pack is being carried out:
    // from the first load stage with the request, or from the new pack's
    // commit, until the second stage has ended. The managers create fresh
    // metadata then.
    bool clearDiskRequested() const { return mClearDiskRequested.load() || mNewPack.load(); }
    void setClearDiskRequested(bool requested) { mClearDiskRequested.store(requested); }
    // The disk pack manager committed to a pack it made afresh.
    void setNewPack() { mNewPack.store(true); }
    // Called back by the disk pack manager before it loads an existing pack.
    void prepForPackLoad();
    // The second stage, called back by the disk pack manager; a failed
    // stage is reported to it.
    [[nodiscard]] bool LoadDiskPack2();
    [[nodiscard]] bool secondStageLoadDiskPack2();
    // The calendar's handlers of the load watchdog ("SMLD") and of the
    // stuck clear-configuration button ("PINH").
    static void alarmEvent(EVENT_TYPE kind, void* context, unsigned long word, void* data);
    static void checkResetButtonEvent(EVENT_TYPE kind, void* context, unsigned long word, void* data);

    static constexpr unsigned long kLoadAlarmSource = 0x534D4C44;    // "SMLD"
    static constexpr unsigned long kPinholeAlarmSource = 0x50494E48; // "PINH"
    static constexpr unsigned long kLoadAlarmSeconds = 600;

    // Fills `buffer` with the reason the previous run left, at most `length`
    // bytes (capped at 256) with the terminator; a length of 0 writes
    // nothing. From then on reasons may be written.
    void GetLastRebootReason(char* buffer, unsigned int length);
    // Hands the first 255 characters to the kernel as the reason of the next
    // reboot; dropped until the previous reason has been read in this run.
    void SetLastRebootReason(const char* reason) const;
    // Records the reason, time-stamped, and has the kernel reboot the unit;
    // with flushDisks the disks are flushed first. Does not return.
    [[noreturn]] void Reboot(const char* reason, bool flushDisks) const;
    // Starts (non-zero) or stops (0) the kernel's event-trace logging;
    // returns the system call's result.
    int ControlWvLogging(unsigned long control);
    // Hands a hibernation action (zelko::abi::HibernateAction) for the
    // journal memory to the kernel; the system call's result.
    static int HibernateControl(UINT32 action);
    // The debug stream with the system manager's "**SystemManager**: "
    // prefix written, for one line.
    static std::ostream& DebugLine();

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
    RegionMetaDataTracker* pRegionMetaDataTracker = nullptr;
    DiskLBAMetaDataTracker* pDiskLBAMetaDataTracker = nullptr;
    // The system and user event logs and the disk log; null until start-up
    // creates them.
    EventLogManager* mEventLog = nullptr;
    UserEventLogManager* mUserEventLog = nullptr;
    EventLogManager* mDiskLog = nullptr;
    // The final step of an orderly shutdown or reboot: its reason, whether
    // the disks are flushed first, reboot or power off, and the semaphore
    // that hands it to the shutdown watchdog thread (null when there is none).
    const char* mPowerCycleReason = nullptr;
    bool mPowerCycleFlush = false;
    bool mPowerCycleReboot = false;
    SEM_ID mShutdownWatchdogSem = nullptr;
    // The singletons start-up drives, stored in its order.
    Sched* mSched = nullptr;
    BgSched* mBgSched = nullptr;
    DebugClass* mDebug = nullptr;
    EventManager* mEventManager = nullptr;
    DiskManager* mDiskManager = nullptr;
    RegionManager* mRegionManager = nullptr;
    ZoneManager* mZoneManager = nullptr;
    Zone0InfoTable* mZone0InfoTable = nullptr;
    CATManager* mCATManager = nullptr;
    ClusterManager* mClusterManager = nullptr;
    HAManager* mHAManager = nullptr;
    DiskUtilizationDaemon* mDiskUtilizationDaemon = nullptr;
    J2Manager* mJ2Manager = nullptr;
    BitmapBlockUpdatesMonitor* mBitmapBlockUpdatesMonitor = nullptr;
    OnDiskStore* mOnDiskStore = nullptr;
    ScavengerTicker* mScavengerTicker = nullptr;
    ClusterScavenger* mClusterScavenger = nullptr;
    SystemStatusPool* mSystemStatusPool = nullptr;
    SystemPolicy* mSystemPolicy = nullptr;
    LayoutManager* mLayoutManager = nullptr;
    HRManager* mHRManager = nullptr;

    // Saved state: how the previous run ended.
    UINT32 mMountState = BOOTING;
    UINT32 mBatState = ON;
    // The Zone-0 info table of the pack is loaded.
    bool mZone0Ready = false;
    // The kernel's register device, open for the life of the process (-1
    // when the kernel has none).
    int mRegisterFd = -1;
    bool mDiskPackLoaded = false;
    bool mReadOnlyPackLoaded = false;
    // The previous run ended while booting or in standby.
    bool mCleanPowerCycle = true;
    // The firmware's version and build date texts; empty until the start-up
    // report has composed them.
    std::string mBuildDate;
    std::string mVersion;

    // The transactional tier and the cache-disk allocation policy.
    UINT32 defaultTransTierSize = 20;
    UINT32 transTierSize = 20;
    UINT32 fastMetadataSize = 0;
    UINT32 transTierMode = 0;
    bool allowPhysicalTier = false;
    UINT32 fastMetadataPercentage = 10;
    UINT32 BFCAllocPolicy = 2;
    UINT32 bfcAllocFraction = 20;
    // The current recommendation; absent until the first evaluation.
    Maybe<BFCAllocationMap> bfcAllocations;
    LockObject mBfcAllocLock{"SMbfcAlloc", 52};
    enum BFCAllocPolicyType : UINT32 {
        SM_BFC_ALLOC_NONE = 0,
        SM_BFC_ALLOC_SINGLE = 1,
        SM_BFC_ALLOC_FRACTION = 2,
    };
    // The policies' names, and "Invalid policy" after them.
    static const char* const bfcAllocPolicyNames[4];
    // The cache's data type the system manager recommends ("hlbat").
    static constexpr UINT32 kBFCDataTypeHlbat = BFCInterface::hlbat;

    // Set while the system is in standby (and by the over-temperature halt).
    std::atomic<bool> mInStandby{false};
    std::atomic<bool> mForcedShutdown{false};
    ReentrantLockObject mStandbyLock{"rStandbyLock", 24};
    std::atomic<bool> mHotPlugIgnore{false};
    // 0 normal, 2 over-temperature halt, 3 standby complete.
    std::atomic<UINT32> mPowerState{0};
    bool mNoHost = false;
    bool mUsbEventsDeferred = false;
    bool mAllowBgThreads = true;
    bool mScavengingEnabled = true;
    bool mEsxCertMode = false;
    // The largest number of LUNs.
    UINT32 mMaxLuns = 16;
    bool mHostReadOnly = false;
    bool mReadOnlyMode = false;
    // A pack whose cluster-manager header fails its check is then loaded
    // without writing anything, for inspection.
    bool mMinimalLoad = false;
    std::atomic<bool> mClearDiskRequested{false};
    // Toggled by the console and by the host's special-purpose bits.
    std::atomic<bool> mNightMode{false};
    // A LUN was created: standby reboots instead of completing.
    std::atomic<bool> mNewLunPending{false};
    // The disk pack manager created the pack afresh.
    std::atomic<bool> mNewPack{false};
    UINT32 mLxShutdownSecs = 0;
    static constexpr size_t kSavedStateBufferSize = 4096;
    UINT8* mSavedStateBuffer = nullptr;

    // Environment history rings, each with the index of its next entry.
    static constexpr unsigned kHistoryEntries = 120;
    UINT32 mLatencyHistory[kHistoryEntries] = {};
    unsigned mLatencyIndex = 0;
    UINT8 mCpuTempHistory[kHistoryEntries] = {};
    UINT8 mCpuTemp2History[kHistoryEntries] = {};
    unsigned mCpuTempIndex = 0;
    UINT32 mBatteryVoltHistory[kHistoryEntries] = {};
    UINT32 mAcRailVoltHistory[kHistoryEntries] = {};
    unsigned mBatteryVoltIndex = 0;
    UINT8 mAmbientTempHistory[kHistoryEntries] = {};
    UINT8 mBackplaneTempHistory[kHistoryEntries] = {};
    unsigned mAmbientTempIndex = 0;
    UINT16 mFanSpeedHistory[kHistoryEntries] = {};
    unsigned mFanSpeedIndex = 0;
    UINT32 mCurrentMaxLatency = 0;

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
    [[nodiscard]] bool sysShutdownWatchdogSpawn();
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

    // ---- Standby, resume and transport state (SystemStandby.cpp) ----
    // Puts the system into standby; true when it is in standby afterwards.
    // fromConsole disables the aborts a returning transport causes;
    // forcedShutdown is the mode of shutdown and reboot, never aborted.
    [[nodiscard]] bool standby(bool fromConsole, bool forcedShutdown);
    // Leaves standby; aborted undoes a standby that had not yet spun the
    // disks down (they are not woken).
    void resume(bool aborted);
    // Posts a host transport's state change (0 up, 1 down, 2 up update,
    // 3 down update asking for forced standby) to the system manager's
    // event kind.
    void transportStateChange(int state);
    // Handler of that event kind.
    static void doSmEvent(EVENT_TYPE kind, void* context, unsigned long word, void* data);
    void transportStateChangeEventHandler(int state);
    // The one-way halt of an over-temperature condition.
    bool overTempHalt();
    bool hotPlugAllowed() const { return !mInStandby; }
    bool hotPlugIgnore() const { return mHotPlugIgnore; }
    // Disks may spin down unless the host's eSATA link is up.
    bool diskStandbyAllowed() const;
    // ---- end of reboot, shutdown and standby ----

    // ---- Saved state and unload (SystemSavedState.cpp) ----
    // Zone-0 entry of the saved state.
    static constexpr unsigned kSavedStateZ0Entry = 11;
    static constexpr const char* kSavedStateZ0Name = "SM-Z0IT";
    static constexpr UINT32 kSavedStateSignature = 11;
    static constexpr UINT32 kSavedStateVersion = 2;
    // Reads the saved state of the loaded pack; true when it was read or
    // does not exist.
    [[nodiscard]] bool loadSavedState();
    // Writes the mount and battery states and the tier to the pack.
    void saveState() const;
    // Unloads the managers in their fixed order; true when every one did.
    [[nodiscard]] bool UnloadDiskPack();
    StatusCode LoadDiskPackReadOnly();
    StatusCode UnloadDiskPackReadOnly();

    // ---- Hardware health (forwarded to the system status pool) ----
    void LogHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits);
    void ClearHardwareHealthStatus(RtpEventHardwareId id, unsigned long failureBits);

    // ---- Disk add, remove and expunge (SystemDiskChanges.cpp) ----
    void AddDisk(unsigned short ld, unsigned short slot);
    void RemoveDisk(unsigned short ld, unsigned short slot);
    void ExpungeDisk(unsigned short ld, unsigned short slot);

    // ---- Histories, uptime and status dump ----
    // Keeps the worst latency since the last sample.
    void RecordLatency(unsigned long latency);
    void RecordLatencyHistory();
    void RecordCpuTempHistory();
    void RecordBatVoltHistory();
    void RecordAmbientTempHistory();
    void RecordFanSpeedHistory();
    // The most recent back-plane temperature sampled.
    UINT8 GetBackPlaneTempValue() const;
    void DumpLatencyHistory(std::ostream& out) const;
    void DumpCpuTempHistory(std::ostream& out) const;
    void DumpBatVoltHistory(std::ostream& out) const;
    void DumpAmbientTempHistory(std::ostream& out) const;
    void DumpFanSpeedHistory(std::ostream& out) const;
    // Prints the local time and the uptime.
    void uptime(std::ostream& out) const;
    // The system status dump; the flag has no effect.
    void Dump(std::ostream& out, bool all) const;
    // Writes a cache allocation map as text.
    static void Dump(std::ostream& out, const BFCAllocationMap& allocations);
    // The PMU's answer to a command (zelko::abi::PmuCommand) in `record`;
    // negative on failure.
    [[nodiscard]] static int PMUComms(UINT32 command, void* record);
    // The console's views of the PMU: temperatures, state and voltages;
    // -1 when the PMU does not answer.
    static int showPMUTemps(std::ostream& out);
    static int showPMUState(std::ostream& out);
    static int showBattState(std::ostream& out);

    // ---- Night mode ----
    // Night mode is requested and the utilisation daemon's status word is 0.
    bool getNightMode() const;
    // The host's special-purpose bits: 0x20 toggles night mode.
    void processSpecialPurposeBits(UINT32 bits);

    // ---- Tiering and cache-disk allocation ----
    void evaluateTieringMode();
    // Copies the recommendation, under the allocation lock.
    void getBFCAllocations(Maybe<BFCAllocationMap>& out);
    StatusCode GetRegionsAvailableForBFC(UINT16 ld, bool useFreeCount, const BFCAllocationMap& current,
                                         BFCAllocationMap::const_iterator typeEntry, UINT32& regions);
    // Adds ld -> regions under the type; a disk already there keeps its count.
    static void insertBFCAllocation(BFCAllocationMap& map, UINT32 type, UINT16 ld, UINT32 regions);

private:
    SystemManager();

    static void InitializeAllPools();
    // The pools in the kernel's shared regions that start-up sets up once
    // the debug service runs.
    static void InitializeSharedRegionPools();

    // Steps of Initialize with more than a line or two to them.
    void BindToBootCore(int self);
    void ConfigureConsole(bool redirectOutput, bool noOutput, unsigned long nodeNumber);
    void RedirectOutput(bool noOutput);
    void ReadStartupSettings();
    void FlashClearDiskLeds();
    void TakeManagers();
    [[nodiscard]] bool StartEventLogs();
    void ReportRebootReason();
    void ReportPmuState();
    void ReportPmuVersions();
    void ReportBatteryBoot();
    void ReportBatteryHealth();
    [[nodiscard]] bool InitializeJ2();
    [[nodiscard]] bool InitializeManagers(bool clearDisk);
    [[nodiscard]] bool FinishStartup(bool clearDisk);
    // Steps of the second load stage: what the saved state of the previous
    // run says, the LED dimming setting, and the slots of the present disks.
    void CheckSavedState(UINT32 previousMount, UINT32 previousBattery);
    void CrossCheckBattery(UINT32 previousBattery);
    void DimLeds() const;
    void MountPresentDisks();
    // The two forms of bootCheckpoint: back to all LEDs off, and one step on.
    void ResetBootCheckpoints(const char* what);
    void AdvanceBootCheckpoint(const char* what);
    void WriteLeds(UINT32 word) const;

    // Steps of standby and the over-temperature halt.
    // Empties J1 with the instant drain begun (ended on an abort, else left
    // to the caller), waiting at most maxSeconds; false when a transport came
    // up and the wait may be aborted.
    [[nodiscard]] bool drainJ1(bool fromConsole, unsigned maxSeconds);
    // Prints why, clears the forced mode; false.
    bool standbyAborted(const char* text);
    // Saves the mount and battery states when a pack is loaded.
    void saveMountState(UINT32 mount, UINT32 battery);
    // The battery goes off only when both journals are clean, and only
    // after the saved battery state says so.
    void settleBattery(bool j1Dirty);
    void holdStandbyLocks();
    // What a removal and an expunge both pass on, after their own steps.
    void PassOnDeparture(unsigned short ld, unsigned short slot);
    // Makes the caller the owner of standby's pack and J2 holds (taken
    // perhaps on another thread), still held.
    void adoptStandbyLocks();
    void releaseStandbyLocks();

    std::atomic<bool> mRebootReasonReady{false};
    // Serialises saveState: it is called from standby, resume and the
    // tiering evaluation on their own threads.
    mutable std::mutex mSavedStateLock;
    // A committed standby (or the over-temperature halt) holds the pack
    // lock and J2's metadata-write lock; resume, perhaps on another thread,
    // takes them over and releases them.
    bool mStandbyLocksHeld = false;
    mutable std::string mUptimeText;
    // The reason the previous run left, as start-up read it.
    char mLastRebootReason[256] = {};
};
