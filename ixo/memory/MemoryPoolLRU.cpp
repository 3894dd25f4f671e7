// The LRU of a memory pool: its two lists of cache range objects, the
// eviction walk and list trimming, and the record of the last walk. Objects
// reach the lists only through the range caches, which put them there.
#include <algorithm>

#include "ixo/debug/Trace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/MemoryPool.h"
#include "ixo/memory/TimeDumper.h"
#include "platform/vx/taskLib.h"

extern Trace MPTraceCROtrim;
extern Trace MPTraceAllInfo;

namespace {

constexpr UINT32 kDumpedEnds = 2;

HexPrint hex(const void* address) { return HexPrint{reinterpret_cast<uintptr_t>(address), 2}; }

} // namespace

// Starting from the current time means a dump made before any walk shows the age of this record,
// not a span counted from tick zero.
MemoryPool::LRU::LastFreeContext::LastFreeContext() : mTime(getTimebase()) {}

void MemoryPool::LRU::LastFreeContext::Dump(std::ostream& os) const
{
    const UINT64 now = getTimebase();
    // The ticks are unsigned, so a start time later than now would wrap to a huge age; it is shown
    // as 0 instead.
    const UINT64 ago = now < mTime ? 0 : ticksToUs(now - mTime);
    os << "MemoryPool::LRU::LastFreeContext::" << mFunctionName << " (" << mLRUName << ")" << std::endl;
    os << "  blocksReqd = " << mBlocksRequested << ", blocksFreed = " << mBlocksFreed << ", loopsDone = " << mLoopsDone
       << ", maxLoops = " << mMaxLoops << ", ignoreDirty = " << (mIgnoreDirty ? 1 : 0) << std::endl;
    os << "Last ran at fast tick count " << mTime << " (";
    TimeDumper(ago, 2).dump(os, 2) << " ago) in thread " << HexPrint{mThreadId, 2} << " ("
                                   << threadNameOf(static_cast<int>(mThreadId)) << ") on LRU list " << hex(pList)
                                   << std::endl;
}

MemoryPool::LRU::LRU() : mLock("", MemoryPool::kLRULockLevel) {}

// Takes the lock itself, so reduceCROusage calls it without holding it. The lock covers the whole
// record, which keeps the fields of two concurrent walks from mixing. There is one record for both
// lists, and each call overwrites it. For an empty list and a request of 5, it holds 5 requested,
// 0 freed, 0 loops done and a maximum of 0.
UINT32 MemoryPool::LRU::freeLeastRecentlyUsedInternal(CroList& lruChain, UINT32 blocksReqd, bool ignoreDirty)
{
    ReentrantLockObject::LockInstance hold(&mLock);
    // Nothing puts objects on the lists before the range caches exist.
    // TODO(rangecache): the eviction walk over the list's objects.
    QV_ASSERT(lruChain.empty());
    const UINT32 maxLoops = lruChain.size();
    mLastFree.mFunctionName = "freeLeastRecentlyUsed";
    mLastFree.mLRUName = mLock.GetName();
    mLastFree.mBlocksRequested = blocksReqd;
    mLastFree.mBlocksFreed = 0;
    mLastFree.mLoopsDone = 0;
    mLastFree.mMaxLoops = maxLoops;
    mLastFree.mIgnoreDirty = ignoreDirty;
    mLastFree.mTime = getTimebase();
    mLastFree.mThreadId = static_cast<UINT32>(vx::taskIdSelf());
    // Identifies which list was walked; Dump prints this address without following it.
    mLastFree.pList = &lruChain;
    return 0;
}

// Takes from one list per call and does not turn to the other when the first yields too little.
// The caller learns of a shortfall from the returned count.
UINT32 MemoryPool::LRU::reduceCROusage(UINT32 count, UINT32 retainLimit, UINT32 evictLimit)
{
    // The prefer-evict list is chosen when it is over its own limit, or when the retain list is
    // within its limit and is the shorter one. With retainLimit 100 and evictLimit 50, 60 evict
    // entries choose it at once, and 40 evict against 30 retain entries choose it by the second
    // test. With 40 against 120, the retain list is over its limit and is chosen.
    const bool bulk = mPreferEvictList.size() > evictLimit ||
                      (mPreferRetainList.size() <= retainLimit && mPreferEvictList.size() > mPreferRetainList.size());
    CroList& list = bulk ? mPreferEvictList : mPreferRetainList;
    // Read before the walk so that the trace can show the length on both sides of it.
    const UINT32 originalLength = list.size();
    const UINT32 freed = freeLeastRecentlyUsedInternal(list, count, false);
    // A shortfall is enough reason to trace, while a full success is reported just when the trim
    // trace is on. Either way MPTraceAllInfo must be tracing too, since the message goes there.
    if ((freed < count || MPTraceCROtrim.IsTracing()) && dataTracing(MPTraceAllInfo)) {
        threadPrefix(MPTraceAllInfo) << "LRU: reduceCROusage: asked to reduce " << count
                       << " and managed " << freed << " (" << (bulk ? "BULK" : "TRANS") << " " << "freeLRUI" << " "
                       << " originalLen/finalLen=" << originalLength << "/" << list.size() << ")" << std::endl;
    }
    return freed;
}

void MemoryPool::LRU::DumpFirstAndLastBlocks(std::ostream& os)
{
    // Held for the whole dump, so the lengths of all four groups belong to one moment.
    ReentrantLockObject::LockInstance hold(&mLock);
    struct Group {
        const char* end;
        const char* name;
        // A reference, because the dump prints the list's address and a copy would show the wrong
        // one.
        const CroList& list;
    };
    const Group groups[] = {{"First ", " locks of prefer-retain list ", mPreferRetainList},
                            {"Last ", " locks of prefer-retain list ", mPreferRetainList},
                            {"First ", " locks of prefer-evict list ", mPreferEvictList},
                            {"Last ", " locks of prefer-evict list ", mPreferEvictList}};
    // Puts an empty line between groups but none before the first.
    bool first = true;
    for (const Group& group : groups) {
        if (!first) {
            os << std::endl;
        }
        first = false;
        os << group.end << kDumpedEnds << group.name << "(address " << hex(&group.list) << " length "
           << group.list.size() << "):" << std::endl;
        // TODO(rangecache): the objects at the list's ends.
    }
}

// The LRU is taken as non-const because DumpFirstAndLastBlocks locks it.
std::ostream& operator<<(std::ostream& os, MemoryPool::LRU& lru)
{
    os << std::endl << "MEMORY POOL LRU'S STATE" << std::endl << std::endl;
    os << "mPreferEvictList = " << hex(&lru.mPreferEvictList) << std::endl;
    os << "mPreferRetainList = " << hex(&lru.mPreferRetainList) << std::endl << std::endl;
    // Here "bulk" is the prefer-evict list and "transactional" the prefer-retain list, matching
    // BULK and TRANS in the reduceCROusage trace.
    os << "CROs on the LRUs: " << lru.mPreferEvictList.size() + lru.mPreferRetainList.size()
       << ", bulk = " << lru.mPreferEvictList.size() << ", transactional = " << lru.mPreferRetainList.size() << std::endl
       << std::endl;
    os << "Last LRU-freeing operation:" << std::endl;
    lru.mLastFree.Dump(os);
    lru.DumpFirstAndLastBlocks(os);
    return os;
}
