// The replay-tag cache explaining itself: its dump before and after the
// replay, the tag printer, and the console commands "J1Eviction",
// "setJ1FlushThreshold", "j1info" and "lockeddiags J1Replay".
#include <gtest/gtest.h>

#include <sstream>

#include "ixo/writejournal/nvram.h"
#include "tests/ixo/writejournal/J1ReplaySupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

using Tag = J1ReplayTag;
using J1ReplayDiagsTest = j1replaytest::J1ReplayTest;
using J1ReplayInfoTest = teststate::TempStateFolderTest;

std::string dumpOf(J1Replay& replay)
{
    std::ostringstream out;
    // The stream is set to hex beforehand so that a dump which leaves its own number format behind
    // is noticed.
    out << std::hex;
    replay.Dump(out, true);
    EXPECT_TRUE(out.flags() & std::ios::hex) << "the stream's format is restored";
    return out.str();
}

// Initialize has scanned the partition but no replay has finished, so the dump stops after the
// verdict of that scan and shows no counters or lists.
TEST_F(J1ReplayDiagsTest, BeforeTheReplayTheDumpHasNoStateToShow)
{
    onTask([&] {
        EXPECT_EQ(replay->Initialize(partition.data()).value, StatusCode::Success);
        EXPECT_EQ(dumpOf(*replay), "Replay in progress OR pack not loaded, NO VALID STATE\ndirtyAtBoot       = CLEAN");
    });
}

// The thresholds are shares of the pool sizes, rounded down: 80% of 1918 bulk buffers is 1534, and
// half of 2048 trans buffers is 1024. The flush tests reach these same two numbers.
TEST_F(J1ReplayDiagsTest, TheDumpShowsTheCountersAndTheHeadOfTheAllocatedList)
{
    onTask([&] {
        layOut();
        const std::string empty = dumpOf(*replay);
        testconsole::expectInOrder(empty, {"j1Start            = 0x", "isClean ()         = CLEAN\n",
                                           "Allocated list len = 0 tags\n", "maxFlushFrequency  = 0 ticks\n",
                                           "bulkBufsThresh     = 1534\n", "transBufsThresh    = 1024\n",
                                           "numTags            = 4166\n", "numFree            = 4166\n",
                                           "TOTAL_BULK_BUFFERS    = 1918\n", "CALC_J1REPLAY_SIZE    = 174524\n"});
        EXPECT_TRUE(empty.ends_with("J1replayPartitionSize = 262656 (max of CALC_J1REPLAY_SIZE) \n\n")) << empty;

        // 40 sectors take two trans buffers and the xcopy takes none, so transBufsPending stays at
        // 2 with two tags out. Only the head of the list is printed in full, with its length in
        // hex and its order in decimal.
        Tag* head = allocate(40);
        (void)allocate(8, ClientRequest::XCOPY);
        testconsole::expectInOrder(
            dumpOf(*replay), {"isClean ()         = DIRTY\n", "Allocated list len = 2 tags\n",
                              "transBufsPending   = 2\n", "numFree            = 4164\n", "tagNum             = 2\n",
                              "\nHead of allocated list is: \n", "tag         = ", "state       = PENDING\n",
                              "len         = 0x28\n", "order       = 1\n", "next        = 0x1abcdef\n\n"});
        EXPECT_EQ(replay->allocatedListHead(), head);
    });
}

// Each allocation and each flush adds one sample, and the forced flush counts although both tags
// are still pending and none can be given back.
TEST_F(J1ReplayDiagsTest, TheTimingsCountEachAllocationAndFlushUntilReset)
{
    onTask([&] {
        layOut();
        (void)allocate(8);
        (void)allocate(8);
        EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
        std::ostringstream timings;
        replay->J1PerfInfo(timings, true, false);
        testconsole::expectInOrder(timings.str(), {"J1 Replay Tag Flush timings:\n", " Samples=       1 ",
                                                   "J1 Replay Tag Allocation  timings:\n", " Samples=       2 "});
        // The call that resets prints nothing, so the timings have to be read before it.
        // Afterwards no sample line is left in the output.
        std::ostringstream reset;
        replay->J1PerfInfo(reset, true, true);
        EXPECT_EQ(reset.str(), "");
        std::ostringstream after;
        replay->J1PerfInfo(after, true, false);
        EXPECT_EQ(after.str().find("Samples="), std::string::npos) << after.str();
    });
}

