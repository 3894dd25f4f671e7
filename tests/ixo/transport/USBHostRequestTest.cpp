// The single-issue data intake and its answers over the kernel's real
// rings of "/usbCmdResp" and "/usbSgList": the test posts command blocks as
// the kernel's USB transport does, thread USBtxData takes them into the
// request manager, whose handlers answer them (every kind dropped, so that
// no pack is needed), and the test reads the answers off the response ring.
#include "ixo/transport/USBHostRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "abi/usbRtpKernelQueue.h"
#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/system/SystemHooks.h"
#include "ixo/system/SystemManager.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/transport/USBTransportLock.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/taskPendLib.h"
#include "tests/ixo/cat/CatNeighboursOverride.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/hostrequest/OpenHandlers.h"
#include "tests/ixo/rangecache/HostLbaTrackerSupport.h"
#include "tests/ixo/transport/JournalNotSetUp.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessKernel.h"

namespace {

constexpr UINT64 kLunMaxLba = (1ull << 21) - 1; // 1 GiB
constexpr UINT32 kLuns = 6;
constexpr int kIntakePriority = 100;
constexpr UINT32 kAbort = QV_CMD_RESET_RECV | QV_CMD_CONTROL;
// The ring's unmaps and write-sames carry the write bit as well.
constexpr UINT32 kUnmap = QV_CMD_UNMAP | QV_CMD_WRITE;
constexpr UINT32 kWriteSame = QV_CMD_WRITESAME0 | QV_CMD_WRITE;

USBTransport& transport() { return *USBTransport::GetInstance(); }

qvCmdBlock command(UINT32 flags, UINT32 lun, UINT64 lba, UINT32 blocks, UINT32 reqID)
{
    qvCmdBlock cmd{};
    cmd.flags = flags;
    cmd.startBlk = lba;
    cmd.numBlks = blocks;
    cmd.lun = static_cast<UINT8>(lun);
    cmd.reqID = reqID;
    cmd.bufId = kNoInterCoreBuffer;
    return cmd;
}

// The kernel's side of the ring: posts commands, takes answers.
class Kernel {
public:
    Kernel() { UsbQueueDrainResponseQueue(transport().responseRing()); }

    // Posts the block as the kernel does and waits until the intake thread
    // has taken it and is back waiting for the next.
    void post(const qvCmdBlock& cmd)
    {
        publish(cmd);
        EXPECT_TRUE(testwait::eventually([&] {
            const UsbRtpKernelQueueHeadComponents head = requestHead();
            return head.returned == 0 && head.inIndex == head.outIndex;
        }));
    }
    static void publish(const qvCmdBlock& cmd)
    {
        _UsbRtpKernelRequestQueue* ring = transport().requestRing();
        qvCmdBlock* slot = nullptr;
        ASSERT_TRUE(UsbQueueGetNextRequestInsertPoint(ring, &slot));
        *slot = cmd;
        ASSERT_TRUE(UsbQueueFinishRequestInsert(ring));
        (void)vx::semGive(writebuffer::SharedCommandSem);
    }
    static UsbRtpKernelQueueHeadComponents requestHead()
    {
        UsbRtpKernelQueueHeadComponents head{};
        UsbRtpKernelGet(&transport().requestRing()->head, &head);
        return head;
    }

    // The next answer, waited for; none after the wait's limit.
    std::optional<_qvCmdResp> answer()
    {
        std::optional<_qvCmdResp> seen;
        (void)testwait::eventually([&] { return (seen = take()).has_value(); });
        return seen;
    }
    // Posts the command and expects its answer: refused with `code`.
    void expectRefused(const qvCmdBlock& cmd, StatusCode::Code code)
    {
        post(cmd);
        const std::optional<_qvCmdResp> seen = answer();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->reqID, cmd.reqID);
        EXPECT_EQ(seen->status, kQvCmdRespFailed);
        EXPECT_EQ(seen->errorCode, static_cast<UINT32>(code));
    }
    // An answer published now, if any.
    static std::optional<_qvCmdResp> take()
    {
        _qvCmdResp* response = nullptr;
        UINT32 size = 0;
        if (!UsbQueueGetNextResponse(transport().responseRing(), &response, &size)) {
            return std::nullopt;
        }
        EXPECT_EQ(size, sizeof(_qvCmdResp));
        return *response;
    }
    static UINT8 inIndex()
    {
        UsbRtpKernelQueueHeadComponents head{};
        UsbRtpKernelGet(&transport().responseRing()->head, &head);
        return head.inIndex;
    }
    // The data "/usbSgList" lists, as the kernel moves it.
    static std::vector<UINT8> listedData()
    {
        const qvSgList* list = transport().sgList();
        std::vector<UINT8> listed;
        for (UINT32 e = 0; e < qvSgListCount(list); ++e) {
            const auto* bytes = static_cast<const UINT8*>(qvSgListBuffer(list, e));
            listed.insert(listed.end(), bytes, bytes + qvSgListLength(list, e));
        }
        return listed;
    }
    // The bytes "/usbSgList" describes.
    static UINT64 listedBytes()
    {
        const qvSgList* list = transport().sgList();
        UINT64 bytes = 0;
        for (UINT32 e = 0; e < qvSgListCount(list); ++e) {
            bytes += qvSgListLength(list, e);
        }
        return bytes;
    }
};

