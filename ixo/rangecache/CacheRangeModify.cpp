// New data entering a range cache (AddRange) and the cut that makes room
// for it or drops stale data (ModifyRange): the CROs of the range are
// split, shortened or deleted, and a CRO written by a later transaction is
// never overwritten by an earlier one.
#include <cstdlib>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

namespace {

using CRO = CacheRangeTracker::CacheRangeObject;
using CroIterator = CacheRangeTracker::CroIterator;

constexpr UINT32 kLivelockAttempts = 20;
constexpr int kLivelockTicks = 5;
constexpr UINT32 kWide = 4;

HexPrint wide(UINT64 value) { return HexPrint{value, kWide}; }

// Serial-number order: IDs may wrap.
bool isNewer(const CRO& cro, UINT64 updateId) { return static_cast<INT64>(updateId - cro.mTransID) < 0; }

// A new ID for the transaction, told to every lock it holds extended, so
// that each still knows it as its holder.
void renewTransaction(IOTracker& io)
{
    io.renewID();
    for (IOTracker::ExtendedLock& held : *io.mLockObjectList) {
        held.getLockObj()->SetTransId(io);
    }
}

// One cut of [base, end) out of a set's CROs, in list order. The CRO locks
// it takes are the transaction's: each is given back or goes with its CRO.
class RangeCut {
public:
    RangeCut(CacheRangeTracker& tracker, CacheRangeTracker::CRTSet& set, UINT64 base, UINT64 end, IOTracker& io,
             UINT64 updateId, CroIterator& given, bool& givenHeld, CacheRangeTracker::DoomedCros* doomed)
        : mTracker(tracker), mSet(set), mBase(base), mEnd(end), mIo(io), mUpdateId(updateId), mGiven(given),
          mGivenHeld(givenHeld), mDoomed(doomed)
    {
    }

    // Success, or the conflict with `first` on the CRO: CACHE_LockInUse for
    // a lock held by another transaction, RetryRequest for a CRO that the
    // metadata journal pins (deleting or narrowing it would free or change
    // a CRO of the journal's handle).
    StatusCode Cut(CroIterator& first)
    {
        StatusCode rc = Take(first);
        if (rc.failed()) {
            return rc;
        }
        CRO& c = *first;
        if (c.GetRangeBase() < mBase && c.GetRangeEnd() > mEnd) {
            SplitAround(first);
            return StatusCode::Success;
        }
        CroIterator next = first;
        if (c.GetRangeEnd() <= mEnd) {
            ++next;
            CutHead(first);
        } else {
            c.ReleaseForTransaction(mIo);
        }
        return CutFollowing(next, first);
    }

    // Where a CRO for [base, end) goes: in front of the first CRO after it.
    CroIterator InsertionPoint() const { return mInsertBefore; }

private:
    // Locks the CRO for the transaction unless someone else holds it or it
    // is pinned and would change.
    StatusCode Take(CroIterator it)
    {
        if (!it->mLock.IsAvailable(mIo)) {
            return StatusCode::CACHE_LockInUse;
        }
        static_cast<void>(it->mLock.LockExclusiveExtending(mIo));
        if (!isNewer(*it, mUpdateId) && it->IsInJ2()) {
            it->ReleaseForTransaction(mIo);
            return StatusCode::RetryRequest;
        }
        return StatusCode::Success;
    }

    // The CRO reaches past both ends: unless newer, a copy keeps its part
    // after the range and it keeps the part before.
    void SplitAround(CroIterator c)
    {
        mInsertBefore = c;
        ++mInsertBefore;
        if (!isNewer(*c, mUpdateId)) {
            CRO& right = mTracker.SplitCRO(mSet, c, mEnd, true);
            c->SetCoveredRange(c->GetRangeBase(), static_cast<UINT32>(mBase - c->GetRangeBase()));
            mInsertBefore = right.mLRUNode.itMyself;
        }
        c->ReleaseForTransaction(mIo);
    }

    // The first CRO, which ends inside the range.
    void CutHead(CroIterator c)
    {
        if (isNewer(*c, mUpdateId)) {
            c->ReleaseForTransaction(mIo);
        } else if (c->GetRangeBase() < mBase) {
            c->SetCoveredRange(c->GetRangeBase(), static_cast<UINT32>(mBase - c->GetRangeBase()));
            c->ReleaseForTransaction(mIo);
        } else {
            Delete(c);
        }
    }

