// The range cache every cached view of disk data stands on. Per 32-bit set
// it keeps the cached ranges (CROs) in a sorted list and a splay tree, lets a
// transaction lock a range and get a CacheTrackerObject onto its data,
// fills and writes back through its subclasses' hooks, takes newer data in
// over older, and lets the metadata journal pin ranges. The data lies in
// the blocks of the tracker's own memory pool, whose LRU evicts unused
// ranges when blocks run short.
//
// Locks, outermost first: mTrackerLock, one set's mSetLock, the CRO locks
// of that set in ascending order, the pool's LRU lock. Nobody waits for a
// CRO lock while holding a set or tracker lock: waits exchange them.
//
// The members are implemented, by aspect, in:
//   CacheRangeTracker.cpp     model, construction, pools, statistics, sets
//   CacheRangeSplay.cpp       the splay tree
//   CacheRangeLookup.cpp      lookup, fill, write-back, unlock, Flush
//   CacheRangeLocking.cpp     FindSet, LockRange and the locked lookups
//   CacheRangeModify.cpp      ModifyRange, AddRange, TrimRange
//   CacheRangeInvalidate.cpp  invalidation, ClearSet, destructor, dumpSectors
//   CacheRangeEviction.cpp    pins, eviction test, LRU steering
//   HotZoneTable.cpp          the hot-zone snapshot table
//   CacheRangeDiags.cpp       printers, Dump, contexts, the diagnostic handler
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/PerCoreCounter.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "ixo/rangecache/RangeInterlockRange.h"

class CacheTrackerObject;
class IOTracker;
class MemoryPool;

// The "cachemanager" trace switches (defined in CacheRangeTracker.cpp).
extern Trace CASHTraceVRBHFlow;
extern Trace CASHTraceVRBMFlow;
extern Trace CASHTraceVRBMSplay;
extern Trace CASHTraceVRBLFlow;
extern Trace CASHTraceVRBLSync;
extern Trace CASHTraceErrorFlow;
extern Trace CASHTraceUNMAPFlow;

// The "CacheManager" diagnostic handler, with which the range operations
// register their contexts (CacheRangeDiags.cpp).
extern DiagnosticHandler CacheManagerDiagnosticsHandler;
void CacheManagerDiags(std::ostream& os);

class CacheRangeTracker {
public:
    class CacheRangeObject;
    struct CRTSet;

    using CroList = dList<CacheRangeObject>;
    using CroIterator = CroList::iterator;

    static constexpr unsigned long kElementSize = kSectorSize;
    static constexpr unsigned long kSetLockLevel = 71;
    // The code-path priority held while set locks are taken.
    static constexpr int kSetLockPriority = 116;
    // Arguments of every fill's MemoryPool::GetBlocks.
    static constexpr UINT32 kFillBackoffBlocks = 10;
    static constexpr UINT32 kFillRetries = 3600;
    static constexpr UINT32 kFillRetryDelay = 1;

    // Sectors of one CAT chunk of the loaded pack, which the CAT lookup
    // table sets (as its numberOfSectorsPerChunk): ranges widened by
    // alignment stay inside a chunk. 1 until a pack is loaded.
    static inline UINT32 catChunkSectors = 1;

    // The links of the set's splay tree, null when absent.
    class SplayNode {
    public:
        CacheRangeObject* mLeft = nullptr;
        CacheRangeObject* mRight = nullptr;
    };

    // One set: its CROs in ascending order of covered base, and the splay
    // tree over the same CROs, both guarded by mSetLock.
    struct CRTSet {
        // The set lock is named and levelled by the caller (FindSet gives
        // CacheName() and CacheLockLevel(), then renames it after the key).
        CRTSet(CacheRangeTracker* tracker, const char* lockName, unsigned long lockLevel);
        // Only an empty set may be copied; the copy gets a lock of its own.
        CRTSet(const CRTSet& other);
        CRTSet& operator=(const CRTSet&) = delete;
        ~CRTSet() = default;

        CacheRangeTracker* pTracker;
        CroList mCroList;
        CacheRangeObject* mSplayRoot = nullptr;
        ReentrantLockObject mSetLock;
    };

