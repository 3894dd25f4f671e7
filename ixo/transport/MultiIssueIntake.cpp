// The multi-issue command intake, thread multiTx: one command block at a
// time from the kernel's native queue turned into a request for the host
// request manager. The kernel does not wait for an answer before posting
// the next block, so many requests are in flight; each carries the
// kernel's id of its command, returned in its answer. Everything in a
// block came from the host through the kernel: the fields are bounded
// before any store is built, and a refused command is answered and its
// request destroyed here.
#include <iomanip>

#include "ixo/diskpack/HotPlugSystem.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/transport/MultiHostRequest.h"
#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kAllowedFlags = QV_CMD_WRITE | QV_CMD_READ | QV_CMD_RES_RELEASE | QV_CMD_FLUSH_DISKS | QV_CMD_NO_PAY;
constexpr UINT32 kPassesBeforeYield = 21;
constexpr int kNotReadyTicks = 6;
constexpr UINT32 kFlushLimitUs = 3000000;

HRManager& hrm() { return *HRManager::GetInstance(); }

// The kernel's contract: only these bits, and no payload only on a flush.
void checkFlags(UINT32 flags)
{
    IXO_ASSERT_CMP("command flags", flags & ~kAllowedFlags, ==, "0", 0u);
    if ((flags & QV_CMD_NO_PAY) != 0) {
        IXO_ASSERT("QV_CMD_NO_PAY only with QV_CMD_FLUSH_DISKS", (flags & QV_CMD_FLUSH_DISKS) != 0);
    }
}

// Holds the block until the media is ready and hot plug is not locked out.
void waitUntilReady()
{
    while (!(hrm().mediaReady.load() && hotPlugSystem().hotPlugAllowed())) {
        vx::taskDelay(kNotReadyTicks);
    }
}

// Drains the write journal for the kernel; nothing is answered.
void flushDisks()
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> sample(&intercoreFlushDisksAccumulator,
                                                                "Long intercore (J1) FLUSH_DISKS", kFlushLimitUs, 0);
    sample.start();
    const UINT64 start = getTimebase();
    const INT32 before = J1Replay::GetInstance()->executedSpace;
    TRACE(multiTranTraceVrbhFlow) << "rxDataIo"
                                  << ": FlushDisks - "
                                  << "flushing disks executedSpace before=" << before << std::endl;
    (void)J1Tag::GetInstance()->WaitForJ1Empty(LxRequest);
    TRACE(multiTranTraceVrbhFlow) << "rxDataIo"
                                  << ": FlushDisks - "
                                  << "flushed disks executedSpace after  =" << J1Replay::GetInstance()->executedSpace
                                  << std::endl;
    hrm().statistics().hrmJ1Flush.record(static_cast<UINT64>(before), perfTicksToUs(getTimebase() - start));
    (void)sample.stop(); // a long flush is reported by the stop itself
}

void fill(MultiHostRequest& request, const qvCmdBlock& block)
{
    request.lba = block.startBlk;
    request.lun = block.lun;
    request.length = request.totalLength = block.numBlks;
    request.reqID = block.reqID;
    request.bufId = block.bufId;
    request.setSamplerLun(block.lun);
    MultiIssueTransport& multi = *MultiIssueTransport::GetInstance();
    if (block.reqID > multi.maxReqId) {
        multi.maxReqId = block.reqID;
    }
    TRACE(multiTranTraceVRBLSizes) << "MultiHostRequest::rxDataIo LUN=" << request.lun << ", lba=" << std::hex
                                   << request.lba << std::dec << ", length=" << std::setw(4) << request.length
                                   << ", transID=" << request.iot.getID() << ", " << displayQVCmdFlags(block.flags)
                                   << "(0x" << std::hex << block.flags << std::dec << ")" << std::endl;
}

// A write answered before its store is built: its journal buffer goes
// straight back to the kernel, the request is destroyed.
void giveBackAndAnswer(MultiHostRequest& request, const qvCmdBlock& block, StatusCode status)
{
    if (status.failed()) {
        TRACE(multiTranTraceAllError) << "MultiHostRequest::rxDataIo: I/O rejected by scheduler" << std::endl;
    }
    request.stopBackendWriteSample();
    HostRequest::giveBackHostWriteBuffer(static_cast<unsigned char*>(block.buf), block.dataLen);
    request.status = status;
    request.protoFastPathResponse(false);
}

