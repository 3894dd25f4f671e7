// Eviction interplay: the metadata journal's pins on cached ranges and on
// transaction handles, the test that decides whether a range may leave the
// cache, and the calls through which other components steer the pool's LRU.
#include "ixo/foundation/Assert.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"

namespace {

constexpr UINT32 kFreeUnusedRounds = 20;

// The decrement beside the guarded increment of qvAtomic.h: a counter in
// the first page is reported and left alone (the old value then reads 0).
unsigned long guardedDec32(QV_ATOMIC32* counter, const char* file, int line)
{
    if (atomicPointerIsBad(counter)) {
        atomicReportBadPointer("ATOMIC_DEC32", file, line);
        return 0;
    }
    return qvAtomicDec32(counter);
}

} // namespace

bool CacheRangeTracker::CacheRangeObject::IsInJ2() const
{
    return qvAtomicGet32(const_cast<QV_ATOMIC32*>(&mPreventionCount)) != 0;
}

void CacheRangeTracker::CacheRangeObject::J2PreventEviction()
{
    // The reference first: the LRU's eviction test must see the pin as a
    // reference beyond the LRU's own before IsInJ2 reports it.
    if (pStore != nullptr) {
        pStore->IncRef();
    }
    const unsigned long newval = ATOMIC_INC32(&mPreventionCount) + 1;
    IXO_ASSERT_CMP("newval", newval & 0xFFFFFFFFul, !=, "0", 0ul);
}

void CacheRangeTracker::CacheRangeObject::J2AllowEviction()
{
    const unsigned long oldval = guardedDec32(&mPreventionCount, __FILE__, __LINE__);
    IXO_ASSERT_CMP("oldval", oldval, !=, "0", 0ul);
    if (pStore != nullptr) {
        pStore->DecRef();
    }
}

bool CacheRangeTracker::CacheRangeObject::IsEvictable()
{
    return pStore == nullptr || pStore->GetRefCount() == pStore->GetLRUCount();
}

void CacheRangeTracker::reduceCroUsage(unsigned long count, unsigned long preferEvictLimit, unsigned long normalLimit)
{
    // The pool's names: the normal list is its prefer-retain list.
    mMemPool->reduceCROusage(static_cast<UINT32>(count), static_cast<UINT32>(normalLimit),
                             static_cast<UINT32>(preferEvictLimit));
}

void CacheRangeTracker::FreeUnusedEntries()
{
    for (UINT32 round = 0; round < kFreeUnusedRounds; ++round) {
        mMemPool->FreeAllUnusedBlocks();
    }
}

bool CacheTrackerObject::AllEvictable()
{
    for (RangeNode& node : mRangeList) {
        if (!CroOf(node).IsEvictable()) {
            return false;
        }
    }
    return true;
}

bool CacheTrackerObject::AnyInJ2()
{
    for (RangeNode& node : mRangeList) {
        if (CroOf(node).IsInJ2()) {
            return true;
        }
    }
    return false;
}

void CacheTrackerObject::J2PreventEviction()
{
    for (RangeNode& node : mRangeList) {
        CroOf(node).J2PreventEviction();
    }
    ATOMIC_INC32(&mEvictionCount);
}

bool CacheTrackerObject::J2Pinned() const
{
    return (qvAtomicGet32(const_cast<QV_ATOMIC32*>(&mEvictionCount)) & ~kOwnerReleased) != 0;
}

void CacheTrackerObject::J2AllowEviction()
{
    IXO_ASSERT("mEvictionCount", J2Pinned());
    for (RangeNode& node : mRangeList) {
        CroOf(node).J2AllowEviction();
    }
    if (guardedDec32(&mEvictionCount, __FILE__, __LINE__) != (kOwnerReleased | 1)) {
        return;
    }
    // The journal's last pin after the owner let go: the handle goes, its
    // CROs stay cached.
    qvAtomicSet32(&mEvictionCount, 0);
    DropAll();
    delete this;
}

bool CacheTrackerObject::ReleaseToJournal()
{
    for (RangeNode& node : mRangeList) {
        CacheRangeObject& cro = CroOf(node);
        if (cro.mDirty == 0) {
            cro.ReleaseForTransaction(*pIOTracker);
        } else {
            cro.mLock.LockReleaseExtending();
        }
    }
    // Dirty, the commit still has to pin it.
    if ((qvAtomicOr32(&mEvictionCount, kOwnerReleased) & ~kOwnerReleased) != 0 || mDirty) {
        return false;
    }
    qvAtomicSet32(&mEvictionCount, 0);
    DropAll();
    return true;
}
