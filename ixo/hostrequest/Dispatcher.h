// The per-LUN dispatcher of host reads and writes: its write threads take
// the journal's coalesced elements and write them back through the CAT,
// its read threads serve the top end's read queue through the CAT; and
// its per-core lists of busy worker threads, whose priorities it staggers
// so that the workers of a core take turns, and the per-thread state that
// the worker display shows.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/foundation/dList.h"
#include "ixo/memory/SlabList.h"
#include "platform/vx/vxTypes.h"

class CATManager;
struct ClusterRun;
class HostLbaTracker;
class HostRequest;
class HRManager;
class IOTracker;
class J1Tag;
class Orderer;
class PostWriteElem;
class SlabPostWriteElem;
class TopEnd;
class WriteJournal;
struct _readahead_element;

// A thread's wait for its disk requests is marked "disk-wait" through the
// disk manager's DiskWaitMarker, which Initialize registers.
class Dispatcher : public DiskWaitMarker {
public:
    // What a thread is doing, kept in its thread-local record; a new record
    // starts idle.
    enum WorkerState : INT32 {
        WorkerIdle = 0,
        WorkerLockingToAdd = 1,
        WorkerLockingToRemove = 2,
        WorkerAdding = 3,
        WorkerRemoving = 4,
        WorkerActive = 5,
        WorkerXorPqWait = 6,
        WorkerDiskWait = 7,
        WorkerLockingHlbat = 8,
        WorkerCatWriteData = 9,
        WorkerPostWriteComplete = 10,
    };

    // The busy workers of each core, ranked in arrival order: each gets a
    // distinct priority between its class priority and kWorkerPriorityTop,
    // older work more urgent, except that a more urgent class may overtake
    // workers that have not yet run for their ticks before aging.
    class PerCpuWorkerList {
    public:
        static constexpr unsigned kCores = 4;
        static constexpr int kLockLevel = 77;
        // The top of the band: above the class priorities room for three
        // cores' worth of workers.
        static constexpr int kWorkerPriorityTop = (100 + 20) + 3 * (12 + (4 - 1) * (2 + 2));
        static_assert(kWorkerPriorityTop == 192);

        struct THREAD_STATE {
            int taskId;
            int defaultPriority;
            int currentPriority;
            int startTick;
            long ticksBeforeAging;
            INT32* threadLocals;
        };
        using Node = SlabList<THREAD_STATE>::node_type;
        using List = dList<Node>;

        explicit PerCpuWorkerList(Dispatcher& dispatcher);
        ~PerCpuWorkerList();
        PerCpuWorkerList(const PerCpuWorkerList&) = delete;
        PerCpuWorkerList& operator=(const PerCpuWorkerList&) = delete;

        // Places the calling thread in the core's list at a priority at
        // least as low as `defaultPriority` and takes that priority.
        void AddToWorkerList(unsigned long cpu, int defaultPriority, long ticksBeforeAging);
        // Takes the calling thread out of the core's list and sets its
        // priority to `priority`; the oldest remaining worker drops back to
        // its class priority.
        void RemoveFromWorkerList(unsigned long cpu, int priority);
        // Makes the list's priorities dense from the oldest worker upwards.
        void RearrangeWorkerPriorities(List& list);
        void DisplayPerCoreWorkerList(std::ostream& os, unsigned long cpu);

    private:
        struct PerCpu {
            List list;
            ReentrantLockObject* lock = nullptr;
        };
        PerCpu& Of(unsigned long cpu);

        Dispatcher& mDispatcher;
        PerCpu mCpus[kCores];
    };

    static Dispatcher* GetInstance();
    // Starts the write threads (two bulk and two transactional on each of
    // the last three CPUs) and the read threads, then lets the journal's
    // drains hand out elements. InitFailed when a read thread cannot start.
    StatusCode Initialize();
    // Nothing to load: the threads outlive packs.
    StatusCode LoadDiskPack() { return StatusCode::Success; }

