// The idle monitor: the core map, calibration on a quiet and on a busy
// machine, the reboot on a slow loop, the history and the console charts.
// Calibration changes a process for good (four threads that count for
// ever, a frozen core map), so every test that calibrates runs in a child.
// Time runs through the platform's clock scale: a board clock that runs
// much faster than at calibration leaves the cores no idle share, one that
// runs much slower leaves them fully idle.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/BasePools.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/BaseHooksStandIn.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::inChild;
using childtest::Outcome;
using childtest::passesInChild;
using consoletest::body;
using consoletest::run;

// Calibration runs 100 times faster than real time: about 0.1 s.
constexpr double kCalibrationScale = 100;
// 1000 times faster than calibration: the idle loops cannot keep up.
constexpr double kBusyScale = 100000;
// Records over this many ticks at kBusyScale span about a millisecond.
constexpr int kBusyRecordTicks = 6000;
constexpr unsigned kColumns = IdleMonitor::kHistoryRecords;
constexpr unsigned kRows = 20;

IdleMonitor& monitor() { return *IdleMonitor::GetInstance(); }

// As at start-up, the base's pools exist before the monitor runs; the
// calibration runs at `scale`. Without the background scheduler above the
// base, the history reads no background run time.
StatusCode initializeMonitor(double scale)
{
    vx::clockScaleSet(1);
    InitializeBasePools();
    vx::clockScaleSet(scale);
    return monitor().Initialize();
}

// The 20 rows of cells of the chart under `heading` ("CPU 0", "TOTAL "),
// top level first; empty when the chart is not there.
std::vector<std::string> chartCells(const std::string& text, const std::string& heading)
{
    std::vector<std::string> rows;
    size_t at = text.find(heading + "\n");
    if (at == std::string::npos) {
        return rows;
    }
    std::istringstream lines(text.substr(at + heading.size() + 1));
    std::string line;
    while (rows.size() < kRows && std::getline(lines, line)) {
        size_t bar = line.find('|');
        rows.push_back(bar == 10 ? line.substr(11, kColumns) : std::string());
    }
    return rows;
}

bool barCell(char c) { return c == '#' || c == '*'; }

// How many levels of column k carry the bar; -1 when the bar has gaps or a
// cell is not one of the chart's characters.
int barHeight(const std::vector<std::string>& rows, unsigned k)
{
    int height = 0;
    bool inBar = false;
    for (const std::string& row : rows) {
        if (row.size() != kColumns || (!barCell(row[k]) && row[k] != '-' && row[k] != ' ')) {
            return -1;
        }
        if (inBar && !barCell(row[k])) {
            return -1;
        }
        inBar = barCell(row[k]);
        height += inBar ? 1 : 0;
    }
    return height;
}

const char* const kCharts[] = {"CPU 0", "CPU 1", "CPU 2", "CPU 3", "TOTAL "};

// Every chart of the text is complete and each of its columns a solid bar.
void expectWellFormedCharts(const std::string& text)
{
    for (const char* heading : kCharts) {
        std::vector<std::string> rows = chartCells(text, heading);
        ASSERT_EQ(rows.size(), kRows) << heading << "\n" << text;
        for (unsigned k = 0; k < kColumns; ++k) {
            EXPECT_GE(barHeight(rows, k), 0) << heading << " column " << k << "\n" << text;
        }
    }
}

int spinForever(_Vx_usr_arg_t stop)
{
    while (!reinterpret_cast<std::atomic<bool>*>(stop)->load()) {}
    return 0;
}

// The loop rate of the calling thread, per second of board time, from the
// fastest of many timed runs of the idle loop's chunk.
UINT64 referenceLoopRate()
{
    constexpr UINT64 kChunk = 100000;
    UINT64 fastest = ~0ull;
    for (int run = 0; run < 200; ++run) {
        UINT64 start = getTimebase();
        for (UINT64 i = 0; i < kChunk; ++i) {
            __asm__ __volatile__("");
        }
        fastest = std::min(fastest, std::max<UINT64>(getTimebase() - start, 1));
    }
    return kChunk * timebase_us() * 1000000 / fastest;
}

std::vector<UINT64> reportedRates(const std::string& output)
{
    std::vector<UINT64> rates(kNumCores, 0);
    static const std::regex line(R"(CPU (\d) reports a loop rate of (\d+))");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        rates.at(std::stoul((*it)[1])) = std::stoull((*it)[2]);
    }
    return rates;
}

