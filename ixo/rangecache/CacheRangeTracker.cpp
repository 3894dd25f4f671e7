// The range cache's data model: its trace switches and timings, the sets,
// the cached range objects and their locks, construction over a private or a
// shared pool, and the base versions of the subclasses' simple hooks.
#include "ixo/rangecache/CacheRangeTracker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/MemoryPool.h"

Trace CASHTraceVRBHFlow("cachemanager", "vrbh", "flow", false);
Trace CASHTraceVRBMFlow("cachemanager", "vrbm", "flow", false);
Trace CASHTraceVRBMSplay("cachemanager", "error", "splay", false);
Trace CASHTraceVRBLFlow("cachemanager", "vrbl", "flow", false);
Trace CASHTraceVRBLSync("cachemanager", "vrbl", "sync", false);
Trace CASHTraceErrorFlow("cachemanager", "error", "flow", true);
Trace CASHTraceUNMAPFlow("cachemanager", "unmap", "flow", false);

// Static members, so the timings of every tracker in the process add up here, and a reset through
// PerfInfo clears them for all trackers at once.
PerfAccumulator CacheRangeTracker::mLookupPerf;
PerfAccumulator CacheRangeTracker::mLookupOnProcPerf;
PerfAccumulator CacheRangeTracker::mLockMultiplePerf;
PerfAccumulator CacheRangeTracker::mLockMultipleOnProcPerf;
PerfAccumulator CacheRangeTracker::mLockPerf;
PerfAccumulator CacheRangeTracker::mLockOnProcPerf;
PerfAccumulator CacheRangeTracker::mUnlockPerf;
PerfAccumulator CacheRangeTracker::mAddPerf;
PerfAccumulator CacheRangeTracker::mInvalidatePerf;

namespace {

constexpr size_t kLockNameLimit = 255;
constexpr size_t kZeroBufferAlignment = 32;
// Bit 31 of a range count: IsSetAndRangeValid refuses a count that has it set, such as 0x80000000.
constexpr UINT64 kTopBit32 = 1ull << 31;

std::string poolName(const char* trackerName) { return std::string(trackerName) + "MemPool"; }

} // namespace

// A member added to the CRO that takes it past 256 bytes stops the build here.
static_assert(sizeof(CacheRangeTracker::CacheRangeObject) <= CacheRangeTracker::CacheRangeObject::kPoolEntrySize,
              "a CRO fills one 256-byte entry of its pool in \"/crobuffer\"");

CacheRangeTracker::CRTSet::CRTSet(CacheRangeTracker* tracker, const char* lockName, unsigned long lockLevel)
    : pTracker(tracker), mSetLock(lockName, lockLevel)
{
}

// The list and the splay root are not copied but start empty, because CROs are linked into exactly
// one set and point back to it through pCrtSet. The new lock takes over the name, but its level is
// 0 whatever the source's level was.
CacheRangeTracker::CRTSet::CRTSet(const CRTSet& other) : pTracker(other.pTracker), mSetLock(other.mSetLock.GetName(), 0)
{
    IXO_ASSERT("mCroList.empty ()", other.mCroList.empty());
}

// The base gets an empty name because GetName builds the real one on demand. The CRO is still
// under construction here, so its pointer may only be stored, not followed.
CacheRangeTracker::CacheRangeObject::CacheRangeLockObject::CacheRangeLockObject(CacheRangeObject* cro)
    : ExtendingLockObject("", 0), mCRO(cro)
{
}

