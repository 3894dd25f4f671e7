// Answers and releases of the multi-issue transport's host requests. An
// answer is one record on the multi-issue response ring followed by a give
// of the kernel's response semaphore. A successful read is answered with a
// list of where its data lies in shared memory, so it stays alive, its
// buffers referenced, until the kernel's resource release; the mutex of
// answer and release decides which of the release and protoRelease comes
// second and destroys the request.
#include "ixo/transport/MultiHostRequest.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

// Answer flags: a write's carries the bit the kernel reads as "answered by
// the process"; anything without QV_CMD_READ is a write answer to it.
constexpr UINT32 kWriteAnswerFlags = QV_CMD_WRITE | 0x40;
constexpr UINT32 kReadAnswerFlags = QV_CMD_READ;
constexpr int kAnswerPriority = 117;

MultiIssueTransport& transport() { return *MultiIssueTransport::GetInstance(); }

const char* typeName(const ClientRequest& request)
{
    return request.isRead() ? "READ" : request.isWrite() ? "WRITE" : "MGMT";
}

void traceEntry(Trace& trace, const char* function, const MultiHostRequest& request)
{
    TRACE(trace) << ">>>> MultiHostRequest::" << function << ": this=0x" << std::hex
                 << reinterpret_cast<uintptr_t>(&request) << std::dec << ", " << typeName(request) << ", lba=0x"
                 << std::hex << request.lba << std::dec << ", len= " << request.length << ", transId = 0x" << std::hex
                 << request.iot.getID() << std::dec << std::endl;
}

// The slot at the ring's in index; the ring's semaphore is held from here
// to publication. A full ring is waited out a tick at a time, never dropped.
_qvCmdResp* reserveSlot(const MultiHostRequest& request)
{
    _UsbRtpKernelResponseQueue* ring = transport().sharedResponseQ;
    _qvCmdResp* slot = nullptr;
    if (UsbQueueGetNextResponseInsertPoint(ring, &slot)) {
        return slot;
    }
    TRACE(multiTranTraceAllError) << __FILE__ << ":" << __LINE__ << " "
                                  << "MultiHostRequest::protoFastPathResponse: unable to get a spot in the response "
                                     "queue for request: Request Type: "
                                  << (request.isWrite() ? "Write" : "Read") << " on LUN " << request.lun << ", HLBA: 0x"
                                  << std::hex << request.lba << " Len: 0x" << request.length << std::dec << std::endl;
    UINT32 sleeps = 0;
    do {
        vx::taskDelay(1);
        ++sleeps;
    } while (!UsbQueueGetNextResponseInsertPoint(ring, &slot));
    TRACE(multiTranTraceAllError) << __FILE__ << ":" << __LINE__ << " "
                                  << "MultiHostRequest::protoFastPathResponse: waited " << sleeps
                                  << " times until queue became free" << std::endl;
    return slot;
}

// Publishes the reserved slot (the ring's semaphore given back) and wakes
// the kernel.
void publish()
{
    (void)UsbQueueFinishResponseInsert(transport().sharedResponseQ, sizeof(_qvCmdResp));
    (void)vx::semGive(writebuffer::SharedMultiResponseSem);
}

// Scope of the answer/release mutex.
class ResRelHold {
public:
    ResRelHold() { transport().lockResRel(); }
    ~ResRelHold() { transport().unlockResRel(); }
    ResRelHold(const ResRelHold&) = delete;
    ResRelHold& operator=(const ResRelHold&) = delete;
};

