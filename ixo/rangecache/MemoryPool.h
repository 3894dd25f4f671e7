// The memory pool of data blocks behind a range cache: a fixed set of
// equal blocks carved once from a heap block, from the caller's memory or
// (SharedMemoryPool) from a named shared region of the kernel. It hands
// blocks out inside data stores and takes each back when its last
// DataBlock goes. When too few are free it has its LRU evict cached
// ranges, whose blocks then come back, and waits and retries if that is
// not enough.
//
// Locks, in nesting order: the get-block lock (one starved caller evicts at
// a time), the pool lock (the free store and its count), the LRU lock.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/PolledWordLock.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/DataBlockPool.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/ZmdtSnapRecords.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/sdLib.h"

class MemoryPool : public DataBlockPool {
public:
    static constexpr unsigned long kGetBlockLockLevel = 63;
    static constexpr unsigned long kPoolLockLevel = 64;
    static constexpr unsigned long kLRULockLevel = 65;

    // The pool's lists of the cache range objects whose data lies in its
    // blocks, least recently used first.
    class LRU {
    public:
        // The cache range objects carry their own list nodes.
        using CroList = dList<dNode>;

        // What the last eviction walk did.
        struct LastFreeContext {
            LastFreeContext();
            void Dump(std::ostream& os) const;

            std::string mFunctionName = "none";
            std::string mLRUName = "none";
            UINT32 mBlocksRequested = 0;
            UINT32 mBlocksFreed = 0;
            UINT32 mLoopsDone = 0;
            UINT32 mMaxLoops = 0;
            bool mIgnoreDirty = false;
            UINT64 mTime;
            UINT32 mThreadId = 0;
            const CroList* pList = nullptr;
        };

        LRU();
        // The lists are not visited: their objects' cache has taken them off.
        ~LRU() = default;
        LRU(const LRU&) = delete;
        LRU& operator=(const LRU&) = delete;

        // List operations, each under the LRU lock; an object is on one
        // list at most, at the most-recently-used end when added or marked.
        void AddToLRU(CacheRangeTracker::CacheRangeObject& object, bool preferRetain);
        // The list must be one of the two.
        void AddToLRU(CacheRangeTracker::CacheRangeObject& object, CroList* list);
        void RemoveFromLRU(CacheRangeTracker::CacheRangeObject& object);
        // A hit's move waits in its core's queue, so that hits on different
        // sets share no lock; the caller holds the object's range lock.
        void MarkMostRecentlyUsed(CacheRangeTracker::CacheRangeObject& object);
        // Moves the queued objects, in the order they were marked; with the
        // LRU lock held. Whatever reads or changes the lists calls it first,
        // so their order is the one the marks made.
        void ApplyQueuedMarks();

        // Deletes least recently used objects that nobody uses (unlocked,
        // clean, unpinned, their store referred to only from the lists); the
        // blocks they release, in pool blocks. Dirty objects stay whatever
        // ignoreDirty says: it is only recorded.
        UINT32 freeLeastRecentlyUsedInternal(CroList& lruChain, UINT32 blocksReqd, bool ignoreDirty);
        UINT32 reduceCROusage(UINT32 count, UINT32 retainLimit, UINT32 evictLimit);

        // The eviction statistics, shared by every pool: printed, or reset
        // without printing.
        static void PerfInfo(std::ostream& os, bool summary, bool reset);
        // Up to count objects from the list's first (or last) one; no lock.
        static void DumpBlocksList(std::ostream& os, const CroList& list, UINT32 count, bool fromFirst);
        void DumpFirstAndLastBlocks(std::ostream& os);

        // The zone metadata snapshot's share (MemoryPoolZmdtSnap.cpp).
        // What re-reading a snapshot asks of the zones of the cache it warms.
        class ZmdtSnapZones {
        public:
            virtual ~ZmdtSnapZones() = default;
            virtual bool Valid(UINT32 zone, IOTracker& iot) = 0;
            virtual bool HoldsMetadata(UINT32 zone, IOTracker& iot) = 0;
        };
        // The walk of one build may take this long before it gives up.
        static constexpr UINT64 kZmdtSnapWalkLimitUs = 60000000;
        // Fills the header's maxEntries slots of `entries` from the
        // prefer-retain list, least recently used first, leaving out ranges
        // of zones 0 to 2 and of sets the snapshot zone table does not
        // know, and sets headEntry and tailEntry. *numCROs: the list's
        // length. An empty list leaves the header as it was; a walk past
        // its time limit fails (RetryRequest) and leaves it too.
        [[nodiscard]] StatusCode PopulateZmdtSnapBuffer(ZmdtSnapEntry* entries, UINT32* numCROs,
                                                        ZmdtSnapInfoHeader* header, BgSched::BackgroundProcess& bgp);
        // Reads the header's entries back into `cache`, oldest first; a
        // malformed entry ends its run of the ring. *numRead: the entries
        // handled. Always Success.
        [[nodiscard]] StatusCode PopulateZmdtSnapLruList(ZmdtSnapEntry* entries, UINT32* numRead,
                                                         const ZmdtSnapInfoHeader& header, CacheRangeTracker& cache,
                                                         ZmdtSnapZones& zones);
        // One range (offset in bytes, length in sectors) read into the cache,
        // widened to whole 4 KiB pages inside its CAT chunk; CACHE_InvalidRange
        // for a malformed one, Success otherwise (a failed read is traced).
        [[nodiscard]] static StatusCode ReadZmdtSnapCRO(CacheRangeTracker& cache, ZmdtSnapZones& zones, UINT32 zone,
                                                        UINT32 offset, UINT32 length, UINT32 heat);
        // The byte range [start, end) that ReadZmdtSnapCRO reads for
        // `length` sectors at byte `offset`, with chunks of chunkSectors.
        struct WidenedRange {
            UINT32 start;
            UINT32 end;
        };
        static WidenedRange WidenZmdtSnapCRO(UINT32 offset, UINT32 length, UINT32 chunkSectors);

