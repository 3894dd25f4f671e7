// The storage process as a person meets it: the start-up runs to its end,
// the default disks forming a pack, "ixo" lines typed on the serial console go
// through the kernel shell's "ixo" word and the debug message channel to the
// running process, whose answer comes back on the console (the heap's
// reports among them), and the unit powers off and boots again on the same
// state folder.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class Console : public teststate::TempFolderTest {};

using systemtest::kStartupEnd;

TEST_F(Console, IxoLinesTypedOnTheSerialConsoleRunInTheStorageProcess)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n", "Console configured\t[*.........]", "Debug init\t[",
                                    "IdleMonitor Initialize passed\t[", "DeadlockWatchdog Initialize passed\t[",
                                    "Resuming DiskPowerManager monitor thread", kStartupEnd},
                                   &why))
        << why;

    unit.type("ixo help");
    ASSERT_TRUE(unit.expectInOrder(
        {"Executing command 'help' @ ", "Commands defined:\n", "listTraces : ", "perflog : ", "End of command list\n"},
        &why))
        << why;
    unit.type("ixo listTraces");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'listTraces' @ ", "Traces defined:\n",
                                    "perflog:vrbl:flow is disabled (default state: disabled)\n",
                                    "End of Traces list, with: \n"},
                                   &why))
        << why;
    unit.type("ixo perflog state");
    ASSERT_TRUE(unit.expectInOrder(
        {"Executing command 'perflog' @ ", "PerfLog 'global':\nPause reasons: 0\nStatistics:\n"}, &why))
        << why;
    unit.type("ixo perflog pause");
    ASSERT_TRUE(unit.expectInOrder({"Recording pause reasons incremented to 1 for PerfLog 'global'.\n"}, &why)) << why;
    unit.type("ixo noSuchCommand");
    ASSERT_TRUE(unit.expectInOrder(
        {"Command 'noSuchCommand' not found\n", "An error occurred executing the specified command\n"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

// Lines piped in before the unit has booted wait for the kernel shell; the
// end of the input presses the power button only once the storage process
// has run the last one, and the kernel brings the unit down to power off.
TEST_F(Console, PipedLinesRunInTurnAndTheirEndPowersTheUnitOffAfterTheLast)
{
    Appliance unit(root() + "/unit");
    unit.type("help");
    unit.type("ixo help");
    unit.endInput();

    // The commands run while the process is still starting, whose lines
    // may come between the pieces of theirs.
    const std::string ixoTopic = "ixo" + std::string(14, ' ') + "Commands for the IXO array.";
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Attempting to spawn RTP: /bd0/runixo.vxe \n", ixoTopic.c_str(),
                                    "Commands defined:", "End of command list", "ISR: PMU PowerDownReq\n",
                                    "System Hibernation: forceDown\n", "PMU responded to Shutdown system command\n",
                                    "zelko: power off\n"},
                                   &why))
        << why;
    EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
}

// A line that ends the kernel leaves the lines after it to the next boot's
// shell.
TEST_F(Console, LinesUnreadAtAKernelRestartRunInTheNextBoot)
{
    Appliance unit(root() + "/unit");
    unit.type("crashTest");
    unit.type("bspTaskList 0");
    unit.endInput();

    // Two boots and a bring-down: each has the time of one.
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"zelko: board reset\n"}, &why)) << why;
    ASSERT_TRUE(unit.expectInOrder({"zelko: booting ", "Attempting to spawn RTP: /bd0/runixo.vxe \n", "TID 0x"}, &why))
        << why;
    ASSERT_TRUE(unit.expectInOrder({"zelko: power off\n"}, &why)) << why;
    EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    const std::string console = unit.console();
    EXPECT_GT(console.find("TID 0x"), console.find("zelko: board reset")) << console;
}