// The read's runs as list elements, a run that continues the element
// before it in the same region merged into it; false when the runs need
// more elements than a list holds.
bool fillSgl(InterCoreSGL& sgl, DataWindow& window)
{
    const MultiIssueTransport& multi = transport();
    UINT32 n = 0;
    UINT8* piece = nullptr;
    unsigned long length = 0;
    const DataWindow::iterator end = window.end();
    for (DataWindow::iterator it = window.begin(piece, length); it != end;
         it.GetNext(piece, length, __FILE__, __LINE__)) {
        if (length == 0) {
            continue;
        }
        UINT32 offset = 0;
        const UINT32 source = multi.locateBuffer(piece, offset);
        if (n != 0) {
            InterCoreSGLElement& last = sgl.elements[n - 1];
            if (last.bufSrc == source && last.bufOffset + last.bufLength == offset) {
                last.bufLength += static_cast<UINT32>(length);
                TRACE(multiTranTraceVrbhFlow) << "protoFastPathResponse"
                                              << ": extending SG elem " << n - 1 << " with buffer offset "
                                              << last.bufOffset << " to length=" << last.bufLength << std::endl;
                continue;
            }
        }
        if (n == kInterCoreSglMaxElements) {
            return false;
        }
        TRACE(multiTranTraceVrbhFlow) << "MultiHostRequest::protoFastPathResponse: building SG elem " << n
                                      << " with buffer base " << static_cast<const void*>(piece)
                                      << ", length=" << length << std::endl;
        sgl.elements[n++] = {offset, static_cast<UINT32>(length), source};
    }
    sgl.numElements = n;
    return true;
}

PackedStatusCode packed(StatusCode status) { return static_cast<PackedStatusCode>(status.value); }

// Fields every answer carries; the request's reqID is handed over.
void fillCommon(MultiHostRequest& request, _qvCmdResp& slot)
{
    slot.flags = 0;
    slot.resid = request.resid;
    slot.reqID = request.reqID;
    request.reqID = 0;
    slot.bufId = request.bufId;
    slot.resourceTag = 0;
    slot.pacingDelay = 0;
}

void acknowledgeEarly(MultiHostRequest& request, _qvCmdResp& slot)
{
    slot.errorCode = packed(StatusCode::Success);
    slot.status = 0;
    slot.flags = kWriteAnswerFlags;
    request.flags |= ClientRequest::RESP;
    request.stopHostWriteSample();
    publish();
}

// Publication of a request that outlives its answer: a read whose data the
// kernel still moves, or a held write. The caller holds the answer/release
// mutex.
void publishKept(MultiHostRequest& request)
{
    TRACE(multiTranTraceVrbhFlow) << "MultiHostRequest::protoFastPathResponse: "
                                  << "giving response sem" << std::endl;
    if (request.isRead()) {
        transport().noteSglHandedToKernel();
    }
    publish();
    if (request.isRead() && request.pCto != nullptr) {
        request.unlockHostRange((request.flags & ClientRequest::UNCACHE) != 0);
        TRACE(multiTranTraceVrbhFlow) << "MultiHostRequest::protoFastPathResponse: "
                                      << "READ locks dropped" << std::endl;
    }
    TRACE(multiTranTraceVrbhFlow) << "MultiHostRequest::protoFastPathResponse: post I/O holdoff" << std::endl;
}

void answerRead(MultiHostRequest& request, _qvCmdResp& slot)
{
    InterCoreSGL& sgl = *request.sgl;
    if (!fillSgl(sgl, request.readWindow)) {
        TRACE(multiTranTraceVrbmFlow) << "[" << selfThreadName() << "] "
                                      << "protoFastPathResponse"
                                      << ": attempting to exceed maximum SGL size of " << kInterCoreSglMaxElements
                                      << "; retrying with special window" << std::endl;
        IXO_ASSERT("!usingContigWindow", !request.contigWindow.held());
        request.contigWindow.acquire(&request.readWindow);
        IXO_ASSERT("!usingContigWindow", fillSgl(sgl, request.readWindow));
    }
    if (InLabMode() != 0 && request.readWindow.GetLength() != 0) {
        IXO_ASSERT("SGL elements", sgl.numElements != 0);
    }
    sgl.totalLength = static_cast<UINT32>(request.readWindow.GetLength());
    sgl.bufSrc = INTER_CORE_CMD_PARTITION_ID_INVALID;
    qvAtomicInc32(&HRManager::GetInstance()->inFlightResRels);
    request.flags |= ClientRequest::RESREL;
    slot.resourceTag = static_cast<UINT32>(reinterpret_cast<uintptr_t>(&request));
    slot.flags = kReadAnswerFlags;
    slot.sgl = &sgl;
    request.stopHostReadSample();
    request.resRelSampler.start();
    publishKept(request);
}

