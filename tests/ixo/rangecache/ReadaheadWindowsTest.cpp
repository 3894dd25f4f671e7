#include <gtest/gtest.h>

#include <vector>

#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"

namespace {

using hlbattest::blockPrefill;
using hlbattest::shape;
using hlbattest::slotsOf;

class ReadaheadWindows : public hlbattest::TrackerFixture {};

_readahead_element hostRead(HostLbaTracker& tracker, UINT32 lun, UINT64 lba, UINT32 length)
{
    _readahead_element readahead{};
    EXPECT_EQ(tracker.CalculateRequiredReadahead(lun, lba, length, readahead).value, StatusCode::Success);
    EXPECT_EQ(readahead.length, 0u) << "uber-only: nothing is handed back";
    return readahead;
}

// A window of data over [start, end) held by the slot, counted committed.
void giveWindow(HostLbaTracker& tracker, CacheAccessInfo& slot, UINT64 start, UINT64 end)
{
    const UINT32 bytes = static_cast<UINT32>(end - start) * 512;
    slot.window = new DataWindow(bytes, 0, bytes);
    slot.windowStartLBA = start;
    slot.windowEndLBA = end;
    qvAtomicAdd32(&tracker.committedReadaheadSectors, static_cast<UINT32>(end - start));
}

TEST_F(ReadaheadWindows, ReadsBelowLba64TakeNoPart)
{
    withTracker([](HostLbaTracker& tracker) {
        hostRead(tracker, 0, 63, 8);
        for (CacheAccessInfo* slot : slotsOf(tracker, 0)) {
            EXPECT_EQ(slot->accesses, 0u);
        }
        EXPECT_EQ(tracker.readaheadStats.uberStreamTotalMisses, 0u);
        hostRead(tracker, 0, 64, 8);
        EXPECT_EQ(slotsOf(tracker, 0).back()->rangeStart, 64u);
        EXPECT_EQ(tracker.readaheadStats.noReadaheadRequired, 1u);
    });
}

// A sequential reader on a LUN whose prefill group is free.
TEST_F(ReadaheadWindows, TheSecondReadStartsThePrefillStreamWhichTheThirdHits)
{
    withTracker([](HostLbaTracker& tracker) {
        const HostUberStream& uber = tracker.LunState(2).uber;
        hostRead(tracker, 2, 1000, 8);
        EXPECT_EQ(tracker.readaheadStats.noReadaheadRequired, 1u);
        EXPECT_FALSE(uber.valid);

        hostRead(tracker, 2, 1008, 8);
        CacheAccessInfo& stream = *slotsOf(tracker, 2).back();
        EXPECT_EQ(stream.accesses, 2u);
        EXPECT_EQ(stream.opsIssued, 1u);
        ASSERT_TRUE(uber.valid);
        EXPECT_EQ(uber.orig, 1016u);
        EXPECT_EQ(uber.endLBA, 73728u);
        EXPECT_EQ(tracker.readaheadStats.uberStreamsStarted, 1u);
        EXPECT_EQ(qvAtomicGet32(&tracker.PrefillGroupOf(2).preFillLun), 2u);
        // The read stream the prefill stream covers reads no further.
        EXPECT_TRUE(stream.dontGrow);
        EXPECT_EQ(stream.readAheadEnd, 73728u);

        hostRead(tracker, 2, 1016, 8);
        EXPECT_EQ(uber.hits, 1u);
        EXPECT_EQ(uber.nextHostLBA, 1024u);
        EXPECT_EQ(tracker.readaheadStats.skippedDontGrow, 1u);
        EXPECT_EQ(tracker.readaheadStats.noReadaheadRequired, 1u);
    });
}

// A stream whose window starts at 1,000 and whose last read ended at
// 1,008 reads on from there; no prefill stream can start.
TEST_F(ReadaheadWindows, AStepEndsOneStepOnAlignedDownUntilTheWindowIsFull)
{
    struct Case {
        UINT64 readAheadEnd;
        UINT64 endAfter;
        bool stepped;
    } cases[] = {
        {4608, 9216, true}, {5000, 9216, true}, {10000, 13824, true}, {18407, 21888, true}, {18408, 18408, false},
    };
    withTracker([&](HostLbaTracker& tracker) {
        blockPrefill(tracker, 0);
        UINT64 skipped = 0;
        for (const Case& test : cases) {
            CacheAccessInfo& stream = *slotsOf(tracker, 0).back();
            shape(stream, {0, 1000, 1008, test.readAheadEnd, 1});
            stream.opsIssued = 0;
            stream.dontGrow = false;
            const _readahead_element readahead = hostRead(tracker, 0, 1008, 8);
            EXPECT_EQ(stream.readAheadEnd, test.endAfter) << test.readAheadEnd;
            EXPECT_EQ(stream.opsIssued, test.stepped ? 1u : 0u) << test.readAheadEnd;
            if (test.stepped) {
                EXPECT_EQ(readahead.lba, test.readAheadEnd);
                EXPECT_EQ(readahead.myOpNum, 1u);
                EXPECT_EQ(readahead.genNum, stream.windowGenNum);
            } else {
                ++skipped;
            }
        }
        EXPECT_EQ(tracker.readaheadStats.skippedMaxSizeStreams, skipped);
        EXPECT_EQ(tracker.readaheadStats.noReadaheadRequired, 0u);
    });
}

// The step from 4,608 to 9,216 runs 100 sectors into the next stream.
TEST_F(ReadaheadWindows, AStepIntoTheNextStreamIsTrimmedOrClearsTheSlot)
{
    struct Case {
        UINT64 nextReadAheadEnd;
        bool trimmed;
    } cases[] = {{9216, true}, {20000, true}, {9215, false}};
    withTracker([&](HostLbaTracker& tracker) {
        blockPrefill(tracker, 0);
        for (const Case& test : cases) {
            const std::vector<CacheAccessInfo*> slots = slotsOf(tracker, 0);
            CacheAccessInfo& stream = *slots[8];
            CacheAccessInfo& next = *slots[9];
            shape(stream, {0, 1000, 1008, 4608, 1});
            stream.dontGrow = false;
            shape(next, {0, 9116, 9124, test.nextReadAheadEnd, 1});
            hostRead(tracker, 0, 1008, 8);
            EXPECT_EQ(stream.readAheadEnd, test.trimmed ? 9116u : 0u) << test.nextReadAheadEnd;
            EXPECT_EQ(stream.dontGrow, test.trimmed);
            EXPECT_EQ(stream.accesses, test.trimmed ? 3u : 0u);
            EXPECT_EQ(stream.absStart, test.trimmed ? 1000u : 0u);
        }
    });
}

// A window holding [2,000, 3,000) of LUN 0.
TEST_F(ReadaheadWindows, AWriteClearsOnlyTheWindowsItOverlaps)
{
    struct Case {
        UINT32 lun;
        UINT64 lba;
        UINT32 length;
        bool cleared;
    } cases[] = {
        {0, 1000, 1000, false}, // ends just before the window
        {0, 3000, 8, false},    // starts at its end
        {0, 1999, 2, true},     // over its front
        {0, 2999, 10, true},    // over its back
        {0, 1000, 5000, true},  // over all of it
        {1, 2500, 8, false},    // another LUN's
    };
    withTracker([&](HostLbaTracker& tracker) {
        UINT32 invalidated = 0;
        for (const Case& test : cases) {
            CacheAccessInfo& stream = *slotsOf(tracker, 0).back();
            shape(stream, {0, 2000, 2008, 4000, 77});
            giveWindow(tracker, stream, 2000, 3000);
            EXPECT_EQ(tracker.CheckAndInvalidateReadAheadWindow(test.lun, test.lba, test.length).value,
                      StatusCode::Success);
            EXPECT_EQ(stream.window == nullptr, test.cleared) << test.lba;
            EXPECT_EQ(stream.readAheadEnd, test.cleared ? 0u : 4000u) << test.lba;
            EXPECT_EQ(stream.windowStartLBA, test.cleared ? 0u : 2000u) << test.lba;
            // A cleared slot keeps its last read and its age.
            EXPECT_EQ(stream.rangeEnd, 2008u);
            EXPECT_EQ(stream.transId, 77u);
            invalidated += test.cleared ? 1 : 0;
            EXPECT_EQ(tracker.readaheadStats.dueToWriteInvalidates, invalidated);
            EXPECT_EQ(qvAtomicGet32(&tracker.committedReadaheadSectors), test.cleared ? 0u : 1000u);
            delete stream.window;
            stream.window = nullptr;
            qvAtomicSet32(&tracker.committedReadaheadSectors, 0);
        }
    });
}

TEST_F(ReadaheadWindows, InvalidatingAllClearsEveryLunsSlotsWhateverTheirLun)
{
    withTracker([](HostLbaTracker& tracker) {
        for (UINT32 lun = 0; lun < HostLbaTracker::kLuns; ++lun) {
            const std::vector<CacheAccessInfo*> slots = slotsOf(tracker, lun);
            shape(*slots[0], {(lun + 1) % HostLbaTracker::kLuns, 5000, 5008, 9000, 1});
            shape(*slots[1], {lun, 20000, 20008, 30000, 1});
            giveWindow(tracker, *slots[1], 20000, 20008);
        }
        tracker.InvalidateReadAheadWindows();
        for (UINT32 lun = 0; lun < HostLbaTracker::kLuns; ++lun) {
            for (CacheAccessInfo* slot : slotsOf(tracker, lun)) {
                EXPECT_EQ(slot->absStart, 0u) << lun;
                EXPECT_EQ(slot->readAheadEnd, 0u) << lun;
                EXPECT_EQ(slot->window, nullptr) << lun;
            }
            EXPECT_EQ(slotsOf(tracker, lun)[0]->lun, (lun + 1) % HostLbaTracker::kLuns);
        }
        EXPECT_EQ(tracker.readaheadStats.dueToWriteInvalidates, HostLbaTracker::kLuns);
        EXPECT_EQ(qvAtomicGet32(&tracker.committedReadaheadSectors), 0u);
    });
}

} // namespace
