/*
 * Exercises trace switches from two sides: console commands given to run(), whose result and
 * output are compared, and stream writes captured with consoleOf(). A switch can be found by
 * commands from its construction to its destruction, by its group, name and type. The global
 * enable and the redirection to WV act on all switches at once, so the fixture puts them back
 * after each test. Traced text reaches the console when its newline arrives, with a time stamp in
 * front, which is why most text checks are regular expressions that begin with kStamp.
 */
#include "ixo/foundation/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "ixo/foundation/LowerCase.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"

using consoletest::body;
using consoletest::run;
using testconsole::consoleOf;
using testconsole::linesOf;

namespace {

// The stamp always has 25 characters: 10 for the date, a comma, 11 for the time with hundredths,
// and " : ". TracefFormatsAndCutsLongText relies on that length.
const char* const kStamp = R"(\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}\.\d{2} : )";

// The seconds since the epoch, in hundredths, of a line's time stamp.
long long stampHundredths(const std::string& line)
{
    tm local{};
    int hundredths = 0;
    sscanf(line.c_str(), "%d-%d-%d,%d:%d:%d.%d", &local.tm_year, &local.tm_mon, &local.tm_mday, &local.tm_hour,
           &local.tm_min, &local.tm_sec, &hundredths);
    // struct tm counts years from 1900 and months from 0, so a printed 2027-01 becomes 127 and 0.
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // -1 leaves it to mktime() to find out whether daylight saving time applies to that local
    // time.
    local.tm_isdst = -1;
    return static_cast<long long>(mktime(&local)) * 100 + hundredths;
}

long long nowHundredths()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // One hundredth is 10000000 ns and the division truncates, so 0.129 s counts as 12 hundredths.
    return static_cast<long long>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
}

class TraceTest : public ::testing::Test {
protected:
    // Runs even when an assertion ends a test early, so neither setting leaks into the next test.
    void TearDown() override
    {
        Trace::SetEnabled(true);
        Trace::SetRedirectToWV(false);
    }

    // Two switches share a group and differ in default state, the third shares a name or type with
    // them but not the group. Patterns can so match two, one or none of them.
    Trace mLowFlow{"tcgroup", "vrbl", "flow", false};
    Trace mHighAlloc{"tcgroup", "vrbh", "alloc", true};
    Trace mOther{"tcother", "vrbh", "flow", true};
};

const std::string kTraceHelp = "Help for trace : \n"
                               "Displays/sets status of individual/group traces.\n"
                               "                  For an individual stream use the form \"group:name:type\"\n"
                               "\n"
                               "\n";
const std::string kMissingColon = "Missing colon, use format GroupName:TraceName:TraceType (where the colons are "
                                  "required even if a given field is empty)\n";
const std::string kTooFewOrMany = "Too many or too few parameters\n"
                                  "trace list - list all traces\n"
                                  "trace <GroupName:TraceName:TraceType> on|off|toggle|default\n";

struct CommandCase {
    std::initializer_list<std::string> words;
    int result;
    std::string output;
};

