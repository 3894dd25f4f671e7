/*
 * Answers requests through the transport and checks both the records that reach the response ring
 * and the step at which each request is destroyed. A request comes from request(), a read gets its
 * data from addPieces(), and protoResponse() or protoFastPathResponse() publishes the record that
 * mAnswers takes. Requests that outlive their answer end through protoRelease() or postRelease().
 * A request's address, cut to 32 bits, is both its resource tag and the key for live(). The
 * channel and the transport are shared between tests, so each test has to take its answers and
 * release its reads.
 */
#include "ixo/transport/MultiHostRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "ixo/hostrequest/HRManager.h"
#include "ixo/memory/DataStore.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/sdLib.h"
#include "tests/ixo/transport/MultiIssueChannel.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using multiissuetest::Answers;
using multiissuetest::channel;
using multiissuetest::live;
using multiissuetest::postRelease;

constexpr UINT32 R = ClientRequest::READER;
constexpr UINT32 W = ClientRequest::WRITER;
constexpr UINT32 H = ClientRequest::HOLD;

// A request as the intake leaves it for the handlers.
MultiHostRequest* request(UINT32 kind, UINT32 reqID, StatusCode status)
{
    // No test deletes the request: the code under test does, so a test must go through the step
    // that destroys it.
    auto* r = new MultiHostRequest;
    r->flags |= kind | ClientRequest::DOLOCKS | ClientRequest::FASTPATH | ClientRequest::VALID;
    r->lun = 0;
    r->lba = 64;
    r->length = r->totalLength = 8;
    r->reqID = reqID;
    // The offset is derived from the id, so request 101 has buffer offset 404 and an answer
    // carrying another request's buffer is noticed.
    r->bufId = {reqID * 4, 4096, INTER_CORE_CMD_PARTITION_ID_J1};
    r->status = status;
    return r;
}

// Read data in place: pieces of "/readbuffer" and of "/SHJ1" as the cache
// and the journal hold them, each its own store.
struct Piece {
    // Chooses the area whose base the offset counts from: the journal when true, the read buffer
    // when false.
    bool journal;
    UINT32 offset;
    UINT32 length;
};

void addPieces(MultiHostRequest& r, const std::vector<Piece>& pieces)
{
    for (const Piece& piece : pieces) {
        UINT8* base = piece.journal ? channel().journal : channel().readBuffer;
        // Adjacent pieces still get separate stores, so any merging in the list has to come from
        // where the data lies and not from a shared store.
        auto* store = new DataStore(base + piece.offset, piece.length, DataStore::Normal);
        r.readWindow.add(*store, 0, piece.length);
        // Gives up the creator's reference only after the add, which leaves the store's lifetime
        // to the request's read window.
        store->DecRef();
    }
}

// Requests are made and answered on a process thread, as the intake and the
// handlers do.
class MultiHostRequestTest : public databuffertest::PoolsFixture {
protected:
    void SetUp() override
    {
        databuffertest::onProcessThread([] { channel(); });
        // An answer left over from an earlier test would otherwise be counted by this test's first
        // take.
        mAnswers.drain();
        // A baseline, since the count need not be zero here; later checks are relative to it.
        mSglsTaken = transport().allocatedSgl;
    }
    // A test that forgets to release a read fails here even when its own checks passed.
    void TearDown() override
    {
        // Every list taken for an answer is back once its request is gone.
        EXPECT_TRUE(testwait::eventually([&] { return transport().allocatedSgl == mSglsTaken; }));
    }
    static MultiIssueTransport& transport() { return *MultiIssueTransport::GetInstance(); }

    Answers mAnswers;
    UINT32 mSglsTaken = 0;
};

