// The utilisation daemon's decisions from gathered figures: the user
// capacity, the slow-down and the watermark status with the meter's value.
#include <gtest/gtest.h>

#include "ixo/diskpack/Capacity.h"
#include "ixo/diskpack/CapacityMeter.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/SlowMode.h"

namespace {

TEST(UserCapacity, FollowsTheProtectedZonesAndNeverWrapsFree)
{
    struct Case {
        CapacityCounts counts;
        UINT64 protectedClusters, possibleClusters, freeClusters;
        bool overfull;
    };
    const Case cases[] = {
        // 100 potential, 10 metadata zones: 90 zones of 1000 clusters.
        {{1000, 20, 5000, 100, 30, 7, false}, 90000, 97000, 85000, false},
        // Protection mode: nothing more without protection.
        {{1000, 20, 5000, 100, 30, 7, true}, 90000, 90000, 85000, false},
        // Potential below the metadata zones: the user-data zones.
        {{1000, 20, 5000, 5, 30, 0, false}, 20000, 20000, 15000, false},
        // Used beyond the protected total: no free clusters.
        {{1000, 20, 95000, 100, 30, 0, false}, 90000, 90000, 0, true},
    };
    for (const Case& c : cases) {
        const UserCapacity capacity = computeUserCapacity(c.counts);
        EXPECT_EQ(capacity.protectedClusters, c.protectedClusters);
        EXPECT_EQ(capacity.possibleClusters, c.possibleClusters);
        EXPECT_EQ(capacity.freeClusters, c.freeClusters);
        EXPECT_EQ(capacity.overfull, c.overfull);
        EXPECT_EQ(capacity.usedClusters, c.counts.allocatedClusters);
    }
}

constexpr UINT32 kTicks = 60;

// A small pack (not large-pack mode) with plenty of physically free zones.
SlowModeInputs pack(UINT64 used, UINT64 total)
{
    return {used,  total, 1u << 30, 1000,  500,      400,    100000, 9500,  100, 262,
            false, 0,     0,        20480, 1u << 19, kTicks, false,  false, 0};
}

TEST(SlowMode, DelaysAndSynchronousWritesAsThePackFills)
{
    struct Case {
        SlowModeInputs in;
        UINT32 delay;
        bool sync;
    };
    const UINT64 total = 100000000;
    SlowModeInputs hfs = pack(total * 9900 / 10000, total);
    hfs.hfsPlusVolumes = 1;
    SlowModeInputs disabled = pack(total * 9599 / 10000, total);
    disabled.redModeSlowdownDisabled = true;
    SlowModeInputs lastSpace = pack(total - 524026, total);
    SlowModeInputs override = pack(0, total);
    override.override = true;
    override.overrideSync = true;
    override.overrideDelay = 1000;
    const Case cases[] = {
        {pack(total / 2, total), 0, false},
        {pack(total * 9599 / 10000, total), 0, true}, // high watermark + 99
        {pack(total * 9600 / 10000, total), 1, true}, // + 100
        {disabled, 0, false},
        {lastSpace, 6, true},
        {pack(total - 524288, total), 4, true}, // the last space adds nothing
        {hfs, 16, true},                        // 4 ticks quadrupled
        {override, 1000, true},                 // the cap does not hold an override
        // More used than the pack holds: the last-space rule at its most.
        {pack(total + 100, total), 8 * kTicks, true},
        // A pack being unloaded has no clusters left to count.
        {pack(0, 0), 0, false},
    };
    for (const Case& c : cases) {
        const SlowModeDecision d = decideSlowMode(c.in);
        EXPECT_EQ(d.delay, c.delay) << c.in.used;
        EXPECT_EQ(d.sync, c.sync) << c.in.used;
    }
}

TEST(SlowMode, PhysicallyFreeReserveHoldsOnAnOverfullPack)
{
    // Fewer free zones than physically free ones: counted as none.
    EXPECT_EQ(reserveAllocatedZones(5, 10, 3), 3u);
    SlowModeInputs in = pack(0, 10000000);
    in.freeClusters = 0;
    in.potentialZones = 20;
    in.freeZones = 5;
    in.allocatedZones = 3;
    in.physicallyFreeZones = 10;
    in.reserveZones = 100;
    in.redModeSlowdownDisabled = true;
    const SlowModeDecision d = decideSlowMode(in);
    EXPECT_EQ(d.delay, 90u);
    EXPECT_TRUE(d.sync);
    EXPECT_STREQ(d.reason, "Running low on physically free Zones - Transitioning to synchronous I/O mode");
}

TEST(SlowMode, LargePackSlowsByRemainingSpace)
{
    const UINT64 total = 4000000000ull;
    const SlowModeDecision d = decideSlowMode(pack(total - 131072000, total));
    EXPECT_TRUE(d.largePack);
    EXPECT_EQ(d.delay, 0u);
    EXPECT_EQ(decideSlowMode(pack(total - 131072000 + 26214400 * 2, total)).delay, 2u);
    EXPECT_EQ(decideSlowMode(pack(total - 131072000 + 26214400 * 2 - 1, total)).delay, 1u);
}

TEST(WatermarkStatus, BitsFollowTheScaledPercentage)
{
    using D = DiskUtilizationDaemon;
    struct Case {
        UINT32 before, scaled;
        bool notProtected, selfMirrored;
        UINT32 after;
        bool post;
    };
    const Case cases[] = {
        {0, 8499, false, false, 0, false},
        {0, 8500, false, false, D::kLowWatermark, true},
        {0, 9500, false, false, D::kHighWatermark, true}, // a jump sets only the high bit
        {D::kLowWatermark, 9500, false, false, D::kLowWatermark | D::kHighWatermark, true},
        {D::kHighWatermark, 9000, false, false, D::kLowWatermark, true},
        {D::kHighWatermark | D::kLowWatermark, 9000, false, false, D::kLowWatermark, true},
        {D::kLowWatermark, 8000, false, false, 0, true},
        {D::kNoRedundancy, 100, false, false, 0, true},
        {D::kNoRedundancy, 100, true, true, D::kNoRedundancy, true}, // posts every time
    };
    for (const Case& c : cases) {
        const WatermarkStatus s =
            nextWatermarkStatus({c.before, c.scaled, 8500, 9500, c.selfMirrored, false, c.notProtected});
        EXPECT_EQ(s.status, c.after) << c.before << " at " << c.scaled;
        EXPECT_EQ(s.post, c.post) << c.before << " at " << c.scaled;
    }
    EXPECT_EQ(meterValue(9999, false), 99u);
    EXPECT_EQ(meterValue(9999, true), 0u);
}

TEST(CapacityText, PercentsAndSizes)
{
    EXPECT_EQ(percentText(1205), "12.05");
    EXPECT_EQ(percentText(10000), "100.00");
    EXPECT_EQ(sizeText(1536), "1.50KiB");
    EXPECT_EQ(sizeText(0), "0B");
    EXPECT_EQ(usedPercent(0, 0), 0u);
    EXPECT_EQ(usedPercent(3, 1), 2500u);
}

} // namespace
