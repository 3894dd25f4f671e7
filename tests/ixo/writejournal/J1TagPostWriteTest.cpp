// Post-write elements leaving J1: how an element prints, how its tags are
// released, and the completion of its write-back: the cache ranges and
// interlock pieces it drops, the flush once J1 is empty, and an element
// whose write-back failed, which keeps its data and tags and is handed to
// the workers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "tests/ixo/rangecache/RangeInterlockSupport.h"
#include "tests/ixo/writejournal/J1PostWriteFixture.h"

namespace {

using j1postwrite::J1PostWriteTest;
using j1postwrite::kLun;

constexpr UINT32 kLunWithoutList = 0xFFFF;

std::string printed(const PostWriteElem& pwe)
{
    std::ostringstream os;
    os << pwe;
    return os.str();
}

TEST_F(J1PostWriteTest, AnElementPrintsItsEntriesAndItsTagsFromItsLunsList)
{
    SlabPostWriteElem empty;
    empty.entries[0].lun = kLunWithoutList; // lists are never removed: one no test makes
    const std::string none = printed(empty);
    EXPECT_NE(none.find(" numEntries = 0 numTags = 0 totalLength = 0"), std::string::npos) << none;
    EXPECT_EQ(none.find("(has UNMAP/WRITESAME)"), std::string::npos) << none;
    EXPECT_EQ(none.find("ENTRY#"), std::string::npos) << none;
    EXPECT_NE(none.find("Tags:\nFailed to find tag list.\n"), std::string::npos) << none;

    WJTAG* stream = journalled(0x1234, {8, 8});
    auto pwe = elementOf({stream});
    const std::string one = printed(*pwe);
    EXPECT_NE(one.find(" numEntries = 1 numTags = 2 totalLength = 8192"), std::string::npos) << one;
    EXPECT_NE(one.find("  ENTRY# 0 LUN = 3 LBA = 0x0000000000001234 length = 16"), std::string::npos) << one;
    std::ostringstream streamDump;
    list->DumpTagStream(list->pTransTagHeader, stream, streamDump, true);
    EXPECT_NE(one.find("Tags:\n" + streamDump.str()), std::string::npos) << one;
    EXPECT_EQ(one.find("Failed to find tag list."), std::string::npos) << one;
    (void)tags->Destroy(*pwe);
}

TEST_F(J1PostWriteTest, DestroyReleasesTheElementsTagsStreamByStreamInDrainOrder)
{
    struct Case {
        const char* what;
        std::vector<std::vector<UINT32>> streams; // in list order
        std::vector<int> taken;                   // streams in drain order
        int tagsReleased;                         // -1: as the streams taken hold
        std::vector<int> left;                    // streams still listed, list order
    };
    const Case cases[] = {
        {"trans, walked toward tagLast", {{8, 8}, {16}, {4}}, {0, 1}, -1, {2}},
        {"bulk, walked toward tagFirst", {{128}, {256, 128}, {512}}, {2, 1}, -1, {0}},
        {"the count ends the walk at a stream's end", {{8}, {16}}, {0, 1}, 1, {1}},
        {"no tags: nothing is touched", {{8}}, {0}, 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emptyLists();
        std::vector<WJTAG*> heads;
        for (const std::vector<UINT32>& lengths : c.streams) {
            heads.push_back(journalled(heads.empty() ? 0 : heads.back()->lba + 4096, lengths));
        }
        std::vector<WJTAG*> taken;
        for (int s : c.taken) {
            taken.push_back(heads[s]);
        }
        auto pwe = elementOf(taken);
        if (c.tagsReleased >= 0) {
            pwe->numTags = static_cast<UINT32>(c.tagsReleased);
        }
        const UINT32 before = tags->numTagsAllocated();
        EXPECT_EQ(tags->Destroy(*pwe).value, StatusCode::Success);
        EXPECT_EQ(tags->numTagsAllocated(), before - pwe->numTags);
        std::vector<int> left;
        _wjtagheader* kind = list->listFor(heads[0]->j1Size);
        for (WJTAG* s = kind->tagFirst; s != nullptr; s = s->nextStream) {
            left.push_back(static_cast<int>(std::find(heads.begin(), heads.end(), s) - heads.begin()));
        }
        EXPECT_EQ(left, c.left);
        for (size_t r = 0; r < requests.size(); ++r) {
            const bool released = std::find(c.left.begin(), c.left.end(), static_cast<int>(r)) == c.left.end();
            EXPECT_EQ(requests[r]->replayTag->getTagState(), released ? J1ReplayTag::EXECUTED : J1ReplayTag::PENDING)
                << "write " << r;
            EXPECT_EQ(list->mStartLbaIndex.count(requests[r]->lba),
                      kind == list->pTransTagHeader && !released ? 1u : 0u)
                << "write " << r;
        }
        for (int s : c.left) {
            (void)tags->Destroy(*elementOf({heads[s]}));
        }
        releaseRequests();
    }
}

// What a write worker does with an element before its completion: its
// interlock pieces and cache ranges locked for its own transaction, then
// the cache ranges let go as the CAT's write-back leaves them.
void lockAsTheWorker(HostLbaTracker& cache, PostWriteElem& pwe, IOTracker& io)
{
    pwe.setIot = &io;
    ASSERT_EQ(cache.LockRangeMultiple(pwe, SystemDrivePackInfo.mClusterSectorBits, true, false).value,
              StatusCode::Success);
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        cache.UnlockRange(pwe.entries[i].cto, false);
        pwe.entries[i].cto = nullptr;
    }
    pwe.mayUnlock = pwe.hasUnlocked = true;
}

std::vector<interlocktest::Piece> pieces(std::initializer_list<std::pair<UINT64, UINT64>> ranges)
{
    std::vector<interlocktest::Piece> held;
    for (const auto& [offset, length] : ranges) {
        held.push_back({{kLun, offset, length}, "tBufferTest", {}});
    }
    return held;
}

// The pieces are counted in blocks of the pack's cluster (8 here): two
// entries of one cluster share it at the second's LBA.
TEST_F(J1PostWriteTest, CompletionReleasesTheWorkersInterlockPiecesOnlyWhenAskedTo)
{
    struct Case {
        const char* what;
        std::vector<std::pair<UINT64, std::vector<UINT32>>> writes;
        bool unlock;
        interlocktest::State locked;
    };
    const Case cases[] = {
        {"two entries in one cluster", {{0, {4}}, {4, {4}}}, true, pieces({{0, 4}, {4, 4}})},
        {"an entry inside the one before's rounded end", {{0, {12}}, {12, {20}}}, true, pieces({{0, 12}, {12, 20}})},
        {"no interlock flag: the pieces stay", {{64, {8}}, {80, {4}}}, false, pieces({{64, 8}, {80, 8}})},
    };
    withCache([&](HostLbaTracker& cache) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            emptyLists();
            std::vector<WJTAG*> streams;
            for (const auto& [lba, lengths] : c.writes) {
                streams.push_back(journalled(lba, lengths));
                J1PostWriteTest::cache(cache, streams.back());
            }
            auto pwe = elementOf(streams);
            IOTracker io(IOTracker::WRITE);
            lockAsTheWorker(cache, *pwe, io);
            EXPECT_EQ(interlocktest::stateOf(cache.writeWorkerInterlock), c.locked);
            EXPECT_EQ(WriteJournal::GetInstance()->PostWriteComplete(*pwe, c.unlock).value, StatusCode::Success);
            EXPECT_EQ(interlocktest::stateOf(cache.writeWorkerInterlock), c.unlock ? interlocktest::State{} : c.locked);
            EXPECT_EQ(cache.numEntriesTotal(), 0u) << "the written ranges leave the cache";
            EXPECT_EQ(tags->numTagsAllocated(), 0u);
            if (!c.unlock) {
                cache.UnlockPweInterlock(*pwe);
            }
            releaseRequests();
        }
    });
}