    // A set's map entry: its key and the set.
    using SetMapEntry = std::pair<const UINT32, CRTSet>;
    using SetMap = std::map<UINT32, CRTSet, std::less<UINT32>, SlabSTLAllocator<SetMapEntry>>;

    // A cached range: the covered range [mCoveredBase, GetRangeEnd()) that
    // it answers for lies inside the stored range its store was made for.
    class CacheRangeObject : public SplayNode, public dNode, public ObjectPool<CacheRangeObject> {
    public:
        static constexpr UINT32 kFlagUnmap = 1;
        static constexpr UINT32 kFlagWriteSame0 = 2;
        // Bytes of one entry of the CRO object pool.
        static constexpr size_t kPoolEntrySize = 256;

        // The CRO's node on one of its pool's LRU lists.
        struct DL_CRO_NODE : public dNode {
            // The CRO's own entry in its set's mCroList.
            CroIterator itMyself;
            bool active = false;
        };

        // The range lock; its name shows the CRO's range.
        class CacheRangeLockObject : public ExtendingLockObject {
        public:
            explicit CacheRangeLockObject(CacheRangeObject* cro);
            // The set lock's name, the covered range and mTransID, at most
            // 255 characters, in a buffer of the calling thread that the
            // next call overwrites.
            const char* GetName() const override;

            CacheRangeObject* mCRO;
        };

        // A hole over [base, base + length).
        CacheRangeObject(SetMapEntry& set, MemoryPool* pool, UINT64 base, unsigned long length);
        // Over the given store, taking a reference of its own.
        CacheRangeObject(SetMapEntry& set, MemoryPool* pool, UINT64 base, unsigned long length, DataStore* store);
        // Same ranges, store (with a reference), dirty count and flags; no
        // links, no pins, off the LRU, a fresh lock.
        CacheRangeObject(const CacheRangeObject& other);
        CacheRangeObject& operator=(const CacheRangeObject&) = delete;
        ~CacheRangeObject() override;

        UINT64 GetRangeBase() const { return mCoveredBase; }
        UINT64 GetRangeEnd() const { return mCoveredBase + mCoveredLength; }
        // Sets the covered range; a hole's stored range follows it.
        void SetCoveredRange(UINT64 base, UINT32 length);
        // Byte offset in pStore of covered element `element`.
        UINT64 StoreOffsetOf(UINT64 element, unsigned long elementSize) const;
        bool IsTrim() const { return (mFlags & (kFlagUnmap | kFlagWriteSame0)) != 0; }

        // Metadata-journal pins (CacheRangeEviction.cpp).
        bool IsInJ2() const;
        void J2PreventEviction();
        void J2AllowEviction();
        // No store, or nobody but the LRU references it.
        bool IsEvictable();

        // Gives back the transaction's extended hold of the lock: one that
        // a lock pass took for the transaction and handed to it
        // (CacheRangeLookup.cpp).
        void ReleaseForTransaction(IOTracker& io);
        // Gives back a lock obtained through SyncOnCROAvailable
        // (CacheRangeLookup.cpp).
        void GiveLockAfterSync(IOTracker& io);

        QV_ATOMIC32 mPreventionCount = 0;
        UINT64 mRangeBaseValue;
        UINT32 mRangeLength;
        UINT64 mCoveredBase;
        UINT32 mCoveredLength;
        // Beside the key and the tree links: every splay checks it on the
        // node it ends on, which is often one the walk only passed through.
        bool mDeleted = false;
        UINT32 mDirty = 0;
        DataStore* pStore = nullptr;
        // The pool's LRU list it is on (a MemoryPool::LRU::CroList).
        dList<dNode>* lruChain = nullptr;
        DL_CRO_NODE mLRUNode;
        MemoryPool* pMemPool;
        CRTSet* pCrtSet;
        UINT64 mTransID = 0;
        CacheRangeLockObject mLock;
        UINT32 mFlags = 0;

    private:
        void Enlist(MemoryPool* pool);
    };

