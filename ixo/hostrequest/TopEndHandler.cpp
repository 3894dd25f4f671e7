// The host request handler threads: one per LUN group, each sorting its
// group's requests by kind, in the order they were staged.
#include <algorithm>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/ParallelComponents.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/hostrequest/TopEndTraces.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kHandlerStackBytes = 64 * 1024;
constexpr UINT32 kLongLockUs = 3000000;

HRManager& hrm() { return *HRManager::GetInstance(); }

void abortReplayTag(ClientRequest& request)
{
    if (request.replayTag != nullptr) {
        J1Replay::GetInstance()->abortTag(*request.replayTag);
    }
}

void releaseWriteStore(ClientRequest& request)
{
    if (request.writeStore != nullptr) {
        request.writeStore->DecRef();
        request.writeStore = nullptr;
    }
}

void releaseCompareStore(ClientRequest& request)
{
    if (request.compareStore != nullptr) {
        request.compareStore->DecRef();
        request.compareStore = nullptr;
    }
}

// 0 when the windows hold the same bytes, else 1 + the offset of the first
// byte that differs: the host is told where the comparison first failed
// (the windows' own difference finds the last differing word).
unsigned long firstDifference(DataWindow& cached, DataWindow& compare)
{
    std::vector<UINT8> a(cached.GetLength());
    std::vector<UINT8> b(compare.GetLength());
    DataBuffer flatA{static_cast<UINT32>(a.size()), a.data()};
    DataBuffer flatB{static_cast<UINT32>(b.size()), b.data()};
    (void)cached.Read(flatA); // lengths equal by construction
    (void)compare.Read(flatB);
    const auto differs = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return differs.first == a.end() ? 0 : static_cast<unsigned long>(differs.first - a.begin()) + 1;
}

UINT64 bytesOf(const ClientRequest& request) { return UINT64{request.length} * kSectorSize; }

bool transactional(const ClientRequest& request) { return request.length <= TopEnd::kTransactionalBlocks; }

bool has(const ClientRequest& request, UINT32 flag) { return (request.flags & flag) != 0; }

// A failure the journal did not answer: traced, then answered with its
// status; a host told of success already is never answered again, only
// handed back.
void answerFailure(HostRequest& request, const char* what)
{
    coutTrace << __FILE__ << ":" << __LINE__ << " " << what << " " << request.status << std::endl;
    if ((request.flags & ClientRequest::RESP) != 0) {
        TopEnd::GetInstance()->ReleaseRequest(request);
        return;
    }
    hrm().putResponse(request, false);
}

} // namespace

// The pool of one LUN group: one thread on core 0 whose receive does not
// step back behind the core's other workers, so that a group's requests are
// never delayed behind background work.
class TopEnd::HRHThreadState::MobileHRHThread : public ThreadPool<WorkerContext> {
public:
    MobileHRHThread(const std::string& name, TopEnd* topEnd)
        : ThreadPool<WorkerContext>(name, 1, ThreadPoolCores::OneCore, 0, kHandlerPriority, false, kHandlerQueueDepth),
          mTopEnd(topEnd)
    {
    }
    ~MobileHRHThread() override = default;

protected:
    void ReceiveMessage(WorkerContext::ThreadLocals&, WorkerContext::LoopLocals&, MSG_Q_ID queue,
                        Message& message) override
    {
        DefaultReceiveMessage(queue, message);
    }

private:
    TopEnd* mTopEnd;
};

TopEnd::HRHThreadState::WorkerContext::ThreadLocals::ThreadLocals()
    : deprioritizer(250, timebase_us() * 500000, kHandlerPriority, 1), topEnd(TopEnd::GetInstance())
{
}

void TopEnd::HRHThreadState::WorkerContext::receive(ThreadLocals& threadLocals, LoopLocals& loopLocals,
                                                    Arguments request)
{
    TRACE(TopEndTraceVRBMFlow) << readaheadTaskPrefix
                               << "TopEnd::HRHThreadState::receive(): lunGroup=" << state->lunGroup << std::endl;
    state->HostRequestHandlerReceive(threadLocals, loopLocals, request);
}

StatusCode TopEnd::HRHThreadState::Initialize(UINT32 group)
{
    lunGroup = group;
    zeroCounters();
    IXO_ASSERT("mPool == nullptr", mPool == nullptr);
    mPool = new MobileHRHThread("HRH-" + std::to_string(group), TopEnd::GetInstance());
    IXO_ASSERT("mPool", mPool != nullptr);
    mPool->init();
    return StatusCode::Success;
}

