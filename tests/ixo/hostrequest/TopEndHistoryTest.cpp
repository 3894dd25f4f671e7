// The hour of host rates: recording from the handler groups' counters, the
// ring's wrap, the charts, and the console commands that measure and show
// the rates.
#include "ixo/hostrequest/TopEndHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DiagnosticRegistry.h"

namespace {

// At one sample every thirty seconds, 120 slots hold an hour.
constexpr UINT32 kSlots = TopEndHistory::kSlots;

using testconsole::linesOf;

// The rings and the groups' counters start empty and are left so.
class TopEndHistoryTest : public databuffertest::PoolsFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up before the rings are cleared, and TearDown undoes this in the
        // opposite order.
        PoolsFixture::SetUp();
        clear();
    }
    void TearDown() override
    {
        clear();
        // Some tests change the clock's scale, which applies to the whole process, so normal speed
        // is restored for whatever runs next.
        vx::clockScaleSet(1);
        PoolsFixture::TearDown();
    }
    void clear()
    {
        // Clearing a ring resets its index and the tick of its previous sample along with the
        // slots. The groups' counters have to be cleared with them, as the samples are computed
        // from both.
        mHistory.mThroughput = {};
        mHistory.mIops = {};
        mHistory.mTransIops = {};
        for (TopEnd::HRHThreadState& group : TopEnd::GetInstance()->mThreadStates) {
            group.bytesRead = group.bytesWritten = group.reads = group.writes = 0;
            group.transReads = group.transWrites = group.bytesUnmapped = group.unmaps = 0;
            group.bytesZeroed = group.zeroings = group.bytesCopied = group.copies = 0;
        }
    }
    TopEnd::HRHThreadState& group(int n) { return TopEnd::GetInstance()->mThreadStates[n]; }

    TopEndHistory& mHistory = *TopEndHistory::GetInstance();
};

TEST_F(TopEndHistoryTest, SamplesAreTheGroupsSummedRatesSinceThePreviousSample)
{
    // The totals are spread over different groups, so a recorder that read one group alone would
    // come out low. Over exactly thirty seconds they give 30, 3 and 1 MiB/s for read, write and
    // unmap, 120 reads, 60 writes and 1 copy per second, and 30 and 3 transactional reads and
    // writes.
    constexpr UINT64 kMiB = 1 << 20;
    group(0).bytesRead = 600 * kMiB;
    group(3).bytesRead = 300 * kMiB;
    group(1).bytesWritten = 90 * kMiB;
    group(2).bytesUnmapped = 30 * kMiB;
    group(0).reads = 3000;
    group(2).reads = 600;
    group(1).writes = 1800;
    group(1).transReads = 900;
    group(3).transWrites = 90;
    group(2).copies = 30;
    // Thirty seconds since the previous samples, as the daemon takes them.
    const UINT32 rate = static_cast<UINT32>(vx::sysClkRateGet());
    const UINT32 previous = vx::tickGet() - 30 * rate;
    // Moving the previous tick back stands in for thirty seconds of waiting.
    mHistory.mThroughput.lastTick = mHistory.mIops.lastTick = mHistory.mTransIops.lastTick = previous;

    mHistory.RecordThroughputHistory();
    mHistory.RecordIopsHistory();
    mHistory.RecordTransIopsHistory();

    // The clock may have moved on a tick while the test ran: the rates are
    // over the ticks each recorder saw.
    const UINT64 throughputTicks = mHistory.mThroughput.lastTick - previous;
    // Each recorder reads the clock for itself, so the three spans can differ by a tick and each
    // expectation uses its own.
    const UINT64 iopsTicks = mHistory.mIops.lastTick - previous;
    const UINT64 transTicks = mHistory.mTransIops.lastTick - previous;
    ASSERT_GE(throughputTicks, 30u * rate);
    // The order of the integer steps matters: multiply by the tick rate, shift down to MiB, then
    // divide by the ticks. At 100 ticks a second, 3000 ticks give 90000 / 3000 = 30, but 3001 give
    // 29, so a fixed 30 would fail now and then.
    EXPECT_EQ(mHistory.mThroughput.read[0], ((900 * kMiB * rate) >> 20) / throughputTicks);
    EXPECT_EQ(mHistory.mThroughput.write[0], ((90 * kMiB * rate) >> 20) / throughputTicks);
    EXPECT_EQ(mHistory.mThroughput.unmap[0], ((30 * kMiB * rate) >> 20) / throughputTicks);
    EXPECT_EQ(mHistory.mIops.read[0], 3600 * rate / iopsTicks);
    EXPECT_EQ(mHistory.mIops.write[0], 1800 * rate / iopsTicks);
    EXPECT_EQ(mHistory.mIops.copy[0], 30 * rate / iopsTicks);
    EXPECT_EQ(mHistory.mTransIops.read[0], 900 * rate / transTicks);
    EXPECT_EQ(mHistory.mTransIops.write[0], 90 * rate / transTicks);
    EXPECT_EQ(mHistory.mThroughput.index, 1u);
    EXPECT_EQ(mHistory.mIops.index, 1u);
    EXPECT_EQ(mHistory.mTransIops.index, 1u);
    EXPECT_EQ(mHistory.getReadThroughputValue(), mHistory.mThroughput.read[0]);
    // The value is reads plus writes; the copies recorded in the same sample are left out.
    EXPECT_EQ(mHistory.GetIopsValues(), mHistory.mIops.read[0] + mHistory.mIops.write[0]);
    EXPECT_EQ(mHistory.GetTransIopsValues(), mHistory.mTransIops.read[0] + mHistory.mTransIops.write[0]);

    // The next sample counts only what came after this one.
    mHistory.mIops.lastTick = vx::tickGet() - 30 * rate;
    mHistory.RecordIopsHistory();
    EXPECT_EQ(mHistory.mIops.read[1], 0u);
    EXPECT_EQ(mHistory.GetIopsValues(), 0u);
}