TEST_F(J1PostWriteTest, OnlyTheCompletionThatEmptiesJ1FlushesTheDisks)
{
    withCache([&](HostLbaTracker& cache) {
        std::vector<std::unique_ptr<SlabPostWriteElem>> elements;
        for (UINT64 lba : {0, 64}) {
            WJTAG* stream = journalled(lba, {8});
            J1PostWriteTest::cache(cache, stream);
            elements.push_back(elementOf({stream}));
        }
        const UINT32 before = tags->GetFlushReasonCount(J1Empty);
        EXPECT_EQ(WriteJournal::GetInstance()->PostWriteComplete(*elements[0], false).value, StatusCode::Success);
        EXPECT_EQ(tags->GetFlushReasonCount(J1Empty), before);
        EXPECT_EQ(WriteJournal::GetInstance()->PostWriteComplete(*elements[1], false).value, StatusCode::Success);
        EXPECT_EQ(tags->GetFlushReasonCount(J1Empty), before + 1);
        EXPECT_EQ(tags->numTagsAllocated(), 0u);
    });
}

// The host was told these writes are done: a failed write-back keeps the
// data in the cache and the tags PENDING, and the element comes back to
// the workers until it is written.
TEST_F(J1PostWriteTest, AFailedWriteBackKeepsDataAndTagsAndHandsTheElementBack)
{
    withCache([&](HostLbaTracker& cache) {
        WJTAG* first = journalled(0, {8});
        WJTAG* second = journalled(16, {8, 8});
        J1PostWriteTest::cache(cache, first);
        J1PostWriteTest::cache(cache, second);
        auto owned = elementOf({first, second});
        SlabPostWriteElem* pwe = owned.get();
        IOTracker io(IOTracker::WRITE);
        lockAsTheWorker(cache, *pwe, io);
        pwe->entries[1].status = StatusCode::WriteError; // as the CAT's write-back leaves a failed entry
        const UINT32 ranges = cache.numEntriesTotal();

        EXPECT_EQ(WriteJournal::GetInstance()->PostWriteComplete(*pwe, true).value, StatusCode::RetryRequest);
        EXPECT_EQ(tags->numTagsAllocated(), 3u);
        for (const auto& request : requests) {
            EXPECT_EQ(request->replayTag->getTagState(), J1ReplayTag::PENDING);
        }
        EXPECT_EQ(cache.numEntriesTotal(), ranges);
        EXPECT_EQ(interlocktest::stateOf(cache.writeWorkerInterlock), interlocktest::State{});

        SlabPostWriteElem* again = nullptr;
        tags->WaitForCoalescedPWE(&again, true);
        ASSERT_EQ(again, pwe);
        EXPECT_EQ(pwe->rewrites, 1u);
        EXPECT_EQ(pwe->setIot, nullptr);
        for (UINT32 i = 0; i < pwe->numEntries; ++i) {
            EXPECT_EQ(pwe->entries[i].status.value, StatusCode::Success) << "entry " << i;
        }
        EXPECT_EQ(pwe->numEntries, 2u);
        EXPECT_EQ(pwe->numTags, 3u);

        IOTracker retry(IOTracker::WRITE);
        lockAsTheWorker(cache, *pwe, retry);
        const UINT32 flushes = tags->GetFlushReasonCount(J1Empty);
        EXPECT_EQ(WriteJournal::GetInstance()->PostWriteComplete(*pwe, true).value, StatusCode::Success);
        EXPECT_EQ(tags->numTagsAllocated(), 0u);
        // EXECUTED, then retired by the flush of the emptied J1.
        EXPECT_EQ(tags->GetFlushReasonCount(J1Empty), flushes + 1);
        for (const auto& request : requests) {
            EXPECT_EQ(request->replayTag->getTagState(), J1ReplayTag::FREE);
        }
        EXPECT_EQ(cache.numEntriesTotal(), 0u);
    });
}

