// The host request handler threads over a real host-data cache: how each
// kind of request is sorted, answered, counted or queued for the read
// threads.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/alignment/AlignmentManager.h"
#include "ixo/debug/PerfLog.h"
#include "ixo/hostrequest/HRMPerfSamples.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestHostRequest.h"

namespace {

using testrequest::Event;

constexpr UINT32 kBlockBytes = 512;
// The two patterns differ in every byte (0x11 against 0x22), so the first byte of the second
// pattern is also the first difference a comparison can find.
constexpr unsigned long kCached = 0x11111111;
constexpr unsigned long kOther = 0x22222222;

// The switches are globals that outlive a test. One left on would change how the next test's
// requests are answered, so TearDown calls this for every handler test.
void clearSwitches()
{
    for (std::atomic<bool>* s : {&dropWrites, &dropTrims, &dropReads, &dropReadsAll, &dropXcopys}) {
        *s = false;
    }
}

// A store of the tracker's pool holding `pattern`, or `other` from byte
// `from` on.
DataStore* patterned(HostLbaTracker& tracker, UINT32 blocks, unsigned long pattern, UINT32 from, unsigned long other)
{
    // The split point must not exceed the byte length. With 8 blocks and a split at 1000, bytes 0
    // to 999 hold the first pattern and the remaining 3096 of 4096 the second. A split at the full
    // length leaves one pattern throughout; a split at 0 makes the first window empty.
    const UINT32 bytes = blocks * kBlockBytes;
    DataStore* store =
        tracker.GetMemoryPool()->GetBlocks(static_cast<UINT32>(tracker.BlocksFor(blocks)), true, 10, 3600, 1);
    EXPECT_NE(store, nullptr);
    // The expectation above records the failure but does not stop the function, so null is
    // returned before the store is dereferenced.
    if (store == nullptr) {
        return nullptr;
    }
    EXPECT_EQ(DataWindow(*store, 0, from).PatternFill(pattern).value, StatusCode::Success);
    if (from < bytes) {
        EXPECT_EQ(DataWindow(*store, from, bytes - from).PatternFill(other).value, StatusCode::Success);
    }
    return store;
}

// Puts blocks filled with kCached into the tracker as if the host had written them. Its assertions
// end this function alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
void cache(HostLbaTracker& tracker, UINT32 lun, UINT64 lba, UINT32 blocks)
{
    DataStore* store = patterned(tracker, blocks, kCached, blocks * kBlockBytes, kCached);
    ASSERT_NE(store, nullptr);
    IOTracker io(IOTracker::WRITE);
    ASSERT_EQ(tracker.AddRange(lun, lba, blocks, *store, io).value, StatusCode::Success);
}

// Every LUN's host LBAs unadjusted, as a pack without partitions loads
// them; the state before the load again afterwards.
class UnadjustedLuns {
public:
    // Covers LUNs 0 to 7; the highest one a test here addresses is 6.
    static constexpr UINT32 kLuns = 8;

    UnadjustedLuns() { mManager.InitialiseTables(kLuns); }
    ~UnadjustedLuns()
    {
        mManager.InitialiseTables(0);
        AlignmentManager::MaxAddressableLba = 0;
    }
    UnadjustedLuns(const UnadjustedLuns&) = delete;
    UnadjustedLuns& operator=(const UnadjustedLuns&) = delete;

private:
    AlignmentManager& mManager = *AlignmentManager::GetInstance();
};

// Compares against a second window of equal length that is zeroed explicitly first, so the result
// does not rest on what a new window happens to contain.
bool allZero(DataWindow& window)
{
    DataWindow zero(window.GetLength(), 0, window.GetLength());
    zero.ZeroInit();
    return window.DiffContents(zero) == 0;
}

// Runs the real handler threads against a tracker built for each test, while TopEnd and HRManager
// are process-wide singletons. A test stages requests, then waits on the log or on the depth of
// the read queue, because the answers come from other threads.
class TopEndHandlers : public hlbattest::TrackerFixture {
protected:
    // The counters and the read-only mode belong to singletons, so they are put back here before
    // the base fixture tears down; otherwise the next test would start from this one's values.
    void TearDown() override
    {
        clearSwitches();
        topEnd.readsAnswered = 0;
        hrm.inFlightIOs = 0;
        SystemManager::GetInstance()->mHostReadOnly = false;
        hlbattest::TrackerFixture::TearDown();
    }