UINT32 live() { return USBHostRequest::Allocated(); }

void forgetTheLastRead()
{
    USBTransportLock lock;
    USBHostRequest::abortLastRead();
}

USBHostRequest* lastRead()
{
    USBTransportLock lock;
    return transport().lastRead();
}

// The handler releases a held read after its answer.
void waitReleased(const USBHostRequest* read)
{
    EXPECT_TRUE(testwait::eventually([&] {
        USBTransportLock lock;
        return !read->isHold();
    }));
}

// Once per program: the channel, and thread USBtxData when the
// transport's start does not start it. True when both are there.
bool startIntake()
{
    static const bool started = [] {
        (void)transport().Initialize();
        if (writebuffer::SharedCommandSem == nullptr &&
            writebuffer::CreateDataFastPathSemaphoresAndNativeQueues() != 1) {
            return false;
        }
        int intake = 0;
        return vx::taskNameToId("USBtxData") != TASK_ID_ERROR ||
               vxworks_thread_create(&intake, "USBtxData",
                                     reinterpret_cast<FUNCPTR>(&USBTransport::usbTxFastPathThreadEntry), 0,
                                     kIntakePriority) == 0;
    }();
    // Each intake thread (USBtxData, and USBtxShim once the transport's
    // start has run) waits for its next command on a request of its own.
    const UINT32 waiting = vx::taskNameToId("USBtxShim") != TASK_ID_ERROR ? 2 : 1;
    return started && transport().transportMutex() != nullptr &&
           testwait::eventually([&] { return USBHostRequest::Allocated() >= waiting; });
}

// LUNs 0 to 5 of 1 GiB in the CAT, admission open and the media ready,
// the handler threads running with every kind of request dropped, the
// transport's channel open.
class USBIntake : public hlbattest::TrackerFixture {
protected:
    static void withIntake(const std::function<void(Kernel&)>& body)
    {
        databuffertest::onProcessThread([&] {
            ASSERT_TRUE(startIntake());
            const hlbattest::LunsInTheCat luns(kLunMaxLba, kLuns);
            const hostrequesttest::OpenHandlers handlers;
            ASSERT_TRUE(handlers.started());
            HRManager& hrm = *HRManager::GetInstance();
            hrm.mediaReady = true;
            {
                Kernel kernel;
                body(kernel);
                forgetTheLastRead();
            }
            hrm.mediaReady = false;
        });
    }
};

struct ReadCase {
    const char* what;
    UINT32 lun;
    UINT64 lba;
    UINT32 blocks;
    StatusCode::Code status;
};