    // The record of a hot-zone answer.
    struct ZmdtSnapHotZonesType {
        UINT32 zone;
        UINT32 temperature;
    };
    enum ZmdtSnapSortField { ZmdtSnapSortCrtSet = 0, ZmdtSnapSortZone = 1, ZmdtSnapSortHeat = 2 };
    // One row of the process-wide hot-zone table.
    struct ZmdtSnapZoneTableEntry {
        const CRTSet* set;
        UINT32 zone;
        INT64 heat;
    };

    // One entry of an invalidation batch.
    struct InvalidateRangeParams {
        UINT64 base;
        UINT32 count;
        UINT64 updateId;
    };

    // Diagnostic contexts, registered with the cache manager's handler for
    // their lifetime (CacheRangeDiags.cpp).
    class CTOContext : public DiagnosticContext {
    public:
        // Gone from the list before this part of it is destroyed.
        ~CTOContext() override { Unregister(); }
        CTOContext(const char* name, CacheTrackerObject* cto);
        void DisplayContext(std::ostream& os) override;

        const char* mName;
        CacheTrackerObject* pCTO;
    };
    class CROContext : public DiagnosticContext {
    public:
        // Gone from the list before this part of it is destroyed.
        ~CROContext() override { Unregister(); }
        CROContext(const char* name, CacheRangeObject* cro);
        void DisplayContext(std::ostream& os) override;

        const char* mName;
        CacheRangeObject* pCRO;
    };
    class CRTRangeContext : public DiagnosticContext {
    public:
        // Gone from the list before this part of it is destroyed.
        ~CRTRangeContext() override { Unregister(); }
        CRTRangeContext(const char* name, unsigned long set, UINT64 base, unsigned long length, DataStore* store,
                        UINT64 transId);
        void DisplayContext(std::ostream& os) override;

        const char* mName;
        unsigned long mSet;
        UINT64 mBase;
        unsigned long mLength;
        DataStore* pStore;
        UINT64 mTransID;
    };

    // A private pool of blockCount blocks of blockSize bytes, named after
    // the tracker with "MemPool" appended.
    CacheRangeTracker(const char* name, unsigned long blockCount, unsigned long blockSize);
    // A SharedMemoryPool over the named shared region; mmuAttr goes to the
    // pool unchanged.
    CacheRangeTracker(const char* name, const char* regionName, unsigned long blockCount, unsigned long blockSize,
                      unsigned int mmuAttr);
    // Empties every set and deletes the pool it owns (CacheRangeInvalidate.cpp).
    virtual ~CacheRangeTracker();
    CacheRangeTracker(const CacheRangeTracker&) = delete;
    CacheRangeTracker& operator=(const CacheRangeTracker&) = delete;

    // Hooks of the subclasses; the base versions are in CacheRangeTracker.cpp
    // unless noted.
    virtual void LockWriteWorkerInterlock(RangeInterlockRange& range);
    virtual void UnlockWriteWorkerInterlock(RangeInterlockRange& range);
    virtual bool IsWriteWorkerInterlockHeld(RangeInterlockRange& range);
    virtual void ClearStats();
    virtual void StatsShow(std::ostream& os, bool verbose);
    // CacheRangeDiags.cpp.
    virtual std::ostream& Dump(std::ostream& os, bool verbose, unsigned long set);
    virtual const char* CacheName();
    // Gives the CRO a store and lists it on the LRU (CacheRangeLookup.cpp).
    virtual StatusCode ReadRangeNotPresent(unsigned long set, CacheRangeObject& cro, IOTracker& io, bool flag);
    // CacheRangeLookup.cpp.
    virtual StatusCode WriteBackRange(unsigned long set, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                                      IOTracker& io);
    // Zero-filled, 32-byte aligned; the caller frees it with free().
    virtual void* GetZeroBuffer(unsigned long sizeInBytes);
    virtual unsigned long GetElementSize();
    virtual unsigned long GetBlockSize();
    virtual StatusCode IsSetAndRangeValid(unsigned long set, UINT64 base, unsigned long length);
    virtual unsigned long CacheLockLevel();
    virtual unsigned long CacheSetLockLevel();
    virtual bool bailOutOnConflict(IOTracker& io);
    virtual void recordBailOutOnConflict(IOTracker& io);
    virtual void recordFragmentLimitExceeded(IOTracker& io);