    // The four handler threads over a fresh tracker, "readQ" empty.
    void withHandlers(const std::function<void(HostLbaTracker&)>& body)
    {
        databuffertest::onProcessThread([&] {
            const hlbattest::LunsInTheCat luns;
            const UnadjustedLuns unadjusted;
            auto tracker = std::make_unique<HostLbaTracker>();
            // The cache pointer and the read queue are in place before the handlers start, since a
            // handler may need both for its first request.
            topEnd.mHostLbaCache = tracker.get();
            topEnd.CreateReadQueue();
            ASSERT_EQ(topEnd.InitializeHandlers().value, StatusCode::Success);
            body(*tracker);
            // The handlers stop before the queue is drained, so nothing can be pushed behind the
            // drain, and before the cache pointer is cleared, so none of them meets a null cache.
            // The drain also has to come before the test of mLeftLocked, because popRead can still
            // set that flag.
            topEnd.UninitializeHandlers();
            drainReadQueue();
            topEnd.mHostLbaCache = nullptr;
            // A range a handler thread locked for a read is released on
            // that thread's transaction alone: the read threads' and the
            // transports' part. A test that leaves one locked leaves its
            // tracker to the process's end instead of waiting for it.
            if (mLeftLocked) {
                (void)tracker.release();
            }
        });
    }

    // As admission leaves it: a request of the manager that ends its command.
    void stage(TestHostRequest& request)
    {
        request.flags |= ClientRequest::HRM_IO | ClientRequest::LAST;
        // The low two bits of the LUN choose the group: LUNs 2 and 6 both land in group 2 and
        // share one queue, while LUN 1 goes to group 1.
        topEnd.mThreadStates[request.lun & 3].stageRequest(request);
    }

    // The host request of the next "readQ" entry.
    HostRequest* popRead()
    {
        HostRequest* request = nullptr;
        _readahead_element readahead{};
        // Starts at 1 so that a length of 0 afterwards proves the pop has overwritten the element.
        readahead.length = 1;
        topEnd.PopFromReadQueue(&request, readahead);
        EXPECT_EQ(readahead.length, 0u) << "a host read is queued with an all-zero element";
        // Sticky: one popped request that still carries a pCto is enough to mark the tracker as
        // holding a locked range, whatever is popped later. The filler entries come out with a
        // null request and do not set it.
        mLeftLocked = mLeftLocked || (request != nullptr && request->pCto != nullptr);
        return request;
    }

    // Goes through popRead instead of discarding entries directly, so that requests still queued
    // at the end of a test are also checked for locked ranges.
    void drainReadQueue()
    {
        while (topEnd.ReadQueueDepth() > 0) {
            (void)popRead();
        }
    }

    // Fills "readQ" with read-aheads alone.
    void fillReadQueue(int entries)
    {
        for (int i = 0; i < entries; ++i) {
            _readahead_element none{};
            // A null request marks the entry as no host read. The zeroed element keeps popRead's
            // length check satisfied when the filler comes out again.
            topEnd.PushToReadQueue(nullptr, none);
        }
    }

    // Waits for the exact depth, not for at least that many entries, so the caller has to know how
    // many are queued already.
    bool waitQueued(int depth)
    {
        return testwait::eventually([&] { return topEnd.ReadQueueDepth() == depth; });
    }