        static PerfAccumulator mEvictionPerf;
        static PerfAccumulator mEvictionOnProc;
        static PerfAccumulator mUnsplitPerf;
        static PerfAccumulator mScanLruListPerf;
        static LinearAccumulator mPopulateZmdtSnapNumCROs;

        ReentrantLockObject mLock;
        CroList mPreferEvictList;
        CroList mPreferRetainList;
        LastFreeContext mLastFree;

    private:
        // Marks queued by the hits of one core, oldest first. The drainer
        // holds every core's queue at once, so a mark that followed another
        // is never applied before it. Only the drainer and the core's other
        // threads ever wait for a queue, for a few instructions: a polled
        // lock, given back with a plain store.
        struct Mark {
            CacheRangeTracker::CacheRangeObject* mObject;
            UINT32 mStamp;
        };
        static constexpr unsigned kQueuedMarks = 32;
        struct alignas(64) CoreMarks {
            PolledWordLock mLock;
            UINT32 mCount = 0;
            Mark mMarks[kQueuedMarks];
        };

        // False when the core's queue is full.
        bool QueueMark(CacheRangeTracker::CacheRangeObject& object);
        void MoveToEnd(CacheRangeTracker::CacheRangeObject& object);
        void CheckMarkable(const CacheRangeTracker::CacheRangeObject& object) const;

        // One eviction walk: its list, request and counters.
        struct EvictionWalk {
            CroList& mList;
            UINT32 mBlocksReqd;
            bool mIgnoreDirty;
            UINT32 mFreed = 0;
            UINT32 mLoops = 0;
            UINT32 mMaxLoops = 0;
            UINT64 mStartOnProc = 0;
        };

        // Entered with the LRU lock held over a non-empty list; takes the
        // owning cache's tracker lock for the passes and leaves with no lock.
        void WalkUnderTrackerLock(EvictionWalk& walk);
        // Passes until the walk is done; true when the LRU lock is still held.
        bool RunPasses(EvictionWalk& walk);
        // Scans from the front to the first candidate and tries to evict it
        // (true, the LRU lock released), or turns the list once or to the
        // loop limit without one (false, the lock held).
        bool Pass(EvictionWalk& walk);
        void CheckOnProcTime(const EvictionWalk& walk);
        bool IsCandidate(CacheRangeTracker::CacheRangeObject& object);
        void EvictFirst(EvictionWalk& walk, CacheRangeTracker::CacheRangeObject& object);
        // Puts back, at the most-recently-used end, an object that changed
        // after the scan chose it; releases the LRU lock.
        void KeepChanged(CroList& list, CacheRangeTracker::CacheRangeObject& object, bool gotLock);
        void RecordLastFree(const EvictionWalk& walk);

        CoreMarks mCoreMarks[kNumCores];
        // Orders the marks of all cores; wraps, compared by difference.
        std::atomic<UINT32> mMarkClock{0};
    };

    MemoryPool(const char* name, void* base, UINT32 numEntries, UINT32 entrySize);
    MemoryPool(const char* name, UINT32 numEntries, UINT32 entrySize);
    virtual ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // Called when the last holder of a store of pool blocks, or of one pool
    // block, lets go.
    void ReturnBlocks(DataStore& store) override;
    void ReturnBlock(DataBlock& block) override;

    // Appends numBlocks blocks to the store; false only when wait is false
    // and eviction frees too few (the blocks taken stay in the store).
    // delay is in system clock ticks.
    [[nodiscard]] bool GetBlocks(DataStore& store, UINT32 numBlocks, bool wait, UINT32 backoffBlks, UINT32 retries,
                                 UINT32 delay);
    // The same into a new store with one reference; null when not to be had.
    [[nodiscard]] DataStore* GetBlocks(UINT32 numBlocks, bool wait, UINT32 backoffBlks, UINT32 retries, UINT32 delay);

