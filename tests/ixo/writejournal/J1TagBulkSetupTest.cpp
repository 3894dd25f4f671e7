// Bulk set-up: where a write of more than 64 sectors lands in its LUN's bulk
// list (new stream, append, prepend, join, the duplicate cases), the order
// by length toward tagNextProcess, and the counters that follow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/ixo/writejournal/J1SetupFixture.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"

namespace {

using Range = std::pair<UINT64, UINT32>; // lba, sectors

// Sends writes to LUN 0 through SetupBulkTag and reads the resulting list back as plain ranges, so
// a test can compare the whole layout at once. Nothing drains here: a stream counts as pending
// until a test itself sets TagDispatched.
class J1BulkSetup : public J1SetupTest {
protected:
    WJTAG* setUp(UINT64 lba, UINT32 length, DataStore::DataStoreType type = DataStore::Normal)
    {
        // Starts at a value that no write here releases, so an out parameter left unwritten would
        // show up in lastReleased.
        unsigned long released = 99;
        WJTAG* tag = list().SetupBulkTag(journalled(0, lba, length, type), released);
        lastReleased = released;
        return tag;
    }
    // A fatal assertion in this helper ends only the helper. The calling test runs on, with the
    // remaining writes not set up.
    void setUpAll(const std::vector<Range>& writes)
    {
        for (const auto& [lba, length] : writes) {
            ASSERT_NE(setUp(lba, length), nullptr);
        }
    }

    _wjtagheader& bulk() { return *list().pBulkTagHeader; }
    // The streams from tagFirst to tagLast.
    std::vector<Range> streams()
    {
        std::vector<Range> found;
        for (const WJTAG* stream = bulk().tagFirst; stream != nullptr; stream = stream->nextStream) {
            found.emplace_back(stream->lba, stream->streamLength);
        }
        return found;
    }
    // A stream's tags, head first.
    static std::vector<Range> tagsOf(const WJTAG* stream)
    {
        std::vector<Range> found;
        for (const WJTAG* tag = stream; tag != nullptr; tag = tag->nextTag) {
            found.emplace_back(tag->lba, tag->writeLength);
        }
        return found;
    }