// Suspends core 0's idle thread before its first line runs.
void holdCoreZeroIdleThread(TASK_ID tid)
{
    const char* name = vx::taskName(tid);
    if (name != nullptr && std::string(name) == "tIdleMon0") {
        vx::taskSuspend(tid);
    }
}

TEST(IdleMonitor, BeforeCalibrationEveryThreadIsOnCoreZero)
{
    for (int core = 0; core < static_cast<int>(kNumCores); ++core) {
        unsigned seen = kNumCores;
        threadtest::runOnThread(
            "tCoreAsk", 120, [&] { seen = monitor().GetCallingCoreId(); }, core);
        EXPECT_EQ(seen, 0u) << "bound to core " << core;
    }
}

TEST(IdleMonitor, WithNoRecordsTheHistoryShowsOnlyGridLinesAndSpaces)
{
    consoletest::Run history = run({"cpuHistory"});
    EXPECT_EQ(history.result, 0);
    const std::string out = body(history.output);
    ASSERT_TRUE(out.starts_with("Dumping CPU utilization history:\n\nCPU 0\n")) << out;
    EXPECT_EQ(out.find('#'), std::string::npos) << out;
    expectWellFormedCharts(out);
    const std::string dashes(kColumns, '-');
    const std::string blanks(kColumns, ' ');
    for (const std::string& line :
         {"       100|" + dashes + "|100\n", "        95|" + blanks + "|95\n", "        25|" + dashes + "|25\n",
          "         5|" + blanks + "|5\n", "TOTAL \n       400|" + dashes + "|400\n", "       380|" + blanks + "|380\n",
          "        20|" + blanks + "|20\n          +" + dashes + "+\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_NE(out.find("+\n          |         |         |         |         |         |         |         |"
                       "         |         |         |         |         |\n"
                       "       -60mins   -55mins   -50mins   -45mins   -40mins   -35mins   -30mins   -25mins"
                       "   -20mins   -15mins   -10mins    -5mins     Now\n\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(childtest::occurrences(out, "Now\n\n"), 5u);

    // The left-hand level follows the stream's base; the right-hand one is decimal.
    std::ostringstream hex;
    hex << std::hex;
    monitor().DumpIdleHistory(hex);
    EXPECT_NE(hex.str().find("        64|" + dashes + "|100\n"), std::string::npos);

    const std::string diags = diagtest::dump("CPUHistory");
    EXPECT_NE(diags.find(out), std::string::npos) << diags;
}

// The short-term chart's cells: a tick's idle loops against a tick's share
// of the calibrated rate, in whole percent.
TEST(IdleMonitor, TickChartCellsCompareATicksLoopsWithATicksRate)
{
    struct Case {
        UINT64 coreLoopsPerSecond;
        UINT32 clk;
        UINT64 loops;
        unsigned percent;
    };
    const Case cases[] = {
        {6000000, 60, 0, 100},    {6000000, 60, 25000, 75},     {6000000, 60, 50000, 50},
        {6000000, 60, 99000, 1},  {6000000, 60, 99999, 0},      {6000000, 60, 100000, 0},
        {6000000, 60, 300000, 0},                                              // more loops than a tick's rate: idle
        {6000060, 60, 60001, 39}, {120000000, 100, 300000, 75}, {0, 60, 0, 0}, // a core without a rate shows no load
        {59, 60, 0, 0}, // nor one whose rate rounds to no loop a tick
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdleMonitor::TickUtilisation(c.coreLoopsPerSecond, c.clk, c.loops), c.percent)
            << c.coreLoopsPerSecond << " loops/s at " << c.clk << " ticks/s, " << c.loops << " loops";
    }
}

// Uncalibrated there is no rate to measure idleness by: no idle time, and no
// division by the missing rate.
TEST(IdleMonitor, BeforeCalibrationIdleTimeIsNone)
{
    consoletest::Run idle = run({"idleTime"});
    EXPECT_EQ(idle.result, 0);
    EXPECT_TRUE(std::regex_match(body(idle.output),
                                 std::regex(R"(IdleMonitor reports idle time of 0 over a period of \d+ \(0%\)\n)")))
        << idle.output;
}

TEST(IdleMonitorAlone, CalibrationMapsTheCoresAndTheLoadFollowsTheIdleLoops)
{
    const std::string output = passesInChild([] {
        EXPECT_EQ(initializeMonitor(kCalibrationScale).value, StatusCode::Success);

        vx::clockScaleSet(1);
        for (int core = 0; core < static_cast<int>(kNumCores); ++core) {
            unsigned seen = kNumCores;
            threadtest::runOnThread(
                "tCoreAsk", 120, [&] { seen = monitor().GetCallingCoreId(); }, core);
            EXPECT_EQ(seen, static_cast<unsigned>(core));
        }
        EXPECT_EQ(body(run({"cpuHistory"}).output).find('#'), std::string::npos);

        // Twenty times slower than at calibration the loops outrun their
        // rate: the machine is idle, and a snapshot in the same tick is too.
        vx::clockScaleSet(kCalibrationScale / 20);
        EXPECT_EQ(body(run({"cpuLoad"}).output),
                  "Current Total CPU load = 0% (0% out of 400%)\n   Background CPU load = 0% (out of 100%)\n");
        vx::clockScaleSet(1e-6);
        IdleMonitor::ValueSnapshot snapshot;
        monitor().TakeValueSnapshot(snapshot);
        EXPECT_EQ(monitor().GetIdlePercentage(snapshot), 100);
        vx::clockScaleSet(kBusyScale);
        monitor().TakeValueSnapshot(snapshot);
        vx::taskDelay(kBusyRecordTicks);
        EXPECT_EQ(monitor().GetIdlePercentage(snapshot), 0);

        // History: a first record at real time (then fully idle), and enough
        // busy ones to wrap it round to the left edge.
        vx::clockScaleSet(1);
        vx::taskDelay(1);
        monitor().RecordIdleHistory();
        vx::taskDelay(30);
        monitor().RecordIdleHistory();
        vx::clockScaleSet(kBusyScale);
        vx::taskDelay(1);
        monitor().RecordIdleHistory();
        for (unsigned i = 3; i < kColumns + 1; ++i) {
            vx::taskDelay(kBusyRecordTicks);
            monitor().RecordIdleHistory();
        }
        std::string history = body(run({"cpuHistory"}).output);
        expectWellFormedCharts(history);
        for (const char* heading : kCharts) {
            std::vector<std::string> rows = chartCells(history, heading);
            EXPECT_EQ(barHeight(rows, 0), 0) << heading << "\n" << history;
            for (unsigned k = 2; k < kColumns; ++k) {
                EXPECT_EQ(barHeight(rows, k), 20) << heading << " column " << k << "\n" << history;
            }
        }

        std::string graph = body(run({"cpuLoad", "graph"}).output);
        EXPECT_TRUE(graph.starts_with("\nCPU UTILIZATION FOR LAST 2 seconds, 1 tick per column\n\nCPU 0\n")) << graph;
        expectWellFormedCharts(graph);
        EXPECT_NE(graph.find("  -40ticks  -30ticks  -20ticks  -10ticks   Now\n\n\nCurrent Total CPU load = "),
                  std::string::npos)
            << graph;

        EXPECT_TRUE(std::regex_match(body(run({"idleTime"}).output),
                                     std::regex(R"(IdleMonitor reports idle time of \d+ over a period of \d+ )"
                                                R"(\(\d+%\)\n)")));
    });
    for (unsigned core = 0; core < kNumCores; ++core) {
        std::string c = std::to_string(core);
        EXPECT_NE(output.find("IdleMonitor: IdleMon: bound tIdleMon" + c + " to CPU " + c + "\n"), std::string::npos)
            << output;
        EXPECT_NE(output.find("Idle loop for core " + c + " bound; physical CPU ID " + std::to_string(core + 1)),
                  std::string::npos)
            << output;
    }
    for (UINT64 rate : reportedRates(output)) {
        EXPECT_GT(rate, 0u) << output;
    }
    EXPECT_TRUE(
        std::regex_search(output, std::regex(R"(IdleMonitor reports a total loop rate of \d+ loops per second)")));
}

// The idle threads get only a small share of cores that other threads keep
// busy; the rates still show what the cores can do, as a thread of the test
// measures it on the same busy core, so the unit does not reboot.
TEST(IdleMonitorAlone, CalibrationOnBusyCoresMeasuresTheCoresNotTheirShare)
{
    const std::string output = passesInChild([] {
        vx::clockScaleSet(kCalibrationScale);
        std::atomic<bool> stop{false};
        for (int core = 0; core < static_cast<int>(kNumCores); ++core) {
            for (int i = 0; i < 4; ++i) {
                int tid = 0;
                EXPECT_EQ(vxworks_thread_create(&tid, "tHog", reinterpret_cast<FUNCPTR>(spinForever),
                                                static_cast<int>(reinterpret_cast<intptr_t>(&stop)), 100),
                          0);
                vxworks_bind_thread(tid, core);
            }
        }
        for (int core = 0; core < static_cast<int>(kNumCores); ++core) {
            UINT64 reference = 0;
            threadtest::runOnThread(
                "tReference", 120, [&] { reference = referenceLoopRate(); }, core);
            printf("reference rate %d %llu\n", core, reference);
        }
        EXPECT_EQ(initializeMonitor(kCalibrationScale).value, StatusCode::Success);
        stop = true;
    });
    std::vector<UINT64> rates = reportedRates(output);
    static const std::regex line(R"(reference rate (\d) (\d+))");
    unsigned references = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
        // A host may also slow a core down for a while (a busy sibling thread).
        EXPECT_GE(rates.at(std::stoul((*it)[1])), std::stoull((*it)[2]) / 4) << output;
        ++references;
    }
    EXPECT_EQ(references, kNumCores) << output;
}

