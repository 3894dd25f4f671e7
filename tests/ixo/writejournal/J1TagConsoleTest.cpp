// The tag streams' console commands and the J1 dump: the set limits shown
// and set, the commands that need a pack refusing without one while
// "j1Flush" still flushes, the stream dump, the drain rate, and the dump's
// statistics, reset as they are printed, with averages over no elements.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/writejournal/J1TagFixture.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/RegionStack.h"

namespace {

using consoletest::body;
using consoletest::run;

// Runs console commands and the dump against the process-wide singletons. The base fixture loads a
// pack into the tag core only, so the pack flag of the system manager and the write mode of the
// host side are set here, and both are put back after each test because the singletons outlive it.
class J1TagConsole : public J1TagTest {
protected:
    void SetUp() override
    {
        J1TagTest::SetUp();
        // The list commands and the dump look at this flag, not at the pack state of the tag core:
        // with it false they answer only that no pack is loaded.
        SystemManager::GetInstance()->mDiskPackLoaded = true;
        // Asynchronous, as the utilisation daemon leaves a pack that is not full.
        TopEnd::GetInstance()->clearSynchronous();
    }
    void TearDown() override
    {
        SystemManager::GetInstance()->mDiskPackLoaded = false;
        // Leaves the process in synchronous mode, which also undoes whatever mode a test set
        // itself. Tests in this file therefore need not restore this flag.
        TopEnd::GetInstance()->RawInSynchronousMode = true;
        J1TagTest::TearDown();
    }

    // A refused command's message, before the registry's help.
    static std::string beforeHelp(const consoletest::Run& got)
    {
        // When the text holds no help, find gives npos and substr returns the whole text, so a
        // missing help page does not fail here but leaves the message to be compared.
        const std::string text = body(got.output);
        return text.substr(0, text.find("Help for "));
    }

    // Calling this is not free of effects: each dump clears the coalescing counts it has printed,
    // so a test that needs the text twice must keep the first string.
    std::string dump()
    {
        std::ostringstream out;
        tags->Dump(out, false);
        return out.str();
    }
};

// One command line with its expected result, its text and both limits afterwards. Both are given
// in every case, so a command that changes the other limit, or changes its own while refusing, is
// caught.
struct SetsCase {
    std::vector<std::string> words;
    int result;
    std::string output;
    UINT32 bulkAfter;
    UINT32 transAfter;
};

// GoogleTest finds this overload through the argument's namespace and uses it to name a failing
// case by its command line instead of by the raw bytes of the struct.
void PrintTo(const SetsCase& c, std::ostream* os)
{
    for (const std::string& word : c.words) {
        *os << word << " ";
    }
}

// Each case starts from 12 and 64, since the base fixture initializes the tag core again before
// every test. The cases can therefore run in any order.
class J1TagSetsCommands : public J1TagConsole, public ::testing::WithParamInterface<SetsCase> {};

TEST_P(J1TagSetsCommands, ShowOrSetAtMostSixtyFourSets)
{
    const SetsCase& c = GetParam();
    const consoletest::Run got = run(c.words);
    EXPECT_EQ(got.result, c.result);
    // A result of 0 is compared with the whole body, while a refusal is followed by the help text
    // and is compared only up to there. A size that is too large, such as 65, still returns 0, so
    // its message is the whole body.
    EXPECT_EQ(c.result == 0 ? body(got.output) : beforeHelp(got), c.output);
    EXPECT_EQ(tags->maxBulkSets, c.bulkAfter);
    EXPECT_EQ(tags->maxTransSets, c.transAfter);
}

// The defaults are 12 bulk and 64 trans sets. A word that is no decimal
// number changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, J1TagSetsCommands,
    ::testing::Values(SetsCase{{"maxBulkSets"}, 0, "current maxBulkSets = 12 MAX_SETS=64\n", 12, 64},
                      SetsCase{{"maxBulkSets", "64"}, 0, "maxBulkSets set to 64\n", 64, 64},
                      SetsCase{{"maxBulkSets", "65"}, 0, "set size too large\n", 12, 64},
                      SetsCase{{"maxBulkSets", "1", "2"}, -1, "usage: maxBulkSets <numSets>\n", 12, 64},
                      SetsCase{{"maxBulkSets", "-1"}, -1, "usage: maxBulkSets <numSets>\n", 12, 64},
                      SetsCase{{"maxBulkSets", "4294967297"}, -1, "usage: maxBulkSets <numSets>\n", 12, 64},
                      SetsCase{{"maxTransSets"}, 0, "current maxTransSets = 64 MAX_SETS=64\n", 12, 64},
                      SetsCase{{"maxTransSets", "7"}, 0, "maxTransSets set to 7\n", 12, 7},
                      SetsCase{{"maxTransSets", "0"}, 0, "maxTransSets set to 0\n", 12, 0},
                      SetsCase{{"maxTransSets", "65"}, 0, "set size too large\n", 12, 64},
                      SetsCase{{"maxTransSets", "8x"}, -1, "usage: maxTransSets <numSets>\n", 12, 64},
                      SetsCase{{"maxTransSets", "1", "2"}, -1, "usage: maxTransSets <numSets>\n", 12, 64}));

