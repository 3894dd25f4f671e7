// The utilisation daemon on the booted appliance with its pack loaded: its
// capacity command, the timer thread's scheduler ticks and history
// samples, the crash-time reboot reason it renews, and the standby it
// brings on when no host transport comes up within 300 board seconds of
// its loop's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

// Board time runs five times faster: the 30-second steps come every 6 s,
// and the standby about 60 s after the loop starts, late enough that the
// checks before it end first on a loaded machine.
constexpr double kClockScale = 5;
constexpr long kTicksPerSecond = 60;
// Time enough for one command's reply on a loaded machine.
constexpr std::chrono::seconds kReplyLimit{20};

class UtilizationDaemonSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// The console read reply by reply: each from where the last one ended to
// the end of its closing text, without the kernel shell's "value = " lines,
// which may land anywhere in the process's output.
class Replies {
public:
    explicit Replies(Appliance& unit) : mUnit(unit), mEnd(unit.console().size()) {}

    // Empty (with the console in `why`) when no reply comes. Another
    // thread's trace may cut into the closing text: a reply without it is
    // asked for again.
    std::string of(const std::string& line, const char* last, std::string* why)
    {
        const auto deadline = std::chrono::steady_clock::now() + Appliance::kBootLimit;
        bool replied = false;
        while (!replied && std::chrono::steady_clock::now() < deadline) {
            mUnit.type(line);
            replied = mUnit.expectInOrder({last}, why, kReplyLimit);
        }
        if (!replied) {
            return "";
        }
        const size_t begin = mEnd;
        mEnd = mUnit.lastFound() + strlen(last);
        std::string text = mUnit.console().substr(begin, mEnd - begin);
        static const std::regex kShellValue("value = -?\\d+ = 0x[0-9a-f]+\n");
        return std::regex_replace(text, kShellValue, "");
    }

private:
    Appliance& mUnit;
    size_t mEnd;
};

// The board tick of the background scheduler's last queue boost, which its
// tick makes; -1 when the state does not come. Another thread's trace may
// cut into the line: such a reply is asked for again.
long lastQueueBoost(Replies& replies, std::string* why)
{
    static const std::regex kBoost("Last queue reset time: (\\d+) ticks");
    for (int asked = 0; asked < 5; ++asked) {
        const std::string state =
            replies.of("ixo bgsched state", "(End of state for background scheduler 'gbgs')", why);
        if (state.empty()) {
            return -1;
        }
        std::smatch found;
        if (std::regex_search(state, found, kBoost)) {
            return std::stol(found[1]);
        }
        *why = "no queue boost in:\n" + state;
    }
    return -1;
}

// The entries a history chart shows on its lowest row, where every sample
// of a steady reading is drawn; -1 when the chart does not come.
int chartedSamples(Replies& replies, const std::string& command, std::string* why)
{
    const std::string chart = replies.of("ixo " + command, "-5mins       Now\n", why);
    const size_t axis = chart.rfind("\n          +-");
    if (axis == std::string::npos) {
        return -1;
    }
    const size_t rowStart = chart.rfind('\n', axis - 1) + 1;
    const std::string row = chart.substr(rowStart, axis - rowStart);
    return int(std::count_if(row.begin(), row.end(), [](char c) { return c == '#' || c == '*'; }));
}

// Asks `read` until it answers above `than`; the answer, or -1. The pause
// only spaces the questions.
template <typename Read>
long readAbove(long than, Read read)
{
    const auto deadline = std::chrono::steady_clock::now() + Appliance::kBootLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const long value = read();
        if (value < 0 || value > than) {
            return value;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

TEST_F(UtilizationDaemonSystem, ALoadedPackTicksSamplesStampsAndFallsIntoStandbyWithoutTransports)
{
    Appliance unit(state().string(), kClockScale);
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"DiskUtilizationDaemon LoadDiskPack passed", kStartupEnd}, &why)) << why;

    // A fresh pack's whole capacity is free. The command's lines come out as
    // it runs, where other threads' traces may cut in: a reply without them
    // is asked for again.
    ASSERT_TRUE(unit.typeUntilReplyHolds(
        "ixo capacity now", {"Calculating capacity now\n", "Capacity meter under control of the "},
        {"User Capacity Free         = ", "TiB (100.00%)\n", "User Capacity Used         = 0B (0.00%)\n"}, &why))
        << why;
    ASSERT_TRUE(unit.expectInOrder({"array\n"}, &why)) << why;
    unit.type("ixo setWatermarks 9500 9000");
    ASSERT_TRUE(unit.expectInOrder({"Error: Low = 9500 is not less than High = 9000"}, &why)) << why;

    Replies replies(unit);
    // Two successive ticks of the scheduler, at least its period apart
    // (counted in whole seconds, so a little over four).
    const long first = lastQueueBoost(replies, &why);
    ASSERT_GE(first, 0) << why;
    const long second = readAbove(first, [&] { return lastQueueBoost(replies, &why); });
    ASSERT_GT(second, first) << why;
    const long third = readAbove(second, [&] { return lastQueueBoost(replies, &why); });
    ASSERT_GT(third, second) << why;
    EXPECT_GE(third - second, 4 * kTicksPerSecond);

    // The 30-second histories of the system manager gain entries.
    for (const char* history : {"batVoltHistory", "cpuTempHistory"}) {
        SCOPED_TRACE(history);
        const int before = chartedSamples(replies, history, &why);
        ASSERT_GE(before, 0) << why;
        EXPECT_GT(readAbove(before, [&] { return chartedSamples(replies, history, &why); }), before) << why;
    }

    // The reason a crash would leave names the time of the last stamp,
    // renewed while the unit runs.
    static const std::regex kCrashReason("Unexpected reboot - possible OS crash around "
                                         "[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4}");
    const std::string reasonFile = (state() / "bd0" / "RebootReason").string();
    std::string stamped;
    ASSERT_TRUE(testwait::eventually(
        [&] {
            stamped = teststate::hostRead(reasonFile);
            return std::regex_match(stamped, kCrashReason);
        },
        Appliance::kBootLimit))
        << stamped;
    std::string renewed;
    EXPECT_TRUE(testwait::eventually(
        [&] {
            renewed = teststate::hostRead(reasonFile);
            return renewed != stamped && std::regex_match(renewed, kCrashReason);
        },
        Appliance::kBootLimit))
        << stamped << " / " << renewed;

    // 300 board seconds after the loop started.
    ASSERT_TRUE(unit.expectInOrder(
        {"Transports are not ACTIVE. Falling in to standby.", "***** SYSTEM STANDBY COMPLETE *****"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