    // The LRU's snapshot builder and re-reader, for the pool's cache.
    [[nodiscard]] StatusCode PopulateZmdtSnapBuffer(ZmdtSnapEntry* entries, UINT32* numCROs, ZmdtSnapInfoHeader* header,
                                                    BgSched::BackgroundProcess& bgp)
    {
        return mLRU.PopulateZmdtSnapBuffer(entries, numCROs, header, bgp);
    }
    [[nodiscard]] StatusCode PopulateZmdtSnapLruList(ZmdtSnapEntry* entries, UINT32* numRead,
                                                     const ZmdtSnapInfoHeader& header, CacheRangeTracker& cache,
                                                     LRU::ZmdtSnapZones& zones)
    {
        return mLRU.PopulateZmdtSnapLruList(entries, numRead, header, cache, zones);
    }

    void FreeAllUnusedBlocks();
    UINT32 reduceCROusage(UINT32 count, UINT32 retainLimit, UINT32 evictLimit);
    void DumpFirstAndLastBlocks(std::ostream& os);

    const char* GetName() const { return mPoolLock.GetName(); }
    UINT32 GetNumEntries() const { return mNumEntries; }
    UINT32 GetAvailableEntries() const { return mAvailableEntries; }
    UINT32 GetEntrySize() const { return mEntrySize; }
    UINT32 GetEvictionStalls() const { return mEvictionStalls; }
    LRU& GetLRU() { return mLRU; }

    friend std::ostream& operator<<(std::ostream& os, MemoryPool& pool);

    LRU mLRU;
    QV_ATOMIC32 numAssociatedCROs = 0;

protected:
    // The pool part of a SharedMemoryPool: no blocks yet.
    MemoryPool(UINT32 numEntries, UINT32 entrySize);

    void MemoryPoolInit(const char* name, void* base, UINT32 numEntries, UINT32 entrySize);
    void CarveBlocks(UINT8* base);
    void NameLocks(const char* name);

    UINT32 mEvictionStalls = 0;
    UINT32 mNumEntries;
    UINT32 mAvailableEntries = 0;
    UINT32 mEntrySize;
    DataStore mFreeBlocks;
    ReentrantLockObject mPoolLock;
    ReentrantLockObject mGetBlockLock;
    void* pPoolBase = nullptr;

private:
    // Takes up to numBlocks free blocks into the store; the number taken.
    UINT32 TakeFree(DataStore& store, UINT32 numBlocks);
    // The two-list eviction order; the blocks freed.
    UINT32 EvictForBlocks(UINT32 numBlocks);
    // Evicts until the target is free, the request can be met without the
    // backoff, or (wait false) one pass falls short. Entered and left with
    // the pool lock held; false when the caller gives up.
    [[nodiscard]] bool WaitForBlocks(UINT32 numBlocks, UINT32 targetBlocks, bool wait, UINT32 retries, UINT32 delay,
                                     UINT32& attempts);
    void ReportStall(UINT32 targetBlocks, UINT32 attempts, UINT32 retries);

    bool mOwnsHeapBlock = false;
    // The platform lists the heap block as held (vx::scMemHeldStart).
    bool mHeapBlockKnown = false;
};

// A pool whose blocks lie in a named shared region of the kernel, opened
// (created when missing) at construction and never closed.
class SharedMemoryPool : public MemoryPool {
public:
    static constexpr MMU_ATTR kBaseMmuAttr = 0x25B;

    SharedMemoryPool(const char* regionName, const char* name, UINT32 numEntries, UINT32 entrySize, UINT32 mmuAttr);
    ~SharedMemoryPool() override;

    SD_ID mSharedDataRegion = nullptr;
    void* pVirtAddress = nullptr;
};

// A running eviction walk, registered with the memory pool's diagnostic
// handler for the walk's length; the counters are read when printed.
class LRUContext : public DiagnosticContext {
public:
    // Gone from the list before this part of it is destroyed.
    ~LRUContext() override { Unregister(); }
    LRUContext(const char* functionName, const char* lruName, const MemoryPool::LRU::CroList* list, UINT32 blocksReqd,
               const UINT32* blocksFreed, const UINT32* loopsDone, const UINT32* maxLoops, bool ignoreDirty);
    void DisplayContext(std::ostream& os) override;

    const char* mFunctionName;
    const char* mLRUName;
    const MemoryPool::LRU::CroList* pList;
    UINT32 mBlocksReqd;
    const UINT32* pBlocksFreed;
    const UINT32* pLoopsDone;
    const UINT32* pMaxLoops;
    bool mIgnoreDirty;
};

extern DiagnosticHandler MemoryPoolDiagnosticsHandler;
void MemoryPoolDiags(std::ostream& os);
std::ostream& operator<<(std::ostream& os, MemoryPool::LRU& lru);
