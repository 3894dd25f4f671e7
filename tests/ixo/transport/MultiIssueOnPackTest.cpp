// Host I/O through the multi-issue channel on a loaded pack: the test
// plays the kernel's multi-issue transport, writes in journal buffers,
// many commands in flight, read data found in place by region and offset,
// releases late and out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/system/SystemManager.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/writejournal/J1Replay.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskPendLib.h"
#include "tests/ixo/transport/MultiIssueChannel.h"
#include "tests/ixo/writejournal/JournalOnPack.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessKernel.h"

namespace {

using multiissuetest::Answers;
using multiissuetest::channel;
using multiissuetest::command;
using multiissuetest::postCommand;
using multiissuetest::postRelease;

constexpr UINT32 kBlock = 512;
constexpr UINT32 kInFlight = 64;

// As journalonpack::onPack, the kernel's side of the multi-issue channel
// made before the system starts (its start-up starts the transport).
void onPack(const std::function<void()>& body)
{
    systempack::passesOnPack([&](systempack::SystemPack& pack) {
        multiissuetest::kernelSide();
        journalonpack::bringUp(pack);
        if (!::testing::Test::HasFatalFailure()) {
            channel();
            body();
        }
    });
}

UINT32 requestsInUse() { return ObjectPool<MultiHostRequest>::Allocated(); }

// The blocks of command i: 1 to 16 of them, at an LBA of its own.
UINT32 blocksOf(UINT32 i) { return 1 + i % 16; }
UINT64 lbaOf(UINT32 i) { return 100 + UINT64{i} * 32; }

std::vector<UINT8> pattern(UINT32 i, UINT32 seed)
{
    std::vector<UINT8> bytes(blocksOf(i) * kBlock);
    std::mt19937 random(seed * 1000 + i);
    for (UINT8& b : bytes) {
        b = static_cast<UINT8>(random());
    }
    return bytes;
}

// The read data as the kernel finds it: each element by region and offset.
std::vector<UINT8> dataOf(const InterCoreSGL& sgl)
{
    const MultiIssueTransport& multi = *MultiIssueTransport::GetInstance();
    std::vector<UINT8> bytes;
    for (UINT32 e = 0; e < sgl.numElements; ++e) {
        const InterCoreSGLElement& element = sgl.elements[e];
        const char* base =
            element.bufSrc == INTER_CORE_CMD_PARTITION_ID_J1 ? multi.j1Region.start : multi.readBufferRegion.start;
        EXPECT_TRUE(element.bufSrc == INTER_CORE_CMD_PARTITION_ID_J1 ||
                    element.bufSrc == INTER_CORE_CMD_PARTITION_ID_HLBAT_CACHE);
        bytes.insert(bytes.end(), base + element.bufOffset, base + element.bufOffset + element.bufLength);
    }
    return bytes;
}

// Writes commands 0 to kInFlight - 1 on LUN 0 in journal buffers, all in
// flight at once; each answered once with status 0 and its id.
void writeAll(Answers& answers, UINT32 seed, UINT32 firstId)
{
    for (UINT32 i = 0; i < kInFlight; ++i) {
        qvCmdBlock block = command(QV_CMD_WRITE, firstId + i, 0, lbaOf(i), blocksOf(i));
        block.buf = j1harness::allocateBuffer(block.dataLen);
        const std::vector<UINT8> data = pattern(i, seed);
        std::memcpy(block.buf, data.data(), data.size());
        postCommand(block);
    }
    std::vector<_qvCmdResp> seen = answers.take(kInFlight);
    ASSERT_EQ(seen.size(), kInFlight);
    std::sort(seen.begin(), seen.end(), [](const _qvCmdResp& a, const _qvCmdResp& b) { return a.reqID < b.reqID; });
    for (UINT32 i = 0; i < kInFlight; ++i) {
        EXPECT_EQ(seen[i].reqID, firstId + i);
        EXPECT_EQ(seen[i].flags, 0x41u);
        EXPECT_EQ(seen[i].status, 0);
        EXPECT_EQ(seen[i].resourceTag, 0u);
    }
}

// Reads them all back in flight at once, compares the data in place, then
// releases the reads in shuffled order.
void readAllBack(Answers& answers, UINT32 seed, UINT32 firstId)
{
    for (UINT32 i = 0; i < kInFlight; ++i) {
        postCommand(command(QV_CMD_READ, firstId + i, 0, lbaOf(i), blocksOf(i)));
    }
    std::vector<_qvCmdResp> seen = answers.take(kInFlight);
    ASSERT_EQ(seen.size(), kInFlight);
    std::vector<UINT32> tags;
    for (const _qvCmdResp& answer : seen) {
        const UINT32 i = answer.reqID - firstId;
        ASSERT_LT(i, kInFlight);
        EXPECT_EQ(answer.flags, UINT32{QV_CMD_READ});
        EXPECT_EQ(answer.status, 0);
        ASSERT_NE(answer.resourceTag, 0u);
        ASSERT_NE(answer.sgl, nullptr);
        EXPECT_EQ(answer.sgl->totalLength, blocksOf(i) * kBlock);
        EXPECT_TRUE(dataOf(*answer.sgl) == pattern(i, seed)) << "command " << i;
        tags.push_back(answer.resourceTag);
    }
    std::shuffle(tags.begin(), tags.end(), std::mt19937(seed));
    for (UINT32 tag : tags) {
        postRelease(tag);
    }
}

TEST(MultiIssueOnPack, WritesAndReadsInFlightAreEachAnsweredOnce)
{
    onPack([] {
        HRManager& hrm = *HRManager::GetInstance();
        hrm.mediaReady = true;
        Answers answers;
        const UINT32 sglsTaken = MultiIssueTransport::GetInstance()->allocatedSgl;
        // Answered after write-back, then acknowledged early.
        UINT32 firstId = 1;
        for (const bool synchronous : {false, true}) {
            SCOPED_TRACE(synchronous ? "synchronous" : "acknowledged early");
            TopEnd::GetInstance()->RawInSynchronousMode = synchronous;
            const UINT32 seed = synchronous ? 1 : 2;
            writeAll(answers, seed, firstId);
            firstId += kInFlight;
            // Every write finished, its request gone, before the reads.
            EXPECT_TRUE(testwait::eventually([] { return requestsInUse() == 1; }));
            readAllBack(answers, seed, firstId);
            firstId += kInFlight;
            // Every request gone but the one the intake waits in, every
            // list back, and no second answer for any of them.
            EXPECT_TRUE(testwait::eventually(
                [&] { return requestsInUse() == 1 && MultiIssueTransport::GetInstance()->allocatedSgl == sglsTaken; }));
            EXPECT_TRUE(answers.take(0).empty());
        }
        EXPECT_GE(MultiIssueTransport::GetInstance()->maxReqId, firstId - 1);
    });
}

// A write admission would refuse is answered with the refusal alone, never
// acknowledged first, and its journal buffer goes back to the kernel; so
// is a write of no blocks, with Success.
TEST(MultiIssueOnPack, AWriteAnsweredBeforeItsStoreIsNotAcknowledgedAndGivesItsBufferBack)
{
    onPack([] {
        HRManager::GetInstance()->mediaReady = true;
        TopEnd::GetInstance()->RawInSynchronousMode = false;
        SystemManager& system = *SystemManager::GetInstance();
        Answers answers;
        struct Case {
            const char* name;
            UINT32 lun;
            UINT64 lba;
            UINT32 blocks;
            bool* mode; // set for the case
            StatusCode::Code status;
        };
        const Case cases[] = {
            {"LUN never made", 5, 0, 8, nullptr, StatusCode::InvalidLun},
            {"range past the end", 1, j1harness::kLunMaxLba, 8, nullptr, StatusCode::CATM_LBAOutOfRange},
            {"host read-only", 0, 0, 8, &system.mHostReadOnly, StatusCode::ReadOnlyMode},
            {"read-only", 1, 64, 8, &system.mReadOnlyMode, StatusCode::ReadOnlyMode},
            {"no blocks", 0, 64, 0, nullptr, StatusCode::Success},
        };
        UINT32 reqID = 900;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.mode != nullptr) {
                *c.mode = true;
            }
            const UINT32 free = j1harness::freeBuffers(WriteBufferType::Trans);
            qvCmdBlock block = command(QV_CMD_WRITE, ++reqID, c.lun, c.lba, c.blocks);
            block.dataLen = 8 * kBlock;
            block.buf = j1harness::allocateBuffer(block.dataLen);
            postCommand(block);
            const std::vector<_qvCmdResp> seen = answers.take(1);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].flags, 0x41u);
            EXPECT_EQ(seen[0].status, c.status == StatusCode::Success ? 0 : -1);
            EXPECT_EQ(seen[0].errorCode, static_cast<UINT32>(c.status));
            EXPECT_EQ(seen[0].reqID, reqID);
            EXPECT_TRUE(testwait::eventually([&] {
                j1harness::rescanFreedBuffers();
                return j1harness::freeBuffers(WriteBufferType::Trans) == free;
            }));
            EXPECT_TRUE(testwait::eventually([] { return requestsInUse() == 1; }));
            EXPECT_TRUE(answers.take(0).empty());
            if (c.mode != nullptr) {
                *c.mode = false;
            }
        }
    });
}