    TopEnd& topEnd = *TopEnd::GetInstance();
    HRManager& hrm = *HRManager::GetInstance();
    testrequest::Log log;
    // Tells withHandlers to give up ownership of the tracker instead of destroying it. A test sets
    // it by hand when its locked request never passes through popRead.
    bool mLeftLocked = false;
};

// ---- reads ----

struct ReadCase {
    // One read length with the state of the two drop switches, and whether the handler is expected
    // to answer by itself or to pass the read on.
    const char* name;
    UINT32 blocks;
    bool dropSome;
    bool dropAll;
    bool answeredAtOnce;
};

class TopEndReads : public TopEndHandlers, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TopEndReads, EmptyAndDroppedReadsAreAnsweredAtOnceTheRestQueued)
{
    const ReadCase& c = GetParam();
    withHandlers([&](HostLbaTracker& tracker) {
        // Blocks of another request's data, back in the pool for the next taker.
        DataStore* stale = patterned(tracker, 256, kOther, 256 * kBlockBytes, kOther);
        ASSERT_NE(stale, nullptr);
        // Dropping the reference returns blocks full of kOther to the pool. If the handler
        // answered a dropped read from such blocks without zeroing them, allZero would find the
        // old pattern.
        stale->DecRef();
        dropReads = c.dropSome;
        dropReadsAll = c.dropAll;
        TestHostRequest read(log);
        read.fill(ClientRequest::READER, 1, 4096, c.blocks);
        stage(read);
        if (!c.answeredAtOnce) {
            ASSERT_TRUE(waitQueued(1));
            EXPECT_EQ(log.answered(), 0u);
            EXPECT_EQ(popRead(), &read);
            EXPECT_EQ(topEnd.readsAnswered, 0u);
            // Leaves the lambda alone: the group's counters below are checked for queued reads as
            // well as for those answered at once.
            return;
        }
        // The request lives on this lambda's stack and the handlers stop only after the lambda
        // returns, so the test waits for the release, the last event expected for this read.
        ASSERT_TRUE(log.waitReleased(1));
        const std::vector<testrequest::Seen> seen = log.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].event, Event::Response);
        EXPECT_EQ(seen[0].status.value, StatusCode::Success);
        EXPECT_NE(seen[0].flags & ClientRequest::HOLD, 0u) << "a DOLOCKS read is held until released";
        EXPECT_EQ(seen[1].event, Event::Release);
        EXPECT_EQ(read.readWindow.GetLength(), c.blocks * kBlockBytes);
        if (c.blocks != 0) {
            EXPECT_TRUE(allZero(read.readWindow)) << "nothing of another request reaches the host";
        }
        EXPECT_EQ(topEnd.ReadQueueDepth(), 0);
        EXPECT_EQ(topEnd.readsAnswered, 1u);
        read.readWindow = DataWindow();
    });
    // LUN 1 belongs to group 1. The counters are read after withHandlers has stopped the threads,
    // and they count the read whether it was answered or queued.
    EXPECT_EQ(topEnd.mThreadStates[1].GetIOReadCount(), 1u);
    EXPECT_EQ(topEnd.mThreadStates[1].GetBytesRead(), UINT64{c.blocks} * kBlockBytes);
    // A read of up to 64 blocks counts as transactional. Of the lengths below, 0 and 8 count, 127
    // and 128 do not.
    EXPECT_EQ(topEnd.mThreadStates[1].GetTransIOReadCount(), c.blocks <= 64 ? 1u : 0u);
}

