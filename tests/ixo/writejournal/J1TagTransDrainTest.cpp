// The trans drain: which of a LUN's trans streams go into one post-write
// element, how the one that reaches the sector goal is split, what the
// journal's counters show afterwards, and the cluster tests that stop it.
// The streams are laid out as set-up leaves them: one host write per tag,
// with its store, references and capacity counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ixo/layout/LayoutManager.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1TagList.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/writejournal/J1DrainFixture.h"

namespace {

constexpr UINT64 kWrapMinus5 = ~UINT64{0} - 4; // 2^64 - 5

using Drained = J1Drained;

class J1TransDrain : public J1DrainTest {
protected:
    J1TransDrain() : J1DrainTest(true) {}
};

// The arguments are in the opposite order to the vector constructor's: repeated(60, 50) is fifty
// writes of 60 sectors.
std::vector<UINT32> repeated(UINT32 length, UINT32 count) { return std::vector<UINT32>(count, length); }

TEST_F(J1TransDrain, TakesUpToTheGoalAndSplitsTheStreamThatReachesIt)
{
    struct Case {
        const char* what;
        std::vector<UINT32> lengths;
        // The list's unprocessed capacity as the drain finds it; -1: as counted.
        long unprocessed;
        UINT32 taken;
        UINT32 takenTags;
        UINT32 remainder; // sectors left in the stream, 0 when none
        UINT32 remainderTags;
        // True when the goal falls inside a tag. The part left over then needs a record of its own
        // from the pool.
        bool cutRecord;
        // Counts the writes taken to their end, so it can be less than the sectors taken: 38 * 60
        // = 2280 where 2304 were taken.
        unsigned long capacityDrained;
        const char* stop;
    };
    // In the second case 2304 = 38 * 60 + 24, so the 39th tag is cut after 24 sectors, and its
    // other 36 plus 11 * 60 leave 696 sectors in 12 tags. In the third, 1152 = 18 * 64 ends
    // exactly on a tag, so the stream is split without cutting a record.
    const Case cases[] = {
        {"100 of 100", {64, 36}, -1, 100, 2, 0, 0, false, 100, "J1C: Sufficient sectors in PWE"},
        {"3000 sectors, goal 2304", repeated(60, 50), -1, 2304, 39, 696, 12, true, 38 * 60, "J1C: split the stream"},
        {"a cut between two tags", repeated(64, 20), -1, 1152, 18, 128, 2, false, 1152, "J1C: split the stream"},
        {"a goal of 0 takes the stream", {64, 36}, 0, 100, 2, 0, 0, false, 100, "J1C: Sufficient sectors in PWE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal();
        WJTAG* head = stream(0, c.lengths);
        // Overwritten only after the stream is laid out, because laying it out adds to this
        // counter.
        if (c.unprocessed >= 0) {
            lunList->mUnprocessedTransCapacity = static_cast<UINT32>(c.unprocessed);
        }
        const UINT32 allocated = tags->numTagsAllocated();
        const UINT32 streamTags = static_cast<UINT32>(c.lengths.size());

        const Drained out = drain();
        const PostWriteElem& pwe = *out.pwe;
        ASSERT_EQ(pwe.numEntries, 1u);
        EXPECT_EQ(pwe.entries[0].lba, 0u);
        EXPECT_EQ(pwe.entries[0].length, c.taken);
        EXPECT_EQ(pwe.entries[0].request, head->request);
        EXPECT_EQ(pwe.entries[0].status.value, StatusCode::Success);
        EXPECT_EQ(pwe.firstTag, head);
        EXPECT_EQ(pwe.numTags, c.takenTags);
        EXPECT_EQ(pwe.totalLength, c.taken);
        expectTagsInDrainOrder(pwe);
        // 100 sectors do not fill whole clusters of 32.
        EXPECT_EQ(pwe.oneAtATime, c.taken % 32 != 0);
        EXPECT_EQ(out.capacityDrained, c.capacityDrained);
        EXPECT_NE(out.console.find(c.stop), std::string::npos) << out.console;
        EXPECT_EQ(tags->numTagsAllocated(), allocated + (c.cutRecord ? 1 : 0));
        // A cut adds one tag to the undrained side: 50 + 1 - 39 = 12 in the second case, and 20 +
        // 0 - 18 = 2 in the third.
        EXPECT_EQ(undrainedTags(), streamTags + (c.cutRecord ? 1 : 0) - c.takenTags);
        EXPECT_EQ(head->streamLength, c.taken);
        // The chain has to end at the last tag taken. Otherwise the walk below, and anything else
        // following nextTag from the head, would run on into tags that are still pending.
        EXPECT_EQ(head->lastTag->nextTag, nullptr);
        for (const WJTAG* tag = head; tag != nullptr; tag = tag->nextTag) {
            EXPECT_NE(tag->flags & WJTAG::TagDispatched, 0);
            EXPECT_EQ(tag->request->drainTask, static_cast<UINT32>(vx::taskIdSelf()));
        }
        WJTAG* rest = list()->tagNextProcess;
        EXPECT_EQ(out.listDrained, c.remainder == 0);
        EXPECT_EQ(tags->mNumTransStreams.load(), c.remainder == 0 ? 0u : 1u);
        if (c.remainder == 0) {
            EXPECT_EQ(rest, nullptr);
            EXPECT_TRUE(lunList->mStartLbaIndex.empty());
            // This holds for the goal of 0 as well: that counter was already 0 when 100 sectors
            // were taken, and it must stay there instead of wrapping round.
            EXPECT_EQ(lunList->mUnprocessedTransCapacity.load(), 0u);
            continue;
        }
        ASSERT_NE(rest, nullptr);
        // The part taken stays linked in the stream list, directly before the remainder. Only
        // tagNextProcess tells where the pending streams begin.
        EXPECT_EQ(head->nextStream, rest);
        EXPECT_EQ(rest->prevStream, head);
        EXPECT_EQ(list()->tagLast, rest);
        EXPECT_EQ(rest->lba, c.taken);
        EXPECT_EQ(rest->streamLength, c.remainder);
        EXPECT_EQ(rest->numTags, c.remainderTags);
        EXPECT_EQ(rest->flags & WJTAG::TagDispatched, 0);
        EXPECT_EQ(rest->newestIot, &requests.back()->iot);
        EXPECT_TRUE(lunList->ValidateStreams(list(), nullptr, J1TagPoolSize));
        expectCountsAgree();
    }
}

TEST_F(J1TransDrain, ACutTagLeavesItsWriteUndrainedUntilItsLastPartIsTaken)
{
    // The goal of 2304 falls inside the 39th write, which covers sectors 2280 to 2340, so that
    // write ends up with one tag in each of two elements.
    WJTAG* head = stream(0, repeated(60, 50));
    const UINT32 counted = lunList->mUnprocessedTransCapacity.load();
    drain();
    const WJTAG* cut = head->lastTag;
    const WJTAG* rest = list()->tagNextProcess;
    ClientRequest& write = *cut->request;
    EXPECT_EQ(write.lba, 38u * 60);
    EXPECT_EQ(cut->writeLength, 24u);
    EXPECT_EQ(rest->writeLength, 36u);
    EXPECT_EQ(rest->lba, 38u * 60 + 24);
    EXPECT_EQ(rest->request, &write);
    // The remainder keeps the full size of the write, not the 36 sectors it covers, so that the
    // whole 60 can be released when this last part is drained.
    EXPECT_EQ(rest->j1Size, 60u);
    EXPECT_EQ(write.getJ1RefCount(), 2u);
    EXPECT_EQ(write.writeStore->GetRefCount(), 2u);
    // Both tags hold a reference to the store, but the write is counted as active once. That count
    // must survive the first drain and reach 0 only when the second part is taken.
    EXPECT_EQ(write.writeStore->GetJ1ActiveRefCount(), 1u);
    // The cut write still counts whole: its capacity goes with its last part.
    EXPECT_EQ(lunList->mUnprocessedTransCapacity.load(), counted - 38 * 60);
    EXPECT_EQ(lunList->mUsedTransCapacity.load(), counted - 38 * 60);
    expectCountsAgree();

    const Drained second = drain();
    EXPECT_EQ(second.pwe->firstTag, rest);
    EXPECT_EQ(second.pwe->totalLength, 696u);
    // More capacity is released than sectors taken: 696 sectors are left, but the cut write gives
    // back all its 60, so 60 + 11 * 60 = 720.
    EXPECT_EQ(second.capacityDrained, 12ul * 60);
    EXPECT_TRUE(second.listDrained);
    EXPECT_EQ(write.writeStore->GetJ1ActiveRefCount(), 0u);
    EXPECT_EQ(tags->mNumTransStreams.load(), 0u);
    EXPECT_EQ(undrainedTags(), 0u);
    expectCountsAgree();
    EXPECT_EQ(lunList->mUnprocessedTransCapacity.load(), 0u);
}

TEST_F(J1TransDrain, StopsAtAStreamThatCannotBeWrittenBackWithThoseTaken)
{
    struct Case {
        const char* what;
        UINT64 firstLba;
        UINT32 firstLength;
        UINT64 nextLba;
        UINT32 nextLength;
        UINT32 entries;
        // Describes the element built, not the stream that stopped it: an unaligned follower is
        // left in the list and does not mark an element whose own entry is aligned.
        bool oneAtATime;
        const char* trace;
    };
    // Start and length both have to be multiples of the 32-sector cluster: 200 fails by its start,
    // 128 with 40 sectors by its length. Ranges exclude their end, so 0-64 and 64-128 touch
    // without sharing a cluster and go together.
    const Case cases[] = {
        {"an unaligned first stream", 8, 16, 64, 32, 1, true,
         "J1C: Not coalescing current non-cluster-aligned tag starting at 8 write length 16 stream length 16 "
         "ClientReq lba 8 ClientReq length 16 with following tag at lba 64 length 32"},
        {"an unaligned following stream", 0, 64, 200, 16, 1, false,
         "J1C: Not coalescing following non-cluster-aligned tag starting at 200"},
        {"an unaligned following length", 0, 64, 128, 40, 1, false,
         "J1C: Not coalescing following non-cluster-aligned tag starting at 128"},
        {"touching streams", 0, 64, 64, 64, 2, false, "J1C: Sufficient sectors in PWE"},
        {"a cluster in common", 0, 64, 32, 32, 1, false, "J1C: Overlap: 32-64 with 0-64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal();
        stream(c.firstLba, {c.firstLength});
        WJTAG* next = stream(c.nextLba, {c.nextLength});
        const Drained out = drain();
        EXPECT_EQ(out.pwe->numEntries, c.entries);
        EXPECT_EQ(out.pwe->oneAtATime, c.oneAtATime);
        EXPECT_NE(out.console.find(c.trace), std::string::npos) << out.console;
        EXPECT_EQ(list()->tagNextProcess, c.entries == 2 ? nullptr : next);
        if (c.entries == 1) {
            // Only the stream still to be taken keeps its index entry.
            ASSERT_EQ(lunList->mStartLbaIndex.size(), 1u);
            EXPECT_EQ(lunList->mStartLbaIndex.begin()->second, next);
            EXPECT_FALSE(out.listDrained);
        }
        expectCountsAgree();
    }
}

TEST_F(J1TransDrain, AStreamMeetingAnyEntryTakenStopsTheElementThere)
{
    // Taken out of LBA order, so that the stream met lies below the last
    // entry, or between entries; the overlap names the lowest entry met.
    struct Case {
        const char* what;
        std::vector<std::pair<UINT64, UINT32>> streams;
        UINT32 entries;
        const char* trace;
    };
    // Comparing with the highest entry alone would miss these. With 32-64, 96-128 and 192-224
    // taken, 64-128 lies wholly below the last entry yet meets the middle one. 0-128 meets two,
    // and 32-64 is named as the lower.
    const Case cases[] = {
        {"meets a middle entry", {{96, 32}, {32, 32}, {192, 32}, {64, 64}}, 3, "J1C: Overlap: 64-128 with 96-128"},
        {"meets two entries", {{96, 32}, {32, 32}, {192, 32}, {0, 128}}, 3, "J1C: Overlap: 0-128 with 32-64"},
        {"fits between entries", {{0, 32}, {128, 32}, {64, 32}}, 3, "J1C: Sufficient sectors in PWE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal();
        for (const auto& [lba, length] : c.streams) {
            stream(lba, {length});
        }
        const Drained out = drain();
        EXPECT_EQ(out.pwe->numEntries, c.entries);
        EXPECT_NE(out.console.find(c.trace), std::string::npos) << out.console;
        expectCountsAgree();
    }
}

TEST_F(J1TransDrain, NoIndexEntryIsLeftOnATakenTag)
{
    // Streams overlap the next one's start: a taken tag's key is not below
    // the new tagNextProcess, so the erase of the low end does not reach it.
    struct Case {
        const char* what;
        std::vector<UINT32> taken;
        UINT64 nextLba;
        UINT32 nextLength;
    };
    // In the first case both streams have key 0, and erasing the keys below 0 removes nothing. In
    // the second the taken stream has a tag at 32, the very key of the next stream.
    const Case cases[] = {
        {"both streams start at 0", {32}, 0, 64},
        {"a taken tag starts where the next stream does", {32, 32}, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal();
        stream(0, c.taken);
        WJTAG* next = stream(c.nextLba, {c.nextLength});
        const Drained out = drain();
        ASSERT_EQ(out.pwe->numEntries, 1u);
        ASSERT_EQ(list()->tagNextProcess, next);
        // An entry that still named a taken tag could start a later set-up search among streams
        // the drain has finished with.
        for (const auto& [lba, head] : lunList->mStartLbaIndex) {
            EXPECT_EQ(head->flags & WJTAG::TagDispatched, 0) << "key " << lba;
        }
        expectCountsAgree();
    }
}

TEST_F(J1TransDrain, ALoneEntryOffClusterBoundariesIsWrittenBackOneAtATime)
{
    // 40 is 8 sectors past a cluster boundary. No stream follows, so the marking cannot depend on
    // a failed attempt to coalesce with a next one.
    stream(40, {16});
    const Drained out = drain();
    ASSERT_EQ(out.pwe->numEntries, 1u);
    EXPECT_TRUE(out.pwe->oneAtATime);
    EXPECT_NE(out.console.find("DrainTransTagList: J1C: marking PWE one-at-a-time because of non-cluster-alignment: "),
              std::string::npos)
        << out.console;
}

TEST_F(J1TransDrain, OneAtATimeTakesExactlyOneStream)
{
    stream(0, {64});
    stream(64, {64});
    // Both streams are aligned and merely touch, so an ordinary drain would take them together.
    // Only the argument passed here keeps the element to one.
    const Drained out = drain(true);
    EXPECT_EQ(out.pwe->numEntries, 1u);
    EXPECT_NE(out.console.find("<<DrainTransTagList - one at a time"), std::string::npos) << out.console;
    EXPECT_FALSE(out.listDrained);
}

TEST_F(J1TransDrain, EntriesAreInLbaOrderWhateverTheOrderTaken)
{
    // With 128-sector clusters the starts are clusters 10, 2 and 6, so all three streams are
    // aligned and may share an element.
    setClusterSectors(128);
    WJTAG* first = nullptr;
    for (UINT64 lba : {1280, 256, 768}) {
        WJTAG* head = stream(lba, {128}); // one cluster each
        first = first != nullptr ? first : head;
    }
    const Drained out = drain();
    ASSERT_EQ(out.pwe->numEntries, 3u);
    EXPECT_EQ(out.pwe->entries[0].lba, 256u);
    EXPECT_EQ(out.pwe->entries[1].lba, 768u);
    EXPECT_EQ(out.pwe->entries[2].lba, 1280u);
    // Sorting applies to the entries alone. The tag chain keeps the order taken and so begins with
    // the stream at 1280, which is the last entry.
    EXPECT_EQ(out.pwe->firstTag, first);
    EXPECT_EQ(out.pwe->numTags, 3u);
    EXPECT_EQ(out.pwe->totalLength, 384u);
    expectTagsInDrainOrder(*out.pwe);
    EXPECT_TRUE(out.listDrained);
    // What the dump averages.
    EXPECT_EQ(tags->stats.transPwes.load(), 1u);
    EXPECT_EQ(tags->stats.transPweEntries.load(), 3u);
    EXPECT_EQ(tags->stats.transPweTags.load(), 3u);
}

TEST_F(J1TransDrain, StopsAtMaxTransSetsHalvedDuringAFlaggedRelayout)
{
    struct Case {
        const char* what;
        UINT32 maxTransSets;
        bool relayout;
        UINT32 entries;
        const char* stop;
    };
    // The goal of 1152 sectors is reached after 36 streams of 32, before a limit of 64 sets
    // matters. Halved to 32, the limit comes first and the element stops at 1024 sectors.
    const Case cases[] = {
        {"64 sets: the goal comes first", 64, false, 36, "J1C: Sufficient sectors in PWE"},
        {"64 sets halved", 64, true, 32, "J1C: Exceeded number of sets"},
        {"5 sets", 5, false, 5, "J1C: Exceeded number of sets"},
        {"0 sets count as 1", 0, false, 1, "J1C: Exceeded number of sets"},
    };
    LayoutManager* layout = LayoutManager::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal();
        for (UINT64 i = 0; i < 40; ++i) {
            stream(64 * i, {32}); // 1280 sectors: a goal of 1152
        }
        tags->maxTransSets = c.maxTransSets;
        // Both fields are written in every case, not just the relayout one: the layout manager is
        // a single shared instance, and values set by one case would carry over to the next.
        layout->mRelayoutInProgress = c.relayout ? 1 : 0;
        layout->mRelaidZoneFlagged = c.relayout;
        const Drained out = drain();
        EXPECT_EQ(out.pwe->numEntries, c.entries);
        EXPECT_EQ(out.pwe->totalLength, 32 * c.entries);
        EXPECT_NE(out.console.find(c.stop), std::string::npos) << out.console;
        EXPECT_EQ(tags->mNumTransStreams.load(), 40 - c.entries);
        expectCountsAgree();
    }
}

TEST_F(J1TransDrain, ASplitStreamsNewestWriteIsFoundAcrossTheIdWrap)
{
    struct Case {
        const char* what;
        UINT64 firstId;
        UINT64 secondId;
        UINT32 newest; // which of the two kept writes
    };
    // Order is judged by distance round the wrap, not by size: from 2^64 - 5 to 5 is 10 steps
    // forward, so 5 is the newer id although it is the smaller number.
    const Case cases[] = {
        {"5 after 2^64 - 5", kWrapMinus5, 5, 1},
        {"2^64 - 5 after 5", 5, kWrapMinus5, 0},
        {"equal ids: the later write", 9, 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal();
        WJTAG* head = stream(0, {64, 64, 64});
        lunList->mUnprocessedTransCapacity = 128; // the goal keeps two writes
        const WJTAG* kept[] = {head, head->nextTag};
        qvAtomicSet64(c.firstId, &kept[0]->request->iot.mIdWrapper->id);
        qvAtomicSet64(c.secondId, &kept[1]->request->iot.mIdWrapper->id);
        const Drained out = drain();
        ASSERT_EQ(out.pwe->numEntries, 1u);
        EXPECT_EQ(out.pwe->entries[0].iot, &kept[c.newest]->request->iot);
        EXPECT_EQ(head->newestIot, &kept[c.newest]->request->iot);
        // The remainder holds only the third write, so that is its newest whatever ids the first
        // two were given.
        EXPECT_EQ(list()->tagNextProcess->newestIot, &requests.back()->iot);
    }
}

TEST_F(J1TransDrain, ACapacityCounterBelowTheWriteWarnsAndStopsAtZero)
{
    struct Case {
        const char* what;
        // A reference to the live counter, so that the loop can lower it before the drain and read
        // the result afterwards.
        std::atomic<UINT32>& counter;
        const char* warning;
    };
    J1Tag& j1 = *tags;
    const Case cases[] = {
        {"J1's used capacity", j1.mUsedCapacity, "mUsedCapacity about to go negative (trans): 10, 64"},
        {"J1's used trans capacity", j1.mUsedTransCapacity, "Total J1 mUsedTransCapacity about to go negative"},
        {"the list's used capacity", lunList->mUsedTransCapacity, "mUsedTransCapacity about to go negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal();
        stream(0, {64});
        stream(200, {16}); // not coalesced: still undrained when the warning comes
        // Set after both streams are laid out, since that adds to the counters. Taking 64 from 10
        // would wrap an unsigned counter to a huge value; it is expected to stop at 0 instead.
        c.counter = 10;
        const Drained out = drain();
        EXPECT_EQ(out.pwe->numEntries, 1u);
        EXPECT_EQ(c.counter.load(), 0u);
        const size_t warned = out.console.find(c.warning);
        ASSERT_NE(warned, std::string::npos) << out.console;
        // The search resumes behind the first warning, so a second counter going low after it
        // would fail the test.
        EXPECT_EQ(out.console.find("about to go negative", warned + std::string(c.warning).size()), std::string::npos)
            << out.console;
        // The list's undrained tags follow the warning.
        EXPECT_NE(out.console.find("Length=0x00000010 Tags=1", warned), std::string::npos) << out.console;
        // The drain reports the full 64 sectors even though the counter had only 10 to give.
        EXPECT_EQ(out.capacityDrained, 64ul);
    }
}

TEST_F(J1TransDrain, AnUnmapLowersTheUnprocessedCapacityOnly)
{
    // The unmap adds 64 to the unprocessed capacity but nothing to the used capacity, and the
    // write after it adds 64 to both. Subtracting the unmap from the used side too would take 128
    // from 64 and set off the warning checked below.
    WJTAG* head = journal(0, 64, nullptr, DataStore::Unmap);
    journal(64, 64, head);
    const Drained out = drain();
    EXPECT_EQ(out.pwe->totalLength, 128u);
    EXPECT_EQ(out.capacityDrained, 128ul);
    EXPECT_EQ(lunList->mUnprocessedTransCapacity.load(), 0u);
    EXPECT_EQ(lunList->mUsedTransCapacity.load(), 0u);
    EXPECT_EQ(out.console.find("about to go negative"), std::string::npos) << out.console;
    expectCountsAgree();
}

TEST_F(J1TransDrain, AnEmptyListLeavesTheElementUntouched)
{
    const Drained out = drain();
    EXPECT_TRUE(out.listDrained);
    EXPECT_EQ(out.capacityDrained, 0ul);
    EXPECT_EQ(out.pwe->numEntries, 0u);
    EXPECT_EQ(out.pwe->firstTag, nullptr);
    // An element that received no entry is not counted, so empty drains do not pull down the
    // averages taken from these statistics.
    EXPECT_EQ(tags->stats.transPwes.load(), 0u);
}

} // namespace