// Each read is answered once with its reqID; a refused one with -1 and its
// status, and released at once; an admitted one lists its data and stays
// as the last read until the next read.
TEST_F(USBIntake, ReadsAreAnsweredOnceWithTheirDataOrRefused)
{
    const std::vector<ReadCase> cases = {
        {"8 blocks", 1, 8, 8, StatusCode::Success},
        {"2048 blocks", 0, 0, 2048, StatusCode::Success},
        {"no blocks: an empty window", 2, 0, 0, StatusCode::Success},
        {"the last block", 0, kLunMaxLba, 1, StatusCode::Success},
        {"2049 blocks", 0, 0, 2049, StatusCode::InternalError},
        {"LUN 6, not created", 6, 0, 8, StatusCode::InvalidLun},
        {"LUN 200", 200, 0, 8, StatusCode::InvalidLun},
        {"one block past the end", 0, kLunMaxLba, 2, StatusCode::CATM_LBAOutOfRange},
        {"a range that wraps", 0, ~0ull - 3, 8, StatusCode::CATM_LBAOutOfRange},
    };
    withIntake([&](Kernel& kernel) {
        const UINT32 idle = live();
        UINT32 reqID = 100;
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(c.what);
            forgetTheLastRead();
            ASSERT_TRUE(testwait::eventually([&] { return live() == idle; })) << live();
            kernel.post(command(QV_CMD_READ, c.lun, c.lba, c.blocks, ++reqID));
            const std::optional<_qvCmdResp> answer = kernel.answer();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->reqID, reqID);
            EXPECT_EQ(answer->flags, 0u);
            EXPECT_EQ(answer->errorCode, static_cast<UINT32>(c.status));
            const bool admitted = c.status == StatusCode::Success;
            EXPECT_EQ(answer->status, admitted ? 0 : kQvCmdRespFailed);
            if (admitted) {
                EXPECT_EQ(Kernel::listedBytes(), UINT64{c.blocks} * 512);
                if (c.blocks == 0) {
                    EXPECT_EQ(qvSgListCount(transport().sgList()), 0u);
                }
            }
            // A refused read is deleted once its answer is out.
            EXPECT_TRUE(testwait::eventually([&] { return live() == idle + (admitted ? 1 : 0); })) << live();
            EXPECT_EQ(lastRead() != nullptr, admitted);
        }
        EXPECT_FALSE(Kernel::take().has_value()) << "a second answer";
    });
}

// A held read answered stays as the last read; the next read deletes it;
// an abort block deletes the last read and is never answered itself.
TEST_F(USBIntake, TheLastReadLivesUntilTheNextReadOrAbort)
{
    withIntake([&](Kernel& kernel) {
        forgetTheLastRead();
        const UINT32 idle = live();
        kernel.post(command(QV_CMD_READ, 1, 0, 8, 1));
        ASSERT_TRUE(kernel.answer().has_value());
        USBHostRequest* first = lastRead();
        ASSERT_NE(first, nullptr);
        waitReleased(first);
        EXPECT_EQ(live(), idle + 1);

        kernel.post(command(QV_CMD_READ, 1, 8, 8, 2));
        ASSERT_TRUE(kernel.answer().has_value());
        EXPECT_EQ(live(), idle + 1) << "the first read deleted, the second kept";
        USBHostRequest* second = lastRead();
        ASSERT_NE(second, nullptr);
        waitReleased(second);

        const UINT8 in = Kernel::inIndex();
        kernel.post(command(kAbort, 0, 0, 0, 3));
        EXPECT_EQ(live(), idle);
        EXPECT_EQ(lastRead(), nullptr);
        kernel.post(command(kAbort, 0, 0, 0, 4)); // none recorded: only itself goes
        EXPECT_EQ(live(), idle);
        EXPECT_EQ(Kernel::inIndex(), in);
        EXPECT_FALSE(Kernel::take().has_value());
    });
}

// A read that arrives while the previous one is still unanswered forgets
// it: that one's answer is suppressed, and it is deleted then.
TEST_F(USBIntake, ANewerReadAbortsAnUnansweredOne)
{
    withIntake([&](Kernel& kernel) {
        forgetTheLastRead();
        const UINT32 idle = live();
        auto* unanswered = new USBHostRequest;
        unanswered->flags = ClientRequest::READER | ClientRequest::FASTPATH;
        unanswered->status = StatusCode::Success;
        {
            USBTransportLock lock;
            unanswered->becomeLastRead();
        }
        kernel.post(command(QV_CMD_READ, 1, 0, 8, 21));
        const std::optional<_qvCmdResp> answer = kernel.answer();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->reqID, 21u);
        EXPECT_NE(unanswered->flags & ClientRequest::ABORT, 0u);
        EXPECT_NE(lastRead(), unanswered);
        const UINT8 in = Kernel::inIndex();
        unanswered->protoFastPathResponse(false);
        EXPECT_EQ(Kernel::inIndex(), in);
        forgetTheLastRead();
        EXPECT_TRUE(testwait::eventually([&] { return live() == idle; })) << live();
    });
}

