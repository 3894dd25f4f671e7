// The copy thread, "tCPM": gathers the queued copies into streams,
// captures their sources, writes each stream and answers the copies it
// completed.
#include <memory>
#include <ostream>

#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/CopyManagerTrace.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/XcopyCommand.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/RangeInterlockRange.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/WriteJournal.h"
#include "ixo/writejournal/XcopyRequest.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT32 kLongPassUs = 3000000;
constexpr const char* kWho = "CopyManagerThreadEntry";

HostLbaTracker& hostCache() { return *WriteJournal::GetInstance()->pHostLbaCache; }

RangeInterlockRange destinationOf(const xcopyRequest& request)
{
    return {request.dstLun, request.dstLBA, request.dstNumBlks};
}

bool queueEmpty(MSG_Q_ID queue) { return vx::msgQNumMsgs(queue) == 0; }

} // namespace

void CopyManager::ThreadMain()
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> pass(&mMainLoopTimings,
                                                              "Long XCOPY detected, duration = ", kLongPassUs, 0);
    for (;;) {
        StartPass();
        Gather(pass);
        TRACE(cpManagerTraceVRBHFlow) << kWho << ": Start processing a XCOPY requests. " << std::hex << " #Req=0x"
                                      << mBatch.size() << " startLBA=0x" << mStartLBA << " numBlks=0x" << mNumBlks
                                      << std::dec << std::endl;
        if (cpManagerTraceVRBHFlow.IsOn()) {
            for (const xcopyRequest* request : mBatch) {
                DumpXcopy(cpManagerTraceVRBHFlow, *request);
            }
        }
        StealInterlocks();
        if (CaptureSources().failed()) {
            continue;
        }
        const StatusCode written = WriteStream();
        if (written.failed()) {
            TRACE(cpManagerTraceErrorFlow) << kWho << ": WriteStream failure." << std::endl;
        }
        CompleteStream(written);
        {
            std::lock_guard<std::mutex> guard(mStateLock);
            (void)pass.stop(); // a long one is reported by the sampler
        }
        TRACE(cpManagerTraceVRBHFlow) << kWho << ": Finish processing a XCOPY req" << std::endl;
    }
}

void CopyManager::StartPass()
{
    std::lock_guard<std::mutex> guard(mStateLock);
    mDoneLen = 0;
    mNumBlks = 0;
    mStartLBA = 0;
    if (mPending != nullptr) {
        mBatch.push_back(mPending);
        mNumBlks = mPending->dstNumBlks;
        mStartLBA = mPending->dstLBA;
        mPending = nullptr;
    } else if (!mBatch.empty()) {
        // The copy carried over with the blocks the last stream left.
        const xcopyRequest& carried = *mBatch.front();
        mNumBlks = mLeftoverLen;
        mDoneLen = carried.dstNumBlks - mLeftoverLen;
        mStartLBA = carried.dstLBA + mDoneLen;
    }
}

// Returns with the stream to write in mBatch: a lone copy waits once for
// followers; a copy that does not follow on waits in mPending.
void CopyManager::Gather(ManualPerfSamplerLimitForcedGeneric<PerfAccumulator>& pass)
{
    for (;;) {
        if (!mBatch.empty() && (queueEmpty(mMsgQ) || mNumBlks >= kStreamLimit)) {
            return;
        }
        xcopyRequest* request = ReceiveRequest(WAIT_FOREVER);
        if (request == nullptr) {
            continue;
        }
        pass.start();
        TakeOver(*request);
        if (!mBatch.empty() && !IsContiguousXcopy(*mBatch.back(), *request, false)) {
            TRACE(cpManagerTraceVRBHFlow) << kWho << ": discontinuous" << std::endl;
            std::lock_guard<std::mutex> guard(mStateLock);
            mPending = request;
            return;
        }
        {
            std::lock_guard<std::mutex> guard(mStateLock);
            if (mBatch.empty()) {
                mStartLBA = request->dstLBA;
            }
            mBatch.push_back(request);
            mNumBlks += request->dstNumBlks;
        }
        if (queueEmpty(mMsgQ) && mNumBlks < kStreamLimit) {
            (void)vx::taskDelay(vx::sysClkRateGet() / 20);
        }
    }
}

// The handler thread that took the copy in started its transactions; the
// copy thread finishes them.
void CopyManager::TakeOver(xcopyRequest& request)
{
    mUnprocessedCapacity.fetch_sub(request.dstNumBlks);
    const int self = vx::taskIdSelf();
    request.srcTracker->mThreadID = self;
    request.dstTracker->mThreadID = self;
}

