// The dispatcher's write threads: each takes the journal's coalesced
// elements of its kind, locks their ranges in the host-data cache, writes
// them back through the CAT, throttles itself in the synchronous and
// one-at-a-time modes and hands the element back to the journal. An
// element whose write-back failed goes back to the write threads with its
// tags still pending: the journal decides how often it is tried again.
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadLocalStore.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/Orderer.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagDrain.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace WriteDispatchTraceVRBMFlow("writedispatch", "vrbm", "flow", false);

namespace {

// One minute, in microseconds; Initialize turns it into timebase units for the warning limiter.
constexpr unsigned long long kWarnIntervalUs = 60000000;
// The write-back transaction's mark for the layers below.
constexpr UINT32 kWriteBackTransaction = 0x1;
constexpr int kThreadIndexWord = 1;
// The write threads live on the last three CPUs.
constexpr int kWriteCpus = 3;

std::ostream& traced() { return WriteDispatchTraceVRBMFlow << "[" << vx::taskName(vx::taskIdSelf()) << "] "; }

// The start record travels in the thread's one argument word.
static_assert(sizeof(Dispatcher::WriteThreadStartInfo*) <= sizeof(int));

// Going through unsigned int keeps an address with its top bit set, such as 0x80001000, from being
// sign-extended, whatever the width of uintptr_t.
int writeDispatcherThread(int start)
{
    Dispatcher::GetInstance()->ProcessWriteTransactions(
        reinterpret_cast<Dispatcher::WriteThreadStartInfo*>(static_cast<uintptr_t>(static_cast<unsigned int>(start))));
    return 0;
}

// The J1 manager's diagnostic handler, found by its name once.
DiagnosticHandler& j1ManagerHandler()
{
    static DiagnosticHandler* const handler = [] {
        for (DiagnosticHandler* h = DiagnosticHandler::Newest(); h != nullptr; h = h->Next()) {
            if (std::strcmp(h->Name(), "J1Manager") == 0) {
                return h;
            }
        }
        return static_cast<DiagnosticHandler*>(nullptr);
    }();
    IXO_ASSERT("handler", handler != nullptr);
    return *handler;
}

// The state pushed for a scope and popped after it.
class WorkerStateScope {
public:
    explicit WorkerStateScope(Dispatcher::WorkerState state) : mState(state) { Dispatcher::PushWorkerState(mState); }
    ~WorkerStateScope() { Dispatcher::PopWorkerState(mState); }
    WorkerStateScope(const WorkerStateScope&) = delete;
    WorkerStateScope& operator=(const WorkerStateScope&) = delete;

private:
    Dispatcher::WorkerState mState;
};

} // namespace

// Gives the stream with its prefix already written; the caller adds the text, the line end and the
// flush.
std::ostream& Dispatcher::DebugLine()
{
    return dbgStream << "DispatcherPerLun.cpp"
                     << ": ";
}

// Keeps a reference to the element, which must therefore outlive the context. In WriteTransaction
// the context is gone before the caller deletes the element.
Dispatcher::PostWriteElemContext::PostWriteElemContext(const PostWriteElem& pwe) : mPwe(pwe)
{
    j1ManagerHandler().RegisterContext(this);
}

void Dispatcher::PostWriteElemContext::DisplayContext(std::ostream& os)
{
    os << "PostWritePkt::element context" << std::endl << mPwe;
}

// The order matters: the neighbours are looked up and the counters cleared before any thread
// starts, because the threads use them at once. The result is that of the read threads alone; a
// write thread that cannot be created is logged and does not change it.
StatusCode Dispatcher::Initialize()
{
    Registered<DiskWaitMarker>::Set(this);
    (void)getTimebase(); // the rate the limiter's interval needs
    mWarnLimiter = WarnLimiter(kWarnIntervalUs * timebase_us());
    mTopEnd = TopEnd::GetInstance();
    mWriteJournal = WriteJournal::GetInstance();
    mHostLbaTracker = hostLbaNeighbours().Tracker();
    IXO_ASSERT("myHLBAT", mHostLbaTracker != nullptr);
    mCatManager = CATManager::GetInstance();
    mRequestManager = HRManager::GetInstance();
    mJ1Tags = J1Tag::GetInstance();
    // The bulk write-backs' allocations go to the pool's threads from now on.
    (void)StartAllocationPool(); // always Success
    mActiveWriters = 0;
    StartWriteThreads();
    mActiveReaders = 0;
    const StatusCode result = StartReadThreads();
    // The drains hold their elements until workers exist to take them.
    J1EnableDrainThreads();
    return result;
}

