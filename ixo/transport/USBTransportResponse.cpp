// The single-issue transport's answers: on the response ring for the data
// commands of the ring, on "/qvFromRtpQ" for the management queue's; the
// read data described in "/usbSgList"; and who deletes a request. A
// successful read stays alive as the transport's last read, since the
// kernel moves its data after the answer; a request with HOLD is deleted by
// whichever of the response path and its holder finishes last, which the
// request's transport-owned flag tells.
//
// Lock order: a ring slot is reserved before the transport mutex is taken.
#include <cerrno>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/hostrequest/HRMTraces.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/transport/USBTransport.h"
#include "ixo/transport/USBTransportLock.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kRecordBytes = sizeof(_qvCmdResp);
// On "/qvFromRtpQ" after a management answer: the list is ready.
constexpr UINT32 kListReady = 1;
constexpr UINT32 kReplyDataFollows = 1;

USBTransport& transport() { return *USBTransport::GetInstance(); }

// A full ring is waited out a tick at a time: the kernel drains it.
_qvCmdResp& reserveSlot()
{
    // Runs without the transport mutex, since the wait lasts as long as the ring stays full and
    // the intake thread needs that mutex for its own work.
    _qvCmdResp* slot = nullptr;
    while (!UsbQueueGetNextResponseInsertPoint(transport().responseRing(), &slot)) {
        (void)vx::taskDelay(1);
    }
    return *slot;
}

// The record must be complete before this call: the insert is finished first and the semaphore
// given second, so whoever waits on it finds the answer in the ring.
void publishSlot()
{
    (void)UsbQueueFinishResponseInsert(transport().responseRing(), kRecordBytes);
    (void)vx::semGive(writebuffer::SharedResponseSem);
}

// Leaves reqID alone: both callers write it only after their ABORT check.
void fill(_qvCmdResp& record, const USBHostRequest& request)
{
    record.flags = 0;
    record.resid = request.resid;
    record.errorCode = static_cast<PackedStatusCode>(request.status.value);
    record.status = request.status.ok() ? 0 : kQvCmdRespFailed;
}

} // namespace

void USBHostRequest::protoFastPathResponse(bool fastPath)
{
    if (fastPath) {
        acknowledge();
    } else {
        answerOnRing();
    }
}

// Answers success early, whatever `status` holds, and does not delete the request.
void USBHostRequest::acknowledge()
{
    {
        USBTransportLock lock;
        // Set before the wait for a slot. If the holder calls protoRelease() meanwhile, it sees
        // the mark, clears HOLD and leaves the request alone instead of deleting it under this
        // thread.
        transportOwned = 1;
    }
    _qvCmdResp& record = reserveSlot();
    record.flags = 0;
    record.resid = resid;
    record.status = 0;
    record.errorCode = 0;
    record.reqID = reqID;
    stopWriterHostSample();
    publishSlot();
    // The response path is done with it: the final answer (which finds
    // RESP) or the holder's release deletes it, whichever comes.
    USBTransportLock lock;
    transportOwned = 0;
}

// Ends a request marked ABORT without an answer. Both callers hold the transport mutex and must
// not touch the request afterwards, as it may be gone. The host range is unlocked only for a data
// read with good status, which matches the normal paths: their error branches do not unlock one
// either.
void USBHostRequest::releaseAborted()
{
    if (isRead()) {
        stopHostReadSample();
        if (status.ok() && !isMgmt()) {
            unlockHostRange(false);
        }
    } else if (isWrite()) {
        stopWriterHostSample();
    }
    // The holder has not released it yet; with the mark cleared, its protoRelease() does the
    // deleting.
    if (isHold()) {
        transportOwned = 0;
        return;
    }
    destroy();
}

