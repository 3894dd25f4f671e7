/*
 * Plays the storage process with one task that shares its State with the test. loop() wakes on
 * SharedCommandSem, empties the request ring and passes each command to serve(), or to aborted()
 * for an abort. serve() takes the next queued fault, moves or lists the data, and only then
 * publishes the response and gives SharedResponseSem. Commands left unanswered wait in State::held
 * until an abort or the destructor releases their write buffers.
 */
#include "tests/support/usb3/RingResponder.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

#include "abi/sharedMemoryIds.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "kernel/transport/usb3/massStorage/usbMscRequestState.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/Eventually.h"

namespace usb3test {
namespace {

constexpr int kPollTicks = 2;
constexpr int kTaskPriority = 50;
constexpr UINT32 kShortResponseBytes = 40;
// Flips the top bit, so the other request's ID always differs from the command's own: 5 becomes
// 0x80000005.
constexpr UINT32 kOtherRequest = 0x80000000;

// Memory no region of the kernel holds.
UINT8 unshared[kBlockBytes];

// The response ring's producers' lock, which the process makes: one for
// the life of the test program.
void ensureProducerLock()
{
    static const SEM_ID lock = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    if (gUsbResponseQ->queueSem == nullptr) {
        gUsbResponseQ->queueSem = lock;
    }
}

// Fills a whole response slot; size is only the length recorded for it. The semaphore is left to
// the caller, so two responses can go out under one give.
void publish(UINT32 reqID, UINT32 flags, INT32 status, UINT32 size)
{
    _qvCmdResp* slot = nullptr;
    if (!UsbQueueGetNextResponseInsertPoint(gUsbResponseQ, &slot)) {
        ADD_FAILURE() << "the response ring is full";
        return;
    }
    *slot = {};
    slot->flags = flags;
    slot->status = status;
    slot->reqID = reqID;
    (void)UsbQueueFinishResponseInsert(gUsbResponseQ, size);
}

} // namespace

// Owned jointly by the responder and its task, so it lasts until both are done. The LUN layout is
// set before the task starts and only read afterwards; mutex guards faults, received and held.
struct RingResponder::State {
    UINT8* lunBase = nullptr;
    UINT32 luns = 0;
    UINT64 blocksPerLun = 0;
    UINT32 pieceBytes = 0;

    mutable std::mutex mutex;
    std::deque<RingFault> faults;
    std::vector<qvCmdBlock> received;
    std::vector<qvCmdBlock> held; // unanswered, until an abort names them
    UINT32 staleCount = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};

    UINT8* at(UINT32 lun, UINT64 lba) const { return lunBase + (lun * blocksPerLun + lba) * kBlockBytes; }
    bool inRange(const qvCmdBlock& cmd) const
    {
        // Compares with the blocks remaining, since startBlk + numBlks could wrap. With 4096
        // blocks and a start at 4090, 6 blocks pass and 7 fail.
        return cmd.lun < luns && cmd.startBlk <= blocksPerLun && cmd.numBlks <= blocksPerLun - cmd.startBlk;
    }

    RingFault nextFault()
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (faults.empty()) {
            return RingFault::None;
        }
        RingFault f = faults.front();
        faults.pop_front();
        return f;
    }

    void loop()
    {
        while (!stop) {
            if (vx::semTake(SharedCommandSem, kPollTicks) != OK) {
                continue;
            }
            qvCmdBlock* slot = nullptr;
            while (UsbQueueGetNextRequest(gUsbRequestQ, &slot)) {
                const qvCmdBlock cmd = *slot;
                // An abort is recorded once its write is released.
                if (cmd.flags == kUsbMscAbortCmdFlags) {
                    aborted(cmd.reqID);
                    record(cmd);
                } else {
                    // Recorded before it is served, so waitForCommands() may return while the
                    // answer is still outstanding.
                    record(cmd);
                    serve(cmd);
                }
            }
        }
    }

    void record(const qvCmdBlock& cmd)
    {
        std::lock_guard<std::mutex> hold(mutex);
        received.push_back(cmd);
    }

    void serve(const qvCmdBlock& cmd)
    {
        const RingFault fault = nextFault();
        if (fault == RingFault::NoAnswer) {
            std::lock_guard<std::mutex> hold(mutex);
            held.push_back(cmd);
            return;
        }
        INT32 status = fault == RingFault::Fail || !inRange(cmd) ? kQvCmdRespFailed : 0;
        // A write goes through write() even when it failed, because its buffer still has to be
        // given back. A failed read leaves gSGL untouched.
        if ((cmd.flags & QV_CMD_WRITE) != 0) {
            status = write(cmd, fault, status);
        } else if ((cmd.flags & QV_CMD_READ) != 0 && status == 0) {
            listRead(cmd, fault);
        }
        if (fault == RingFault::OtherFirst) {
            publish(cmd.reqID ^ kOtherRequest, cmd.flags, kQvCmdRespFailed, sizeof(_qvCmdResp));
        }
        publish(cmd.reqID, cmd.flags, status,
                fault == RingFault::ShortResponse ? kShortResponseBytes : UINT32(sizeof(_qvCmdResp)));
        vx::semGive(SharedResponseSem);
    }

    // The journal's part: the data kept, the buffer given back once taken.
    INT32 write(const qvCmdBlock& cmd, RingFault fault, INT32 status)
    {
        if (status == 0) {
            memcpy(at(cmd.lun, cmd.startBlk), cmd.buf, size_t(cmd.numBlks) * kBlockBytes);
        }
        // The release comes after the copy, since a released buffer may be filled again at once.
        if (fault != RingFault::ShortResponse) {
            j1MarkReleased(cmd.buf, cmd.dataLen);
        }
        return status;
    }

    void listRead(const qvCmdBlock& cmd, RingFault fault)
    {
        UINT8* data = at(cmd.lun, cmd.startBlk);
        const UINT32 bytes = cmd.numBlks * kBlockBytes;
        UINT32 n = 0;
        // A read of 200 blocks is 102400 bytes; in pieces of 32768 it gives three full elements
        // and one of 4096. The list stops at kQvSgListMaxElements even if bytes remain.
        for (UINT32 done = 0; done < bytes && n < kQvSgListMaxElements; ++n) {
            const UINT32 piece = std::min(pieceBytes, bytes - done);
            gSGL->sgElem[n] = {piece, data + done};
            done += piece;
        }
        gSGL->numElem = n;
        switch (fault) {
        case RingFault::EmptyList:
            gSGL->numElem = 0;
            break;
        case RingFault::TooManyElements:
            // Only the count goes over the limit; no element is written past the array.
            gSGL->numElem = kQvSgListMaxElements + 1;
            break;
        case RingFault::OutsideShared:
            gSGL->sgElem[0].buf = unshared;
            gSGL->sgElem[0].length = std::min<UINT32>(gSGL->sgElem[0].length, sizeof(unshared));
            break;
        case RingFault::ShortList:
            // The element count stays the same, so a last element of one block is left with length
            // 0.
            gSGL->sgElem[n - 1].length -= kBlockBytes;
            break;
        case RingFault::LongList:
            gSGL->sgElem[n - 1].length += kBlockBytes;
            break;
        default:
            break;
        }
    }

    // Publishes no response, and ignores an ID that is not held. Erasing the entry keeps the
    // destructor from releasing its buffer a second time.
    void aborted(UINT32 reqID)
    {
        std::lock_guard<std::mutex> hold(mutex);
        auto it = std::find_if(held.begin(), held.end(), [reqID](const qvCmdBlock& c) { return c.reqID == reqID; });
        if (it == held.end()) {
            return;
        }
        if ((it->flags & QV_CMD_WRITE) != 0) {
            j1MarkReleased(it->buf, it->dataLen);
        }
        held.erase(it);
    }
};