// Who destroys a request after its full answer: the answer itself, the
// front end's protoRelease, or the kernel's resource release.
TEST_F(MultiHostRequestTest, EachAnswerIsOneRecordAndTheRightStepDestroysTheRequest)
{
    databuffertest::onProcessThread([&] {
        enum class Destroyer { Answer, Release, ResourceRelease };
        struct Case {
            const char* name;
            UINT32 flags;
            StatusCode::Code status;
            // The table expects one value for writes and one for reads, whether they fail or not;
            // failure shows only in the status and error code.
            UINT32 answerFlags;
            INT32 answerStatus;
            // A successful read waits for the resource release, held or not. For the other
            // requests the hold decides: protoRelease if held, the answer itself if not.
            Destroyer destroyer;
        };
        const Case cases[] = {
            {"write", W, StatusCode::Success, 0x41, 0, Destroyer::Answer},
            {"failed write", W, StatusCode::InvalidLun, 0x41, -1, Destroyer::Answer},
            {"held write", W | H, StatusCode::Success, 0x41, 0, Destroyer::Release},
            {"failed read", R, StatusCode::InternalError, 0x2, -1, Destroyer::Answer},
            // No resource release comes for it: protoRelease must destroy it.
            {"failed held read", R | H, StatusCode::CATM_LBAOutOfRange, 0x2, -1, Destroyer::Release},
            {"read", R, StatusCode::Success, 0x2, 0, Destroyer::ResourceRelease},
            {"held read", R | H, StatusCode::Success, 0x2, 0, Destroyer::ResourceRelease},
        };
        UINT32 reqID = 100;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            MultiHostRequest* r = request(c.flags, ++reqID, c.status);
            // Taken before the answer, because protoResponse may destroy the request; after that r
            // may be used only while live() confirms it.
            const auto address = static_cast<UINT32>(reinterpret_cast<uintptr_t>(r));
            // Failed reads get data too, so their missing resource tag must come from the status
            // and not from an empty window.
            if ((c.flags & R) != 0) {
                addPieces(*r, {{false, 0x10000, 4096}});
            }
            r->protoResponse();
            const std::vector<_qvCmdResp> seen = mAnswers.take(1);
            // Guards the index below. A failed ASSERT leaves only this lambda, so the remaining
            // cases are skipped but TearDown still runs.
            ASSERT_EQ(seen.size(), 1u);
            const _qvCmdResp& a = seen[0];
            EXPECT_EQ(a.flags, c.answerFlags);
            EXPECT_EQ(a.status, c.answerStatus);
            // The exact code travels here, while status tells only success from failure:
            // InvalidLun and InternalError both give -1.
            EXPECT_EQ(a.errorCode, static_cast<UINT32>(c.status));
            EXPECT_EQ(a.reqID, reqID);
            EXPECT_EQ(a.bufId.bufOffset, reqID * 4);
            EXPECT_EQ(a.pacingDelay, 0u);
            const bool keptForKernel = c.destroyer == Destroyer::ResourceRelease;
            EXPECT_EQ(a.resourceTag, keptForKernel ? address : 0u);
            EXPECT_EQ(live(address), c.destroyer != Destroyer::Answer);
            // Asking live() again keeps a failed expectation above from turning into a call on a
            // destroyed request.
            if ((c.flags & H) != 0 && live(address)) {
                r->protoRelease();
                // A held read that succeeded must survive this call, since the kernel still uses
                // its data.
                EXPECT_EQ(live(address), keptForKernel) << "protoRelease";
            }
            if (keptForKernel) {
                ASSERT_NE(a.sgl, nullptr);
                EXPECT_EQ(a.sgl->numElements, 1u);
                EXPECT_EQ(a.sgl->totalLength, 4096u);
                postRelease(address);
                // The release is only posted above and takes effect later, hence the wait.
                EXPECT_TRUE(testwait::eventually([&] { return !live(address); })) << "resource release";
            }
            // Checked after the release steps, so a record published by either of them would be
            // caught as well.
            EXPECT_TRUE(mAnswers.take(0).empty()) << "a second answer";
        }
    });
}

// An early acknowledgement is the host's one answer: the full answer that
// follows, even a failed one, only destroys the request.
TEST_F(MultiHostRequestTest, AnEarlyAcknowledgementIsTheOnlyAnswer)
{
    databuffertest::onProcessThread([&] {
        for (const bool held : {false, true}) {
            SCOPED_TRACE(held ? "held" : "not held");
            // The status is not yet a result here; the acknowledgement must report success
            // although the request itself does not hold that value.
            MultiHostRequest* r = request(W | (held ? H : 0), 7, StatusCode::LastStatusCode);
            const auto address = static_cast<UINT32>(reinterpret_cast<uintptr_t>(r));
            r->protoFastPathResponse(true);
            const std::vector<_qvCmdResp> seen = mAnswers.take(1);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].flags, 0x41u);
            EXPECT_EQ(seen[0].status, 0);
            EXPECT_EQ(seen[0].errorCode, static_cast<UINT32>(StatusCode::Success));
            EXPECT_EQ(seen[0].reqID, 7u);
            // The id is zeroed once an answer has carried it to the host, which marks the request
            // as already answered.
            EXPECT_EQ(r->reqID, 0u);
            EXPECT_TRUE(live(address));
            // A failure this late can no longer reach the host; the empty take at the end of the
            // loop proves that no record is sent for it.
            r->status = StatusCode::InternalError;
            r->protoResponse();
            EXPECT_EQ(live(address), held);
            if (held) {
                r->protoRelease();
                EXPECT_FALSE(live(address));
            }
            EXPECT_TRUE(mAnswers.take(0).empty());
        }
    });
}

