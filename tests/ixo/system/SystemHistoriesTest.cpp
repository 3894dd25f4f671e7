// The environment histories as the disk utilisation daemon will sample
// them (here the tests call the Record functions, with the PMU's answers
// set in the kernel stand-in), their charts, the uptime text, the PMU
// commands and the system status dump.
#include "ixo/system/SystemHistories.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/transport/USBTransport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"

namespace {

using systemhistory::kEntries;

SystemManager& manager() { return *SystemManager::GetInstance(); }

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The rows of a chart: the lines that carry a level on both sides.
std::vector<std::string> rows(const std::string& chart)
{
    std::vector<std::string> out;
    // Level, bar, exactly 120 cells, bar, level. The axis, the tick marks and the time labels have
    // no level in front and drop out, so a row's index counts plotted levels only.
    static const std::regex row(R"( *\d+\|.{120}\|\d+)");
    for (const std::string& line : lines(chart)) {
        if (std::regex_match(line, row)) {
            out.push_back(line);
        }
    }
    return out;
}

// Builds the row a chart should hold: the level right-aligned to ten characters on the left and
// without padding on the right. `cells` must be 120 characters long to equal a real row.
std::string row(unsigned level, const std::string& cells)
{
    // Ten digits, the bar and the closing zero need 12 bytes, so even the largest 32-bit level
    // fits.
    char head[16];
    snprintf(head, sizeof head, "%10u|", level);
    return head + cells + "|" + std::to_string(level);
}

// Gives each test an empty latency ring and a PMU that answers. The temperature, voltage and fan
// rings are not cleared and keep their samples from test to test.
class Histories : public ::testing::Test {
protected:
    void SetUp() override
    {
        kernelstandin::state().pmuResult = 0;
        // The rings start empty in every test.
        for (unsigned i = 0; i < kEntries; ++i) {
            // One sample for each entry overwrites the whole ring, whatever the index was at the
            // start.
            manager().RecordLatencyHistory();
        }
        // After kEntries samples the index is back where it began, which may be anywhere, so it is
        // set to 0 explicitly.
        manager().mLatencyIndex = 0;
    }
    void TearDown() override { kernelstandin::state().pmuResult = 0; }