// A pack without room for the data: a write no host was answered for is
// not kept waiting until space is freed. Its host is told OutOfSpace (each
// write whose tag lies in such an entry, not only the entry's first) and
// the element completes; a write answered already, or a failure that is
// not only one of space, keeps the element going round.
TEST_F(J1PostWriteTest, AnElementWithoutRoomCompletesOnlyWhenNoHostWasAnswered)
{
    struct Case {
        const char* what;
        StatusCode::Code failed;     // the second entry's write-back
        StatusCode::Code firstEntry; // the first entry's
        bool answered;               // the host of the second entry's last write was told it is done
        bool completes;
    };
    const Case cases[] = {
        {"no clusters, every host waiting", StatusCode::CM_ZeroClusters, StatusCode::Success, false, true},
        {"no regions, every host waiting", StatusCode::RM_NotEnoughFree, StatusCode::Success, false, true},
        {"out of space on both entries", StatusCode::OutOfSpace, StatusCode::CM_ZeroClusters, false, true},
        {"no clusters, one write answered", StatusCode::CM_ZeroClusters, StatusCode::Success, true, false},
        {"no clusters beside a disk error", StatusCode::CM_ZeroClusters, StatusCode::WriteError, false, false},
    };
    withCache([&](HostLbaTracker& cache) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            emptyLists();
            WJTAG* first = journalled(0, {8});
            // Two writes in one stream, as set-up chains a write that
            // continues the stream before it.
            WJTAG* second = journalled(16, {8});
            WJTAG* joined = journalled(24, {4});
            list->mStartLbaIndex.erase(joined->lba);
            list->pTransTagHeader->tagLast = second;
            second->nextStream = nullptr;
            second->nextTag = second->lastTag = joined;
            joined->numTags = 0;
            second->numTags = 2;
            second->streamLength = 12;
            for (WJTAG* stream : {first, second}) {
                J1PostWriteTest::cache(cache, stream);
            }
            for (const auto& request : requests) {
                request->status = StatusCode::Success; // as the journal leaves a write it takes
            }
            if (c.answered) {
                joined->request->flags |= ClientRequest::RESP;
            }
            auto pwe = elementOf({first, second});
            IOTracker io(IOTracker::WRITE);
            lockAsTheWorker(cache, *pwe, io);
            pwe->entries[0].status = c.firstEntry;
            pwe->entries[1].status = c.failed;
            EXPECT_EQ(WriteJournal::WritesAgain(*pwe), !c.completes);

            const StatusCode done = WriteJournal::GetInstance()->PostWriteComplete(*pwe, true);
            EXPECT_EQ(interlocktest::stateOf(cache.writeWorkerInterlock), interlocktest::State{});
            if (!c.completes) {
                EXPECT_EQ(done.value, StatusCode::RetryRequest);
                EXPECT_EQ(tags->numTagsAllocated(), 3u);
                for (const auto& request : requests) {
                    EXPECT_EQ(request->status.value, StatusCode::Success) << "told nothing yet";
                    EXPECT_EQ(request->replayTag->getTagState(), J1ReplayTag::PENDING);
                }
                SlabPostWriteElem* again = nullptr;
                tags->WaitForCoalescedPWE(&again, true);
                ASSERT_EQ(again, pwe.get());
                lockAsTheWorker(cache, *pwe, io); // written this time
                EXPECT_EQ(WriteJournal::GetInstance()->PostWriteComplete(*pwe, true).value, StatusCode::Success);
            } else {
                EXPECT_EQ(done.value, StatusCode::Success);
                const StatusCode::Code firstTold =
                    c.firstEntry == StatusCode::Success ? StatusCode::Success : StatusCode::OutOfSpace;
                EXPECT_EQ(requests[0]->status.value, firstTold);
                EXPECT_EQ(requests[1]->status.value, StatusCode::OutOfSpace);
                EXPECT_EQ(requests[2]->status.value, StatusCode::OutOfSpace) << "not the entry's first write";
            }
            EXPECT_EQ(tags->numTagsAllocated(), 0u);
            EXPECT_EQ(cache.numEntriesTotal(), 0u);
            releaseRequests();
        }
    });
}

// Nothing can write a range its LUN no longer has (as the CAT finds it, or
// the cache's lock once the LUN is deleted): such an entry is not
// handed back, and its tags go as those of a written one.
TEST_F(J1PostWriteTest, AnEntryOutsideItsLunIsNotWrittenAgain)
{
    withCache([&](HostLbaTracker& cache) {
        for (const StatusCode::Code outside :
             {StatusCode::CATM_LBAOutOfRange, StatusCode::InvalidLun, StatusCode::CACHE_InvalidRange}) {
            SCOPED_TRACE(outside);
            emptyLists();
            WJTAG* stream = journalled(0, {8});
            J1PostWriteTest::cache(cache, stream);
            auto pwe = elementOf({stream});
            pwe->entries[0].status = outside;
            EXPECT_EQ(WriteJournal::GetInstance()->PostWriteComplete(*pwe, false).value, StatusCode::Success);
            EXPECT_EQ(pwe->rewrites, 0u);
            EXPECT_EQ(tags->numTagsAllocated(), 0u);
            releaseRequests();
        }
    });
}

} // namespace