void TopEnd::HRHThreadState::Uninitialize(UINT32)
{
    if (mPool == nullptr) {
        return;
    }
    mPool->uninit();
    delete mPool;
    mPool = nullptr;
}

void TopEnd::HRHThreadState::stageRequest(HostRequest& request)
{
    IXO_ASSERT("mPool", mPool != nullptr);
    request.mgmtMessage = &request;
    const bool sent = mPool->SendMessage(mContext, &request, true);
    IXO_ASSERT("sent", sent);
}

int TopEnd::HRHThreadState::getCurQueueDepth() const { return mPool == nullptr ? 0 : mPool->getCurMsgQDepth(); }

void TopEnd::HRHThreadState::Dump(std::ostream& os) const
{
    os << "Mobile HRH thread state for LUN group " << lunGroup << ":" << std::endl;
    if (mPool != nullptr) {
        mPool->Dump(os);
    }
}

void TopEnd::HRHThreadState::zeroCounters()
{
    bytesRead = bytesWritten = reads = writes = transReads = transWrites = 0;
    bytesUnmapped = unmaps = bytesZeroed = zeroings = bytesCopied = copies = 0;
}

void TopEnd::HRHThreadState::countRead(const ClientRequest& request)
{
    bytesRead += bytesOf(request);
    ++reads;
    transReads += transactional(request) ? 1 : 0;
}

void TopEnd::HRHThreadState::countWrite(const ClientRequest& request)
{
    bytesWritten += bytesOf(request);
    ++writes;
    transWrites += transactional(request) ? 1 : 0;
}

void TopEnd::HRHThreadState::countTrim(const ClientRequest& request)
{
    if (has(request, ClientRequest::UNMAP)) {
        bytesUnmapped += bytesOf(request);
        ++unmaps;
    } else {
        bytesZeroed += bytesOf(request);
        ++zeroings;
    }
}

void TopEnd::HRHThreadState::countXcopy(const ClientRequest& request)
{
    bytesCopied += bytesOf(request);
    ++copies;
}

void TopEnd::HRHThreadState::HostRequestHandlerReceive(WorkerContext::ThreadLocals&, WorkerContext::LoopLocals&,
                                                       HostRequest* request)
{
    if (has(*request, ClientRequest::READER)) {
        (void)request->readHRHPickupSampler.stop(); // a pick-up has no limit to report
        request->readReaderThreadPickupSampler.start();
    }
    request->iot.renewID();
    if (refusedOrDropped(*request)) {
        return;
    }
    BitmapBlockUpdatesMonitor& monitor = *BitmapBlockUpdatesMonitor::GetInstance();
    if (has(*request, ClientRequest::WRITER)) {
        monitor.PartitionsCheckAndAdjust(*request);
    } else {
        monitor.Adjust(*request);
    }
    if (has(*request, ClientRequest::UNMAP | ClientRequest::WRITESAME)) {
        handleTrim(*request);
    } else if (has(*request, ClientRequest::ATS)) {
        handleCompareAndWrite(*request);
    } else if (has(*request, ClientRequest::XCOPY)) {
        handleXcopy(*request);
    } else if (has(*request, ClientRequest::WRITER)) {
        handleWrite(*request);
    } else if (has(*request, ClientRequest::READER)) {
        handleRead(*request);
    } else {
        coutTrace << "HostRequestHandlerReceive: Got a req that isn't a read or a write!" << std::endl
                  << "TopEnd " << __FILE__ << ":" << __LINE__ << std::endl
                  << "ClientRequest = " << static_cast<ClientRequest&>(*request) << std::endl;
        IXO_ASSERT("!unknownRequestKind", false);
    }
}

bool TopEnd::HRHThreadState::refusedOrDropped(HostRequest& request)
{
    if (!has(request, ClientRequest::WRITER)) {
        return false;
    }
    // A pack held read-only is never changed, and the host is told so.
    if (ClientRequest::hostChangesRefused()) {
        finishUndone(request, StatusCode::ReadOnlyMode);
        return true;
    }
    const bool trim = has(request, ClientRequest::UNMAP | ClientRequest::WRITESAME);
    const bool xcopy = has(request, ClientRequest::XCOPY);
    if ((trim && dropTrims) || (xcopy && dropXcopys) || (!trim && !xcopy && dropWrites)) {
        finishUndone(request, StatusCode::Success);
        return true;
    }
    return false;
}

