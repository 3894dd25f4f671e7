// The replay-tag flush: when the executed buffers call for a disk flush,
// which executed tags a flush covers and gives back, what a failed flush
// keeps, and the mode that gives executed tags back without one.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/vx/tickLib.h"
#include "tests/ixo/writejournal/J1ReplaySupport.h"

namespace {

using Tag = J1ReplayTag;
using J1ReplayFlushTest = j1replaytest::J1ReplayTest;

// Tags executed before this returns are older than any flush that starts after.
void nextTick()
{
    // A flush gives back only tags whose execute tick lies before its own start. Without this wait
    // both could fall on the same tick, and the tag would stay for the next flush.
    const auto start = vx::tickGet();
    EXPECT_TRUE(testwait::eventually([start] { return vx::tickGet() != start; }));
}

// Only executed buffers count towards the threshold: all tags are allocated first, and the check
// before each execute shows that pending ones start no flush. The tag that brings the count to
// 1024 trans or 1534 bulk buffers starts it, and one buffer less does not.
TEST_F(J1ReplayFlushTest, APoolAtItsThresholdFlushesTheDisks)
{
    struct Case {
        const char* what;
        UINT32 bigLength;
        UINT32 smallLength;
        UINT32 buffers;
        int flushes;
    };
    const Case cases[] = {
        {"1023 trans buffers", 33, 8, 1023, 0},
        {"1024 trans buffers", 33, 8, 1024, 1},
        {"1533 bulk buffers", 513, 65, 1533, 0},
        {"1534 bulk buffers", 513, 65, 1534, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        onTask([&] {
            layOut();
            std::vector<Tag*> tags;
            // The big lengths take two buffers and the small ones one. For 1023 that is 511 tags
            // of 33 sectors and one of 8; for 1534 it is 767 tags of 513 sectors.
            for (UINT32 i = 0; i < c.buffers / 2; ++i) {
                tags.push_back(allocate(c.bigLength));
            }
            if (c.buffers % 2 != 0) {
                tags.push_back(allocate(c.smallLength));
            }
            for (Tag* t : tags) {
                EXPECT_EQ(flushes, 0) << c.what << ": flushed before the last tag";
                execute(t);
            }
            EXPECT_EQ(flushes, c.flushes) << c.what;
            // The flush at the threshold may leave tags that were executed in its own tick. After
            // one more tick the forced flush covers these too, so the list must end up empty.
            nextTick();
            EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
            EXPECT_EQ(flushes, c.flushes + 1) << c.what << ": a forced flush always flushes";
            EXPECT_EQ(replay->allocatedListLength(), 0u) << c.what;
        });
    }
}

// The 600 sectors take two bulk buffers and the 40 sectors two trans buffers. Executing moves them
// from pending to executed, and the flush brings all three counts of both pools back to zero.
TEST_F(J1ReplayFlushTest, AForcedFlushGivesBackEveryTagExecutedBeforeItStarted)
{
    onTask([&] {
        layOut();
        std::unique_ptr<ClientRequest> r = request(600);
        const UINT32 refs = r->writeStore->GetRefCount();
        Tag* bulk = replay->allocateTag(*r);
        Tag* trans = allocate(40);
        execute(bulk);
        execute(trans);
        EXPECT_EQ(replay->bulkPool().executed, 2u);
        EXPECT_EQ(replay->transPool().executed, 2u);
        nextTick();
        EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
        EXPECT_EQ(flushes, 1);
        for (const J1Replay::BufferPool* pool : {&replay->bulkPool(), &replay->transPool()}) {
            EXPECT_EQ(pool->executed, 0u);
            EXPECT_EQ(pool->pending, 0u);
            EXPECT_EQ(pool->flushed, 0u);
        }
        EXPECT_EQ(bulk->getTagState(), Tag::FREE);
        EXPECT_EQ(trans->getTagState(), Tag::FREE);
        EXPECT_EQ(r->writeStore->GetRefCount(), refs) << "the store is let go";
        EXPECT_EQ(replay->getNumFree(), 4166u);
        EXPECT_EQ(replay->allocatedListLength(), 0u);
        EXPECT_TRUE(replay->isClean(true));
        // This total counts writes over the life of the cache; giving the tags back does not lower
        // it.
        EXPECT_EQ(replay->getTotalExecutedIo(), 2u);
    });
}

TEST_F(J1ReplayFlushTest, ATagExecutedOnceTheFlushStartedIsKeptForTheNext)
{
    onTask([&] {
        layOut();
        Tag* old = allocate(8);
        Tag* young = allocate(8);
        execute(old);
        nextTick();
        // The young tag is executed while the disk flush is already running. That flush may have
        // missed its data, so giving the tag back now could lose the write in a power cut.
        duringFlush = [&] {
            duringFlush = nullptr;
            execute(young);
        };
        EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
        EXPECT_EQ(old->getTagState(), Tag::FREE);
        EXPECT_EQ(young->getTagState(), Tag::EXECUTED);
        EXPECT_EQ(replay->allocatedListHead(), young);
        EXPECT_FALSE(replay->isClean(false));
        nextTick();
        EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
        EXPECT_EQ(young->getTagState(), Tag::FREE);
        EXPECT_TRUE(replay->isClean(false));
    });
}

// Tags are given back from the head of the allocated list, and the first one not yet executed ends
// the pass. The disks are still flushed, but the executed tag and its buffer stay in use.
TEST_F(J1ReplayFlushTest, APendingTagAtTheHeadHoldsBackTheExecutedBehindIt)
{
    onTask([&] {
        layOut();
        Tag* pending = allocate(8);
        Tag* executed = allocate(8);
        execute(executed);
        nextTick();
        EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
        EXPECT_EQ(flushes, 1);
        EXPECT_EQ(executed->getTagState(), Tag::EXECUTED);
        EXPECT_EQ(replay->transPool().executed, 1u);
        // With the pending tag gone the executed one is at the head. No new tick is needed before
        // the next flush, since the tag is already older than it.
        replay->abortTag(*pending);
        EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
        EXPECT_EQ(executed->getTagState(), Tag::FREE);
    });
}

// After a write or disk error the tag stays EXECUTED with its buffers, as its data may not be on
// the disk, and the error is returned. A disk that is not present counts as flushed: the caller
// gets Success and the tag goes back.
TEST_F(J1ReplayFlushTest, AFailedFlushGivesNothingBackAndTheNextTriesAgain)
{
    struct Case {
        StatusCode::Code flush;
        bool retired;
    };
    for (const Case c : {Case{StatusCode::WriteError, false}, Case{StatusCode::DiskError, false},
                         Case{StatusCode::DiskNotPresent, true}}) {
        SetUp();
        onTask([&] {
            layOut();
            Tag* t = allocate(8);
            execute(t);
            nextTick();
            flushResult = c.flush;
            const StatusCode result = replay->flushIfNeeded(true, false);
            EXPECT_EQ(result.value, c.retired ? StatusCode::Success : c.flush) << result;
            EXPECT_EQ(t->getTagState(), c.retired ? Tag::FREE : Tag::EXECUTED) << result;
            EXPECT_EQ(replay->transPool().executed, c.retired ? 0u : 1u) << result;
            flushResult = StatusCode::Success;
            EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
            EXPECT_EQ(t->getTagState(), Tag::FREE) << result;
            // The failed attempt and the retry both reached the disks. Where the disk was not
            // present, the second flush runs with no tag left to give back.
            EXPECT_EQ(flushes, 2);
        });
    }
}

// The first flush is held inside the disk flush while the tag is executed, so it cannot cover that
// tag. The second caller may not settle for the first one's result: it has to wait and then run a
// flush that starts after the tag was executed.
TEST_F(J1ReplayFlushTest, AForcedFlushWaitsForTheRunningOneThenFlushesItself)
{
    onTask([&] {
        layOut();
        Tag* t = allocate(8);
        std::atomic<bool> release{false};
        duringFlush = [&] {
            duringFlush = nullptr;
            EXPECT_TRUE(testwait::eventually([&] { return release.load(); }, testwait::kFinishLimit));
        };
        threadtest::Runner first("tJ1rFlush1", 100, [&] { (void)replay->flushIfNeeded(true, false); });
        // Once the flush is counted it has started, and only then may the tag be executed.
        ASSERT_TRUE(testwait::eventually([&] { return flushes == 1; }));
        execute(t);
        std::atomic<bool> secondDone{false};
        threadtest::Runner second("tJ1rFlush2", 100, [&] {
            EXPECT_EQ(replay->flushIfNeeded(true, false).value, StatusCode::Success);
            secondDone = true;
        });
        // This tick gives the second caller time to return too early, and it also puts the tag's
        // execution before the start of the second flush.
        nextTick();
        EXPECT_FALSE(secondDone.load()) << "returned while the first flush ran";
        release = true;
        second.Join();
        EXPECT_EQ(flushes, 2);
        EXPECT_EQ(t->getTagState(), Tag::FREE) << "executed before the second flush started";
    });
}

// A tag goes back as soon as it is executed, but still only from the head of the list. The third
// tag waits behind the pending second, and executing the second frees both, with no disk flush at
// all.
TEST_F(J1ReplayFlushTest, WithoutDelayedEvictionExecutedTagsGoBackAtOnce)
{
    onTask([&] {
        layOut();
        replay->setDelayedEviction(false);
        Tag* first = allocate(8);
        Tag* second = allocate(8);
        Tag* third = allocate(8);
        execute(first);
        EXPECT_EQ(first->getTagState(), Tag::FREE);
        execute(third);
        EXPECT_EQ(third->getTagState(), Tag::EXECUTED) << "behind a pending tag";
        execute(second);
        EXPECT_EQ(second->getTagState(), Tag::FREE);
        EXPECT_EQ(third->getTagState(), Tag::FREE);
        EXPECT_EQ(flushes, 0);
        EXPECT_EQ(replay->transPool().executed, 0u);
    });
}

// The same pending tag of length zero gets two answers. The scan at boot ignores it because there
// is no data to replay, but once the replay has ended isClean looks at the tags themselves and a
// pending one is enough to answer no.
TEST_F(J1ReplayFlushTest, BeforeTheReplayIsCleanAnswersFromTheBootAndAfterFromEveryTag)
{
    onTask([&] {
        header().magic = J1_REPLAY_MAGIC;
        header().numTags = 4;
        tag(2).state = Tag::PENDING;
        tag(2).len = 0;
        EXPECT_TRUE(replay->isClean(true)) << "not initialised: nothing journalled yet";
        EXPECT_EQ(replay->Initialize(partition.data()).value, StatusCode::Success);
        EXPECT_TRUE(replay->isClean(true)) << "no data to replay at boot";
        // Ending the replay is what moves isClean from the boot's verdict to the live tags,
        // although the partition has not been written to by the test in between.
        replay->beginReplay(partition.data(), data.data());
        replay->endReplay();
        EXPECT_FALSE(replay->isClean(true)) << "a pending tag of no length still counts";
    });
}

} // namespace
