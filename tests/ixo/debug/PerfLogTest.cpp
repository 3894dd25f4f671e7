#include "ixo/debug/PerfLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/ThreadRunner.h"

namespace {

using consoletest::Words;

// Board time runs this much faster than host time, so a board second
// passes in a millisecond.
constexpr double kFastClock = 1000.0;

// The log's lock takes its pending records from pools that a running
// process has set up before any log exists.
class PoolsSetUp : public ::testing::Environment {
public:
    void SetUp() override { SystemManager::GetInstance(); }
};

[[maybe_unused]] ::testing::Environment* const pools = ::testing::AddGlobalTestEnvironment(new PoolsSetUp);

class PerfLogTest : public ::testing::Test {
protected:
    void TearDown() override { vx::clockScaleSet(1.0); }

    // Ticks with at least one board second between ticks, so that every
    // tick after the first stores a sample.
    void tickSeconds(int ticks)
    {
        vx::clockScaleSet(kFastClock);
        for (int i = 0; i < ticks; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(1100));
            mLog.tick();
        }
    }

    int command(std::initializer_list<std::string> words, std::string* output = nullptr)
    {
        Words line(words);
        std::ostringstream out;
        int result = mLog.commandHandler(line.argc(), line.argv(), out);
        if (output != nullptr) {
            *output = out.str();
        }
        return result;
    }

    PerfLog mLog{"test", PerfLog::kGlobalSamplePeriod, PerfLog::kGlobalMinSpacingUs};
};

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

TEST_F(PerfLogTest, ANewLogShowsNineHundredZerosEachLineLedByAZeroDuration)
{
    PerfLog::AccumStat stat("reads", "Reads", false, mLog);
    std::ostringstream out;
    stat.show(out, false);
    const std::string text = out.str();
    ASSERT_TRUE(text.starts_with("Statistic 'reads' log:\n"));
    EXPECT_EQ(count(text, std::string(11, ' ') + "0 "), 900u);
    const std::regex line(R"(\n[^\n:]*:\t\t\t\t(           0 ){5})");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()), 180);
    EXPECT_TRUE(text.ends_with("0 \n"));
}

TEST_F(PerfLogTest, TicksFillTheRingSlotBySlotAndWrapAfterNineHundredSamples)
{
    PerfLog::AccumStat added("added", "Added", false, mLog);
    PerfLog::MaxStat highest("highest", "Highest", false, mLog);
    mLog.tick(); // the first tick only starts the period
    ASSERT_EQ(mLog.SampleCount(), 0u);
    vx::clockScaleSet(kFastClock);
    for (UINT64 i = 1; i <= 905; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(1100));
        added.add(i);
        if (i % 2 == 0) {
            highest.raise(i);
            highest.raise(i / 2);
        }
        mLog.tick();
    }
    ASSERT_EQ(mLog.SampleCount(), 905u);
    EXPECT_EQ(mLog.OldestSlot(), 5u);
    // Samples 901 to 905 overwrote slots 0 to 4.
    for (UINT32 slot = 0; slot < PerfLog::kSamples; ++slot) {
        const UINT64 sample = slot < 5 ? 901 + slot : slot + 1;
        EXPECT_EQ(added.Sample(slot), sample) << slot;
        EXPECT_EQ(highest.Sample(slot), sample % 2 == 0 ? sample : 0) << slot;
        EXPECT_NE(mLog.RecordAt(slot).wallClock, 0) << slot;
    }
    for (UINT32 slot = 1; slot < PerfLog::kSamples; ++slot) {
        if (slot != 5) {
            EXPECT_GT(mLog.RecordAt(slot).timebase, mLog.RecordAt(slot - 1).timebase) << slot;
        }
    }
    EXPECT_EQ(mLog.TickTimings().mSamples, 906u);
}

TEST_F(PerfLogTest, TicksWithinOnePeriodStoreNothingAndKeepTheAmounts)
{
    PerfLog::AccumStat added("added", "Added", false, mLog);
    mLog.tick();
    added.add(3);
    mLog.tick();
    mLog.tick();
    EXPECT_EQ(mLog.SampleCount(), 0u);
    tickSeconds(1);
    EXPECT_EQ(mLog.SampleCount(), 1u);
    EXPECT_EQ(added.Sample(0), 3u);
}

TEST_F(PerfLogTest, PausedTicksDrainTheStatisticsAndStoreNothing)
{
    PerfLog::AccumStat added("added", "Added", false, mLog);
    tickSeconds(1);
    ASSERT_EQ(command({"perflog", "pause"}), 0);
    added.add(5);
    tickSeconds(1);
    EXPECT_EQ(mLog.SampleCount(), 0u);
    ASSERT_EQ(command({"perflog", "resume"}), 0);
    tickSeconds(1);
    ASSERT_EQ(mLog.SampleCount(), 1u);
    EXPECT_EQ(added.Sample(0), 0u);
}

TEST_F(PerfLogTest, AResumeWithoutAPauseLeavesRecordingOn)
{
    PerfLog::AccumStat added("added", "Added", false, mLog);
    std::string output;
    ASSERT_EQ(command({"perflog", "resume"}, &output), 0);
    EXPECT_EQ(output, "Recording pause reasons decremented to 0 for PerfLog 'test'.\n");
    EXPECT_EQ(mLog.PauseReasons(), 0);
    tickSeconds(2);
    EXPECT_EQ(mLog.SampleCount(), 1u);
    ASSERT_EQ(command({"perflog", "pausefor"}, &output), 0);
    EXPECT_EQ(output, "Recording pause reasons incremented to 1 for PerfLog 'test'.\n");
    EXPECT_EQ(mLog.PauseReasons(), 1);
}