// In order: each case sees the states the earlier ones left.
TEST_F(TraceTest, CommandsReportAndSwitchMatchingTraces)
{
    // An empty field matches anything: "tcgroup::" reaches two switches, "tcgroup::alloc" one.
    // Words that only begin with on or off are accepted, as "onward" and "offline" show. The word
    // after the pattern is judged before the pattern itself, so "nocolon maybe" complains about
    // "maybe" and not about the colons.
    const CommandCase cases[] = {
        {{"trace", "tcgroup:vrbl:flow"}, 0, "tcgroup:vrbl:flow is disabled (default state: disabled)\n"},
        {{"trace", "tcgroup::"},
         0,
         "tcgroup:vrbl:flow is disabled (default state: disabled)\n"
         "tcgroup:vrbh:alloc is enabled (default state: enabled)\n"},
        {{"trace", "tcgroup::", "onward"}, 0, "tcgroup:vrbl:flow is enabled\ntcgroup:vrbh:alloc is enabled\n"},
        {{"trace", "tcgroup::alloc", "off"}, 0, "tcgroup:vrbh:alloc is disabled\n"},
        {{"trace", "tcother:vrbh:", "toggle"}, 0, "tcother:vrbh:flow is disabled\n"},
        {{"trace", "tcgroup::", "default"}, 0, "tcgroup:vrbl:flow is disabled\ntcgroup:vrbh:alloc is enabled\n"},
        {{"trace", "tcother:vrbh:flow:", "on"}, -1, "No matching streams found\n" + kTraceHelp},
        {{"trace", "tcgroup:vrbh", "on"}, -1, kMissingColon + kTraceHelp},
        {{"trace", "list", "on"}, -1, kMissingColon + kTraceHelp},
        {{"trace", "nosuchgroup::", "on"}, -1, "No matching streams found\n" + kTraceHelp},
        {{"trace", "a:b:c", "maybe"}, -1, "Unknown parameter maybe\n" + kTraceHelp},
        {{"trace", "nocolon", "maybe"}, -1, "Unknown parameter maybe\n" + kTraceHelp},
        {{"trace"}, -1, kTooFewOrMany + kTraceHelp},
        {{"trace", "tcgroup::", "on", "extra"}, -1, kTooFewOrMany + kTraceHelp},
        {{"tracing"}, 0, "Debug tracing is globally enabled\n"},
        {{"tracing", "maybe"},
         -1,
         "Unknown parameter maybe\nHelp for tracing : \nDisplays/sets status of debug tracing globally\n\n\n"},
        {{"tracing", "on", "now"},
         -1,
         "Too many parameters\nHelp for tracing : \nDisplays/sets status of debug tracing globally\n\n\n"},
        {{"tracing", "offline"}, 0, "Debug tracing is now globally disabled\n"},
        {{"tracing", "on"}, 0, "Debug tracing is now globally enabled\n"},
        {{"wvTrace"}, 0, "Redirect tracing to WV is disabled\n"},
        {{"wvTrace", "maybe"}, -1, "Help for wvTrace : \nRedirect traces to WV events\n\nwvTrace [on | off]\n"},
        {{"wvTrace", "on", "off"}, -1, "Help for wvTrace : \nRedirect traces to WV events\n\nwvTrace [on | off]\n"},
        {{"wvTrace", "on"}, 0, "Redirect tracing to WV is now enabled\n"},
        {{"wvTrace", "off"}, 0, "Redirect tracing to WV is now disabled\n"},
    };
    for (const CommandCase& c : cases) {
        std::vector<std::string> words(c.words);
        // Labels a failure with the first two words; a bare command such as "tracing" has no
        // second one to read.
        SCOPED_TRACE(words.size() > 1 ? words[0] + " " + words[1] : words[0]);
        consoletest::Run r = run(c.words);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(body(r.output), c.output);
    }
    // The low switch is off although "tcgroup:: on extra" came after the default command, so a
    // rejected command switched nothing. The toggle that left mOther off was never undone.
    EXPECT_FALSE(mLowFlow.IsTracing());
    EXPECT_TRUE(mHighAlloc.IsTracing());
    EXPECT_FALSE(mOther.IsTracing());
}

TEST_F(TraceTest, ToggleTwiceAndDefaultRestoreStates)
{
    // Toggling works on each switch by itself: within one command the low one goes on and the high
    // one goes off.
    run({"trace", "tcgroup::", "toggle"});
    EXPECT_TRUE(mLowFlow.IsTracing());
    EXPECT_FALSE(mHighAlloc.IsTracing());
    run({"trace", "tcgroup::", "toggle"});
    EXPECT_FALSE(mLowFlow.IsTracing());
    EXPECT_TRUE(mHighAlloc.IsTracing());

    run({"trace", "tcgroup::", "on"});
    // The extra error bit makes a switch that is on read as off, so the toggle below must turn it
    // on. Had the bit been ignored, the toggle would have turned it off.
    mHighAlloc.setstate(std::ios_base::failbit);
    EXPECT_FALSE(mHighAlloc.IsTracing()) << "a state with further flags counts as off";
    run({"trace", "tcgroup:vrbh:alloc", "toggle"});
    EXPECT_TRUE(mHighAlloc.IsTracing());
    run({"trace", "tcgroup::", "default"});
    EXPECT_FALSE(mLowFlow.IsTracing());
    EXPECT_TRUE(mHighAlloc.IsTracing());
}