    // Sets up the slab pool of the set map's nodes unless a pool of their
    // size exists already; once, at start-up.
    static void InitSetMapPool();

    // Model queries (CacheRangeTracker.cpp).
    UINT32 numEntriesTotal() const;
    void ValidateSet(unsigned long set);
    // Blocks a fill of `elements` elements needs, in 64 bits.
    UINT64 BlocksFor(UINT64 elements);
    // Gives a hole a store of its block count for a fill, whose stored
    // range is the covered range.
    void AllocateStore(CacheRangeObject& cro);
    // Gives a hole `store` instead, blocks of this tracker's pool that hold
    // the range's data already, with a reference of its own.
    void AdoptStore(CacheRangeObject& cro, DataStore& store);
    MemoryPool* GetMemoryPool() const { return mMemPool; }
    UINT64 GetCacheHits() const { return mCacheHits.Get(); }
    UINT64 GetCacheMisses() const { return mCacheMisses.Get(); }
    // Returns once no other thread is inside the pool's LRU.
    void AcquireAndReleaseLRULock();

    // The hold findAndLockSet takes on a set (the tracker lock shared, then
    // the set lock) for the length of a scope; Release gives both up early,
    // before work that must not hold them.
    class SetHold {
    public:
        SetHold(CacheRangeTracker& tracker, unsigned long set) : mTracker(tracker), mEntry(&tracker.findAndLockSet(set))
        {
        }
        ~SetHold() { Release(); }
        SetHold(const SetHold&) = delete;
        SetHold& operator=(const SetHold&) = delete;

        SetMapEntry& Entry() const { return *mEntry; }
        CRTSet& Set() const { return mEntry->second; }
        void Release()
        {
            if (mEntry != nullptr) {
                mTracker.ReleaseSet(*mEntry);
                mEntry = nullptr;
            }
        }

    private:
        CacheRangeTracker& mTracker;
        SetMapEntry* mEntry;
    };

    // Sets and range locks (CacheRangeLocking.cpp).
    // Tracker lock held (shared or exclusively).
    SetMapEntry& FindSet(unsigned long set);
    // Returns with the tracker lock shared and the set lock held; prefer
    // SetHold, and ReleaseSet where the hold passes to a wait.
    SetMapEntry& findAndLockSet(unsigned long set);
    StatusCode LockRange(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto, IOTracker& io,
                         unsigned long alignment, bool restartOnConflict, bool trimToRange, unsigned long maxFragments);
    // Tracker lock shared and the set lock held; CACHE_RangeIncomplete
    // returns without them. One range of a multiple lock, which holds the
    // set for all of them and keeps the diagnostic context: `after`, when
    // not null, is a CRO locked for an earlier range (of use when it starts
    // at or before this range, as every CRO in front of it then ends before
    // the range), and CompleteLock finishes the handle once the set lock
    // has gone. `made`, when not null, is a fresh handle for the range,
    // made before the set was taken; the helper takes it over.
    StatusCode LockRangeHelper(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto, IOTracker& io,
                               CroIterator& conflict, bool shared, unsigned long alignment, bool failOnConflict,
                               unsigned long maxFragments, const CacheRangeObject* after,
                               std::unique_ptr<CacheTrackerObject> made);
    // The window of a handle LockRangeHelper locked, over its CROs' data
    // when every one of them has data (empty otherwise), and its CROs
    // marked as used. The CROs stay locked: no set lock is needed.
    void CompleteLock(CacheTrackerObject& cto);
    // LockRange and LockRangeHelper past their argument checks: the caller
    // has validated the request, and for the pass holds `entry`'s set.
    StatusCode LockValidRange(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto, IOTracker& io,
                              unsigned long alignment, bool restartOnConflict, bool trimToRange,
                              unsigned long maxFragments);
    // What LockRangeHelper's pass does differently.
    struct PassHints {
        const CacheRangeObject* after = nullptr;
        bool partOfMultiple = false;
        // The range's fresh handle, when the caller made it beforehand.
        std::unique_ptr<CacheTrackerObject> made;
    };
    StatusCode LockPassOver(SetMapEntry& entry, UINT64 base, UINT32 count, CacheTrackerObject*& cto, IOTracker& io,
                            CroIterator& conflict, unsigned long alignment, bool failOnConflict,
                            unsigned long maxFragments, PassHints hints);
    void AddCRO(CacheTrackerObject& cto, CacheRangeObject& cro);
    StatusCode LockAndLookupRange(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto, IOTracker& io,
                                  unsigned long alignment, bool restartOnConflict, bool trimAfterLookup,
                                  bool trimBeforeLookup, unsigned long maxFragments);
    StatusCode LockAndLookupRangeNoRead(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto,
                                        IOTracker& io, unsigned long alignment);
    StatusCode TestLockRange(unsigned long set, UINT64 base, UINT32 count);
    // TestLockRange of a valid range of a set the caller holds (SetHold),
    // for a series of tests under one hold.
    StatusCode TestLockRange(CRTSet& set, UINT64 base, UINT32 count);
    void AssertRangeExtended(unsigned long set, UINT64 base, UINT32 count, const IOTracker& io);