void TopEnd::HRHThreadState::finishUndone(HostRequest& request, StatusCode status)
{
    request.status = status;
    abortReplayTag(request);
    if (has(request, ClientRequest::XCOPY)) {
        countXcopy(request);
        transWrites += transactional(request) ? 1 : 0;
    } else if (has(request, ClientRequest::UNMAP | ClientRequest::WRITESAME)) {
        countTrim(request);
    } else {
        countWrite(request);
    }
    releaseWriteStore(request);
    releaseCompareStore(request);
    hrm().putResponse(request, false);
}

void TopEnd::HRHThreadState::handleTrim(HostRequest& request)
{
    countTrim(request);
    if (WriteJournal::GetInstance()->ProcessHostTrim(request).failed()) {
        answerFailure(request, "host unmap failed");
    }
}

void TopEnd::HRHThreadState::handleXcopy(HostRequest& request)
{
    countXcopy(request);
    if (WriteJournal::GetInstance()->ProcessHostXcopy(request).failed()) {
        abortReplayTag(request);
        answerFailure(request, "host xcopy failed");
    }
}

void TopEnd::HRHThreadState::journalWrite(HostRequest& request, const char* kind)
{
    countWrite(request);
    // Once journalled the request may be finished on another thread at any
    // moment: what the trace shows is read before.
    const UINT32 length = request.length;
    const bool fast = has(request, ClientRequest::FASTPATH);
    const StatusCode status = WriteJournal::GetInstance()->ProcessHostWrite(request);
    TRACE(TopEndTraceVRBMFlow) << readaheadTaskPrefix << "TopEnd:ProcessHostWrite(): " << kind << " sectors=" << length
                               << " fast=" << fast << std::endl;
    if (status.failed()) {
        // The journal keeps or gives back the replay tag itself.
        answerFailure(request, "host write failed");
    }
}

void TopEnd::HRHThreadState::handleWrite(HostRequest& request) { journalWrite(request, "WRITE"); }

void TopEnd::HRHThreadState::handleCompareAndWrite(HostRequest& request)
{
    // The data compared is the command's: a store without all of it is the
    // host's error, answered, never compared past its end.
    const UINT32 bytes = request.length * kSectorSize;
    if (request.compareStore == nullptr || request.compareStore->GetLength() < bytes) {
        finishUndone(request, StatusCode::BadCommand);
        return;
    }
    DataWindow compare(*request.compareStore, 0, bytes);
    HostLbaTracker& cache = *TopEnd::GetInstance()->mHostLbaCache;
    CacheTrackerObject* cto = nullptr;
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> lockTime(
        &readLockRangePerfAccumulator, "Long LockRange detected (HRM ats read), duration = ", kLongLockUs, 0);
    lockTime.start();
    const StatusCode locked =
        cache.LockAndLookupRange(request.lun, request.lba, request.length, cto, request.iot, 0, true, false, false, 0);
    (void)lockTime.stop(); // a slow lock has been reported
    if (locked.failed() || cto == nullptr) {
        // A disk read error is the host's answer, never a reason to stop.
        releaseCompareStore(request);
        finishUndone(request, locked.failed() ? locked : StatusCode(StatusCode::InternalError));
        return;
    }
    const unsigned long diff = firstDifference(cto->mWindow, compare);
    cache.UnlockRange(cto, false);
    compare = DataWindow();
    releaseCompareStore(request);
    if (diff != 0) {
        TRACE(TopEndTraceVRBMFlow) << readaheadTaskPrefix
                                   << "MultiHostRequest::rxDataIo: ATS rejected, diffByte = " << diff << std::endl;
        abortReplayTag(request);
        releaseWriteStore(request);
        request.resid = static_cast<UINT32>(diff - 1);
        request.status = StatusCode::J1_Miscompare;
        hrm().putResponse(request, false);
        return;
    }
    // The host is answered before the write is journalled: from here the
    // journal's rule for acknowledged writes (retried or kept for the replay)
    // stands for it.
    J1Replay::GetInstance()->setTagState(*request.replayTag, J1ReplayTag::PENDING);
    request.flags |= ClientRequest::RESP;
    hrm().putResponse(request, true);
    journalWrite(request, "ATS_WRITE");
}

void TopEnd::HRHThreadState::handleRead(HostRequest& request)
{
    // Answered on every path, and perhaps handed back at once.
    countRead(request);
    const UINT32 length = request.length;
    (void)TopEnd::GetInstance()->ProcessHostRead(&request);
    TRACE(TopEndTraceVRBMFlow) << readaheadTaskPrefix << "TopEnd:ProcessHostRead(): READ sectors=" << length
                               << std::endl;
}
