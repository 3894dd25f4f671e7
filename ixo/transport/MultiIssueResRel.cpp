// The kernel's resource releases of answered reads: thread hrmResRel takes
// them from "/multiResRelNativeQ", gives each read's list back and frees the
// request, or marks it for the front end's protoRelease when the front end
// still holds it. A release names its request by address; only a request
// that exists and awaits its release is acted on, anything else is a broken
// invariant reported with the ring it came through.
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/taskLib.h"

namespace {

// The loop yields the processor once every this many releases.
constexpr unsigned kPassesBetweenYields = 21;

// The first property that a request awaiting release lacks, as the
// assertion names it; null when it has them all.
const char* missingProperty(const MultiHostRequest* req)
{
    if (req == nullptr) {
        return "req is a live MultiHostRequest";
    }
    if (!req->isResRel()) {
        return "req->isResRel()";
    }
    if (!req->isRead()) {
        return "req->isRead()";
    }
    if (req->sgl == nullptr) {
        return "req->sgl != nullptr";
    }
    return nullptr;
}

} // namespace

void multiIoFastPathResRelThreadEntry()
{
    MultiIssueTransport::GetInstance()->processResourceReleaseQueue();
    IXO_ASSERT("UNEXPECTED RETURN FROM RES REL QUEUE HANDLER", false);
}

void MultiIssueTransport::bindCallerTo(int cpu)
{
    const char* name = vx::taskName(vx::taskIdSelf());
    if (vxworks_bind_thread(vx::taskIdSelf(), cpu) == OK) {
        TRACE(multiTranTraceAllInfo) << name << " bound to CPU " << cpu << std::endl;
    } else {
        TRACE(multiTranTraceAllError) << name << " UNABLE to bind to CPU " << cpu << std::endl;
    }
}

void MultiIssueTransport::processResourceReleaseQueue()
{
    bindCallerTo(kReleaseCpu);
    for (unsigned passes = 0;; ++passes) {
        if (passes == kPassesBetweenYields) {
            (void)vx::taskDelay(0);
            passes = 0;
        }
        qvCmdBlock block{};
        // Opened with the fast path's other queues before the thread starts.
        RtpKernelNativeRequestQueueReceive(writebuffer::SharedMultiResourceReleaseNativeQ, &block);
        IXO_ASSERT("flags & QV_CMD_RES_RELEASE", (block.flags & QV_CMD_RES_RELEASE) != 0);
        releaseResources(block);
    }
}

void MultiIssueTransport::releaseResources(const qvCmdBlock& block)
{
    lockResRel();
    IXO_ASSERT("req != nullptr", block.reqID != 0);
    MultiHostRequest* req = MultiHostRequest::findLive(block.reqID);
    if (const char* missing = missingProperty(req)) {
        reportBadRelease(block, req, missing);
        unlockResRel();
        return;
    }
    qvAtomicDec32(&HRManager::GetInstance()->inFlightResRels);
    req->stopResRelSample();
    req->flags &= ~ClientRequest::RESREL;
    req->sgl->status = SGL_STATUS_RTP_BACK;
    if (req->isHold()) {
        // The front end's protoRelease destroys it.
        req->flags |= ClientRequest::KERNDONE;
        freeSgl(req->sgl);
        req->sgl = nullptr;
    } else {
        TRACE(multiTranTraceVrbmFlow) << "MultiHostRequest::rxResRel: resource release on " << req << std::endl;
        if (InLabMode()) {
            QV_ASSERT(req->isRead());
        }
        req->dropReadWindow();
        delete req;
    }
    unlockResRel();
}

void MultiIssueTransport::reportBadRelease(const qvCmdBlock& block, const MultiHostRequest* req, const char* missing)
{
    {
        FormatSaver saver(coutTrace);
        coutTrace << std::hex << "Bad MultiHostRequest 0x" << block.reqID << " found on resource release queue"
                  << std::endl;
        coutTrace << "Command " << &block << ": flags 0x" << block.flags << " dataLen 0x" << block.dataLen
                  << " startBlk 0x" << block.startBlk << " numBlks 0x" << block.numBlks << " reqID 0x" << block.reqID
                  << std::dec << " lun " << static_cast<unsigned>(block.lun) << std::endl;
        // A name that is no request is never read.
        if (req != nullptr) {
            coutTrace << "Request: " << *req << std::endl;
        } else {
            coutTrace << "Request: none lives at 0x" << std::hex << block.reqID << std::endl;
        }
    }
    UsbResponseQueueInfoShowVerbose(sharedResponseQ, "sharedResponseQ");
    reportUnaryAssertion(__FILE__, __LINE__, __func__, missing);
}