// The total of one row of "ixo heap calls" in a reply, or -1 when the row
// is not there whole: another thread's trace may cut into it.
long callsTotal(const std::string& reply, const std::string& label)
{
    const std::regex row("(?:^|\\n)" + std::regex_replace(label, std::regex("[()]"), "\\$&") +
                         "(?: - +(\\d+)){4} = (\\d+)\\n");
    std::smatch found;
    return std::regex_search(reply, found, row) ? std::stol(found[2]) : -1;
}

struct HeapCalls {
    long frees = -1;
    long allocations = -1;
};

// The counts of "ixo heap calls", asked again while a row comes cut.
HeapCalls heapCalls(Appliance& unit, std::string* why)
{
    for (int asked = 0; asked < 5; ++asked) {
        unit.type("ixo heap calls");
        if (!unit.expectInOrder({"Executing command 'heap' @ "}, why)) {
            return {};
        }
        const size_t begin = unit.lastFound();
        if (!unit.expectInOrder({"FailedGrow   - "}, why)) {
            return {};
        }
        const std::string reply = unit.console().substr(begin, unit.lastFound() - begin);
        const long frees = callsTotal(reply, "free()    ");
        const long allocated[] = {callsTotal(reply, "malloc()  "), callsTotal(reply, "memalign()"),
                                  callsTotal(reply, "calloc()  ")};
        if (frees >= 0 && std::ranges::none_of(allocated, [](long total) { return total < 0; })) {
            return {frees, allocated[0] + allocated[1] + allocated[2]};
        }
        *why = "a row of the counts was cut in:\n" + reply;
    }
    return {};
}

// The storage process's blocks come from its per-core heap from start-up
// on: allocations served by the calling core's partition, none failed, and
// the frees counted.
TEST_F(Console, TheHeapCommandShowsTheStartUpsAllocationsOnTheCallingCores)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n", kStartupEnd}, &why)) << why;
    unit.type("ixo heap info");
    // The line after the counts' shows that their line is whole.
    ASSERT_TRUE(unit.expectInOrder({"Heaps:\n", "0: alloc=", "1: alloc=", "2: alloc=", "3: alloc=", "Total: alloc=",
                                    "Number of Alloc() by heap:  ExpectedHeap=", "HeapENV: "},
                                   &why))
        << why;
    const std::string shown = unit.console();
    const std::string counts = shown.substr(shown.rfind("Number of Alloc() by heap:", unit.lastFound()));
    const std::string line = counts.substr(0, counts.find('\n'));
    EXPECT_EQ(line.find("ExpectedHeap=0 "), std::string::npos) << line;
    EXPECT_NE(line.find(" Failures=0"), std::string::npos) << line;
    const HeapCalls calls = heapCalls(unit, &why);
    ASSERT_GE(calls.allocations, 0) << why;
    EXPECT_GT(calls.frees, 0) << why;
    EXPECT_LE(calls.frees, calls.allocations) << unit.console();
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

TEST_F(Console, AUnitBootsAgainOnItsOwnStateFolder)
{
    const std::string state = root() + "/unit";
    for (int boot = 0; boot < 2; ++boot) {
        Appliance unit(state);
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n", kStartupEnd}, &why)) << "boot " << boot << why;
        unit.type("ixo version");
        ASSERT_TRUE(unit.expectInOrder({"Executing command 'version' @ ", "Version Number: "}, &why))
            << "boot " << boot << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }
}

// A line of the process's console: its stamp in host seconds (to the
// hundredth, cut) and the text after it.
struct StampedLine {
    double seconds;
    std::string text;
};