// While the media is not ready the intake holds the command it took and
// reads the ring no further; it goes on once the media is ready.
TEST_F(USBIntake, ACommandWaitsInHandForTheMedia)
{
    withIntake([&](Kernel& kernel) {
        HRManager& hrm = *HRManager::GetInstance();
        hrm.mediaReady = false;
        Kernel::publish(command(QV_CMD_READ, 1, 0, 8, 31));
        Kernel::publish(command(QV_CMD_WRITE, 6, 0, 8, 32)); // refused: leaves the read alone
        EXPECT_TRUE(testwait::eventually([] { return Kernel::requestHead().returned == 1; }));
        const UsbRtpKernelQueueHeadComponents held = Kernel::requestHead();
        EXPECT_TRUE(hrm.hrmPaused.load());
        EXPECT_FALSE(Kernel::take().has_value());
        hrm.mediaReady = true;
        std::vector<UINT32> answered;
        for (int n = 0; n < 2; ++n) {
            const std::optional<_qvCmdResp> answer = kernel.answer();
            ASSERT_TRUE(answer.has_value());
            answered.push_back(answer->reqID);
        }
        std::sort(answered.begin(), answered.end());
        EXPECT_EQ(answered, (std::vector<UINT32>{31, 32}));
        EXPECT_NE(Kernel::requestHead().outIndex, held.outIndex);
    });
}

// Read-only modes refuse every data-changing command with ReadOnlyMode
// before any store is built; reads pass.
TEST_F(USBIntake, ReadOnlyModesRefuseChanges)
{
    installSystemHooks();
    withIntake([&](Kernel& kernel) {
        SystemManager& system = *SystemManager::GetInstance();
        const UINT32 idle = live();
        for (bool* mode : {&system.mHostReadOnly, &system.mReadOnlyMode}) {
            *mode = true;
            UINT32 reqID = 10;
            for (const UINT32 kind : {QV_CMD_WRITE, kUnmap, kWriteSame}) {
                SCOPED_TRACE(kind);
                kernel.expectRefused(command(kind, 1, 0, 8, ++reqID), StatusCode::ReadOnlyMode);
                EXPECT_TRUE(testwait::eventually([&] { return live() == idle; })) << live();
            }
            kernel.post(command(QV_CMD_READ, 1, 0, 8, ++reqID));
            const std::optional<_qvCmdResp> read = kernel.answer();
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->status, 0);
            forgetTheLastRead();
            *mode = false;
        }
    });
}

// A writer refused by admission is answered before any store or replay
// tag: no journal is loaded here, so any of them would halt the test.
TEST_F(USBIntake, RefusedWritersAreAnsweredBeforeAnyStore)
{
    const std::vector<ReadCase> cases = {
        {"write of 2049 blocks", 0, 0, 2049, StatusCode::InternalError},
        {"write to LUN 6", 6, 0, 8, StatusCode::InvalidLun},
        {"write past the end", 0, kLunMaxLba, 2, StatusCode::CATM_LBAOutOfRange},
    };
    withIntake([&](Kernel& kernel) {
        const UINT32 idle = live();
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(c.what);
            kernel.expectRefused(command(QV_CMD_WRITE, c.lun, c.lba, c.blocks, 7), c.status);
            EXPECT_EQ(live(), idle);
        }
        // An unmap longer than one store of zeros covers, on a LUN that
        // holds it.
        CATManager::GetInstance()->GetCATLookupTable().Header().SetMaxLba(5, 1ull << 32);
        kernel.post(command(kUnmap, 5, 0, 8388608, 8));
        const std::optional<_qvCmdResp> longUnmap = kernel.answer();
        ASSERT_TRUE(longUnmap.has_value());
        EXPECT_EQ(longUnmap->errorCode, static_cast<UINT32>(StatusCode::InternalError));
        // Nothing to change: answered at once.
        kernel.post(command(kUnmap, 0, 0, 0, 9));
        const std::optional<_qvCmdResp> empty = kernel.answer();
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ(empty->status, 0);
        EXPECT_EQ(live(), idle);
    });
}

// A host may write while no pack's journal is set up (the link is up before
// a pack loads, or its journal's second stage failed): admission refuses
// the write, and it is answered without a buffer release that has no
// descriptor to mark.
TEST_F(USBIntake, AWriteRefusedBeforeTheJournalIsSetUpIsAnswered)
{
    withIntake([&](Kernel& kernel) {
        HRManager& hrm = *HRManager::GetInstance();
        hrm.mPackReady = false;
        const UINT32 idle = live();
        UINT32 reqID = 40;
        for (const bool partitionMapped : {false, true}) {
            SCOPED_TRACE(partitionMapped ? "first stage only" : "no partition");
            const transporttest::JournalNotSetUp journal(partitionMapped);
            qvCmdBlock write = command(QV_CMD_WRITE, 0, 0, 8, ++reqID);
            write.dataLen = 8 * 512;
            kernel.expectRefused(write, StatusCode::DiskNotReady);
            EXPECT_TRUE(testwait::eventually([&] { return live() == idle; })) << live();
        }
        hrm.mPackReady = true;
    });
}

