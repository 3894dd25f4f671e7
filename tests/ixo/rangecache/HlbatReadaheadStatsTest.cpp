// The read-ahead statistics, slots and elements as the console and the
// tracker's dump print them.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using hlbattest::slotsOf;

// Fills the read-ahead counters, slots and elements by hand with known values, has them dumped
// into string streams and compares the text. The statistics are matched as whole strings, once
// filled and once cleared, while the slot dump is checked by its head, one LUN's full block and
// the order of the rest. Some of the counts live in TopEnd, a single instance that later tests
// share, so the fixture zeroes them after each of its tests. The element test needs no tracker and
// stands outside the fixture.
class HlbatReadaheadStats : public hlbattest::TrackerFixture {
protected:
    void TearDown() override
    {
        TopEnd& topEnd = *TopEnd::GetInstance();
        topEnd.readsAnswered = 0;
        // The clearing dump leaves these per-thread reads alone, so without this loop they would
        // carry over into whichever test runs next.
        for (TopEnd::HRHThreadState& state : topEnd.mThreadStates) {
            state.reads = 0;
        }
        hlbattest::TrackerFixture::TearDown();
    }

    // Hides the inherited function of the same name, so the bodies in this fixture run on the
    // tracker that onTrackerOfLuns provides.
    static void withTracker(const std::function<void(HostLbaTracker&)>& body) { hlbattest::onTrackerOfLuns(body); }
};

// Every counter a value of its own, the host request handler's too.
void countEverything(HostLbaTracker& tracker)
{
    // Mostly distinct values, so that two counters swapped in the dump change its text. Several
    // are picked for the figures derived from them, and changing one means reworking kCounted as
    // well.
    HostLbaTracker::ReadaheadStats& s = tracker.readaheadStats;
    s.dueToNewStreams = 1;
    s.dueToReadJumps = 2;
    s.dueToWindowStartNull = 3;
    s.noReadaheadRequired = 4;
    s.dueToWindowWrongSize = 5;
    s.waitForWindowOrder = 6;
    s.dueToWindowTooLarge = 7;
    s.dueToOutOfOrderReadaheads = 8;
    s.dueToWriteInvalidates = 9;
    s.dueToFragmentedWindows = 10;
    s.dueToTooMuchPinned = 11;
    s.retryWaitForReadahead = 12;
    // The dump prints the retries that worked as the difference: 12 waits less 5 failures gives
    // "worked= 7".
    s.failedRetries = 5;
    s.croppedFrontOfWindow = 13;
    s.readsOffEndOfStream = 14;
    s.skippedDontGrow = 15;
    s.skippedMaxInProgress = 16;
    // One miss and two window hits make the 3 read-ahead reads that the percentages are taken of.
    // The bailouts (2) and the exceeded fragment limits (3) are set against that same 3.
    s.readaheadMiss = 1;
    s.windowHits = 2;
    s.readaheadBailout = 2;
    s.readaheadFragmentLimitExceeded = 3;
    s.uberStreamsStarted = 17;
    s.uberStreamsNotStartedOverlaps = 18;
    s.uberStreamsExtended = 19;
    // The miss frequency is taken of hits and misses together: 5 of 20 + 5 is 20%, where 5 of the
    // 20 hits alone would be 25%.
    s.uberStreamTotalHits = 20;
    s.uberStreamTotalMisses = 5;
    s.skippedValidPreviousStreams = 21;
    s.skippedJumpsToNextStream = 22;
    s.skippedMaxSizeStreams = 23;
    TopEnd& topEnd = *TopEnd::GetInstance();
    topEnd.readsAnswered = 7;
    // The threads get 1, 2, 3 and so on, and the dump adds them up: four threads give the "10
    // overall reads". Another number of handler threads would change that figure in both expected
    // texts.
    UINT64 reads = 1;
    for (TopEnd::HRHThreadState& state : topEnd.mThreadStates) {
        state.reads = reads++;
    }
}