// "YYYY-MM-DD,HH:MM:SS.cc : text"
std::vector<StampedLine> stampedLines(const std::string& console)
{
    std::vector<StampedLine> lines;
    std::istringstream in(console);
    std::string line;
    while (std::getline(in, line)) {
        std::tm stamp{};
        int hundredths = 0;
        int consumed = 0;
        if (sscanf(line.c_str(), "%4d-%2d-%2d,%2d:%2d:%2d.%2d : %n", &stamp.tm_year, &stamp.tm_mon, &stamp.tm_mday,
                   &stamp.tm_hour, &stamp.tm_min, &stamp.tm_sec, &hundredths, &consumed) != 7 ||
            consumed == 0) {
            continue;
        }
        stamp.tm_year -= 1900;
        stamp.tm_mon -= 1;
        lines.push_back({double(timegm(&stamp)) + hundredths / 100.0, line.substr(size_t(consumed))});
    }
    return lines;
}

// The lines the speed command prints itself: headings, the blank lines
// between working sets, results and speeds.
bool isSpeedLine(const std::string& text)
{
    return text.empty() || text.starts_with("---") || text == "CPU code speed test" ||
           text == "Data access speed test" || text.find(" execution time ") != std::string::npos ||
           text.find(" memory access speed = ") != std::string::npos;
}

// Timer 0's 32-bit count at its 250 MHz wraps every 17 board seconds.
constexpr double kTimerWrapSeconds = 4294967296.0 / 250e6;

// What one run of the speed command measured: its intervals and their sum in
// board seconds.
struct SpeedRun {
    int intervals = 0;
    double covered = 0;
};

// Checks each interval a run measured against the host's stamps: it lies
// between the stamp of the command's line before it and the stamp of the
// line that reports it.
SpeedRun checkSpeedRun(const std::string& run, double clockScale)
{
    constexpr double kStampResolution = 0.01;
    SpeedRun checked;
    std::vector<StampedLine> lines = stampedLines(run);
    const StampedLine* previous = nullptr;
    for (const StampedLine& line : lines) {
        if (!isSpeedLine(line.text)) {
            continue;
        }
        size_t at = line.text.find(" execution time ");
        if (previous != nullptr && at != std::string::npos) {
            size_t value = line.text.find("= ", at) + 2;
            double measured = std::stod(line.text.substr(value)) / 1e6;
            double boardWindow = (line.seconds - previous->seconds) * clockScale;
            EXPECT_LE(measured, boardWindow + 2 * kStampResolution * clockScale) << line.text;
            // A count cut to 32 bits is a whole wrap out. Anything short of
            // half a wrap is the host's scheduling: a loaded machine may stop
            // the process for a second between a line and the next timing.
            EXPECT_GE(measured, boardWindow - kTimerWrapSeconds / 2) << line.text;
            checked.covered += measured;
            ++checked.intervals;
        }
        previous = &line;
    }
    EXPECT_EQ(checked.intervals, 13) << run;
    return checked;
}

TEST_F(Console, IxoSpeedIntervalsKeepToBoardTime)
{
    // The runs together span more than a wrap of timer 0. A fast clock would
    // make that one run, but the disk daemon puts a unit whose start-up has
    // not ended five board minutes after its own start in standby, which a
    // loaded machine met at 10x: the clock stays slow and the command runs
    // again until the wrap is covered.
    constexpr double kClockScale = 3;
    constexpr int kMostRuns = 10;
    Appliance unit(root() + "/unit", kClockScale);
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n", kStartupEnd}, &why)) << why;

    double covered = 0;
    for (int run = 0; run < kMostRuns && covered <= kTimerWrapSeconds; ++run) {
        unit.type("ixo speed");
        ASSERT_TRUE(unit.expectInOrder({"Speed command run - please wait while tests execute...\n"}, &why)) << why;
        const size_t begin = unit.lastFound();
        ASSERT_TRUE(unit.expectInOrder({"16MB memory copy execution time", "16MB memory access speed = ", "\n"}, &why,
                                       std::chrono::seconds(240)))
            << why;
        covered += checkSpeedRun(unit.console().substr(begin, unit.lastFound() - begin), kClockScale).covered;
    }
    EXPECT_GT(covered, kTimerWrapSeconds) << "seconds of board time measured: the runs span a wrap of timer 0";
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