// The list says where each piece of the data lies, adjacent pieces of one
// region as one element, in the order of the data.
TEST_F(MultiHostRequestTest, ReadDataListsMergeAdjacentPiecesOfOneRegionOnly)
{
    databuffertest::onProcessThread([&] {
        struct Case {
            const char* name;
            std::vector<Piece> pieces;
            std::vector<InterCoreSGLElement> elements;
        };
        const UINT32 J1 = INTER_CORE_CMD_PARTITION_ID_J1;
        const UINT32 RC = INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE;
        // Pieces merge when one ends where the next begins in the same region: 0x20000 + 4096 is
        // 0x21000, so two pieces become one of 8192. In the gap case the first ends at 0x20200,
        // short of 0x20400. In the third case 0x1000 + 512 is 0x1200, but the next piece lies in
        // the other region, and the journal piece after it does not join the first across it. In
        // the last case the second piece ends where the first begins, and joining them would
        // reverse the data.
        const Case cases[] = {
            {"adjacent then other region",
             {{false, 0x20000, 4096}, {false, 0x21000, 4096}, {true, 0x800, 512}},
             {{0x20000, 8192, RC}, {0x800, 512, J1}}},
            {"gap in one region",
             {{false, 0x20000, 512}, {false, 0x20400, 512}},
             {{0x20000, 512, RC}, {0x20400, 512, RC}}},
            {"same offsets in both regions",
             {{true, 0x1000, 512}, {false, 0x1200, 512}, {true, 0x1200, 512}},
             {{0x1000, 512, J1}, {0x1200, 512, RC}, {0x1200, 512, J1}}},
            {"backwards is not adjacent",
             {{true, 0x2000, 512}, {true, 0x1E00, 512}},
             {{0x2000, 512, J1}, {0x1E00, 512, J1}}},
        };
        UINT32 reqID = 300;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            MultiHostRequest* r = request(R, ++reqID, StatusCode::Success);
            addPieces(*r, c.pieces);
            r->protoResponse();
            const std::vector<_qvCmdResp> seen = mAnswers.take(1);
            ASSERT_EQ(seen.size(), 1u);
            const InterCoreSGL& sgl = *seen[0].sgl;
            // No single source fits a list that can mix regions, so each element names its own.
            EXPECT_EQ(sgl.bufSrc, INTER_CORE_CMD_PARTITION_ID_INVALID);
            UINT32 total = 0;
            for (const Piece& piece : c.pieces) {
                total += piece.length;
            }
            EXPECT_EQ(sgl.totalLength, total);
            // Stops before the loop can index past the elements that were filled in.
            ASSERT_EQ(sgl.numElements, c.elements.size());
            for (size_t i = 0; i < c.elements.size(); ++i) {
                // The test's read data lies at the tail of "/readbuffer".
                const UINT32 base = c.elements[i].bufSrc == RC ? channel().readBufferOffset : 0;
                EXPECT_EQ(sgl.elements[i].bufOffset, base + c.elements[i].bufOffset) << i;
                EXPECT_EQ(sgl.elements[i].bufLength, c.elements[i].bufLength) << i;
                EXPECT_EQ(sgl.elements[i].bufSrc, c.elements[i].bufSrc) << i;
            }
            // Posted only after the last look at the list, which goes back to the transport when
            // its request is destroyed.
            postRelease(seen[0].resourceTag);
            EXPECT_TRUE(testwait::eventually([&] { return !live(seen[0].resourceTag); }));
        }
    });
}