    // Lookup, fill, write-back and release (CacheRangeLookup.cpp).
    StatusCode LookupRange(CacheTrackerObject& cto, IOTracker& io, long unused);
    StatusCode LookupRangeInternal(CacheTrackerObject& cto, bool noRead, bool readFlag, IOTracker& io, long unused);
    StatusCode LookupRangeNoRead(CacheTrackerObject& cto, IOTracker& io);
    StatusCode WriteRange(CacheTrackerObject& cto, IOTracker& io);
    // Deletes the CTO when it was clean.
    void UnlockRange(CacheTrackerObject* cto, bool evict);
    // Makes the caller the holder of the range locks of `cto` that another
    // thread took for the same request: a host read is locked by its
    // handler thread, read by a read thread and unlocked by whichever thread
    // answers or releases it.
    void TakeOverRange(CacheTrackerObject& cto);
    void ClearCTO(CacheTrackerObject& cto);
    void Flush(bool unused);
    // Called with the tracker lock shared and the set lock held; returns
    // with neither.
    StatusCode SyncOnCROAvailable(CroIterator cro, IOTracker& io);
    // Waits for the CRO's lock without a transaction and releases it at once.
    StatusCode SyncOnCROAvailable(CroIterator cro);

    // CROs taken out of their set under its lock, to be destroyed once the
    // set is let go: a waiter for one's lock learns of its deletion then.
    using DoomedCros = std::vector<CacheRangeObject*>;

    // Insertion and modification (CacheRangeModify.cpp).
    // Tracker lock shared and the set lock held. With `doomed` the CROs cut
    // away go there instead of being destroyed.
    StatusCode ModifyRange(unsigned long set, CacheRangeObject*& splayRoot, UINT64 base, UINT32 count,
                           CroIterator& first, DataStore& data, bool insert, IOTracker& io, UINT64 updateId,
                           CroIterator& given, bool& givenHeld, DoomedCros* doomed = nullptr);
    StatusCode AddRange(unsigned long set, UINT64 base, UINT32 count, DataStore& data, IOTracker& io);
    StatusCode TrimRange(CacheTrackerObject& cto);
    // The retry loop of AddRange and invalidation: ModifyRange until no
    // conflict is left, each waited out without the set and tracker locks,
    // which are held again on return (`entry` is the set found again).
    // With `insert` the transaction is renewed after every wait and the
    // data inserted; `inserted` says whether ModifyRange inserted it.
    StatusCode ModifyRangeRetrying(unsigned long set, SetMapEntry*& entry, UINT64 base, UINT32 count, DataStore& data,
                                   bool insert, IOTracker& io, UINT64 updateId, bool& inserted,
                                   DoomedCros* doomed = nullptr);
    // The first CRO of the set that ends after `element` (holds it or
    // begins after it), or the list's end; splays. Set lock held.
    CroIterator FirstCroFrom(CRTSet& set, UINT64 element);
    // Splits a copy off the CRO at `at` (inside it): the copy takes the
    // part after `at` when copyAfter, else the part before, and goes into
    // the tree, the list and the CRO's LRU list. Set lock held.
    CacheRangeObject& SplitCRO(CRTSet& set, CroIterator cro, UINT64 at, bool copyAfter);
    // Unlinks the CRO from the set's tree and list and destroys it. Set
    // lock (or the tracker lock exclusively) held.
    void RemoveCRO(CRTSet& set, CroIterator cro);
    // Only unlinks it.
    void UnlinkCRO(CRTSet& set, CroIterator cro);
    // Destroys and forgets them.
    static void DestroyDoomed(DoomedCros& doomed);
    // Releases what findAndLockSet took.
    void ReleaseSet(SetMapEntry& entry);