// The write modes that keep a writer's answer until its write-back, and a
// writer admission would refuse: none is acknowledged early.
TEST_F(USBIntake, OnlyAnAdmissibleWriteInAsynchronousModeIsAcknowledgedEarly)
{
    TopEnd& topEnd = *TopEnd::GetInstance();
    struct ModeCase {
        const char* what;
        std::atomic<bool>* flag;
        bool early;
    };
    const std::vector<ModeCase> cases = {
        {"asynchronous", nullptr, true},
        {"synchronous", &topEnd.RawInSynchronousMode, false},
        {"host write throttling", &topEnd.hostWriteThrottling, false},
        {"forced synchronous", &topEnd.forcedSynchronous, false},
        {"one-at-a-time", &topEnd.OneAtTimeMode, false},
        {"forced one-at-a-time", &topEnd.InOneAtATimeFlag, false},
    };
    withIntake([&](Kernel&) {
        const bool wasSynchronous = topEnd.RawInSynchronousMode;
        topEnd.RawInSynchronousMode = false;
        for (const ModeCase& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.flag != nullptr) {
                *c.flag = true;
            }
            USBHostRequest write;
            write.MarkOutsidePool();
            write.flags = ClientRequest::WRITER;
            write.copyCommand(command(QV_CMD_WRITE, 1, 0, 8, 1), "test: ");
            EXPECT_EQ(write.mayAcknowledgeEarly(), c.early);
            write.lun = 6; // refused by admission
            EXPECT_FALSE(write.mayAcknowledgeEarly());
            if (c.flag != nullptr) {
                *c.flag = false;
            }
        }
        topEnd.RawInSynchronousMode = wasSynchronous;
    });
}

// ---- answers and releases of requests made by hand ----

struct Owned {
    const char* what;
    UINT32 flags;
    StatusCode::Code status;
    bool published;
    bool deleted; // by the answer, else by protoRelease
};

// Who deletes a request: a forgotten one (ABORT) is never answered and
// leaves the ring's in index as it was; a held one is deleted by its
// holder's release once the answer is done; an early acknowledgement is the
// only answer a writer gets.
TEST_F(USBIntake, WhoDeletesARequest)
{
    constexpr UINT32 R = ClientRequest::READER | ClientRequest::FASTPATH;
    constexpr UINT32 W = ClientRequest::WRITER | ClientRequest::FASTPATH;
    constexpr UINT32 H = ClientRequest::HOLD;
    const std::vector<Owned> cases = {
        {"forgotten read", R | ClientRequest::ABORT, StatusCode::Success, false, true},
        {"forgotten held read", R | ClientRequest::ABORT | H, StatusCode::Success, false, false},
        {"forgotten write", W | ClientRequest::ABORT, StatusCode::Success, false, true},
        {"failed read", R, StatusCode::DiskNotReady, true, true},
        {"failed held read", R | H, StatusCode::DiskNotReady, true, false},
        {"written write", W, StatusCode::Success, true, true},
        {"written held write", W | H, StatusCode::Success, true, false},
    };
    withIntake([&](Kernel&) {
        const UINT32 idle = live();
        for (const Owned& c : cases) {
            SCOPED_TRACE(c.what);
            auto* request = new USBHostRequest;
            request->flags = c.flags;
            request->status = c.status;
            request->reqID = 77;
            const UINT8 in = Kernel::inIndex();
            request->protoFastPathResponse(false);
            const std::optional<_qvCmdResp> answer = Kernel::take();
            EXPECT_EQ(answer.has_value(), c.published);
            EXPECT_EQ(Kernel::inIndex() != in, c.published);
            if (answer) {
                EXPECT_EQ(answer->reqID, 77u);
                EXPECT_EQ(answer->status, c.status == StatusCode::Success ? 0 : kQvCmdRespFailed);
            }
            EXPECT_EQ(live(), idle + (c.deleted ? 0 : 1));
            if (!c.deleted) {
                EXPECT_EQ(request->transportOwned, 0);
                request->protoRelease();
                EXPECT_EQ(live(), idle);
            }
        }

        // Acknowledged early, then finished: one answer, status 0, and the
        // final answer only deletes it, even after a failure.
        for (const bool held : {false, true}) {
            SCOPED_TRACE(held ? "held" : "not held");
            auto* write = new USBHostRequest;
            write->flags = W;
            write->reqID = 78;
            write->protoFastPathResponse(true);
            const std::optional<_qvCmdResp> ack = Kernel::take();
            ASSERT_TRUE(ack.has_value());
            EXPECT_EQ(ack->status, 0);
            EXPECT_EQ(ack->errorCode, 0u);
            EXPECT_EQ(ack->reqID, 78u);
            write->flags |= ClientRequest::RESP | (held ? H : 0);
            write->status = StatusCode::WriteError;
            write->protoResponse();
            EXPECT_FALSE(Kernel::take().has_value());
            if (held) {
                EXPECT_EQ(live(), idle + 1);
                write->protoRelease();
            }
            EXPECT_EQ(live(), idle);
        }
    });
}

