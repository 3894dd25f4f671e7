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
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kAllowedFlags = QV_CMD_WRITE | QV_CMD_READ | QV_CMD_RES_RELEASE | QV_CMD_FLUSH_DISKS | QV_CMD_NO_PAY;
constexpr UINT32 kPassesBeforeYield = 21;
constexpr int kNotReadyTicks = 6;
constexpr UINT32 kFlushLimitUs = 3000000;
constexpr UINT64 kBlockBytes = 512;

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

// A write's data must be one journal buffer that holds the whole write:
// anything else is a kernel fault, never data to take.
void checkWriteBuffer(const qvCmdBlock& block)
{
    const auto* buffer = static_cast<const unsigned char*>(block.buf);
    const unsigned char* area = writebuffer::gDataRegionStart;
    IXO_ASSERT("journal buffer area", area != nullptr && writebuffer::SharedPartitionInfo != nullptr);
    const UINT64 areaBytes = writebuffer::SharedPartitionInfo->SharedPartitionBufferRegionSize;
    IXO_ASSERT("write buffer in the journal's buffer area", buffer >= area && UINT64(buffer - area) < areaBytes);
    IXO_ASSERT("write buffer holds the write", UINT64{block.numBlks} * kBlockBytes <= block.dataLen);
    IXO_ASSERT("write buffer ends in the journal's buffer area", block.dataLen <= areaBytes - UINT64(buffer - area));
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
                                   << ", transID=" << request.iot.getID() << ", "
                                   << ((block.flags & QV_CMD_WRITE) != 0 ? "WRITE" : "READ") << "(0x" << std::hex
                                   << block.flags << std::dec << ")" << std::endl;
}

// Answers a command admission will not take, destroying the request.
void refuse(MultiHostRequest& request, StatusCode status)
{
    TRACE(multiTranTraceAllError) << "MultiHostRequest::rxDataIo: I/O rejected by scheduler" << std::endl;
    request.status = status;
    request.protoFastPathResponse(false);
}

// A write refused before its store is built: its journal buffer goes
// straight back to the kernel.
void refuseWrite(MultiHostRequest& request, const qvCmdBlock& block, StatusCode status)
{
    request.stopBackendWriteSample();
    (void)writebuffer::WriteBufferMarkReleased(static_cast<unsigned char*>(block.buf), block.dataLen);
    refuse(request, status);
}

// What admission would answer the write now, without admitting it: the
// host is acknowledged early only for a write admission takes.
// TODO(transport): admission's own side-effect-free test, shared with
// putRequest, once the request manager offers it.
StatusCode admissionStatus(MultiHostRequest& request)
{
    HRManager& manager = hrm();
    if (!manager.mPackReady.load()) {
        return StatusCode::DiskNotReady;
    }
    const StatusCode range = manager.checkHostRange(request.lun, request.lba, request.length);
    if (range.failed()) {
        return range;
    }
    if (ClientRequest::hostChangesRefused()) {
        return StatusCode::ReadOnlyMode;
    }
    if (request.length > HRManager::MAX_INTERNAL_IO) {
        return StatusCode::InternalError;
    }
    return StatusCode::Success;
}

// Early acknowledgement outside the modes in which a write is answered
// only once written back.
bool acknowledgeEarly()
{
    const TopEnd& topEnd = *TopEnd::GetInstance();
    return !topEnd.SynchronousModeSet() && !topEnd.OneAtATimeModeSet() && !topEnd.hostWriteThrottling.load();
}

// The write's store and replay tag; false when admission refuses it before
// anything is built (answered and destroyed then).
bool stageWrite(MultiHostRequest& request, const qvCmdBlock& block)
{
    request.writeSampler1.start();
    request.writeSampler2.start();
    request.flags |= ClientRequest::WRITER;
    checkWriteBuffer(block);
    const StatusCode admissible = admissionStatus(request);
    if (admissible.failed()) {
        refuseWrite(request, block, admissible);
        return false;
    }
    request.writeStore = WriteJournal::GetInstance()->pJ1MemoryPool->CreateStore(static_cast<unsigned char*>(block.buf),
                                                                                 block.dataLen, DataStore::Normal);
    request.replayTag = J1Replay::GetInstance()->allocateTag(request);
    if (acknowledgeEarly()) {
        request.protoFastPathResponse(true);
    }
    return true;
}

// Admission refused a request it would have taken a moment before (the
// pack unloading).
void admissionRefused(MultiHostRequest& request)
{
    if (request.isWrite() && (request.flags & ClientRequest::RESP) != 0) {
        // The host holds an acknowledgement: the journalled write, its
        // replay tag and its buffer, stays for the next replay; only the
        // request goes.
        request.stopBackendWriteSample();
        request.writeStore = nullptr;
        request.replayTag = nullptr;
        delete &request;
        return;
    }
    TRACE(multiTranTraceAllError) << "MultiHostRequest::rxDataIo: I/O rejected by scheduler" << std::endl;
    if (request.isWrite()) {
        request.stopBackendWriteSample();
        J1Replay::GetInstance()->abortTag(*request.replayTag);
        request.replayTag = nullptr;
        request.writeStore->DecRef();
        request.writeStore = nullptr;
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
    TRACE(multiTranTraceVrbmFlow) << "MultiHostRequest::rxDataIo: Staging " << (request.isWrite() ? "WRITE" : "READ")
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