TEST_F(PerfLogTest, TheStateListsTheActiveStatisticsInRegistrationOrder)
{
    PerfLog::IOStat reads("hrmRead", "Host read I/Os", false, mLog);
    PerfLog::IOStat unlisted("BFCRMreads", "BFC read RM I/Os", true, mLog);
    PerfLog::MaxStat queueMax("hrmQMax", "Max depth of HRM queue after I/O submission", false, mLog);
    std::string output;
    ASSERT_EQ(command({"perflog", "statefull"}, &output), 0);
    EXPECT_EQ(output, "PerfLog 'test':\n"
                      "Pause reasons: 0\n"
                      "Statistics:\n"
                      "hrmReadIOs: Host read I/Os (num IOs)\n"
                      "hrmReadbytes: Host read I/Os (bytes)\n"
                      "hrmReadTotalUs: Host read I/Os (total latency in us)\n"
                      "hrmReadMaxUs: Host read I/Os (max latency in us)\n"
                      "hrmQMax: Max depth of HRM queue after I/O submission\n");
}

TEST_F(PerfLogTest, AnIOStatRecordsCountBytesLatencyAndMaximum)
{
    PerfLog::IOStat writes("hrmWrite", "Host write I/Os", false, mLog);
    PerfLog::IOStat unlisted("BFCRMoverwrites", "BFC write RM I/Os", true, mLog);
    tickSeconds(1);
    writes.record(8 * 512, 300);
    writes.record(16 * 512, 700);
    writes.record(512, 100);
    unlisted.record(512, 100);
    tickSeconds(1);
    ASSERT_EQ(mLog.SampleCount(), 1u);
    EXPECT_EQ(writes.mOperations.Sample(0), 3u);
    EXPECT_EQ(writes.mBytes.Sample(0), 25u * 512);
    EXPECT_EQ(writes.mTotalLatency.Sample(0), 1100u);
    EXPECT_EQ(writes.mMaxLatency.Sample(0), 700u);
    EXPECT_EQ(unlisted.mOperations.Sample(0), 0u);
}

// Components make and drop their statistics while the log's thread ticks:
// no tick may sample one half made or half destroyed.
TEST(PerfLogStatistics, ComeAndGoWhileTheLogTicks)
{
    PerfLog log("churn", 1, 0);
    std::atomic<bool> stop{false};
    threadtest::Runner ticker("tPerfTick", 100, [&] {
        while (!stop.load()) {
            log.tick();
        }
    });
    threadtest::runOnThread("tPerfChurn", 100, [&] {
        for (int i = 0; i < 20000; ++i) {
            PerfLog::AccumStat added("added", "Added", false, log);
            PerfLog::MaxStat highest("highest", "Highest", false, log);
            added.add(1);
            highest.raise(2);
        }
    });
    stop = true;
    ticker.Join();
    EXPECT_GT(log.SampleCount(), 0u);
}

TEST_F(PerfLogTest, PerfShowsTheTickTimingsAndHistoriesAndResetClearsOnlyTheTimings)
{
    PerfLog::AccumStat added("added", "Added", false, mLog);
    tickSeconds(1);
    added.add(42);
    tickSeconds(1);
    std::string output;
    ASSERT_EQ(command({"perflog", "perf"}, &output), 0);
    EXPECT_TRUE(output.starts_with("PerfLog::tick() OnProc timings:\n")) << output;
    EXPECT_NE(output.find("Samples="), std::string::npos) << output;
    EXPECT_NE(output.find("PerfLog for 'added':\nStatistic 'added' log:\n"), std::string::npos);
    EXPECT_NE(output.find("          42 "), std::string::npos);
    ASSERT_EQ(command({"perflog", "perf", "resetting"}, &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(mLog.TickTimings().mSamples, 0u);
    EXPECT_EQ(added.Sample(0), 42u);
}

TEST_F(PerfLogTest, SubcommandsThatAreNotRecognisedReturnMinusOne)
{
    const std::initializer_list<std::string> lines[] = {{"perflog"},
                                                        {"perflog", "bogus"},
                                                        {"perflog", "perf", "reset", "now"},
                                                        {"perflog", "perf", "clear"},
                                                        {"perflog", "sta"}};
    for (const auto& words : lines) {
        EXPECT_EQ(command(words), -1) << *std::next(words.begin(), words.size() > 1 ? 1 : 0);
    }
    EXPECT_EQ(mLog.PauseReasons(), 0);
}

TEST(PerfLogCommand, AnUnrecognisedSubcommandPrintsTheUsage)
{
    consoletest::Run run = consoletest::run({"perflog", "perf", "a", "b"});
    EXPECT_EQ(run.result, -1);
    EXPECT_NE(run.output.find("Usage is \"ixo perflog <subcommand>\", where <subcommand> is one of the following:\n"
                              "\tstate: Display diagnostic information\n"),
              std::string::npos)
        << run.output;
    run = consoletest::run({"perflog", "state"});
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(consoletest::body(run.output).starts_with("PerfLog 'global':\nPause reasons: ")) << run.output;
}

TEST(PerfLogCommand, TheDiagnosticsShowTheLogsState)
{
    PerfLog::GetInstance();
    std::ostringstream out;
    DiagnosticsManager::GetInstance()->GenerateSingleDiagnostic(out, "perflog");
    EXPECT_NE(out.str().find("These are the diags for all PerfLogs:\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("PerfLog 'global':\n"), std::string::npos) << out.str();
}

} // namespace
