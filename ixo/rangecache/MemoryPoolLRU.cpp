// The LRU of a memory pool: its two lists of cache range objects, the
// eviction walk and list trimming, the record of the last walk, the
// eviction statistics and the printers. Objects reach the lists only
// through their range cache, which owns the pool.
#include <algorithm>
#include <mutex>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

extern Trace MPTraceCROtrim;
extern Trace MPTraceAllInfo;
extern Trace MPTraceVRBLFlow;

PerfAccumulator MemoryPool::LRU::mEvictionPerf;
PerfAccumulator MemoryPool::LRU::mEvictionOnProc;
PerfAccumulator MemoryPool::LRU::mUnsplitPerf;
PerfAccumulator MemoryPool::LRU::mScanLruListPerf;
LinearAccumulator MemoryPool::LRU::mPopulateZmdtSnapNumCROs(1);

namespace {

using CRO = CacheRangeTracker::CacheRangeObject;

constexpr UINT32 kDumpedEnds = 2;
// The eviction walk runs at this code-path priority while it holds the
// cache's tracker lock.
constexpr int kEvictionPriority = 116;
// How often the walk looks at its processor time, and what it may spend.
constexpr UINT32 kOnProcCheckLoops = 2048;
constexpr UINT64 kMaxWalkOnProcUs = 15000000;
constexpr unsigned kPerfPrecision = 2;

const char* truth(bool value) { return value ? "TRUE" : "FALSE"; }

CRO::DL_CRO_NODE& nodeOf(dNode* node) { return *static_cast<CRO::DL_CRO_NODE*>(node); }

CRO& objectOf(dNode* node)
{
    CRO* object = nodeOf(node).itMyself.get();
    IXO_ASSERT("itCRO", object != nullptr);
    return *object;
}

// Microseconds between two readings of a fast-tick clock; 0 unless the end
// is after the start.
UINT32 microsecondsBetween(UINT64 start, UINT64 end)
{
    const UINT64 perUs = timebase_us();
    if (end <= start || perUs == 0) {
        return 0;
    }
    return static_cast<UINT32>(std::min<UINT64>((end - start) / perUs, 0xFFFFFFFF));
}

// Nobody but the lists refers to the store, and it holds no unwritten data.
// The dirty count is read first: the journal pins a range before it marks it
// clean, so a clean range it pins shows its reference by then.
bool unusedAndClean(CRO& object)
{
    if (object.mDirty != 0) {
        return false;
    }
    return object.pStore->GetRefCount() == object.pStore->GetLRUCount();
}

} // namespace

MemoryPool::LRU::LastFreeContext::LastFreeContext() : mTime(getTimebase()) {}

void MemoryPool::LRU::LastFreeContext::Dump(std::ostream& os) const
{
    const UINT64 now = getTimebase();
    const UINT64 ago = now < mTime ? 0 : ticksToUs(now - mTime);
    os << "MemoryPool::LRU::LastFreeContext::" << mFunctionName << " (" << mLRUName << ")" << std::endl;
    os << "  blocksReqd = " << mBlocksRequested << ", blocksFreed = " << mBlocksFreed << ", loopsDone = " << mLoopsDone
       << ", maxLoops = " << mMaxLoops << ", ignoreDirty = " << (mIgnoreDirty ? 1 : 0) << std::endl;
    os << "Last ran at fast tick count " << mTime << " (";
    TimeDumper(ago, 2).dump(os, 2) << " ago) in thread " << HexPrint{mThreadId, 2} << " ("
                                   << threadNameOf(static_cast<int>(mThreadId)) << ") on LRU list " << hex(pList)
                                   << std::endl;
}

LRUContext::LRUContext(const char* functionName, const char* lruName, const MemoryPool::LRU::CroList* list,
                       UINT32 blocksReqd, const UINT32* blocksFreed, const UINT32* loopsDone, const UINT32* maxLoops,
                       bool ignoreDirty)
    : mFunctionName(functionName), mLRUName(lruName), pList(list), mBlocksReqd(blocksReqd), pBlocksFreed(blocksFreed),
      pLoopsDone(loopsDone), pMaxLoops(maxLoops), mIgnoreDirty(ignoreDirty)
{
}

