// The write acknowledgement modes, their transitions and console commands,
// the drop switches and the read-ahead cut-off.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/writejournal/J1TagFixture.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using consoletest::body;
using consoletest::run;

// Every flag and switch as the system starts, restored after each test.
void startState(TopEnd& topEnd)
{
    // TopEnd is a process-wide singleton, so a flag left set by one test would still be set in the
    // next. Each flag is written outright, whatever value a failed test left behind.
    topEnd.demoMode = false;
    topEnd.RawInSynchronousMode = true;
    topEnd.InSyncTransition = false;
    topEnd.OneAtTimeMode = false;
    topEnd.forcedSynchronous = false;
    topEnd.InOneAtATimeFlag = false;
    topEnd.hostWriteThrottling = false;
    // The "readaheadCutoff" command is refused without a pack, and its test sets this flag by
    // hand, so it has to be cleared here too.
    SystemManager::GetInstance()->mDiskPackLoaded = false;
    topEnd.readaheadCutoff = TopEnd::kDefaultReadaheadCutoff;
    // The drop switches are globals outside TopEnd and need their own reset. dropReadsAll is a
    // separate flag beside dropReads, so clearing one here does not clear the other.
    for (std::atomic<bool>* s : {&dropWrites, &dropTrims, &dropReads, &dropReadsAll, &dropXcopys}) {
        *s = false;
    }
}

// The state is reset on both sides of a test: before it, because other suites in the process may
// have changed the singleton, and after it, so that nothing leaks into them.
class TopEndModes : public ::testing::Test {
protected:
    void SetUp() override { startState(topEnd); }
    void TearDown() override { startState(topEnd); }

    TopEnd& topEnd = *TopEnd::GetInstance();
};

// SetUp has just written these flags, so the checks show how the queries read that state. The
// literal 8 pins the value of kDefaultReadaheadCutoff, which startState copies without naming it.
TEST_F(TopEndModes, TheSystemStartsSynchronousWithNothingElseSet)
{
    EXPECT_TRUE(topEnd.SynchronousModeSet());
    EXPECT_FALSE(topEnd.OneAtATimeModeSet());
    EXPECT_FALSE(topEnd.InSyncTransition);
    EXPECT_EQ(topEnd.readaheadCutoff, 8u);
}

// The three flags demo, synchronous and requested are the state before setSynchronous is called;
// requestedAfter is the InSyncTransition expected after it.
struct SetSyncCase {
    const char* name;
    bool demo;
    bool synchronous;
    bool requested;
    bool requestedAfter;
};

class TopEndSetSynchronous : public TopEndModes, public ::testing::WithParamInterface<SetSyncCase> {};

TEST_P(TopEndSetSynchronous, OnlyAnAsynchronousSystemOutsideDemoModeRequestsTheTransition)
{
    const SetSyncCase& c = GetParam();
    topEnd.demoMode = c.demo;
    topEnd.RawInSynchronousMode = c.synchronous;
    topEnd.InSyncTransition = c.requested;
    // The call only raises InSyncTransition. In the "asynchronous" row the request goes from false
    // to true while RawInSynchronousMode stays false; entering the mode is left to
    // CheckSyncTransitionMode.
    topEnd.setSynchronous();
    EXPECT_EQ(topEnd.InSyncTransition, c.requestedAfter);
    EXPECT_EQ(topEnd.RawInSynchronousMode, c.synchronous) << "the request alone never enters synchronous mode";
}