// ---- the read data list ----

// The test's tracker as the host LBA cache that a contiguous copy comes
// from; the one registered before comes back afterwards.
class HostLbaCacheOf : public CatNeighboursOverride {
public:
    explicit HostLbaCacheOf(CacheRangeTracker* cache) : mCache(cache) {}
    CacheRangeTracker* HostLbaCache() override { return mCache; }

private:
    CacheRangeTracker* mCache;
};

constexpr UINT32 kPieces = 600;
constexpr unsigned long kPieceBytes = 512;

struct ListCase {
    const char* what;
    unsigned long stride; // from one piece's start to the next's
    bool copied;          // into a contiguous window
};

// 600 pieces adjacent in memory make one element; 600 separate ones would
// make more than the list holds, so the read is copied into one
// contiguous window whose few elements hold the same bytes.
TEST_F(USBIntake, ReadDataIsListedInPlaceOrFromOneContiguousCopy)
{
    const std::vector<ListCase> cases = {
        {"600 adjacent pieces", kPieceBytes, false},
        {"600 separate pieces", 2 * kPieceBytes, true},
    };
    withIntake([&](Kernel&) {
        const HostLbaCacheOf cache(TopEnd::GetInstance()->mHostLbaCache);
        const UINT32 idle = live();
        for (const ListCase& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<UINT8> memory(kPieces * c.stride);
            for (size_t i = 0; i < memory.size(); ++i) {
                memory[i] = static_cast<UINT8>(i * 7 + i / 512);
            }
            DataStore* store = WJMemoryPool::CreateSpecialStore(memory.data(), memory.size(), nullptr, memory.size(),
                                                                DataStore::Normal);
            std::vector<UINT8> expected;
            auto* read = new USBHostRequest;
            for (UINT32 p = 0; p < kPieces; ++p) {
                read->readWindow.add(*store, p * c.stride, kPieceBytes);
                const UINT8* piece = memory.data() + p * c.stride;
                expected.insert(expected.end(), piece, piece + kPieceBytes);
            }
            store->DecRef();
            ASSERT_EQ(read->readWindow.NumPanes(), kPieces);
            read->flags = ClientRequest::READER | ClientRequest::FASTPATH;
            read->status = StatusCode::Success;
            read->reqID = 5;
            read->protoFastPathResponse(false);
            const std::optional<_qvCmdResp> answer = Kernel::take();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->status, 0);
            EXPECT_EQ(read->contigWindow.held(), c.copied);
            const qvSgList* list = transport().sgList();
            const UINT32 elements = qvSgListCount(list);
            if (!c.copied) {
                ASSERT_EQ(elements, 1u);
                EXPECT_EQ(qvSgListBuffer(list, 0), memory.data());
            }
            ASSERT_LE(elements, static_cast<UINT32>(kQvSgListMaxElements));
            EXPECT_TRUE(Kernel::listedData() == expected);
            EXPECT_EQ(live(), idle + 1); // kept: the kernel has yet to move the data
            read->destroy();
            EXPECT_EQ(live(), idle);
        }
    });
}