// The total of 45 is 1 + 2 + 3 + 5 + 8 + 9 + 10 + 7. The 4 reads that needed no read-ahead are not
// in it, nor are the 11 for pinned sectors. Percentages are cut, not rounded: 2 of 3 prints as 66.
const char* const kCounted = "HOST READ AHEAD WINDOW STATS\n"
                             "\n"
                             "New Windows Started Total 45\n"
                             "Due to TopEnd fast response read 7\n"
                             "No readahead required 4\n"
                             "Due to new streams 1\n"
                             "Due to read jumps 2\n"
                             "Due to window start LBA == NULL 3\n"
                             "Due to window wrong size 5\n"
                             "Due to out of order read aheads 8\n"
                             "Due to write invalidates 9\n"
                             "Due to fragmented windows 10\n"
                             "Due to too much pinned HLBAT 11\n"
                             "Due to window getting too large 7\n"
                             "\n"
                             "Retry Wait for Readahead 12 (worked= 7)\n"
                             "Wait for window order 6\n"
                             "Reads off end of stream 14\n"
                             "Cropped front of window 13\n"
                             "\n"
                             "Uber streams started 17\n"
                             "Uber streams not started because of overlaps 18\n"
                             "Uber streams extended 19\n"
                             "Uber stream total hits 20\n"
                             "Uber stream total misses 5\n"
                             "Uberstream miss frequency 20%\n"
                             "Skipped because of valid previous streams 21\n"
                             "Skipped because of jumps to next stream 22\n"
                             "Skipped because of max size streams 23\n"
                             "Skipped because max in progress 16\n"
                             "Skipped because dontGrow 15\n"
                             "\n"
                             "Num Readahead reads 3 of 10 overall reads\n"
                             "Readahead miss  1 of 3  (33 %)\n"
                             "Readahead bailout  2 of 3  (66 %)\n"
                             "Readahead fragment limit exceeded  3 of 3  (100 %)\n"
                             "\n";

// The 10 overall reads stay because they come from the handler threads' own counts. With no
// read-ahead reads left, each ratio has a zero divisor and must still print as 0 %.
const char* const kCleared = "HOST READ AHEAD WINDOW STATS\n"
                             "\n"
                             "New Windows Started Total 0\n"
                             "Due to TopEnd fast response read 0\n"
                             "No readahead required 0\n"
                             "Due to new streams 0\n"
                             "Due to read jumps 0\n"
                             "Due to window start LBA == NULL 0\n"
                             "Due to window wrong size 0\n"
                             "Due to out of order read aheads 0\n"
                             "Due to write invalidates 0\n"
                             "Due to fragmented windows 0\n"
                             "Due to too much pinned HLBAT 0\n"
                             "Due to window getting too large 0\n"
                             "\n"
                             "Retry Wait for Readahead 0 (worked= 0)\n"
                             "Wait for window order 0\n"
                             "Reads off end of stream 0\n"
                             "Cropped front of window 0\n"
                             "\n"
                             "Uber streams started 0\n"
                             "Uber streams not started because of overlaps 0\n"
                             "Uber streams extended 0\n"
                             "Uber stream total hits 0\n"
                             "Uber stream total misses 0\n"
                             "Uberstream miss frequency 0%\n"
                             "Skipped because of valid previous streams 0\n"
                             "Skipped because of jumps to next stream 0\n"
                             "Skipped because of max size streams 0\n"
                             "Skipped because max in progress 0\n"
                             "Skipped because dontGrow 0\n"
                             "\n"
                             "Num Readahead reads 0 of 10 overall reads\n"
                             "Readahead miss  0 of 0  (0 %)\n"
                             "Readahead bailout  0 of 0  (0 %)\n"
                             "Readahead fragment limit exceeded  0 of 0  (0 %)\n"
                             "\n";

