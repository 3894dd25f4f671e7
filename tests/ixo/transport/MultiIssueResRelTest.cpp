// The kernel's resource releases of answered multi-issue reads, posted on
// "/multiResRelNativeQ" as the kernel posts them and taken by the
// transport's own release thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEndHistory.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "tests/ixo/transport/MultiIssueChannel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/Eventually.h"

namespace {

// Keeps the low 32 bits of the pointer, the form in which a release names its request and findLive
// looks it up. A wider address would lose its upper half here without notice.
UINT32 addressOf(const void* p) { return static_cast<UINT32>(reinterpret_cast<std::uintptr_t>(p)); }

// The singleton over the kernel's channel, its threads running.
MultiIssueTransport& transport()
{
    // The lambda runs on the first call only, so a failed expectation inside it is charged to
    // whichever test calls first. The pointer is static and nothing here deletes the transport, so
    // its threads keep their object until the process ends.
    static MultiIssueTransport* const started = [] {
        EXPECT_TRUE(databufferpools::poolsReady());
        (void)multiissuetest::channel();
        // The intake thread's request waiting for a command: taken before any
        // test frees a request, so that it never reuses a released one's place.
        EXPECT_TRUE(testwait::eventually([] { return MultiHostRequest::Allocated() >= 1; }));
        return MultiIssueTransport::GetInstance();
    }();
    return *started;
}

// Read atomically because the transport's release thread changes the count while tests run.
UINT32 resRelsInFlight() { return qvAtomicGet32(&HRManager::GetInstance()->inFlightResRels); }

// A successful read as its answer leaves it: a list from the pool, RESREL,
// counted in flight; HOLD when the front end keeps it.
MultiHostRequest* answered(MultiHostRequest* req, bool held)
{
    // The steps below raise three counts by one each: lists allocated, lists handed to the kernel
    // and releases in flight. One posted release must undo its share of them, which is what
    // expectListsBack checks. Leaving a step out here would make a correct release look like an
    // extra one.
    req->flags |= ClientRequest::READER | ClientRequest::RESREL | (held ? ClientRequest::HOLD : 0);
    req->sgl = transport().allocSgl();
    transport().noteSglHandedToKernel();
    qvAtomicInc32(&HRManager::GetInstance()->inFlightResRels);
    return req;
}

// Starts the transport before the request is created, so that the intake thread already has its
// own waiting request and the new one cannot be mistaken for it.
MultiHostRequest* answeredRead(bool held)
{
    (void)transport();
    return answered(new MultiHostRequest, held);
}

// Polls, because the release thread destroys the request in its own time. It takes the address and
// not the pointer, so nothing of a destroyed request is touched. False means that the request was
// still live when the wait ran out.
bool gone(UINT32 address)
{
    return testwait::eventually([&] { return MultiHostRequest::findLive(address) == nullptr; });
}

// All tests share one transport, whose totals carry on from test to test. SetUp therefore records
// where the counts stand, and the checks compare with that and not with zero.
class MultiIssueResRel : public ::testing::Test {
protected:
    void SetUp() override
    {
        mAllocated = transport().allocatedSgl;
        mFreed = transport().mTotalSglFree;
        mInFlight = resRelsInFlight();
    }
    // Expects the lists in use and the releases in flight back at their starting values, and the
    // total of freed lists higher by exactly `freed`. It does not wait, so call it only after
    // something has shown that the release thread is done.
    void expectListsBack(UINT64 freed)
    {
        EXPECT_EQ(transport().allocatedSgl, mAllocated);
        EXPECT_EQ(transport().mTotalSglFree, mFreed + freed);
        EXPECT_EQ(resRelsInFlight(), mInFlight);
    }

