/*
 * Runs the console commands of the host LBA tracker and checks their result, their printed text
 * and what they change in the tracker. A test usually enters onSystemsTracker, which hands it a
 * tracker, prepares state there, sends words through run() and then reads the tracker's fields or
 * cached ranges directly. A result of 0 means the command was carried out; -1 comes with a
 * refusal, a usage text or a help text. Several tests send a series of commands to one tracker, so
 * the order of their cases matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "tests/ixo/rangecache/HlbatConsoleSupport.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiagnosticRegistry.h"

namespace {

using hlbattest::cacheWrite;
using hlbattest::occupyAll;
using hlbattest::onSystemsTracker;
using hlbattest::slotsOf;
using testconsole::expectInOrder;

class HlbatCommands : public hlbattest::TrackerFixture {};

// What the command answered and printed, without the registry's banner.
consoletest::Run run(std::vector<std::string> words)
{
    consoletest::Run ran = consoletest::run(std::move(words));
    ran.output = consoletest::body(ran.output);
    return ran;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// not scanned. It suits outputs where only the opening words are fixed.
bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST_F(HlbatCommands, WithoutAPackOrATrackerTheCommandsRefuse)
{
    // Each line is one that would be accepted or report something with a tracker in place, so the
    // refusal comes from the missing tracker and not from the words.
    const std::vector<std::vector<std::string>> lines = {
        {"readaheadwindow"},
        {"readahead", "invalidate"},
        {"purgeHLBAT", "3"},
        {"showPinnedCROs", "0", "0"},
        {"cropPoint"},
        {"aggressiveBfcPopulate", "show"},
        {"trimLargeWriteRanges", "enable"},
    };
    // This part uses the plain process thread, because onSystemsTracker would already supply a
    // tracker.
    databuffertest::onProcessThread([&] {
        for (const auto& line : lines) {
            SCOPED_TRACE(line[0] + " before the tracker exists");
            const consoletest::Run ran = run(line);
            EXPECT_EQ(ran.result, -1);
            EXPECT_TRUE(startsWith(ran.output, "No disk pack loaded.\n")) << ran.output;
        }
    });
    // Now there is a tracker but, through the false at the end of the call, no pack.
    onSystemsTracker(
        [](HostLbaTracker&) {
            for (const char* command : {"purgeHLBAT", "showPinnedCROs"}) {
                SCOPED_TRACE(command);
                // Two words are one too many for purgeHLBAT, yet the answer is the missing pack
                // and not the usage text: the pack is checked before the words are counted.
                const consoletest::Run ran = run({command, "0", "0"});
                EXPECT_EQ(ran.result, -1);
                EXPECT_TRUE(startsWith(ran.output, "No disk pack loaded.\n")) << ran.output;
            }
            EXPECT_EQ(run({"cropPoint"}).result, 0) << "the crop point needs no pack";
        },
        false);
}

TEST_F(HlbatCommands, PurgeDropsEveryCachedRangeOfTheSetItNames)
{
    // The set number is read in the base its prefix names: 0x3 is hex, 010 is octal and gives 8,
    // and 10 is decimal. Reading stops at the first character that does not fit, so 8x gives 8,
    // and a word without digits gives set 0.
    struct Case {
        const char* word;
        UINT32 set;
    } cases[] = {{"0x3", 3}, {"010", 8}, {"10", 10}, {"8x", 8}, {"none", 0}};
    const UINT32 sets[] = {0, 3, 8, 10};
    onSystemsTracker([&](HostLbaTracker& tracker) {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.word);
            for (UINT32 set : sets) {
                // Only the set purged by the previous case is empty and needs a new range; the
                // others still hold theirs.
                if (rangecachetest::cachedRanges(tracker, set).empty()) {
                    cacheWrite(tracker, set, 64, 8);
                }
            }
            const consoletest::Run ran = run({"purgeHLBAT", test.word});
            EXPECT_EQ(ran.result, 0);
            const std::string set = std::to_string(test.set);
            EXPECT_EQ(ran.output, "Purging all CROs from HLBAT set " + set +
                                      "...\n... done purging all CROs from HLBAT set " + set + ".\n");
            for (UINT32 other : sets) {
                // A set must be empty exactly when it is the one named, so a purge that reaches a
                // neighbouring set fails too.
                EXPECT_EQ(rangecachetest::cachedRanges(tracker, other).empty(), other == test.set) << "set " << other;
            }
            EXPECT_TRUE(tracker.writeWorkerInterlock.Holders().empty()) << "the whole set is given back";
        }
    });
}

// A host write the journal still holds is written back from the cache:
// purged, its write-back would read the zones' older data in its place.
TEST_F(HlbatCommands, PurgeKeepsAHostWriteNotYetWrittenBack)
{
    onSystemsTracker([](HostLbaTracker& tracker) {
        // This range has no outside holder and is the one the first purge should drop.
        cacheWrite(tracker, 0, 0, 8);
        DataStore* pending = tracker.GetMemoryPool()->GetBlocks(1, true, 10, 3600, 1);
        pending->IncRef(); // the journal's, until the write is written back
        IOTracker io(IOTracker::WRITE);
        // The range covers 64 to 72 in set 0, beside the one at 0 to 8, so a single purge meets
        // both kinds.
        ASSERT_EQ(tracker.AddRange(0, 64, 8, *pending, io).value, StatusCode::Success);
        EXPECT_EQ(run({"purgeHLBAT", "0"}).result, 0);
        // The pairs are base and exclusive end: 64 + 8 = 72.
        const std::vector<std::pair<UINT64, UINT64>> kept = {{64, 72}};
        EXPECT_EQ(rangecachetest::cachedRanges(tracker, 0), kept);
        // With the extra reference gone, nothing marks the range as pending any more and the next
        // purge may take it.
        pending->DecRef();
        EXPECT_EQ(run({"purgeHLBAT", "0"}).result, 0);
        EXPECT_TRUE(rangecachetest::cachedRanges(tracker, 0).empty()) << "written back, it goes";
    });
}

TEST_F(HlbatCommands, PurgeAndShowPinnedWithTheWrongWordsPrintTheirUsage)
{
    // The first case for each command holds the explanatory line too; the second gives just the
    // opening, since the output is compared by its start.
    struct Case {
        std::vector<std::string> line;
        const char* usage;
    } cases[] = {
        {{"purgeHLBAT"}, "Usage:\npurgeHLBAT [set]\nPurge all CROS from an HLBAT set\n"},
        {{"purgeHLBAT", "1", "2"}, "Usage:\npurgeHLBAT [set]\n"},
        {{"showPinnedCROs", "0"},
         "Usage:\nshowPinnedCROs <set> <num>\nShow up to <num> pinned (non-LRU) CROs in set <set>\n"},
        {{"showPinnedCROs", "0", "1", "2"}, "Usage:\nshowPinnedCROs <set> <num>\n"},
    };
    onSystemsTracker([&](HostLbaTracker& tracker) {
        // The cached range is there to be lost: a purge without a word that fell back to set 0
        // would remove it.
        cacheWrite(tracker, 0, 0, 8);
        for (const Case& test : cases) {
            SCOPED_TRACE(test.line[0] + " with " + std::to_string(test.line.size() - 1) + " words");
            const consoletest::Run ran = run(test.line);
            EXPECT_EQ(ran.result, -1);
            EXPECT_TRUE(startsWith(ran.output, test.usage)) << ran.output;
        }
        EXPECT_FALSE(rangecachetest::cachedRanges(tracker, 0).empty()) << "nothing purged";
    });
}

TEST_F(HlbatCommands, ShowPinnedTakesTheSetAndTheMaximumInAnyBase)
{
    onSystemsTracker([](HostLbaTracker&) {
        // A maximum of 0 is a valid request that shows nothing, not a usage error.
        const consoletest::Run none = run({"showPinnedCROs", "0", "0"});
        EXPECT_EQ(none.result, 0);
        EXPECT_EQ(none.output, "Dumped 0 CROs (max requested 0)\n");
        // The maximum is echoed after parsing, so octal 010 appears as 8.
        EXPECT_EQ(run({"showPinnedCROs", "0x2", "010"}).output, "Dumped 0 CROs (max requested 8)\n");
    });
}

TEST_F(HlbatCommands, TheCropPointIsDecimal)
{
    // Unlike the purge command, this one knows no prefixes: 010 is 10 and not 8, and 0x10 stops at
    // the x and gives 0. Trailing letters are ignored, and a word without digits sets 0 instead of
    // failing. Two words are refused and leave the value at the 5 set before the call.
    struct Case {
        std::vector<std::string> line;
        int result;
        UINT32 cropPoint;
    } cases[] = {
        {{"cropPoint", "010"}, 0, 10}, {{"cropPoint", "0x10"}, 0, 0},    {{"cropPoint", "25abc"}, 0, 25},
        {{"cropPoint", "abc"}, 0, 0},  {{"cropPoint", "7", "8"}, -1, 5},
    };
    onSystemsTracker([&](HostLbaTracker& tracker) {
        EXPECT_EQ(run({"cropPoint"}).output, "Current cropPoint = 0\n") << "after construction";
        for (const Case& test : cases) {
            SCOPED_TRACE(test.line[1]);
            // No accepted case yields 5, so a command that failed to store its value would be
            // noticed.
            tracker.cropPoint = 5;
            const consoletest::Run ran = run(test.line);
            EXPECT_EQ(ran.result, test.result);
            EXPECT_EQ(tracker.cropPoint, test.cropPoint);
            if (test.result == 0) {
                EXPECT_EQ(ran.output, "") << "setting prints nothing";
            }
        }
        tracker.cropPoint = 12;
        EXPECT_EQ(run({"cropPoint"}).output, "Current cropPoint = 12\n");
    });
}

TEST_F(HlbatCommands, TheTwoSwitchesFollowTheirWords)
{
    // The rows run in order on one tracker, and the last two columns give both switches after the
    // row. The state carries over: aggressive stays true from the third row until the later
    // disable. Words are matched by their beginning, so "enabled" acts as enable and "showme" as
    // show. The output of a refused row is left empty here because its help text is checked
    // separately.
    struct Case {
        std::vector<std::string> line;
        int result;
        const char* output;
        bool aggressive;
        bool trim;
    } cases[] = {
        {{"aggressiveBfcPopulate"}, 0, "Aggressive HLBAT BFC population is disabled\n", false, true},
        {{"trimLargeWriteRanges"}, 0, "Trim large write ranges ENABLED\n", false, true},
        {{"aggressiveBfcPopulate", "enabled"}, 0, "Aggressive HLBAT BFC population ENABLED\n", true, true},
        {{"aggressiveBfcPopulate", "show"}, 0, "Aggressive HLBAT BFC population is ENABLED\n", true, true},
        {{"trimLargeWriteRanges", "disable"}, 0, "Trim large write ranges disabled\n", true, false},
        {{"trimLargeWriteRanges", "showme"}, 0, "Trim large write ranges disabled\n", true, false},
        {{"aggressiveBfcPopulate", "off"}, -1, "", true, false},
        {{"trimLargeWriteRanges", "enable", "now"}, -1, "", true, false},
        {{"aggressiveBfcPopulate", "disable"}, 0, "Aggressive HLBAT BFC population disabled\n", false, false},
        {{"trimLargeWriteRanges", "enable"}, 0, "Trim large write ranges ENABLED\n", false, true},
    };
    onSystemsTracker([&](HostLbaTracker& tracker) {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.line[0] + (test.line.size() > 1 ? " " + test.line[1] : ""));
            const consoletest::Run ran = run(test.line);
            EXPECT_EQ(ran.result, test.result);
            if (test.result == 0) {
                EXPECT_EQ(ran.output, test.output);
            } else {
                EXPECT_TRUE(startsWith(ran.output, "Help for " + test.line[0])) << ran.output;
            }
            // Both switches are checked after every row, so a command that disturbs the other
            // one's switch is caught.
            EXPECT_EQ(tracker.bfcStreamTracker.aggressive.load(), test.aggressive);
            EXPECT_EQ(tracker.trimLargeWriteRanges, test.trim);
        }
    });
}

TEST_F(HlbatCommands, TheRetrySwitchesZeroTheRetryCounts)
{
    // These words too are matched by their beginning, so extra characters after the full name do
    // no harm. The tracker starts with retry disabled, and each row therefore flips the switch.
    struct Case {
        const char* word;
        const char* output;
        bool disabled;
    } cases[] = {
        {"enableretry", "Readahead retry enabled\n", false},
        {"disableretryNow", "Readahead retry disabled\n", true},
        {"enableretry!", "Readahead retry enabled\n", false},
    };
    onSystemsTracker([&](HostLbaTracker& tracker) {
        EXPECT_TRUE(tracker.readaheadRetryDisabled) << "after construction";
        for (const Case& test : cases) {
            SCOPED_TRACE(test.word);
            // The counts are made nonzero on every pass; otherwise the zeros left by the previous
            // command would hide one that does not clear them.
            tracker.readaheadStats.retryWaitForReadahead = 4;
            tracker.readaheadStats.failedRetries = 2;
            const consoletest::Run ran = run({"readaheadwindow", test.word});
            EXPECT_EQ(ran.result, 0);
            EXPECT_EQ(ran.output, test.output);
            EXPECT_EQ(tracker.readaheadRetryDisabled, test.disabled);
            EXPECT_EQ(tracker.readaheadStats.retryWaitForReadahead, 0u);
            EXPECT_EQ(tracker.readaheadStats.failedRetries, 0u);
        }
    });
}

TEST_F(HlbatCommands, InvalidateClearsTheWindowsOfEveryLun)
{
    onSystemsTracker([](HostLbaTracker& tracker) {
        for (UINT32 lun : {0u, 7u, 15u}) {
            // Every slot must hold a window first, as an unused one could pass the check below
            // without being cleared.
            occupyAll(tracker, lun);
        }
        EXPECT_EQ(run({"readahead", "invalidate"}).result, 0);
        for (UINT32 lun : {0u, 7u, 15u}) {
            for (CacheAccessInfo* slot : slotsOf(tracker, lun)) {
                // A read-ahead end of 0 marks a slot without a window.
                EXPECT_EQ(slot->readAheadEnd, 0u) << "LUN " << lun;
            }
        }
    });
}

TEST_F(HlbatCommands, AnUnknownWordOrTooManyChangeNothing)
{
    // "disable" is only the beginning of "disableretry" and is refused: a word may run past a
    // command's name but not fall short of it. The third line has a valid word, but the extra one
    // after it makes the whole line fail.
    const std::vector<std::vector<std::string>> lines = {
        {"readaheadwindow", "foo"},
        {"readaheadwindow", "disable"},
        {"readahead", "enableretry", "x"},
    };
    onSystemsTracker([&](HostLbaTracker& tracker) {
        occupyAll(tracker, 2);
        tracker.readaheadStats.failedRetries = 3;
        for (const auto& line : lines) {
            SCOPED_TRACE(line[1]);
            const consoletest::Run ran = run(line);
            EXPECT_EQ(ran.result, -1);
            // The heading repeats the command as it was typed, while the usage below it says
            // readaheadwindow for both spellings.
            EXPECT_TRUE(startsWith(ran.output, "Help for " + line[0] +
                                                   " : \nRead Ahead Window Stats\n\nUsage:\n"
                                                   "readaheadwindow [clearstats | invalidate"))
                << ran.output;
        }
        // Had the third line been carried out despite its extra word, retry would now be enabled
        // and the failed count zero.
        EXPECT_TRUE(tracker.readaheadRetryDisabled);
        EXPECT_EQ(tracker.readaheadStats.failedRetries, 3u);
        EXPECT_NE(slotsOf(tracker, 2).front()->readAheadEnd, 0u);
    });
}

// The report without a word and "summary" leave the window statistics as
// they were; the diagnostics and "clearstats" clear them after printing.
TEST_F(HlbatCommands, OnlyTheDiagnosticsAndClearstatsClearTheWindowStatistics)
{
    // Each report is a function and not a finished string, because it must run after the loop has
    // set the statistic. The expected pieces have to appear in the given order: with "Due to new
    // streams 7" ahead of the clearing message, the numbers are shown before they are lost.
    struct Case {
        const char* name;
        std::function<std::string()> report;
        std::vector<std::string> printed;
        bool cleared;
    } cases[] = {
        {"readaheadwindow",
         [] { return run({"readaheadwindow"}).output; },
         {"READAHEAD STREAM SLOTS", "Number of readahead slots 10", "Due to new streams 7\n", "LUN 4 has 1 logins"},
         false},
        {"readahead summary",
         [] {
             return run({"readahead", "summary"}).output;
         },
         {"HOST READ AHEAD WINDOW STATS", "Due to new streams 7\n"},
         false},
        {"clearstatsX",
         [] {
             return run({"readaheadwindow", "clearstatsX"}).output;
         },
         {"HOST READ AHEAD WINDOW STATS", "Due to new streams 7\n", "Clearing read-ahead window counts"},
         true},
        {"diagnostics",
         [] { return diagtest::dump("HLBATracker"); },
         {"These are the diags for the HLBAT Cache", "HOST LBA RANGE TRACKER'S STATE", "READAHEAD STREAM SLOTS",
          "Due to new streams 7\n", "Clearing read-ahead window counts", "LUN 4 has 1 logins",
          "HLBAT RangeInterlock state (for all sets):"},
         true},
    };
    onSystemsTracker([&](HostLbaTracker& tracker) {
        // The login gives LUN 4 the line that two of the reports are expected to show; the logout
        // at the end balances it.
        tracker.login(4);
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            // This is set again on each pass, since the rows that clear the statistics leave it at
            // 0.
            tracker.readaheadStats.dueToNewStreams = 7;
            expectInOrder(test.report(), test.printed);
            EXPECT_EQ(tracker.readaheadStats.dueToNewStreams, test.cleared ? 0u : 7u);
        }
        tracker.logout(4);
    });
}

} // namespace
