// The copy manager: executes the hosts' EXTENDED COPY commands on its own
// thread, "tCPM". The journal's intake locks each copy's ranges and posts
// its record here; the thread gathers records whose destinations follow
// on one another on one LUN into streams of at most 4,608 blocks, captures
// the sources through the host LBA cache, writes them into fresh
// destination clusters, flushes the disks and then answers the hosts.
#pragma once

#include <atomic>
#include <iosfwd>
#include <mutex>
#include <vector>

#include "ixo/debug/ManagerBase.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/vxTypes.h"

class CATManager;
class DataWindow;
struct xcopyRequest;

class CopyManager : public ManagerBase {
public:
    static constexpr int kQueueDepth = 64;
    // The depth the status print advertises; the host is told neither number.
    static constexpr int kAdvertisedQueueDepth = 32;
    // The most blocks one stream writes.
    static constexpr UINT32 kStreamLimit = 4608;
    static constexpr int kThreadPriority = 120;

    static CopyManager* GetInstance();

    // The queue's thread and the "copymanager" command; InitFailed when the
    // thread cannot be made.
    StatusCode Initialize() override;
    // Takes the CAT the streams are written through.
    StatusCode LoadDiskPack() override;
    // Nothing to give back: queued copies stay queued.
    StatusCode UnloadDiskPack() override;

    // Adds `amount` blocks to the count still to copy; Remove takes them
    // off again for a record that could not be queued.
    void AddUnprocessedCapacity(UINT32 amount) { mUnprocessedCapacity.fetch_add(amount); }
    void RemoveUnprocessedCapacity(UINT32 amount) { mUnprocessedCapacity.fetch_sub(amount); }
    UINT32 UnprocessedCapacity() const { return mUnprocessedCapacity.load(); }

    // Puts the record's address on the request queue without waiting;
    // false when the queue is full. From then on the record and the
    // request's answer are the copy manager's.
    bool SendRequest(xcopyRequest* request);
    // The oldest queued record, waiting at most `timeoutTicks`; null when
    // none came.
    xcopyRequest* ReceiveRequest(int timeoutTicks);

    // Writes the next stream of the gathered copies into fresh clusters
    // and flushes the disks; called only by the copy thread.
    StatusCode WriteStream();

    // The seven accumulators, or with `reset` their clearing alone.
    void PerfInfo(std::ostream& os, bool summary, bool reset);
    // The queue's depths and count, the capacity still to copy and the
    // copies being gathered or written.
    void Dump(std::ostream& os, bool verbose);

    // The copy thread's loop; never returns.
    void ThreadMain();

private:
    CopyManager();

    // Copies of one pass (CopyManagerThread.cpp).
    void StartPass();
    void Gather(ManualPerfSamplerLimitForcedGeneric<PerfAccumulator>& pass);
    void TakeOver(xcopyRequest& request);
    void StealInterlocks();
    StatusCode CaptureSources();
    void CompleteStream(StatusCode status);
    void FailLookup(size_t failing, StatusCode status);
    void Answer(xcopyRequest& request, StatusCode status, bool written);
    // Under mStateLock: the first request of mBatch and its window leave.
    xcopyRequest* PopFront();

    // The copies of the stream being gathered or written, in arrival order.
    std::vector<xcopyRequest*> mBatch;
    // The captured sources: mWindows[i] belongs to mBatch[i].
    std::vector<DataWindow*> mWindows;
    // A dequeued copy that does not follow on from mBatch; it starts the
    // next stream.
    xcopyRequest* mPending = nullptr;
    // Blocks of the last copy of mBatch the last stream did not write.
    UINT32 mLeftoverLen = 0;
    // Destination block where the next stream starts.
    UINT64 mStartLBA = 0;
    // Blocks of the first copy of mBatch written by earlier streams.
    UINT32 mDoneLen = 0;
    // The first failure of the streams that wrote the carried copy so far;
    // Success when none failed.
    StatusCode mCarriedStatus = StatusCode::Success;
    // Destination blocks gathered from mStartLBA.
    UINT32 mNumBlks = 0;
    // Copies of mBatch whose destination interlock the thread holds.
    size_t mStolen = 0;
    MSG_Q_ID mMsgQ = nullptr;
    PerfAccumulator mMainLoopTimings;
    std::atomic<UINT32> mUnprocessedCapacity{0};
    PerfAccumulator mCatAllocateTimings;
    PerfAccumulator mCatAllocateOnProcTimings;
    PerfAccumulator mZmWriteOnProcTimings;
    PerfAccumulator mBfcOverwriteTimings;
    PerfAccumulator mRunWriteTimings;
    PerfAccumulator mRunWriteOnProcTimings;
    int mTaskId = 0;
    LockObject lCPMLock;
    // Held by the copy thread whenever it changes what Dump and PerfInfo
    // print, so that they never follow a copy being freed.
    std::mutex mStateLock;
    CATManager* mCatManager = nullptr;
};

// The "copymanager" console command: the status, the host side's copy
// timings and the copy manager's own.
int CPMCommandHandler(int argc, char** argv, std::ostream& out);
// The "CopyManager" diagnostic dump.
void CopyManagerDiags(std::ostream& os);
