#include "ixo/diskpack/Capacity.h"

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/diskpack/DudTraces.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"

UINT32 possibleUserZones(UINT32 potentialZones, UINT32 metaDataZones, UINT32 userDataZones)
{
    return potentialZones >= metaDataZones ? potentialZones - metaDataZones : userDataZones;
}

UserCapacity computeUserCapacity(const CapacityCounts& counts)
{
    UserCapacity capacity{};
    capacity.metaDataZones = counts.totalAllocatedZones - counts.userDataZones;
    capacity.protectedClusters =
        static_cast<UINT64>(possibleUserZones(counts.potentialZones, capacity.metaDataZones, counts.userDataZones)) *
        counts.clustersPerZone;
    capacity.possibleClusters = capacity.protectedClusters;
    if (!counts.protectionMode) {
        capacity.possibleClusters += static_cast<UINT64>(counts.unprotectedZones) * counts.clustersPerZone;
    }
    capacity.usedClusters = counts.allocatedClusters;
    capacity.overfull = capacity.usedClusters > capacity.protectedClusters;
    capacity.freeClusters = capacity.overfull ? 0 : capacity.protectedClusters - capacity.usedClusters;
    return capacity;
}

namespace {

constexpr UINT16 kSelfMirroredInUse = 0x8000;
constexpr UINT64 kLongCalculationMicroseconds = 8000000;

// A failed zone count ends the calculation; what it had recomputed stays.
bool counted(StatusCode status, const char* what, std::source_location at = std::source_location::current())
{
    if (status.ok()) {
        return true;
    }
    TRACE(DUDTraceErrorFlow) << TraceOrigin{"DiskUtilizationDaemon", at.line()} << "DuD::CalculateCapacity: " << what
                             << status << std::endl;
    return false;
}

} // namespace

// The zone counts of the whole pack; false when one failed.
static bool countZones(DiskUtilizationDaemon& d, BgSched::BackgroundProcess* process)
{
    DudNeighbours& n = dudNeighbours();
    if (!counted(n.PotentialSelfMirroredZoneCount(d.ZM_UnprotectedZones, process),
                 "Could not get unprotected zone count: ")) {
        return false;
    }
    IOTracker iot(IOTracker::iotType(0));
    if (!counted(n.FreeZoneCount(d.ZM_FreeZones, iot, DudNeighbours::kTotalPool), "Could not get free zone count: ")) {
        return false;
    }
    if (d.mTieringMode == DiskUtilizationDaemon::kTieringPhysical) {
        UINT32 fast = 0;
        if (!counted(n.AllocatedZoneCounts(d.ZM_AllocatedZones, iot, DudNeighbours::kTotalPool),
                     "Could not get allocated zone counts: ") ||
            !counted(n.PotentialZoneCounts(d.ZM_PotentialZonesInBulk, iot, DudNeighbours::kBulkPool, process),
                     "Could not get potential bulk zone counts: ") ||
            !counted(n.PotentialZoneCounts(fast, iot, DudNeighbours::kFastPool, process),
                     "Could not get potential trans zone counts: ")) {
            return false;
        }
        d.ZM_PotentialZones = fast + d.ZM_PotentialZonesInBulk;
        n.CachePotentialZoneCount(d.ZM_PotentialZones);
    } else if (!counted(n.ZoneCounts(d.ZM_PotentialZones, d.ZM_AllocatedZones, iot, DudNeighbours::kBulkPool, process),
                        "Could not get potential and allocated zone counts: ")) {
        return false;
    }
    return counted(n.AllocatedZoneCounts(d.ZM_TotalAllocatedZones, iot, DudNeighbours::kTotalPool),
                   "Could not get potential and allocated zone counts (TotalPool): ");
}

static void settleUserCapacity(DiskUtilizationDaemon& d)
{
    const bool potentialChanged = d.ZM_PotentialZones != d.mPreviousPotentialZones;
    if (potentialChanged) {
        TRACE(DUDTraceVrblFlow) << "DUD::CalculateCapacity: ZM_PotentialZones changed: " << d.mPreviousPotentialZones
                                << " -> " << d.ZM_PotentialZones << std::endl;
    }
    DudNeighbours& n = dudNeighbours();
    d.mbProtectionMode = (n.ZoneTableFlags() & kSelfMirroredInUse) != 0;
    const UserCapacity capacity =
        computeUserCapacity({d.mClustersPerZone, d.mCMUserDataZones, d.mAllocatedClusters, d.ZM_PotentialZones,
                             d.ZM_TotalAllocatedZones, d.ZM_UnprotectedZones, d.mbProtectionMode});
    d.mCMMetaDataZones = capacity.metaDataZones;
    d.mPreviousPotentialZones = d.ZM_PotentialZones;
    d.mPreviousFreeZones = d.ZM_FreeZones;
    d.mUsedClusters = capacity.usedClusters;
    d.mTotalClustersProtected = capacity.protectedClusters;
    d.mTotalClusters = capacity.protectedClusters;
    d.mTotalClustersPossible = capacity.possibleClusters;
    d.mFreeClusters = capacity.freeClusters;
    if (capacity.overfull) {
        TRACE(DUDTraceVrbmFlow) << "DUD error: mFreeClusters negative. "
                                << "mUsedClusters = " << d.mUsedClusters
                                << (d.mbProtectionMode ? ", mTotalClusters = " : ", mTotalClustersProtected = ")
                                << d.mTotalClustersProtected << std::endl;
    }
    if (potentialChanged) {
        TRACE(DUDTraceVrblFlow) << "DUD::CalculateCapacity: "
                                << "mUsedClusters = " << d.mUsedClusters << ", mTotalClusters = " << d.mTotalClusters
                                << ", mTotalClustersProtected = " << d.mTotalClustersProtected
                                << ", mFreeClusters = " << d.mFreeClusters << std::endl;
    }
    d.mUnprotectedZones = d.ZM_UnprotectedZones;
    d.mbDegraded = n.DegradedZones() != 0;
    d.mbSelfMirrored = n.SelfMirroredZones() != 0;
}

