#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <vector>

#include "abi/sharedMemoryIds.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/host/SeededPattern.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/TestTask.h"
#include "tests/support/transportstandin/TransportStandIn.h"

namespace {

using standin::Command;
using standin::kBlockBytes;

// Short enough that the loops soon see their stop flag. In MultiProcess a wait that runs out also
// means that no more commands are coming for now.
constexpr int kPollTicks = 2;

// What the process's fast-path thread puts in the response ring for one
// command: responses and their sizes, published together.
struct Published {
    _qvCmdResp response;
    // Published beside the response and checked by the receiver: 44 is accepted in these tests,
    // while 40 makes the response count as no answer.
    UINT32 size;
};
using RingAnswer = std::function<std::vector<Published>(const qvCmdBlock&)>;

// Repeats the command's request ID, by which the answer is matched to its command. The fields not
// set here stay zero, so there is no list and no tag.
_qvCmdResp answerTo(const qvCmdBlock& cmd, INT32 status)
{
    _qvCmdResp response{};
    response.flags = cmd.flags;
    response.status = status;
    response.reqID = cmd.reqID;
    return response;
}

// Takes a slot, fills it, and only then finishes the insert with the size, so the reader does not
// see a half-written response. A full ring is a test failure and publishes nothing.
void publish(_UsbRtpKernelResponseQueue* ring, const Published& p)
{
    _qvCmdResp* slot = nullptr;
    ASSERT_TRUE(UsbQueueGetNextResponseInsertPoint(ring, &slot));
    *slot = p.response;
    (void)UsbQueueFinishResponseInsert(ring, p.size);
}

// The process's end of the command ring: each command taken after the
// doorbell and answered as the test says.
class RingProcess {
public:
    explicit RingProcess(RingAnswer answer) : mAnswer(std::move(answer)), mTask("tRingProcess", 50, [this] { loop(); })
    {
    }
    // Waits for the task to end before the members it uses are destroyed.
    ~RingProcess()
    {
        mStop = true;
        EXPECT_TRUE(mTask.waitFinished());
    }
    std::vector<qvCmdBlock> received()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mReceived;
    }

private:
    void loop()
    {
        while (!mStop) {
            if (vx::semTake(SharedCommandSem, kPollTicks) != OK) {
                continue;
            }
            qvCmdBlock* slot = nullptr;
            // Takes everything in the ring for one doorbell, so a command posted meanwhile does
            // not depend on a doorbell of its own.
            while (UsbQueueGetNextRequest(gUsbRequestQ, &slot)) {
                // Copied out, since the slot belongs to the shared ring.
                const qvCmdBlock cmd = *slot;
                {
                    // Recorded before the answer is published, so once a command has returned,
                    // received() contains it.
                    std::lock_guard<std::mutex> hold(mMutex);
                    mReceived.push_back(cmd);
                }
                for (const Published& p : mAnswer(cmd)) {
                    publish(gUsbResponseQ, p);
                }
                // Given once after all responses to the command, so a case with two answers has
                // both in the ring when the waiter wakes.
                vx::semGive(SharedResponseSem);
            }
        }
    }

    RingAnswer mAnswer;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<qvCmdBlock> mReceived;
    // Last member on purpose: the task starts using the others as soon as it is made, so they have
    // to be constructed before it.
    test::TestTask mTask;
};

// The response rings' producers' locks, which the process makes: the
// kernel never takes them. Kept here as well, where a leak check sees them.
struct ProducerLocks {
    // The body runs after the member initializers below, so both semaphores exist when they are
    // stored in the rings.
    ProducerLocks()
    {
        gUsbResponseQ->queueSem = ring;
        gMultiResponseQ->queueSem = multi;
    }
    SEM_ID ring = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    SEM_ID multi = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
};

class TransportStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstest::bootKernelChannel();
        // Static, so the locks are made once for the process. It comes after the boot because it
        // writes into the response rings.
        static const ProducerLocks locks;
        globalRTPReady = 1;
        // Clears what an earlier test may have left, so that the counts of stale responses start
        // from an empty ring.
        UsbQueueDrainResponseQueue(gUsbResponseQ);
        // The baseline for j1Held(), taken before the test allocates anything.
        mFreeTrans = standin::j1FreeBuffers(false);
        mFreeBulk = standin::j1FreeBuffers(true);
    }
    void TearDown() override { globalRTPReady = 0; }

    // Buffers the process took and did not give back.
    UINT32 j1Held() const
    {
        // Buffers free at the start less those free now, over both pools, so it does not matter
        // which pool a write of a given size drew from.
        return mFreeTrans + mFreeBulk - standin::j1FreeBuffers(false) - standin::j1FreeBuffers(true);
    }
    // Gives back what the process took, as its journal would.
    static void processReleases(const std::vector<qvCmdBlock>& taken)
    {
        for (const qvCmdBlock& cmd : taken) {
            // Ring reads carry no buffer, so only writes have something to give back.
            if ((cmd.flags & QV_CMD_WRITE) != 0 && cmd.buf != nullptr) {
                j1MarkReleased(cmd.buf, cmd.dataLen);
            }
        }
    }

    UINT32 mFreeTrans = 0;
    UINT32 mFreeBulk = 0;
};

// The kernel channel's command ring, as the benchmarks' private channel
// makes its own.
standin::Channel& ring()
{
    // Built at the first call, when SetUp has booted the kernel channel and the globals hold their
    // values. The pointers are copied once and kept.
    static standin::Channel channel{.requests = gUsbRequestQ,
                                    .responses = gUsbResponseQ,
                                    .commandSem = SharedCommandSem,
                                    .responseSem = SharedResponseSem,
                                    .sgl = gSGL};
    return channel;
}

// The pattern depends on the seed and the block number, so data from the wrong place differs as
// well as data that is damaged.
std::vector<UINT8> seeded(UINT32 seed, UINT64 startBlk, UINT32 blocks)
{
    std::vector<UINT8> data(size_t(blocks) * kBlockBytes);
    host::patternFill(seed, startBlk, blocks, data.data());
    return data;
}

