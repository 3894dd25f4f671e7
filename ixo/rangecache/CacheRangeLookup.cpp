// The range cache's transaction path after locking: looking a locked range
// up (filling holes through the subclass's ReadRangeNotPresent), writing it
// back through WriteBackRange, marking it dirty and clean for the metadata
// journal, and releasing the handle. Also the waits for a busy CRO and
// Flush, which empties the whole tracker.
#include <algorithm>
#include <atomic>
#include <optional>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

namespace {

using CacheRangeObject = CacheRangeTracker::CacheRangeObject;

// Fills take blocks of the prefer-evict list's kind: the range is what a
// transaction asked for now, not a hint to keep it.
constexpr bool kFillPreferRetain = false;

void dropPanes(CacheTrackerObject& cto) { cto.mWindow = DataWindow(); }

bool storeOnlyHeldByLRU(DataStore& store) { return store.GetRefCount() == store.GetLRUCount(); }

// The set and tracker locks of one CTO's release, taken at most once per
// set visit and only when the thread does not hold the set lock already.
class SetRemoval {
public:
    ~SetRemoval()
    {
        if (mRaised) {
            vxworks_code_path_priority_end(&mPriority);
        }
    }

    // Unlinks and deletes a CRO that only this handle's transaction holds.
    void Remove(CacheRangeObject& cro, IOTracker& io)
    {
        CacheRangeTracker::CRTSet& set = *cro.pCrtSet;
        std::optional<LockObject::SharedLockInstance> trackerHold;
        std::optional<ReentrantLockObject::LockInstance> setHold;
        if (!set.mSetLock.OwnsLock()) {
            RaisePriority();
            trackerHold.emplace(&set.pTracker->mTrackerLock);
            setHold.emplace(&set.mSetLock);
        }
        cro.mLock.UnextendLock(io);
        set.pTracker->RemoveCRO(set, CacheRangeTracker::CroIterator(&cro, &set.mCroList));
    }

private:
    void RaisePriority()
    {
        if (!mRaised) {
            vxworks_code_path_priority_start(&mPriority);
            mRaised = true;
        }
    }

    int mPriority = CacheRangeTracker::kSetLockPriority;
    bool mRaised = false;
};

// A CRO may leave the cache with its handle only when nothing else can
// reach it: no journal pin, and no second hold of the same transaction
// (another of its handles lists the CRO too).
bool removableWithHandle(CacheRangeObject& cro)
{
    return !cro.IsInJ2() && (LockObjectBase::Bypassed() || cro.mLock.GetUserLocked() == 1);
}

// A CRO leaving a handle: out of the cache when it is a hole, or when the
// caller evicts and only the cache holds its data; otherwise unlocked.
void releaseFromHandle(CacheTrackerObject& cto, CacheRangeObject& cro, bool evict, SetRemoval& removal)
{
    if (cro.pStore == nullptr) {
        IXO_ASSERT_CMP("cro.mDirty", cro.mDirty, ==, "0", 0u);
    }
    const bool leavesCache =
        cro.pStore == nullptr || (evict && !cto.mDirty && cro.pStore->GetRefCount() == cro.pStore->GetLRUCount() + 1);
    if (leavesCache && removableWithHandle(cro)) {
        removal.Remove(cro, *cto.pIOTracker);
        return;
    }
    if (cro.mDirty == 0) {
        cro.ReleaseForTransaction(*cto.pIOTracker);
        return;
    }
    cro.mLock.LockReleaseExtending();
}

// Lets go of the set's CROs locked before `end`: the next pass would wait
// for them itself.
void releaseTaken(CacheRangeTracker::CRTSet& set, CacheRangeTracker::CroIterator end)
{
    for (CacheRangeTracker::CroIterator taken = set.mCroList.begin(); taken != end; ++taken) {
        taken->mLock.LockRelease();
    }
}

// With the tracker lock held exclusively: deletes every CRO, set by set.
// False after a wait for a busy CRO, or on a CRO the journal pins (a
// commit while the flush waited), either of which gave up the tracker lock.
bool flushSets(CacheRangeTracker& tracker)
{
    for (auto& entry : tracker.mSetMap) {
        CacheRangeTracker::CRTSet& set = entry.second;
        // Handed to SyncOnCROAvailable, with the tracker lock, when a CRO is busy.
        set.mSetLock.Lock();
        for (CacheRangeTracker::CroIterator it = set.mCroList.begin(); it != set.mCroList.end(); ++it) {
            // Under the bypass the locks are no-ops: waiting would loop for ever.
            if (it->mLock.IsHeld() && !LockObjectBase::Bypassed()) {
                releaseTaken(set, it);
                // Gives up both locks; whatever the outcome, start again.
                (void)tracker.SyncOnCROAvailable(it);
                return false;
            }
            (void)it->mLock.LockExclusive();
            // Committed while the flush waited: the next pass spills it first.
            if (it->IsInJ2()) {
                CacheRangeTracker::CroIterator after = it;
                releaseTaken(set, ++after);
                set.mSetLock.LockRelease();
                tracker.mTrackerLock.LockRelease();
                vx::taskDelay(1);
                return false;
            }
        }
        while (!set.mCroList.empty()) {
            CacheRangeObject* cro = set.mCroList.front();
            set.mCroList.remove(cro);
            delete cro;
        }
        set.mSplayRoot = nullptr;
        set.mSetLock.LockRelease();
    }
    return true;
}

} // namespace

