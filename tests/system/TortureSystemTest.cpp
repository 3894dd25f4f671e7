// The torture run's short seed set: each seed boots a fresh unit, makes its
// second LUN, and runs a fixed number of steps of host I/O and faults,
// every read checked against the oracle. scripts/torture runs long sets by
// hand through the disabled test below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/host/TortureSchedule.h"
#include "tests/system/Appliance.h"
#include "tests/system/TortureRun.h"

namespace {

namespace fs = std::filesystem;
using systemtest::TortureOptions;
using systemtest::TortureTally;

// Few steps, as the suite runs beside every other test, and one power
// event at most: three boots a seed.
constexpr UINT64 kCiSteps = 80;

// A folder of its own per seed, kept (and named) when the seed fails.
std::string freshState(UINT32 seed)
{
    std::string pattern =
        (fs::temp_directory_path() / ("zelko-torture-seed" + std::to_string(seed) + "-XXXXXX")).string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern;
}

void expectPassed(const TortureTally& tally, const std::string& state, UINT32 seed)
{
    std::cout << tally.summary(seed) << std::endl;
    if (!tally.failure.empty()) {
        std::cout << tally.failure << std::endl;
    }
    EXPECT_EQ(tally.failure, "") << "state folder and console kept in " << state;
    if (tally.failure.empty()) {
        std::error_code ignored;
        fs::remove_all(state, ignored);
    }
}

class TortureSystem : public ::testing::TestWithParam<UINT32> {};

TEST_P(TortureSystem, EveryAcknowledgedWriteReadsBackThroughFaults)
{
    TortureOptions options;
    options.seed = GetParam();
    options.steps = kCiSteps;
    options.state = freshState(options.seed);
    const TortureTally tally = systemtest::tortureRun(options);
    expectPassed(tally, options.state, options.seed);
    // The run followed its seed's schedule and nothing else, step by step.
    host::TortureSchedule schedule(options.seed, options.shape);
    for (const std::string& line : tally.schedule) {
        ASSERT_EQ(line, schedule.line(schedule.next()));
    }
    EXPECT_GT(tally.blocksChecked, 0u);
}

// Seeds whose short schedules hold every kind of fault between them: cuts
// with caches partly lost, a crash, identity copies and a zone-table copy
// overwritten while off, pulls on two slots, unreadable sectors over the
// pack's first zones. Their power events come before their first pull;
// the long runs take crashes and cuts on degraded packs.
INSTANTIATE_TEST_SUITE_P(CiSeeds, TortureSystem, ::testing::Values(10u, 21u, 88u));

// One seed of a long run: ZELKO_TORTURE_SEED, and ZELKO_TORTURE_MINUTES
// of steps after the set-up.
TEST(TortureLongRun, DISABLED_SeedFromTheEnvironment)
{
    const char* seed = std::getenv("ZELKO_TORTURE_SEED");
    const char* minutes = std::getenv("ZELKO_TORTURE_MINUTES");
    ASSERT_NE(seed, nullptr);
    ASSERT_NE(minutes, nullptr);
    TortureOptions options;
    options.seed = UINT32(std::stoul(seed));
    options.duration = std::chrono::minutes(std::stoul(minutes));
    // Twice the short seeds' blocks: every recovery reads them all back.
    options.shape.windowBlocks = 32768;
    options.shape.powerEventsMost = UINT32(-1);
    // The waits of the whole run, boots and all, end within the run's time
    // and a margin for the boots and read-backs after it.
    systemtest::Appliance::testBudgetSet(options.duration + std::chrono::minutes(15));
    options.state = freshState(options.seed);
    expectPassed(systemtest::tortureRun(options), options.state, options.seed);
}

} // namespace