void LRUContext::DisplayContext(std::ostream& os)
{
    os << "MemoryPool::LRU context::" << mFunctionName << " (" << mLRUName << ")" << std::endl;
    os << "LRUList = " << hex(pList) << " blocksReqd = " << mBlocksReqd << ", blocksFreed = " << *pBlocksFreed
       << ", loopsDone = " << *pLoopsDone << ", maxLoops = " << *pMaxLoops
       << ", ignoreDirty = " << (mIgnoreDirty ? 1 : 0) << std::endl;
}

MemoryPool::LRU::LRU() : mLock("", MemoryPool::kLRULockLevel) {}

void MemoryPool::LRU::AddToLRU(CRO& object, bool preferRetain)
{
    IXO_ASSERT("!itCRO->mDeleted", !object.mDeleted);
    AddToLRU(object, preferRetain ? &mPreferRetainList : &mPreferEvictList);
}

void MemoryPool::LRU::AddToLRU(CRO& object, CroList* list)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    ApplyQueuedMarks();
    IXO_ASSERT("!itCRO->mLRUNode.active", !object.mLRUNode.active);
    IXO_ASSERT("itCRO->lruChain == NULL", object.lruChain == nullptr);
    IXO_ASSERT("lruChain == &mPreferEvictList || lruChain == &mPreferRetainList",
               list == &mPreferEvictList || list == &mPreferRetainList);
    object.lruChain = list;
    list->push_back(&object.mLRUNode);
    object.mLRUNode.active = true;
    qvAtomicInc32(&object.pStore->mLRUCount);
}

void MemoryPool::LRU::RemoveFromLRU(CRO& object)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    ApplyQueuedMarks();
    IXO_ASSERT("itCRO->mLRUNode.active", object.mLRUNode.active);
    IXO_ASSERT("itCRO->lruChain != NULL", object.lruChain != nullptr);
    qvAtomicDec32(&object.pStore->mLRUCount);
    object.mLRUNode.active = false;
    object.lruChain->remove(&object.mLRUNode);
    object.lruChain = nullptr;
}

void MemoryPool::LRU::MarkMostRecentlyUsed(CRO& object)
{
    CheckMarkable(object);
    if (QueueMark(object)) {
        return;
    }
    ReentrantLockObject::LockInstance hold(&mLock);
    ApplyQueuedMarks();
    MoveToEnd(object);
}

bool MemoryPool::LRU::QueueMark(CRO& object)
{
    // The lookup that marks has read its core once, at its start.
    CoreMarks& queue = mCoreMarks[IdleMonitor::CallingCore()];
    std::lock_guard<PolledWordLock> hold(queue.mLock);
    if (queue.mCount == kQueuedMarks) {
        return false;
    }
    // Stamped under the queue's lock, so that each queue is in stamp order.
    queue.mMarks[queue.mCount++] = {&object, mMarkClock.fetch_add(1, std::memory_order_relaxed)};
    return true;
}

void MemoryPool::LRU::ApplyQueuedMarks()
{
    // While an assertion is handled a halted task may hold a queue: the
    // lists stay as they are.
    if (LockObjectBase::Bypassed()) {
        return;
    }
    Mark marks[kNumCores * kQueuedMarks];
    size_t count = 0;
    {
        std::unique_lock<PolledWordLock> holds[kNumCores];
        for (unsigned core = 0; core < kNumCores; ++core) {
            CoreMarks& queue = mCoreMarks[core];
            holds[core] = std::unique_lock<PolledWordLock>(queue.mLock);
            count = std::copy_n(queue.mMarks, queue.mCount, marks + count) - marks;
            queue.mCount = 0;
        }
    }
    // The stamps of one drain lie within a few queues' length of each other.
    std::sort(marks, marks + count,
              [](const Mark& a, const Mark& b) { return static_cast<INT32>(a.mStamp - b.mStamp) < 0; });
    for (size_t i = 0; i < count; ++i) {
        MoveToEnd(*marks[i].mObject);
    }
}