// The bulk and transactional tiers of a PHYSICAL pack; false when a count
// failed.
static bool settleTiers(DiskUtilizationDaemon& d)
{
    DudNeighbours& n = dudNeighbours();
    d.mFreeClustersTrans = n.TransFreeClusters();
    d.mUsedClustersTrans = n.AllocatedClusters(1);
    d.mTotalClustersTrans = static_cast<UINT64>(n.TransTierZones()) * n.ClustersPerZone();
    d.mCMUserDataZonesInBulk = n.ZonesInUse(0);
    d.CM_TotalFreeClustersInBulk = n.UnallocatedClusters(0);
    d.mAllocatedClustersInBulk = n.AllocatedClusters(0);
    IOTracker iot(IOTracker::iotType(0));
    if (!counted(n.FreeZoneCount(d.ZM_FreeZonesInBulk, iot, DudNeighbours::kBulkPool),
                 "Could not get free bulk zone count: ") ||
        !counted(n.AllocatedZoneCounts(d.ZM_AllocatedZonesInBulk, iot, DudNeighbours::kBulkPool),
                 "Could not get allocated bulk zone counts: ")) {
        return false;
    }
    d.mCMMetaDataZonesInBulk = d.ZM_AllocatedZonesInBulk - d.mCMUserDataZonesInBulk;
    const UINT64 bulk = static_cast<UINT64>(possibleUserZones(d.ZM_PotentialZonesInBulk, d.mCMMetaDataZonesInBulk,
                                                              d.mCMUserDataZonesInBulk)) *
                        d.mClustersPerZone;
    d.mTotalClustersProtectedInBulk = d.mTotalClustersPossibleInBulk = d.mTotalClustersInBulk = bulk;
    d.mUsedClustersInBulk = d.mAllocatedClustersInBulk;
    return true;
}

void DiskUtilizationDaemon::CalculateCapacity(BgSched::BackgroundProcess* process)
{
    const unsigned long long started = getOnProcTime(0);
    {
        LockObject::ExclusiveLockInstance hold(&mLock);
        if (mDiskPackLoaded) {
            DudNeighbours& n = dudNeighbours();
            mClustersPerZone = n.ClustersPerZone();
            mCMUserDataZones = n.ZonesInUse(DudNeighbours::kBothPools);
            CM_TotalFreeClusters = n.UnallocatedClusters(DudNeighbours::kBothPools);
            mAllocatedClusters = n.AllocatedClusters(DudNeighbours::kBothPools);
            if (countZones(*this, process)) {
                settleUserCapacity(*this);
                if (mTieringMode == kTieringPhysical) {
                    (void)settleTiers(*this); // a failed count was traced; the tiers keep their figures
                }
            }
        }
    }
    const UINT64 used = ticksToUs(getOnProcTime(0) - started);
    mCalculateCapacityPerf.Add(static_cast<UINT32>(used));
    if (used > kLongCalculationMicroseconds) {
        coutTrace << "(" << selfThreadName() << " @p" << currentPriority() << ") "
                  << "Long DiskUtilizationDaemon::CalculateCapacity()";
        TimeDumper(used, 2).dump(coutTrace, 2) << std::endl;
    }
}

StatusCode DiskUtilizationDaemon::GetArrayCapacityInfo(UINT64& freeBytes, UINT64& usedBytes,
                                                       UINT64& unprotectedBytes) const
{
    if (!mDiskPackLoaded) {
        return StatusCode::InternalError;
    }
    freeBytes = clusterBytes(mFreeClusters);
    usedBytes = clusterBytes(mUsedClusters);
    unprotectedBytes = static_cast<UINT64>(mUnprotectedZones) * SystemDrivePackInfo.mZoneSize;
    return StatusCode::Success;
}

StatusCode DiskUtilizationDaemon::GetArrayCapacityPTInfo(UINT64& totalBytes, UINT64& freeBytes, UINT64& usedBytes) const
{
    if (!mDiskPackLoaded) {
        return StatusCode::InternalError;
    }
    const bool physical = mTieringMode == kTieringPhysical;
    totalBytes = physical ? clusterBytes(mTotalClustersTrans) : 0;
    freeBytes = physical ? clusterBytes(mFreeClustersTrans) : 0;
    usedBytes = physical ? clusterBytes(mUsedClustersTrans) : 0;
    return StatusCode::Success;
}

UINT64 clusterBytes(UINT64 clusters) { return clusters << SystemDrivePackInfo.mClusterSizeBits; }

void DiskUtilizationDaemon::GetHostUsedCapacityInfo(UINT64& usedBytes) const
{
    usedBytes = clusterBytes(mUsedClustersHost);
}

void DiskUtilizationDaemon::SetUsedCapacityHost(UINT64 usedBytes)
{
    if (!mDiskPackLoaded) {
        return;
    }
    mManageCapacityLEDs = true;
    TRACE(DUDTraceVrbmFlow) << "DUD: usedCapacityHost = " << usedBytes << ", mUsedClustersHost = " << mUsedClustersHost
                            << std::endl;
    const UINT64 clusterBytes = UINT64{1} << SystemDrivePackInfo.mClusterSizeBits;
    mUsedClustersHost = (usedBytes + clusterBytes - 1) / clusterBytes;
    if (!mbShowCapacityHostView) {
        TRACE(DUDTraceVrblFlow) << "Used capacity values now under the control of the GUI" << std::endl;
        WakeDUD();
    }
    mbShowCapacityHostView = true;
}
