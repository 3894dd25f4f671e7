// The pools' thresholds and the host-write throttle that the BULK pool's
// free pool drives, seen from the host side: the throttle ticks, the
// synchronous-write mode and the drain-thread wakes it is given.
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <sstream>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/layout/Defragmenter.h"
#include "platform/vx/semLib.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using Pool = ClusterManager::ClusterPool;

struct ThresholdCase {
    ClusterManager::CM_POOL pool;
    UINT32 clustersPerZone;
    Pool::Thresholds expected;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.pool << " " << c.clustersPerZone; }

class Thresholds : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Thresholds, FollowTheZoneSize)
{
    const ThresholdCase& c = GetParam();
    const Pool::Thresholds got = Pool::ThresholdsFor(c.pool, c.clustersPerZone);
    EXPECT_EQ(got.low, c.expected.low);
    EXPECT_EQ(got.elevated, c.expected.elevated);
    EXPECT_EQ(got.critical, c.expected.critical);
}

INSTANTIATE_TEST_SUITE_P(
    ZoneSizes, Thresholds,
    ::testing::Values(ThresholdCase{ClusterManager::CM_BULK_POOL, 262144, {235929, 165150, 115605}},
                      ThresholdCase{ClusterManager::CM_TRANS_POOL, 262144, {13107, 9174, 6421}},
                      // The booted unit's zone: 24 regions of 44,728,320 bytes.
                      ThresholdCase{ClusterManager::CM_BULK_POOL, 262080, {235872, 165110, 115577}},
                      ThresholdCase{ClusterManager::CM_TRANS_POOL, 262080, {13104, 9172, 6420}}));

// The host side as the cluster manager reaches it. A publish can be held
// inside its first call, to let another caller run meanwhile.
class HostSide : public CmNeighbours {
public:
    void SetCmThrottleTicks(UINT32 ticks) override
    {
        if (holdNextPublish.exchange(false)) {
            held = true;
            EXPECT_EQ(vx::semTake(letGo, WAIT_FOREVER), OK);
        }
        std::lock_guard<std::mutex> guard(lock);
        this->ticks = ticks;
        ++publishes;
    }
    void SetSynchronousWriteMode(bool on) override { synchronous = on; }
    void WakeJ1DrainThread(bool trans) override
    {
        std::lock_guard<std::mutex> guard(lock);
        wakes.push_back(trans);
    }

    std::mutex lock;
    UINT32 ticks = 0;
    int publishes = 0;
    std::atomic<bool> synchronous{false};
    std::vector<bool> wakes;
    std::atomic<bool> holdNextPublish{false};
    std::atomic<bool> held{false};
    SEM_ID letGo = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
};

// The BULK figures of a 262,144-cluster zone.
constexpr UINT32 kElevated = 165150;
constexpr UINT32 kCritical = 115605;

ClusterManager::ThrottleInputs Inputs(UINT64 poolClusters, UINT32 policy = Defragmenter::PolicyNone)
{
    return {poolClusters, kElevated, kCritical, policy};
}

// The manager's calls run on process threads, as its callers do.
void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tThrottleTest", 100, body); }

class Throttling : public ::testing::Test {
protected:
    void SetUp() override
    {
        databufferpools::makeProcessPools();
        manager = ClusterManager::GetInstance();
        Registered<CmNeighbours>::Set(&host);
        // Every test starts unthrottled: a free pool at Elevated ends any
        // throttle left by an earlier test.
        check(Inputs(kElevated), false);
        ASSERT_EQ(manager->GetThrottleTicks(), 0U);
        host.publishes = 0;
        host.wakes.clear();
    }
    void TearDown() override
    {
        check(Inputs(kElevated), false);
        Registered<CmNeighbours>::Set(nullptr);
        vx::semDelete(host.letGo);
    }

    void check(const ClusterManager::ThrottleInputs& inputs, bool noFreeZones)
    {
        ClusterManager::m_no_physically_free_zones = noFreeZones;
        onProcessThread([&] { manager->CheckThrottling(inputs); });
    }

    ClusterManager* manager = nullptr;
    HostSide host;
};

TEST_F(Throttling, EmptyPoolWithoutFreeZonesThrottlesFullyAndSynchronously)
{
    check(Inputs(0), true);

    EXPECT_EQ(manager->GetThrottleTicks(), 120U);
    EXPECT_EQ(host.ticks, 120U);
    EXPECT_TRUE(host.synchronous);
    // The bulk drain thread first, then the trans one.
    EXPECT_EQ(host.wakes, (std::vector<bool>{false, true}));
}

