#include "ixo/debug/SpeedCommand.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "tests/ixo/debug/ConsoleFrom.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"

using consoletest::body;
using consoletest::consoleFrom;
using consoletest::run;

namespace {

using u64 = unsigned long long;

// The command's console lines without their time stamps; a line without
// one fails.
std::vector<std::string> unstampedLines(const std::string& console)
{
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}\.\d{2} : )");
    std::vector<std::string> lines;
    std::istringstream text(consoleFrom(console, "Speed command run"));
    for (std::string line; std::getline(text, line);) {
        std::smatch prefix;
        EXPECT_TRUE(std::regex_search(line, prefix, stamp)) << line;
        lines.push_back(prefix.suffix());
    }
    return lines;
}

std::string speedText(u64 bytesPerSecond)
{
    std::ostringstream text;
    SizeDumper(bytesPerSecond).dump(text, 2) << "/s";
    return text.str();
}

struct Figures {
    u64 microseconds;
    u64 picoseconds;
};

// A timing line's figures, checked against what one test covers: the
// picoseconds per byte lie where the truncated microseconds put them.
Figures timingFigures(const std::string& line, const std::string& label, u64 bytes)
{
    static const std::regex figures(R"(^(\d+)us (\d+)ps each$)");
    Figures read{};
    std::smatch match;
    std::string rest = line.substr(std::min(label.size(), line.size()));
    EXPECT_TRUE(line.starts_with(label)) << line;
    if (!std::regex_match(rest, match, figures)) {
        ADD_FAILURE() << line;
        return read;
    }
    read = {std::stoull(match[1]), std::stoull(match[2])};
    EXPECT_GE(read.picoseconds, read.microseconds * 1000000 / bytes) << line;
    EXPECT_LE(read.picoseconds, ((read.microseconds + 1) * 1000000 - 1) / bytes) << line;
    return read;
}

struct Size {
    std::string label;
    u64 bytes;
};

TEST(SpeedCommand, ReportsEveryTestOnTheConsoleAndNothingToTheCaller)
{
    consoletest::Run result;
    std::vector<std::string> lines = unstampedLines(testconsole::consoleOf([&] {
        result = run({"speed", "ignored", "words"});
    }));

    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(body(result.output), "");

    const Size sizes[] = {{"L1 (2K)", 2048000000}, {"L2 (128K)", 1310720000}, {"16MB", 1677721600}};
    const char* const tests[] = {
        " memory read execution time (per dword) = ", " memory pre-read then write execution time (per dword) = ",
        " memory write execution time (per dword) = ", " memory copy execution time (per dword) = "};
    ASSERT_EQ(lines.size(), 6u + 3 * 8 + 2);
    EXPECT_EQ(lines[0], "Speed command run - please wait while tests execute...");
    EXPECT_EQ(lines[1], "CPU code speed test");
    EXPECT_EQ(lines[2], "-------------------");
    EXPECT_EQ(lines[4], "Data access speed test");
    EXPECT_EQ(lines[5], "----------------------");

    std::smatch loop;
    ASSERT_TRUE(std::regex_match(lines[3], loop,
                                 std::regex(R"(^for loop execution time = (\d+)us (\d+)ps each\.  )"
                                            R"(stop: (\d+) start: (\d+) timebase_us: (\d+)$)")))
        << lines[3];
    const u64 stop = std::stoull(loop[3]);
    const u64 start = std::stoull(loop[4]);
    const u64 tbus = std::stoull(loop[5]);
    EXPECT_EQ(tbus, timebase_us());
    ASSERT_GE(stop, start);
    EXPECT_EQ(std::stoull(loop[1]), (stop - start) / tbus);
    EXPECT_EQ(std::stoull(loop[2]), (stop - start) * 1000000 / tbus / 1000000000);

    size_t at = 6;
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.label);
        for (const char* test : tests) {
            const bool copy = std::string(test).find("copy") != std::string::npos;
            Figures figures = timingFigures(lines[at++], size.label + test, size.bytes);
            const u64 moved = copy ? 2 * size.bytes : size.bytes;
            const u64 speed = figures.microseconds == 0 ? 0 : moved / figures.microseconds * 1000000;
            EXPECT_EQ(lines[at++], size.label + " memory access speed = " + speedText(speed));
        }
        if (at < lines.size()) {
            EXPECT_EQ(lines[at++], "");
        }
    }
}

} // namespace