// Final answer on the ring, with four ways out: aborted, failed, successful read, successful
// write. Only the successful read leaves the request recorded as the last read.
void USBHostRequest::answerOnRing()
{
    {
        USBTransportLock lock;
        transportOwned = 1;
    }
    _qvCmdResp& record = reserveSlot();
    fill(record, *this);
    // ABORT is tested after the wait for a slot, because the stack-down path can set it while this
    // thread sleeps. Holding the mutex from here on keeps the mark and HOLD from changing until
    // the request's fate is decided.
    USBTransportLock lock;
    if ((flags & ABORT) != 0) {
        releaseAborted();
        // Gives back the slot reserved above, so no record reaches the kernel. Only the transport
        // is used here, since the request may already be deleted.
        UsbQueueAbortResponseInsert(transport().responseRing());
        return;
    }
    record.reqID = reqID;
    // ACKED without HOLD tells stackState() that nobody is still finishing this read, so it skips
    // its one-tick delay.
    flags |= ACKED;
    if (status.failed()) {
        HRManager& hrm = *HRManager::GetInstance();
        hrm.mWarningLock.Lock();
        if (hrm.mTransportWarnLimiter.warnNowDefault()) {
            HRMTraceErrorFlow << "USBHostRequest::protoFastPathResponse: response contained an error, " << status
                              << ", resid=" << resid << std::endl;
            HRMTraceErrorFlow << "USBHostRequest::protoFastPathResponse: Request Type: "
                              << (isWrite() ? "Write" : "Read") << " on LUN " << lun << " had an error. HLBA: 0x"
                              << std::hex << lba << " Len: 0x" << length << std::dec << std::endl;
        }
        hrm.mWarningLock.LockRelease();
        if (isRead()) {
            stopHostReadSample();
        }
        if (isHold()) {
            transportOwned = 0;
        } else {
            // The record must not outlive the request: the next command's dropLastRead() would
            // otherwise work on a deleted object.
            if (transport().lastRead() == this) {
                transport().setLastRead(nullptr);
            }
            destroy();
        }
        // The slot is already filled, so publishing needs neither the request nor the mutex.
        lock.give();
        publishSlot();
        return;
    }
    if (isRead()) {
        // The list has to be complete before the answer is published, because the kernel may use
        // it as soon as it sees the record.
        buildDataList("protoFastPathResponse");
        stopHostReadSample();
        // Published with the mutex still held. The answer lets the host send its next command,
        // whose intake drops the last read under this mutex; releasing it earlier could delete the
        // request before unlockHostRange() runs.
        publishSlot();
        unlockHostRange(false);
        return; // the last read now
    }
    if (isHold()) {
        transportOwned = 0;
    } else {
        stopWriterHostSample();
        destroy();
    }
    lock.give();
    publishSlot();
}

void USBHostRequest::protoResponse()
{
    {
        USBTransportLock lock;
        transportOwned = 1;
        if ((flags & RESP) != 0) {
            // The host was answered early: no second answer.
            if (isHold()) {
                transportOwned = 0;
            } else {
                // The lock is a local object, not a member, so it is still released correctly
                // after the request is gone.
                delete this;
            }
            return;
        }
    }
    if ((flags & FASTPATH) != 0) {
        answerOnRing();
    } else {
        answerOnQueue();
    }
}

// Final answer on the queue. The mutex stays held from the ABORT check to the end, so the intake
// thread cannot drop the request between the answer and its data list.
void USBHostRequest::answerOnQueue()
{
    _qvCmdResp record{};
    const unsigned long reply = isMgmt() ? readWindow.GetLength() : 0;
    if (reply != 0) {
        record.flags = kReplyDataFollows;
        // A management reply is delivered like read data: the request takes the read branch below
        // and stays alive as the last read until the kernel has fetched it.
        flags |= READER;
        if (resid >= reply) {
            HRMTraceErrorFlow << "USBHostRequest::protoResponse: management I/O has response payload of " << reply
                              << " bytes and resid " << resid << ", promoting to read" << std::endl;
        }
    }
    // fill() zeroes the flags, so they are kept across it. With a reply of 96 bytes, flags go from
    // 1 to 0 in fill() and back to 1.
    const UINT32 replyFlags = record.flags;
    fill(record, *this);
    record.flags = replyFlags;
    USBTransportLock lock;
    USBTransport& t = transport();
    // mgmtCommand() made it the last read, but without a reply there is no data to keep it for.
    // The record is cleared before the branches below can delete the request.
    if (isMgmt() && reply == 0 && t.lastRead() == this) {
        t.setLastRead(nullptr);
    }
    if ((flags & ABORT) != 0) {
        releaseAborted();
        return;
    }
    record.reqID = reqID;
    flags |= ACKED;
    t.sendResponse(&record);
    // Management is tested first, because one with a reply also carries READER and would otherwise
    // stop the read sampler instead of its own.
    const auto stopSample = [this] {
        if (isMgmt()) {
            (void)mgmtSampler.stop();
        } else if (isRead()) {
            stopHostReadSample();
        }
    };
    if (status.failed()) {
        HRMTraceErrorFlow << "USBHostRequest::protoResponse: response contained an error, " << status
                          << ", resid=" << resid << std::endl;
        stopSample();
        if (isHold()) {
            transportOwned = 0;
            return;
        }
        if (t.lastRead() == this) {
            t.setLastRead(nullptr);
        }
        destroy();
        return;
    }
    if (isRead()) {
        buildDataList("protoResponse");
        stopSample();
        // Unlike on the ring, the answer went out before the list was built, so a second message
        // tells the kernel when the list can be read.
        UINT32 ready = kListReady;
        if (vx::msgQSend(t.fromRtpQueue(), reinterpret_cast<char*>(&ready), sizeof ready, WAIT_FOREVER,
                         vx::MSG_PRI_NORMAL) != OK) {
            HRMTraceErrorFlow << "USBTransport::protoResponse: Failed to send payload on qvFromRtpQ queue, errno="
                              << errno << std::endl;
            IXO_ASSERT("payload sent on qvFromRtpQ", false);
        }
        if (!isMgmt()) {
            unlockHostRange(false);
        }
        return; // the last read now
    }
    if (isHold()) {
        transportOwned = 0;
        return;
    }
    stopSample();
    destroy();
}