TEST_F(TransportStandIn, ARingWriteHandsItsWholeTransferInAJournalBufferAndGivesBackOnlyWhatTheProcessNeverTook)
{
    const struct {
        const char* what;
        UINT32 blocks;
        std::vector<Published> (*answer)(const qvCmdBlock&);
        INT32 status;
        bool processTook;
        unsigned others = 0;
    } cases[] = {
        {"acknowledged", 16,
         [](const qvCmdBlock& c) {
             return std::vector<Published>{{answerTo(c, 0), 44}};
         },
         0, true},
        {"the largest write", 1024,
         [](const qvCmdBlock& c) {
             return std::vector<Published>{{answerTo(c, 0), 44}};
         },
         0, true},
        {"failed by the process", 8,
         [](const qvCmdBlock& c) {
             return std::vector<Published>{{answerTo(c, -1), 44}};
         },
         -1, true},
        {"a response of the wrong size", 8,
         [](const qvCmdBlock& c) {
             return std::vector<Published>{{answerTo(c, 0), 40}};
         },
         standin::kNoAnswer, false},
        {"another request's answer first", 8,
         [](const qvCmdBlock& c) {
             // The foreign answer carries -1 and the right one 0, so taking the wrong response
             // would change the status and not just the counter.
             _qvCmdResp other = answerTo(c, -1);
             other.reqID = c.reqID + 7;
             return std::vector<Published>{{other, 44}, {answerTo(c, 0), 44}};
         },
         0, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counters run on through the whole process, so the difference is compared.
        const unsigned othersBefore = standin::counters().otherResponses;
        RingProcess process(c.answer);
        std::vector<UINT8> data = seeded(5, 1000, c.blocks);
        EXPECT_EQ(standin::ringCommand(ring(), {QV_CMD_WRITE, 2, 1000, c.blocks, data.data()}), c.status);
        const std::vector<qvCmdBlock> got = process.received();
        ASSERT_EQ(got.size(), 1u);
        const qvCmdBlock& cmd = got[0];
        EXPECT_EQ(cmd.flags, QV_CMD_WRITE);
        EXPECT_EQ(cmd.lun, 2);
        EXPECT_EQ(cmd.startBlk, 1000u);
        EXPECT_EQ(cmd.numBlks, c.blocks);
        EXPECT_EQ(cmd.dataLen, c.blocks * kBlockBytes);
        EXPECT_NE(cmd.reqID, 0u);
        ASSERT_NE(cmd.buf, nullptr);
        EXPECT_EQ(memcmp(cmd.buf, data.data(), data.size()), 0) << "the data is in the buffer when posted";
        // Checked before the release below: a write that the process took must still hold its
        // buffer here.
        EXPECT_EQ(j1Held() != 0, c.processTook);
        EXPECT_EQ(standin::counters().otherResponses - othersBefore, c.others) << "skipped, not taken";
        // Returns the buffers, so the next case starts from the same baseline.
        processReleases(c.processTook ? got : std::vector<qvCmdBlock>{});
        EXPECT_EQ(j1Held(), 0u);
    }
}

TEST_F(TransportStandIn, ARingWriteTheTransportCannotCarryIsRefusedBeforeAnythingIsPosted)
{
    RingProcess process([](const qvCmdBlock& c) { return std::vector<Published>{{answerTo(c, 0), 44}}; });
    // 1025 blocks is one more than the largest write that passes in the test above.
    std::vector<UINT8> data(1025 * kBlockBytes);
    EXPECT_EQ(standin::ringCommand(ring(), {QV_CMD_WRITE, 0, 0, 1025, data.data()}), -1)
        << "more than one journal buffer";
    EXPECT_EQ(standin::ringCommand(ring(), {QV_CMD_WRITE, 0, 0, 0, data.data()}), -1) << "nothing to write";
    globalRTPReady = 0;
    EXPECT_EQ(standin::ringCommand(ring(), {QV_CMD_WRITE, 0, 0, 8, data.data()}), -1) << "the process not ready";
    // A process is running and would have taken a posted command, so an empty list, together with
    // no buffer held, shows that the refusals came first.
    EXPECT_TRUE(process.received().empty());
    EXPECT_EQ(j1Held(), 0u);
}

// The process's read data: pieces of one buffer listed in "/usbSgList".
struct ReadSource {
    std::vector<UINT8> bytes;
    UINT32 pieces;
    // May be less than the bytes asked for, which makes the list too short.
    UINT32 listed; // bytes the list covers
};

TEST_F(TransportStandIn, ARingReadTakesItsDataFromTheScatterListWholeOrFails)
{
    // Static, so the lambda below can use it without a capture; it is filled anew for each case.
    static ReadSource source;
    const struct {
        const char* what;
        UINT32 pieces;
        UINT32 shortBy;
        INT32 status;
    } cases[] = {
        {"one piece", 1, 0, 0},
        {"three pieces", 3, 0, 0},
        {"a list short of the transfer", 3, 512, standin::kNoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        source = {seeded(9, 64, 24), c.pieces, 24 * kBlockBytes - c.shortBy};
        RingProcess process([](const qvCmdBlock& cmd) {
            // Equal pieces, with the last one taking the remainder: 100 bytes in three pieces
            // would be 33, 33 and 34. The list is written before the response is published, so it
            // is complete when the reader is woken.
            const UINT32 piece = source.listed / source.pieces;
            gSGL->numElem = source.pieces;
            for (UINT32 i = 0; i < source.pieces; ++i) {
                const UINT32 length = i + 1 == source.pieces ? source.listed - piece * i : piece;
                gSGL->sgElem[i] = {length, source.bytes.data() + piece * i};
            }
            return std::vector<Published>{{answerTo(cmd, 0), 44}};
        });
        std::vector<UINT8> data(24 * kBlockBytes);
        EXPECT_EQ(standin::ringCommand(ring(), {QV_CMD_READ, 0, 64, 24, data.data()}), c.status);
        ASSERT_EQ(process.received().size(), 1u);
        EXPECT_EQ(process.received()[0].flags, QV_CMD_READ);
        // A read goes out without a buffer, because its data comes back through the scatter list.
        EXPECT_EQ(process.received()[0].buf, nullptr);
        if (c.status == 0) {
            // The block count as result means that no block differs.
            EXPECT_EQ(host::patternFirstDiffering(9, 64, 24, data.data()), 24u);
        }
    }
}

TEST_F(TransportStandIn, AResponseLeftInTheRingIsDrainedAndNeverTakenForTheNextCommand)
{
    // An answer for the coming command's id, published before it is posted:
    // only an answer given after posting may end its wait.
    _qvCmdResp stale{};
    stale.status = -1;
    stale.reqID = g_HostRequestID + 1;
    // Published after SetUp's drain and before any process runs, so this is the one stale response
    // in the ring. Its -1 would show in the status if it were taken.
    publish(gUsbResponseQ, {stale, 44});
    // The semaphore is given as well, so a wait that trusted it alone would end at once.
    vx::semGive(SharedResponseSem);
    const unsigned staleBefore = standin::counters().staleResponses;
    RingProcess process([](const qvCmdBlock& c) { return std::vector<Published>{{answerTo(c, 0), 44}}; });
    std::vector<UINT8> data(8 * kBlockBytes);
    EXPECT_EQ(standin::ringCommand(ring(), {QV_CMD_WRITE, 0, 0, 8, data.data()}), 0);
    EXPECT_EQ(standin::counters().staleResponses - staleBefore, 1u);
    processReleases(process.received());
}

// The process's end of the multi-issue queue: it holds commands and
// answers them last first, reads with data in a journal buffer of its own
// and a tag for their release.
class MultiProcess {
public:
    explicit MultiProcess(UINT32 dataBytes)
        : mData(static_cast<UINT8*>(j1Allocate(dataBytes))), mDataBytes(dataBytes),
          mTask("tMultiProcess", 50, [this] { loop(); })
    {
    }
    ~MultiProcess()
    {
        mStop = true;
        EXPECT_TRUE(mTask.waitFinished());
        // After the task has finished, because the lists in its answers point into this buffer.
        j1MarkReleased(mData, mDataBytes);
    }
    UINT8* data() const { return mData; }
    size_t mostHeld() const { return mMostHeld; }
    std::vector<qvCmdBlock> received()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mReceived;
    }
    // The request tags in the order they were answered.
    std::vector<UINT32> answered()
    {
        std::lock_guard<std::mutex> hold(mMutex);
        return mAnswered;
    }

private:
    void loop()
    {
        std::vector<qvCmdBlock> held;
        while (!mStop) {
            qvCmdBlock cmd{};
            // Commands are held as long as they keep arriving; a quiet spell of kPollTicks starts
            // the answers. An issuer at its limit has to wait for an answer, so the queue does
            // fall quiet.
            if (vx::msgQReceive(SharedMultiCommandNativeQ, reinterpret_cast<char*>(&cmd), sizeof(cmd), kPollTicks) ==
                ssize_t(sizeof(cmd))) {
                std::lock_guard<std::mutex> hold(mMutex);
                mReceived.push_back(cmd);
                held.push_back(cmd);
                // The highest number of commands unanswered at one time, which shows whether the
                // issuer kept to its limit.
                mMostHeld = std::max(mMostHeld, held.size());
                continue;
            }
            // Last first: with commands 1, 2, 3 and 4 held, the answers go out as 4, 3, 2, 1.
            // Commands sent meanwhile stay in the queue until all of these are answered.
            while (!held.empty()) {
                answer(held.back());
                held.pop_back();
            }
        }
    }
    void answer(const qvCmdBlock& cmd)
    {
        _qvCmdResp response = answerTo(cmd, 0);
        if ((cmd.flags & QV_CMD_READ) != 0) {
            // The response carries a pointer to the list, so the list must stay unchanged until
            // the reader has used it. Going round 128 lists keeps each one intact for the next 127
            // reads.
            InterCoreSGL& list = mLists[mNextList++ % kLists];
            // List elements name a partition and an offset in it, not an address, so the buffer's
            // place is expressed from the start of the J1 region.
            const UINT32 offset = UINT32(uintptr_t(mData) - smGetVirtAddr(SM_ID_J1));
            const UINT32 half = cmd.dataLen / 2;
            list.numElements = 2;
            list.totalLength = cmd.dataLen;
            // The start block is an index into mData, so the blocks read must lie within the
            // buffer's size. A read of 4 blocks from block 8 gets two elements, blocks 8 and 9,
            // then 10 and 11.
            list.elements[0] = {offset + UINT32(cmd.startBlk) * kBlockBytes, half, INTER_CORE_CMD_PARTITION_ID_J1};
            list.elements[1] = {offset + UINT32(cmd.startBlk) * kBlockBytes + half, cmd.dataLen - half,
                                INTER_CORE_CMD_PARTITION_ID_J1};
            response.sgl = &list;
            // Computed from the request ID, so a test can work out which tag belongs to which
            // command, and differs from the ID itself.
            response.resourceTag = cmd.reqID ^ 0x5A5A;
        }
        {
            // Noted before publishing, so an answer the issuer has seen is already in answered().
            std::lock_guard<std::mutex> hold(mMutex);
            mAnswered.push_back(cmd.reqID);
        }
        publish(gMultiResponseQ, {response, 44});
        vx::semGive(SharedMultiResponseSem);
    }

    static constexpr size_t kLists = 128;
    UINT8* mData;
    UINT32 mDataBytes;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<qvCmdBlock> mReceived;
    std::vector<UINT32> mAnswered;
    size_t mMostHeld = 0;
    size_t mNextList = 0;
    InterCoreSGL mLists[kLists] = {};
    test::TestTask mTask;
};

TEST_F(TransportStandIn, MultiIssueReadsFindTheirDataByPartitionAndOffsetAndReleaseEveryTagLateAndOutOfOrder)
{
    constexpr UINT32 kReads = 20;
    constexpr UINT32 kBlocks = 4;
    MultiProcess process(kReads * kBlocks * kBlockBytes);
    host::patternFill(11, 0, kReads * kBlocks, process.data());
    std::vector<std::vector<UINT8>> data(kReads, std::vector<UINT8>(kBlocks * kBlockBytes));
    std::vector<Command> reads;
    for (UINT32 i = 0; i < kReads; ++i) {
        // Read i starts at block 4 * i, so read 3 covers blocks 12 to 15 and no two reads share
        // data.
        reads.push_back({QV_CMD_READ, 1, UINT64(i) * kBlocks, kBlocks, data[i].data()});
    }
    // 99 marks a status nobody wrote, so a forgotten command does not count as a success.
    std::vector<INT32> status(kReads, 99);
    standin::multiIssueRun(reads.data(), reads.size(), status.data(), 4);

    EXPECT_EQ(std::count(status.begin(), status.end(), 0), long(kReads));
    EXPECT_LE(process.mostHeld(), 4u) << "never more in flight than asked";
    std::set<UINT32> carriers;
    for (const qvCmdBlock& cmd : process.received()) {
        EXPECT_EQ(cmd.reqID % 4096, 0u) << "the carrier's address";
        EXPECT_EQ(cmd.bufId.bufSrc, INTER_CORE_CMD_PARTITION_ID_INVALID);
        // A set, since a carrier may serve several reads one after another and its address then
        // comes again.
        carriers.insert(cmd.reqID);
    }
    for (UINT32 i = 0; i < kReads; ++i) {
        EXPECT_EQ(host::patternFirstDiffering(11, UINT64(i) * kBlocks, kBlocks, data[i].data()), kBlocks) << i;
    }
    std::vector<UINT32> released;
    qvCmdBlock release{};
    // The process here does not read the release queue, so the releases gather in it. NO_WAIT is
    // enough because they must all be there when the run returns.
    while (vx::msgQReceive(SharedMultiResourceReleaseNativeQ, reinterpret_cast<char*>(&release), sizeof(release),
                           NO_WAIT) == ssize_t(sizeof(release))) {
        EXPECT_EQ(release.flags, QV_CMD_RES_RELEASE);
        // The release holds the tag in reqID and the carrier in dataLen. The answer's tag was the
        // carrier XOR 0x5A5A, so the same step must give it again.
        EXPECT_EQ(release.reqID, release.dataLen ^ 0x5A5A) << "the tag of the carrier's answer";
        EXPECT_EQ(carriers.count(release.dataLen), 1u);
        released.push_back(release.dataLen);
    }
    EXPECT_EQ(released.size(), size_t(kReads)) << "one release for each tag, all sent by the run's end";
    // Both lists hold one carrier per read, so the difference asked for here is in their order.
    EXPECT_NE(released, process.answered()) << "released in another order than answered";
}

TEST_F(TransportStandIn, MultiIssueWritesCarryTheirJournalBufferAndAreAcknowledged)
{
    // Writes bring their own buffers, so one block is enough for the process's read data.
    MultiProcess process(kBlockBytes);
    std::vector<UINT8> data = seeded(21, 300, 64);
    // Two adjoining writes, blocks 300 to 331 and 332 to 363, the second starting 32 blocks into
    // the same data.
    const Command writes[] = {{QV_CMD_WRITE, 0, 300, 32, data.data()},
                              {QV_CMD_WRITE, 0, 332, 32, data.data() + 32 * kBlockBytes}};
    INT32 status[2] = {99, 99};
    standin::multiIssueRun(writes, 2, status, 64);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0);
    const std::vector<qvCmdBlock> got = process.received();
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_NE(got[i].buf, nullptr);
        // Compares by position, so the commands must also arrive in the order they were issued.
        EXPECT_EQ(memcmp(got[i].buf, writes[i].data, 32 * kBlockBytes), 0);
    }
    processReleases(got);
}