TEST_F(TraceTest, ListingIsSortedByGroupAndTheOrderPersists)
{
    std::string listing = body(run({"listTraces", "ignored"}).output);
    std::vector<std::string> lines = linesOf(listing);
    // Two heading lines and four closing lines are there even without any entries; the fixed
    // indexes below depend on them.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Debug tracing is globally enabled");
    EXPECT_EQ(lines[1], "Traces defined:");

    const std::regex entry(R"(([^:]*):([^:]*):(\S*) is (enabled|disabled) \(default state: (enabled|disabled)\))");
    std::vector<std::string> groups;
    size_t count = 0;
    // The first line that does not look like an entry ends the count, and the closing lines must
    // start there. The number of entries is not fixed in the test, because switches from outside
    // the fixture, such as std:cout:data, are listed too.
    for (; 2 + count < lines.size() && std::regex_match(lines[2 + count], entry); ++count) {
        groups.push_back(lines[2 + count].substr(0, lines[2 + count].find(':')));
    }
    // Groups are compared in lower case, so the order ignores case. Nothing is asked about the
    // order within a group.
    EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end(),
                               [](const std::string& a, const std::string& b) { return lowerCopy(a) < lowerCopy(b); }));
    EXPECT_NE(listing.find("\ntcgroup:vrbl:flow is disabled (default state: disabled)\n"), std::string::npos);
    EXPECT_NE(listing.find("\nstd:cout:data is enabled (default state: enabled)\n"), std::string::npos);

    // Headings, entries and closing lines must account for the whole listing: 4 entries make 10
    // lines.
    ASSERT_EQ(lines.size(), 2 + count + 4) << listing;
    EXPECT_EQ(lines[2 + count], "End of Traces list, with: ");
    EXPECT_EQ(lines[3 + count], "  " + std::to_string(count) + " tracers of " + std::to_string(sizeof(Trace)) +
                                    " bytes for a total of " + std::to_string(count * sizeof(Trace)) + " bytes");
    // Only the form of the last two lines is checked, not their byte counts.
    EXPECT_TRUE(std::regex_match(lines[4 + count], std::regex(R"(  \d+ bytes used in strings )")));
    EXPECT_TRUE(std::regex_match(lines[5 + count], std::regex(R"(  \d+ bytes used in containers )")));

    // "trace" walks the registry in the order the listing left.
    std::vector<std::string> shown = linesOf(body(run({"trace", "::"}).output));
    EXPECT_EQ(shown, std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + count));
    // "listing" works like "list", and the text must equal the earlier one in full, so sorting a
    // registry that is already sorted may not move entries of the same group.
    EXPECT_EQ(body(run({"trace", "listing"}).output), listing);
}

TEST_F(TraceTest, LinesAreStampedAndWrittenWhole)
{
    // Pieces from separate statements join into one line under one stamp; the text after the
    // embedded newline starts a second line with a stamp of its own.
    std::string text = consoleOf([this] {
        mHighAlloc << "first " << 42;
        mHighAlloc << " continued\nsecond" << std::endl;
    });
    std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(kStamp) + "first 42 continued"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(std::string(kStamp) + "second"))) << lines[1];

    // Without a newline nothing is written, but the piece is kept beyond this capture and comes
    // out when the next one supplies the newline.
    EXPECT_EQ(consoleOf([this] { mHighAlloc << "unfinished"; }), "");
    EXPECT_TRUE(consoleOf([this] { mHighAlloc << '\n'; }).ends_with(" : unfinished\n"));
}

// Each switch keeps its own unfinished line in a thread, however the
// pieces of two lines alternate; one piece may finish several lines.
TEST_F(TraceTest, PiecesOfTwoSwitchesLinesInOneThreadStayApart)
{
    // Lines appear in the order in which they are completed. The third write finishes "alloc 1
    // end" and "alloc second" and leaves "alloc third" open, so "other 2 end" overtakes it.
    std::string text = consoleOf([this] {
        mHighAlloc << "alloc " << 1;
        mOther << "other " << 2;
        mHighAlloc << " end\nalloc second\nalloc third";
        mOther << " end" << std::endl;
        mHighAlloc << std::endl;
    });
    std::vector<std::string> lines = linesOf(text);
    const std::vector<std::string> expected = {"alloc 1 end", "alloc second", "other 2 end", "alloc third"};
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (size_t i = 0; i < expected.size(); ++i) {
        // The expected text goes into the expression unescaped, so it must hold no characters with
        // a special meaning there.
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(std::string(kStamp) + expected[i]))) << lines[i];
    }
}