// With clear set this also changes the tracker: the returned text holds the old counts, and only
// the next call sees the zeroes.
std::string windowInfo(HostLbaTracker& tracker, bool clear)
{
    std::ostringstream out;
    tracker.DumpReadAheadWindowInfo(out, clear);
    return out.str();
}

// The totals leave out the pinned windows; percentages are whole, and 0
// of nothing. A clearing dump prints the counts first, then zeroes every
// one of them and the handler's reads answered at once, but not the
// handler threads' reads.
TEST_F(HlbatReadaheadStats, TheWindowStatisticsPrintEveryCountAndAClearZeroesThem)
{
    withTracker([](HostLbaTracker& tracker) {
        countEverything(tracker);
        // The order of these calls matters: the clearing dump must come after the two plain ones
        // and before the one expected to show zeroes.
        EXPECT_EQ(windowInfo(tracker, false), kCounted);
        EXPECT_EQ(windowInfo(tracker, false), kCounted) << "a dump without clear keeps the counts";
        EXPECT_EQ(windowInfo(tracker, true), std::string(kCounted) + "Clearing read-ahead window counts\n");
        EXPECT_EQ(windowInfo(tracker, false), kCleared);
        EXPECT_EQ(TopEnd::GetInstance()->readsAnswered, 0u);
    });
}

// Only the 8 committed sectors and the 3 active read-aheads come from values the test sets. The
// text stops at the first line of the statistics because it is compared as a prefix of the dump.
const char* const kSlotHeader = "READAHEAD STREAM SLOTS\n"
                                "\n"
                                "Number of readahead slots 10 Readahead threshold 2 Min readahead sectors 1024\n"
                                " Max readahead sectors 4608\n"
                                " Max readahead win size sectors 17408\n"
                                " Max committed HLBAT in sectors 329664\n"
                                " Current comitted HLBAT sectors 8\n"
                                " Readahead low watermark 8192 sectors Threads actively doing readahead: 3\n"
                                "\n"
                                "HOST READ AHEAD WINDOW STATS\n";