    UINT32 mAllocated = 0;
    UINT64 mFreed = 0;
    UINT32 mInFlight = 0;
};

TEST_F(MultiIssueResRel, ASecondInitializeChangesNothing)
{
    MultiIssueTransport& t = transport();
    // Taken before the second call: another registration would raise the count, and another start
    // would replace the thread ids.
    const UINT32 registered = HRManager::GetInstance()->mRegisteredTransports.load();
    const int intake = t.multiTxThread;
    const int release = t.hrmResRelThread;
    StatusCode again = StatusCode::Success;
    const std::string out = testconsole::consoleOf([&] { again = t.Initialize(); });
    EXPECT_EQ(again.value, StatusCode::InitFailed);
    EXPECT_NE(out.find("MiTrans::initialize: ERROR called > 1 times! "), std::string::npos) << out;
    EXPECT_EQ(HRManager::GetInstance()->mRegisteredTransports.load(), registered);
    EXPECT_EQ(t.multiTxThread, intake);
    EXPECT_EQ(t.hrmResRelThread, release);
}

TEST_F(MultiIssueResRel, AReleaseOfAReadNoLongerHeldDestroysItAtOnce)
{
    MultiHostRequest* req = answeredRead(false);
    // Taken while the request exists; after the release the pointer dangles and only this number
    // may be used.
    const UINT32 address = addressOf(req);
    ASSERT_EQ(MultiHostRequest::findLive(address), req);
    multiissuetest::postRelease(address);
    ASSERT_TRUE(gone(address));
    expectListsBack(1);
}

TEST_F(MultiIssueResRel, AReleaseBeforeProtoReleaseLeavesTheHeldReadToIt)
{
    MultiHostRequest* req = answeredRead(true);
    // Kept aside because the release clears req->sgl, and the list's own status is checked
    // afterwards.
    InterCoreSGL* const sgl = req->sgl;
    multiissuetest::postRelease(addressOf(req));
    // The request may be read while the release thread works on it because HOLD keeps it alive.
    // KERNDONE is the sign that the kernel's half is over.
    ASSERT_TRUE(testwait::eventually([&] { return (req->flags & ClientRequest::KERNDONE) != 0; }));
    EXPECT_EQ(MultiHostRequest::findLive(addressOf(req)), req) << "the front end still holds it";
    EXPECT_FALSE(req->isResRel());
    EXPECT_EQ(req->sgl, nullptr);
    EXPECT_EQ(sgl->status, 0u) << "back in the pool";
    expectListsBack(1);

    const UINT32 address = addressOf(req);
    // With the kernel done, the holder's release is the last one and destroys the request within
    // the call, so the next line looks it up without waiting. The count of freed lists must stay
    // at one: the list went back with the kernel's release and must not go back again.
    req->protoRelease();
    EXPECT_EQ(MultiHostRequest::findLive(address), nullptr);
    expectListsBack(1);
}

TEST_F(MultiIssueResRel, AReleaseAfterProtoReleaseDestroysTheRead)
{
    MultiHostRequest* req = answeredRead(true);
    const UINT32 address = addressOf(req);
    // The reverse order: this clears HOLD but leaves RESREL set, so the request and its list stay
    // until the kernel's release arrives.
    req->protoRelease();
    ASSERT_EQ(MultiHostRequest::findLive(address), req) << "the kernel still moves its data";
    EXPECT_FALSE(req->isHold());
    EXPECT_TRUE(req->isResRel());
    multiissuetest::postRelease(address);
    ASSERT_TRUE(gone(address));
    expectListsBack(1);
}

TEST_F(MultiIssueResRel, ManyReleasesOutOfOrderEachDestroyTheirRead)
{
    constexpr int kReads = 64;
    MultiHostRequest* reads[kReads];
    for (MultiHostRequest*& req : reads) {
        req = answeredRead(false);
    }
    // Last first, then the rest from the front: the thread yields on the way.
    multiissuetest::postRelease(addressOf(reads[kReads - 1]));
    // Posts indexes 0 to 62; with number 63 posted above, each of the 64 reads is released exactly
    // once.
    for (int i = 0; i < kReads - 1; ++i) {
        multiissuetest::postRelease(addressOf(reads[i]));
    }
    for (MultiHostRequest* req : reads) {
        ASSERT_TRUE(gone(addressOf(req)));
    }
    // The count is polled first because expectListsBack looks only once.
    ASSERT_TRUE(testwait::eventually([&] { return transport().allocatedSgl == mAllocated; }));
    expectListsBack(kReads);
}

TEST_F(MultiIssueResRel, TheRequestPastThePoolComesFromTheHeapAndIsReleasedAsAnyOther)
{
    ASSERT_EQ(MultiHostRequest::PoolEntries(), MultiHostRequest::kPoolEntries);
    const UINT32 fromHeap = MultiHostRequest::AllocFromHeap();
    const UINT64 overflow = qvAtomicGet64(&HeapMemInObjectPoolOverflows);
    // Taken until the pool runs dry: the last one is the first from the heap.
    std::vector<MultiHostRequest*> taken;
    // Each turn creates one request and the loop ends as soon as the heap count moves. The last
    // element then lies on the heap, and the one before it is the last taken from the pool.
    while (MultiHostRequest::AllocFromHeap() == fromHeap) {
        // Bounds the loop at one request more than the pool has entries, so a heap count that
        // never moves fails the test and does not spin.
        ASSERT_LE(taken.size(), MultiHostRequest::kPoolEntries);
        taken.push_back(new MultiHostRequest);
    }
    EXPECT_GE(taken.size(), 2u);
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPoolOverflows), overflow + sizeof(MultiHostRequest));
    // Only these two requests become answered reads, one from each side of the pool's limit. The
    // others never get a list or RESREL, so they can be deleted directly below and the expected
    // number of freed lists is 2.
    MultiHostRequest* const past = answered(taken.back(), false);
    taken.pop_back();
    MultiHostRequest* const last = answered(taken.back(), false);
    taken.pop_back();

    for (MultiHostRequest* req : {past, last}) {
        const UINT32 address = addressOf(req);
        ASSERT_EQ(MultiHostRequest::findLive(address), req);
        multiissuetest::postRelease(address);
        ASSERT_TRUE(gone(address));
    }
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPoolOverflows), overflow) << "its memory is given back";
    expectListsBack(2);
    for (MultiHostRequest* req : taken) {
        delete req;
    }
}