const char* CacheRangeTracker::CacheRangeObject::CacheRangeLockObject::GetName() const
{
    // One buffer per thread keeps the result valid after the return without allocation or locking.
    // Two calls in one print statement would show the same text twice.
    thread_local char name[kLockNameLimit + 1];
    IXO_ASSERT("mCRO", mCRO != nullptr);
    if (mCRO == nullptr) {
        return "";
    }
    const char* setName = mCRO->pCrtSet == nullptr ? "" : mCRO->pCrtSet->mSetLock.GetName();
    // The end is printed inclusive: base 0x100 with length 8 shows as 0x100 - 0x107. A name that
    // is too long is cut at 255 characters.
    snprintf(name, sizeof(name), "%s 0x%16.16llx - 0x%16.16llx (0x%16.16llx)", setName,
             static_cast<unsigned long long>(mCRO->mCoveredBase),
             static_cast<unsigned long long>(mCRO->GetRangeEnd() - 1), static_cast<unsigned long long>(mCRO->mTransID));
    return name;
}

// Stored and covered range start out equal and pStore stays null. The address of set.second can be
// kept because a std::map node does not move while its entry exists.
CacheRangeTracker::CacheRangeObject::CacheRangeObject(SetMapEntry& set, MemoryPool* pool, UINT64 base,
                                                      unsigned long length)
    : mRangeBaseValue(base), mRangeLength(static_cast<UINT32>(length)), mCoveredBase(base),
      mCoveredLength(static_cast<UINT32>(length)), pMemPool(pool), pCrtSet(&set.second), mLock(this)
{
    Enlist(pool);
}

CacheRangeTracker::CacheRangeObject::CacheRangeObject(SetMapEntry& set, MemoryPool* pool, UINT64 base,
                                                      unsigned long length, DataStore* store)
    : CacheRangeObject(set, pool, base, length)
{
    pStore = store;
    if (store == nullptr) {
        return;
    }
    store->IncRef();
    // These two store types make IsTrim true; with any other type the flags stay 0.
    if (store->GetType() == DataStore::Unmap) {
        mFlags = kFlagUnmap;
    } else if (store->GetType() == DataStore::WriteSame0) {
        mFlags = kFlagWriteSame0;
    }
}

// The bases are default-constructed on purpose: copying them would duplicate the tree and list
// links of a CRO that is still linked. The stored range is copied along with the shared store, so
// StoreOffsetOf still finds the right data after the copy's covered range is cut, as a split does.
CacheRangeTracker::CacheRangeObject::CacheRangeObject(const CacheRangeObject& other)
    : SplayNode(), dNode(), ObjectPool<CacheRangeObject>(), mRangeBaseValue(other.mRangeBaseValue),
      mRangeLength(other.mRangeLength), mCoveredBase(other.mCoveredBase), mCoveredLength(other.mCoveredLength),
      mDirty(other.mDirty), pStore(other.pStore), pMemPool(other.pMemPool), pCrtSet(other.pCrtSet),
      mTransID(other.mTransID), mLock(this), mFlags(other.mFlags)
{
    if (InLabMode()) {
        IXO_ASSERT_CMP("mPreventionCount", qvAtomicGet32(const_cast<QV_ATOMIC32*>(&other.mPreventionCount)), ==, "0",
                       0u);
    }
    if (pStore != nullptr) {
        pStore->IncRef();
    }
    Enlist(pMemPool);
}

// Counts the CRO in its pool; the destructor takes it off again, so each constructor must come
// through here exactly once. The count is atomic because CROs of different sets, under different
// set locks, share the pool.
void CacheRangeTracker::CacheRangeObject::Enlist(MemoryPool* pool)
{
    IXO_ASSERT("pMemPool", pool != nullptr);
    if (pool != nullptr) {
        qvAtomicInc32(&pool->numAssociatedCROs);
    }
}

// The CRO must be written back, unpinned and already unlinked from its set's tree and list, which
// this body does not touch.
CacheRangeTracker::CacheRangeObject::~CacheRangeObject()
{
    IXO_ASSERT("!mDeleted", !mDeleted);
    IXO_ASSERT_CMP("mDirty", mDirty, ==, "0", 0u);
    mDeleted = true;
    IXO_ASSERT_CMP("mPreventionCount", qvAtomicGet32(&mPreventionCount), ==, "0", 0u);
    IXO_ASSERT("pMemPool", pMemPool != nullptr);
    if (pMemPool != nullptr) {
        qvAtomicDec32(&pMemPool->numAssociatedCROs);
        // The LRU node is embedded in the CRO, so it has to leave the list before the memory goes.
        if (mLRUNode.active) {
            pMemPool->mLRU.RemoveFromLRU(*this);
        }
    }
    if (pStore != nullptr) {
        DataStore* store = pStore;
        pStore = nullptr;
        store->DecRef();
    }
}

