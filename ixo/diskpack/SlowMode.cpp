/*
 * Turns the pack's fill level into a brake on host writes. DUDUpdate refreshes the capacity
 * figures, then derives the LEDs, the slowdown, the scavenger priority and the soft alert from
 * them. For the slowdown, SetSlowMode gathers one pool's figures under the daemon's lock,
 * decideSlowMode computes a decision without touching shared state, and helpers report it and then
 * apply it through dudNeighbours(). The report must come first, because it compares the decision
 * with the modes still in force.
 */
#include "ixo/diskpack/SlowMode.h"

#include <algorithm>
#include <cstdio>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/diskpack/DudTraces.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"

namespace {

constexpr UINT64 kLargePackHeadroom = 131072000; // 125 Mi clusters
constexpr UINT64 kLargePackDelayStep = 26214400; // 25 Mi clusters
constexpr UINT64 kLastSpace = 524288;            // 2^19 clusters
// Added to every last-space delay, so that it starts above the 4 ticks a large pack has reached by
// then: (131072000 - 524288) / 26214400 = 4.
constexpr UINT32 kLastSpaceTicks = 5;
constexpr UINT32 kOneAtATimeAbove = 3;
constexpr UINT64 kReserveBytes = UINT64{5} << 32;     // 20 GiB
constexpr UINT64 kReserveFreeBytes = UINT64{1} << 31; // 2 GiB
constexpr UINT64 kSoftAlertBand = 0x20000;            // clusters

constexpr const char* kReasonNeverSet = "ReasonNeverSet";

// In hundredths of a percent. A pool of no clusters (a pack being unloaded
// under the daemon) counts as empty: nothing to slow down.
UINT64 percentOf(UINT64 used, UINT64 total) { return total == 0 ? 0 : used * 10000 / total; }

// Capped at 10000 so that an overfull pool shows as full: 9 used of 8 gives 10000, not 11250.
UINT32 fillPercent(UINT64 used, UINT64 total)
{
    return total != 0 && used >= total ? 10000 : static_cast<UINT32>(percentOf(used, total));
}

} // namespace

UINT32 reserveAllocatedZones(UINT32 freeZones, UINT32 physicallyFree, UINT32 allocatedZones)
{
    // More physically free zones than free ones would wrap the count and
    // take the reserve away from an overfull pack.
    return (freeZones > physicallyFree ? freeZones - physicallyFree : 0) + allocatedZones;
}

