#include "ixo/debug/DhrystoneCommand.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/vx/tickLib.h"
#include "tests/ixo/debug/ConsoleFrom.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"

using consoletest::body;
using consoletest::consoleFrom;
using consoletest::run;

namespace {

std::string reportOf(unsigned long long microseconds)
{
    return testconsole::consoleOf([&] { dhryReport(microseconds); });
}

const std::string kTooSmallTail = "Please increase number of runs from 40000000\n\n";

TEST(DhrystoneReport, TwoSecondsIsTheLeastMeaningfulTime)
{
    EXPECT_EQ(reportOf(1999999), "Measured time (1999999 us) too small to obtain meaningful results\n" + kTooSmallTail);
    EXPECT_EQ(reportOf(0), "Measured time (0 us) too small to obtain meaningful results\n" + kTooSmallTail);
    EXPECT_EQ(reportOf(2000000), "Register option selected?  NO\n"
                                 "Total runtime:                              2000000 us\n"
                                 "Microseconds for one run through Dhrystone: 0\n"
                                 "Dhrystones per Second:                      20000000\n"
                                 "\n");
}

TEST(DhrystoneReport, FiguresAreTruncatedIntegers)
{
    EXPECT_EQ(reportOf(123456789), "Register option selected?  NO\n"
                                   "Total runtime:                              123456789 us\n"
                                   "Microseconds for one run through Dhrystone: 3\n"
                                   "Dhrystones per Second:                      324000\n"
                                   "\n");
}

const std::string kAnnouncement = R"(\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}\.\d{2} : )"
                                  R"(Dhrystone command run - please wait while tests execute\.\.\.\n)";
const std::string kStart = "\nDhrystone Benchmark, Version 2\\.1 \\(Language: C\\)\n\n"
                           "Execution starts, 40000000 runs through Dhrystone\n"
                           "Execution ends\n\n";

TEST(DhrystoneCommand, ReportsResultsOnTheConsoleAndNothingToTheCaller)
{
    // Board time sped up so that any run passes the threshold.
    vx::clockScaleSet(1000);
    consoletest::Run result;
    const std::string printed = testconsole::consoleOf([&] {
        result = run({"dhrystone", "ignored", "words"});
        vx::clockScaleSet(1);
    });
    std::string console = consoleFrom(printed, "Dhrystone command run");

    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(body(result.output), "");
    std::smatch figures;
    ASSERT_TRUE(std::regex_match(console, figures,
                                 std::regex(kAnnouncement + kStart +
                                            "Register option selected\\?  NO\n"
                                            "Total runtime:                              (\\d+) us\n"
                                            "Microseconds for one run through Dhrystone: (\\d+)\n"
                                            "Dhrystones per Second:                      (\\d+)\n\n")))
        << console;
    const unsigned long long total = std::stoull(figures[1]);
    EXPECT_GE(total, 2000000u);
    EXPECT_EQ(std::stoull(figures[2]), total / 40000000);
    EXPECT_EQ(std::stoull(figures[3]), 40000000000000ull / total);
}

} // namespace
