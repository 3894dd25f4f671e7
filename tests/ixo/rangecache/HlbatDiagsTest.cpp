/*
 * Checks what the host LBA tracker tells an operator: its timing report, its state dump, its
 * listing of pinned ranges, the registered diagnostic handler and the defaults of its trace
 * switches. It also covers how logins and logouts steer a LUN's read-ahead windows. Tracker tests
 * run their body against a tracker that onTrackerOfLuns supplies, put it into a known state
 * through its public members, then capture printed text in a string stream and compare it piece by
 * piece. The expected strings are therefore part of the contract: rewording a report or reordering
 * its rows breaks these tests.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "tests/ixo/rangecache/HlbatConsoleSupport.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiagnosticRegistry.h"

// The switches of the diagnostics, which nothing else writes to.
extern Trace HLBATraceVRBHEntry;
extern Trace HLBATraceVRBHExit;
extern Trace HLBATraceVRBMWrite;
extern Trace HLBATraceVRBLWrite;

namespace {

using hlbattest::cacheWrite;
using hlbattest::occupyAll;
using hlbattest::slotsOf;
using testconsole::expectInOrder;

// Serves as LUN and as set number alike. The dump test spells it out as "Set 3" in its expected
// text, so a change here has to be made there too; kLun + 1 is the untouched neighbour.
constexpr UINT32 kLun = 3;

class HlbatDiags : public hlbattest::TrackerFixture {
protected:
    static void withTracker(const std::function<void(HostLbaTracker&)>& body) { hlbattest::onTrackerOfLuns(body); }
};

// The search resumes one character after the start of the last match, not after its end, so
// overlapping matches count: "aa" is found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Whether every slot of the LUN still reads ahead of its stream.
bool windowsKept(HostLbaTracker& tracker, UINT32 lun)
{
    // A LUN without slots would pass as kept, so the LUN has to be occupied before the answer
    // means anything.
    for (CacheAccessInfo* slot : slotsOf(tracker, lun)) {
        if (slot->readAheadEnd == 0) {
            return false;
        }
    }
    return true;
}

// Logins are counted per LUN. The windows go when a logout takes the count from 1 to 0; a logout
// at 0 neither lowers the count nor clears anything.
TEST_F(HlbatDiags, OnlyTheLastLogoutClearsTheLunsWindows)
{
    struct Step {
        bool login;
        unsigned long logins;
        // The state expected after the step, not before it.
        bool windowsKept;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"two logins, two logouts", {{true, 1, true}, {true, 2, true}, {false, 1, true}, {false, 0, false}}},
        {"a logout without a login stays at 0", {{false, 0, true}, {false, 0, true}}},
        {"a login after a stray logout", {{false, 0, true}, {true, 1, true}, {false, 0, false}}},
    };
    withTracker([&](HostLbaTracker& tracker) {
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            // One tracker serves all cases, so the windows the previous case cleared are set up
            // anew. The login count is not reset here: a case has to end at 0 for the next one to
            // start from 0.
            occupyAll(tracker, kLun);
            occupyAll(tracker, kLun + 1);
            for (const Step& step : test.steps) {
                if (step.login) {
                    tracker.login(kLun);
                } else {
                    tracker.logout(kLun);
                }
                EXPECT_EQ(qvAtomicGet32(&tracker.LunState(kLun).logins), step.logins);
                EXPECT_EQ(windowsKept(tracker, kLun), step.windowsKept);
            }
            EXPECT_TRUE(windowsKept(tracker, kLun + 1)) << "another LUN keeps its windows";
        }
    });
}

// The titles in the order of printing. Their number matters as well: after a reset the report must
// hold exactly one "(no samples)" per title, so a row added to the report needs its title here.
const std::vector<std::string> kPerfTitles = {
    "HLBAT Read miss timings:",
    "HLBAT BFC Read timings:",
    "HLBAT CAT Read timings:",
    "HLBAT ZM::ReadData timings:",
    "HLBAT ZM::ReadData calls per trans HLBAT::ReadRangeNotPresent call:",
    "HLBAT ZM::ReadData calls per bulk HLBAT::ReadRangeNotPresent call:",
    "HLBAT Writeback timings:",
    "HLBAT WriteBackRangeMultiple OnProc timings:",
    "HLBAT BFC Overwrite timings:",
    "HLBAT BFC Populate timings:",
    "HLBAT CAT Allocate timings:",
    "HLBAT CAT Allocate OnProc timings:",
    "HLBAT Data Window Add/BFC Overwrite OnProc timings:",
    "HLBAT Total Per-WriteBackRangeMultiple ZM::WriteData OnProc timings:",
    "HLBAT Individual ZM::WriteData timings:",
    "HLBAT Individual ZM::WriteData OnProc timings:",
    "HLBAT ZM::WriteData calls per HLBAT::WriteBackRangeMultiple call:",
    "HLBAT per-read ProcessReadTransactions OnProc timings:",
    "HLBAT per-PWE PopFromReadQueue OnProc timings:",
    "HLBAT per-PWE releaseRequest/putResponse OnProc timings:",
    "HLBAT per-PWE ProcessWriteTransactions OnProc timings:",
    "HLBAT AddToWorkerList OnProc timings:",
    "HLBAT InsertIntoWorkerList OnProc timings:",
    "HLBAT RemoveFromWorkerList OnProc timings:",
    "HLBAT cachePrefill OnProc timings:",
    "Write throttle delay timings:",
    "RangeInterlock 'HLBAT' lock wall clock timings:",
    "RangeInterlock 'HLBAT' total processor-use timings:",
};

// A sample in a single, a per-LUN and an interlock row.
void sample(HostLbaTracker& tracker)
{
    // The three values land in different kinds of row, and LUN 7 differs from kLun, so its heading
    // in the report can only stem from this sample.
    tracker.readMissTimings.Add(300);
    tracker.zmWritesPerWriteBack[7].Add(2);
    tracker.writeWorkerInterlock.mProcessorUse.Add(5);
}

std::string perf(HostLbaTracker& tracker, bool summary, bool reset)
{
    std::ostringstream out;
    tracker.PerfInfo(out, summary, reset);
    return out.str();
}

TEST_F(HlbatDiags, PerfPrintsEveryRowInOrderAndOnlyTheLunsWithSamples)
{
    withTracker([](HostLbaTracker& tracker) {
        sample(tracker);
        const std::string full = perf(tracker, false, false);
        expectInOrder(full, kPerfTitles);
        // One for each accumulator that sample() fed; the other rows have to say "(no samples)".
        EXPECT_EQ(occurrences(full, " Samples="), 3u) << full;
        expectInOrder(full, {"HLBAT Read miss timings:\n Samples=       1", "HLBAT BFC Read timings:\n(no samples)"});
        expectInOrder(full, {"WriteBackRangeMultiple call:\nLUN 7\n========\n Samples=       1",
                             "HLBAT per-read ProcessReadTransactions"});
        EXPECT_EQ(occurrences(full, "LUN "), 1u);
        // A per-LUN row without samples prints that one line directly under its title, with no LUN
        // headings.
        expectInOrder(full, {"calls per trans HLBAT::ReadRangeNotPresent call:\n(no samples)\n"});
        // Three rows have samples but only two draw this microsecond axis: the row for LUN 7
        // counts calls, not time.
        EXPECT_EQ(occurrences(full, "1us 16u"), 2u) << "the charts of the timings with samples";

        // The samples are still there because the report before was printed without a reset.
        const std::string summary = perf(tracker, true, false);
        expectInOrder(summary, kPerfTitles);
        EXPECT_EQ(occurrences(summary, " Samples="), 3u);
        EXPECT_EQ(summary.find("1us 16u"), std::string::npos) << "no chart in a summary";
        EXPECT_EQ(summary.find("Scale factor"), std::string::npos);
    });
}

TEST_F(HlbatDiags, ResetClearsEveryAccumulatorBeforePrinting)
{
    withTracker([](HostLbaTracker& tracker) {
        sample(tracker);
        // Two more accumulators than sample() feeds, so the reset is also tried on another per-LUN
        // row and on the interlock's lock time.
        tracker.transZoneReadsPerMiss[0].Add(1);
        tracker.writeWorkerInterlock.mLockWallClock.Add(9);
        const std::string reset = perf(tracker, false, true);
        expectInOrder(reset, kPerfTitles);
        EXPECT_EQ(reset.find("Samples="), std::string::npos) << reset;
        EXPECT_EQ(occurrences(reset, "(no samples)"), kPerfTitles.size());
        // With the minimum at the largest value, the first sample added afterwards becomes the new
        // minimum; the maximum starts from 0 for the same reason.
        EXPECT_EQ(tracker.readMissTimings.mMin, ~UINT32{0}) << "the smallest sample all ones";
        EXPECT_EQ(tracker.zmWritesPerWriteBack[7].mMax, 0u);
        EXPECT_EQ(perf(tracker, false, false), reset) << "nothing left to print afterwards";
    });
}

std::vector<CacheRangeTracker::CacheRangeObject*> crosOf(HostLbaTracker& tracker, UINT32 set)
{
    // The set is held only while its list is walked. The pointers outlive the hold, so they are
    // good only as long as the ranges stay cached.
    const CacheRangeTracker::SetHold hold(tracker, set);
    std::vector<CacheRangeTracker::CacheRangeObject*> cros;
    for (CacheRangeTracker::CacheRangeObject& cro : hold.Set().mCroList) {
        cros.push_back(&cro);
    }
    return cros;
}

std::string pinned(HostLbaTracker& tracker, UINT32 set, UINT32 max)
{
    std::ostringstream out;
    // A fatal ASSERT needs a function returning void, so a bad status is reported here and the
    // text returned regardless.
    EXPECT_EQ(tracker.showPinnedCROsSet(set, max, out), 0);
    return out.str();
}

// Of three ranges one is on an LRU list, one is off it but locked, one is
// off it and free: only the last is pinned.
TEST_F(HlbatDiags, APinnedRangeIsNeitherLockedNorOnAnLru)
{
    withTracker([](HostLbaTracker& tracker) {
        cacheWrite(tracker, kLun, 0, 8);
        cacheWrite(tracker, kLun, 64, 8);
        cacheWrite(tracker, kLun, 128, 8);
        const auto cros = crosOf(tracker, kLun);
        ASSERT_EQ(cros.size(), 3u);
        MemoryPool::LRU& lru = tracker.GetMemoryPool()->mLRU;
        for (auto* cro : cros) {
            // Puts all three ranges into the same state, off the lists, whatever caching them did;
            // only a node that is on a list may be removed.
            if (cro->mLRUNode.active) {
                lru.RemoveFromLRU(*cro);
            }
        }
        lru.AddToLRU(*cros[0], false);
        ASSERT_TRUE(cros[1]->mLock.LockExclusive().ok());

        const std::string one = pinned(tracker, kLun, 5);
        // The end is inclusive: base 128 is 0x80, and 128 + 8 - 1 = 135 is 0x87.
        EXPECT_NE(one.find(" range: = 0x0000000000000080 - 0x0000000000000087"), std::string::npos) << one;
        EXPECT_EQ(occurrences(one, "CRO 0x"), 1u) << one;
        EXPECT_NE(one.find("Dumped 1 CROs (max requested 5)\n"), std::string::npos) << one;
        EXPECT_EQ(pinned(tracker, kLun, 0), "Dumped 0 CROs (max requested 0)\n");
        EXPECT_EQ(pinned(tracker, kLun + 1, 5), "Dumped 0 CROs (max requested 5)\n") << "a set without ranges";

        // Unlocked and still off the lists, the second range now counts as pinned too: two are
        // dumped with room for 5, one when the maximum is 1.
        cros[1]->mLock.LockRelease();
        EXPECT_NE(pinned(tracker, kLun, 5).find("Dumped 2 CROs (max requested 5)\n"), std::string::npos);
        EXPECT_NE(pinned(tracker, kLun, 1).find("Dumped 1 CROs (max requested 1)\n"), std::string::npos);
        // With the first range listed since the start, no pinned range is left behind when the
        // tracker is given back.
        lru.AddToLRU(*cros[1], false);
        lru.AddToLRU(*cros[2], false);
    });
}

TEST_F(HlbatDiags, TheDumpShowsTheInterlocksHoldersAndThePinnedRangesOfSetZero)
{
    withTracker([](HostLbaTracker& tracker) {
        std::ostringstream idle;
        tracker.Dump(idle, false, kLun);
        expectInOrder(idle.str(),
                      {"HOST LBA RANGE TRACKER'S STATE\n\n",
                       "HLBAT RangeInterlock state (for all sets):\nHolders: \n(None)\n\n",
                       "Dumping up to 5 pinned (non-LRU) CROs in set 0\nDumped 0 CROs (max requested 5)\n"});

        // Sector 16 and length 8 show up in the dump as offset 0x10 and length 0x8.
        RangeInterlockRange held{kLun, 16, 8};
        tracker.LockWriteWorkerInterlock(held);
        std::ostringstream busy;
        tracker.Dump(busy, false, kLun);
        // Released before the text is checked; the dump was already captured while the range was
        // held.
        tracker.UnlockWriteWorkerInterlock(held);
        expectInOrder(busy.str(),
                      {"Holders: \nHeld range Set 3 offset 0x0000000000000010 length 0x0000000000000008: \n",
                       "Holder: Thread ID", "Waiters: \n(None)\n\nDumping up to 5"});
        // "(None)" alone would still be found under the waiters, so the search includes the
        // holders' heading.
        EXPECT_EQ(busy.str().find("Holders: \n(None)"), std::string::npos);
    });
}

TEST_F(HlbatDiags, TheDiagnosticsDumpTheSystemsTrackerOnceThereIsOne)
{
    DiagnosticHandler* handler = diagtest::registered("HLBATracker");
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->SafetyRating(), 55u);
    // Compared whole, not in part: without a system tracker the handler prints its heading and
    // nothing after it.
    databuffertest::onProcessThread(
        [] { EXPECT_EQ(diagtest::dump("HLBATracker"), "These are the diags for the HLBAT Cache\n"); });
    hlbattest::onSystemsTracker([](HostLbaTracker&) {
        expectInOrder(diagtest::dump("HLBATracker"),
                      {"These are the diags for the HLBAT Cache\n", "HOST LBA RANGE TRACKER'S STATE", "Dumped 0 CROs"});
    });
}

TEST(HlbatTraces, EachSwitchHasItsGroupNameTypeAndDefault)
{
    struct Case {
        // A reference, so the checks read the global switches themselves.
        const Trace& trace;
        const char* group;
        const char* name;
        const char* type;
        bool on;
    } cases[] = {
        {HLBATraceVRBHEntry, "hlbatracker", "vrbh", "entry", false},
        {HLBATraceVRBHExit, "hlbatracker", "vrbh", "exit", false},
        {HLBATraceVRBMWrite, "hlbatracker", "vrbm", "write", false},
        {HLBATraceVRBLWrite, "hlbatracker", "vrbl", "write", false},
        {HLBATraceVRBHBFCStream, "hlbatracker", "vrbh", "bfcstream", false},
        {HLBATraceError, "hlbatracker", "error", "flow", true},
        {ReadaheadTraceVRBLFlow, "readahead", "vrbl", "flow", false},
        {ReadaheadTraceVRBLFind, "readahead", "vrbl", "find", false},
        {ReadaheadTraceVRBLCalc, "readahead", "vrbl", "calc", false},
        {ReadaheadTraceVRBLUber, "readahead", "vrbl", "uber", false},
        {ReadaheadTraceVRBHLow, "readahead", "vrbl", "low", false},
        {ReadaheadTraceVRBLClear, "readahead", "vrbl", "readclear", false},
        {ReadaheadTraceDiscard, "readahead", "discard", "flow", false},
        {ReadaheadTracePrefill, "readahead", "prefill", "flow", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.group) + ":" + test.name + ":" + test.type);
        EXPECT_EQ(test.trace.GetGroup(), test.group);
        EXPECT_EQ(test.trace.GetName(), test.name);
        EXPECT_EQ(test.trace.GetType(), test.type);
        // Checks the default, not the current state; the error switch is the only one here that
        // starts on.
        EXPECT_EQ(test.trace.GetDefaultState(), test.on);
    }
}

} // namespace