// The slot dump: the constants and gauges, the statistics, then each
// selected LUN that has logins with its prefill stream and its ten slots.
TEST_F(HlbatReadaheadStats, TheSlotDumpShowsTheLoggedInLunsStreams)
{
    withTracker([](HostLbaTracker& tracker) {
        // Two LUNs with different login counts, so that each heading can be told apart; LUN 0 is
        // left without logins to show that it is skipped.
        qvAtomicSet32(&tracker.LunState(4).logins, 2);
        qvAtomicSet32(&tracker.LunState(9).logins, 1);
        qvAtomicSet32(&tracker.activeReadaheads, 3);
        // The front slot is the one the dump numbers 0. The fields not set here keep their initial
        // values, which is why prefillStart is expected as 0.
        CacheAccessInfo& slot = *slotsOf(tracker, 4).front();
        slot.lun = 4;
        slot.rangeStart = 0x1000;
        slot.rangeEnd = 0x1010;
        slot.absStart = 0x800;
        slot.readAheadEnd = 0x2000;
        slot.transId = 0x1234;
        slot.dontGrow = true;
        slot.accesses = 3;
        slot.window = new DataWindow(4096, 0, 4096);
        // Putting a window into the slot by hand does not count it, so its sectors are added here:
        // 4096 bytes / 512 = 8.
        qvAtomicAdd32(&tracker.committedReadaheadSectors, 8);

        std::ostringstream all;
        tracker.DumpReadAheadWindowStats(all, false, HostLbaTracker::kAllLuns);
        const std::string out = all.str();
        // A reverse search from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(out.rfind(kSlotHeader, 0), 0u) << out;
        // The window's address differs from run to run, so its expected text is built here, in
        // hexadecimal without a prefix.
        std::ostringstream address;
        address << std::hex << reinterpret_cast<uintptr_t>(slot.window);
        // The prefill stream's text is taken from its own Dump, so this test fixes where it
        // appears and not how it is formatted.
        std::ostringstream uber;
        tracker.LunState(4).uber.Dump(uber);
        // Sector values, the transaction id and the window length are in hexadecimal: the 4096
        // bytes of the window print as 1000. The text runs on into the heading of slot 1 to pin
        // the blank line between slots, but stops before that slot's LUN.
        const std::string lun4 = "LUN 4 has 2 logins\n" + std::string(40, '-') + "\n\nUber stream " + uber.str() +
                                 "\nSlot 0 lun 4\n Range 1000-1010\n Abs Start 800\n lookup to 2000\n"
                                 " prefillStart 0\n transId 1234\n dontGrow is TRUE\n Number of accesses 3\n"
                                 " Window address " +
                                 address.str() + "\n Window length 1000\n\nSlot 1 lun ";
        EXPECT_NE(out.find(lun4), std::string::npos) << out;
        // A slot with a null window must still print both lines, with zeroes.
        EXPECT_NE(out.find(" Window address 0\n Window length 0\n"), std::string::npos) << "a slot without a window";
        // Slots count from 0, so "Slot 9" is the tenth and last of a LUN, not a slot of LUN 9. It
        // is looked for twice, once for each LUN shown.
        testconsole::expectInOrder(out, {"LUN 4 has", "Slot 9 lun", "LUN 9 has 1 logins", "Slot 9 lun"});
        EXPECT_EQ(out.find("LUN 0 has"), std::string::npos) << "no logins, no slots shown";
        EXPECT_EQ(out.substr(out.size() - 3), "\n\n\n") << "a blank line after the last slot, then a line break";

        std::ostringstream one;
        // LUN 4 still has its logins here, so only the LUN argument can keep it out. The clear is
        // asked for along with a single LUN, though the counts belong to the whole tracker.
        tracker.DumpReadAheadWindowStats(one, true, 9);
        EXPECT_EQ(one.str().find("LUN 4 has"), std::string::npos);
        EXPECT_NE(one.str().find("LUN 9 has 1 logins"), std::string::npos);
        EXPECT_NE(one.str().find("Clearing read-ahead window counts"), std::string::npos);
    });
}

// LBA, length, pointer and the prefill run in hexadecimal.
TEST(HlbatReadaheadElement, DumpsItsFieldsAndAPrefillElementsRun)
{
    // Value initialization zeroes the fields not set below, which gives the "pCto: 0" and "isUber:
    // 0" expected later.
    _readahead_element element{};
    element.lun = 3;
    element.lba = 8000;
    element.length = 576;
    element.myOpNum = 7;
    // 12 would print as c in hexadecimal, so it shows that the generation number stays decimal,
    // while 8000 becomes 1f40 and 576 becomes 240.
    element.genNum = 12;
    std::ostringstream regular;
    element.Dump(regular);
    EXPECT_EQ(regular.str(), "[LUN: 3, LBA: 1f40, length: 240, myOpNum: 7, genNum: 12, pCto: 0, isUber: 0]");

    element.isUber = true;
    // The values follow the members' declaration order, which is not the printed order: cltRead
    // 25, firstRunStart 8000, firstRunLength 128. The last two print as 1f40 and 80, and cltRead
    // stays decimal.
    element.uber = {25, 8000, 128};
    std::ostringstream prefill;
    element.Dump(prefill);
    EXPECT_EQ(prefill.str(), "[LUN: 3, LBA: 1f40, length: 240, myOpNum: 7, genNum: 12, pCto: 0, isUber: 1, uber: "
                             "[firstRunStart: 1f40, firstRunLength: 80, cltRead: 25]]");
    // A hexadecimal setting stays on a stream until it is changed; had Dump left it on, this 10
    // would come out as a.
    prefill << 10;
    EXPECT_EQ(prefill.str().substr(prefill.str().size() - 2), "10") << "the stream is left in decimal";
}

} // namespace