TEST_F(TopEndHistoryTest, RightAfterTheIndexWrapsTheLatestSampleIsSlot119)
{
    // The index names the slot to be written next. Starting at 119, one sample fills that slot and
    // the index wraps to 0, so the latest sample can no longer be found by simply subtracting one.
    mHistory.mIops.index = kSlots - 1;
    mHistory.mThroughput.index = kSlots - 1;
    // A span of about one tick and large counts keep the rates well above 0. Were they 0, the
    // comparisons below would hold for an empty slot just as well.
    mHistory.mIops.lastTick = mHistory.mThroughput.lastTick = vx::tickGet() - 1;
    group(0).reads = 1000000;
    group(0).bytesWritten = UINT64{1} << 30;
    mHistory.RecordIopsHistory();
    mHistory.RecordThroughputHistory();
    ASSERT_EQ(mHistory.mIops.index, 0u);
    ASSERT_EQ(mHistory.mThroughput.index, 0u);
    // Makes sure the slot really was filled before the getter is compared with it.
    EXPECT_NE(mHistory.mIops.read[kSlots - 1], 0u);
    EXPECT_EQ(mHistory.GetIopsValues(), mHistory.mIops.read[kSlots - 1]);
    EXPECT_NE(mHistory.mThroughput.write[kSlots - 1], 0u);
    EXPECT_EQ(mHistory.getWriteThroughputValue(), mHistory.mThroughput.write[kSlots - 1]);
}

TEST_F(TopEndHistoryTest, TheFirstSampleSpansTheTimeSinceBoot)
{
    group(2).writes = 60;
    // The cleared ring has 0 as its previous tick, so the span is the whole tick count. With 60
    // writes and thirty seconds since boot the rate would be 2.
    mHistory.RecordIopsHistory();
    // At tick 0 the span counts as one tick, which avoids a division by zero.
    const UINT64 ticks = std::max<UINT32>(mHistory.mIops.lastTick, 1);
    EXPECT_EQ(mHistory.mIops.write[0], 60u * vx::sysClkRateGet() / ticks);
}

// A chart row's level, right-aligned in 10 characters.
std::string label(UINT64 level)
{
    std::ostringstream out;
    out.width(10);
    out << level;
    return out.str();
}

// The row of the chart at `level`: the 120 marks between the bars.
std::string rowAt(const std::vector<std::string>& chart, UINT64 level)
{
    // The level takes 10 characters and the bar one, so the marks begin at column 11. Matching the
    // bar as well keeps level 1 from being confused with 10. A level that has no row gives an
    // empty string.
    for (const std::string& line : chart) {
        if (line.rfind(label(level) + "|", 0) == 0) {
            return line.substr(11, kSlots);
        }
    }
    return {};
}

// The step is a twentieth of the largest sample, rounded up: 20 gives 1, 21 gives 2 and 101 gives
// 6. The top row is therefore never below the largest sample.
struct ChartCase {
    const char* name;
    UINT32 newest;  // the sample in the newest slot, all others 0
    UINT64 step;    // the levels are 20 steps down to one
    UINT64 reached; // the highest level the newest sample reaches
};