TEST_F(TransportStandIn, TheInterfaceComesUpWhenTheProcessEnablesItAndLogsInEveryPublishedLun)
{
    kstest::FakeProcess process;
    // The highest LUN is 2, so LUNs 0, 1 and 2 are published. With the stack-up that makes the
    // four commands waited for below.
    ASSERT_EQ(msSetMaxLUN(2), 0);
    ASSERT_EQ(msSetMaxLBA(1, 7814037167ull), 0);
    ASSERT_EQ(standin::registerInterface(INTERFACE_TYPE_USB), 0);
    // Registering alone must not bring the interface up; that waits for the process to enable it.
    EXPECT_FALSE(standin::loggedIn());
    ASSERT_EQ(interfaceEnableFromRTP(), 0);
    // The login is polled for, since it need not be finished when the enable returns.
    ASSERT_TRUE(kstest::eventually([] { return standin::loggedIn(); }));
    ASSERT_TRUE(process.waitForCommands(4));
    const std::vector<kstest::Received> got = process.received();
    EXPECT_EQ(got[0].cmd.flags, QV_STACK_UP | QV_CMD_CONTROL) << "the stack-up first";
    for (UINT8 lun = 0; lun <= 2; ++lun) {
        SCOPED_TRACE(int(lun));
        EXPECT_EQ(got[1 + lun].cmd.flags, 0x100u);
        EXPECT_EQ(got[1 + lun].cmd.lun, lun);
        EXPECT_EQ(got[1 + lun].cmd.reqID, 0u);
    }
    EXPECT_EQ(active_interface, INTERFACE_TYPE_USB);
    ASSERT_EQ(interfaceDisableFromRTP(), 0);
    EXPECT_FALSE(standin::loggedIn());
    // Puts the LUN setting back to one LUN, as it outlives this test.
    ASSERT_EQ(msSetMaxLUN(0), 0);
}

} // namespace