// The rules run in order and a later one may replace an earlier result; the command-line override
// has the last word. Both mode factors must be nonzero, since they are divisors.
SlowModeDecision decideSlowMode(const SlowModeInputs& in)
{
    SlowModeDecision d{0, false, false, 0, 0, kReasonNeverSet};
    d.remaining = in.total > in.used ? in.total - in.used : 0;
    d.allocatedZones = reserveAllocatedZones(in.freeZones, in.physicallyFreeZones, in.allocatedZones);
    // Large means that the share above the high watermark alone exceeds the headroom. With a
    // watermark of 8500, 15% of the pool must be more than 131072000 clusters, so about 874
    // million in total.
    d.largePack = in.total * (10000 - in.highWatermark) / 10000 > kLargePackHeadroom;
    bool nearFull = false;
    if (d.largePack) {
        if (d.remaining < kLargePackHeadroom) {
            // One tick per full step missing: 78643200 clusters left give (131072000 - 78643200) /
            // 26214400 = 2. Just below the headroom the delay is 0, yet nearFull can still turn
            // writes synchronous.
            d.delay = static_cast<UINT32>((kLargePackHeadroom - d.remaining) / kLargePackDelayStep);
            nearFull = true;
        }
    } else if (const UINT64 percent = percentOf(in.used, in.total); percent > in.highWatermark) {
        d.delay = static_cast<UINT32>((percent - in.highWatermark) / in.redModeFactor);
        nearFull = true;
    }
    if (nearFull) {
        if (d.remaining < kLastSpace) {
            // Replaces the delay found above. A small pool still under its watermark never gets
            // here, however few clusters it has left.
            d.delay = static_cast<UINT32>((kLastSpace - d.remaining) / in.purpleModeFactor) + kLastSpaceTicks;
        }
        // With the red-mode slowdown disabled the delay stands, but the synchronous switch and the
        // fourfold factor are skipped.
        if (!in.redModeSlowdownDisabled) {
            d.sync = true;
            d.reason = "Diskpack getting critically full - Transitioning to synchronous I/O mode";
            if (in.hfsPlusVolumes != 0 || in.ext2Volumes != 0) {
                d.delay *= 4;
            }
        }
    }
    // All three conditions must hold. With 100 free, 40 physically free and 500 allocated zones,
    // d.allocatedZones is 560, so the potential must be at least 600. The cast keeps that sum from
    // wrapping in 32 bits.
    if (in.physicallyFreeZones < in.reserveZones && in.freeClusters < in.reserveClusters &&
        in.potentialZones >= static_cast<UINT64>(d.allocatedZones) + in.physicallyFreeZones) {
        const UINT32 short_ = in.reserveZones - in.physicallyFreeZones;
        // One tick per missing zone, applied only where that is stricter than the fill rule. This
        // path goes synchronous even with the red-mode slowdown disabled.
        if (short_ > d.delay) {
            d.delay = short_;
            d.sync = true;
            d.reason = "Running low on physically free Zones - Transitioning to synchronous I/O mode";
        }
    }
    // At most 8 seconds' worth of ticks, or 16 with HFS+ volumes. The override below comes after
    // the cap and is not limited by it.
    d.delay = std::min(d.delay, (in.hfsPlusVolumes != 0 ? 16 : 8) * in.ticksPerSecond);
    if (in.override) {
        d.sync = in.overrideSync;
        d.delay = in.overrideDelay;
        d.reason = "Override from command line";
    }
    return d;
}