class TopEndChart : public TopEndHistoryTest, public ::testing::WithParamInterface<ChartCase> {};

TEST_P(TopEndChart, TwentyRowsScaledOnTheLargestSample)
{
    const ChartCase& c = GetParam();
    // The chart starts at the slot the index names and wraps round the ring, so with index 5 it is
    // drawn from slot 5 to 119 and then 0 to 4.
    UINT32 ring[kSlots] = {};
    mHistory.mIops.index = 5;
    ring[4] = c.newest; // the slot before the index: the newest, drawn last
    std::ostringstream out;
    mHistory.drawIopsGraph(ring, nullptr, out);
    const std::vector<std::string> chart = linesOf(out.str());
    // Twenty level rows, the axis, the tick marks, the time labels and a closing empty line.
    ASSERT_EQ(chart.size(), 24u) << out.str();
    for (UINT64 row = 0; row < 20; ++row) {
        // Rows run from the highest level down: with a step of 6 from 120 to 6.
        const UINT64 level = (20 - row) * c.step;
        const std::string marks = rowAt(chart, level);
        ASSERT_EQ(marks.size(), kSlots) << level;
        EXPECT_EQ(chart[row], label(level) + "|" + marks + "|" + std::to_string(level));
        // Rows whose level is a multiple of 10 are filled with dashes as grid lines. With a step
        // of 6 these are 120, 90, 60 and 30.
        const char empty = level % 10 == 0 ? '-' : ' ';
        EXPECT_EQ(marks.substr(0, kSlots - 1), std::string(kSlots - 1, empty)) << level;
        // A mark needs the sample to reach the row's level in full: 101 marks the row at 96 but
        // not the one at 102.
        EXPECT_EQ(marks.back(), level <= c.reached ? '#' : empty) << level;
    }
    EXPECT_EQ(chart[20], std::string(10, ' ') + "+" + std::string(kSlots, '-') + "+");
    std::string ticks = std::string(10, ' ');
    // Twelve ticks, one for every 10 samples, which is five minutes each.
    for (UINT32 i = 0; i < kSlots / 10; ++i) {
        ticks += "|         ";
    }
    EXPECT_EQ(chart[21], ticks + "|");
    EXPECT_EQ(chart[22], "       -60mins   -55mins   -50mins   -45mins   -40mins   -35mins   -30mins   -25mins   "
                         "-20mins   -15mins   -10mins    -5mins     Now");
    EXPECT_EQ(chart[23], "");
}