struct ThrottleStep {
    UINT64 poolClusters;
    bool noFreeZones;
    UINT32 policy;
    UINT32 ticks;  // the throttle after the step
    int publishes; // publishes so far
};

struct ThrottleCase {
    const char* name;
    std::vector<ThrottleStep> steps;
};

void PrintTo(const ThrottleCase& c, std::ostream* os) { *os << c.name; }

class ThrottleSequences : public Throttling, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(ThrottleSequences, FollowTheFreePool)
{
    int step = 0;
    for (const ThrottleStep& s : GetParam().steps) {
        check(Inputs(s.poolClusters, s.policy), s.noFreeZones);
        EXPECT_EQ(manager->GetThrottleTicks(), s.ticks) << "step " << step;
        EXPECT_EQ(host.ticks, s.ticks) << "step " << step;
        EXPECT_EQ(host.synchronous, s.ticks > 0) << "step " << step;
        EXPECT_EQ(host.publishes, s.publishes) << "step " << step;
        ++step;
    }
}

constexpr UINT32 kNone = Defragmenter::PolicyNone;
constexpr UINT32 kForced = Defragmenter::PolicyForcedCompaction;

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottleSequences,
    ::testing::Values(
        // One cluster below Critical: 120 - 115,604 x 120 / 165,150.
        ThrottleCase{"OneBelowCritical", {{kCritical - 1, true, kNone, 37, 1}}},
        ThrottleCase{"ForcedCompactionIsAReason", {{kCritical - 1, false, kForced, 37, 1}}},
        ThrottleCase{"NoReasonNoThrottle", {{kCritical - 1, false, kNone, 0, 0}, {0, false, kNone, 0, 0}}},
        ThrottleCase{"AtCriticalNoThrottle", {{kCritical, true, kNone, 0, 0}}},
        ThrottleCase{"SameInputsPublishOnce", {{1000, true, kNone, 120, 1}, {1000, true, kNone, 120, 1}}},
        // 96,338 free clusters want 50 ticks; then the reason goes.
        ThrottleCase{"HysteresisHoldsOneTickUntilElevated",
                     {{96338, true, kNone, 50, 1},
                      {140000, false, kNone, 1, 2},
                      {160000, false, kNone, 1, 2},
                      {kElevated - 1, false, kNone, 1, 2},
                      {kElevated, false, kNone, 0, 3}}},
        ThrottleCase{"BelowCriticalWithoutReasonKeepsTheDelay",
                     {{0, true, kNone, 120, 1}, {50000, false, kNone, 120, 1}, {kCritical, false, kNone, 1, 2}}},
        ThrottleCase{"DelayFollowsThePoolWhileTheReasonHolds",
                     {{0, true, kNone, 120, 1}, {96338, true, kNone, 50, 2}, {kCritical - 1, true, kNone, 37, 3}}},
        ThrottleCase{"RisingToElevatedEndsAtOnce", {{0, true, kNone, 120, 1}, {kElevated, true, kNone, 0, 2}}}),
    [](const ::testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

bool BlockedOnThrottleLock(const char* taskName)
{
    std::ostringstream locks;
    LockObject::Dump(locks, true);
    const std::string text = locks.str();
    const size_t lock = text.find("(lCMThrottleLock)");
    return lock != std::string::npos &&
           text.find(std::string("(") + taskName + ")", lock) < text.find("LockObject ", lock + 1);
}

// A caller that computed its figure first must not publish it after a
// later caller's: the later figure would stay published on the manager's
// side only, and every call after it would see nothing to change.
TEST_F(Throttling, ConcurrentCallersLeaveTheLastFigurePublished)
{
    ClusterManager::m_no_physically_free_zones = true;
    host.holdNextPublish = true;
    threadtest::Runner first("tThrottleA", 100, [this] { manager->CheckThrottling(Inputs(0)); });
    ASSERT_TRUE(testwait::eventually([this] { return host.held.load(); }));

    std::atomic<bool> secondDone{false};
    threadtest::Runner second("tThrottleB", 100, [this, &secondDone] {
        manager->CheckThrottling(Inputs(kElevated));
        secondDone = true;
    });
    ASSERT_TRUE(testwait::eventually([&] { return secondDone.load() || BlockedOnThrottleLock("tThrottleB"); }));
    vx::semGive(host.letGo);
    first.Join();
    second.Join();

    check(Inputs(kElevated), false);
    EXPECT_EQ(manager->GetThrottleTicks(), 0U);
    EXPECT_EQ(host.ticks, 0U);
    EXPECT_FALSE(host.synchronous);
}

} // namespace