// Demo mode and a system that is already synchronous each suppress the request. The last row shows
// that asking again while a request is pending keeps it pending.
INSTANTIATE_TEST_SUITE_P(Cases, TopEndSetSynchronous,
                         ::testing::Values(SetSyncCase{"asynchronous", false, false, false, true},
                                           SetSyncCase{"demo", true, false, false, false},
                                           SetSyncCase{"synchronous", false, true, false, false},
                                           SetSyncCase{"requested", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pointer to member lets one test body raise any single TopEnd flag; the three booleans are
// what the state queries must then answer.
struct DerivedCase {
    const char* name;
    std::atomic<bool> TopEnd::*flag;
    bool synchronous;
    bool oneAtATime;
    bool syncMode;
};

class TopEndDerivedModes : public TopEndModes, public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(TopEndDerivedModes, EachFlagCountsTowardsItsOwnState)
{
    const DerivedCase& c = GetParam();
    // startState leaves this flag true, which would make SynchronousModeSet true in every row. It
    // must be cleared before the row's flag is raised, because in the "synchronous" row that is
    // this same flag.
    topEnd.RawInSynchronousMode = false;
    topEnd.*c.flag = true;
    EXPECT_EQ(topEnd.SynchronousModeSet(), c.synchronous);
    EXPECT_EQ(topEnd.OneAtATimeModeSet(), c.oneAtATime);
    EXPECT_EQ(topEnd.AnyWriteModeSet(), c.synchronous || c.oneAtATime);
    EXPECT_EQ(topEnd.syncMode(), c.syncMode);
}

// A pending request counts for syncMode but not yet for SynchronousModeSet, which is what tells
// the two queries apart. Throttling alone makes the system synchronous, the one-at-a-time flags
// leave syncMode false, and demo mode counts towards none of the states.
INSTANTIATE_TEST_SUITE_P(
    Flags, TopEndDerivedModes,
    ::testing::Values(DerivedCase{"synchronous", &TopEnd::RawInSynchronousMode, true, false, true},
                      DerivedCase{"forcedSynchronous", &TopEnd::forcedSynchronous, true, false, true},
                      DerivedCase{"throttling", &TopEnd::hostWriteThrottling, true, false, true},
                      DerivedCase{"requested", &TopEnd::InSyncTransition, false, false, true},
                      DerivedCase{"oneAtATime", &TopEnd::OneAtTimeMode, false, true, false},
                      DerivedCase{"forcedOneAtATime", &TopEnd::InOneAtATimeFlag, false, true, false},
                      DerivedCase{"demo", &TopEnd::demoMode, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The transition waits on the real tag core.
class TopEndSyncTransition : public J1TagTest {
protected:
    void SetUp() override
    {
        J1TagTest::SetUp();
        // The flags are set after the base fixture is up and reset before it goes down. startState
        // turns synchronous mode on, so the next line turns it off again to give the transition
        // something to do.
        startState(topEnd);
        topEnd.RawInSynchronousMode = false;
    }
    void TearDown() override
    {
        startState(topEnd);
        J1TagTest::TearDown();
    }

    TopEnd& topEnd = *TopEnd::GetInstance();
};

// CheckSyncTransitionMode blocks while a tag is held, so it runs on a thread of its own and the
// test thread keeps the tag that releases it.
TEST_F(TopEndSyncTransition, EnteringSynchronousModeWaitsUntilJ1HoldsNoTag)
{
    WJTAG* tag = tags->AllocateTagMaybeUseReserved(false);
    ASSERT_NE(tag, nullptr);
    topEnd.setSynchronous();
    // Written by the transport thread and read by the test thread, hence atomic.
    std::atomic<bool> entered{false};
    threadtest::Runner transport("tTransport", kTestThreadPriority, [&] {
        topEnd.CheckSyncTransitionMode();
        entered = true;
    });
    // Waiting for the drain to start proves that the transport thread has got as far as blocking.
    // Without this the three checks below could pass merely because the thread had not run yet.
    ASSERT_TRUE(testwait::eventually([&] { return tags->instantDrain.load() == 1; }));
    EXPECT_FALSE(entered.load());
    // During the wait the system is in between: the mode is not yet reported and the request is
    // still pending.
    EXPECT_FALSE(topEnd.SynchronousModeSet());
    EXPECT_TRUE(topEnd.InSyncTransition);
    // This was the only tag the test held, so freeing it lets the drain finish and the transport
    // thread go on.
    tags->FreeTag(tag);
    ASSERT_TRUE(testwait::eventually([&] { return entered.load(); }));
    transport.Join();
    EXPECT_TRUE(topEnd.SynchronousModeSet());
    EXPECT_FALSE(topEnd.InSyncTransition);
    // The whole transition counts as one flush with the reason SyncIO, however long it waited.
    EXPECT_EQ(tags->GetFlushReasonCount(SyncIO), 1u);
}

// Clearing does not cancel a pending request. The next CheckSyncTransitionMode still enters
// synchronous mode, and only a clear made after that takes the system out of it.
TEST_F(TopEndSyncTransition, ClearingDuringAPendingRequestLeavesItForTheNextWrite)
{
    topEnd.setSynchronous();
    topEnd.clearSynchronous();
    EXPECT_TRUE(topEnd.InSyncTransition);
    // No tag is held here, so the transition completes at once and can run on the test's own
    // thread.
    topEnd.CheckSyncTransitionMode();
    EXPECT_TRUE(topEnd.RawInSynchronousMode);
    EXPECT_FALSE(topEnd.InSyncTransition);
    topEnd.clearSynchronous();
    EXPECT_FALSE(topEnd.SynchronousModeSet());
}

TEST_F(TopEndSyncTransition, WithoutARequestNothingWaitsOrChanges)
{
    allocateUpTo(1); // would block a transition for ever
    // This runs on the test thread with a tag held, so the fact that it returns shows that it did
    // not wait; the zero SyncIO count shows that no flush was started either.
    topEnd.CheckSyncTransitionMode();
    EXPECT_FALSE(topEnd.RawInSynchronousMode);
    EXPECT_EQ(tags->GetFlushReasonCount(SyncIO), 0u);
}

// ---- "synchronous" and "oneatatime" ----

struct ForcedCase {
    // The words are the command line as typed. The flag is the one the command should act on, with
    // its value before and after.
    std::vector<std::string> words;
    std::atomic<bool> TopEnd::*flag;
    bool flagBefore;
    bool flagAfter;
    int result;
    // Compared only as the beginning of what the command prints, so a row may give just the first
    // line, as the "of" row does with "Usage:\n".
    std::string output;
};

class TopEndForcedModeCommands : public TopEndModes, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(TopEndForcedModeCommands, WordsAreKnownByTheirFirstCharacters)
{
    const ForcedCase& c = GetParam();
    // With the raw flag off, the forced flag alone decides the mode, so the "off" rows can expect
    // the state line to report asynchronous.
    topEnd.RawInSynchronousMode = false;
    topEnd.*c.flag = c.flagBefore;
    // The three counters get different values so that a command printing the wrong one is caught:
    // 5 and 2 for "synchronous count", 7 for "oneatatime count".
    topEnd.syncWriteCount = 5;
    topEnd.throttledSyncWriteCount = 2;
    topEnd.oneAtATimeWriteCount = 7;
    const consoletest::Run got = run(c.words);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(topEnd.*c.flag, c.flagAfter);
    EXPECT_EQ(body(got.output).substr(0, c.output.size()), c.output);
    // startState does not cover the counters, so they are zeroed here; otherwise they would stay
    // in the singleton for later tests.
    topEnd.syncWriteCount = topEnd.throttledSyncWriteCount = topEnd.oneAtATimeWriteCount = 0;
}

// An argument matches when it begins with the keyword: "onward" acts as "on", "offset" as "off"
// and "counter" as "count". "of" is too short to match, so it gets the usage text and -1, as do a
// missing argument and an extra one, and the flag keeps its value.
INSTANTIATE_TEST_SUITE_P(
    Words, TopEndForcedModeCommands,
    ::testing::Values(
        ForcedCase{{"synchronous", "on"},
                   &TopEnd::forcedSynchronous,
                   false,
                   true,
                   0,
                   "Force system to synchronous I/O mode\n"},
        ForcedCase{{"synchronous", "onward"},
                   &TopEnd::forcedSynchronous,
                   false,
                   true,
                   0,
                   "Force system to synchronous I/O mode\n"},
        ForcedCase{{"synchronous", "offset"},
                   &TopEnd::forcedSynchronous,
                   true,
                   false,
                   0,
                   "Disable force to synchronous I/O mode\ncurrent state: asynchronous coalesced I/O mode\n"},
        ForcedCase{
            {"synchronous", "counter"},
            &TopEnd::forcedSynchronous,
            true,
            true,
            0,
            "Synchronous Mode Counts:\nTotal Synchronous Write Count: 5\nThrottled Synchronous Write Count: 2\n"},
        ForcedCase{{"synchronous"},
                   &TopEnd::forcedSynchronous,
                   false,
                   false,
                   -1,
                   "Usage:\nsynchronous on|off|count\nUse 'on' to force system into synchronous mode\n"
                   "or 'off' to stop forcing system into synchronous mode\n"
                   "or 'count' to print out total and throttled synchronous count\n"},
        ForcedCase{{"synchronous", "of"}, &TopEnd::forcedSynchronous, false, false, -1, "Usage:\n"},
        ForcedCase{{"oneatatime", "on"},
                   &TopEnd::InOneAtATimeFlag,
                   false,
                   true,
                   0,
                   "Force system to one-at-a-time I/O mode\n"},
        ForcedCase{{"oneatatime", "off"},
                   &TopEnd::InOneAtATimeFlag,
                   true,
                   false,
                   0,
                   "Disable force to one-at-a-time I/O mode\ncurrent state: asynchronous coalesced I/O mode\n"},
        ForcedCase{{"oneatatime", "count"},
                   &TopEnd::InOneAtATimeFlag,
                   true,
                   true,
                   0,
                   "OneAtATime Mode Counts:\nTotal OneAtATime Write Count: 7\n"},
        ForcedCase{{"oneatatime", "on", "extra"},
                   &TopEnd::InOneAtATimeFlag,
                   false,
                   false,
                   -1,
                   "Usage:\noneatatime on|off|count\nUse 'on' to force system into one-at-a-time mode\n"
                   "or 'off' to stop forcing system into one-at-a-time mode\n"
                   "or 'count' to print out total and throttled one at a time count\n"}),
    [](const auto& info) {
        // GoogleTest needs unique names without spaces or punctuation, so the words are joined by
        // underscores: {"synchronous", "on"} becomes synchronous_on. Two rows with the same words
        // would clash.
        std::string name;
        for (const std::string& word : info.param.words) {
            name += (name.empty() ? "" : "_") + word;
        }
        return name;
    });

TEST_F(TopEndModes, LeavingForcedOneAtATimeReportsSynchronousWhileThrottled)
{
    topEnd.RawInSynchronousMode = false;
    // Neither the raw nor the forced flag is set, so throttling is the only reason for the state
    // line to say synchronous once one-at-a-time is off.
    topEnd.hostWriteThrottling = true;
    topEnd.InOneAtATimeFlag = true;
    const consoletest::Run got = run({"oneatatime", "off"});
    EXPECT_EQ(body(got.output), "Disable force to one-at-a-time I/O mode\ncurrent state: synchronous I/O mode\n");
}

// ---- drop switches ----

struct DropCase {
    const char* command;
    // A plain pointer is enough here, unlike the member pointers above, because the switches are
    // globals.
    std::atomic<bool>* flag;
    // The text before the value; the test appends "on" or "off".
    const char* state;
    const char* switchingOn;
    const char* alreadyOn;
    const char* switchingOff;
    const char* alreadyOff;
};

class TopEndDropCommands : public TopEndModes, public ::testing::WithParamInterface<DropCase> {
protected:
    // Checks that the result is 0 for each command it runs, so even an argument that is not
    // recognised must count as a successful command.
    std::string said(std::vector<std::string> words)
    {
        const consoletest::Run got = run(std::move(words));
        EXPECT_EQ(got.result, 0);
        return body(got.output);
    }
};

// The steps form one sequence, each relying on the switch position the one before it left, so they
// cannot be reordered.
TEST_P(TopEndDropCommands, OnAndOffToggleTheSwitchAndSayWhetherItChanged)
{
    const DropCase& c = GetParam();
    const std::string name = c.command;
    EXPECT_EQ(said({name}), std::string(c.state) + "off\n");
    EXPECT_EQ(said({name, "on"}), std::string(c.switchingOn) + "\n");
    EXPECT_TRUE(*c.flag);
    EXPECT_EQ(said({name}), std::string(c.state) + "on\n");
    EXPECT_EQ(said({name, "on"}), std::string(c.alreadyOn) + "\n");
    // These commands compare the whole word, unlike "synchronous" and "oneatatime": "onx" is
    // rejected and the switch stays on.
    EXPECT_EQ(said({name, "onx"}), "argument not recognised\n");
    EXPECT_TRUE(*c.flag);
    EXPECT_EQ(said({name, "off"}), std::string(c.switchingOff) + "\n");
    EXPECT_FALSE(*c.flag);
    EXPECT_EQ(said({name, "off"}), std::string(c.alreadyOff) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, TopEndDropCommands,
    ::testing::Values(
        DropCase{"dropWrites", &dropWrites, "dropWrites is ", "switching on dropping write commands",
                 "dropping writes already on", "switching off dropping write commands", "dropping writes already off"},
        DropCase{"dropTrims", &dropTrims, "dropTrims is ", "switching on dropping unmap commands",
                 "dropping unmaps already on", "switching off dropping unmap commands", "dropping unmaps already off"},
        DropCase{"dropXcopys", &dropXcopys, "dropXcopys is ", "switching on dropping xcopy commands",
                 "dropping xcopy already on", "switching off dropping xcopy commands", "dropping xcopy already off"},
        DropCase{"dropReads", &dropReads, "dropReads is ", "switching on dropping reads larger/equal 64K",
                 "dropping reads already on", "switching off dropping reads commands", "dropping reads already off"}),
    [](const auto& info) { return std::string(info.param.command); });

TEST_F(TopEndModes, DropReadsAllIsClearedByOffAndNotSetByALaterPlainOn)
{
    EXPECT_EQ(body(run({"dropReads", "on", "all"}).output), "switching on dropping all reads\n");
    EXPECT_TRUE(dropReads && dropReadsAll);
    // A plain "off" clears both flags, so the "on" that follows starts from large reads only and
    // does not bring back the wider setting.
    EXPECT_EQ(body(run({"dropReads", "off"}).output), "switching off dropping reads commands\n");
    EXPECT_FALSE(dropReads || dropReadsAll);
    EXPECT_EQ(body(run({"dropReads", "on"}).output), "switching on dropping reads larger/equal 64K\n");
    EXPECT_TRUE(dropReads);
    EXPECT_FALSE(dropReadsAll);
    // The switch is found to be on already, so "all" has no effect. Going from large reads to all
    // reads takes an "off" first.
    EXPECT_EQ(body(run({"dropReads", "on", "all"}).output), "dropping reads already on\n");
    EXPECT_FALSE(dropReadsAll) << "a switch already on is left as it is";
}

// ---- "readaheadCutoff" ----

TEST_F(TopEndModes, TheCutoffWaitsForAPackAndTakesOneDecimalNumber)
{
    // Without a pack the command fails before it stores anything, so the cut-off is still 8
    // afterwards. The 21 below is the length of the expected first line, newline included.
    consoletest::Run got = run({"readaheadCutoff", "32"});
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(body(got.output).substr(0, 21), "No disk pack loaded.\n");
    EXPECT_EQ(topEnd.readaheadCutoff, 8u);

    SystemManager::GetInstance()->mDiskPackLoaded = true;
    EXPECT_EQ(body(run({"readaheadCutoff"}).output), "current readahead cutoff = 8 sectors\n");
    got = run({"readaheadCutoff", "32"});
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(body(got.output), "readahead set to 32 sectors\n");
    EXPECT_EQ(topEnd.readaheadCutoff, 32u);
    // A second number makes the command print its usage and return -1 without taking the first, so
    // the 32 set just before survives.
    got = run({"readaheadCutoff", "1", "2"});
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(body(got.output).substr(0, 37), "usage: readaheadCutoff <num sectors>\n");
    EXPECT_EQ(topEnd.readaheadCutoff, 32u);
}

} // namespace