// With a store, only the covered range moves; the stored range must keep describing what the
// blocks hold, or StoreOffsetOf would point at the wrong data.
void CacheRangeTracker::CacheRangeObject::SetCoveredRange(UINT64 base, UINT32 length)
{
    mCoveredBase = base;
    mCoveredLength = length;
    if (pStore == nullptr) {
        mRangeBaseValue = base;
        mRangeLength = length;
    }
}

UINT64 CacheRangeTracker::CacheRangeObject::StoreOffsetOf(UINT64 element, unsigned long elementSize) const
{
    // With a store made for base 100 and a range since trimmed to start at 110, element 110 at 512
    // bytes lies at (110 - 100) * 512 = 5120. An element below mRangeBaseValue would wrap, as the
    // subtraction is unsigned.
    return (element - mRangeBaseValue) * elementSize;
}

CacheRangeTracker::CacheRangeTracker(const char* name, unsigned long blockCount, unsigned long blockSize)
    : mMemPool(new MemoryPool(poolName(name).c_str(), static_cast<UINT32>(blockCount), static_cast<UINT32>(blockSize))),
      mTrackerLock(name, 0), mOwnsMemPool(true), mBlockSize(static_cast<UINT32>(blockSize))
{
}

CacheRangeTracker::CacheRangeTracker(const char* name, const char* regionName, unsigned long blockCount,
                                     unsigned long blockSize, unsigned int mmuAttr)
    : mMemPool(new SharedMemoryPool(regionName, poolName(name).c_str(), static_cast<UINT32>(blockCount),
                                    static_cast<UINT32>(blockSize), mmuAttr)),
      mTrackerLock(name, 0), mOwnsMemPool(true), mBlockSize(static_cast<UINT32>(blockSize))
{
}

void CacheRangeTracker::InitSetMapPool()
{
    // The allocator serves the map's node type, libstdc++'s red-black node.
    constexpr unsigned kNodeSize = sizeof(std::_Rb_tree_node<SetMapEntry>);
    // Decided at compile time from the node size, so a change to CRTSet's members can change which
    // branch applies.
    if constexpr (!STLSlabSizes::Contains<kNodeSize>) {
        STLSlab<kNodeSize>::InitPool();
    }
}

// The base has no interlock, so the query below answers false even after a lock call; a subclass
// with a real one has to override all three.
void CacheRangeTracker::LockWriteWorkerInterlock(RangeInterlockRange&) {}

void CacheRangeTracker::UnlockWriteWorkerInterlock(RangeInterlockRange&) {}

bool CacheRangeTracker::IsWriteWorkerInterlockHeld(RangeInterlockRange&) { return false; }

void CacheRangeTracker::ClearStats() {}

void CacheRangeTracker::StatsShow(std::ostream&, bool) {}

const char* CacheRangeTracker::CacheName() { return "Base"; }

void* CacheRangeTracker::GetZeroBuffer(unsigned long sizeInBytes)
{
    IXO_ASSERT("sizeInBytes", sizeInBytes != 0);
    if (sizeInBytes == 0) {
        return nullptr;
    }
    void* buffer = memalign(kZeroBufferAlignment, sizeInBytes);
    IXO_ASSERT("buffer", buffer != nullptr);
    if (buffer != nullptr) {
        // memalign does not clear the memory it returns.
        memset(buffer, 0, sizeInBytes);
    }
    return buffer;
}

unsigned long CacheRangeTracker::GetElementSize() { return kElementSize; }