TEST_F(TraceTest, StampIsTheTimeOfTheFirstCharacter)
{
    long long begun = 0;
    long long finished = 0;
    std::string text = consoleOf([&] {
        // The clock is read right after the first piece, so a stamp taken with that piece cannot
        // be later than begun. The 60 ms pause is six units of the stamp, so one taken at the end
        // of the line would exceed begun.
        mHighAlloc << "begun";
        begun = nowHundredths();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        finished = nowHundredths();
        mHighAlloc << " finished" << std::endl;
    });
    // The form is asserted first, because stampHundredths() expects a line that starts with a
    // complete stamp.
    ASSERT_TRUE(std::regex_match(text, std::regex(std::string(kStamp) + "begun finished\n"))) << text;
    long long stamp = stampHundredths(text);
    EXPECT_LE(stamp, begun);
    EXPECT_LT(stamp, finished);
}

TEST_F(TraceTest, SwitchedOffTracesWriteNothing)
{
    EXPECT_EQ(consoleOf([this] {
                  mLowFlow << "never shown" << std::endl;
                  tracef(mLowFlow, "%s\n", "never formatted");
              }),
              "");
    // Text written while tracing is globally off is dropped, not held back: after enabling, "back"
    // is the only line to appear.
    std::string text = consoleOf([this] {
        Trace::SetEnabled(false);
        mHighAlloc << "silenced" << std::endl;
        coutTrace << "silenced too" << std::endl;
        tracef(mHighAlloc, "%d\n", 1);
        Trace::SetEnabled(true);
        coutTrace << "back" << std::endl;
    });
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(kStamp) + "back\n"))) << text;
    EXPECT_TRUE(mHighAlloc.IsTracing()) << "the global switch leaves the switches' own states";
    EXPECT_FALSE(mLowFlow.IsTracing());
}

TEST_F(TraceTest, TraceMacroEvaluatesItsOperandsOnlyWhenOn)
{
    int evaluated = 0;
    // Counts its own calls, so the total shows whether the operands of a TRACE were evaluated at
    // all.
    auto counted = [&evaluated] { return ++evaluated; };
    std::string text = consoleOf([&] {
        // A plain << evaluates its operands even when the stream discards them; TRACE has to skip
        // the rest of the statement.
        TRACE(mLowFlow) << counted() << std::endl;
        Trace::SetEnabled(false);
        TRACE(mHighAlloc) << counted() << std::endl;
        Trace::SetEnabled(true);
        TRACE(mHighAlloc) << "shown " << counted() << std::endl;
    });
    EXPECT_EQ(evaluated, 1) << "off by its own switch, then by the global one";
    EXPECT_TRUE(text.ends_with(" : shown 1\n")) << text;
}

TEST_F(TraceTest, RedirectedLinesLeaveTheConsole)
{
    Trace::SetRedirectToWV(true);
    EXPECT_EQ(consoleOf([this] { mHighAlloc << "to the viewer" << std::endl; }), "");
    // Turning the redirection off is enough to bring the switch's lines back to the console; the
    // switch itself is not touched.
    Trace::SetRedirectToWV(false);
    EXPECT_TRUE(consoleOf([this] { mHighAlloc << "to the console" << std::endl; }).ends_with(" : to the console\n"));
}

TEST_F(TraceTest, TracefFormatsAndCutsLongText)
{
    std::string text = consoleOf([this] { tracef(mHighAlloc, "%s:%u %s\n", "Trace.cpp", 12u, "message"); });
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(kStamp) + "Trace.cpp:12 message\n"))) << text;

    std::string longText(5000, 'x');
    text = consoleOf([&] {
        tracef(mHighAlloc, "%s\n", longText.c_str());
        // The cut text has lost its newline and waits as an unfinished line; this std::endl
        // completes it so it can be captured.
        mHighAlloc << std::endl;
    });
    // substr() throws if it starts past the end of the string, so the length is asserted before
    // the 25 characters of the stamp are skipped.
    ASSERT_GT(text.size(), 25u);
    EXPECT_EQ(text.substr(25), std::string(4095, 'x') + "\n") << "the newline past the buffer is cut too";
}