// With four CPUs this makes twelve threads, two of each kind on CPUs 1, 2 and 3, from "tWPBulk1A"
// to "tWPTran3B". With three CPUs or fewer, every CPU gets its four.
void Dispatcher::StartWriteThreads()
{
    const int cpus = vxworks_num_cpus();
    for (int c = 0; c < cpus; ++c) {
        if (c < cpus - kWriteCpus) {
            continue;
        }
        for (const WriteThreadKind kind : {BulkWriter, TransactionalWriter}) {
            for (const char letter : {'A', 'B'}) {
                if (!StartWriteThread(static_cast<UINT32>(c), kind, letter)) {
                    // Leaves only the loop over the letters; the next kind and CPU are still
                    // tried.
                    break;
                }
            }
        }
    }
}

// Returns false only when there is no memory for the start record. A thread that the system
// refuses to create is logged, keeps id 0 and still gives true.
bool Dispatcher::StartWriteThread(UINT32 cpu, WriteThreadKind kind, char letter)
{
    const UINT32 index = mWriteThreadCount++;
    const std::string name = std::string(kind == BulkWriter ? "tWPBulk" : "tWPTran") + char('0' + cpu) + letter;
    auto* start = new (std::nothrow) WriteThreadStartInfo{index, cpu, kind, name};
    // Added before anything can fail, so that the ids stay in step with the thread indices.
    mWriteThreadIds.push_back(0);
    if (start == nullptr) {
        return false;
    }
    const auto word = reinterpret_cast<uintptr_t>(start);
    int tid = 0;
    std::atomic<UINT32>& live = mLiveWriters[kind == TransactionalWriter ? 1 : 0];
    // Counted before the thread exists, because the thread itself takes the count down when it
    // ends; a refused creation takes it back below.
    ++live;
    if (vxworks_thread_create_custom(&tid, name.c_str(), reinterpret_cast<FUNCPTR>(writeDispatcherThread),
                                     static_cast<int>(word), kWriteThreadPriority, kWriteThreadStack) != 0) {
        DebugLine() << name << " was not created\n" << std::flush;
        --live;
        // The new thread owns the start record and deletes it; without a thread it has to be
        // deleted here.
        delete start;
        tid = 0;
    }
    mWriteThreadIds[index] = tid;
    return true;
}

// Runs until a null element arrives. Everything needed from the start record is copied out before
// the record is deleted.
void Dispatcher::ProcessWriteTransactions(WriteThreadStartInfo* start)
{
    const std::unique_ptr<Orderer::OrderInstance> order(new Orderer::OrderInstance(*mWritebackOrderer));
    ThreadLocalStore::Record()[kThreadIndexWord] = static_cast<INT32>(start->index);
    // A new thread takes its creator's place: the start-up thread's core 0.
    IXO_ASSERT_CMP("qvGetCpuPhysId() - 1", qvGetCpuPhysId() - 1, ==, "0", 0);
    const std::string name = start->name;
    const UINT32 cpu = start->cpu;
    const UINT32 index = start->index;
    const WriteThreadKind kind = static_cast<WriteThreadKind>(start->kind);
    delete start;
    if (vxworks_bind_thread(vx::taskIdSelf(), static_cast<int>(cpu)) == OK) {
        DebugLine() << "Dispatcher: bound " << name << " to CPU " << cpu << "\n" << std::flush;
    } else {
        DebugLine() << "Dispatcher: unable to bind tWPThread" << index << " to CPU " << cpu << "\n" << std::flush;
    }
    IXO_ASSERT_CMP("qvGetCpuPhysId() - 1", static_cast<UINT32>(qvGetCpuPhysId() - 1), ==, "cpu", cpu);
    IXO_ASSERT("kind", kind == TransactionalWriter || kind == BulkWriter);
    const bool transIO = kind == TransactionalWriter;
    // Only the bulk writers make the order instance their thread's current one; a transactional
    // writer merely owns its instance.
    if (!transIO) {
        Orderer::OrderInstance::SetCallers(order.get());
    }
    mWorkerList.AddToWorkerList(cpu, kWriteThreadPriority, kWriteAgingTicks);
    for (;;) {
        SlabPostWriteElem* pwe = nullptr;
        {
            int waiting = kWaitingPriority;
            vxworks_code_path_priority_start(&waiting);
            // As with the readers, the thread leaves the list before it blocks, so that an idle
            // writer holds no priority on its core.
            mWorkerList.RemoveFromWorkerList(cpu, kWriteThreadPriority);
            mJ1Tags->WaitForCoalescedPWE(&pwe, transIO);
            // A null element is the order to stop. The thread is already off the worker list, so
            // it only ends its waiting priority and takes itself out of the live count that
            // StopWriteThreads watches.
            if (pwe == nullptr) {
                vxworks_code_path_priority_end(&waiting);
                --mLiveWriters[transIO ? 1 : 0];
                Orderer::OrderInstance::SetCallers(nullptr); // the instance ends with the thread
                return;
            }
            ++mActiveWriters;
            mWorkerList.AddToWorkerList(cpu, kWriteThreadPriority, kWriteAgingTicks);
            vxworks_code_path_priority_end(&waiting);
        }
        // False means the journal has sent the element round again. Another write thread may
        // already have it, so it is neither deleted nor touched here.
        if (WriteTransaction(*pwe)) {
            delete pwe;
        }
        --mActiveWriters;
    }
}