    static std::string latencyChart()
    {
        std::ostringstream out;
        manager().DumpLatencyHistory(out);
        return out.str();
    }
};

// Twelve steps of five minutes span the 120 columns, so one column stands for 30 seconds.
constexpr const char* kSixtyMinuteLabels = "    -60mins   -55mins   -50mins   -45mins   -40mins   -35mins   -30mins"
                                           "   -25mins   -20mins   -15mins   -10mins    -5mins       Now";

TEST_F(Histories, AnEmptyRingHasMinimumAndMaximumZeroAndNoRows)
{
    const std::string axis = std::string(10, ' ') + "+" + std::string(120, '-') + "+\n";
    std::string marks = std::string(10, ' ') + "|";
    // Each mark closes ten columns, which is five minutes on the label line below.
    for (int i = 0; i < 12; ++i) {
        marks += "         |";
    }
    EXPECT_EQ(latencyChart(), "Dumping system max IO latency history:\n\n"
                              "Minimum=0ms  Maximum=0ms\n\n"
                              "System max host IO latency Plot (ms):\n\n" +
                                  axis + marks + "\n" + kSixtyMinuteLabels + "\n");
}

// Only the worst latency of an interval is kept, and the sample starts the
// next interval at 0.
TEST_F(Histories, LatenciesFrom10To50MsStepBy2From50Down)
{
    // The largest value, 10, comes second of the three, so keeping either the first or the last
    // one would fail.
    manager().RecordLatency(4);
    manager().RecordLatency(10);
    manager().RecordLatency(7);
    manager().RecordLatencyHistory();
    manager().RecordLatency(50);
    manager().RecordLatencyHistory();
    EXPECT_EQ(manager().mCurrentMaxLatency, 0u);

    const std::string chart = latencyChart();
    // The other 118 entries hold 0 and are left out of the minimum, which would otherwise be 0.
    EXPECT_NE(chart.find("Minimum=10ms  Maximum=50ms\n"), std::string::npos) << chart;
    const std::vector<std::string> plotted = rows(chart);
    // From 50 down to 10 in steps of 2 makes 20 steps and so 21 rows. Row n stands for level 50 -
    // 2n: row 15 is 20 and row 19 is 12.
    ASSERT_EQ(plotted.size(), 21u) << chart;
    // Oldest first: 118 empty entries, then 10, then 50 in the last column.
    EXPECT_EQ(plotted.front(), row(50, std::string(119, '-') + "#"));
    // 48 is no multiple of ten, so its empty cells are blanks where those of 50 are dashes.
    EXPECT_EQ(plotted[1], row(48, std::string(119, ' ') + "#"));
    EXPECT_EQ(plotted[15], row(20, std::string(119, '-') + "#"));
    EXPECT_EQ(plotted[19], row(12, std::string(119, ' ') + "#"));
    // Both samples reach level 10, so the last two columns are filled. The level is a multiple of
    // ten, but this is the 21st row and has no grid line.
    EXPECT_EQ(plotted.back(), row(10, std::string(118, ' ') + "##"));
}

// Rows below the 17th draw no grid line, even at a multiple of ten.
TEST_F(Histories, TheLowestRowsDrawNoGrid)
{
    // These two values give 21 rows in steps of 10, from 300 down to 100. Every level is then a
    // multiple of ten, and only the position of a row decides whether it has a grid line.
    for (unsigned long latency : {100ul, 300ul}) {
        manager().RecordLatency(latency);
        manager().RecordLatencyHistory();
    }
    const std::vector<std::string> plotted = rows(latencyChart());
    ASSERT_EQ(plotted.size(), 21u);
    // Index 16 is the 17th row, at 300 - 160 = 140, and the last with dashes. The next, at 130,
    // has blanks.
    EXPECT_EQ(plotted[16], row(140, std::string(119, '-') + "#"));
    EXPECT_EQ(plotted[17], row(130, std::string(119, ' ') + "#"));
}

// In the ambient chart the lower series is the column's base ('#') and the
// higher one stands above it ('*').
TEST(HistoryChart, AmbientColumnsShowTheLowerSeriesAsTheirBase)
{
    const systemhistory::ChartStyle style = {"t",  "  Maximum=", "",  "p",
                                             " l", 1000,         600, systemhistory::CellRule::LowerAsBase};
    // Entries not set below stay 0 and count as empty, so the minimum printed is 20.
    UINT32 pmu[kEntries] = {};
    UINT32 backplane[kEntries] = {};
    // Columns 0 to 2: PMU above, backplane above, both equal.
    pmu[0] = 30, backplane[0] = 20;
    pmu[1] = 20, backplane[1] = 30;
    pmu[2] = 30, backplane[2] = 30;
    std::ostringstream out;
    // With 0 as the ring's index, entry 0 is the oldest and is drawn at the left edge, so entries
    // 0 to 2 become columns 0 to 2.
    systemhistory::drawChart(out, style, pmu, backplane, 0);
    const std::string chart = out.str();
    EXPECT_NE(chart.find("Minimum=20  Maximum=30\n\np l\n\n"), std::string::npos) << chart;
    const std::vector<std::string> plotted = rows(chart);
    ASSERT_EQ(plotted.size(), 21u) << chart;
    // The level and its bar take the first 11 characters of a row, so position 11 is column 0.
    const auto columns = [](const std::string& line) { return line.substr(11, 3); };
    EXPECT_EQ(columns(plotted[0]), "---");  // level 40, a grid line
    // The mark follows the series: '*' for the PMU and '#' for the backplane. Column 0 has PMU 30
    // over backplane 20 and shows '*' at 30 and '#' at 20. Column 1 has the values exchanged and
    // shows '#' at 30 and '*' at 20. Where both are equal, as in column 2, '#' is drawn.
    EXPECT_EQ(columns(plotted[10]), "*##"); // level 30
    EXPECT_EQ(columns(plotted[20]), "#*#"); // level 20
}

// The CPU chart marks a column where either of its two series reaches.
TEST_F(Histories, CpuChartMarksWhereEitherSeriesReaches)
{
    kernelstandin::state().pmuTemps.TempSen0 = 40;
    manager().RecordCpuTempHistory();
    kernelstandin::state().pmuTemps.TempSen0 = 60;
    manager().RecordCpuTempHistory();
    std::ostringstream out;
    manager().DumpCpuTempHistory(out);
    const std::vector<std::string> plotted = rows(out.str());
    ASSERT_FALSE(plotted.empty()) << out.str();
    // Cells start at position 11, so 129 is column 118 and the two characters are the newest
    // samples. Both 40 and 60 reach the lowest row.
    EXPECT_EQ(plotted.back().substr(129, 2), "**") << out.str();
    EXPECT_NE(out.str().find("Minimum=40  Maximum=60\n\nCPU temperature Plot:\n"), std::string::npos);
}

// The value is the entry before the index. When the index has wrapped to 0, that entry is the
// ring's last one and not one below the start.
TEST_F(Histories, TheBackplaneValueIsTheLastSampleAlsoAfterTheRingWraps)
{
    kernelstandin::State& kernel = kernelstandin::state();
    for (unsigned i = 0; i < kEntries; ++i) {
        // CurAvgTemp feeds the backplane value, and a different number on every turn shows that
        // the newest sample is returned. TempSen1 goes into the ambient ring and stays at 50.
        kernel.pmuTemps.CurAvgTemp = static_cast<UINT8>(i);
        kernel.pmuTemps.TempSen1 = 50;
        manager().RecordAmbientTempHistory();
        EXPECT_EQ(manager().GetBackPlaneTempValue(), i);
    }
    // kEntries samples bring the index back to where it began, so this also needs the ambient ring
    // to have been at 0 before the test.
    EXPECT_EQ(manager().mAmbientTempIndex, 0u);
    EXPECT_EQ(manager().GetBackPlaneTempValue(), kEntries - 1);
    EXPECT_EQ(manager().mAmbientTempHistory[kEntries - 1], 50);
}

TEST_F(Histories, AFailedPmuCallChangesNoRing)
{
    kernelstandin::State& kernel = kernelstandin::state();
    kernel.pmuTemps = {5, 60, 33, 200, {}, 44, 55};
    kernel.pmuVoltages = {12000, 8400};
    // The indexes are remembered and not taken as 0, because other tests may have moved these
    // rings on.
    const unsigned cpu = manager().mCpuTempIndex;
    const unsigned battery = manager().mBatteryVoltIndex;
    const unsigned ambient = manager().mAmbientTempIndex;
    const unsigned fan = manager().mFanSpeedIndex;
    kernel.pmuResult = -1;
    manager().RecordCpuTempHistory();
    manager().RecordBatVoltHistory();
    manager().RecordAmbientTempHistory();
    manager().RecordFanSpeedHistory();
    EXPECT_EQ(manager().mCpuTempIndex, cpu);
    EXPECT_EQ(manager().mBatteryVoltIndex, battery);
    EXPECT_EQ(manager().mAmbientTempIndex, ambient);
    EXPECT_EQ(manager().mFanSpeedIndex, fan);
    // The index points at the entry to be written next, so a failed call that stored its value
    // without moving on would show here.
    EXPECT_NE(manager().mBatteryVoltHistory[battery], 8400u);

    kernel.pmuResult = 0;
    manager().RecordBatVoltHistory();
    manager().RecordFanSpeedHistory();
    EXPECT_EQ(manager().mBatteryVoltHistory[battery], 8400u);
    // The AC rail and the battery share one index, so a single recording fills the same entry in
    // both rings.
    EXPECT_EQ(manager().mAcRailVoltHistory[battery], 12000u);
    EXPECT_EQ(manager().mFanSpeedHistory[fan], 200u);
    EXPECT_EQ(manager().mBatteryVoltIndex, (battery + 1) % kEntries);
}

TEST(Uptime, TextsOfItsUnits)
{
    // Units above the first one that is not zero are left out, but every smaller unit is printed
    // even at zero: 3601 seconds is one hour and one second and still shows "0 mins".
    const struct {
        unsigned long long seconds;
        const char* text;
    } cases[] = {
        {0, ""},
        {59, "59 secs"},
        {300, "5 mins, 0 secs"},
        {3601, "1 hrs, 0 mins, 1 secs"},
        {86400 + 30, "1 days, 0 hrs, 0 mins, 30 secs"},
        {2 * 86400 + 3 * 3600 + 4 * 60 + 5, "2 days, 3 hrs, 4 mins, 5 secs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemhistory::uptimeText(c.seconds), c.text) << c.seconds;
    }
}

TEST(Uptime, CommandPrintsTheLocalTimeAndTheUptime)
{
    consoletest::Run run = consoletest::run({"uptime"});
    EXPECT_EQ(run.result, 0);
    // Each unit is optional because the uptime of the machine running the test is not known. The
    // expression fixes only the format and the order of the units.
    static const std::regex line(
        R"(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d: up (\d+ days, )?(\d+ hrs, )?(\d+ mins, )?(\d+ secs)?\n)");
    EXPECT_TRUE(std::regex_match(consoletest::body(run.output), line)) << run.output;
}

class PmuCommands : public ::testing::Test {
protected:
    void TearDown() override { kernelstandin::state().pmuResult = 0; }
};

TEST_F(PmuCommands, TemperaturesOfThePmuTheBaysAndTheCores)
{
    // The values are given by position. All of them differ, so a field printed in the wrong place
    // would show.
    kernelstandin::state().pmuTemps = {5, 61, 38, 120, {30, 31, 32, 33, 34, 35, 36, 37}, 55, 47};
    consoletest::Run run = consoletest::run({"showPMUTemps"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(consoletest::body(run.output),
              "PMU Maximum temp = 61C, Average temp = 38C, Fan speed = 120, Sampling period = 5 sec\n"
              "Slot 0: 30 C, Slot 1: 31 C, Slot 2: 32 C, Slot 3: 33 C, \n"
              "Slot 4: 34 C, Slot 5: 35 C, Slot 6: 36 C, Slot 7: 37 C, \n"
              "  CPU Core Temp = 55 C, PMU Core Temp = 47C\n\n");
}

TEST_F(PmuCommands, StateOfThePmuAndAnUnknownStateAsUnknown)
{
    kernelstandin::State& kernel = kernelstandin::state();
    kernel.pmuState = {};
    // Active time is kept in minutes: 2880 + 180 + 4 = 3064 is printed as 2 days, 3 hours and 4
    // minutes. The 5 seconds and 7 milliseconds are joined as 5.007, with the milliseconds padded
    // to three digits.
    kernel.pmuState.ActiveMin = 2 * 1440 + 3 * 60 + 4;
    kernel.pmuState.ActiveSec = 5;
    kernel.pmuState.ActiveMsec = 7;
    kernel.pmuState.ActiveCycles = 11;
    kernel.pmuState.PowerCycles = 12;
    // Backup times are in minutes too and are split into hours and minutes: 65 is 001:05, 125 is
    // 002:05 and 6001 is 100:01.
    kernel.pmuState.BackupPrev = 65;
    kernel.pmuState.BackupMax = 125;
    kernel.pmuState.BackupAccum = 6001;
    kernel.pmuState.BackupCycles = 1;
    kernel.pmuState.BkupCompCycles = 2;
    kernel.pmuState.BkupFailedCycles = 3;
    kernel.pmuState.BkupFlagCycles = 4;
    // The high byte, 0x06, is the state and the low byte, 0x02, tells whether the DRAM data was
    // valid, as the first two lines of the text show.
    kernel.pmuState.StateFlags = 0x0602;
    consoletest::Run run = consoletest::run({"showPMUState"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(consoletest::body(run.output),
              "PMU state machine current state is 'NORMAL' [0x06]\n"
              "PMU reports the DRAM data was VALID at bootup [0x2]\n"
              "Accumulated Up-time = 2 days: 3 hours: 4 minutes: 5.007 seconds\n"
              "  (11 Active cycles, 12 Power cycles)\n"
              "  Latest battery backup time      = 001:05 (hhh:mm)\n"
              "  Longest battery backup time     = 002:05 (hhh:mm)\n"
              "  Accumulated battery backup time = 100:01 (hhh:mm)\n"
              "  (1 Backup cycles, 2 Completed cycles, 3 Failed cycles, 4 Backup flags)\n");

    // Both values have a low byte of 0, which reads as INVALID, and a high byte without a name of
    // its own: 0x09 and 0xFF. An unknown state is printed with its number and the command still
    // succeeds.
    for (UINT16 flags : {UINT16{0x0900}, UINT16{0xFF00}}) {
        kernel.pmuState.StateFlags = flags;
        run = consoletest::run({"showPMUState"});
        EXPECT_EQ(run.result, 0);
        char head[160];
        snprintf(head, sizeof head,
                 "PMU state machine current state is 'UNKNOWN' [0x%02x]\n"
                 "PMU reports the DRAM data was INVALID at bootup [0x0]\n",
                 flags >> 8);
        EXPECT_TRUE(consoletest::body(run.output).starts_with(head)) << run.output;
    }
}

TEST_F(PmuCommands, BatteryVoltages)
{
    kernelstandin::state().pmuVoltages = {12050, 8390};
    consoletest::Run run = consoletest::run({"showBattState"});
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(consoletest::body(run.output),
              "AC rail = 12050mV, battery = 8390mV (NOTE: batt voltage inaccurate when charging)\n");
}

TEST_F(PmuCommands, APmuThatDoesNotAnswerFailsEachCommand)
{
    // Every PMU call now fails. The temperature and state commands report it on the debug console,
    // the battery command in its own output, and all three return -1.
    kernelstandin::state().pmuResult = -1;
    const struct {
        const char* command;
        const char* output;
        const char* debugLine;
    } cases[] = {
        {"showPMUTemps", "", "**SystemManager**: Get PMU temps syscall failed\n"},
        {"showPMUState", "", "**SystemManager**: Get PMU state syscall failed\n"},
        {"showBattState", "Syscall to get Cache Battery information failed\n", ""},
    };
    for (const auto& c : cases) {
        consoletest::Run run;
        // The debug console is captured around the run, while the command's own output comes back
        // in `run`. Keeping them apart shows where each message went.
        const std::string debug = testconsole::consoleOf([&] { run = consoletest::run({c.command}); });
        EXPECT_EQ(run.result, -1) << c.command;
        EXPECT_TRUE(consoletest::body(run.output).starts_with(c.output)) << run.output;
        EXPECT_NE(debug.find(c.debugLine), std::string::npos) << c.command << ": " << debug;
    }
}

TEST(StatusDump, ItsLinesInOrder)
{
    // The serial number comes from the kernel through the transport.
    HRManager::GetInstance()->setTransport(USBTransport::GetInstance());
    kernelstandin::state().pmuTemps = {5, 61, 38, 120, {}, 55, 47};
    kernelstandin::state().pmuVoltages = {12050, 8390};
    // The offset is in minutes. -90 is one and a half hours behind, and the dump puts the sign on
    // both parts: -1h-30m.
    HAManager::GetInstance()->mGMTOffset = -90;
    std::ostringstream out;
    manager().Dump(out, true);
    // Put back before the checks, because a failing ASSERT_NE leaves the test at once and would
    // keep the offset for later tests.
    HAManager::GetInstance()->mGMTOffset = 0;
    const std::string dump = out.str();
    size_t at = 0;
    for (const char* text : {"\nIXO version: ", "\nBuild Date: ", "\nTime now: ", "\nTimeZone: -1h-30m\n",
                             "\nSystem has been up ", "\n\nBackplane S/N : QV00000500001\n\n", "PMU Maximum temp = 61C",
                             "AC rail = 12050mV", "SYSTEM LOGICAL STATUS\n\n",
                             "batState = ON, mountState = BOOTING, tieringMode = LOGICAL, transactional tier size = "
                             "20 zones with 0 reserved for metadata\n\n"}) {
        // Each search starts at the previous match, so a line that is present but too early in the
        // dump fails like a missing one.
        const size_t found = dump.find(text, at);
        ASSERT_NE(found, std::string::npos) << text << "\n" << dump;
        at = found;
    }
    // The search above would accept the version line anywhere; this ties it to the very start.
    EXPECT_TRUE(dump.starts_with("\nIXO version: "));
}

} // namespace