// The request manager's dumps and the IOPS history read the transport
// through the view it registers.
TEST_F(MultiIssueResRel, TheRequestManagerShowsTheTransportAndTheHistoryTakesItsPeaks)
{
    MultiIssueTransport& t = transport();
    const UINT32 highest = t.maxReqId;
    t.maxReqId = 0x1234;
    std::ostringstream plain, verbose, diags;
    HRManager::GetInstance()->stateShow(plain, false);
    HRManager::GetInstance()->stateShow(verbose, true);
    HRMDiags(diags);
    EXPECT_NE(plain.str().find("Max multi I/O req ID  = 4660\n"), std::string::npos) << plain.str();
    EXPECT_EQ(plain.str().find("MultiIssueTransport verbose diags"), std::string::npos) << plain.str();
    testconsole::expectInOrder(verbose.str(), {"Max multi I/O req ID  = 4660\n", "MultiIssueTransport verbose diags\n",
                                               "The 167 SGL objects\n", " 166  "});
    testconsole::expectInOrder(diags.str(), {"These are the diags for the HRM", "MultiIssueTransport verbose diags",
                                             "SGL info:\n   sizeOfPool   = 167\n"});

    (void)t.GetMaxReadSglForHistory();
    (void)t.GetMaxLinuxSglForHistory();
    // Lists taken but not yet handed to the kernel. The two allocations below come before the
    // handover, so the peak must be this value plus 2.
    const UINT32 reading = static_cast<UINT32>(t.mTotalSglRead - t.mTotalSglLinux);
    // Error answers in earlier tests may have given back more than went to the kernel.
    const INT32 withKernel = static_cast<INT32>(t.mTotalSglLinux - t.mTotalSglFree);
    InterCoreSGL* a = t.allocSgl();
    InterCoreSGL* b = t.allocSgl();
    t.noteSglHandedToKernel();
    TopEndHistory& history = *TopEndHistory::GetInstance();
    // Read before recording, because the sample goes into the slot that the index names now.
    const UINT32 slot = history.mIops.index;
    history.RecordIopsHistory();
    EXPECT_EQ(history.mIops.readSglVx[slot], reading + 2);
    // One more list is with the kernel than before. From a balance of 0 the sample shows 1; from
    // -3 it would be -2, which is recorded as 0.
    EXPECT_EQ(history.mIops.readSglLx[slot], static_cast<UINT32>(std::max(0, withKernel + 1)));
    EXPECT_EQ(t.GetMaxReadSglForHistory(), 0u) << "taken by the sample";
    EXPECT_EQ(t.GetMaxLinuxSglForHistory(), 0u);
    t.freeSgl(a);
    t.freeSgl(b);
    t.maxReqId = highest;
}