StatusCode CacheRangeTracker::LookupRange(CacheTrackerObject& cto, IOTracker& io, long unused)
{
    const IdleMonitor::CallingCoreScope core;
    return LookupRangeInternal(cto, false, false, io, unused);
}

StatusCode CacheRangeTracker::LookupRangeNoRead(CacheTrackerObject& cto, IOTracker& io)
{
    return LookupRangeInternal(cto, true, false, io, 0);
}

StatusCode CacheRangeTracker::LookupRangeInternal(CacheTrackerObject& cto, bool noRead, bool readFlag, IOTracker& io,
                                                  long)
{
    StatusCode result = StatusCode::Success;
    // A hit only counts: nothing happens for a report to show.
    if (cto.mWindow.NumPanes() != 0 || cto.mRangeList.empty() || cto.mLen == 0) {
        ++mCacheHits;
        return result;
    }
    CTOContext context("LookupRange", &cto);
    const unsigned long elementSize = GetElementSize();
    bool miss = false;
    UINT64 position = cto.mBase;
    UINT64 remaining = cto.mLen;
    for (auto node = cto.mRangeList.begin(); node != cto.mRangeList.end() && remaining != 0; ++node) {
        CacheRangeObject& cro = cto.CroOf(*node);
        if (cro.pStore == nullptr && noRead) {
            AllocateStore(cro);
            mMemPool->mLRU.AddToLRU(cro, kFillPreferRetain);
        } else if (cro.pStore == nullptr) {
            miss = true;
            const StatusCode status = ReadRangeNotPresent(cto.mSet, cro, io, readFlag);
            if (status.failed() && result.ok()) {
                result = status;
            }
        }
        const UINT64 offset = position - cro.GetRangeBase();
        const UINT64 take = std::min<UINT64>(cro.mCoveredLength - offset, remaining);
        if (cro.pStore != nullptr) {
            cto.mWindow.add(*cro.pStore, cro.StoreOffsetOf(position, elementSize), take * elementSize);
        }
        position += take;
        remaining -= take;
    }
    if (miss) {
        ++mCacheMisses;
    } else {
        ++mCacheHits;
    }
    return result;
}

StatusCode CacheRangeTracker::ReadRangeNotPresent(unsigned long, CacheRangeObject& cro, IOTracker&, bool)
{
    CROContext context("ReadRangeNotPresent(base)", &cro);
    AllocateStore(cro);
    mMemPool->mLRU.AddToLRU(cro, kFillPreferRetain);
    return StatusCode::Success;
}

StatusCode CacheRangeTracker::WriteRange(CacheTrackerObject& cto, IOTracker& io)
{
    CTOContext context("WriteRange", &cto);
    const StatusCode status = WriteBackRange(cto.mSet, cto.mBase, cto.mLen, cto, io);
    if (status.failed()) {
        // The cache holds the bytes that failed; a range the journal pins for
        // an earlier commit is dropped only once the journal has spilled it.
        if (cto.AnyInJ2()) {
            (void)J2Manager::GetInstance()->forceFlush(false); // a flush that fails has reported why
        }
        ClearCTO(cto);
    }
    return status;
}

StatusCode CacheRangeTracker::WriteBackRange(unsigned long, UINT64, unsigned long, CacheTrackerObject& cto, IOTracker&)
{
    CTOContext context("WriteBackRange(base)", &cto);
    return StatusCode::Success;
}

void CacheRangeTracker::UnlockRange(CacheTrackerObject* cto, bool evict)
{
    const IdleMonitor::CallingCoreScope core;
    bool clean;
    {
        CTOContext context("UnlockRange", cto);
        dropPanes(*cto);
        // Ranges written and not yet committed stay with the handle: the
        // journal takes it over at the commit.
        clean = cto->J2Pinned() || cto->mDirty ? cto->ReleaseToJournal() : cto->ClearCleanCROs(evict);
    }
    if (clean) {
        delete cto;
    }
}

void CacheRangeTracker::TakeOverRange(CacheTrackerObject& cto)
{
    for (auto node = cto.mRangeList.begin(); node != cto.mRangeList.end(); ++node) {
        CacheRangeObject::CacheRangeLockObject& lock = cto.CroOf(*node).mLock;
        if (!lock.OwnsLock()) {
            lock.SetOwner(*cto.pIOTracker);
        }
    }
}