// An object leaves its list only under the LRU lock, after the queued marks
// are applied, and is marked only while its range lock is held: a queued
// object is still on its list.
void MemoryPool::LRU::MoveToEnd(CRO& object)
{
    CheckMarkable(object);
    object.lruChain->remove(&object.mLRUNode);
    object.lruChain->push_back(&object.mLRUNode);
}

void MemoryPool::LRU::CheckMarkable(const CRO& object) const
{
    IXO_ASSERT("itCRO->mLRUNode.active", object.mLRUNode.active);
    IXO_ASSERT("itCRO->lruChain == &mPreferEvictList || itCRO->lruChain == &mPreferRetainList",
               object.lruChain == &mPreferEvictList || object.lruChain == &mPreferRetainList);
}

UINT32 MemoryPool::LRU::freeLeastRecentlyUsedInternal(CroList& lruChain, UINT32 blocksReqd, bool ignoreDirty)
{
    EvictionWalk walk{lruChain, blocksReqd, ignoreDirty};
    const UINT64 start = getTimebase();
    walk.mStartOnProc = getOnProcTime(0);
    {
        mLock.Lock();
        walk.mMaxLoops = lruChain.size();
        LRUContext context("freeLeastRecentlyUsed", mLock.GetName(), &lruChain, blocksReqd, &walk.mFreed, &walk.mLoops,
                           &walk.mMaxLoops, ignoreDirty);
        MemoryPoolDiagnosticsHandler.RegisterContext(&context);
        if (lruChain.empty()) {
            RecordLastFree(walk);
            mLock.LockRelease();
        } else {
            WalkUnderTrackerLock(walk);
        }
    }
    mEvictionOnProc.Add(microsecondsBetween(walk.mStartOnProc, getOnProcTime(0)));
    mEvictionPerf.Add(microsecondsBetween(start, getTimebase()));
    return walk.mFreed;
}

void MemoryPool::LRU::WalkUnderTrackerLock(EvictionWalk& walk)
{
    // Every object on a pool's lists belongs to the cache that owns the pool;
    // holding its tracker lock exclusively keeps every set of it still.
    CacheRangeTracker* tracker = objectOf(walk.mList.front()).pCrtSet->pTracker;
    mLock.LockRelease();
    int priority = kEvictionPriority;
    vxworks_code_path_priority_start(&priority);
    tracker->mTrackerLock.LockExclusive();
    const bool held = RunPasses(walk);
    RecordLastFree(walk);
    if (held) {
        mLock.LockRelease();
    }
    tracker->mTrackerLock.LockRelease();
    vxworks_code_path_priority_end(&priority);
}

bool MemoryPool::LRU::RunPasses(EvictionWalk& walk)
{
    for (;;) {
        mLock.Lock();
        // No hit marks while the tracker lock is held exclusively.
        ApplyQueuedMarks();
        if (walk.mList.empty() || !Pass(walk)) {
            return true;
        }
        if (walk.mFreed >= walk.mBlocksReqd || walk.mLoops >= walk.mMaxLoops) {
            return false;
        }
    }
}

bool MemoryPool::LRU::Pass(EvictionWalk& walk)
{
    CroList& list = walk.mList;
    dNode* const first = list.front();
    for (;;) {
        ++walk.mLoops;
        CheckOnProcTime(walk);
        CRO& object = objectOf(list.front());
        IXO_ASSERT("itCRO->lruChain == &lruChain", object.lruChain == &list);
        if (IsCandidate(object)) {
            EvictFirst(walk, object);
            return true;
        }
        // Skipped objects keep their order behind those not yet visited.
        dNode* skipped = list.front();
        list.remove(skipped);
        list.push_back(skipped);
        if (list.front() == first || walk.mLoops >= walk.mMaxLoops) {
            return false;
        }
    }
}