void answerFailure(MultiHostRequest& request, _qvCmdResp& slot)
{
    HRManager& hrm = *HRManager::GetInstance();
    {
        ReentrantLockObject::LockInstance warning(&hrm.mWarningLock);
        if (hrm.mTransportWarnLimiter.warnNowDefault()) {
            TRACE(multiTranTraceAllError)
                << "MultiHostRequest::protoFastPathResponse: response contained an error, " << request.status
                << ", resid=" << request.resid << std::endl
                << "MultiHostRequest::protoFastPathResponse: Request Type: " << typeName(request) << " on LUN "
                << request.lun << " had an error. HLBA: 0x" << std::hex << request.lba << " Len: 0x" << request.length
                << std::dec << std::endl;
        }
    }
    if (request.isWrite()) {
        slot.flags = kWriteAnswerFlags;
        request.stopHostWriteSample();
    } else {
        slot.flags = kReadAnswerFlags;
        request.stopHostReadSample();
    }
    if (!request.isHold()) {
        request.dropReadWindow();
        delete &request;
    }
    publish();
}

// The full answer; the request's fate is decided under the answer/release
// mutex, so that its resource release cannot overtake it.
void answer(MultiHostRequest& request, _qvCmdResp& slot)
{
    slot.errorCode = packed(request.status);
    slot.status = request.status.ok() ? 0 : kQvCmdRespFailed;
    const ResRelHold hold;
    request.flags |= ClientRequest::ACKED;
    if (request.status.failed()) {
        answerFailure(request, slot);
    } else if (request.isRead()) {
        answerRead(request, slot);
    } else {
        slot.flags = kWriteAnswerFlags;
        request.stopHostWriteSample();
        if (request.isHold()) {
            publishKept(request);
        } else {
            delete &request;
            publish();
        }
    }
}

void releaseRead(MultiHostRequest& request)
{
    {
        const ResRelHold hold;
        if (request.isResRel()) {
            // The kernel still moves the data: its release destroys the request.
            request.flags &= ~ClientRequest::HOLD;
            return;
        }
    }
    // Given back by the kernel already, or never handed to it (answered
    // with an error): nothing else would destroy the request.
    request.dropReadWindow();
    delete &request;
}

} // namespace

MultiHostRequest::MultiHostRequest() = default;

MultiHostRequest::~MultiHostRequest()
{
    IXO_ASSERT("!RESREL", !isResRel());
    if (sgl != nullptr) {
        transport().freeSgl(sgl);
        sgl = nullptr;
    }
}

void MultiHostRequest::protoResponse() { protoFastPathResponse(false); }

void MultiHostRequest::protoFastPathResponse(bool fastPath)
{
    if (InLabMode() != 0) {
        IXO_ASSERT("FASTPATH", (flags & FASTPATH) != 0);
        IXO_ASSERT("!MGMT", !isMgmt());
    }
    IXO_ASSERT("!RESREL", !isResRel());
    traceEntry(multiTranTraceVrbmFlow, "protoFastPathResponse", *this);
    if ((flags & RESP) != 0) {
        // Acknowledged early: the host has had its one answer.
        if (InLabMode() != 0) {
            IXO_ASSERT("WRITER", isWrite());
        }
        if (!isHold()) {
            delete this;
        }
        return;
    }
    IXO_ASSERT("!FASTRESPD", (flags & FASTRESPD) == 0);
    flags |= FASTRESPD;
    const CodePathPriority urgent(kAnswerPriority);
    if (isRead() && !fastPath) {
        sgl = transport().allocSgl();
    }
    _qvCmdResp& slot = *reserveSlot(*this);
    fillCommon(*this, slot);
    if (fastPath) {
        acknowledgeEarly(*this, slot);
    } else {
        answer(*this, slot);
    }
}

void MultiHostRequest::protoRelease()
{
    traceEntry(multiTranTraceVrbhFlow, "protoRelease", *this);
    if (InLabMode() != 0) {
        IXO_ASSERT("HOLD", isHold());
    }
    if (isRead()) {
        releaseRead(*this);
    } else {
        stopBackendWriteSample();
        delete this;
    }
    TRACE(multiTranTraceVrbhFlow) << "<<<< MultiHostRequest::protoRelease" << std::endl;
}