// A write acknowledged early that admission then refuses, `refuse` run
// while the acknowledgement waits for the ring; the host keeps its one
// answer. Checks whether the replay tag and the journal buffer went back
// (the journal clean again) or stay for the next start's replay.
void refuseAfterTheEarlyAcknowledgement(const std::function<void()>& refuse, bool givenBack)
{
    HRManager::GetInstance()->mediaReady = true;
    TopEnd::GetInstance()->RawInSynchronousMode = false;
    MultiIssueTransport& multi = *MultiIssueTransport::GetInstance();
    const J1Replay& replay = *J1Replay::GetInstance();
    Answers answers;
    const UINT32 free = j1harness::freeBuffers(WriteBufferType::Trans);
    const UINT32 tagsFree = replay.getNumFree();
    ASSERT_EQ(vx::semTake(multi.responseRingSem, WAIT_FOREVER), OK);
    qvCmdBlock block = command(QV_CMD_WRITE, 950, 0, 64, 8);
    block.buf = j1harness::allocateBuffer(block.dataLen);
    postCommand(block);
    const bool acknowledging = testwait::eventually([&] {
        vx::TASK_PEND_INFO pend{};
        return vx::taskPendInfoGet(vx::taskNameToId("multiTx"), &pend) == OK && pend.kind == vx::TASK_PEND_SEM &&
               pend.semId == multi.responseRingSem;
    });
    refuse();
    (void)vx::semGive(multi.responseRingSem);
    ASSERT_TRUE(acknowledging);
    const std::vector<_qvCmdResp> seen = answers.take(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].reqID, 950u);
    EXPECT_EQ(seen[0].status, 0);
    EXPECT_TRUE(testwait::eventually([] { return requestsInUse() == 1; }));
    if (givenBack) {
        EXPECT_TRUE(testwait::eventually([&] { return replay.getNumFree() == tagsFree && replay.isClean(false); }));
        EXPECT_TRUE(testwait::eventually([&] {
            j1harness::rescanFreedBuffers();
            return j1harness::freeBuffers(WriteBufferType::Trans) == free;
        }));
    } else {
        EXPECT_EQ(replay.getNumFree(), tagsFree - 1);
        EXPECT_FALSE(replay.isClean(false));
        j1harness::rescanFreedBuffers();
        EXPECT_LT(j1harness::freeBuffers(WriteBufferType::Trans), free);
    }
    EXPECT_TRUE(answers.take(0).empty());
}