// Describes readWindow in the transport's single list, which is why both callers hold the mutex.
// At most two passes are made: if the pieces need too many elements, the second pass starts afresh
// over the window prepared by contigWindow.
void USBHostRequest::buildDataList(const char* caller)
{
    qvSgList& list = *transport().sgList();
    for (bool usingContigWindow = false;; usingContigWindow = true) {
        UINT32 elements = 0;
        UINT8* piece = nullptr;
        unsigned long bytes = 0;
        UINT8* elementEnd = nullptr;
        bool fits = true;
        const DataWindow::iterator end = readWindow.end();
        for (DataWindow::iterator it = readWindow.begin(piece, bytes); it != end && fits;
             it.GetNext(piece, bytes, __FILE__, __LINE__)) {
            // Adjacent pieces share an element. Pieces of 0x200 bytes at 0x1000 and 0x1200 become
            // one element at 0x1000 of length 0x400; a piece at 0x2000 then opens a second.
            if (elements != 0 && piece == elementEnd) {
                tsSgElem& last = list.sgElem[elements - 1];
                abiStoreLe32(&last.length, abiLoadLe32(&last.length) + static_cast<UINT32>(bytes));
            } else if (elements == kQvSgListMaxElements) {
                fits = false;
            } else {
                tsSgElem& next = list.sgElem[elements++];
                abiStoreLe32(&next.length, static_cast<UINT32>(bytes));
                abiStoreLe32(&next.buf, static_cast<UINT32>(reinterpret_cast<uintptr_t>(piece)));
            }
            elementEnd = piece + bytes;
        }
        if (fits) {
            // The count is stored only for a list that fits; elements left by a failed first pass
            // are overwritten or lie beyond the count.
            abiStoreLe32(&list.numElem, elements);
            return;
        }
        IXO_ASSERT("!usingContigWindow", !usingContigWindow);
        TRACE(HRMTraceVRBMFlow) << "[" << selfThreadName() << "] " << caller
                                << ": attempting to exceed maximum SGL size of " << kQvSgListMaxElements
                                << "; retrying with special window" << std::endl;
        contigWindow.acquire(&readWindow);
    }
}

// Called by the holder when it is finished. Under the mutex it either leaves the deletion to a
// running response path, leaves a last read to the next command, or deletes the request itself.
void USBHostRequest::protoRelease()
{
    USBTransportLock lock;
    if (transportOwned != 0) {
        // The response path still runs, and deletes it.
        if (isWrite()) {
            stopWriterBackendSample();
        }
        flags &= ~HOLD;
        return;
    }
    if (isWrite()) {
        lock.give();
        stopWriterBackendSample();
        delete this;
        return;
    }
    if (transport().lastRead() == this) {
        flags &= ~HOLD; // the next command deletes it
        return;
    }
    lock.give();
    destroy();
}

// The queue takes a copy of the message, so callers can pass a record on their own stack. Callers
// hold the transport mutex while this waits for room, and a failed send is fatal.
void USBTransport::sendResponse(_qvCmdResp* response)
{
    if (vx::msgQSend(mFromRtpQueue, reinterpret_cast<char*>(response), sizeof *response, WAIT_FOREVER,
                     vx::MSG_PRI_NORMAL) != OK) {
        HRMTraceErrorFlow << "USBTransport::sendResponse: Failed to send response on qvFromRtpQ queue, errno=" << errno
                          << std::endl;
        IXO_ASSERT("response sent on qvFromRtpQ", false);
    }
}
