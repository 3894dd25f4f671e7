// The utilisation daemon's object over stand-ins for the layers above it:
// the capacity meter on the register device, the capacity events, the LUN
// check's end, a failed zone count and the console commands.
#include "ixo/diskpack/DiskUtilizationDaemon.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <atomic>
#include <vector>

#include "abi/ixoRegisterRecords.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"

namespace {

class Neighbours : public DudNeighbours {
public:
    bool NightMode() override { return night; }
    bool AutoLunCreate() override { return true; }
    // Needs luns to be at least 1, because 0 would wrap to the largest UINT32.
    UINT32 HighestLun() override { return luns - 1; }
    UINT64 LunBlocks(UINT32) override { return lunBlocks; }
    StatusCode CreateLun() override
    {
        ++created;
        // Without growing, a creation reports success but the highest LUN stays put, which is the
        // case the LUN check has to notice to end.
        if (growing) {
            ++luns;
        }
        return StatusCode::Success;
    }
    StatusCode FreeZoneCount(UINT32& count, IOTracker&, UINT32) override
    {
        count = 0;
        return failFreeZones ? StatusCode::InternalError : StatusCode::Success;
    }
    UINT32 ZonesInUse(UINT32) override { return 7; }
    UINT32 MetadataCacheRanges() override { return metadataRanges; }
    void TrimMetadataCache(UINT32 count, UINT32 preferEvict, UINT32 normal) override
    {
        metadataTrims.push_back({count, preferEvict, normal});
    }
    UINT32 HostCacheFreeBlocks() override { return hostFreeBlocks; }
    void TrimHostCache(UINT32 count, UINT32 preferEvict, UINT32 normal) override
    {
        hostTrims.push_back({count, preferEvict, normal});
    }

    bool night = false;
    UINT32 luns = 1;
    UINT64 lunBlocks = 0;
    bool growing = false;
    int created = 0;
    bool failFreeZones = false;
    UINT32 metadataRanges = 0;
    // The default is far above the trim mark, so a test that leaves it alone sees no host cache
    // trim.
    UINT32 hostFreeBlocks = UINT32_MAX;
    // Each trim asked for: count, prefer-evict limit, normal limit.
    std::vector<std::array<UINT32, 3>> metadataTrims;
    std::vector<std::array<UINT32, 3>> hostTrims;
};

// Atomic because the handler may run on another thread than the test that polls it.
std::atomic<int> capacityEvents{0};
void countEvent(EVENT_TYPE, void*, unsigned long, void*) { capacityEvents.fetch_add(1); }

class Daemon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SystemManager::GetInstance();
        kernelstandin::install();
        (void)EventManager::GetInstance()->Initialize();
        EventManager::GetInstance()->EnableEventHandling();
        (void)EventManager::GetInstance()->AddHandlerEnd(CAPACITY_STATUS_EVENT, nullptr, countEvent);
    }
    void SetUp() override
    {
        mPrevious = &Registered<DudNeighbours>::Get();
        Registered<DudNeighbours>::Set(&mNeighbours);
        d.Init();
        d.mDiskPackLoaded = true;
        d.mWatermarkStatus = 0;
        // The descriptor lives in the singleton, so it is opened only if an earlier test has not
        // left one open.
        if (d.mRegisterFd < 0) {
            d.mRegisterFd = vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR);
        }
    }
    void TearDown() override
    {
        // Put back before the unload, so the unload already runs with the earlier neighbours
        // registered.
        Registered<DudNeighbours>::Set(mPrevious);
        (void)d.UnloadDiskPack();
    }
    static INT32 lastMeter()
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        // Newest first, so the first match is the latest meter value. Commands are recorded
        // relative to IXO_REGISTER_QVXX, hence the subtraction. With no match the result is -1,
        // which no expected meter value equals.
        for (auto it = kernelstandin::state().registerCommands.rbegin();
             it != kernelstandin::state().registerCommands.rend(); ++it) {
            if (it->first == zelko::abi::IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL - zelko::abi::IXO_REGISTER_QVXX) {
                return it->second;
            }
        }
        return -1;
    }
    static void waitForEvents(int count)
    {
        // Gives up silently after 5000 one-tick waits, so callers must compare the count
        // themselves.
        for (int i = 0; i < 5000 && capacityEvents.load() < count; ++i) {
            vx::taskDelay(1);
        }
    }

    DiskUtilizationDaemon& d = *DiskUtilizationDaemon::GetInstance();
    Neighbours mNeighbours;
    DudNeighbours* mPrevious = nullptr;
};

TEST_F(Daemon, MeterAndStatusFollowTheScaledPercentage)
{
    struct Case {
        UINT32 scale, percent;
        bool night;
        UINT32 status;
        INT32 meter;
    };
    // Percentages are in hundredths and are multiplied by the scale first: 5000 at scale 2 is
    // 10000, so the meter shows 100 and the high bit is set. 8499 is cut to 84, not rounded. Night
    // mode blanks the meter but leaves the status alone.
    const Case cases[] = {
        {1, 8499, false, 0, 84},
        {1, 8500, false, DiskUtilizationDaemon::kLowWatermark, 85},
        {1, 9500, false, DiskUtilizationDaemon::kHighWatermark, 95},
        {2, 5000, false, DiskUtilizationDaemon::kHighWatermark, 100},
        {1, 9900, true, DiskUtilizationDaemon::kHighWatermark, 0},
    };
    for (const Case& c : cases) {
        // Each case starts without bits. Were the low bit left from the 8500 case, 9500 would give
        // low and high together instead of high alone.
        d.mWatermarkStatus = 0;
        d.mScaleFactor = c.scale;
        mNeighbours.night = c.night;
        const int before = capacityEvents.load();
        d.SetLEDs(c.percent, false);
        EXPECT_EQ(d.mWatermarkStatus, c.status) << c.percent;
        EXPECT_EQ(lastMeter(), c.meter) << c.percent;
        const int expected = before + (c.status != 0 ? 1 : 0);
        waitForEvents(expected);
        EXPECT_EQ(capacityEvents.load(), expected) << c.percent;
    }
}