// Changes refused in between: the write is dropped, its tag and buffer
// given back.
TEST(MultiIssueOnPack, AWriteRefusedAfterItsEarlyAcknowledgementGivesBackItsTagAndBuffer)
{
    onPack([] {
        SystemManager& system = *SystemManager::GetInstance();
        refuseAfterTheEarlyAcknowledgement([&] { system.mHostReadOnly = true; }, true);
        system.mHostReadOnly = false;
    });
}

// The pack unloading in between: the journal keeps the write the host was
// told of for the next start's replay.
TEST(MultiIssueOnPack, AWriteTheUnloadRefusesAfterItsEarlyAcknowledgementStaysForTheReplay)
{
    onPack([] {
        HRManager& hrm = *HRManager::GetInstance();
        refuseAfterTheEarlyAcknowledgement([&] { hrm.mPackReady = false; }, false);
        hrm.mPackReady = true;
    });
}

// A read in more separate pieces than a list holds is answered from a
// contiguous copy, which the request keeps until it is destroyed.
TEST(MultiIssueOnPack, AReadOfMorePiecesThanAListHoldsIsAnsweredFromAContiguousCopy)
{
    onPack([] {
        constexpr UINT32 kPieces = kInterCoreSglMaxElements + 1;
        constexpr UINT32 kPiece = 512;
        Answers answers;
        const UINT32 sglsTaken = MultiIssueTransport::GetInstance()->allocatedSgl;
        // Pieces of the read cache's own blocks, a gap after each.
        const UINT32 blocks = (kPieces * 2 * kPiece + HostLbaTracker::kBlockSize - 1) / HostLbaTracker::kBlockSize;
        DataStore* store = TopEnd::GetInstance()->mHostLbaCache->GetMemoryPool()->GetBlocks(blocks, true, 10, 3600, 1);
        ASSERT_NE(store, nullptr);
        DataWindow whole(*store, 0, blocks * HostLbaTracker::kBlockSize);
        std::vector<UINT8> bytes(2 * kPiece);
        for (UINT32 k = 0; k < bytes.size(); ++k) {
            bytes[k] = static_cast<UINT8>(k * 7 + 3);
        }
        std::vector<UINT8> data;
        auto* read = new MultiHostRequest;
        read->flags |= ClientRequest::READER | ClientRequest::FASTPATH | ClientRequest::VALID;
        read->status = StatusCode::Success;
        read->reqID = 77;
        for (UINT32 i = 0; i < kPieces; ++i) {
            DataBuffer piece{kPiece, const_cast<UINT8*>(bytes.data()) + (i % 16) * 32};
            DataWindow slice(whole, i * 2 * kPiece, kPiece);
            ASSERT_EQ(slice.Write(piece).value, StatusCode::Success);
            data.insert(data.end(), piece.pData, piece.pData + kPiece);
            read->readWindow.add(*store, i * 2 * kPiece, kPiece);
        }
        whole = DataWindow();
        store->DecRef();
        read->protoResponse();
        const std::vector<_qvCmdResp> seen = answers.take(1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].reqID, 77u);
        EXPECT_EQ(seen[0].status, 0);
        ASSERT_NE(seen[0].sgl, nullptr);
        EXPECT_LT(seen[0].sgl->numElements, kPieces);
        EXPECT_EQ(seen[0].sgl->totalLength, kPieces * kPiece);
        EXPECT_TRUE(dataOf(*seen[0].sgl) == data);
        EXPECT_TRUE(read->contigWindow.held());
        postRelease(seen[0].resourceTag);
        EXPECT_TRUE(testwait::eventually(
            [&] { return requestsInUse() == 1 && MultiIssueTransport::GetInstance()->allocatedSgl == sglsTaken; }));
    });
}

} // namespace