namespace {

struct PoolFigures {
    UINT32 pool;
    UINT64 total;
    UINT32 potential;
    UINT64 freeClusters;
    UINT32 freeZones;
    UINT32 allocatedZones;
};

PoolFigures poolFigures(const DiskUtilizationDaemon& d)
{
    if (d.mTieringMode == DiskUtilizationDaemon::kTieringPhysical) {
        return {DudNeighbours::kBulkPool,     d.mTotalClustersInBulk, d.ZM_PotentialZonesInBulk,
                d.CM_TotalFreeClustersInBulk, d.ZM_FreeZonesInBulk,   d.ZM_AllocatedZonesInBulk};
    }
    return {DudNeighbours::kTotalPool, d.mTotalClusters, d.ZM_PotentialZones,
            d.CM_TotalFreeClusters,    d.ZM_FreeZones,   d.ZM_AllocatedZones};
}

void traceZones(Trace& trace, const PoolFigures& pool, const SlowModeDecision& d, UINT32 physicallyFree)
{
    tracef(trace, "DUD: (freeClusters=%llu, potentialZones=%lu, allocatedZones=%lu, physicallyFreeZones=%lu)\n",
           static_cast<unsigned long long>(pool.freeClusters), static_cast<unsigned long>(pool.potential),
           static_cast<unsigned long>(d.allocatedZones), static_cast<unsigned long>(physicallyFree));
}

void reportSlowdown(const PoolFigures& pool, UINT64 used, const SlowModeDecision& d, UINT32 physicallyFree)
{
    DudNeighbours& n = dudNeighbours();
    const UINT64 percent = percentOf(used, pool.total);
    // A shift by 18 yields GiB for clusters of 4 KiB. The result is signed, so an overfull pool
    // shows a negative remainder.
    const long remainGB = static_cast<long>(pool.total >> 18) - static_cast<long>(used >> 18);
    TRACE(DUDTraceVrbmFlow) << "DUD: used " << used << " of " << pool.total << " clusters," << percent / 100 << "."
                            << percent % 100 << "%, " << remainGB << " GB remain,"
                            << " sync=" << n.SyncMode() << " OneAtTime=" << n.OneAtTimeMode() << " delay=" << d.delay
                            << std::endl;
    TRACE(DUDTraceVrbmFlow) << "DUD: slowdone reason=" << d.reason << std::endl;
    // Keeps the error trace to changes: a pass that repeats the current mode and delay stays
    // quiet, and so does a delay falling to 0 while the mode is unchanged.
    if (d.sync == n.RawInSynchronousMode() && (d.delay == 0 || d.delay == n.NonCMThrottle())) {
        return;
    }
    tracef(DUDTraceErrorFlow, "[%s] DUD:Slowdown: sync=%d ioDelay=%u %ldGB(%d.%d%%):%s\n", selfThreadName(),
           d.sync ? 1 : 0, d.delay, remainGB, static_cast<int>(percent / 100), static_cast<int>(percent % 100),
           d.reason);
    tracef(DUDTraceErrorFlow, "[%s] ", selfThreadName());
    tracef(DUDTraceErrorFlow,
           "DUD:Slowdown: (freeClusters=%llu, potentialZones=%lu, allocatedZones=%lu, "
           "physicallyFreeZones=%lu)\n",
           static_cast<unsigned long long>(pool.freeClusters), static_cast<unsigned long>(pool.potential),
           static_cast<unsigned long>(d.allocatedZones), static_cast<unsigned long>(physicallyFree));
}

void applySync(const PoolFigures& pool, const SlowModeDecision& d, UINT32 physicallyFree)
{
    DudNeighbours& n = dudNeighbours();
    if (d.sync) {
        n.SetSynchronous();
        return;
    }
    // Synchronous mode is kept while the one-at-a-time flag is up. applyDelay lowers that flag
    // only after this has run, so the return to asynchronous I/O may take a further pass.
    if (n.RawInSynchronousMode() && !n.InOneAtATimeFlag()) {
        tracef(DUDTraceErrorFlow, "%s:%u ", "DiskUtilizationDaemon", static_cast<unsigned>(__LINE__));
        TRACE(DUDTraceErrorFlow) << "Disk no longer full - Transitioning to asynchronous coalesced I/O mode"
                                 << std::endl;
        traceZones(DUDTraceErrorFlow, pool, d, physicallyFree);
        n.ClearSynchronous();
    }
}

void applyDelay(UINT32 delay)
{
    DudNeighbours& n = dudNeighbours();
    if (delay == 0) {
        if (n.NonCMThrottle() != 0 || n.CMThrottle() != 0) {
            n.SetNonCMThrottle(0);
            n.SetOneAtATime(false);
        }
        return;
    }
    n.SetNonCMThrottle(delay);
    // Delays of 1 to 3 ticks only throttle; from 4 on, writes also go one at a time. The flag is
    // set before the drain threads are woken.
    n.SetOneAtATime(delay > kOneAtATimeAbove);
    if (delay > kOneAtATimeAbove) {
        n.WakeJ1DrainThreads();
    }
}

} // namespace

void DiskUtilizationDaemon::SetSlowMode(UINT64 used, BgSched::BackgroundProcess* process)
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    if (!mDiskPackLoaded || mTotalClusters == 0) {
        return;
    }
    DudNeighbours& n = dudNeighbours();
    const PoolFigures pool = poolFigures(*this);
    UINT32 physicallyFree = 0;
    IOTracker iot(IOTracker::iotType(0));
    // On failure the modes of the last pass stay in force; going on with a count of 0 would look
    // like an exhausted reserve.
    if (StatusCode status = n.PhysicalFreeZoneCount(physicallyFree, iot, pool.pool, process); status.failed()) {
        tracef(DUDTraceErrorFlow, "%s:%u ", "DiskUtilizationDaemon", static_cast<unsigned>(__LINE__));
        TRACE(DUDTraceErrorFlow) << "SetSlowMode: Failed to GetPhysicalFreeOverallZoneCount "
                                 << (pool.pool == DudNeighbours::kBulkPool ? "(Bulk): " : ": ") << status << std::endl;
        return;
    }
    // Keeps the division below from dividing by 0. With a size of 1 the 20 GiB quotient truncates
    // to 0 in 32 bits, so the reserve rule does not apply.
    const UINT32 zoneSize = std::max<UINT32>(SystemDrivePackInfo.mZoneSize, 1);
    // Filled by position: the order must follow SlowModeInputs, as swapped fields of the same type
    // would still compile.
    const SlowModeInputs in{used,
                            pool.total,
                            pool.freeClusters,
                            pool.potential,
                            pool.freeZones,
                            pool.allocatedZones,
                            physicallyFree,
                            mHighWatermark,
                            redModeFactor,
                            purpleModeFactor,
                            mbRedModeSlowdownDisabled,
                            n.HfsPlusVolumes(),
                            n.Ext2Volumes(),
                            static_cast<UINT32>(kReserveBytes / zoneSize),
                            kReserveFreeBytes >> SystemDrivePackInfo.mClusterSizeBits,
                            static_cast<UINT32>(cached_sysclk_rate_get()),
                            mbSlowdownOverride,
                            mbOverrideSync,
                            mOverrideIoDelay};
    const SlowModeDecision d = decideSlowMode(in);
    mbLargePackMode = d.largePack;
    if (DUDTraceVrbmFlow.IsOn()) {
        traceZones(DUDTraceVrbmFlow, pool, d, physicallyFree);
    }
    reportSlowdown(pool, used, d, physicallyFree);
    applySync(pool, d, physicallyFree);
    applyDelay(d.delay);
}