// The intake's interlock ranges become the copy thread's, so that it may
// release them; a copy carried over was taken over in an earlier pass. A
// destination is whole clusters (the parser refuses any other), so the
// interlock holds exactly its range.
void CopyManager::StealInterlocks()
{
    HostLbaTracker& cache = hostCache();
    for (; mStolen < mBatch.size(); ++mStolen) {
        cache.writeWorkerInterlock.Steal(destinationOf(*mBatch[mStolen]));
    }
}

StatusCode CopyManager::CaptureSources()
{
    HostLbaTracker& cache = hostCache();
    for (size_t i = mWindows.size(); i < mBatch.size(); ++i) {
        xcopyRequest& request = *mBatch[i];
        const StatusCode found = cache.LookupRange(*request.srcCto, *request.srcTracker, 0);
        if (found.failed()) {
            FailLookup(i, found);
            return found;
        }
        // The window shares the cached stores: nothing is copied.
        auto window = std::make_unique<DataWindow>(request.srcCto->mWindow);
        TRACE(cpManagerTraceVRBHFlow) << "After lookup" << std::hex << " source: lun=" << request.srcCto->mSet
                                      << " lba=0x" << request.srcCto->mBase
                                      << " destination: lun=" << request.dstCto->mSet << " lba=0x"
                                      << request.dstCto->mBase << std::dec << std::endl;
        {
            std::lock_guard<std::mutex> guard(mStateLock);
            mWindows.push_back(window.release());
        }
        cache.CleanupRange(*request.srcCto);
        cache.UnlockRange(request.srcCto, false);
        request.srcCto = nullptr;
        delete request.srcTracker;
        request.srcTracker = nullptr;
    }
    return StatusCode::Success;
}

xcopyRequest* CopyManager::PopFront()
{
    std::lock_guard<std::mutex> guard(mStateLock);
    xcopyRequest* request = mBatch.front();
    mBatch.erase(mBatch.begin());
    if (!mWindows.empty()) {
        delete mWindows.front();
        mWindows.erase(mWindows.begin());
    }
    if (mStolen > 0) {
        --mStolen;
    }
    return request;
}

// Every copy the stream wrote to its end is answered; one with blocks left
// stays first for the next pass.
void CopyManager::CompleteStream(StatusCode status)
{
    const bool carries = mLeftoverLen != 0;
    const size_t done = mBatch.size() - (carries ? 1 : 0);
    // A copy written over several streams answers with the first failure
    // of any of them.
    const StatusCode first = mCarriedStatus.failed() ? mCarriedStatus : status;
    mCarriedStatus = StatusCode::Success;
    for (size_t i = 0; i < done; ++i) {
        Answer(*PopFront(), i == 0 ? first : status, true);
    }
    if (carries) {
        mCarriedStatus = done == 0 ? first : status;
    }
}

void CopyManager::FailLookup(size_t failing, StatusCode status)
{
    const CacheTrackerObject& source = *mBatch[failing]->srcCto;
    TRACE(cpManagerTraceErrorFlow) << "CopyManager: fail to lookup the range" << std::hex << " lba=0x" << source.mBase
                                   << " length=0x" << source.mLen << std::dec << std::endl;
    TRACE(cpManagerTraceErrorFlow) << "[" << selfThreadName() << "] " << kWho << ": error; status=" << status
                                   << std::endl;
    HostLbaTracker& cache = hostCache();
    for (size_t i = failing; i < mBatch.size(); ++i) {
        xcopyRequest& request = *mBatch[i];
        cache.UnlockRange(request.srcCto, false);
        request.srcCto = nullptr;
        delete request.srcTracker;
        request.srcTracker = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(mStateLock);
        while (!mWindows.empty()) {
            delete mWindows.back();
            mWindows.pop_back();
        }
        mLeftoverLen = 0;
    }
    mCarriedStatus = StatusCode::Success;
    while (!mBatch.empty()) {
        Answer(*PopFront(), status, false);
    }
}

// The destination's locks go, a written copy's transaction commits, and
// the host hears the copy's outcome; the parameter list that arrived as
// write data is never replayed.
void CopyManager::Answer(xcopyRequest& request, StatusCode status, bool written)
{
    HostLbaTracker& cache = hostCache();
    ClientRequest& client = *request.clientRequest;
    cache.UnlockRange(request.dstCto, false);
    client.pCto = nullptr;
    RangeInterlockRange destination = destinationOf(request);
    cache.UnlockWriteWorkerInterlock(destination);
    if (written) {
        (void)request.dstTracker->commit(); // the data is on disk whatever the commit says
    }
    client.status = status;
    if (client.replayTag != nullptr) {
        J1Replay::GetInstance()->abortTag(*client.replayTag);
        client.replayTag = nullptr;
    }
    if (client.writeStore != nullptr) {
        client.writeStore->DecRef();
        client.writeStore = nullptr;
    }
    delete &request;
    HRManager::GetInstance()->putResponse(client, false);
}