void CacheRangeTracker::ClearCTO(CacheTrackerObject& cto)
{
    dropPanes(cto);
    for (auto node = cto.mRangeList.begin(); node != cto.mRangeList.end(); ++node) {
        CacheRangeObject& cro = cto.CroOf(*node);
        DataStore* store = cro.pStore;
        if (store != nullptr && !storeOnlyHeldByLRU(*store)) {
            coutTrace << "ClearCTO: Skipping a non-evictable CRO" << std::endl;
        }
        if (!cro.mLRUNode.active) {
            continue;
        }
        if (store == nullptr) {
            mMemPool->mLRU.RemoveFromLRU(cro);
            continue;
        }
        if (!storeOnlyHeldByLRU(*store)) {
            continue;
        }
        mMemPool->mLRU.RemoveFromLRU(cro);
        std::atomic_ref<DataStore*>(cro.pStore).store(nullptr);
        // A hole's stored range is its covered range, whatever the store was made for.
        cro.SetCoveredRange(cro.mCoveredBase, cro.mCoveredLength);
        store->DecRef();
    }
}

void CacheRangeTracker::Flush(bool)
{
    // The journal pins the ranges it has not spilled yet: each pass has it
    // write them back first, and then drops the whole cache.
    for (;;) {
        (void)J2Manager::GetInstance()->forceFlush(false); // a flush that fails has reported why
        // A wait in flushSets hands the tracker lock over.
        mTrackerLock.LockExclusive();
        if (flushSets(*this)) {
            break;
        }
    }
    mSetMap.clear();
    mTrackerLock.LockRelease();
}

StatusCode CacheRangeTracker::SyncOnCROAvailable(CroIterator cro, IOTracker& io)
{
    const StatusCode status = cro->pCrtSet->mSetLock.LockExchange(cro->mLock, &io, &mTrackerLock);
    if (status.value == StatusCode::LockHasBeenDeleted && dataTracing(CASHTraceVRBLSync)) {
        CASHTraceVRBLSync << "[" << selfThreadName() << "] "
                          << "Lock deleted" << std::endl;
    }
    return status;
}

StatusCode CacheRangeTracker::SyncOnCROAvailable(CroIterator cro)
{
    CacheRangeObject& object = *cro;
    const StatusCode status = object.pCrtSet->mSetLock.LockExchange(object.mLock, nullptr, &mTrackerLock);
    if (status.ok()) {
        object.mLock.LockRelease();
    }
    return status;
}

void CacheRangeTracker::CacheRangeObject::ReleaseForTransaction(IOTracker& io) { mLock.ReleaseForTransaction(io); }

void CacheRangeTracker::CacheRangeObject::GiveLockAfterSync(IOTracker& io)
{
    // UnextendLock withdraws the extension only from a single hold.
    ReleaseForTransaction(io);
}

void CacheTrackerObject::MarkRangeDirty()
{
    for (auto node = mRangeList.begin(); node != mRangeList.end(); ++node) {
        ++CroOf(*node).mDirty;
    }
    mDirty = true;
}

void CacheTrackerObject::MarkRangeClean()
{
    for (auto node = mRangeList.begin(); node != mRangeList.end(); ++node) {
        --CroOf(*node).mDirty;
    }
    mDirty = false;
}

bool CacheTrackerObject::ClearCleanCROs(bool evict)
{
    IXO_ASSERT("!mDeleted", !mDeleted);
    SetRemoval removal;
    auto node = mRangeList.begin();
    while (node != mRangeList.end()) {
        RangeNode* current = node.get();
        ++node;
        CacheRangeObject& cro = CroOf(*current);
        if (mDirty && cro.mDirty != 0) {
            // Held for the transaction until it commits.
            cro.mLock.LockReleaseExtending();
            continue;
        }
        const bool trim = cro.IsTrim();
        releaseFromHandle(*this, cro, evict, removal);
        Drop(current);
        if (trim) {
            qvAtomicDec32(&mTrimCount);
        }
    }
    return !mDirty;
}

void CacheTrackerObject::DeleteCTO(LockAction action)
{
    IXO_ASSERT("mDeleted", !mDeleted);
    IXO_ASSERT("!mDirty", !mDirty);
    if (action == ReleaseLocks) {
        (void)ClearCleanCROs(false);
    }
    // What is still listed keeps its lock with KeepLocks; ReleaseLocks
    // leaves nothing here, a clean handle's release empties the list.
    while (!mRangeList.empty()) {
        RangeNode* node = mRangeList.front();
        if (action == ReleaseLocks) {
            CroOf(*node).ReleaseForTransaction(*pIOTracker);
        }
        Drop(node);
    }
    delete this;
}
