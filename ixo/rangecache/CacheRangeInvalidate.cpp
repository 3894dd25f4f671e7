// Cached data leaving a range cache other than by eviction: invalidation
// of element ranges, clearing a whole set, the tracker's destruction, and
// the sector dump of the console commands.
#include <algorithm>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

namespace {

using CRO = CacheRangeTracker::CacheRangeObject;

constexpr UINT32 kClearBatch = 20;
// A batch lets the set go between runs of this many entries, so that a
// host write adding to the set waits for one run at most. Each entry
// stands on its own: a later write's data is kept by its update ID, and a
// wait inside an entry lets the set go already.
constexpr unsigned long kInvalidateRun = 8;

enum class Removal { Deleted, Waited, Kept };

// Deletes the CRO, or waits until it can be: for a lock held by anyone
// (exchanged for the set and tracker locks, then given back at once) or
// for a pin of the metadata journal, which the destructor of a CRO
// refuses. With keepHeld a CRO whose data is still held outside the cache
// (a host write the journal has not written back) is kept. Entered with
// the set lock and the tracker lock held; after a wait neither is held.
Removal removeCro(CacheRangeTracker& tracker, CacheRangeTracker::SetMapEntry& entry, CacheRangeTracker::CroIterator it,
                  bool keepHeld)
{
    CacheRangeTracker::CRTSet& set = entry.second;
    CRO& cro = *it;
    if (cro.mLock.TryLockExclusive().failed()) {
        if (set.mSetLock.LockExchange(cro.mLock, nullptr, &tracker.mTrackerLock).value !=
            StatusCode::LockHasBeenDeleted) {
            cro.mLock.LockRelease();
        }
        return Removal::Waited;
    }
    if (cro.IsInJ2()) {
        cro.mLock.LockRelease();
        tracker.ReleaseSet(entry);
        J2Manager::GetInstance()->WakeFlusher();
        vx::taskDelay(1);
        return Removal::Waited;
    }
    if (keepHeld && !cro.IsEvictable()) {
        cro.mLock.LockRelease();
        return Removal::Kept;
    }
    tracker.RemoveCRO(set, it);
    return Removal::Deleted;
}

// Removes the set's CROs in list order; each wait or batch lets the set
// go, and the walk starts again from the front.
void clearCros(CacheRangeTracker& tracker, unsigned long set, bool keepHeld)
{
    CacheRangeTracker::SetMapEntry* entry = &tracker.findAndLockSet(set);
    CacheRangeTracker::CroList* list = &entry->second.mCroList;
    CacheRangeTracker::CroIterator next = list->begin();
    UINT32 deleted = 0;
    while (next != list->end()) {
        IXO_ASSERT("mTrackerLock.OwnsLock()", tracker.mTrackerLock.OwnsLock());
        const CacheRangeTracker::CroIterator cro = next;
        ++next;
        const Removal removal = removeCro(tracker, *entry, cro, keepHeld);
        if (removal == Removal::Kept) {
            continue;
        }
        if (removal == Removal::Deleted && (++deleted < kClearBatch || next == list->end())) {
            continue;
        }
        // Lookups and writes of other tasks on the set proceed between batches.
        if (removal == Removal::Deleted) {
            tracker.ReleaseSet(*entry);
            vx::taskDelay(1);
        }
        entry = &tracker.findAndLockSet(set);
        list = &entry->second.mCroList;
        next = list->begin();
        deleted = 0;
    }
    tracker.ReleaseSet(*entry);
}

} // namespace

StatusCode CacheRangeTracker::InvalidateRangeLocked(unsigned long set, SetMapEntry& entry, UINT64 base, UINT32 count,
                                                    UINT64 updateId, IOTracker& io, DoomedCros* doomed)
{
    if (count == 0) {
        return StatusCode::CACHE_InvalidLength;
    }
    StatusCode rc = IsSetAndRangeValid(set, base, count);
    if (rc.failed()) {
        return rc;
    }
    IXO_ASSERT("mTrackerLock.OwnsLock()", mTrackerLock.OwnsLock());
    CRTRangeContext context("InvalidateRange", set, base, count, nullptr, io.getID());
    SetMapEntry* current = &entry;
    bool inserted = false;
    return ModifyRangeRetrying(set, current, base, count, nullStore, false, io, updateId, inserted, doomed);
}