    unsigned long lastReleased = 0;
};

TEST_F(J1BulkSetup, TheFirstWriteIsAStreamOfItsOwnFilledFromItsRequest)
{
    ClientRequest& request = journalled(0, 4096, 200);
    // Nonzero beforehand, so the 0 expected below proves that set-up wrote it: a first write
    // retires no older tag.
    unsigned long released = 99;
    WJTAG* tag = list().SetupBulkTag(request, released);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(released, 0u);
    EXPECT_EQ(bulk().tagFirst, tag);
    EXPECT_EQ(bulk().tagLast, tag);
    EXPECT_EQ(bulk().tagNextProcess, tag);
    EXPECT_EQ(tag->signature, WJTAG::kSignature);
    EXPECT_EQ(tag->flags, 0u);
    EXPECT_EQ(tag->lba, 4096u);
    EXPECT_EQ(tag->writeLength, 200u);
    EXPECT_EQ(tag->j1Size, 200u);
    // The tag keeps only the low 32 bits of the buffer's address, so the expected value is
    // truncated the same way.
    EXPECT_EQ(tag->dataAddress, static_cast<UINT32>(reinterpret_cast<uintptr_t>(data.data())));
    EXPECT_EQ(tag->request, &request);
    EXPECT_EQ(tag->replayTag, request.replayTag);
    EXPECT_EQ(tag->streamLength, 200u);
    EXPECT_EQ(tag->numTags, 1u);
    EXPECT_EQ(tag->lastTag, tag);
    EXPECT_EQ(tag->newestIot, &request.iot);
    EXPECT_EQ(tag->nextTag, nullptr);
    // One tag means one reference on the request and one active journal reference on its store.
    EXPECT_EQ(request.getJ1RefCount(), 1u);
    EXPECT_EQ(request.writeStore->GetJ1ActiveRefCount(), 1u);
    EXPECT_EQ(tags->mNumTags, 1u);
    EXPECT_EQ(tags->mNumBulkTags, 1u);
    EXPECT_EQ(tags->mNumBulkStreams, 1u);
    EXPECT_EQ(list().GetNumBulkTags(), 1u);
    // The same 200 sectors are counted three times over: for the whole journal, for its bulk part
    // and for this LUN's bulk list, once as unprocessed and once as used.
    for (const std::atomic<UINT32>* capacity :
         {&tags->mUnprocessedCapacity, &tags->mUnprocessedBulkCapacity, &list().mUnprocessedBulkCapacity,
          &tags->mUsedCapacity, &tags->mUsedBulkCapacity, &list().mUsedBulkCapacity}) {
        EXPECT_EQ(capacity->load(), 200u);
    }
    EXPECT_EQ(tags->lastBulkValid, 1u);
    EXPECT_EQ(tags->lastBulkLun, 0u);
    EXPECT_EQ(tags->lastBulkLba, 4096u);
    EXPECT_EQ(tags->lastBulkLength, 200u);
}

TEST_F(J1BulkSetup, AnUnmapCountsUnprocessedButNoUsedCapacity)
{
    // An unmap still has to be drained, so its 128 sectors are unprocessed, but it carries no data
    // and therefore uses no journal space.
    WJTAG* tag = setUp(0, 128, DataStore::Unmap);
    ASSERT_NE(tag, nullptr);
    EXPECT_NE(tag->flags & WJTAG::TagNoData, 0u);
    EXPECT_EQ(tag->dataAddress, 0u);
    EXPECT_EQ(tags->mUnprocessedCapacity, 128u);
    EXPECT_EQ(list().mUnprocessedBulkCapacity, 128u);
    EXPECT_EQ(tags->mUsedCapacity, 0u);
    EXPECT_EQ(tags->mUsedBulkCapacity, 0u);
    EXPECT_EQ(list().mUsedBulkCapacity, 0u);
}

// New streams enter at tagFirst and move toward tagNextProcess past pending streams that are
// strictly shorter. Nothing is dispatched in these cases, so tagNextProcess and tagLast are the
// same stream.
TEST_F(J1BulkSetup, AStreamThatGrowsPassesShorterPendingStreamsTowardTagNextProcess)
{
    struct Case {
        const char* what;
        std::vector<Range> writes;
        // From tagFirst; the last is tagLast.
        std::vector<Range> streams;
        UINT64 nextProcessLba;
        UINT64 reordered;
    };
    // In the third case the list is 80, 100, 300 before the last write. The append makes 80 into
    // 230, which passes 100 and stops behind 300. In the fourth, the write at 100 overlaps [150,
    // 250) and begins where the stream at 0 ends, yet becomes a stream of its own. It passes the
    // 100 sectors at 150 but stays behind those at 0, although it is twice as long, so the data at
    // 0 still drains first.
    const Case cases[] = {
        {"200 sectors pass a pending 128", {{0, 128}, {1000, 200}}, {{0, 128}, {1000, 200}}, 1000, 1},
        {"100 sectors stay behind a pending 128", {{0, 128}, {1000, 100}}, {{1000, 100}, {0, 128}}, 0, 0},
        {"an append stops behind the first stream at least as long",
         {{0, 300}, {1000, 100}, {2000, 80}, {2080, 150}},
         {{1000, 100}, {2000, 230}, {0, 300}},
         0,
         1},
        {"a new stream never passes the stream it continues",
         {{0, 100}, {150, 100}, {100, 200}},
         {{150, 100}, {100, 200}, {0, 100}},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        // Only the difference is compared, so counts from earlier cases do not matter.
        const UINT64 before = tags->stats.bulkTagsReorderedBySize;
        setUpAll(c.writes);
        EXPECT_EQ(streams(), c.streams);
        ASSERT_NE(bulk().tagNextProcess, nullptr);
        EXPECT_EQ(bulk().tagNextProcess->lba, c.nextProcessLba);
        EXPECT_EQ(bulk().tagLast->lba, c.streams.back().first);
        EXPECT_EQ(bulk().tagFirst->prevStream, nullptr);
        EXPECT_EQ(bulk().tagLast->nextStream, nullptr);
        EXPECT_EQ(tags->stats.bulkTagsReorderedBySize - before, c.reordered);
    }
}

TEST_F(J1BulkSetup, AWriteThatFillsTheGapJoinsTheTwoStreams)
{
    struct Case {
        const char* what;
        std::vector<Range> writes;
    };
    // Streams of equal length do not pass each other, so the first one written is at
    // tagNextProcess. In the second case that is the stream at 256, which the join absorbs; the
    // pointer must then move to the surviving head at 0.
    const Case cases[] = {
        {"the lower stream at tagNextProcess", {{0, 128}, {256, 128}}},
        {"the absorbed stream at tagNextProcess", {{256, 128}, {0, 128}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        setUpAll(c.writes);
        ASSERT_EQ(tags->mNumBulkStreams, 2u);
        ASSERT_NE(setUp(128, 128), nullptr);
        EXPECT_EQ(streams(), (std::vector<Range>{{0, 384}}));
        EXPECT_EQ(tagsOf(bulk().tagFirst), (std::vector<Range>{{0, 128}, {128, 128}, {256, 128}}));
        EXPECT_EQ(bulk().tagFirst->numTags, 3u);
        EXPECT_EQ(bulk().tagFirst->lastTag->lba, 256u);
        EXPECT_EQ(bulk().tagNextProcess, bulk().tagFirst);
        EXPECT_EQ(bulk().tagLast, bulk().tagFirst);
        EXPECT_EQ(tags->mNumBulkStreams, 1u);
        // Joining links the tags into one chain and does not merge them, so the stream count drops
        // to 1 while all three tags remain.
        EXPECT_EQ(list().GetNumBulkTags(), 3u);
    }
}

TEST_F(J1BulkSetup, AWriteThatStartsWhereAStreamBeginsBecomesItsHead)
{
    setUpAll({{200, 128}});
    WJTAG* tag = setUp(100, 100);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(streams(), (std::vector<Range>{{100, 228}}));
    // The new head takes over the old head's place in the list, so tagNextProcess must follow it.
    EXPECT_EQ(bulk().tagNextProcess, tag);
    EXPECT_EQ(tag->numTags, 2u);
    EXPECT_EQ(tag->nextTag->streamLength, 0u); // the old head is an ordinary tag now
    EXPECT_EQ(tag->nextTag->lastTag, nullptr);
    EXPECT_EQ(tags->mNumBulkStreams, 1u);
}

TEST_F(J1BulkSetup, AWriteOnATagBoundaryOfAPendingStreamReplacesOrCutsThatTag)
{
    struct Case {
        const char* what;
        Range write;
        bool duplicate;
        // The stream that held [0, 384) in three tags, head first.
        std::vector<Range> tags;
        UINT32 streamCount;
    };
    // A write that shares one end with a tag cuts it, and the older tag keeps the rest. {128, 72}
    // leaves it [200, 256), 56 sectors; {150, 106} ends at 256 and leaves it [128, 150), 22
    // sectors. The stream still covers 384 sectors, now in four tags. A write that may not cut
    // becomes a separate stream and the old tags stay as they were.
    const Case cases[] = {
        {"an exact match of an inner tag", {128, 128}, true, {{0, 128}, {128, 128}, {256, 128}}, 1},
        {"an exact match of the head", {0, 128}, true, {{0, 128}, {128, 128}, {256, 128}}, 1},
        {"a front cut", {128, 72}, true, {{0, 128}, {128, 72}, {200, 56}, {256, 128}}, 1},
        {"a back cut", {150, 106}, true, {{0, 128}, {128, 22}, {150, 106}, {256, 128}}, 1},
        {"the head's front is never cut", {0, 100}, false, {{0, 128}, {128, 128}, {256, 128}}, 2},
        {"the last tag's back is never cut", {300, 84}, false, {{0, 128}, {128, 128}, {256, 128}}, 2},
        {"inside one tag, touching neither end", {130, 70}, false, {{0, 128}, {128, 128}, {256, 128}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        setUpAll({{0, 128}, {128, 128}, {256, 128}});
        // Taken before the write under test adds its own request. The stream's newestIot must
        // still be this one if the write lands elsewhere.
        const IOTracker* third = &requests.back()->iot;
        const UINT32 dups = tags->stats.bulkDups;
        WJTAG* tag = setUp(c.write.first, c.write.second);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ((tag->flags & WJTAG::TagDuplicate) != 0, c.duplicate);
        EXPECT_EQ(tags->stats.bulkDups - dups, c.duplicate ? 1u : 0u);
        EXPECT_EQ(streams().size(), c.streamCount);
        // A separate write of 100, 84 or 70 sectors is shorter than the pending 384, so it cannot
        // pass this stream.
        const WJTAG* stream = bulk().tagLast; // the first stream: new ones enter at tagFirst
        EXPECT_EQ(tagsOf(stream), c.tags);
        EXPECT_EQ(stream->lba, 0u);
        EXPECT_EQ(stream->streamLength, 384u);
        EXPECT_EQ(stream->numTags, c.tags.size());
        EXPECT_EQ(stream->lastTag->lba, 256u);
        EXPECT_EQ(bulk().tagNextProcess, stream);
        EXPECT_EQ(stream->newestIot, c.duplicate ? &tag->request->iot : third);
        // An exact match swaps one tag for another and leaves three. A cut adds a tag to the
        // stream and a separate stream brings its own, so both make four.
        const bool replaced = c.duplicate && c.tags.size() == 3;
        EXPECT_EQ(tags->mNumTags, replaced ? 3u : 4u);
    }
}

TEST_F(J1BulkSetup, AnExactRepeatRetiresTheOlderTagAndFinishesItsRequest)
{
    setUpAll({{0, 128}});
    // The vector holds pointers, so this reference stays valid when the repeat adds another
    // request.
    ClientRequest& older = *requests.back();
    J1ReplayTag* olderReplay = older.replayTag;
    const UINT32 allocated = tags->numTagsAllocated();
    ASSERT_NE(setUp(0, 128), nullptr);
    EXPECT_EQ(lastReleased, 128u);
    EXPECT_EQ(older.getJ1RefCount(), 0u);
    EXPECT_EQ(olderReplay->getTagState(), J1ReplayTag::FREE); // superseded: given back unexecuted
    // One tag was taken and one given back. The capacities below balance likewise: 128 - 128 +
    // 128.
    EXPECT_EQ(tags->numTagsAllocated(), allocated);
    EXPECT_EQ(tags->mNumTags, 1u);
    for (const std::atomic<UINT32>* capacity : {&tags->mUnprocessedCapacity, &list().mUsedBulkCapacity}) {
        EXPECT_EQ(capacity->load(), 128u);
    }
}

TEST_F(J1BulkSetup, AUsedCapacityBelowTheRetiredSizeIsReportedAndStopsAtZero)
{
    setUpAll({{0, 128}});
    // Retiring the 128-sector tag would take this count from 10 to below zero, which wraps in an
    // unsigned counter.
    list().mUsedBulkCapacity = 10;
    testconsole::StdoutCapture out;
    ASSERT_NE(setUp(0, 128), nullptr);
    EXPECT_NE(out.text().find("mUsedBulkCapacity about to go negative"), std::string::npos);
    // The text searched for above is also part of the journal-wide message. Its absence here shows
    // that only the list's count fell short; the journal's went from 128 to 0 and back to 128.
    EXPECT_EQ(out.text().find("Total J1 mUsedBulkCapacity about to go negative"), std::string::npos);
    EXPECT_EQ(list().mUsedBulkCapacity, 128u); // 0, not wrapped, then the new tag's
    EXPECT_EQ(tags->mUsedBulkCapacity, 128u);
}

TEST_F(J1BulkSetup, AStreamTheDrainTookIsNeverMergedWith)
{
    setUpAll({{0, 128}});
    WJTAG* taken = bulk().tagNextProcess;
    // Contiguous with the taken stream, then repeating it.
    for (const Range& write : {Range{128, 128}, Range{0, 128}}) {
        // The flag must be set before the pointer is cleared. With no pending stream left, the
        // next set-up makes its new stream tagNextProcess, which is what the second pass
        // dispatches.
        bulk().tagNextProcess->flags |= WJTAG::TagDispatched; // as the drain leaves the stream it took
        bulk().tagNextProcess = nullptr;
        ASSERT_NE(setUp(write.first, write.second), nullptr);
    }
    EXPECT_EQ(taken->streamLength, 128u);
    EXPECT_EQ(taken->numTags, 1u);
    EXPECT_EQ(streams(), (std::vector<Range>{{0, 128}, {128, 128}, {0, 128}}));
    // Dispatched streams stay linked toward tagLast, so the one pending stream is the newest, at
    // tagFirst.
    EXPECT_EQ(bulk().tagNextProcess, bulk().tagFirst);
}

// Without the replay-tag cache: death tests run first, and the cache, laid
// out once per process, must be left to the suites that lay it out.
class J1BulkSetupDeathTest : public J1TagTest {
protected:
    void SetUp() override
    {
        J1TagTest::SetUp();
        store = new DataStore(data.data(), data.size(), DataStore::Normal); // from the pools SetUp made
    }
    void TearDown() override
    {
        // The store and the remaining tags are given back before the base class tears down what
        // its SetUp made.
        store->DecRef();
        emptyTagLists(*tags->GetOrCreateTagListForLUN(0));
        J1TagTest::TearDown();
    }
    WJTAG* setUp(UINT64 lba, UINT32 length)
    {
        auto& request = requests.emplace_back(std::make_unique<ClientRequest>(IOTracker::WRITE));
        request->lba = lba;
        request->length = length;
        request->writeStore = store;
        unsigned long released = 0;
        return tags->GetOrCreateTagListForLUN(0)->SetupBulkTag(*request, released);
    }

    std::vector<UINT8> data = std::vector<UINT8>(4096);
    DataStore* store = nullptr;
    // Tags point to these requests. As members they outlive TearDown, which empties the lists.
    std::vector<std::unique_ptr<ClientRequest>> requests;
};

TEST_F(J1BulkSetupDeathTest, ATagHoldsAtMost4608Sectors)
{
    const WJTAG* largest = setUp(0, 4608);
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->writeLength, 4608u);
    // In this style the child process runs the test again from its start, so the 4608-sector
    // set-up above must succeed there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's stderr only, hence the redirection. LBA 8192 lies
    // clear of the first stream, so the length, one sector over the limit, is the only thing that
    // can stop the write.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            (void)setUp(8192, 4609);
        },
        "tag->writeLength");
}

} // namespace
