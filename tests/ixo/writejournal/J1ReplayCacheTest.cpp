// The replay-tag cache: how many tags a size lays out, the order in which
// they are handed out, what a tag records of its request and what giving
// one back undoes.
#include <gtest/gtest.h>

#include "tests/ixo/writejournal/J1ReplaySupport.h"

namespace {

using j1replaytest::J1ReplayTest;
using Tag = J1ReplayTag;

// The expected counts fit a 20-byte header and 44-byte tags: 20 + 4166 * 44 = 183324 holds exactly
// 4166 tags, and 63 is one byte short of the first. J1replayPartitionSize (262656) would have room
// for 5969, so in that case the limit of 5957 decides.
TEST_F(J1ReplayTest, ASizeLaysOutTheTagsThatFitUpToTheLimit)
{
    onTask([&] {
        struct Case {
            unsigned long size;
            UINT32 tags;
        };
        for (const Case c : {Case{183324, 4166}, Case{J1replayPartitionSize, 5957}, Case{63, 0}}) {
            // Each size needs a new fixture: the 63-byte case expects the fill pattern in tag 0,
            // which the 5957-tag layout before it has overwritten.
            SetUp();
            layOut(c.size);
            EXPECT_EQ(header().magic, J1_REPLAY_MAGIC) << c.size;
            EXPECT_EQ(header().numTags, c.tags) << c.size;
            EXPECT_EQ(replay->getNumFree(), c.tags) << c.size;
            for (UINT32 i = 0; i < c.tags; ++i) {
                ASSERT_EQ(tag(i).getTagState(), Tag::FREE) << c.size << " tag " << i;
            }
            if (c.tags < 5957) {
                EXPECT_EQ(tag(c.tags).state, 0x55555555u) << "the record past the last is left alone";
            }
        }
    });
}

// The default layout has 4166 tags and the free list starts at index 4165, so two allocations
// leave 4164 free. The order counts allocations and does not depend on the tag's index.
TEST_F(J1ReplayTest, TagsGoOutFromTheHighestIndexWithOrdersFromOne)
{
    onTask([&] {
        layOut();
        EXPECT_EQ(tag(4165).getNextTag(), &tag(4164)) << "the free list runs downward";
        Tag* first = allocate(8);
        Tag* second = allocate(8);
        EXPECT_EQ(first, &tag(4165));
        EXPECT_EQ(second, &tag(4164));
        EXPECT_EQ(first->getIoOrder(), 1u);
        EXPECT_EQ(second->getIoOrder(), 2u);
        // The first tag holds the marker here although a second tag follows it on the allocated
        // list, so next links tags only while they are free.
        EXPECT_EQ(first->next, ALLOCATED_LIST_MARKER);
        EXPECT_EQ(replay->allocatedListHead(), first);
        EXPECT_EQ(replay->allocatedListLength(), 2u);
        EXPECT_EQ(replay->getNumFree(), 4164u);
    });
}

// The length picks the pool: up to 64 sectors go to trans buffers of 32 sectors, longer writes to
// bulk buffers of 512. So 33 sectors take two trans buffers and 65 take one bulk buffer. Unmap,
// write-same and xcopy requests carry no data into the journal and record no buffers and a start
// offset of 0.
TEST_F(J1ReplayTest, ATagRecordsItsRequestAndItsBuffersInItsPool)
{
    onTask([&] {
        struct Case {
            UINT32 length;
            UINT32 flags;
            bool bulk;
            UINT32 numBufs;
        };
        const Case cases[] = {
            {32, 0, false, 1},
            {33, 0, false, 2},
            {64, 0, false, 2},
            {65, 0, true, 1},
            {512, 0, true, 1},
            {513, 0, true, 2},
            {4608, 0, true, 2},
            {100, ClientRequest::UNMAP, true, 0},
            {8, ClientRequest::WRITESAME, false, 0},
            {2048, ClientRequest::XCOPY, true, 0},
        };
        layOut();
        // The tags are never given back, so the pending counts add up over the table. Checking
        // both totals after each case also shows that the other pool was left alone.
        UINT32 bulkPending = 0;
        UINT32 transPending = 0;
        for (const Case& c : cases) {
            std::unique_ptr<ClientRequest> r = request(c.length, c.flags);
            const UINT32 refs = r->writeStore->GetRefCount();
            Tag* t = replay->allocateTag(*r);
            (c.bulk ? bulkPending : transPending) += c.numBufs;
            EXPECT_EQ(t->numBufs, c.numBufs) << c.length;
            EXPECT_EQ(t->startOffset, c.numBufs == 0 ? 0u : kRegionOffset) << c.length;
            EXPECT_EQ(t->len, c.length);
            EXPECT_EQ(t->getLba(), 0x1122334455ULL);
            EXPECT_EQ(t->LBA[0], 0x22334455u) << "low word first";
            EXPECT_EQ(t->LUN, 3u);
            // The tag keeps only the low 32 bits of the store's address.
            EXPECT_EQ(t->store, static_cast<UINT32>(reinterpret_cast<uintptr_t>(r->writeStore)));
            EXPECT_EQ(r->writeStore->GetRefCount(), refs + 1) << "the tag holds its store";
            // An xcopy starts as TESTING, a state that the scan at boot does not count as
            // journalled data; the other requests in the table are PENDING from the start.
            EXPECT_EQ(t->getTagState(), c.flags == ClientRequest::XCOPY ? Tag::TESTING : Tag::PENDING) << c.length;
            EXPECT_EQ(replay->bulkPool().pending, bulkPending) << c.length;
            EXPECT_EQ(replay->transPool().pending, transPending) << c.length;
        }
    });
}

// While the comparison is open the write may still be refused, so the tag must not look like data
// to replay. Only the explicit change to PENDING makes it count.
TEST_F(J1ReplayTest, ACompareAndWriteIsTestingUntilItsComparisonMatched)
{
    onTask([&] {
        layOut();
        Tag* t = allocate(8, ClientRequest::ATS);
        EXPECT_EQ(t->getTagState(), Tag::TESTING);
        replay->setTagState(*t, Tag::PENDING);
        EXPECT_EQ(t->getTagState(), Tag::PENDING);
    });
}

// The 600-sector request takes two bulk buffers. Its abort must return both to the pool without
// counting them as flushed, and drop the reference that allocateTag took on the store.
TEST_F(J1ReplayTest, AnAbortedTagGoesBackWithItsBuffersAndItsStoreReference)
{
    onTask([&] {
        layOut();
        Tag* kept = allocate(8);
        std::unique_ptr<ClientRequest> r = request(600);
        const UINT32 refs = r->writeStore->GetRefCount();
        Tag* aborted = replay->allocateTag(*r);
        // A third tag behind the aborted one makes the abort unlink from the middle of the list,
        // and later gives the list a new head once the first tag is aborted too.
        Tag* after = allocate(8);
        EXPECT_EQ(replay->bulkPool().pending, 2u);
        replay->abortTag(*aborted);
        EXPECT_EQ(aborted->getTagState(), Tag::FREE);
        EXPECT_EQ(replay->bulkPool().pending, 0u);
        EXPECT_EQ(replay->bulkPool().flushed, 0u);
        EXPECT_EQ(r->writeStore->GetRefCount(), refs);
        EXPECT_EQ(replay->getNumFree(), 4166u - 2);
        EXPECT_EQ(replay->allocatedListLength(), 2u) << "taken from the middle of the list";
        EXPECT_EQ(replay->allocatedListHead(), kept);
        replay->abortTag(*kept);
        EXPECT_EQ(replay->allocatedListHead(), after);
        EXPECT_EQ(allocate(8), kept) << "the last freed goes out first";
    });
}

// The region has room for one tag, so the second allocation can be served only by the tag that the
// abort returns. The result is the same whether the waiter already blocks or asks only after the
// abort. The reused tag gets order 2, since an aborted order is not handed out again.
TEST_F(J1ReplayTest, AnAllocationWaitsForATagToComeBack)
{
    onTask([&] {
        layOut(sizeof(J1ReplayHeader) + sizeof(J1ReplayTag));
        Tag* only = allocate(8);
        std::unique_ptr<ClientRequest> r = request(8);
        std::atomic<Tag*> second{nullptr};
        threadtest::Runner waiter("tJ1rWait", 100, [&] { second = replay->allocateTag(*r); });
        replay->abortTag(*only);
        waiter.Join();
        EXPECT_EQ(second.load(), only);
        EXPECT_EQ(only->getIoOrder(), 2u);
    });
}

// A tag makes the cache dirty only if the magic is right, its index is below both numTags and the
// limit of 5957, its state is PENDING or EXECUTED, and its length is not zero. The rows break
// these conditions one at a time.
TEST_F(J1ReplayTest, InitializeFindsJournalledWritesOnlyInALaidOutCache)
{
    onTask([&] {
        struct Case {
            const char* what;
            UINT32 magic;
            UINT32 numTags;
            UINT32 index;
            Tag::ReplayTagState state;
            UINT32 len;
            bool dirty;
        };
        const Case cases[] = {
            {"a wiped region", J1_WIPED_MAGIC, 10, 3, Tag::EXECUTED, 8, false},
            {"a pending tag of no length", J1_REPLAY_MAGIC, 10, 3, Tag::PENDING, 0, false},
            {"an executed tag of 8 sectors", J1_REPLAY_MAGIC, 10, 3, Tag::EXECUTED, 8, true},
            {"a pending tag", J1_REPLAY_MAGIC, 10, 9, Tag::PENDING, 1, true},
            {"a testing tag", J1_REPLAY_MAGIC, 10, 3, Tag::TESTING, 8, false},
            {"a tag past numTags", J1_REPLAY_MAGIC, 10, 10, Tag::PENDING, 8, false},
            {"a count past the limit", J1_REPLAY_MAGIC, 9000, 5957, Tag::PENDING, 8, false},
        };
        for (const Case& c : cases) {
            // Zeroed tags have state FREE, so the one tag written below decides the case alone.
            std::fill(partition.begin(), partition.end(), 0);
            header().magic = c.magic;
            header().numTags = c.numTags;
            tag(c.index).state = c.state;
            tag(c.index).len = c.len;
            auto fresh = std::make_unique<J1Replay>([] { return StatusCode(StatusCode::Success); });
            EXPECT_EQ(fresh->Initialize(partition.data()).value, StatusCode::Success);
            EXPECT_EQ(fresh->isDirtyAtBoot(), c.dirty) << c.what;
            EXPECT_EQ(fresh->isClean(true), !c.dirty) << c.what << ": before the replay, from the boot's scan";
        }
    });
}

// Order a is older than b when b - a, taken modulo 2^32, is above zero and below half the circle.
// For 0xFFFFFFFF and 1 the difference is 2, so the first is older; for 1 and 0xFFFFFFFE it is
// 0xFFFFFFFD, so it is not. Equal orders are not older than each other.
TEST(J1ReplayOrder, OrdersCompareAsSerialNumbersAcrossTheWrap)
{
    struct Case {
        UINT32 a;
        UINT32 b;
        bool older;
    };
    const Case cases[] = {
        {3, 5, true},          {5, 3, false},          {7, 7, false},          {0xFFFFFFFE, 0xFFFFFFFF, true},
        {0xFFFFFFFF, 0, true}, {0, 1, true},           {1, 0xFFFFFFFE, false}, {0xFFFFFFFF, 1, true},
        {0, 0x7FFFFFFF, true}, {0, 0x80000001, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ioOrderOlder(c.a, c.b), c.older) << std::hex << c.a << " " << c.b;
    }
}

// Comparing orders works only while the live ones span less than half the circle. From 1, the
// order 0x80000000 is 0x7FFFFFFF away and still allowed, while 0x80000001 is exactly half the
// circle away and refused. The same limit holds across the wrap: 0xFFFFFFF0 to 0x7FFFFFEF is also
// 0x7FFFFFFF.
TEST(J1ReplayOrder, ANewOrderMayNotReachHalfTheCircleFromTheOldestLiveTag)
{
    struct Case {
        UINT32 oldest;
        UINT32 next;
        bool allowed;
    };
    const Case cases[] = {
        {1, 2, true},          {1, 0x80000000, true},          {1, 0x80000001, false},
        {0xFFFFFFF0, 5, true}, {0xFFFFFFF0, 0x7FFFFFEF, true}, {0xFFFFFFF0, 0x7FFFFFF0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ioOrderSpanAllows(c.oldest, c.next), c.allowed) << std::hex << c.oldest << " " << c.next;
        if (c.allowed) {
            EXPECT_TRUE(ioOrderOlder(c.oldest, c.next)) << "what is allowed still sorts";
        }
    }
}

} // namespace