// The write's store and replay tag; false when the write is answered
// before anything is built (and destroyed then): a write admission would
// refuse, or one of no blocks, for which no store can stand.
bool stageWrite(MultiHostRequest& request, const qvCmdBlock& block)
{
    request.writeSampler1.start();
    request.writeSampler2.start();
    request.flags |= ClientRequest::WRITER;
    const StatusCode admissible = request.admissionStatus();
    if (admissible.failed() || block.numBlks == 0) {
        giveBackAndAnswer(request, block, admissible);
        return false;
    }
    request.writeStore =
        HostRequest::createHostWriteStore(static_cast<unsigned char*>(block.buf), block.dataLen, block.numBlks);
    request.replayTag = J1Replay::GetInstance()->allocateTag(request);
    if (request.mayAcknowledgeEarly()) {
        request.protoFastPathResponse(true);
    }
    return true;
}

// Admission refused a request it would have taken a moment before (the
// pack unloading, changes refused). A write the host was told of goes
// unanswered: kept in the journal for the next start's replay when the
// pack unloads, else dropped.
void admissionRefused(MultiHostRequest& request)
{
    TRACE(multiTranTraceAllError) << "MultiHostRequest::rxDataIo: I/O rejected by scheduler" << std::endl;
    if (request.isWrite() && !request.dropRefusedWriter()) {
        delete &request;
        return;
    }
    request.protoFastPathResponse(false);
}

void stageData(MultiHostRequest& request, const qvCmdBlock& block)
{
    fill(request, block);
    if ((block.flags & QV_CMD_WRITE) != 0) {
        if (!stageWrite(request, block)) {
            return;
        }
    } else {
        request.readSampler.start();
        request.readHRHPickupSampler.start();
        request.flags |= ClientRequest::READER;
    }
    request.flags |= ClientRequest::VALID;
    TRACE(multiTranTraceVrbmFlow) << "MultiHostRequest::rxDataIo: Staging " << displayQVCmdFlags(block.flags)
                                  << " I/O with LBA = 0x" << std::hex << request.lba << ", len = 0x" << request.length
                                  << ", transId = 0x" << request.iot.getID() << std::dec << ", reqID = " << block.reqID
                                  << ", lun = " << request.lun << std::endl;
    if (request.isWrite()) {
        TopEnd::GetInstance()->CheckSyncTransitionMode();
    }
    if (!request.putRequest()) {
        admissionRefused(request);
    }
}

} // namespace

void MultiHostRequest::rxDataIo()
{
    flags |= DOLOCKS | FASTPATH;
    resid = 0;
    view = 0;
    hrm().hrmPaused = true;
    qvMemoryBarrier();
    qvCmdBlock block{};
    RtpKernelNativeRequestQueueReceive(writebuffer::SharedMultiCommandNativeQ, &block);
    waitUntilReady();
    hrm().hrmPaused = false;
    qvMemoryBarrier();
    TRACE(multiTranTraceVrbhFlow) << "MultiHostRequest::rxDataIo: starting to process trans = 0x" << std::hex
                                  << iot.getID() << ", this = 0x" << reinterpret_cast<uintptr_t>(this) << std::dec
                                  << std::endl;
    checkFlags(block.flags);
    if ((block.flags & QV_CMD_RES_RELEASE) != 0) {
        MultiIssueTransport::GetInstance()->releaseResources(block);
        delete this;
        return;
    }
    if ((block.flags & QV_CMD_FLUSH_DISKS) != 0) {
        flushDisks();
        delete this;
        return;
    }
    stageData(*this, block);
}

void multiIoFastPathThreadEntry()
{
    MultiIssueTransport::bindCallerTo(MultiIssueTransport::kIntakeCpu);
    for (UINT32 passes = 0;; ++passes) {
        if (passes == kPassesBeforeYield) {
            vx::taskDelay(0);
            passes = 0;
        }
        (new MultiHostRequest)->rxDataIo();
    }
}