// The state is read from journal memory and can hold any value, so the printer must have an answer
// for numbers that are no state at all, such as the fill pattern 0x55555555.
TEST(J1ReplayTagPrinter, StatesPrintByNameAndTheRestAsUnknown)
{
    struct Case {
        UINT32 state;
        const char* name;
    };
    const Case cases[] = {{0, "FREE"},    {1, "ALLOCATED"}, {2, "PENDING"}, {3, "EXECUTED"},
                          {4, "FLUSHED"}, {5, "UNKNOWN"},   {6, "UNKNOWN"}, {0x55555555, "UNKNOWN"}};
    for (const Case& c : cases) {
        std::ostringstream out;
        out << static_cast<Tag::ReplayTagState>(c.state);
        EXPECT_EQ(out.str(), c.name) << c.state;
    }
}

// The stream comes in as hex, yet order and executeTick must print in decimal (17 and 99). The two
// LBA words are joined into one number, and TESTING has no name of its own.
TEST(J1ReplayTagPrinter, ATagPrintsInTenLinesAndLeavesTheStreamAsItWas)
{
    Tag tag{};
    tag.state = Tag::TESTING;
    tag.setLba(0x123456789ULL);
    tag.LUN = 12;
    tag.len = 0x40;
    tag.startOffset = 0x8000;
    tag.order = 17;
    tag.executeTick = 99;
    tag.next = ALLOCATED_LIST_MARKER;
    std::ostringstream out;
    out << std::hex;
    out << tag;
    const std::string text = out.str();
    // The first line holds the tag's address, which differs from run to run, so it is cut off here
    // and only its label is checked below.
    const std::string afterAddress = text.substr(text.find('\n') + 1);
    EXPECT_EQ(afterAddress, "state       = UNKNOWN\n"
                            "LUN         = c\n"
                            "LBA         = 0x123456789\n"
                            "len         = 0x40\n"
                            "startOffset = 0x8000\n"
                            "order       = 17\n"
                            "executeTick = 99\n"
                            "store       = 0x0\n"
                            "next        = 0x1abcdef\n");
    EXPECT_TRUE(text.starts_with("tag         = "));
    EXPECT_TRUE(out.flags() & std::ios::hex);
}

// One console command: its words, the result it must return and the texts its output must contain,
// in this order.
struct CommandCase {
    std::vector<std::string> words;
    int result;
    std::vector<std::string> texts;
};

// Runs the commands one after the other in this process, so a row sees the settings that the rows
// before it left behind.
void expectCommands(const std::vector<CommandCase>& cases)
{
    for (const CommandCase& c : cases) {
        const consoletest::Run run = consoletest::run(c.words);
        EXPECT_EQ(run.result, c.result) << c.words[0] << " " << run.output;
        testconsole::expectInOrder(consoletest::body(run.output), c.texts);
    }
}

// The words are matched by case, so "On" is refused like a surplus word, and neither changes the
// setting. The rows depend on their order: the third shows what the second switched off.
TEST(J1ReplayCommands, J1EvictionShowsAndSwitchesDelayedEviction)
{
    const char* usage = "Usage: J1Eviction [on|off]\n";
    expectCommands({
        {{"J1Eviction"}, 0, {"J1 delayed eviction of data is currently enabled\n"}},
        {{"J1Eviction", "off"}, 0, {"J1 delayed eviction of data is now disabled\n"}},
        {{"J1Eviction"}, 0, {"J1 delayed eviction of data is currently disabled\n"}},
        {{"J1Eviction", "On"}, -1, {usage}},
        {{"J1Eviction", "on", "now"}, -1, {usage}},
        {{"J1Eviction", "on"}, 0, {"J1 delayed eviction of data is now enabled\n"}},
    });
    // The switch acts on the one shared instance, so the last row turns eviction on again and this
    // confirms that the test leaves it so.
    EXPECT_TRUE(J1Replay::GetInstance()->delayedEvictionEnabled());
}