    StatusCode CutFollowing(CroIterator n, CroIterator& conflict)
    {
        CacheRangeTracker::CroList& list = mSet.mCroList;
        while (n != list.end() && n->GetRangeEnd() < mEnd) {
            StatusCode rc = Take(n);
            if (rc.failed()) {
                conflict = n;
                return rc;
            }
            CroIterator current = n;
            ++n;
            if (isNewer(*current, mUpdateId)) {
                current->ReleaseForTransaction(mIo);
            } else {
                Delete(current);
            }
        }
        mInsertBefore = n;
        if (n == list.end() || n->GetRangeBase() >= mEnd) {
            return StatusCode::Success;
        }
        if (isNewer(*n, mUpdateId)) {
            if (n->GetRangeEnd() == mEnd) {
                ++mInsertBefore;
            }
            return StatusCode::Success;
        }
        return CutTail(n, conflict);
    }

    // The last CRO, which reaches to or past the range's end.
    StatusCode CutTail(CroIterator n, CroIterator& conflict)
    {
        StatusCode rc = Take(n);
        if (rc.failed()) {
            conflict = n;
            return rc;
        }
        if (n->GetRangeEnd() == mEnd) {
            ++mInsertBefore;
            Delete(n);
            return StatusCode::Success;
        }
        n->SetCoveredRange(mEnd, static_cast<UINT32>(n->GetRangeEnd() - mEnd));
        n->ReleaseForTransaction(mIo);
        return StatusCode::Success;
    }

    void Delete(CroIterator c)
    {
        if (mGivenHeld && mGiven == c) {
            c->mLock.LockReleaseExtending();
            mGivenHeld = false;
        }
        c->mLock.UnextendLock(mIo);
        if (mDoomed == nullptr) {
            mTracker.RemoveCRO(mSet, c);
            return;
        }
        mDoomed->push_back(c.get());
        mTracker.UnlinkCRO(mSet, c);
    }

    CacheRangeTracker& mTracker;
    CacheRangeTracker::CRTSet& mSet;
    UINT64 mBase;
    UINT64 mEnd;
    IOTracker& mIo;
    UINT64 mUpdateId;
    CroIterator& mGiven;
    bool& mGivenHeld;
    CacheRangeTracker::DoomedCros* mDoomed;
    CroIterator mInsertBefore;
};

// Makes the CRO of new data, in front of `before`; the caller's reference
// on the store passes to the cache.
void insertNewCro(CacheRangeTracker& tracker, CacheRangeTracker::SetMapEntry& entry, CroIterator before, UINT64 base,
                  UINT32 count, DataStore& data, IOTracker& io)
{
    CacheRangeTracker::CRTSet& set = entry.second;
    auto* cro = new CRO(entry, tracker.mMemPool, base, count, &data);
    data.DecRef();
    insertAfterSplay(set.mSplayRoot, cro);
    cro->mLRUNode.itMyself = set.mCroList.insert(before, cro);
    cro->mTransID = io.getID();
    tracker.mMemPool->mLRU.AddToLRU(*cro, false);
}

// The texts and the state of waiting out conflicts in one call of
// AddRange or of an invalidation.
class ConflictWaits {
public:
    ConflictWaits(CacheRangeTracker& tracker, unsigned long set, UINT64 base, UINT64 end, IOTracker& io, bool adding)
        : mTracker(tracker), mSetKey(set), mBase(base), mEnd(end), mIo(io), mAdding(adding)
    {
    }

    // Waits for the conflicting CRO with the set and tracker locks
    // released and takes both again; the set's entry is returned.
    CacheRangeTracker::SetMapEntry& Wait(StatusCode conflict, CroIterator cro, CacheRangeTracker::SetMapEntry& entry)
    {
        ReleaseGiven();
        ++mAttempts;
        if (CASHTraceVRBLSync.IsTracing()) {
            CASHTraceVRBLSync << "SyncOnCRO::" << Label() << " ";
            Fields(CASHTraceVRBLSync) << std::endl;
        }
        if (conflict.value == StatusCode::RetryRequest) {
            WaitForSpill(entry);
        } else {
            WaitForLock(cro);
        }
        CacheRangeTracker::SetMapEntry& again = mTracker.findAndLockSet(mSetKey);
        if (mAdding) {
            renewTransaction(mIo);
            if (mGivenHeld && CASHTraceVRBLSync.IsTracing()) {
                CASHTraceVRBLSync << "AddRange::UpdateID on CRO " << wide(mGiven->GetRangeBase()) << " - "
                                  << wide(mGiven->GetRangeEnd()) << " iot " << wide(mIo.getID()) << std::endl;
            }
        }
        return again;
    }