TEST(TraceConstruction, SwitchCreatedOnAnnouncesItself)
{
    // Declared outside the lambda so that the switches outlive the capture and the commands below
    // can find them.
    std::unique_ptr<Trace> on;
    std::unique_ptr<Trace> off;
    std::string text = consoleOf([&] {
        on = std::make_unique<Trace>("tcnew", "vrbm", "flow", true);
        off = std::make_unique<Trace>("tcnew", "vrbl", "flow", false);
    });
    // The announcement is compared whole: it has no time stamp, and the switch created off adds
    // nothing to it.
    EXPECT_EQ(text, "Trace created enabled: tcnew:vrbm:flow\n");
    EXPECT_EQ(body(run({"trace", "tcnew::"}).output),
              "tcnew:vrbm:flow is enabled (default state: enabled)\ntcnew:vrbl:flow is disabled (default state: "
              "disabled)\n");
    // Destroying a switch takes it out of the commands' reach, while the other one of its group
    // stays.
    on.reset();
    EXPECT_EQ(body(run({"trace", "tcnew::"}).output), "tcnew:vrbl:flow is disabled (default state: disabled)\n");
}

TEST(TraceConcurrency, WritersOnOneSwitchNeverTearALine)
{
    Trace shared("tcshared", "vrbl", "flow", true);
    // Must be even, since each pass writes two lines, the even number with tracef() and the odd
    // one piece by piece. The last pass has i = 298 and writes 298 and 299.
    constexpr int kLines = 300;
    std::string text = consoleOf([&] {
        auto writer = [&](char who) {
            // Whole lines and lines written a piece at a time.
            for (int i = 0; i < kLines; i += 2) {
                tracef(shared, "writer %c line %d of the shared switch\n", who, i);
                shared << "writer " << who << " line " << i + 1 << " of the shared switch" << std::endl;
            }
        };
        std::thread a(writer, 'a');
        std::thread b(writer, 'b');
        a.join();
        b.join();
    });
    const std::regex whole(std::string(kStamp) + R"(writer ([ab]) line (\d+) of the shared switch)");
    // Holds keys such as "a0" and "b299". A torn or mixed line fails the match, and a lost one
    // leaves fewer than the 600 keys expected.
    std::set<std::string> seen;
    for (const std::string& line : linesOf(text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        seen.insert(m[1].str() + m[2].str());
    }
    EXPECT_EQ(seen.size(), 2u * kLines);
}

// Two console threads list (which sorts the registry) and switch at once;
// every switch command must reach every switch of its group exactly once.
TEST(TraceConcurrency, ListingAndSwitchingFromTwoThreads)
{
    constexpr int kGroups = 2;
    constexpr int kPerGroup = 24;
    constexpr int kRounds = 150;
    std::vector<std::unique_ptr<Trace>> switches;
    for (int g = 0; g < kGroups; ++g) {
        for (int i = 0; i < kPerGroup; ++i) {
            switches.push_back(
                std::make_unique<Trace>("tcrace" + std::to_string(g), "vrbl", "t" + std::to_string(i), false));
        }
    }
    // Both threads add to this counter, and each stops before its next round once it is above
    // zero, so one fault does not repeat through all rounds.
    std::atomic<int> failures{0};
    // Each thread switches only its own group, so the state it reads back cannot be changed by the
    // other one. It does look for the switches of both groups in every listing.
    auto console = [&](int group) {
        std::string pattern = "tcrace" + std::to_string(group) + "::";
        for (int round = 0; round < kRounds && failures == 0; ++round) {
            std::string listing = body(run({"listTraces"}).output);
            for (const auto& s : switches) {
                // The newline in front and " is " behind pin down one entry; without the latter,
                // "t1" would also be found in "t10" to "t19".
                std::string line = "\n" + s->GetGroup() + ":vrbl:" + s->GetType() + " is ";
                size_t at = listing.find(line);
                // The second search starts just past the first hit, so an entry that is missing
                // and one that is listed twice both count as failures.
                if (at == std::string::npos || listing.find(line, at + 1) != std::string::npos) {
                    ++failures;
                }
            }
            // Even rounds switch on and odd ones off. The switches start off, so each command has
            // a real change to make.
            bool on = round % 2 == 0;
            std::string reported = body(run({"trace", pattern, on ? "on" : "off"}).output);
            // The command reports one line per switch it reached, so 24 newlines are due.
            if (std::count(reported.begin(), reported.end(), '\n') != kPerGroup) {
                ++failures;
            }
            for (int i = 0; i < kPerGroup; ++i) {
                // The vector was filled group by group: group 0 has places 0 to 23 and group 1 has
                // 24 to 47.
                if (switches[group * kPerGroup + i]->IsTracing() != on) {
                    ++failures;
                }
            }
        }
    };
    std::thread first(console, 0);
    std::thread second(console, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
}

} // namespace