void DiskUtilizationDaemon::DUDUpdate(bool forceMeter, BgSched::BackgroundProcess* process)
{
    DudNeighbours& n = dudNeighbours();
    mTieringMode = n.TieringMode();
    CalculateCapacity(process);
    const bool physical = mTieringMode == kTieringPhysical;
    // Under physical tiering the LEDs and the scavenger priority count both tiers together, while
    // SetSlowMode gets the bulk usage alone, to match the pool poolFigures picks.
    const UINT64 total = physical ? mTotalClustersTrans + mTotalClustersInBulk : mTotalClusters;
    const UINT64 used = physical ? mUsedClustersInBulk + mUsedClustersTrans : mUsedClusters;
    const UINT32 percentFullActual = fillPercent(used, total);
    const UINT32 percentFullHost = fillPercent(mUsedClustersHost, total);
    SetLEDs(mbShowCapacityHostView ? percentFullHost : percentFullActual, forceMeter);
    SetSlowMode(physical ? mUsedClustersInBulk : mUsedClusters, process);
    const char* prefix = physical ? "DUDUpdate():PT:" : "DUDUpdate():LT:";
    TRACE(DUDTraceUpdateFlow) << prefix << (physical ? " mUsedClustersInBulk=" : " mUsedClusters=") << (used >> 10)
                              << "K"
                              << " mUsedClustersHost=" << (mUsedClustersHost >> 10) << "K"
                              << (physical ? " mTotalClustersInBulk=" : " mTotalClusters=") << (total >> 10) << "K"
                              << std::endl;
    TRACE(DUDTraceUpdateFlow) << prefix << " mbShowCapacityHostView=" << mbShowCapacityHostView
                              << " percentFullActual=" << percentFullActual << " percentFullHost=" << percentFullHost
                              << std::endl;
    if (mDiskPackLoaded) {
        n.SetScavengerPriority(percentFullActual >= mHighWatermark ? 2 : percentFullActual >= mLowWatermark ? 1 : 0);
    }
    // The soft threshold is in whole percent, unlike the watermarks. The band on both sides stops
    // the alert from flapping: at 80% of 10000000 clusters it rises at 8131072, falls at 7868928
    // and keeps its state in between.
    const UINT64 threshold = static_cast<UINT64>(mProvSoftThreshold) * mTotalClusters / 100;
    if (mUsedClusters >= threshold + kSoftAlertBand) {
        mSoftAlert = true;
        TRACE(DUDTraceUpdateFlow) << mUsedClusters << " >= " << threshold + kSoftAlertBand << std::endl;
    } else if (mUsedClusters + kSoftAlertBand <= threshold) {
        // The band is added to the used side in the test, so a threshold smaller than the band
        // cannot wrap below 0.
        mSoftAlert = false;
        TRACE(DUDTraceUpdateFlow) << mUsedClusters << " <= " << threshold - kSoftAlertBand << std::endl;
    }
    CheckLun();
}