// The pair at 127 and 128 blocks pins the length from which dropReads takes effect. The last case
// shows that 128 blocks without a switch go to the queue like any other read.
INSTANTIATE_TEST_SUITE_P(Lengths, TopEndReads,
                         ::testing::Values(ReadCase{"empty", 0, false, false, true},
                                           ReadCase{"under128WithDropReads", 127, true, false, false},
                                           ReadCase{"at128WithDropReads", 128, true, false, true},
                                           ReadCase{"smallWithDropReadsAll", 8, true, true, true},
                                           ReadCase{"at128WithoutSwitch", 128, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TopEndHandlers, ACachedReadIsAnsweredWithItsWindowWhileTheReadQueueHasRoom)
{
    withHandlers([&](HostLbaTracker& tracker) {
        ASSERT_NO_FATAL_FAILURE(cache(tracker, 2, 8192, 9));
        // Leaves exactly one entry free, the fullest state in which a cached read is still
        // answered by the handler.
        fillReadQueue(TopEnd::kReadQueueEntries - 1);
        TestHostRequest read(log);
        read.fill(ClientRequest::READER, 2, 8192, 9);
        stage(read);
        ASSERT_TRUE(log.waitReleased(1));
        EXPECT_EQ(log.seen()[0].status.value, StatusCode::Success);
        EXPECT_EQ(read.readWindow.GetLength(), 9u * kBlockBytes);
        EXPECT_EQ(topEnd.ReadQueueDepth(), TopEnd::kReadQueueEntries - 1) << "never queued";
        EXPECT_EQ(topEnd.readsAnswered, 1u);
        // The transport's release unlocks what a DOLOCKS read kept locked.
        EXPECT_NE(read.pCto, nullptr) << "a DOLOCKS read keeps its range locked";
        // The read was answered without entering the queue, so popRead never saw its pCto and the
        // flag has to be set here.
        mLeftLocked = true;
    });
}

TEST_F(TopEndHandlers, AFullReadQueueIsNotTrustedForAnAnswerAtOnceAndHoldsTheGroupBack)
{
    withHandlers([&](HostLbaTracker& tracker) {
        ASSERT_NO_FATAL_FAILURE(cache(tracker, 2, 8192, 9));
        // With no entry free, even a read that is wholly in the cache is to be queued instead of
        // answered.
        fillReadQueue(TopEnd::kReadQueueEntries);
        TestHostRequest read(log);
        read.fill(ClientRequest::READER, 2, 8192, 9);
        stage(read);
        // The handler locks the range once it has seen the queue full; then
        // it waits for room, and the group's next requests wait behind it.
        ASSERT_TRUE(testwait::eventually([&] { return tracker.TestLockRange(2, 8192, 9).failed(); }));
        // These are staged after the first read is known to hold its lock, so the handler is
        // already stuck behind the full queue. That makes the depth of 2 below exact, with neither
        // request picked up yet.
        TestHostRequest sameGroup(log);
        TestHostRequest otherLun(log);
        sameGroup.fill(ClientRequest::READER, 2, 0, 16);
        // 6 & 3 is 2, so this request waits in the same group although its LUN differs.
        otherLun.fill(ClientRequest::READER, 6, 0, 16);
        stage(sameGroup);
        stage(otherLun);
        EXPECT_EQ(topEnd.mThreadStates[2].getCurQueueDepth(), 2);
        PerfLog perfLog{"test", PerfLog::kGlobalSamplePeriod, PerfLog::kGlobalMinSpacingUs};
        PerfLog::HRMQSample queued("hrmQSample", "Instantaneous depth of HRM queue", false, perfLog);
        // Group 2 is the one with requests staged and waiting, so the sum over the groups equals
        // its depth of 2.
        EXPECT_EQ(queued.tick(0), 2u) << "the sample adds every group's waiting requests";

        std::vector<HostRequest*> reads;
        // The fillers come out first as null and are skipped. Each pop makes room, which lets the
        // handler push the read it was holding and move on to the two behind it.
        while (reads.size() < 3) {
            if (HostRequest* request = popRead()) {
                reads.push_back(request);
            }
        }
        EXPECT_EQ(reads, (std::vector<HostRequest*>{&read, &sameGroup, &otherLun})) << "in the order staged";
        EXPECT_EQ(log.answered(), 0u);
    });
}

TEST_F(TopEndHandlers, AReadWithoutDoLocksAlwaysGoesToTheReadThreads)
{
    withHandlers([&](HostLbaTracker& tracker) {
        // The range is cached in full, so a handler could have answered; clearing DOLOCKS below is
        // what sends the read to the queue.
        ASSERT_NO_FATAL_FAILURE(cache(tracker, 3, 0, 16));
        TestHostRequest read(log);
        read.fill(ClientRequest::READER, 3, 0, 16);
        read.flags &= ~ClientRequest::DOLOCKS;
        stage(read);
        ASSERT_TRUE(waitQueued(1));
        EXPECT_EQ(popRead(), &read);
        EXPECT_EQ(log.answered(), 0u);
    });
}

TEST_F(TopEndHandlers, TheDiagnosticsShowTheReadQueueAndEveryGroup)
{
    withHandlers([&](HostLbaTracker&) {
        // The fillers are counted as queue entries although they carry no request. No request is
        // staged, so each group shows a depth of 0.
        fillReadQueue(3);
        std::ostringstream out;
        TopEndDiags(out);
        std::string expected = "These are the diags for the TopEnd\nREAD requests on read queue 3\n";
        for (int group = 0; group < TopEnd::kHandlerThreads; ++group) {
            expected += "Mobile HRH thread state for LUN group " + std::to_string(group) +
                        ":\nThreads per core: 1; current queue depth: 0\n";
        }
        EXPECT_EQ(out.str(), expected);
    });
}

// ---- writes refused or dropped ----

struct UndoneCase {
    // One kind of write that must leave no data behind, either refused in read-only mode or
    // dropped by its switch, with the counters it should still raise.
    const char* name;
    UINT32 kind;
    UINT32 blocks;
    std::atomic<bool>* dropSwitch; // null: host read-only mode
    // A pointer to member, so one test body can check a different counter for each case.
    UINT64 TopEnd::HRHThreadState::*count;
    bool transactionalWrite;
};

class TopEndUndoneWrites : public TopEndHandlers, public ::testing::WithParamInterface<UndoneCase> {};

TEST_P(TopEndUndoneWrites, AreAnsweredCountedByKindAndNeverJournalled)
{
    const UndoneCase& c = GetParam();
    withHandlers([&](HostLbaTracker& tracker) {
        // Exactly one cause is active per case: the drop switch if there is one, read-only mode
        // otherwise. TearDown resets both.
        if (c.dropSwitch != nullptr) {
            *c.dropSwitch = true;
        } else {
            SystemManager::GetInstance()->mHostReadOnly = true;
        }
        TestHostRequest write(log);
        write.fill(c.kind, 0, 64, c.blocks);
        // Every kind gets a store, unmaps included, so that the release of the data is checked for
        // each of them.
        write.writeStore = patterned(tracker, c.blocks, kOther, c.blocks * kBlockBytes, kOther);
        stage(write);
        ASSERT_TRUE(log.waitAnswered(1));
        const testrequest::Seen seen = log.seen()[0];
        EXPECT_EQ(seen.event, Event::Response);
        // A dropped write looks like success to the host, while a refused one reports
        // ReadOnlyMode.
        EXPECT_EQ(seen.status.value, c.dropSwitch != nullptr ? StatusCode::Success : StatusCode::ReadOnlyMode);
        // Checked straight after the answer, so the handler must let go of the store before it
        // responds.
        EXPECT_EQ(write.writeStore, nullptr) << "the data is given back";
    });
    const TopEnd::HRHThreadState& group = topEnd.mThreadStates[0];
    EXPECT_EQ(group.*c.count, 1u);
    // Size alone does not decide this count: a write of 8 blocks is transactional, an unmap or a
    // write-same of 8 blocks is not.
    EXPECT_EQ(group.GetTransIOWriteCount(), c.transactionalWrite ? 1u : 0u);
}

// These kinds carry WRITER beside their own bit, so code that sorts requests has to look at the
// specific bit before it treats one as a plain write.
const UINT32 kAts = ClientRequest::ATS | ClientRequest::WRITER;
const UINT32 kUnmap = ClientRequest::UNMAP | ClientRequest::WRITER;
const UINT32 kXcopy = ClientRequest::XCOPY | ClientRequest::WRITER;

// The write of 65 blocks and the xcopy of 64 sit on either side of the transactional limit. The
// table also shows what each switch covers: dropWrites takes compare-and-write too, and dropTrims
// takes both unmap and write-same.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TopEndUndoneWrites,
    ::testing::Values(
        UndoneCase{"readOnlyWrite", ClientRequest::WRITER, 8, nullptr, &TopEnd::HRHThreadState::writes, true},
        UndoneCase{"readOnlyUnmap", kUnmap, 8, nullptr, &TopEnd::HRHThreadState::unmaps, false},
        UndoneCase{"readOnlyCompareAndWrite", kAts, 1, nullptr, &TopEnd::HRHThreadState::writes, true},
        UndoneCase{"readOnlyXcopy", kXcopy, 1, nullptr, &TopEnd::HRHThreadState::copies, true},
        UndoneCase{"droppedWrite", ClientRequest::WRITER, 65, &dropWrites, &TopEnd::HRHThreadState::writes, false},
        UndoneCase{"droppedCompareAndWrite", kAts, 1, &dropWrites, &TopEnd::HRHThreadState::writes, true},
        UndoneCase{"droppedUnmap", kUnmap, 8, &dropTrims, &TopEnd::HRHThreadState::unmaps, false},
        UndoneCase{"droppedWriteSame", ClientRequest::WRITESAME | ClientRequest::WRITER, 8, &dropTrims,
                   &TopEnd::HRHThreadState::zeroings, false},
        UndoneCase{"dropped64BlockXcopy", kXcopy, 64, &dropXcopys, &TopEnd::HRHThreadState::copies, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- compare-and-write ----

struct MiscompareCase {
    const char* name;
    // Counted from the start of the request, not of a block.
    UINT32 firstDifferentByte;
};

class TopEndMiscompare : public TopEndHandlers, public ::testing::WithParamInterface<MiscompareCase> {};

TEST_P(TopEndMiscompare, IsAnsweredWithTheOffsetOfTheFirstDifferentByte)
{
    const MiscompareCase& c = GetParam();
    withHandlers([&](HostLbaTracker& tracker) {
        ASSERT_NO_FATAL_FAILURE(cache(tracker, 1, 512, 8));
        TestHostRequest ats(log);
        ats.fill(kAts, 1, 512, 8);
        // The cache holds kCached throughout, and this store agrees with it up to the split. With
        // a split at 1000 the first difference lies in the second block, at byte 488 of it, and
        // the reported offset must still be 1000.
        ats.compareStore = patterned(tracker, 8, kCached, c.firstDifferentByte, kOther);
        ats.writeStore = patterned(tracker, 8, kOther, 8 * kBlockBytes, kOther);
        stage(ats);
        ASSERT_TRUE(log.waitAnswered(1));
        EXPECT_EQ(log.seen()[0].event, Event::Response);
        EXPECT_EQ(log.seen()[0].status.value, StatusCode::J1_Miscompare);
        // The offset travels to the host in the residual field, beside the miscompare status.
        EXPECT_EQ(ats.resid, c.firstDifferentByte);
        // Both stores are dropped although nothing was written: the data to write is of no use
        // after a miscompare.
        EXPECT_EQ(ats.compareStore, nullptr);
        EXPECT_EQ(ats.writeStore, nullptr);
        // A handler that answered without unlocking would leave the range closed to later
        // requests.
        EXPECT_TRUE(tracker.TestLockRange(1, 512, 8).ok()) << "the range is unlocked again";
    });
}

INSTANTIATE_TEST_SUITE_P(Offsets, TopEndMiscompare,
                         ::testing::Values(MiscompareCase{"atByte0", 0}, MiscompareCase{"atByte1000", 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TopEndHandlers, ACompareAndWriteWhoseRangeCannotBeLockedIsAnsweredWithTheFailure)
{
    withHandlers([&](HostLbaTracker& tracker) {
        TestHostRequest ats(log);
        // One block past the highest LBA of the fixture's LUNs, so the lock fails before any data
        // can be compared.
        ats.fill(kAts, 1, hlbattest::LunsInTheCat::kMaxLba + 1, 1);
        ats.compareStore = patterned(tracker, 1, kCached, kBlockBytes, kCached);
        ats.writeStore = patterned(tracker, 1, kOther, kBlockBytes, kOther);
        stage(ats);
        ASSERT_TRUE(log.waitAnswered(1));
        // Any failure status will do here; the test does not tie itself to one code. What matters
        // beside it is that both stores are released on this early way out.
        EXPECT_TRUE(log.seen()[0].status.failed());
        EXPECT_EQ(ats.compareStore, nullptr);
        EXPECT_EQ(ats.writeStore, nullptr);
    });
}

} // namespace
