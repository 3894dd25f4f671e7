// The disk utilisation daemon ("DUD"): watches how full the loaded pack is
// and acts on it. It computes the pack's capacity, keeps the watermarks and
// the provisioning threshold, slows host writes down as the pack fills,
// drives the front-panel capacity meter and posts the capacity events. Its
// thread tDUD runs the update and the housekeeping; tTimer ticks once a
// second for the background scheduler, the performance log and the
// histories. The layers above it answer through DudNeighbours.
#pragma once

#include <iosfwd>

#include "ixo/debug/ManagerBase.h"
#include "ixo/foundation/EventType.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/semLib.h"

class DudNeighbours;

class DiskUtilizationDaemon : public ManagerBase {
public:
    static DiskUtilizationDaemon* GetInstance();
    ~DiskUtilizationDaemon() override;

    StatusCode Initialize() override;
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;

    // Resets the thresholds, modes, loop timers, drive health memory and
    // the zone figures to their defaults.
    void Init();
    // Gives the wake semaphore: tDUD runs its next pass now.
    void WakeDUD();
    // The layout manager's slot lights: a rebuild or relayout that ends
    // (argument without 0x8000) wakes the daemon.
    static void DoRebuild(EVENT_TYPE kind, void* context, unsigned long argument, void*);
    // The threads' entry: action 0 tDUD, 1 tTimer.
    static int DUDThread(int action);

    // ---- capacity (Capacity.cpp) ----
    void CalculateCapacity(BgSched::BackgroundProcess* process);
    [[nodiscard]] StatusCode GetArrayCapacityInfo(UINT64& freeBytes, UINT64& usedBytes, UINT64& unprotectedBytes) const;
    [[nodiscard]] StatusCode GetArrayCapacityPTInfo(UINT64& totalBytes, UINT64& freeBytes, UINT64& usedBytes) const;
    void GetHostUsedCapacityInfo(UINT64& usedBytes) const;
    void SetUsedCapacityHost(UINT64 usedBytes);
    // The host's report of its used capacity is what the daemon shows.
    bool ShowsHostCapacityView() const { return mbShowCapacityHostView; }

    // ---- update and slow mode (SlowMode.cpp) ----
    // `forceMeter` sets the capacity meter even when the daemon does not
    // drive it.
    void DUDUpdate(bool forceMeter, BgSched::BackgroundProcess* process);
    void SetSlowMode(UINT64 used, BgSched::BackgroundProcess* process);

    // ---- meter and events (CapacityMeter.cpp) ----
    void SetLEDs(UINT32 percent, bool forceMeter);
    void StartManagingCapacityLEDs();
    void StopManagingCapacityLEDs();
    void displayArrayCapacity();
    // The capacity line of the event log, after a fresh calculation.
    void PostEventCapacity();

    // ---- loops (DudLoops.cpp) ----
    void DUDLoop();
    int timerLoop();
    void CheckLun();
    // Trims a range cache that has grown past its share of memory.
    static void TrimRangeCaches(DudNeighbours& n);

    // ---- console (DudCommands.cpp) ----
    void Dump(std::ostream& os, bool);
    void PerfInfo(std::ostream& os, bool brief, bool reset);

    // Status word bits, carried by the watermark event.
    static constexpr UINT32 kLowWatermark = 0x1;
    static constexpr UINT32 kHighWatermark = 0x2;
    static constexpr UINT32 kNoRedundancy = 0x4;

    // Tiering modes of the system manager.
    static constexpr UINT32 kTieringLogical = 0;
    static constexpr UINT32 kTieringPhysical = 1;

    BgSched::BackgroundProcess* mBackgroundProcess = nullptr;
    int mDudThreadId = 0;
    int mTimerThreadId = 0;
    LockObject mLock{"mDUD", 0};
    SEM_ID mWakeSem = nullptr;
    bool mbShutdown = false;
    int mRegisterFd = -1;
    PerfAccumulator mMainLoopPerf;
    PerfAccumulator mCalculateCapacityPerf;