    static void SetCallerWorkerState(WorkerState state);
    static WorkerState GetCallerWorkerState();
    // A caller pushes before a wait and pops with the same variable after
    // it: the push sets `state` and leaves the previous state in it.
    static void PushWorkerState(WorkerState& state);
    static void PopWorkerState(WorkerState& state);
    // The disk side's waits: WorkerDiskWait pushed, and popped again.
    INT32 BeginDiskWait() override;
    void EndDiskWait(INT32 previous) override;
    // The state's text in the worker display; "unknown" for any other value.
    static std::string WorkerStateString(WorkerState state);

    // "displayWorkers": the orderers' indices, then every core's list.
    void DisplayWorkers(std::ostream& os);
    // "threadActivity".
    void DisplayThreadActivity(std::ostream& os);

    PerCpuWorkerList mWorkerList{*this};

    // Shows the "displayWorkers" output in the "Dispatcher" diagnostics,
    // registered for the dispatcher's life.
    class DispatcherPerLunDiagnosticContext : public DiagnosticContext {
    public:
        explicit DispatcherPerLunDiagnosticContext(Dispatcher& dispatcher);
        ~DispatcherPerLunDiagnosticContext() override { Unregister(); }
        void DisplayContext(std::ostream& os) override { mDispatcher.DisplayWorkers(os); }

    private:
        Dispatcher& mDispatcher;
    };
    DispatcherPerLunDiagnosticContext mDiagnosticContext{*this};

    // ---- the bulk allocation threads "tBlkAlc" (DispatcherMobileAlloc.cpp) ----

    class MobileAllocThreadContext;
    struct BulkRun {
        UINT32 zone = 0;
        UINT32 firstCluster = 0;
        UINT32 clusters = 0;
    };
    // Starts the threads (one on each of CPUs 1 to 3) and sends bulk
    // write-backs' allocations to them until StopAllocationPool.
    StatusCode StartAllocationPool();
    void StopAllocationPool();
    // Keeps the last of a bulk allocation's runs; one that does not
    // continue the previous run is counted (and traced every 100th time).
    void NoteBulkRun(const ClusterRun* runs, UINT32 numberOfRuns);

    BulkRun mLastBulkRun;
    UINT32 mBulkRunSkips = 0;

    // ---- write and read transactions ----

    static constexpr int kWriteThreadPriority = 120;
    static constexpr int kWriteThreadStack = 204800;
    static constexpr long kWriteAgingTicks = 16;
    static constexpr int kReadThreads = 12;
    static constexpr int kReadThreadCreatePriority = 120;
    static constexpr int kReadThreadPriority = 118;
    static constexpr long kReadAgingTicks = 2;
    // Where a worker waits for work, so that new work is taken at once.
    static constexpr int kWaitingPriority = 113;

    enum WriteThreadKind : UINT32 { TransactionalWriter = 1, BulkWriter = 2 };
    // What a new write thread is told; the thread frees it.
    struct WriteThreadStartInfo {
        UINT32 index;
        UINT32 cpu;
        UINT32 kind;
        std::string name;
    };

    // The diagnostic context of one element for the length of its write
    // transaction, under the J1 manager's handler.
    class PostWriteElemContext : public DiagnosticContext {
    public:
        explicit PostWriteElemContext(const PostWriteElem& pwe);
        ~PostWriteElemContext() override { Unregister(); }
        // "PostWritePkt::element context", a line break, the element.
        void DisplayContext(std::ostream& os) override;

    private:
        const PostWriteElem& mPwe;
    };

    // A write thread's life: bound to its CPU, it takes its kind's elements
    // one at a time, until it takes a null one.
    void ProcessWriteTransactions(WriteThreadStartInfo* start);
    // Ends every write thread, each once it has finished its element, and
    // returns when none is left; elements queued meanwhile stay queued. For
    // a process that brings write workers of its own (the journal's
    // harness), which then takes every element.
    void StopWriteThreads();
    // One element written back and handed to the journal. False when the
    // journal took it back to be written again: it is no longer the
    // caller's to free.
    bool WriteTransaction(SlabPostWriteElem& pwe);
    // A read thread's life: the read queue's messages one at a time.
    [[noreturn]] void ProcessReadTransactions(UINT32 index);
    // Read thread `index` of `cpus`: "tRP0A", "tRP1A" ... the digit counts
    // round the CPUs (it does not name the thread's CPU), the letter rises
    // with each round.
    static std::string ReadThreadName(UINT32 index, UINT32 cpus);