    // Invalidation and teardown (CacheRangeInvalidate.cpp).
    // Tracker lock shared and the set lock held, as `entry`'s SetHold takes them.
    StatusCode InvalidateRangeLocked(unsigned long set, SetMapEntry& entry, UINT64 base, UINT32 count, UINT64 updateId,
                                     IOTracker& io, DoomedCros* doomed = nullptr);
    StatusCode InvalidateRangeBatch(unsigned long set, InvalidateRangeParams* params, unsigned long entries,
                                    IOTracker& io);
    StatusCode InvalidateRange(unsigned long set, UINT64 base, UINT32 count, UINT64 updateId, IOTracker& io);
    StatusCode InvalidateRange(unsigned long set, UINT64 base, UINT32 count, IOTracker& io);
    void ClearSet(unsigned long set);
    // ClearSet of what eviction could drop: a CRO whose data is still held
    // outside the cache stays.
    void ClearEvictable(unsigned long set);
    StatusCode dumpSectors(unsigned long set, UINT64 base, UINT32 count, IOTracker& io, bool invalidateFirst,
                           std::ostream& os);

    // Eviction interplay (CacheRangeEviction.cpp).
    void reduceCroUsage(unsigned long count, unsigned long preferEvictLimit, unsigned long normalLimit);
    void FreeUnusedEntries();

    // The hot-zone snapshot table (HotZoneTable.cpp).
    StatusCode InitZmdtSnapZoneTable() const;
    void SortZmdtSnapZoneTableByField(ZmdtSnapSortField field) const;
    ZmdtSnapZoneTableEntry* LookupZmdtSnapZoneTableByField(ZmdtSnapSortField field, const void* key) const;
    UINT32 LookupZmdtSnapZoneTableByCrtSet(const CRTSet* set, unsigned long weight) const;
    ZmdtSnapZoneTableEntry* LookupZmdtSnapZoneTableByZone(UINT32 zone, unsigned long weight) const;
    StatusCode GetZmdtSnapHotZones(ZmdtSnapHotZonesType* hot, UINT32* hotCount, ZmdtSnapHotZonesType* lookup,
                                   UINT32* lookupCount);
    static void ReleaseZmdtSnapZoneTable();

    // Diagnostics (CacheRangeDiags.cpp).
    StatusCode internalConsistencyCheck(std::ostream& os, bool verbose);
    static void PerfInfo(std::ostream& os, bool summary, bool reset);

    // Class-wide timings, printed and reset by PerfInfo.
    static PerfAccumulator mLookupPerf;
    static PerfAccumulator mLookupOnProcPerf;
    static PerfAccumulator mLockMultiplePerf;
    static PerfAccumulator mLockMultipleOnProcPerf;
    static PerfAccumulator mLockPerf;
    static PerfAccumulator mLockOnProcPerf;
    static PerfAccumulator mUnlockPerf;
    static PerfAccumulator mAddPerf;
    static PerfAccumulator mInvalidatePerf;

    MemoryPool* mMemPool;
    LockObject mTrackerLock;
    bool mOwnsMemPool;
    SetMap mSetMap;
    PerCoreCounter mCacheHits;
    PerCoreCounter mCacheMisses;
    UINT32 mBlockSize;
};

std::ostream& operator<<(std::ostream& os, CacheRangeTracker::CacheRangeObject& cro);
std::ostream& operator<<(std::ostream& os, CacheTrackerObject& cto);
