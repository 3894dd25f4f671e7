/*
 * Checks the text a range tracker reports about itself: state dumps, single-range printouts, the
 * cache-against-disk consistency check and the timing tables. Most tests fill a MemoryDiskTracker
 * through fill, then change flags, locks, pins or disk bytes by hand and compare the resulting
 * text with literal strings. The literals are therefore part of the contract, and a change of
 * wording or number format in the reports has to be matched here. Hit and miss counters and timing
 * samples outlive a single report, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

using databuffertest::onProcessThread;
using rangecachetest::CRO;
using rangecachetest::MemoryDiskTracker;

class CacheRangeDiags : public databuffertest::PoolsFixture {};

// Caches [base, base + count) of the set as read from the disk.
void fill(MemoryDiskTracker& tracker, unsigned long set, UINT64 base, UINT32 count)
{
    // The transaction lives only for this call. The lookup hands out a handle in cto, and
    // UnlockRange gives it back, so the range ends up cached with nobody holding it.
    IOTracker io(IOTracker::READ);
    CacheTrackerObject* cto = nullptr;
    // A fatal assertion leaves only this helper, not the calling test, which then carries on with
    // a range fewer in the cache than it expects.
    ASSERT_EQ(tracker.LockAndLookupRange(set, base, count, cto, io, 0, true, false, false, 0).value,
              StatusCode::Success);
    tracker.UnlockRange(cto, false);
}

// Counts occurrences by restarting one character after each match, so overlapping matches count
// too: "aa" occurs twice in "aaa". An empty pattern matches at every position and gives the text's
// length plus one.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(CacheRangeDiags, AnEmptyTrackerDumpsNoSets)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        std::ostringstream os;
        // The last argument chooses the set to show. 0xFFFFFFFF selects all of them, as the second
        // dump of the next test confirms with two sets.
        tracker.Dump(os, true, 0xFFFFFFFF);
        const std::string text = os.str();
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The address after "0x" varies from run to run and is left out of the
        // literals.
        EXPECT_EQ(text.rfind("Base (0x", 0), 0u) << text;
        EXPECT_NE(text.find(") CACHE RANGE TRACKER'S STATE\nCRO size = "), std::string::npos);
        EXPECT_NE(text.find("\nCacheRangeLockObject size = "), std::string::npos);
        EXPECT_NE(text.find("\ncurrent IOTracker = 0x"), std::string::npos);
        EXPECT_NE(text.find("Number of map entries = 0 max set# = 0\n"), std::string::npos);
        // With no lookups counted, the line ends right after the two counts. A percentage would
        // have to divide by a total of zero.
        EXPECT_NE(text.find("Total Cache Hits = 0, Total Cache misses = 0\n"), std::string::npos);
        EXPECT_NE(text.find("LRU entries found: 0\n"), std::string::npos);
    });
}

TEST_F(CacheRangeDiags, ADumpShowsTheMissRateOnceAndTheChosenSets)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        // Three different ranges are read from the disk, two in set 2 and one in set 4, which
        // gives the three misses asserted below. The repeated fill of set 4 finds its range cached
        // and adds no miss.
        fill(tracker, 2, 0, 8);
        fill(tracker, 2, 8, 8);
        fill(tracker, 4, 0, 8);
        fill(tracker, 4, 0, 8);
        // Both counters are saved before the first dump, because the second dump already reports
        // them as zero.
        const UINT64 hits = tracker.GetCacheHits();
        const UINT64 misses = tracker.GetCacheMisses();
        ASSERT_EQ(misses, 3u);
        std::ostringstream first;
        tracker.Dump(first, true, 2);
        // The heading describes the whole map, two sets with 4 as the highest, even though this
        // dump was asked for set 2 alone. The LRU count further down covers only the chosen set's
        // two ranges.
        EXPECT_NE(first.str().find("Number of map entries = 2 max set# = 4\n"), std::string::npos);
        // The rate is an integer division that truncates. If one hit was counted, 300 / (1 + 3)
        // prints as 75% misses.
        const std::string rate = "Total Cache Hits = " + std::to_string(hits) + ", Total Cache misses = 3 (" +
                                 std::to_string(300 / (hits + 3)) + "% misses)\n";
        EXPECT_NE(first.str().find(rate), std::string::npos) << first.str();
        EXPECT_NE(first.str().find("\nSet# 2 mSplayRoot 0x"), std::string::npos);
        EXPECT_EQ(first.str().find("Set# 4"), std::string::npos);
        EXPECT_NE(first.str().find("LRU entries found: 2\n"), std::string::npos);

        std::ostringstream second;
        tracker.Dump(second, true, 0xFFFFFFFF);
        EXPECT_NE(second.str().find("Total Cache Hits = 0, Total Cache misses = 0\n"), std::string::npos);
        EXPECT_NE(second.str().find("\nSet# 2 mSplayRoot 0x"), std::string::npos);
        EXPECT_NE(second.str().find("\nSet# 4 mSplayRoot 0x"), std::string::npos);
        EXPECT_NE(second.str().find("LRU entries found: 3\n"), std::string::npos);

        std::ostringstream missing;
        // Set 3 was never filled. Asking for it is not an error: the dump omits the set section
        // and finds no LRU entries.
        tracker.Dump(missing, true, 3);
        EXPECT_EQ(missing.str().find("Set# "), std::string::npos);
        EXPECT_NE(missing.str().find("LRU entries found: 0\n"), std::string::npos);
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeDiags, ACroPrintsItsRangesStateAndLock)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        fill(tracker, 1, 16, 8);
        CRO* cro = tracker.CroAt(1, 16);
        ASSERT_NE(cro, nullptr);
        std::ostringstream os;
        os << *cro;
        const std::string text = os.str();
        EXPECT_NE(text.find(" STATE pCrtSet: 0x"), std::string::npos) << text;
        // A printed range ends at its last entry, not one past it: base 16 with 8 entries runs to
        // 16 + 8 - 1 = 23, which is 0x17. The stored and the covered range agree because nothing
        // has shortened this one.
        EXPECT_NE(text.find(" Base\n stored: 0x0000000000000010 - 0x0000000000000017 (8 entries) range: = "
                            "0x0000000000000010 - 0x0000000000000017 (8 entries)\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Status: CLEAN; mPreventionCount=0; On memory Pool: 0x"), std::string::npos);
        EXPECT_NE(text.find(" On an LRU list. Unlocked. Creating transID 0x"), std::string::npos);
        EXPECT_NE(text.find("Range lock state:\n"), std::string::npos);

        // The flag is set by hand on a live range and cleared again straight after printing, so
        // that the Flush below meets an ordinary range.
        cro->mDeleted = true;
        std::ostringstream deleted;
        deleted << *cro;
        cro->mDeleted = false;
        // Everything from " STATE " to the end is compared, which proves that nothing more is
        // printed for a deleted range. If the marker were absent, substr would throw instead of
        // comparing.
        EXPECT_EQ(deleted.str().substr(deleted.str().find(" STATE ")), " STATE  BAD CRO - DELETED FLAG SET\n");
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeDiags, ARangeContextPrintsItsRangeAndTransaction)
{
    onProcessThread([] {
        // Unlike a range's own printout, the context shows the end one past the last entry: 0x10 +
        // 8 = 0x18. The transaction ID 0x2A is padded to sixteen lower-case digits.
        CacheRangeTracker::CRTRangeContext context("AddRange", 7, 0x10, 8, nullptr, 0x2A);
        std::ostringstream os;
        context.DisplayContext(os);
        EXPECT_EQ(os.str(), "CacheRangeTracker::Range context::AddRange\n"
                            "Set = 7 Range 0x0000000000000010 - 0x0000000000000018 (8 entries) transID = "
                            "0x000000000000002a\n");
    });
}

TEST_F(CacheRangeDiags, TheCacheManagerHandlerIsInTheReport)
{
    std::ostringstream os;
    // The test body creates no tracker, so the handler has to be found by its name and print its
    // heading without one made here.
    DiagnosticsManager::GetInstance()->GenerateSingleDiagnostic(os, "CacheManager");
    EXPECT_NE(os.str().find("These are the diags for the CacheManager\n"), std::string::npos) << os.str();
}

TEST_F(CacheRangeDiags, ASplayTreePrintsEachNodesDirections)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        // The three ranges are built while the set is held and released only afterwards. As locals
        // declared after the tracker, they are destroyed before the tracker whose pool and set
        // entry they were given.
        CacheRangeTracker::SetMapEntry& entry = tracker.findAndLockSet(1);
        CRO low(entry, tracker.GetMemoryPool(), 0, 4);
        CRO mid(entry, tracker.GetMemoryPool(), 4, 4);
        CRO high(entry, tracker.GetMemoryPool(), 8, 4);
        tracker.ReleaseSet(entry);
        std::ostringstream single;
        displaySplay(single, &low, 0);
        EXPECT_EQ(single.str(), "node: depth 0[0x0000000000000000, 0x0000000000000004) no children\n");

        // The tree is linked by hand, so its shape is known exactly: mid at the root, low to its
        // left and high to its right.
        mid.mLeft = &low;
        mid.mRight = &high;
        std::ostringstream three;
        displaySplay(three, &mid, 0);
        // A node with children is printed once for each side it descends into, so mid appears
        // twice at depth 0 with a child at depth 1 after each. The closing parenthesis marks an
        // end that is not included.
        EXPECT_EQ(three.str(), "node: depth 0[0x0000000000000004, 0x0000000000000008) going left\n"
                               "node: depth 1[0x0000000000000000, 0x0000000000000004) no children\n"
                               "node: depth 0[0x0000000000000004, 0x0000000000000008) going right\n"
                               "node: depth 1[0x0000000000000008, 0x000000000000000c) no children\n");
        std::ostringstream empty;
        displaySplay(empty, nullptr, 0);
        EXPECT_EQ(empty.str(), "empty splay list\n");
    });
}

TEST_F(CacheRangeDiags, TheConsistencyCheckComparesCleanRangesWithTheDisk)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        fill(tracker, 1, 0, 8);
        fill(tracker, 1, 8, 8);
        fill(tracker, 1, 16, 8);
        fill(tracker, 2, 0, 8);
        // Each range is put into a different state. This one is marked dirty by hand, so the check
        // has to report it as dirty rather than compare it.
        tracker.CroAt(1, 0)->mDirty = 1;
        // Eight entries of 512 bytes each, enough to overwrite one whole range on the disk without
        // the cache noticing.
        std::vector<UINT8> changed(8 * 512, 0xEE);
        tracker.WriteDisk(1, 16, changed);
        // Committed to the metadata journal, not yet spilled to the disk.
        CRO* journalled = tracker.CroAt(1, 8);
        // This range is not marked dirty, yet its disk copy is about to differ. The pin alone must
        // make the check treat it as dirty, or it would be reported as inconsistent.
        journalled->J2PreventEviction();
        tracker.WriteDisk(1, 8, changed);
        IOTracker holder(IOTracker::WRITE);
        CRO* locked = tracker.CroAt(2, 0);
        // Holding the lock exclusively shows that the check skips a busy range instead of waiting
        // for it. Waiting would hang here, since the holder releases only after the check.
        ASSERT_EQ(locked->mLock.LockExclusiveExtending(holder).value, StatusCode::Success);

        std::ostringstream os;
        // One inconsistent range decides the result, even though the check goes on to set 2
        // afterwards.
        EXPECT_EQ(tracker.internalConsistencyCheck(os, false).value, StatusCode::CLT_CachedDataNotConsistent);
        const std::string text = os.str();
        EXPECT_NE(text.find("Checking Set# 1 \nRange 0x0000000000000000-0x0000000000000008 is dirty\n"
                            "\nRange 0x0000000000000008-0x0000000000000010 is dirty\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nRange 0x0000000000000010-0x0000000000000018 INCONSISTENT\n ERROR entries on disk != "
                            "cache (set, rangestart, length)=(1,0x0000000000000010,8) ERROR: cache != disk\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("Checking Set# 2 \nRange 0x0000000000000000-0x0000000000000008 is LOCKED... skipping\n"),
                  std::string::npos)
            << text;

        // The extension is taken back before the lock is released. With the lock, the dirty mark
        // and the pin all gone, the second check can compare every range.
        locked->mLock.UnextendLock(holder);
        locked->mLock.LockReleaseExtending();
        tracker.CroAt(1, 0)->mDirty = 0;
        journalled->J2AllowEviction();
        // Taken just before the check, so that the equality below shows that ranges made for the
        // disk copies were freed again.
        const UINT32 cros = ObjectPool<CRO>::Allocated();
        std::ostringstream verbose;
        // The result is ignored on purpose: the disk was overwritten under ranges 8 and 16, which
        // are now clean and unpinned and still differ from it. Only the verbose text matters here.
        static_cast<void>(tracker.internalConsistencyCheck(verbose, true));
        EXPECT_NE(verbose.str().find("\nRange 0x0000000000000000-0x0000000000000008 checked ok"), std::string::npos);
        EXPECT_NE(verbose.str().find("DISK COPY\n"), std::string::npos);
        EXPECT_NE(verbose.str().find("CACHE COPY\n"), std::string::npos);
        EXPECT_EQ(ObjectPool<CRO>::Allocated(), cros) << "the disk copies are gone";
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeDiags, AFailedReadStopsTheCheckOfItsSetOnly)
{
    onProcessThread([] {
        MemoryDiskTracker tracker;
        fill(tracker, 1, 0, 8);
        fill(tracker, 1, 8, 8);
        fill(tracker, 2, 0, 8);
        tracker.mFailingSet = 1;
        std::ostringstream os;
        EXPECT_EQ(tracker.internalConsistencyCheck(os, false).value, StatusCode::ReadError);
        // Comparing the whole text shows that the second range of set 1 is never reached, while
        // set 2 is still checked. The read error remains the result although set 2 passes.
        EXPECT_EQ(os.str(), "Checking Set# 1 \nERROR: reading range 0x0000000000000000-0x0000000000000008 from disk\n\n"
                            "Checking Set# 2 .\n");
        tracker.Flush(false);
    });
}

TEST_F(CacheRangeDiags, PerfInfoPrintsNineTimingsAndResetsSilently)
{
    // A sample is added first so that the reset has something to clear. The counter is static and
    // therefore shared by all trackers in the process.
    CacheRangeTracker::mAddPerf.Add(5);
    std::ostringstream reset;
    CacheRangeTracker::PerfInfo(reset, false, true);
    EXPECT_EQ(reset.str(), "");
    EXPECT_EQ(CacheRangeTracker::mAddPerf.mSamples, 0u);
    std::ostringstream os;
    CacheRangeTracker::PerfInfo(os, true, false);
    EXPECT_EQ(os.str().rfind("Cache Lookup timings:\n", 0), 0u);
    EXPECT_NE(os.str().find("Cache Invalidate timings:\n"), std::string::npos);
    // Counting the common end of the headings catches a table that was added or dropped, whatever
    // its name.
    EXPECT_EQ(count(os.str(), " timings:\n"), 9u);
}

} // namespace
