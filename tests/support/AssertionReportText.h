// The texts of a failure report as the tests match them (regular
// expressions): the banner's rule, the calendar time it shows, the banner
// of a failed "1 + 1 == 3", the time stamp of a reboot reason, the
// operator's hints after the first banner, and a whole report around its
// diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace reporttest {

constexpr const char* kRule = R"(\*{63}\n)";
constexpr const char* kCalendar = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d{2}:\d{2}:\d{2} \d{4}\n)";
constexpr const char* kStamp = R"(\d{8} \d{2}:\d{2} )";

// The banner of the failed check "1 + 1 == 3" in an operator() of `file`,
// with what the layers above the base show in it.
inline std::string onePlusOneBanner(const std::string& file, const std::string& version, const std::string& buildDate,
                                    const std::string& uptime, const std::string& timeZone)
{
    return std::string(kRule) + kRule +
           "Assertion failed: 1 \\+ 1 == 3\n"
           "  Failed at:\n"
           "  File       : [^\n]*" +
           file +
           "\n"
           "  Line number: \\d+\n"
           "  Function   : operator\\(\\)\n"
           "  Thread     : 0x[0-9a-f]{8} \\(tHost\\d+\\)\n"
           "  IXO version: " +
           version + "\n  Build date : " + buildDate + "\n  Uptime     : " + uptime + "\n  Time now   : " + kCalendar +
           "  TimeZone   : " + timeZone + "\n" + kRule + kRule;
}

inline std::string hints()
{
    return "\nIf there is no output beyond this point, try doing 'rtpc <rtpId>'\n"
           "If this doesn't complete, you will need to see what threads are blocking\n"
           "this thread using 'tw tHost\\d+' and then use 'tr <threadName>' to resume that thread\n\n";
}

// A report in `out`, matched in three pieces around the diagnostics, whose
// length would take the regex library's recursion too deep for one
// expression: `opening`, then the dump of the test's probe, then from the
// text that ends the diagnostics, `closing`.
inline void expectReportAroundDiagnostics(const std::string& out, const std::regex& opening,
                                          const std::string& diagnosticsEnd, const std::regex& closing)
{
    std::smatch opened;
    ASSERT_TRUE(std::regex_search(out, opened, opening)) << out;
    const size_t probe = out.find("probe dump\n", opened.position(0) + opened.length(0));
    ASSERT_NE(probe, std::string::npos) << out;
    const size_t complete = out.find(diagnosticsEnd, probe);
    ASSERT_NE(complete, std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out.substr(complete), closing)) << out;
}

} // namespace reporttest