// Sends one null element for each live thread. A thread ends on the first one it takes, so each
// kind's queue gets exactly as many as it has threads. Normal priority puts them behind the
// elements already queued.
void Dispatcher::StopWriteThreads()
{
    for (const bool transIO : {false, true}) {
        for (UINT32 n = mLiveWriters[transIO ? 1 : 0].load(); n > 0; --n) {
            const PostWriteElem* none = nullptr;
            const STATUS sent =
                vx::msgQSend(transIO ? mJ1Tags->drainMsgQTrans : mJ1Tags->drainMsgQBulk,
                             reinterpret_cast<const char*>(&none), sizeof none, WAIT_FOREVER, vx::MSG_PRI_NORMAL);
            IXO_ASSERT_CMP("sent", sent, ==, "OK", OK);
        }
    }
    // Polls once per tick, since a writer may still be finishing an element, including its
    // throttling sleep.
    while (mLiveWriters[0].load() + mLiveWriters[1].load() != 0) {
        (void)vx::taskDelay(1);
    }
}

// Returns true if the caller is to delete the element, false if it has gone back to the write
// threads.
bool Dispatcher::WriteTransaction(SlabPostWriteElem& pwe)
{
    IOTracker iot(IOTracker::WRITE);
    iot.mFlags |= kWriteBackTransaction;
    // The tracker lives on this call's stack, so the pointer is good only for this pass; every
    // pass sets its own.
    pwe.setIot = &iot;
    traced() << "DispatchWrite: PostWriteRequest() sectors=" << pwe.totalLength << std::endl;
    const PostWriteElemContext context(pwe);
    IXO_ASSERT_CMP("myPacket->GetNumEntries()", pwe.GetNumEntries(), >, "0", 0u);
    const bool locked = LockAndWriteBack(pwe);
    // A failed write-back is not complete unless the journal ends it for
    // lack of space: the journal sends the element round again with its
    // tags kept, and only a completed element's failures reach its requests.
    if (!WriteJournal::WritesAgain(pwe)) {
        MapEntryStatuses(pwe);
        Throttle(pwe);
        ++mTopEnd->postJ1WriteCount;
    }
    StatusCode completed = StatusCode::Success;
    {
        const WorkerStateScope state(WorkerPostWriteComplete);
        completed = mWriteJournal->PostWriteComplete(pwe, locked);
        traced() << "DispatchWrite: PostWriteComplete()" << std::endl;
    }
    return completed.value != StatusCode::RetryRequest;
}

// Returns whether the ranges were locked, not whether the data was written; PostWriteComplete
// needs to know the former. The status of WriteData serves only the trace and the warning here, as
// requests get their failures from the entries.
bool Dispatcher::LockAndWriteBack(PostWriteElem& pwe)
{
    StatusCode status = StatusCode::Success;
    {
        const WorkerStateScope state(WorkerLockingHlbat);
        status = mHostLbaTracker->LockRangeMultiple(pwe, SystemDrivePackInfo.mClusterSectorBits, true, true);
        traced() << "DispatchWrite: LockRangeMultiple() status=" << status << std::endl;
    }
    const bool locked = status.ok();
    if (locked) {
        const WorkerStateScope state(WorkerCatWriteData);
        status = mCatManager->WriteData(pwe, false);
        traced() << "DispatchWrite: WriteData() status=" << status << std::endl;
    } else {
        AbandonLock(*mHostLbaTracker, pwe, status);
    }
    if (status.failed()) {
        WarnWriteFailed(status);
    }
    return locked;
}

// Handles a lock that got only part of the way: entries that already have a cto are unlocked, and
// the pointer is cleared so that it is not unlocked again. An entry that failed on its own keeps
// its own status.
void Dispatcher::AbandonLock(HostLbaTracker& cache, PostWriteElem& pwe, StatusCode status)
{
    // Nothing was written: every entry carries the lock's failure, so that
    // the journal decides on the element's data and tags.
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        PostWriteElem::Entry& entry = pwe.entries[i];
        if (entry.cto != nullptr) {
            cache.UnlockRange(entry.cto, false);
            entry.cto = nullptr;
        }
        if (entry.status.ok()) {
            entry.status = status;
        }
    }
}