// A refused value still returns 0, and the thresholds are printed after every call, so a caller
// must read the text to see an error. The percentage is rounded down: 20% of 1918 is 383.6 and
// gives 383. After the refused 0 the bulk pool still stands at 20%.
TEST(J1ReplayCommands, SetJ1FlushThresholdChangesAPoolAndAlwaysShowsBoth)
{
    const std::string current = "Current J1 flush threshold are:\n";
    expectCommands({
        {{"setJ1FlushThreshold", "bulk", "20"}, 0, {current, "bulk: 20% = 383 buffers\n", "trans: "}},
        {{"setJ1FlushThreshold", "trans", "20"},
         0,
         {current, "bulk: 20% = 383 buffers\n", "trans: 20% = 409 buffers\n"}},
        {{"setJ1FlushThreshold", "bulk", "0"}, 0, {"Error: Threshold must be >0 and <=100.\n", current, "bulk: 20% ="}},
        {{"setJ1FlushThreshold", "bulk", "101"}, 0, {"Error: Threshold must be >0 and <=100.\n", current}},
        {{"setJ1FlushThreshold", "disk", "20"}, 0, {"Error: The pool selected must be bulk or trans.\n", current}},
        {{"setJ1FlushThreshold"},
         0,
         {"Usage: ixo setJ1FlushThreshold <bulk|trans> <percentage>\n", "  e.g. ixo setJ1FlushThreshold bulk 20\n",
          "       sets the bulk flush threshold to 20% of pool size (178 out of 894 buffers)\n", current}},
    });
}

TEST(J1ReplayCommands, LockedDiagsOfJ1ReplayRunsItsDump)
{
    // The capture has to start before the command runs. What the command prints to stdout is
    // joined with what the run returns, so the check covers both.
    testconsole::StdoutCapture console;
    const consoletest::Run run = consoletest::run({"lockeddiags", "J1Replay"});
    EXPECT_EQ(run.result, 0) << run.output;
    testconsole::expectInOrder(console.text() + run.output,
                               {"Diags for J1Replay tag engine\n\n", "Replay in progress OR pack not loaded"});
}

// The sizes from GetBufferSize are printed in hex and the constants in decimal: 40200 is 262656,
// the J1replayPartitionSize, and 80200 is 524800, the J1tagPartitionSize. The regions are started
// in a child process, which keeps them out of the process that runs the other tests.
TEST_F(J1ReplayInfoTest, J1InfoShowsTheSizesOfTheFormattedPartitions)
{
    childtest::passesInChild([] {
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        const consoletest::Run run = consoletest::run({"j1info"});
        EXPECT_EQ(run.result, 0);
        testconsole::expectInOrder(consoletest::body(run.output),
                                   {"GetBuffer(J1PARTITIONID)\n", "GetBufferSize(J1PARTITIONID)    = 40200\n\n",
                                    "GetBuffer(J1TAGPARTITIONID)\n", "GetBufferSize(J1TAGPARTITIONID) = 80200\n\n",
                                    "GetBuffer(J2PARTITIONID)\n", "GetBufferSize(J2PARTITIONID)    = 63ffe00\n\n",
                                    "TOTAL_BULK_BUFFERS    = 1918\n", "J1replayPartitionSize = 262656\n",
                                    "CALC_J1TAG_SIZE    = 262704\n", "J1tagPartitionSize = 524800\n"});
    });
}

} // namespace