    // Capacity figures, in clusters of the pack's cluster size and zones.
    UINT64 mClustersPerZone = 0;
    UINT64 mAllocatedClusters = 0;
    UINT64 CM_TotalFreeClusters = 0;
    UINT32 ZM_PotentialZones = 0;
    UINT32 ZM_AllocatedZones = 0;
    UINT32 ZM_TotalAllocatedZones = 0;
    UINT32 ZM_FreeZones = 0;
    UINT32 ZM_UnprotectedZones = 0;
    UINT32 mPreviousPotentialZones = 0;
    UINT32 mPreviousFreeZones = 0;
    UINT32 mCMUserDataZones = 0;
    UINT32 mCMMetaDataZones = 0;
    UINT64 mUsedClusters = 0;
    UINT64 mFreeClusters = 0;
    UINT64 mTotalClusters = 0;
    UINT64 mTotalClustersProtected = 0;
    UINT64 mTotalClustersPossible = 0;
    bool mbProtectionMode = false;
    UINT32 mUnprotectedZones = 0;
    bool mbDegraded = false;
    bool mbSelfMirrored = false;
    UINT32 mTieringMode = kTieringLogical;
    UINT64 mTotalClustersTrans = 0;
    UINT64 mFreeClustersTrans = 0;
    UINT64 mUsedClustersTrans = 0;
    UINT64 mAllocatedClustersInBulk = 0;
    UINT64 CM_TotalFreeClustersInBulk = 0;
    UINT32 ZM_PotentialZonesInBulk = 0;
    UINT32 ZM_AllocatedZonesInBulk = 0;
    UINT32 ZM_FreeZonesInBulk = 0;
    UINT32 mCMUserDataZonesInBulk = 0;
    UINT32 mCMMetaDataZonesInBulk = 0;
    UINT64 mTotalClustersInBulk = 0;
    UINT64 mUsedClustersInBulk = 0;
    UINT64 mTotalClustersProtectedInBulk = 0;
    UINT64 mTotalClustersPossibleInBulk = 0;
    UINT64 mUsedClustersHost = 0;

    // Thresholds (hundredths of a percent, the provisioning one in percent)
    // and modes.
    UINT32 mHighWatermark = 9500;
    UINT32 mLowWatermark = 8500;
    UINT32 mWatermarkStatus = 0;
    UINT32 mProvSoftThreshold = 85;
    bool mSoftAlert = false;
    bool mbLargePackMode = false;
    bool mbDemoMode = false;
    bool mbRedModeSlowdownDisabled = false;
    UINT32 mSleepTime = 5;
    UINT32 mScaleFactor = 1;
    UINT32 redModeFactor = 100;
    UINT32 purpleModeFactor = 1;
    bool mbSlowdownOverride = false;
    bool mbOverrideSync = false;
    UINT32 mOverrideIoDelay = 0;
    bool mManageCapacityLEDs = true;
    bool mbShowCapacityHostView = false;
    bool mDiskPackLoaded = false;

    // Loop timers, seconds since boot.
    UINT32 mLastUICallTime = 0;
    UINT32 mLastDUDRunTime = 0;
    UINT32 mLastReduceCROUsage = 0;
    UINT32 mLastTempRunTime = 0;
    UINT32 mLastCPURunTime = 0;
    UINT32 mLastBgSchedTickSecs = 0;
    UINT32 mLastHAMFlushTime = 0;
    UINT32 mLastThroughputRunTime = 0;
    UINT32 mLastFlushTime = 0;
    UINT32 mLastDriveLifeTime = 0;
    UINT32 mLoopStartTime = 0;

    // Per drive slot: highest temperature seen, raw read error rate,
    // reallocated and uncorrectable sector counts.
    static constexpr int kDriveSlots = 6;
    struct DriveHealth {
        UINT8 maxTemperature;
        UINT8 rawReadErrorRate;
        UINT8 reallocatedSectors;
        UINT8 uncorrectableSectors;
    };
    DriveHealth mDriveHealth[kDriveSlots] = {};

private:
    DiskUtilizationDaemon();
    // The capacity meter's whole percentage on the register device.
    void sendMeter(UINT32 value) const;
};