// A management answer with reply data: flags 1 in the record, the list in
// "/usbSgList", then the 4-byte 1 on the same queue; the request stays.
TEST_F(USBIntake, AManagementReplyIsListedAndAnnouncedOnTheQueue)
{
    withIntake([&](Kernel&) {
        MSG_Q_ID fromRtp = transport().fromRtpQueue();
        const UINT32 idle = live();
        auto* mgmt = new USBHostRequest;
        mgmt->flags = ClientRequest::MGMT;
        mgmt->status = StatusCode::Success;
        mgmt->reqID = 9;
        mgmt->readWindow = DataWindow(4096, 0, 96);
        mgmt->protoResponse();
        _qvCmdResp record{};
        ASSERT_EQ(vx::msgQReceive(fromRtp, reinterpret_cast<char*>(&record), sizeof record, NO_WAIT),
                  static_cast<ssize_t>(sizeof record));
        EXPECT_EQ(record.flags, 1u);
        EXPECT_EQ(record.status, 0);
        EXPECT_EQ(record.reqID, 9u);
        EXPECT_EQ(Kernel::listedBytes(), 96u);
        UINT32 ready[sizeof record / sizeof(UINT32)] = {};
        ASSERT_EQ(vx::msgQReceive(fromRtp, reinterpret_cast<char*>(ready), sizeof ready, NO_WAIT),
                  static_cast<ssize_t>(sizeof(UINT32)));
        EXPECT_EQ(ready[0], 1u);
        EXPECT_TRUE(mgmt->isRead()); // promoted
        EXPECT_EQ(live(), idle + 1);
        mgmt->destroy();

        // Without reply data: one record, and the request is gone.
        auto* plain = new USBHostRequest;
        plain->flags = ClientRequest::MGMT;
        plain->status = StatusCode::UnknownScsiRequest;
        plain->reqID = 10;
        plain->protoResponse();
        ASSERT_EQ(vx::msgQReceive(fromRtp, reinterpret_cast<char*>(&record), sizeof record, NO_WAIT),
                  static_cast<ssize_t>(sizeof record));
        EXPECT_EQ(record.flags, 0u);
        EXPECT_EQ(record.status, kQvCmdRespFailed);
        EXPECT_EQ(record.errorCode, static_cast<UINT32>(StatusCode::UnknownScsiRequest));
        EXPECT_EQ(vx::msgQReceive(fromRtp, reinterpret_cast<char*>(&record), sizeof record, NO_WAIT), -1);
        EXPECT_EQ(live(), idle);
    });
}

// ---- writes on a loaded pack ----

struct WriteCase {
    const char* what;
    bool synchronous;
};

// On a loaded pack, the intake started, LUN 0 made and the media ready.
void onPackWithLun0(const std::function<void()>& body)
{
    clusterpack::onLoadedPack([&] {
        ASSERT_TRUE(startIntake());
        HRManager& hrm = *HRManager::GetInstance();
        if (!CATManager::GetInstance()->GetCATLookupTable().HasLunBeenUsed(0, true)) {
            ASSERT_EQ(hrm.createLun(0, false, 0, false).value, StatusCode::Success);
        }
        hrm.mediaReady = true;
        body();
    });
}

// A write's data is journalled in place from its J1 buffer and the host
// answered once, early outside synchronous mode, after the write-back in
// it; the range then reads back the same bytes.
TEST(USBIntakeOnAPack, AWriteIsJournalledInPlaceAnsweredOnceAndReadBack)
{
    const std::vector<WriteCase> cases = {{"asynchronous", false}, {"synchronous", true}};
    onPackWithLun0([&] {
        TopEnd& topEnd = *TopEnd::GetInstance();
        Kernel kernel;
        constexpr UINT32 kBlocks = 16;
        UINT32 reqID = 0;
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(c.what);
            topEnd.RawInSynchronousMode = c.synchronous;
            const UINT32 idle = live();
            const UINT64 lba = 64 + reqID * kBlocks;
            UINT8* buffer = j1harness::allocateBuffer(kBlocks * 512);
            ASSERT_NE(buffer, nullptr);
            std::vector<UINT8> data(kBlocks * 512);
            for (size_t i = 0; i < data.size(); ++i) {
                data[i] = static_cast<UINT8>(i * 13 + reqID);
            }
            std::copy(data.begin(), data.end(), buffer);
            qvCmdBlock write = command(QV_CMD_WRITE, 0, lba, kBlocks, ++reqID);
            write.buf = buffer;
            write.dataLen = kBlocks * 512;
            kernel.post(write);
            const std::optional<_qvCmdResp> answer = kernel.answer();
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->reqID, reqID);
            EXPECT_EQ(answer->status, 0);
            EXPECT_EQ(answer->errorCode, 0u);
            // Done with it once it is written back and released.
            EXPECT_TRUE(testwait::eventually([&] { return live() == idle; })) << live();
            EXPECT_FALSE(Kernel::take().has_value()) << "a second answer";

            EXPECT_TRUE(j1harness::readThroughCat(0, lba, kBlocks) == data);
            // And through the ring: locked by a handler, read by a read
            // thread, its range let go by the next command's release.
            kernel.post(command(QV_CMD_READ, 0, lba, kBlocks, ++reqID));
            const std::optional<_qvCmdResp> read = kernel.answer();
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->reqID, reqID);
            EXPECT_EQ(read->status, 0);
            EXPECT_TRUE(Kernel::listedData() == data);
        }

        // Refused: the buffer is marked released for the kernel at once.
        UINT8* refused = j1harness::allocateBuffer(kBlocks * 512);
        ASSERT_NE(refused, nullptr);
        const _WriteBufferPoolInfo& pool = *writebuffer::gTransPool;
        const auto offset = static_cast<UINT32>(refused - writebuffer::gDataRegionStart);
        ASSERT_GE(offset, pool.BufferStartOffset);
        const volatile _WriteBufferDescriptor& descriptor = reinterpret_cast<const _WriteBufferDescriptor*>(
            writebuffer::gDataRegionStart + pool.DescStartOffset)[(offset - pool.BufferStartOffset) / pool.BufferSize];
        EXPECT_EQ(descriptor.releasedToAllocator, 0u);
        qvCmdBlock write = command(QV_CMD_WRITE, 7, 0, kBlocks, ++reqID);
        write.buf = refused;
        write.dataLen = kBlocks * 512;
        kernel.expectRefused(write, StatusCode::InvalidLun);
        EXPECT_EQ(descriptor.releasedToAllocator, 1u);
    });
}