// With both layout flags set, the command reports half the stored limit, 64 / 2 = 32, while the
// field keeps 64.
TEST_F(J1TagConsole, MaxTransSetsShowsTheHalvedLimitWhileAFlaggedZoneIsRelaidOut)
{
    LayoutManager& layout = *LayoutManager::GetInstance();
    layout.mRelayoutInProgress = 1;
    layout.mRelaidZoneFlagged = true;
    const consoletest::Run got = run({"maxTransSets"});
    // The layout manager is shared by the whole process, so both flags are cleared before anything
    // is checked.
    layout.mRelayoutInProgress = 0;
    layout.mRelaidZoneFlagged = false;
    EXPECT_EQ(body(got.output), "current maxTransSets = 32 MAX_SETS=64\n");
    EXPECT_EQ(tags->maxTransSets, 64u) << "the setting itself is kept";
}

// In a process of its own: the flush retires whatever replay tags the
// process holds, and other suites leave theirs behind.
TEST_F(J1TagConsole, WithoutAPackTheListCommandsRefuseWhileJ1FlushStillFlushes)
{
    regionstack::Stages stages;
    stages.run(1, [&] {
        // The fixture has set the flag, so it is cleared here to bring about the refusals.
        SystemManager::GetInstance()->mDiskPackLoaded = false;
        for (const char* command : {"maxBulkSets", "maxTransSets", "dumpStreams"}) {
            const consoletest::Run got = run({command});
            EXPECT_EQ(got.result, -1) << command;
            EXPECT_EQ(beforeHelp(got), "No disk pack loaded.\n") << command;
        }
        // The count is compared with its earlier value, so the check is that one j1Flush adds
        // exactly one SyncCache flush.
        const UINT32 before = tags->GetFlushReasonCount(SyncCache);
        const consoletest::Run flush = run({"j1Flush"});
        EXPECT_EQ(flush.result, 0);
        EXPECT_EQ(body(flush.output), "Flush J1\nFlush J1 completed\n");
        EXPECT_EQ(tags->GetFlushReasonCount(SyncCache), before + 1);
        std::ostringstream out;
        tags->Dump(out, false);
        // Compared as a whole: without a pack the dump stops after this line and prints no
        // statistics.
        EXPECT_EQ(out.str(), "J1 state unavailable - DiskPack not loaded\n");
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

// The lists are created as 7, then 2, and expected as 2, then 7, so the order printed must come
// from the LUN number and not from the order of creation.
TEST_F(J1TagConsole, DumpStreamsPrintsEveryListInLunOrder)
{
    (void)tags->GetOrCreateTagListForLUN(7);
    (void)tags->GetOrCreateTagListForLUN(2);
    const consoletest::Run got = run({"dumpStreams"});
    EXPECT_EQ(got.result, 0);
    testconsole::expectInOrder(got.output, {"--------------------------------\nTag lists for lun 2:\nBulk tags:",
                                            "Trans tags:", "Tag lists for lun 7:\nBulk tags:", "Trans tags:"});
    // Lists live as long as the process: other tests' LUNs may stand between.
    testconsole::expectInOrder(dump(), {"J1 LUN grouping:\n", "  lun 2\n", "  lun 7\n", "Tag lists for lun 2:"});
}

TEST_F(J1TagConsole, TheDrainRateOfAnIdleJournalIsNothing)
{
    const consoletest::Run got = run({"j1DrainRate"});
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(body(got.output), "Trans drain rate measured over last second = 0 tags per second\n"
                                "Bulk drain rate measured over last second  = 0 tags per second\n");
}

// The seven coalescing counts get different values from 3 to 9, so a count printed under the wrong
// label shows up. The duplicate counts are set as well, to tell those that survive a dump from
// those that do not.
TEST_F(J1TagConsole, TheDumpResetsTheCoalescingCountsItPrintsAndKeepsTheDuplicates)
{
    J1Tag::Statistics& stats = tags->stats;
    stats.earlyCoalesced = 3;
    stats.notEnoughSets = 4;
    stats.shortBulkPwes = 5;
    stats.totalBulkTagsSetUp = 6;
    stats.totalTransTagsSetUp = 7;
    stats.bulkTagsReorderedBySize = 8;
    stats.transTagsCloseToLatestBulk = 9;
    stats.trans2Dups = 2;
    stats.bulkDups = 1;
    tags->SetFlushReason(J1Empty);
    tags->SetFlushReason(SyncIO);
    // This call both prints the counts and clears them, and the second dump below depends on it.
    // With no trans elements recorded, the averages print as 0 rather than dividing by zero.
    const std::string first = dump();
    testconsole::expectInOrder(
        first, {"J1 MANAGER'S STATE\n",
                "Current I/O Mode: Asynchronous (host write response immediately after J1 tag); coalescing\n",
                "Allocated tags = 0 Max tags = 4096 High watermark = 0\n",
                "mNumTags = 0 mNumBulkStreams = 0 UnprocessedCapacity = 0 sectors UsedCapacity = 0 sectors\n",
                "J1 -> bulk worker msgQ depth: 0\nJ1 -> trans worker msgQ depth: 0\n",
                "Coalescing stats\nEarly coalesced: 3 Not enough sets: 4 Short bulk PWEs: 5 Total bulk tags set up: "
                "6 Total trans tags set up: 7 Bulk tags reordered by size: 8 Trans tags close to latest bulk: 9\n",
                "Trans1 dups: 0\nTrans2 dups: 2\nTrans3 dups: 0\n  Bulk dups: 1\nTrans dup capacity: 0\n"
                " Bulk dup capacity: 0\n\n",
                "Disk flush reasons: J1Empty : 1 LxRequest 0 Standby 0 SyncCache 0 LunDelete 0 SyncIO 1\n\n",
                "J1 Replay tagging info\n----------------------\n", "J1 LUN grouping:\n", "----------------------\n",
                "Average trans PWE size: 0 entries for every 100 PWES.\n"
                "Average trans PWE tags: 0 tags for every 100 PWES.\n"});
    // The seven coalescing counts are back to 0, while the duplicates still read 2 and 1.
    testconsole::expectInOrder(dump(), {"Early coalesced: 0 Not enough sets: 0 Short bulk PWEs: 0 Total bulk tags set "
                                        "up: 0 Total trans tags set up: 0 Bulk tags reordered by size: 0 Trans tags "
                                        "close to latest bulk: 0\n",
                                        "Trans2 dups: 2\n", "  Bulk dups: 1\n"});
}

// The two flags are independent: the first selects the Synchronous or Asynchronous half of the
// line, the second the coalescing or one-at-a-time half.
struct ModeCase {
    bool synchronous;
    bool oneAtATime;
    const char* line;
};

class J1TagDumpModes : public J1TagConsole, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(J1TagDumpModes, TheModeLineShowsTheTwoHalvesApart)
{
    const ModeCase& c = GetParam();
    TopEnd& top = *TopEnd::GetInstance();
    top.RawInSynchronousMode = c.synchronous;
    top.OneAtTimeMode = c.oneAtATime;
    const std::string text = dump();
    // Only this flag is put back here, as the fixture's TearDown resets the synchronous one.
    top.OneAtTimeMode = false;
    testconsole::expectInOrder(text, {c.line});
}

// All four combinations of the two flags, so neither half can depend on the other unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Modes, J1TagDumpModes,
    ::testing::Values(
        ModeCase{false, false,
                 "Current I/O Mode: Asynchronous (host write response immediately after J1 tag); coalescing\n"},
        ModeCase{true, false, "Current I/O Mode: Synchronous (host write response waits for writeback); coalescing\n"},
        ModeCase{false, true,
                 "Current I/O Mode: Asynchronous (host write response immediately after J1 tag); one-at-a-time mode "
                 "(synchronous, no coalescing)\n"},
        ModeCase{true, true,
                 "Current I/O Mode: Synchronous (host write response waits for writeback); one-at-a-time mode "
                 "(synchronous, no coalescing)\n"}));

// The averages are scaled by 100 before an integer division that drops the remainder: 10 * 100 / 3
// = 333 and 20 * 100 / 3 = 666. Dividing first would give 300 and 600.
TEST_F(J1TagConsole, TheAveragesArePerHundredTransElements)
{
    tags->stats.transPwes = 3;
    tags->stats.transPweEntries = 10;
    tags->stats.transPweTags = 20;
    testconsole::expectInOrder(dump(), {"Average trans PWE size: 333 entries for every 100 PWES.\n"
                                        "Average trans PWE tags: 666 tags for every 100 PWES.\n"});
}

} // namespace