void MemoryPool::LRU::CheckOnProcTime(const EvictionWalk& walk)
{
    if (walk.mLoops % kOnProcCheckLoops != 0) {
        return;
    }
    const UINT64 spentUs = microsecondsBetween(walk.mStartOnProc, getOnProcTime(0));
    IXO_ASSERT_CMP("onProcUs", spentUs, <=, "15000000", kMaxWalkOnProcUs);
}

bool MemoryPool::LRU::IsCandidate(CRO& object)
{
    // Dirty or pinned objects are never evicted, whatever the caller asks:
    // their destructor refuses them.
    return !LockObjectBase::Bypassed() && !object.mLock.IsHeld() && unusedAndClean(object);
}

void MemoryPool::LRU::EvictFirst(EvictionWalk& walk, CRO& object)
{
    CroList& list = walk.mList;
    IXO_ASSERT("itCRO == lruChain.begin()", list.front() == &object.mLRUNode);
    list.remove(&object.mLRUNode);
    const bool gotLock = object.mLock.TryLockExclusive().ok();
    if (!gotLock || !unusedAndClean(object)) {
        KeepChanged(list, object, gotLock);
        return;
    }
    IXO_ASSERT("!itCRO->IsInJ2()", !object.IsInJ2());
    object.mLRUNode.active = false;
    object.lruChain = nullptr;
    DataStore& store = *object.pStore;
    if (store.GetRefCount() == 1) {
        walk.mFreed += store.NumBlocks();
    }
    qvAtomicDec32(&store.mLRUCount);
    mLock.LockRelease();
    // The tree is keyed by the covered range, which a narrowed object keeps
    // apart from the wider range of the store it shares.
    CacheRangeTracker::CRTSet& set = *object.pCrtSet;
    eraseAndSplay(set.mSplayRoot, object.GetRangeBase(), object.GetRangeEnd());
    set.mCroList.remove(&object);
    // The destructor releases the store and the range lock held here.
    delete &object;
}

void MemoryPool::LRU::KeepChanged(CroList& list, CRO& object, bool gotLock)
{
    if (dataTracing(MPTraceVRBLFlow)) {
        threadPrefix(MPTraceVRBLFlow) << "LRU: CRO locked/changed underneath us, itCRO->pStore->GetRefCount = "
                                      << object.pStore->GetRefCount()
                                      << ", itCRO->pStore->GetLRUCount = " << object.pStore->GetLRUCount()
                                      << ", itCRO->mDirty = " << truth(object.mDirty != 0)
                                      << ", gotLock = " << truth(gotLock) << std::endl;
    }
    list.push_back(&object.mLRUNode);
    if (gotLock) {
        object.mLock.LockRelease();
    }
    mLock.LockRelease();
}

void MemoryPool::LRU::RecordLastFree(const EvictionWalk& walk)
{
    mLastFree.mFunctionName = "freeLeastRecentlyUsed";
    mLastFree.mLRUName = mLock.GetName();
    mLastFree.mBlocksRequested = walk.mBlocksReqd;
    mLastFree.mBlocksFreed = walk.mFreed;
    mLastFree.mLoopsDone = walk.mLoops;
    mLastFree.mMaxLoops = walk.mMaxLoops;
    mLastFree.mIgnoreDirty = walk.mIgnoreDirty;
    mLastFree.mTime = getTimebase();
    mLastFree.mThreadId = static_cast<UINT32>(vx::taskIdSelf());
    mLastFree.pList = &walk.mList;
}