unsigned long CacheRangeTracker::GetBlockSize() { return mBlockSize; }

StatusCode CacheRangeTracker::IsSetAndRangeValid(unsigned long, UINT64 base, unsigned long length)
{
    const UINT64 count = length;
    // The sum wraps past 64 bits for base 0xFFFFFFFFFFFFFFF0 and count 0x20, giving 0x10, which is
    // below base. A count of 0 passes, and the set number is not looked at.
    if ((count & kTopBit32) != 0 || base + count < base) {
        return StatusCode::CACHE_InvalidRange;
    }
    return StatusCode::Success;
}

unsigned long CacheRangeTracker::CacheLockLevel() { return 0; }

unsigned long CacheRangeTracker::CacheSetLockLevel() { return kSetLockLevel; }

bool CacheRangeTracker::bailOutOnConflict(IOTracker&) { return false; }

void CacheRangeTracker::recordBailOutOnConflict(IOTracker&) {}

void CacheRangeTracker::recordFragmentLimitExceeded(IOTracker&) {}

// Counts the ranges on the pool's two LRU lists; a CRO on neither, such as an unfilled hole, is
// left out.
UINT32 CacheRangeTracker::numEntriesTotal() const
{
    return mMemPool->mLRU.mPreferEvictList.size() + mMemPool->mLRU.mPreferRetainList.size();
}

void CacheRangeTracker::ValidateSet(unsigned long set)
{
    SetHold hold(*this, set);
    UINT64 lastRangeStart = 0;
    for (CroIterator itStart = hold.Set().mCroList.begin(); itStart != hold.Set().mCroList.end(); ++itStart) {
        IXO_ASSERT("!itStart->mDeleted", !itStart->mDeleted);
        // Equal bases pass, since an empty range may share its start with the next one. Only the
        // order is checked, not overlap.
        IXO_ASSERT_CMP("itStart->GetRangeBase()", itStart->GetRangeBase(), >=, "lastRangeStart", lastRangeStart);
        lastRangeStart = itStart->GetRangeBase();
    }
}

UINT64 CacheRangeTracker::BlocksFor(UINT64 elements)
{
    const UINT64 blockSize = GetBlockSize();
    // Rounds up: 9 elements of 512 bytes in 4096-byte blocks give (4608 + 4095) / 4096 = 2, and 0
    // elements give 0. The block size must not be 0.
    return (elements * GetElementSize() + blockSize - 1) / blockSize;
}

// The CRO must have no store yet, as an old one would be overwritten without its reference being
// given back. Resetting the stored range puts the covered base at offset 0 of the new store.
void CacheRangeTracker::AdoptStore(CacheRangeObject& cro, DataStore& store)
{
    cro.mRangeBaseValue = cro.mCoveredBase;
    cro.mRangeLength = cro.mCoveredLength;
    store.IncRef();
    cro.pStore = &store;
}

void CacheRangeTracker::AllocateStore(CacheRangeObject& cro)
{
    cro.mRangeBaseValue = cro.mCoveredBase;
    cro.mRangeLength = cro.mCoveredLength;
    const UINT64 blocks = BlocksFor(cro.mCoveredLength);
    DataStore* store =
        blocks > mMemPool->GetNumEntries()
            ? nullptr
            : mMemPool->GetBlocks(static_cast<UINT32>(blocks), true, kFillBackoffBlocks, kFillRetries, kFillRetryDelay);
    IXO_ASSERT("cro.pStore", store != nullptr);
    // May be null, which leaves the CRO a hole, so callers check pStore. No IncRef here, unlike
    // AdoptStore: the destructor's DecRef gives back the reference that came with the blocks.
    cro.pStore = store;
}

// Taking the lock waits out whoever holds it, and the scope's end releases it at once. Other
// threads may enter the LRU again right after.
void CacheRangeTracker::AcquireAndReleaseLRULock() { ReentrantLockObject::LockInstance hold(&mMemPool->mLRU.mLock); }