    // Gives back a lock still held from the last wait and reports an escape
    // from livelock.
    void Finish()
    {
        ReleaseGiven();
        if (mDelayTicks == 0) {
            return;
        }
        coutTrace << "SyncOnCRO::" << Label() << " ESCAPE "
                  << " count # " << mAttempts << (mAdding ? "total delay = " : " total delay = ") << mDelayTicks
                  << " ticks" << std::endl;
    }

    CroIterator mGiven;
    bool mGivenHeld = false;

private:
    const char* Label() const { return mAdding ? "AddRange" : "InvRange"; }

    std::ostream& Fields(std::ostream& os) const
    {
        return os << wide(mBase) << " - " << wide(mEnd) << " iot " << wide(mIo.getID()) << " count # " << mAttempts;
    }

    void ReleaseGiven()
    {
        if (mGivenHeld) {
            mGiven->GiveLockAfterSync(mIo);
            mGivenHeld = false;
        }
    }

    // The hold obtained by waiting keeps the CRO for the next attempt.
    void WaitForLock(CroIterator cro)
    {
        mGiven = cro;
        mGivenHeld = true;
        if (mTracker.SyncOnCROAvailable(cro, mIo).value == StatusCode::LockHasBeenDeleted) {
            mGivenHeld = false;
            return;
        }
        if (mAttempts % kLivelockAttempts != 0) {
            return;
        }
        const int ticks = rand() % kLivelockTicks + 1;
        if (mDelayTicks == 0) {
            coutTrace << "SyncOnCRO::" << Label() << " LIVELOCK ";
            Fields(coutTrace) << std::endl;
        }
        mDelayTicks += ticks;
        vx::taskDelay(ticks);
    }

    // A pinned CRO is free again once the metadata journal has spilled it.
    void WaitForSpill(CacheRangeTracker::SetMapEntry& entry)
    {
        mTracker.ReleaseSet(entry);
        J2Manager::GetInstance()->WakeFlusher();
        vx::taskDelay(1);
    }

    CacheRangeTracker& mTracker;
    unsigned long mSetKey;
    UINT64 mBase;
    UINT64 mEnd;
    IOTracker& mIo;
    bool mAdding;
    UINT32 mAttempts = 0;
    UINT32 mDelayTicks = 0;
};

} // namespace

StatusCode CacheRangeTracker::ModifyRange(unsigned long set, CacheRangeObject*& splayRoot, UINT64 base, UINT32 count,
                                          CroIterator& first, DataStore& data, bool insert, IOTracker& io,
                                          UINT64 updateId, CroIterator& given, bool& givenHeld, DoomedCros* doomed)
{
    IXO_ASSERT("mTrackerLock.OwnsLock ()", mTrackerLock.OwnsLock());
    SetMapEntry& entry = FindSet(set);
    IXO_ASSERT("trackerSet.second.mSetLock.OwnsLock ()", entry.second.mSetLock.OwnsLock());
    IXO_ASSERT("&splayRoot == &trackerSet.second.mSplayRoot", &splayRoot == &entry.second.mSplayRoot);
    RangeCut cut(*this, entry.second, base, base + count, io, updateId, given, givenHeld, doomed);
    StatusCode rc = cut.Cut(first);
    if (rc.failed() || !insert) {
        return rc;
    }
    insertNewCro(*this, entry, cut.InsertionPoint(), base, count, data, io);
    return StatusCode::Success;
}