// Mend: a core whose idle thread never ran has no rate; its load shows as
// none rather than dividing by zero.
TEST(IdleMonitorAlone, ACoreWithoutALoopRateShowsNoLoad)
{
    const std::string output = passesInChild([] {
        vx::taskCreateHookAdd(holdCoreZeroIdleThread);
        EXPECT_EQ(initializeMonitor(kCalibrationScale).value, StatusCode::Success);
        vx::taskCreateHookDelete(holdCoreZeroIdleThread);

        vx::clockScaleSet(kBusyScale);
        for (int i = 0; i < 2; ++i) {
            vx::taskDelay(kBusyRecordTicks);
            monitor().RecordIdleHistory();
        }
        std::string history = body(run({"cpuHistory"}).output);
        std::string graph = body(run({"cpuLoad", "graph"}).output);
        for (const std::string& charts : {history, graph}) {
            std::vector<std::string> core0 = chartCells(charts, "CPU 0");
            EXPECT_EQ(core0.size(), kRows) << charts;
            for (unsigned k = 0; k < kColumns && core0.size() == kRows; ++k) {
                EXPECT_EQ(barHeight(core0, k), 0) << charts;
            }
        }
        // The cores that have a rate are measured as before.
        EXPECT_EQ(barHeight(chartCells(history, "CPU 1"), kColumns - 1), 20) << history;
        vx::clockScaleSet(1);
        unsigned seen = kNumCores;
        threadtest::runOnThread(
            "tCoreAsk", 120, [&] { seen = monitor().GetCallingCoreId(); }, 0);
        EXPECT_EQ(seen, 0u);
    });
    EXPECT_NE(output.find("CPU 0 reports a loop rate of 0\n"), std::string::npos) << output;
}

// A million times faster than real time, no core runs its loops at a rate
// a healthy core would.
TEST(IdleMonitorAlone, ASlowLoopRateRebootsTheUnitNamingTheCache)
{
    constexpr int kRebooted = 42;
    Outcome child = inChild([] {
        basetest::HooksScope rebooting([](BaseHooks& hooks) {
            hooks.reboot = [](const char* reason) {
                printf("reboot, reason '%s'\n", reason);
                fflush(stdout);
                _exit(kRebooted);
            };
        });
        (void)initializeMonitor(1e6); // the unit reboots first
        printf("Initialize returned\n");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kRebooted) << child.output;
    EXPECT_EQ(child.output.find("Initialize returned"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(" |____//_/    \\_\\|_____/     \\_____|/_/    \\_\\\\_____||_|  |_||______|\n"),
              std::string::npos)
        << child.output;
    std::smatch total;
    ASSERT_TRUE(std::regex_search(child.output, total,
                                  std::regex(R"(reboot, reason 'IdleMonitor reports exceptionally slow rate of )"
                                             R"((\d+), possible L1 bug - rebooting to clear'\n)")))
        << child.output;
    EXPECT_LT(std::stoull(total[1]), 50000u);
}

} // namespace