UINT32 MemoryPool::LRU::reduceCROusage(UINT32 count, UINT32 retainLimit, UINT32 evictLimit)
{
    const bool bulk = mPreferEvictList.size() > evictLimit ||
                      (mPreferRetainList.size() <= retainLimit && mPreferEvictList.size() > mPreferRetainList.size());
    CroList& list = bulk ? mPreferEvictList : mPreferRetainList;
    const UINT32 originalLength = list.size();
    const UINT32 freed = freeLeastRecentlyUsedInternal(list, count, false);
    if ((freed < count || MPTraceCROtrim.IsTracing()) && dataTracing(MPTraceAllInfo)) {
        threadPrefix(MPTraceAllInfo) << "LRU: reduceCROusage: asked to reduce " << count << " and managed " << freed
                                     << " (" << (bulk ? "BULK" : "TRANS") << " "
                                     << "freeLRUI"
                                     << " "
                                     << " originalLen/finalLen=" << originalLength << "/" << list.size() << ")"
                                     << std::endl;
    }
    return freed;
}

void MemoryPool::LRU::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    PerfAccumulator* const timings[] = {&mEvictionPerf, &mEvictionOnProc, &mUnsplitPerf, &mScanLruListPerf};
    if (reset) {
        for (PerfAccumulator* timing : timings) {
            timing->Reset();
        }
        mPopulateZmdtSnapNumCROs.Reset();
        return;
    }
    const char* const headings[] = {"LRU eviction timing:", "LRU eviction OnProc timing:", "LRU unsplit timing:",
                                    "ZMDT snapshot buffer population (LRU List ZMDT scan) OnProc timing:"};
    for (size_t i = 0; i < std::size(timings); ++i) {
        os << headings[i] << std::endl;
        timings[i]->Dump(os, !summary, kPerfPrecision);
    }
    os << "Number of CROs per ZMDT snapshot buffer population operation:" << std::endl;
    mPopulateZmdtSnapNumCROs.Dump(os, !summary);
}

void MemoryPool::LRU::DumpBlocksList(std::ostream& os, const CroList& list, UINT32 count, bool fromFirst)
{
    dNode* node = fromFirst ? list.front() : list.back();
    for (UINT32 printed = 0; printed < count && node != nullptr; ++printed) {
        os << objectOf(node);
        node = fromFirst ? node->dnode_next : node->dnode_previous;
    }
}

void MemoryPool::LRU::DumpFirstAndLastBlocks(std::ostream& os)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    ApplyQueuedMarks();
    struct Group {
        const char* end;
        const char* name;
        const CroList& list;
        bool fromFirst;
    };
    const Group groups[] = {{"First ", " locks of prefer-retain list ", mPreferRetainList, true},
                            {"Last ", " locks of prefer-retain list ", mPreferRetainList, false},
                            {"First ", " locks of prefer-evict list ", mPreferEvictList, true},
                            {"Last ", " locks of prefer-evict list ", mPreferEvictList, false}};
    bool first = true;
    for (const Group& group : groups) {
        if (!first) {
            os << std::endl;
        }
        first = false;
        os << group.end << kDumpedEnds << group.name << "(address " << hex(&group.list) << " length "
           << group.list.size() << "):" << std::endl;
        DumpBlocksList(os, group.list, kDumpedEnds, group.fromFirst);
    }
}

std::ostream& operator<<(std::ostream& os, MemoryPool::LRU& lru)
{
    os << std::endl << "MEMORY POOL LRU'S STATE" << std::endl << std::endl;
    os << "mPreferEvictList = " << hex(&lru.mPreferEvictList) << std::endl;
    os << "mPreferRetainList = " << hex(&lru.mPreferRetainList) << std::endl << std::endl;
    os << "CROs on the LRUs: " << lru.mPreferEvictList.size() + lru.mPreferRetainList.size()
       << ", bulk = " << lru.mPreferEvictList.size() << ", transactional = " << lru.mPreferRetainList.size()
       << std::endl
       << std::endl;
    os << "Last LRU-freeing operation:" << std::endl;
    lru.mLastFree.Dump(os);
    lru.DumpFirstAndLastBlocks(os);
    return os;
}