    // The status a write request takes from a failed entry of its element.
    static StatusCode RequestStatusFor(StatusCode entryStatus);
    // Every entry's failure onto its request, where the request has no
    // failure of its own yet.
    static void MapEntryStatuses(PostWriteElem& pwe);
    // After a failed LockRangeMultiple, which leaves the handles it took:
    // they are let go, so that no later lock of the element's ranges waits
    // on them, and every entry not failed yet takes the lock's failure.
    static void AbandonLock(HostLbaTracker& cache, PostWriteElem& pwe, StatusCode status);

    // The throttle of one completed element, from the write modes, the
    // request manager's throttle ticks and the element.
    struct ThrottleInput {
        // Host write throttling, synchronous or forced synchronous.
        bool synchronous;
        // One-at-a-time or forced one-at-a-time.
        bool oneAtATime;
        // The larger of the two throttle ticks.
        UINT32 limitTicks;
        bool firstSucceeded;
        bool wroteNewClusters;
    };
    struct ThrottleDecision {
        // A one-at-a-time or synchronous write, counted as such.
        bool counted = false;
        // The element waits out the rest of the limit.
        bool sleeps = false;
        // A throttled synchronous write.
        bool throttledCount = false;
    };
    static ThrottleDecision DecideThrottle(const ThrottleInput& in);
    // What is left of the limit since the oldest request was made.
    static UINT32 ThrottleSleepTicks(UINT64 oldestTick, UINT64 nowTick, UINT32 limitTicks);

    // Threads inside a transaction; "threadActivity" shows them against 12.
    std::atomic<UINT32> mActiveWriters{0};
    // Write threads started and not yet stopped: bulk, transactional.
    std::atomic<UINT32> mLiveWriters[2] = {};
    std::atomic<UINT32> mActiveReaders{0};
    UINT32 mWriteThreadCount = 0;
    // Task ids by thread index; 0 where the thread did not start.
    std::vector<int> mWriteThreadIds;
    int mReadThreadIds[kReadThreads] = {};

private:
    Dispatcher();

    // The start of one of the threads' lines on the debug stream.
    static std::ostream& DebugLine();

    void StartWriteThreads();
    // False when the thread could not be started.
    bool StartWriteThread(UINT32 cpu, WriteThreadKind kind, char letter);
    StatusCode StartReadThreads();
    // The lock and the CAT's write-back; false when the lock failed.
    bool LockAndWriteBack(PostWriteElem& pwe);
    void WarnWriteFailed(StatusCode status);
    void Throttle(const PostWriteElem& pwe);
    UINT32 ThrottleLimitTicks() const;
    // One read-queue message: the read, its answer, then its read-ahead.
    void ReadTransaction(HostRequest* request, _readahead_element& readahead);

    TopEnd* mTopEnd = nullptr;
    WriteJournal* mWriteJournal = nullptr;
    HostLbaTracker* mHostLbaTracker = nullptr;
    CATManager* mCatManager = nullptr;
    HRManager* mRequestManager = nullptr;
    J1Tag* mJ1Tags = nullptr;
    // The bulk write threads' and the read threads' turn-taking points.
    Orderer* const mWritebackOrderer;
    Orderer* const mReadaheadOrderer;
    // At most one write-failure warning a minute; its interval is set by
    // Initialize, once the time base's rate is known.
    WarnLimiter mWarnLimiter{0};
    ReentrantLockObject mWarningLock{"warning lock", 90};
};

// A bulk write-back's cluster allocation, made on the dispatcher's
// allocation threads; the caller waits for its answer.
StatusCode AllocClustersForPWEViaBulkAllocatorThread(PostWriteElem& pwe, ClusterRun* runs, UINT32* numberOfRuns);