// A release that names no read awaiting release: the report, then a stop.
struct BadRelease {
    const char* what;
    // Plays the releases up to the bad one; returns the address it names.
    UINT32 (*play)();
    const char* request; // how the report shows the request
    const char* missing; // what the assertion names
};

const BadRelease kBadReleases[] = {
    {"a read released twice",
     [] {
         // Waits for the first release to destroy the read, so that the second one finds no live
         // request under the address.
         MultiHostRequest* req = answeredRead(false);
         const UINT32 address = addressOf(req);
         multiissuetest::postRelease(address);
         EXPECT_TRUE(gone(address));
         return address;
     },
     "Request: none lives at 0x", "req is a live MultiHostRequest"},
    {"a held read released twice",
     [] {
         MultiHostRequest* req = answeredRead(true);
         multiissuetest::postRelease(addressOf(req));
         // The cleared list shows that the first release was handled. The held request is still
         // live, so the second release passes the lookup and fails on the missing RESREL.
         EXPECT_TRUE(testwait::eventually([&] { return req->sgl == nullptr; }));
         return addressOf(req);
     },
     "Request: ", "req->isResRel()"},
    {"an address that was never a request",
     [] {
         // Static, so the memory is still there when the release thread receives its address after
         // this lambda has returned.
         static UINT32 notARequest[160] = {};
         return addressOf(notARequest);
     },
     "Request: none lives at 0x", "req is a live MultiHostRequest"},
};

class MultiIssueBadRelease : public ::testing::TestWithParam<size_t> {};

TEST_P(MultiIssueBadRelease, StopsTheProcessAfterTheReportAndTheRingDump)
{
    const BadRelease& c = kBadReleases[GetParam()];
    // The good releases and the bad one all run in the child, so the stop ends the child and the
    // test can read what it printed.
    const childtest::Outcome child = childtest::inChild([&] {
        (void)transport();
        const UINT32 address = c.play();
        // Marks where the bad release begins and carries its address to the parent. It is flushed
        // before the post, since text still buffered could be lost when the process stops.
        std::printf("BAD RELEASE OF %x\n", address);
        std::fflush(stdout);
        multiissuetest::postRelease(address);
        // Gives the release thread up to 30 seconds to stop the process. A child that survives
        // returns 0, which the parent counts as a failure.
        testwait::eventually([] { return false; }, std::chrono::seconds(30));
        return 0;
    });
    EXPECT_FALSE(child.exited && child.exitCode == 0) << c.what << "\n" << child.output;
    const size_t at = child.output.find("BAD RELEASE OF ");
    ASSERT_NE(at, std::string::npos) << c.what << "\n" << child.output;
    // The marker is 15 characters long. For "BAD RELEASE OF 1a2b" and a newline at position 19,
    // with the marker at 0, the length is 19 - 0 - 15 = 4, giving "1a2b".
    const std::string address = child.output.substr(at + 15, child.output.find('\n', at) - at - 15);
    // Searching from the marker on keeps the output of the good releases out of the match. The
    // address is expected twice, in the headline and as the reqID of the printed release.
    testconsole::expectInOrder(child.output.substr(at),
                               {"Bad MultiHostRequest 0x" + address + " found on resource release queue",
                                ": flags 0x20 dataLen 0x0 startBlk 0x0 numBlks 0x0 reqID 0x" + address + " lun 0",
                                c.request, "sharedResponseQ", "responses[79] = ", c.missing});
}

// The parameters are indexes into the table, 0 to 2 at present; a new row is picked up through
// std::size.
INSTANTIATE_TEST_SUITE_P(MultiIssueResRel, MultiIssueBadRelease, ::testing::Range(size_t(0), std::size(kBadReleases)));

} // namespace