INSTANTIATE_TEST_SUITE_P(Scales, TopEndChart,
                         ::testing::Values(ChartCase{"BelowTwentyStepsByOne", 7, 1, 7},
                                           ChartCase{"TwentyStepsByOne", 20, 1, 20},
                                           ChartCase{"TwentyOneStepsByTwo", 21, 2, 20},
                                           ChartCase{"HundredStepsByFive", 100, 5, 100},
                                           ChartCase{"HundredOneStepsBySix", 101, 6, 96}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TopEndHistoryTest, TwoRingsDrawTheFirstOverTheSecond)
{
    UINT32 first[kSlots] = {};
    UINT32 second[kSlots] = {};
    // Four columns cover the combinations: both rings, the second alone, the first alone, neither.
    // In column 0 the first ring's 10 hides the second's 20 up to level 10, and above that the
    // second shows through as "*".
    mHistory.mIops.index = 0; // slot 0 is the oldest, drawn first
    first[0] = 10;
    second[0] = 20;
    second[1] = 5;
    first[2] = 20;
    std::ostringstream out;
    mHistory.drawIopsGraph(first, second, out);
    const std::vector<std::string> chart = linesOf(out.str());
    // The largest sample of both rings is 20, so the step is 1 and the rows 5, 10 and 15 exist.
    // The fourth column is empty and shows the row's filler, a dash at level 10.
    EXPECT_EQ(rowAt(chart, 5).substr(0, 4), "#*# ");
    EXPECT_EQ(rowAt(chart, 15).substr(0, 4), "* # ");
    EXPECT_EQ(rowAt(chart, 10).substr(0, 4), "#-#-");
    std::ostringstream secondOnly;
    // A null ring is left out of the drawing, and the other one keeps its own mark.
    mHistory.drawIopsGraph(nullptr, second, secondOnly);
    EXPECT_EQ(rowAt(linesOf(secondOnly.str()), 15).substr(0, 4), "*   ");
}

TEST_F(TopEndHistoryTest, DumpsTitleEachChart)
{
    const std::string iops = consoletest::body(consoletest::run({"iopsHistory"}).output);
    const std::vector<std::string> iopsLines = linesOf(iops);
    // Guards the two indexed lines below.
    ASSERT_GE(iopsLines.size(), 4u);
    EXPECT_EQ(iopsLines[0], "Dumping system iops history:");
    EXPECT_EQ(iopsLines[2], "READ - SGL MaxAllocForRead per period (*=LX #=VX totalAlloc=LX+VX):");
    EXPECT_NE(iops.find("\nREAD IO's per second (iops):\n\n"), std::string::npos);
    EXPECT_NE(iops.find("\nWRITE IO's per second (iops):\n\n"), std::string::npos);
    // The dump's title, an empty line, the first chart's title and another empty line make 4; the
    // other two charts add a title and an empty line each, another 4. With 72 chart lines that is
    // 80. Empty rings still draw charts of full height.
    EXPECT_EQ(iopsLines.size(), 4u + 3 * 24 + 4) << "three charts, each after a title and an empty line";

    const std::string trans = consoletest::body(consoletest::run({"transIopsHistory"}).output);
    EXPECT_EQ(trans.rfind("Dumping transactional iops history:\n", 0), 0u) << trans;
    EXPECT_NE(trans.find("READ TRANS IO's per second (iops):"), std::string::npos);
    EXPECT_NE(trans.find("WRITE TRANS IO's per second (iops):"), std::string::npos);

    const std::string throughput = consoletest::body(consoletest::run({"throughputHistory"}).output);
    EXPECT_EQ(throughput.rfind("Dumping system throughput history:\n", 0), 0u) << throughput;
    EXPECT_NE(throughput.find("Read throughput (MiB/s):"), std::string::npos);
    EXPECT_NE(throughput.find("Write throughput (MiB/s):"), std::string::npos);

    const struct {
        const char* name;
        unsigned rating;
    } handlers[] = {{"ThroughputHistory", 185}, {"IopsHistory", 185}, {"TopEnd", 50}};
    for (const auto& h : handlers) {
        const DiagnosticHandler* handler = diagtest::registered(h.name);
        // The lookup can fail, so the test stops before it uses the pointer.
        ASSERT_NE(handler, nullptr) << h.name;
        EXPECT_EQ(handler->SafetyRating(), h.rating) << h.name;
    }
    // The registered diagnostic and the console command must print the same text, so a change to
    // one has to reach the other.
    EXPECT_EQ(diagtest::dump("IopsHistory"), iops);
    EXPECT_EQ(diagtest::dump("ThroughputHistory"), throughput);
}

TEST(TopEndByteRate, LargestUnitBelow1024WithTwoTruncatedDecimals)
{
    // 1535 / 1024 is 1.499, cut to 1.49. One byte below 1 MiB stays in KiB as 1023.99, where
    // rounding would have shown 1024.00.
    const struct {
        UINT64 rate;
        const char* text;
    } cases[] = {
        {0, "0B/s"},
        {1023, "1023B/s"},
        {1024, "1.00KiB/s"},
        {1535, "1.49KiB/s"},
        {(1 << 20) - 1, "1023.99KiB/s"},
        {UINT64{5} << 30, "5.00GiB/s"},
        {UINT64{1} << 60, "1.00XiB/s"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        printByteRate(out, c.rate);
        EXPECT_EQ(out.str(), c.text) << c.rate;
    }
}

TEST_F(TopEndHistoryTest, ThroughputOfZeroSecondsMeasuresOne)
{
    vx::clockScaleSet(50);
    // The command must report the difference between two readings of the counters. If it took the
    // totals as they stand, these bytes would show up as a read rate.
    group(1).bytesRead = 12345; // counted before the measure: not in it
    // A period of 0 seconds is raised to 1, so both arguments have to print the same text.
    for (const char* seconds : {"0", "1"}) {
        const consoletest::Run run = consoletest::run({"throughput", seconds});
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(consoletest::body(run.output), "Throughput measured over previous 1 seconds:\n"
                                                 "Read  = 0B/s\n"
                                                 "Write = 0B/s\n"
                                                 "Trim = 0B/s\n")
            << seconds;
    }
    // The argument is also accepted in hexadecimal.
    EXPECT_NE(consoletest::body(consoletest::run({"throughput", "0x2"}).output)
                  .find("Throughput measured over previous 2 seconds:"),
              std::string::npos);
}

TEST_F(TopEndHistoryTest, IopsMeasuresOverOneSecond)
{
    vx::clockScaleSet(50);
    const std::string body = consoletest::body(consoletest::run({"iops"}).output);
    // The fixture cleared the counters and no request runs, so both rates are exactly 0.
    EXPECT_EQ(body, "IOPS measured over last second = 0 IOs per second\n"
                    "Trans IOPS measured over last second = 0 IOs per second\n");
}

TEST_F(TopEndHistoryTest, MonitorPrintsALineEveryIntervalWithinTheSeconds)
{
    vx::clockScaleSet(50);
    TopEnd& topEnd = *TopEnd::GetInstance();
    // The mode belongs to the singleton. It is saved, forced off so that the lines show sync=0,
    // and put back before the first assertion, so a failing assertion cannot leave it changed.
    const bool wasSynchronous = topEnd.RawInSynchronousMode;
    topEnd.RawInSynchronousMode = false;
    // With 2 and 5 set the line must show a delay of 5, not the sum of 7.
    HRManager::GetInstance()->nonCMThrottleTicks = 2;
    HRManager::GetInstance()->cmThrottleTicks = 5;
    const consoletest::Run run = consoletest::run({"monitor", "10", "3"});
    HRManager::GetInstance()->nonCMThrottleTicks = 0;
    HRManager::GetInstance()->cmThrottleTicks = 0;
    topEnd.RawInSynchronousMode = wasSynchronous;
    EXPECT_EQ(run.result, 0);
    const std::vector<std::string> printed = linesOf(consoletest::body(run.output));
    // The number of lines is 10 / 3 = 3, at seconds 0, 3 and 6. A line at 9 would open an interval
    // ending at 12, past the 10 seconds asked for.
    ASSERT_EQ(printed.size(), 3u) << run.output;
    const char* elapsed[] = {"   0sec:", "   3sec:", "   6sec:"};
    for (size_t i = 0; i < printed.size(); ++i) {
        EXPECT_EQ(printed[i], std::string(elapsed[i]) + " sync=0 OneAtTime=0 ioDelay=5 numIoWrite=   0 tagsInJ1=   0"
                                                        " PostJ1Write=   0 InTransition=0");
    }
}

TEST_F(TopEndHistoryTest, MonitorRefusesNoIntervalAndShowsItsUsage)
{
    // An interval of 0 would never move the elapsed time on, so it is turned down with a message
    // before any line is printed.
    const consoletest::Run refused = consoletest::run({"monitor", "10", "0"});
    EXPECT_EQ(consoletest::body(refused.output), "monitor: secBetweenPrints must be at least 1\n");
    // Without arguments the usage is shown, and that counts as success.
    const consoletest::Run usage = consoletest::run({"monitor"});
    EXPECT_EQ(consoletest::body(usage.output), "Usage:ixo  monitor [numSec] [secBetweenPrints] [secTillSync]\n");
    EXPECT_EQ(usage.result, 0);
}

TEST_F(TopEndHistoryTest, MonitorRequestsSynchronousModeAtTheGivenSecond)
{
    vx::clockScaleSet(50);
    TopEnd& topEnd = *TopEnd::GetInstance();
    const bool wasSynchronous = topEnd.RawInSynchronousMode;
    topEnd.RawInSynchronousMode = false;
    // Three seconds at an interval of one print lines at 0, 1 and 2, and the last argument asks
    // for the transition at second 1.
    const std::vector<std::string> printed =
        linesOf(consoletest::body(consoletest::run({"monitor", "3", "1", "1"}).output));
    // Read and then cleared ahead of the assertions, so the request does not stay pending in the
    // singleton for later tests.
    const bool requested = topEnd.InSyncTransition;
    topEnd.InSyncTransition = false;
    topEnd.RawInSynchronousMode = wasSynchronous;
    ASSERT_EQ(printed.size(), 3u);
    // At second 1 the line is printed first and the mode requested after it, so the change shows
    // from the line at second 2 on.
    EXPECT_NE(printed[1].find("InTransition=0"), std::string::npos) << "the request follows the line";
    EXPECT_NE(printed[2].find("InTransition=1"), std::string::npos);
    EXPECT_TRUE(requested);
}

} // namespace