StatusCode CacheRangeTracker::ModifyRangeRetrying(unsigned long set, SetMapEntry*& entry, UINT64 base, UINT32 count,
                                                  DataStore& data, bool insert, IOTracker& io, UINT64 updateId,
                                                  bool& inserted, DoomedCros* doomed)
{
    const UINT64 end = base + count;
    ConflictWaits waits(*this, set, base, end, io, insert);
    StatusCode rc = StatusCode::Success;
    inserted = false;
    for (;;) {
        CroIterator first = FirstCroFrom(entry->second, base);
        if (first == entry->second.mCroList.end() || first->GetRangeBase() >= end) {
            rc = StatusCode::Success;
            break;
        }
        rc = ModifyRange(set, entry->second.mSplayRoot, base, count, first, data, insert, io,
                         insert ? io.getID() : updateId, waits.mGiven, waits.mGivenHeld, doomed);
        if (rc.value != StatusCode::CACHE_LockInUse && rc.value != StatusCode::RetryRequest) {
            inserted = insert && rc.ok();
            break;
        }
        if (doomed != nullptr) {
            // No lock of a doomed CRO is held while waiting for another.
            DestroyDoomed(*doomed);
        }
        entry = &waits.Wait(rc, first, *entry);
    }
    waits.Finish();
    return rc;
}

StatusCode CacheRangeTracker::AddRange(unsigned long set, UINT64 base, UINT32 count, DataStore& data, IOTracker& io)
{
    const IdleMonitor::CallingCoreScope core;
    if (count == 0) {
        return StatusCode::CACHE_InvalidLength;
    }
    StatusCode rc = IsSetAndRangeValid(set, base, count);
    if (rc.failed()) {
        return rc;
    }
    CRTRangeContext context("AddRange", set, base, count, &data, io.getID());
    // The waits of ModifyRangeRetrying hand the set over and find it again.
    SetMapEntry* entry = &findAndLockSet(set);
    renewTransaction(io);
    bool inserted = false;
    rc = ModifyRangeRetrying(set, entry, base, count, data, true, io, io.getID(), inserted);
    if (rc.ok() && !inserted) {
        insertNewCro(*this, *entry, FirstCroFrom(entry->second, base), base, count, data, io);
    }
    ReleaseSet(*entry);
    return rc;
}

CacheRangeTracker::CroIterator CacheRangeTracker::FirstCroFrom(CRTSet& set, UINT64 element)
{
    CacheRangeObject* found = findAndSplay(set.mSplayRoot, element, element + 1);
    if (found == nullptr) {
        return set.mCroList.end();
    }
    CroIterator it(found, &set.mCroList);
    while (it != set.mCroList.begin()) {
        CroIterator previous = it;
        --previous;
        if (previous->GetRangeEnd() <= element) {
            break;
        }
        it = previous;
    }
    while (it != set.mCroList.end() && it->GetRangeEnd() <= element) {
        ++it;
    }
    return it;
}

CacheRangeTracker::CacheRangeObject& CacheRangeTracker::SplitCRO(CRTSet& set, CroIterator cro, UINT64 at,
                                                                 bool copyAfter)
{
    auto* copy = new CacheRangeObject(*cro);
    const UINT64 base = cro->GetRangeBase();
    const UINT64 end = cro->GetRangeEnd();
    CroIterator before = cro;
    if (copyAfter) {
        copy->SetCoveredRange(at, static_cast<UINT32>(end - at));
        cro->SetCoveredRange(base, static_cast<UINT32>(at - base));
        ++before;
    } else {
        copy->SetCoveredRange(base, static_cast<UINT32>(at - base));
        cro->SetCoveredRange(at, static_cast<UINT32>(end - at));
    }
    insertAfterSplay(set.mSplayRoot, copy);
    copy->mLRUNode.itMyself = set.mCroList.insert(before, copy);
    if (copy->pStore != nullptr) {
        if (cro->lruChain != nullptr) {
            mMemPool->mLRU.AddToLRU(*copy, cro->lruChain);
        } else {
            mMemPool->mLRU.AddToLRU(*copy, false);
        }
    }
    return *copy;
}

void CacheRangeTracker::RemoveCRO(CRTSet& set, CroIterator cro)
{
    CacheRangeObject* doomed = cro.get();
    UnlinkCRO(set, cro);
    delete doomed;
}

void CacheRangeTracker::DestroyDoomed(DoomedCros& doomed)
{
    for (CacheRangeObject* cro : doomed) {
        delete cro;
    }
    doomed.clear();
}

void CacheRangeTracker::UnlinkCRO(CRTSet& set, CroIterator cro)
{
    eraseAndSplay(set.mSplayRoot, cro->GetRangeBase(), cro->GetRangeEnd());
    set.mCroList.erase(cro);
}

void CacheRangeTracker::ReleaseSet(SetMapEntry& entry)
{
    entry.second.mSetLock.LockRelease();
    mTrackerLock.LockRelease();
}
