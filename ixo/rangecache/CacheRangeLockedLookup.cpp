// Around the locking pass: locking and looking up in one call, trimming a
// handle's CROs to exactly its range (the parts outside become CROs of their
// own that share the store), and the lock checks of the cluster manager.
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/MemoryPool.h"
#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"

namespace {

using CacheRangeObject = CacheRangeTracker::CacheRangeObject;
using CroIterator = CacheRangeTracker::CroIterator;

bool trimRefused(const IOTracker& io) { return (io.mFlags & IOTracker::kTrimFailed) != 0; }

bool isQuietFailure(CacheRangeTracker& tracker, StatusCode status, IOTracker& io)
{
    return status.value == StatusCode::CACHE_ReadaheadUninitOrFragment ||
           (status.value == StatusCode::CACHE_LockInUse && tracker.bailOutOnConflict(io));
}

void traceLockedLookupFailure(const char* file, unsigned line, const char* text, StatusCode status,
                              const char* suffix = "")
{
    tracef(CASHTraceErrorFlow, "%s:%u %s(%s) %s\n", file, line, text, status.Dump().c_str(), suffix);
}

// Splits the part [start, end) off a CRO that a handle holds, as an unlocked
// copy sharing its store, in front of it or behind it.
void splitOff(CacheRangeTracker& tracker, unsigned long set, CacheRangeObject& cro, UINT64 start, UINT64 end)
{
    CacheRangeTracker::CRTSet& crtSet = tracker.findAndLockSet(set).second;
    const bool inFront = start == cro.GetRangeBase();
    auto* copy = new CacheRangeObject(cro);
    copy->SetCoveredRange(start, static_cast<UINT32>(end - start));
    if (inFront) {
        cro.SetCoveredRange(end, static_cast<UINT32>(cro.GetRangeEnd() - end));
    } else {
        cro.SetCoveredRange(cro.GetRangeBase(), static_cast<UINT32>(start - cro.GetRangeBase()));
    }
    insertAfterSplay(crtSet.mSplayRoot, copy);
    CroIterator position(&cro, &crtSet.mCroList);
    if (!inFront) {
        ++position;
    }
    copy->mLRUNode.itMyself = crtSet.mCroList.insert(position, copy);
    if (copy->pStore != nullptr && cro.lruChain != nullptr) {
        tracker.mMemPool->mLRU.AddToLRU(*copy, cro.lruChain);
    }
    crtSet.mSetLock.LockRelease();
    tracker.mTrackerLock.LockRelease();
}

std::ostream& areRange(std::ostream& os, unsigned long set, UINT64 base, UINT64 count)
{
    return os << set << ":" << HexPrint{base, 4} << ":" << HexPrint{count, 4};
}

std::ostream& arePrefix(std::ostream& os) { return os << "[" << selfThreadName() << "] " << "AssertRangeExtended"; }

void releaseSet(CacheRangeTracker& tracker, CacheRangeTracker::CRTSet& set)
{
    set.mSetLock.LockRelease();
    tracker.mTrackerLock.LockRelease();
}

// The first CRO of a non-empty set that ends after `base`, found through
// the splay tree; the list's end when there is none.
CroIterator firstEndingAfter(CacheRangeTracker::CRTSet& set, UINT64 base, UINT64 end)
{
    CroIterator it(findAndSplay(set.mSplayRoot, base, end), &set.mCroList);
    while (it != set.mCroList.end() && it->GetRangeEnd() <= base) {
        ++it;
    }
    return it;
}

bool lockHeld(CacheRangeObject& cro)
{
    return LockObjectBase::Bypassed() || cro.mLock.isExclusive() || cro.mLock.GetActiveShared() != 0;
}

} // namespace

StatusCode CacheRangeTracker::TrimRange(CacheTrackerObject& cto)
{
    const UINT64 ctoEnd = cto.mBase + cto.mLen;
    for (auto node = cto.mRangeList.begin(); node != cto.mRangeList.end(); ++node) {
        CacheRangeObject& cro = cto.CroOf(*node);
        if (cro.IsInJ2() || cro.mDirty != 0) {
            if (dataTracing(CASHTraceVRBLFlow)) {
                CASHTraceVRBLFlow << "TrimRange: skipping because IsInJ2 = " << (cro.IsInJ2() ? "true" : "false")
                                  << ", IsClean = " << (cro.mDirty == 0 ? "true" : "false") << std::endl;
            }
            return StatusCode::RetryRequest;
        }
        if (cro.GetRangeBase() < cto.mBase) {
            splitOff(*this, cto.mSet, cro, cro.GetRangeBase(), cto.mBase);
        }
        if (cro.GetRangeEnd() > ctoEnd) {
            splitOff(*this, cto.mSet, cro, ctoEnd, cro.GetRangeEnd());
        }
    }
    return StatusCode::Success;
}

