/*
 * Moves the cluster allocation of bulk write-backs onto the "tBlkAlc" threads while the requesting
 * thread waits. A request enters through the registered allocator, travels as a message of
 * pointers into the requester's memory, and is carried out by receive, which fills in the results
 * and then gives the requester's semaphore. The pool and its context are created once and shared
 * by starting, stopping and sending. Each allocation also updates the dispatcher's record of the
 * last run, which serves to count breaks between successive runs.
 */
#include "ixo/hostrequest/DispatcherMobileAlloc.h"

#include <memory>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/rangecache/BulkClusterAllocator.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"

Trace WriteDispatchTraceAllocFlow("writedispatch", "alloc", "flow", false);

namespace {

using Context = Dispatcher::MobileAllocThreadContext;

constexpr UINT64 kCallsBetweenTimeChecks = 250;
constexpr UINT64 kMicrosecondsBetweenYields = 500000;
constexpr long kYieldTimeSlice = 1;
constexpr UINT32 kSkipsBetweenTraces = 100;

// Sends the write-backs' bulk allocations to the threads while they run.
class ThreadedBulkAllocator : public BulkClusterAllocator {
public:
    // The tracker passed in is ignored; the allocation thread uses the one held in its own thread
    // locals.
    StatusCode Allocate(HostLbaTracker&, PostWriteElem& pwe, ClusterRun* runs, UINT32* numberOfRuns) override
    {
        return AllocClustersForPWEViaBulkAllocatorThread(pwe, runs, numberOfRuns);
    }
};

// The context is declared ahead of the pool and so is constructed first; each message sent to the
// pool names this one context.
struct AllocationPool {
    AllocationPool()
        : pool(TopEnd::GetInstance(), "tBlkAlc", 1, ThreadPoolCores::AllButCoreZero, 0, Context::kPriority, true,
               Context::kQueueDepth)
    {
    }

    Context context{*Dispatcher::GetInstance()};
    Context::Pool pool;
    ThreadedBulkAllocator allocator;
};

// Made with the first start and kept: senders may still hold the context.
AllocationPool& allocationPool()
{
    static AllocationPool* const pool = new AllocationPool;
    return *pool;
}

} // namespace

// The yield interval of half a second is scaled by timebase_us() into time-base units. The extra
// runs are sized once for the largest write-back and reused by each message the thread handles.
Context::ThreadLocals::ThreadLocals()
    : deprioritizer(kCallsBetweenTimeChecks, timebase_us() * kMicrosecondsBetweenYields, kPriority, kYieldTimeSlice),
      tracker(hostLbaNeighbours().Tracker()), extraRuns(HostLbaTracker::kMaxWriteBackRuns)
{
}

// Everything args points to belongs to the waiting sender, so the status and the runs must be
// stored before the semaphore is given.
void Context::receive(ThreadLocals& threadLocals, LoopLocals&, const MessageArgs& args)
{
    if (threadLocals.tracker == nullptr) { // the threads may start before the system makes it
        threadLocals.tracker = hostLbaNeighbours().Tracker();
    }
    IXO_ASSERT("tracker", threadLocals.tracker != nullptr);
    // TODO(cat): hand the population mLastBulkRun as the run to continue
    // from, once it takes one; today only the count of skips follows it.
    *args.status = threadLocals.tracker->AllocClustersForPWE(*args.pwe, args.runs, args.numberOfRuns,
                                                             threadLocals.extraRuns.data());
    // This has to come before Give: it reads the sender's run array and count, which may be gone
    // as soon as the sender wakes.
    mDispatcher->NoteBulkRun(args.runs, *args.numberOfRuns);
    args.done->Give();
}

// Compares the last run of this allocation with the last run of the one before. After zone 5,
// first cluster 100, 20 clusters, only a run starting at zone 5, cluster 120 counts as continuing.
// The record starts as all zeros, so the very first allocation counts as a skip unless its last
// run starts at cluster 0 of zone 0.
void Dispatcher::NoteBulkRun(const ClusterRun* runs, UINT32 numberOfRuns)
{
    // Without this exit the index numberOfRuns - 1 would wrap to 4294967295; the previous record
    // stays as it was.
    if (numberOfRuns == 0) {
        return;
    }
    // The old record is copied before it is overwritten, since both the comparison and the trace
    // need it.
    const BulkRun hint = mLastBulkRun;
    const ClusterRun& last = runs[numberOfRuns - 1];
    mLastBulkRun = {last.startCluster.zone, last.startCluster.cluster, last.numberOfClusters};
    if (last.startCluster.zone == hint.zone && last.startCluster.cluster == hint.firstCluster + hint.clusters) {
        return;
    }
    // The count is raised first, so skips 100, 200 and so on are traced, not the first one.
    if (++mBulkRunSkips % kSkipsBetweenTraces != 0) {
        return;
    }
    TRACE(WriteDispatchTraceAllocFlow) << "[" << selfThreadName() << "] "
                                       << "CM bulk alloc skip #" << mBulkRunSkips << ": prev run zone=" << hint.zone
                                       << " end=" << std::hex << hint.firstCluster + hint.clusters << std::dec
                                       << "; new run zone=" << mLastBulkRun.zone << " start=" << std::hex
                                       << mLastBulkRun.firstCluster << " (clusters per zone="
                                       << SystemDrivePackInfo.mZoneSize / SystemDrivePackInfo.mClusterSize << ")"
                                       << std::dec << std::endl;
}

StatusCode Dispatcher::StartAllocationPool()
{
    AllocationPool& pool = allocationPool();
    // The threads are initialized before the allocator is registered, so that no write-back finds
    // the allocator ahead of its threads.
    pool.pool.init();
    Registered<BulkClusterAllocator>::Set(&pool.allocator);
    return StatusCode::Success;
}

void Dispatcher::StopAllocationPool()
{
    AllocationPool& pool = allocationPool();
    // The reverse order of the start: the allocator is withdrawn first, then the threads are
    // ended.
    Registered<BulkClusterAllocator>::Set(nullptr);
    pool.pool.uninit();
}

StatusCode AllocClustersForPWEViaBulkAllocatorThread(PostWriteElem& pwe, ClusterRun* runs, UINT32* numberOfRuns)
{
    IXO_ASSERT("!pwe.transIO", !pwe.transIO);
    IXO_ASSERT("runs", runs != nullptr);
    IXO_ASSERT("numberOfRuns", numberOfRuns != nullptr);
    // The semaphore and the status live on this stack frame, which is why the function may not
    // return before Take does.
    LightweightSemaphore done(tlsTaskIdSelf());
    // NotExecuted marks an answer that was never filled in; the check after the wait tells it
    // apart from a real outcome, including a failed one.
    StatusCode status = StatusCode::NotExecuted;
    AllocationPool& pool = allocationPool();
    const bool sent =
        pool.pool.SendMessage(pool.context, Context::MessageArgs{&pwe, &done, &status, runs, numberOfRuns}, true);
    // A message that was not queued would never be answered, and the Take below would wait
    // forever.
    IXO_ASSERT("sent", sent);
    done.Take(1);
    IXO_ASSERT_CMP("status", status.value, !=, "NotExecuted", StatusCode::NotExecuted);
    return status;
}