TEST_F(Daemon, UnprotectedPackPostsOnEveryUpdate)
{
    d.mbDegraded = true;
    const int before = capacityEvents.load();
    d.SetLEDs(100, false);
    // The status does not change on this second call, yet a second event is expected, unlike the
    // watermark bits, which post on a change.
    d.SetLEDs(100, false);
    waitForEvents(before + 2);
    EXPECT_EQ(capacityEvents.load(), before + 2);
    EXPECT_EQ(d.mWatermarkStatus, DiskUtilizationDaemon::kNoRedundancy);
}

TEST_F(Daemon, LunCheckEndsWhenACreationAddsNothing)
{
    d.mTotalClusters = 1000;
    // LUNs of no blocks can never cover the 1000 clusters, so only the unchanged LUN count can end
    // the check, after one attempt.
    mNeighbours.lunBlocks = 0;
    d.CheckLun();
    EXPECT_EQ(mNeighbours.created, 1);
}

TEST_F(Daemon, LunCheckEndsAtTheLunLimit)
{
    d.mTotalClusters = UINT64{1} << 40;
    mNeighbours.lunBlocks = 1;
    mNeighbours.growing = true;
    d.CheckLun();
    EXPECT_EQ(mNeighbours.luns, mNeighbours.MaxLuns());
}

TEST_F(Daemon, FailedZoneCountLeavesTheLockFreeAndTheFiguresAsTheyWere)
{
    mNeighbours.failFreeZones = true;
    d.mTotalClusters = 1234;
    d.CalculateCapacity(nullptr);
    // The 7 comes from ZonesInUse and is stored even though the free zone count fails; the total
    // keeps its 1234.
    EXPECT_EQ(d.mCMUserDataZones, 7u);
    EXPECT_EQ(d.mTotalClusters, 1234u);
    ASSERT_TRUE(d.mLock.TryLockExclusive().ok());
    // The lock belongs to the singleton, so holding on to it would reach into the teardown and
    // later tests.
    d.mLock.LockRelease();
}

TEST_F(Daemon, WatermarksAreCheckedBeforeTheyChange)
{
    struct Case {
        const char* low;
        const char* high;
        int result;
        const char* text;
    };
    // Equal marks are refused too. 10000 with 10001 is in the right order, so it gets as far as
    // the upper limit check.
    const Case cases[] = {
        {"9500", "9000", -1, "Error: Low = 9500 is not less than High = 9000"},
        {"9500", "9500", -1, "Error: Low = 9500 is not less than High = 9500"},
        {"10000", "10001", -1, "Error: High 10001 greater than 10000"},
        {"9000", "9500", 0, "setWatermarks successful"},
    };
    for (const Case& c : cases) {
        const consoletest::Run run = consoletest::run({"setWatermarks", c.low, c.high});
        EXPECT_EQ(run.result, c.result) << c.low;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    }
    EXPECT_EQ(d.mLowWatermark, 9000u);
    EXPECT_NE(consoletest::run({"setWatermarks", "9000"}).output.find("Usage: ixo setWatermarks <low> <high>"),
              std::string::npos);
    (void)d.LoadDiskPack();
    // Loading a pack brings back the defaults, so marks set on the console do not survive a load.
    EXPECT_EQ(d.mLowWatermark, 8500u);
    EXPECT_EQ(d.mHighWatermark, 9500u);
}

TEST_F(Daemon, ProvisioningThresholdAcceptsUpToTenThousand)
{
    EXPECT_NE(consoletest::run({"setProvThreshold"}).output.find("Current Provisioning Soft Threshold is 85"),
              std::string::npos);
    // 150 is accepted, so the limit is not 100; the refused 10001 below leaves 150 in force.
    EXPECT_EQ(consoletest::run({"setProvThreshold", "150"}).result, 0);
    EXPECT_EQ(d.mProvSoftThreshold, 150u);
    EXPECT_EQ(consoletest::run({"setProvThreshold", "10001"}).result, -1);
    EXPECT_EQ(d.mProvSoftThreshold, 150u);
}

TEST(DaemonCacheTrim, AskedOnlyPastEachCachesMark)
{
    struct Case {
        UINT32 ranges;
        UINT32 freeBlocks;
        std::vector<std::array<UINT32, 3>> metadataTrims;
        std::vector<std::array<UINT32, 3>> hostTrims;
    };
    // Metadata ranges are trimmed only above 110000, and then down to 100000: 110001 asks for
    // 10001 and 250000 for 150000. The host cache is trimmed below 512 free blocks, by a fixed 32
    // whether 511 or none are free.
    const Case cases[] = {
        {110000, 512, {}, {}},
        {110001, 512, {{10001, 110000, 30000}}, {}},
        {250000, 511, {{150000, 110000, 30000}}, {{32, 2048, 1024}}},
        {0, 0, {}, {{32, 2048, 1024}}},
    };
    for (const Case& c : cases) {
        Neighbours n;
        n.metadataRanges = c.ranges;
        n.hostFreeBlocks = c.freeBlocks;
        DiskUtilizationDaemon::TrimRangeCaches(n);
        EXPECT_EQ(n.metadataTrims, c.metadataTrims) << c.ranges;
        EXPECT_EQ(n.hostTrims, c.hostTrims) << c.freeBlocks;
    }
}

} // namespace