StatusCode CacheRangeTracker::InvalidateRangeBatch(unsigned long set, InvalidateRangeParams* params,
                                                   unsigned long entries, IOTracker& io)
{
    const IdleMonitor::CallingCoreScope core;
    StatusCode rc = StatusCode::Success;
    DoomedCros doomed;
    unsigned long i = 0;
    do {
        SetHold hold(*this, set);
        const unsigned long runEnd = std::min(entries, i + kInvalidateRun);
        for (; i < runEnd && rc.ok(); ++i) {
            rc = InvalidateRangeLocked(set, hold.Entry(), params[i].base, params[i].count, params[i].updateId, io,
                                       &doomed);
        }
        hold.Release();
        DestroyDoomed(doomed);
    } while (i < entries && rc.ok());
    return rc;
}

StatusCode CacheRangeTracker::InvalidateRange(unsigned long set, UINT64 base, UINT32 count, UINT64 updateId,
                                              IOTracker& io)
{
    SetHold hold(*this, set);
    return InvalidateRangeLocked(set, hold.Entry(), base, count, updateId, io);
}

StatusCode CacheRangeTracker::InvalidateRange(unsigned long set, UINT64 base, UINT32 count, IOTracker& io)
{
    return InvalidateRange(set, base, count, io.getID(), io);
}

void CacheRangeTracker::ClearSet(unsigned long set) { clearCros(*this, set, false); }

void CacheRangeTracker::ClearEvictable(unsigned long set) { clearCros(*this, set, true); }

CacheRangeTracker::~CacheRangeTracker()
{
    // Taken again after every wait, which hands the tracker lock over.
    mTrackerLock.LockExclusive();
    for (auto it = mSetMap.begin(); it != mSetMap.end();) {
        it->second.mSetLock.Lock();
        bool waited = false;
        while (!waited && !it->second.mCroList.empty()) {
            waited = removeCro(*this, *it, it->second.mCroList.begin(), false) == Removal::Waited;
        }
        if (waited) {
            // Both locks went for the wait: start again, emptied sets pass quickly.
            mTrackerLock.LockExclusive();
            it = mSetMap.begin();
            continue;
        }
        it->second.mSetLock.LockRelease();
        ++it;
    }
    if (mOwnsMemPool) {
        delete mMemPool;
    }
    mTrackerLock.LockRelease();
}

StatusCode CacheRangeTracker::dumpSectors(unsigned long set, UINT64 base, UINT32 count, IOTracker& io,
                                          bool invalidateFirst, std::ostream& os)
{
    if (invalidateFirst) {
        SetHold hold(*this, set);
        // Only makes the read below fetch from the backing store.
        static_cast<void>(InvalidateRangeLocked(set, hold.Entry(), base, count, io.getID(), io));
    }
    StatusCode rc = StatusCode::CACHE_InvalidLength;
    CacheTrackerObject* cto = nullptr;
    // A console count beyond the pool could never be filled.
    if (BlocksFor(count) <= mMemPool->GetNumEntries()) {
        rc = LockAndLookupRange(set, base, count, cto, io, 0, true, true, false, 0);
    }
    if (rc.failed()) {
        os << "read failed : status code " << rc << std::endl;
        return rc;
    }
    std::vector<UINT8> buffer(UINT64{count} * GetElementSize());
    DataBuffer bytes{static_cast<UINT32>(buffer.size()), buffer.data()};
    static_cast<void>(cto->mWindow.Read(bytes));
    byteDump(buffer.data(), static_cast<unsigned long>(buffer.size()), os);
    UnlockRange(cto, false);
    return rc;
}