RingResponder::RingResponder(UINT32 luns, UINT64 blocksPerLun, UINT32 pieceBytes)
    : mState(std::make_shared<State>()), mBlocksPerLun(blocksPerLun)
{
    ensureProducerLock();
    UsbQueueDrainResponseQueue(gUsbResponseQ);
    State& s = *mState;
    s.lunBase = reinterpret_cast<UINT8*>(uintptr_t(smGetVirtAddr(SM_ID_HLBAT)));
    s.luns = luns;
    s.blocksPerLun = blocksPerLun;
    s.pieceBytes = pieceBytes;
    const UINT64 bytes = UINT64(luns) * blocksPerLun * kBlockBytes;
    if (s.lunBase == nullptr || bytes > smGetSize(SM_ID_HLBAT)) {
        ADD_FAILURE() << "no room for the LUNs in \"/readbuffer\"";
        return;
    }
    memset(s.lunBase, 0, bytes);
    std::shared_ptr<State> state = mState;
    (void)vx::taskSpawn("tRingResponder", kTaskPriority, 0, 64 * 1024,
                        reinterpret_cast<FUNCPTR>(+[](_Vx_usr_arg_t arg) {
                            // The task owns this heap-allocated shared_ptr and frees it on return,
                            // after setting done.
                            std::unique_ptr<std::shared_ptr<State>> own(reinterpret_cast<std::shared_ptr<State>*>(arg));
                            (*own)->loop();
                            (*own)->done = true;
                            return 0;
                        }),
                        reinterpret_cast<_Vx_usr_arg_t>(new std::shared_ptr<State>(state)));
}

RingResponder::~RingResponder()
{
    mState->stop = true;
    // The task must have ended before the held buffers are released, as it could still add to the
    // list or release one itself.
    EXPECT_TRUE(testwait::eventually([this] { return mState->done.load(); }, testwait::kFinishLimit));
    std::lock_guard<std::mutex> hold(mState->mutex);
    for (const qvCmdBlock& cmd : mState->held) {
        if ((cmd.flags & QV_CMD_WRITE) != 0) {
            j1MarkReleased(cmd.buf, cmd.dataLen);
        }
    }
}

void RingResponder::fault(RingFault fault)
{
    // Queuing None lets one command through: None, then Fail, makes the second one fail.
    std::lock_guard<std::mutex> hold(mState->mutex);
    mState->faults.push_back(fault);
}

void RingResponder::leaveStale()
{
    publish(0x5A1E0000 + mState->staleCount++, QV_CMD_READ, 0, sizeof(_qvCmdResp));
    vx::semGive(SharedResponseSem);
}

std::vector<qvCmdBlock> RingResponder::received() const
{
    std::lock_guard<std::mutex> hold(mState->mutex);
    return mState->received;
}

bool RingResponder::waitForCommands(size_t n) const
{
    return testwait::eventually([this, n] { return received().size() >= n; });
}

// Points into the live LUN memory, with no range check or lock; the task may write there while
// commands are being served.
UINT8* RingResponder::blocks(UINT32 lun, UINT64 lba) const { return mState->at(lun, lba); }

} // namespace usb3test