// Reads handed to the kernel come back in any order, long after their
// answers; each release destroys only its own request.
TEST_F(MultiHostRequestTest, ReadsReleasedLateAndOutOfOrderAreEachDestroyedByTheirOwnRelease)
{
    databuffertest::onProcessThread([&] {
        constexpr UINT32 kReads = 64;
        std::vector<UINT32> tags;
        for (UINT32 i = 0; i < kReads; ++i) {
            MultiHostRequest* r = request(R | (i % 2 == 0 ? H : 0), 1000 + i, StatusCode::Success);
            // Each read has its own 4096 bytes, from 0x40000 for the first to 0x7F000 for the
            // last, so no two overlap.
            addPieces(*r, {{false, 0x40000 + i * 0x1000, 4096}});
            r->protoResponse();
            // The request can still be read after its answer, because a successful read lives
            // until its resource release and none has been posted yet.
            if ((r->flags & H) != 0) {
                r->protoRelease(); // the front end is done first
            }
            tags.push_back(static_cast<UINT32>(reinterpret_cast<uintptr_t>(r)));
        }
        const std::vector<_qvCmdResp> seen = mAnswers.take(kReads);
        ASSERT_EQ(seen.size(), kReads);
        for (UINT32 i = 0; i < kReads; ++i) {
            EXPECT_EQ(seen[i].reqID, 1000 + i);
            EXPECT_EQ(seen[i].resourceTag, tags[i]);
            EXPECT_TRUE(live(tags[i]));
        }
        // Each unreleased read holds one list, so the count stands 64 above the baseline.
        EXPECT_EQ(transport().allocatedSgl, mSglsTaken + kReads);
        std::vector<UINT32> order = tags;
        // The fixed seed repeats the same order on each run, so a failure can be reproduced.
        std::shuffle(order.begin(), order.end(), std::mt19937(49));
        for (size_t n = 0; n < order.size(); ++n) {
            postRelease(order[n]);
            // Waiting before the next release ties any wrongly destroyed request to release n.
            ASSERT_TRUE(testwait::eventually([&] { return !live(order[n]); })) << n;
            for (size_t later = n + 1; later < order.size(); ++later) {
                ASSERT_TRUE(live(order[later])) << "released by another's release";
            }
        }
    });
}

// A full response ring delays answers, never drops them: answerers wait
// until the kernel takes answers, then each publishes its own once.
TEST_F(MultiHostRequestTest, AnswersWaitingForAFullRingArePublishedOnceEach)
{
    databuffertest::onProcessThread([&] {
        // The number of answers that fills the ring, one less than its size. SetUp's drain matters
        // here, since the ring has to start empty.
        constexpr UINT32 kRingAnswers = kUsbRtpQueueSize - 1;
        std::set<UINT32> expected;
        for (UINT32 i = 0; i < kRingAnswers; ++i) {
            // Nothing is taken in this loop, so the answers pile up in the ring. They are plain
            // writes, destroyed by their own answer, and need no release.
            request(W, 2000 + i, StatusCode::Success)->protoResponse();
            expected.insert(2000 + i);
        }
        std::vector<std::unique_ptr<threadtest::Runner>> late;
        for (const UINT32 reqID : {3000u, 3001u}) {
            expected.insert(reqID);
            MultiHostRequest* r = request(W, reqID, StatusCode::Success);
            // The pointer is captured by value because r goes out of scope while the thread is
            // still waiting.
            late.push_back(std::make_unique<threadtest::Runner>("tLateAnswer", 100, [r] { r->protoResponse(); }));
            // Its answer under way, it cannot have a slot: its id is not handed over.
            ASSERT_TRUE(testwait::eventually(
                [r] { return (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & ClientRequest::FASTRESPD) != 0; }));
            // The request can be read here only because the full ring holds back the answer that
            // would destroy it. The load is atomic since the answering thread works on the same
            // fields.
            EXPECT_EQ(__atomic_load_n(&r->reqID, __ATOMIC_ACQUIRE), reqID);
        }
        // Taking the first answers frees the slots that the two waiting threads need, so this one
        // call collects theirs too.
        const std::vector<_qvCmdResp> seen = mAnswers.take(expected.size());
        late.clear(); // both answerers have finished
        // A multiset keeps duplicates, so an answer published twice makes the comparison fail
        // where a set would hide it.
        std::multiset<UINT32> ids;
        for (const _qvCmdResp& answer : seen) {
            ids.insert(answer.reqID);
        }
        EXPECT_EQ(ids, std::multiset<UINT32>(expected.begin(), expected.end()));
        EXPECT_TRUE(mAnswers.take(0).empty());
    });
}

} // namespace
