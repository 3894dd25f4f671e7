// The handlers' read path: the reads answered at once (empty, dropped, and
// the multi-issue transport's reads whose data window is at hand) and the
// read queue "readQ" that the dispatcher's read threads drain.
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/hostrequest/HRMStatistics.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/hostrequest/TopEndTraces.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"

namespace {

// Reads of at least this many blocks are dropped by "dropReads".
constexpr UINT32 kDroppedReadBlocks = 128;
constexpr UINT32 kBufferBlockBytes = 32 * 1024;
constexpr UINT32 kLongLockUs = 3000000;

HRManager& hrm() { return *HRManager::GetInstance(); }

bool doLocks(const ClientRequest& request) { return (request.flags & ClientRequest::DOLOCKS) != 0; }

bool dropped(UINT32 blocks) { return dropReadsAll || (dropReads && blocks >= kDroppedReadBlocks); }

} // namespace

StatusCode TopEnd::ProcessHostRead(HostRequest* request)
{
    const UINT32 lun = request->lun;
    const UINT64 lba = request->lba;
    const UINT32 blocks = request->length;
    if (blocks == 0 || dropped(blocks)) {
        if (blocks != 0) {
            fillDroppedRead(*request);
        }
        const bool held = doLocks(*request);
        answerReadNow(*request, StatusCode::Success);
        if (held) {
            hrm().releaseRequest(*request);
        }
        return StatusCode::Success;
    }
    const UINT32 cutoff = readaheadCutoff;
    DataWindow found;
    StatusCode status = blocks > cutoff ? mHostLbaCache->FindAvailableReadahead(found, lun, lba, blocks)
                                        : StatusCode(StatusCode::Success);
    request->pCto = nullptr;
    UINT32 windowBlocks = found.GetLength() / kSectorSize;
    const int queued = ReadQueueDepth();
    const bool trusted = queued < kReadQueueEntries;
    const DataWindow* window = &found;
    if (!(status.ok() && trusted && windowBlocks == blocks)) {
        TRACE(ReadaheadTraceVRBLTopEnd) << readaheadTaskPrefix << "No readahead available statusCode " << status
                                        << " windowLen " << windowBlocks << " req.length " << blocks << " readCount "
                                        << queued << std::endl;
        status = lockForRead(*request, windowBlocks);
        if (status.failed()) {
            coutTrace << __FILE__ << ":" << __LINE__ << " failed to lock range " << status << std::endl;
            request->status = status;
            ++readsAnswered;
            hrm().putResponse(*request, false);
            return status;
        }
        window = &request->pCto->mWindow;
    }
    if (doLocks(*request) && trusted && windowBlocks != 0) {
        request->readWindow = *window;
        answerReadNow(*request, status);
    }
    _readahead_element readahead{};
    if (blocks > cutoff) {
        status = mHostLbaCache->CalculateRequiredReadahead(lun, lba, blocks, readahead);
    }
    if (request->isHold()) {
        request->status = StatusCode::Success;
        hrm().releaseRequest(*request);
    } else {
        _readahead_element none{};
        PushToReadQueue(request, none);
    }
    if (readahead.length != 0) {
        mHostLbaCache->ScheduleReadahead(readahead);
    }
    return status;
}

StatusCode TopEnd::lockForRead(HostRequest& request, UINT32& windowBlocks)
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> lockTime(
        &readLockRangePerfAccumulator, "Long LockRange detected (HRM read), duration = ", kLongLockUs, 0);
    lockTime.start();
    const StatusCode status = mHostLbaCache->LockRange(request.lun, request.lba, request.length, request.pCto,
                                                       request.iot, 0, true, false, 0);
    (void)lockTime.stop(); // a slow lock has been reported
    if (status.ok()) {
        windowBlocks = request.pCto->mWindow.GetLength() / kSectorSize;
    }
    return status;
}

void TopEnd::answerReadNow(HostRequest& request, StatusCode status)
{
    request.status = status;
    if (doLocks(request)) {
        request.flags |= ClientRequest::HOLD;
    }
    ++readsAnswered;
    hrm().putResponse(request, false);
}

void TopEnd::fillDroppedRead(HostRequest& request)
{
    const UINT32 bytes = request.length * kSectorSize;
    DataStore* store = mHostLbaCache->GetMemoryPool()->GetBlocks((bytes + kBufferBlockBytes - 1) / kBufferBlockBytes,
                                                                 true, 10, 3600, 1);
    IXO_ASSERT("store", store != nullptr);
    DataWindow data(*store, 0, bytes);
    data.ZeroInit();
    request.readWindow.add(*store, 0, bytes);
    store->DecRef();
    request.pCto = nullptr;
    request.resid = 0;
}