StatusCode CacheRangeTracker::LockAndLookupRange(unsigned long set, UINT64 base, UINT32 count,
                                                 CacheTrackerObject*& cto, IOTracker& io, unsigned long alignment,
                                                 bool restartOnConflict, bool trimAfterLookup, bool trimBeforeLookup,
                                                 unsigned long maxFragments)
{
    StatusCode result = IsSetAndRangeValid(set, base, count);
    if (result.value != StatusCode::Success) {
        return result;
    }
    result = LockRange(set, base, count, cto, io, alignment, restartOnConflict, false, maxFragments);
    if (result.value != StatusCode::Success) {
        if (!isQuietFailure(*this, result, io)) {
            traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRange: LookupRange failed to lock ", result);
        }
        return result;
    }
    // A refused trim is not an error: the lookup serves the wider CROs.
    if (!trimRefused(io) && trimBeforeLookup) {
        (void)TrimRange(*cto);
    }
    result = LookupRangeInternal(*cto, false, false, io, 0);
    if (result.value == StatusCode::Success) {
        if (!trimRefused(io) && trimAfterLookup) {
            (void)TrimRange(*cto);
        }
        return result;
    }
    if (!isQuietFailure(*this, result, io)) {
        traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRange: LookupRange failed ", result, "- unlocking ");
    }
    UnlockRange(cto, false);
    cto = nullptr;
    return result;
}

StatusCode CacheRangeTracker::LockAndLookupRangeNoRead(unsigned long set, UINT64 base, UINT32 count,
                                                       CacheTrackerObject*& cto, IOTracker& io,
                                                       unsigned long alignment)
{
    StatusCode result = IsSetAndRangeValid(set, base, count);
    if (result.value != StatusCode::Success) {
        return result;
    }
    result = LockRange(set, base, count, cto, io, alignment, true, false, 0);
    if (result.value != StatusCode::Success) {
        traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRangeNoRead: LockRange failed to lock ", result);
        return result;
    }
    result = LookupRangeNoRead(*cto, io);
    if (result.value != StatusCode::Success) {
        traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRangeNoRead: LookupRangeNoRead failed ", result,
                                 "- unlocking ");
        UnlockRange(cto, false);
        cto = nullptr;
    }
    return result;
}

StatusCode CacheRangeTracker::TestLockRange(unsigned long set, UINT64 base, UINT32 count)
{
    if (count == 0) {
        return StatusCode::CACHE_InvalidLength;
    }
    StatusCode result = IsSetAndRangeValid(set, base, count);
    if (result.value != StatusCode::Success) {
        return result;
    }
    CRTSet& crtSet = findAndLockSet(set).second;
    const UINT64 end = base + count;
    if (!crtSet.mCroList.empty()) {
        for (CroIterator it = firstEndingAfter(crtSet, base, end);
             it != crtSet.mCroList.end() && it->GetRangeBase() < end; ++it) {
            if (lockHeld(*it)) {
                result = StatusCode::CACHE_LockInUse;
                break;
            }
        }
    }
    releaseSet(*this, crtSet);
    return result;
}

void CacheRangeTracker::AssertRangeExtended(unsigned long set, UINT64 base, UINT32 count, const IOTracker& io)
{
    if (count == 0) {
        return;
    }
    if (IsSetAndRangeValid(set, base, count).value != StatusCode::Success) {
        arePrefix(CASHTraceErrorFlow) << " called with invalid range ";
        areRange(CASHTraceErrorFlow, set, base, count) << std::endl;
        IXO_ASSERT("ARErangeValid", false);
        return;
    }
    CRTSet& crtSet = findAndLockSet(set).second;
    if (crtSet.mCroList.empty()) {
        arePrefix(CASHTraceErrorFlow) << " called with range ";
        areRange(CASHTraceErrorFlow, set, base, count) << " with no locks in CRT" << std::endl;
        releaseSet(*this, crtSet);
        IXO_ASSERT("AREcrtNonEmpty", false);
        return;
    }
    IXO_ASSERT("trackerSet.second.mSplayRoot", crtSet.mSplayRoot != nullptr);
    const UINT64 end = base + count;
    CroIterator it = firstEndingAfter(crtSet, base, end);
    if (it != crtSet.mCroList.end()) {
        IXO_ASSERT("cro->pCrtSet->pTracker == this", it->pCrtSet->pTracker == this);
    }
    UINT64 start = base;
    for (; it != crtSet.mCroList.end(); ++it) {
        if (it->GetRangeBase() > start) {
            arePrefix(CASHTraceErrorFlow) << " called with range ";
            areRange(CASHTraceErrorFlow, set, base, count)
                << " with a subrange not present in the CRT (following range case):";
            areRange(CASHTraceErrorFlow, set, start, std::min(it->GetRangeBase(), end) - start)
                << "Next range present:" << *it << std::endl;
            releaseSet(*this, crtSet);
            IXO_ASSERT("AREinCRT1", false);
            return;
        }
        if (!it->mLock.isExtending(io)) {
            arePrefix(CASHTraceErrorFlow) << " called with range ";
            areRange(CASHTraceErrorFlow, set, base, count)
                << " with a subrange not locked by the calling transaction:" << *it << std::endl;
            releaseSet(*this, crtSet);
            IXO_ASSERT("AREheldExtended", false);
            return;
        }
        start = it->GetRangeEnd();
        if (start >= end) {
            releaseSet(*this, crtSet);
            return;
        }
    }
    arePrefix(CASHTraceErrorFlow) << " called with range ";
    areRange(CASHTraceErrorFlow, set, base, count) << " with a subrange not present in the CRT (no following range case):";
    areRange(CASHTraceErrorFlow, set, start, end - start) << std::endl;
    releaseSet(*this, crtSet);
    IXO_ASSERT("AREinCRT2", false);
}