// The limiter is shared by all write threads, so the lock covers both its decision and the
// printing of the line.
void Dispatcher::WarnWriteFailed(StatusCode status)
{
    ReentrantLockObject::LockInstance hold(&mWarningLock);
    if (mWarnLimiter.warnNowDefault()) {
        DebugLine() << "Dispatcher: write (partially) failed " << status << "\n" << std::flush;
    }
}

// Narrows every entry failure to one of two results: OutOfSpace for lack of space, WriteError for
// the rest.
StatusCode Dispatcher::RequestStatusFor(StatusCode entryStatus)
{
    return PostWriteElem::LacksSpace(entryStatus) ? StatusCode::OutOfSpace : StatusCode::WriteError;
}

void Dispatcher::MapEntryStatuses(PostWriteElem& pwe)
{
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        const PostWriteElem::Entry& entry = pwe.entries[i];
        // The first failure stays. If two entries share a request and the first lacks space while
        // the second fails otherwise, the request ends with OutOfSpace. Entries without a request
        // are passed over.
        if (entry.request != nullptr && entry.request->status.ok() && entry.status.failed()) {
            entry.request->status = RequestStatusFor(entry.status);
        }
    }
}

// One-at-a-time mode counts a write even with a limit of 0, while synchronous mode needs a limit.
// Sleeping also requires a first request that succeeded and newly written clusters. With both
// modes set the write may sleep but is not counted as throttled.
Dispatcher::ThrottleDecision Dispatcher::DecideThrottle(const ThrottleInput& in)
{
    ThrottleDecision decision;
    decision.counted = in.oneAtATime || (in.synchronous && in.limitTicks != 0);
    decision.sleeps = decision.counted && in.firstSucceeded && in.wroteNewClusters;
    decision.throttledCount = decision.sleeps && !in.oneAtATime;
    return decision;
}

// The sleep fills up the time since the oldest request to the limit. With a limit of 50 and an
// oldest tick of 1000, tick 1030 gives 20 and tick 1060 gives 0; a clock behind the oldest tick
// counts as no time elapsed and gives the full 50.
UINT32 Dispatcher::ThrottleSleepTicks(UINT64 oldestTick, UINT64 nowTick, UINT32 limitTicks)
{
    const UINT64 elapsed = nowTick > oldestTick ? nowTick - oldestTick : 0;
    return elapsed < limitTicks ? static_cast<UINT32>(limitTicks - elapsed) : 0;
}

// The larger of the two limits wins. Throttle reads it twice, and if it has dropped to 0 by the
// second time there is no sleep.
UINT32 Dispatcher::ThrottleLimitTicks() const
{
    return std::max(mRequestManager->nonCMThrottleTicks.load(), mRequestManager->cmThrottleTicks.load());
}

void Dispatcher::Throttle(const PostWriteElem& pwe)
{
    // The element needs at least one entry, which WriteTransaction has asserted. If the first
    // entry has no request the write may be counted, but it does not sleep.
    const ClientRequest* first = pwe.entries[0].request;
    const ThrottleInput in{mTopEnd->SynchronousModeSet(), mTopEnd->OneAtATimeModeSet(), ThrottleLimitTicks(),
                           first != nullptr && first->status.ok(), pwe.wroteNewClusters};
    const ThrottleDecision decision = DecideThrottle(in);
    if (!decision.counted) {
        return;
    }
    ++(in.oneAtATime ? mTopEnd->oneAtATimeWriteCount : mTopEnd->syncWriteCount);
    if (!decision.sleeps) {
        return;
    }
    if (decision.throttledCount) {
        ++mTopEnd->throttledSyncWriteCount;
    }
    // Starts at the largest value so that any request lowers it. A decision to sleep implies that
    // the first entry has a request, so a real tick is found.
    UINT64 oldest = ~UINT64{0};
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        if (const ClientRequest* request = pwe.entries[i].request) {
            oldest = std::min(oldest, request->creationTick);
        }
    }
    const UINT32 sleep = ThrottleSleepTicks(oldest, vx::tickGet(), ThrottleLimitTicks());
    if (sleep != 0) {
        const unsigned long long before = getTimebase();
        (void)vx::taskDelay(static_cast<int>(sleep));
        // Records the time actually slept, in microseconds, which can differ from the ticks asked
        // for.
        mHostLbaTracker->writeThrottleDelayTimings.Add(static_cast<UINT32>(ticksToUs(getTimebase() - before)));
    }
    traced() << "DispatchWrite: THREAD_DELAY()" << std::endl;
}