// A write acknowledged early that admission then refuses (the host's
// changes refused while the acknowledgement waited for the ring): no
// second answer, and its replay tag and journal buffer go back.
TEST(USBIntakeOnAPack, AWriteRefusedAfterItsEarlyAcknowledgementGivesBackItsTagAndBuffer)
{
    onPackWithLun0([&] {
        TopEnd::GetInstance()->RawInSynchronousMode = false;
        SystemManager& system = *SystemManager::GetInstance();
        const J1Replay& replay = *J1Replay::GetInstance();
        Kernel kernel;
        constexpr UINT32 kBlocks = 16;
        const UINT32 idle = live();
        const UINT32 free = j1harness::freeBuffers(WriteBufferType::Trans);
        const UINT32 tagsFree = replay.getNumFree();
        SEM_ID ringSem = transport().responseRing()->queueSem;
        ASSERT_EQ(vx::semTake(ringSem, WAIT_FOREVER), OK);
        qvCmdBlock write = command(QV_CMD_WRITE, 0, 64, kBlocks, 31);
        write.buf = j1harness::allocateBuffer(kBlocks * 512);
        write.dataLen = kBlocks * 512;
        Kernel::publish(write);
        const bool acknowledging = testwait::eventually([&] {
            vx::TASK_PEND_INFO pend{};
            return vx::taskPendInfoGet(vx::taskNameToId("USBtxData"), &pend) == OK && pend.kind == vx::TASK_PEND_SEM &&
                   pend.semId == ringSem;
        });
        system.mHostReadOnly = true;
        (void)vx::semGive(ringSem);
        ASSERT_TRUE(acknowledging);
        const std::optional<_qvCmdResp> answer = kernel.answer();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->reqID, 31u);
        EXPECT_EQ(answer->status, 0);
        EXPECT_TRUE(testwait::eventually([&] { return live() == idle; })) << live();
        EXPECT_TRUE(testwait::eventually([&] { return replay.getNumFree() == tagsFree && replay.isClean(false); }));
        EXPECT_TRUE(testwait::eventually([&] {
            j1harness::rescanFreedBuffers();
            return j1harness::freeBuffers(WriteBufferType::Trans) == free;
        }));
        EXPECT_FALSE(Kernel::take().has_value()) << "a second answer";
        system.mHostReadOnly = false;
    });
}

class USBHostRequestDeathTest : public DeathTestFixture {};

// Only the kernel names a write's buffer: one outside the journal's buffer
// area, or too short for its blocks, stops the process.
TEST_F(USBHostRequestDeathTest, AWriteBufferOutsideTheJournalIsFatal)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            static unsigned char outside[4096];
            (void)HostRequest::createHostWriteStore(outside, sizeof outside, 8);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: write buffer in the journal's buffer area");
}

// A request whose read data the kernel may still be moving (RESREL) is
// never destroyed.
class USBHostRequestPoolsDeathTest : public databuffertest::PoolsDeathFixture {};

TEST_F(USBHostRequestPoolsDeathTest, DestroyingARequestAwaitingItsResourceReleaseIsFatal)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            auto* read = new USBHostRequest;
            read->flags = ClientRequest::READER | ClientRequest::RESREL;
            read->destroy();
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: !isResRel\\(\\)");
}

} // namespace
