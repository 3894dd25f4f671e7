// Around the locking pass: locking and looking up in one call, trimming a
// handle's CROs to exactly its range (the parts outside become CROs of their
// own that share the store), and the lock checks of the cluster manager.
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"

namespace {

using CacheRangeObject = CacheRangeTracker::CacheRangeObject;
using CroIterator = CacheRangeTracker::CroIterator;

// LockValidRange sets this flag when a trim requested through trimToRange fails. It lives in the
// IOTracker, so while it stays set, later lookups with the same tracker skip both of their trims.
bool trimRefused(const IOTracker& io) { return (io.mFlags & IOTracker::kTrimFailed) != 0; }

// Separates outcomes a caller has to expect from failures worth a trace line. Reaching the
// fragment limit is always quiet; a busy lock is quiet only when the tracker would bail out on
// conflict for this io.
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

// Splits the part before or after `at` off a CRO that a handle holds, as an
// unlocked CRO of its own that shares the store.
void splitOff(CacheRangeTracker& tracker, unsigned long set, CacheRangeObject& cro, UINT64 at, bool copyAfter)
{
    // The set is held for this one split only, so callers must not hold it already. LockValidRange
    // releases the set and tracker locks before it calls TrimRange.
    CacheRangeTracker::SetHold hold(tracker, set);
    (void)tracker.SplitCRO(hold.Set(), CroIterator(&cro, &hold.Set().mCroList), at, copyAfter);
}

// The last number printed is a length, not an end, so a caller that has an end must subtract the
// start first.
std::ostream& areRange(std::ostream& os, unsigned long set, UINT64 base, UINT64 count)
{
    return os << set << ":" << HexPrint{base, 4} << ":" << HexPrint{count, 4};
}

std::ostream& arePrefix(std::ostream& os)
{
    return os << "[" << selfThreadName() << "] "
              << "AssertRangeExtended";
}

// With locks bypassed, a CRO counts as held whatever the state of its own lock.
bool lockHeld(CacheRangeObject& cro) { return LockObjectBase::Bypassed() || cro.mLock.IsHeld(); }

} // namespace

// The caller must hold the CROs through cto. For a handle over [100, 120) with one CRO [96, 128),
// the first split takes off [96, 100) and the second [120, 128), leaving [100, 120).
StatusCode CacheRangeTracker::TrimRange(CacheTrackerObject& cto)
{
    const UINT64 ctoEnd = cto.mBase + cto.mLen;
    for (auto node = cto.mRangeList.begin(); node != cto.mRangeList.end(); ++node) {
        CacheRangeObject& cro = cto.CroOf(*node);
        // A dirty CRO, or one in J2, is not split. CROs trimmed earlier in the loop stay trimmed,
        // and the handle keeps its locks, so a caller may ignore RetryRequest and go on with the
        // wider CROs.
        if (cro.IsInJ2() || cro.mDirty != 0) {
            if (dataTracing(CASHTraceVRBLFlow)) {
                CASHTraceVRBLFlow << "TrimRange: skipping because IsInJ2 = " << (cro.IsInJ2() ? "true" : "false")
                                  << ", IsClean = " << (cro.mDirty == 0 ? "true" : "false") << std::endl;
            }
            return StatusCode::RetryRequest;
        }
        if (cro.GetRangeBase() < cto.mBase) {
            splitOff(*this, cto.mSet, cro, cto.mBase, false);
        }
        // Tested after the first split and not as its alternative, because one CRO can reach past
        // both ends of the range.
        if (cro.GetRangeEnd() > ctoEnd) {
            splitOff(*this, cto.mSet, cro, ctoEnd, true);
        }
    }
    return StatusCode::Success;
}

// On success the caller owns the handle in cto with its CROs locked. If locking or the lookup
// fails, cto is null and there is nothing to unlock; if validation fails, cto is left untouched.
StatusCode CacheRangeTracker::LockAndLookupRange(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto,
                                                 IOTracker& io, unsigned long alignment, bool restartOnConflict,
                                                 bool trimAfterLookup, bool trimBeforeLookup,
                                                 unsigned long maxFragments)
{
    const IdleMonitor::CallingCoreScope core;
    StatusCode result = IsSetAndRangeValid(set, base, count);
    if (result.failed()) {
        return result;
    }
    // LockValidRange checks neither range nor length, so both are settled before it runs. It is
    // told not to trim, since the trims are done here, around the lookup.
    result = count == 0 ? StatusCode::CACHE_InvalidLength
                        : LockValidRange(set, base, count, cto, io, alignment, restartOnConflict, false, maxFragments);
    if (result.failed()) {
        if (!isQuietFailure(*this, result, io)) {
            traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRange: LookupRange failed to lock ", result);
        }
        // No unlock is needed: the failed pass has already released its CRO locks and deleted the
        // handle.
        return result;
    }
    // A refused trim is not an error: the lookup serves the wider CROs.
    if (!trimRefused(io) && trimBeforeLookup) {
        (void)TrimRange(*cto);
    }
    result = LookupRangeInternal(*cto, false, false, io, 0);
    if (result.ok()) {
        // TrimRange does not set the flag itself, so a RetryRequest from the trim before the
        // lookup does not by itself prevent this second try.
        if (!trimRefused(io) && trimAfterLookup) {
            (void)TrimRange(*cto);
        }
        return result;
    }
    if (!isQuietFailure(*this, result, io)) {
        traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRange: LookupRange failed ", result, "- unlocking ");
    }
    // Without this the CROs would stay locked for the transaction after the error. Clearing cto
    // then keeps the caller from using or unlocking the handle again.
    UnlockRange(cto, false);
    cto = nullptr;
    return result;
}

// Conflicts restart the locking, no trim is made and the fragment limit of 0 means none. Unlike
// LockAndLookupRange, it traces a lock or lookup failure without asking whether it is a quiet one.
StatusCode CacheRangeTracker::LockAndLookupRangeNoRead(unsigned long set, UINT64 base, UINT32 count,
                                                       CacheTrackerObject*& cto, IOTracker& io, unsigned long alignment)
{
    StatusCode result = IsSetAndRangeValid(set, base, count);
    if (result.failed()) {
        return result;
    }
    // A count of zero is turned away in here with CACHE_InvalidLength, and that failure is traced
    // too.
    result = LockRange(set, base, count, cto, io, alignment, true, false, 0);
    if (result.failed()) {
        traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRangeNoRead: LockRange failed to lock ", result);
        return result;
    }
    result = LookupRangeNoRead(*cto, io);
    if (result.failed()) {
        traceLockedLookupFailure(__FILE__, __LINE__, "LockAndLookupRangeNoRead: LookupRangeNoRead failed ", result,
                                 "- unlocking ");
        UnlockRange(cto, false);
        cto = nullptr;
    }
    return result;
}

// The answer is a snapshot: the set is let go on return, so Success reserves nothing and another
// transaction may lock the range straight afterwards.
StatusCode CacheRangeTracker::TestLockRange(unsigned long set, UINT64 base, UINT32 count)
{
    if (count == 0) {
        return StatusCode::CACHE_InvalidLength;
    }
    const StatusCode valid = IsSetAndRangeValid(set, base, count);
    if (valid.failed()) {
        return valid;
    }
    SetHold hold(*this, set);
    return TestLockRange(hold.Set(), base, count);
}

// The caller must hold the set for the whole walk. Parts of the range without a CRO count as free.
StatusCode CacheRangeTracker::TestLockRange(CRTSet& set, UINT64 base, UINT32 count)
{
    const UINT64 end = base + count;
    if (!set.mCroList.empty()) {
        for (CroIterator it = FirstCroFrom(set, base); it != set.mCroList.end() && it->GetRangeBase() < end; ++it) {
            // No transaction is passed in, so a lock held by the caller's own transaction is
            // reported as in use as well.
            if (lockHeld(*it)) {
                return StatusCode::CACHE_LockInUse;
            }
        }
    }
    return StatusCode::Success;
}

// Checks that CROs cover the range without a gap and that the transaction of io holds each one
// needed for that.
void CacheRangeTracker::AssertRangeExtended(unsigned long set, UINT64 base, UINT32 count, const IOTracker& io)
{
    if (count == 0) {
        return;
    }
    if (IsSetAndRangeValid(set, base, count).failed()) {
        arePrefix(CASHTraceErrorFlow) << " called with invalid range ";
        areRange(CASHTraceErrorFlow, set, base, count) << std::endl;
        IXO_ASSERT("ARErangeValid", false);
        return;
    }
    // The set is given up before each assertion, whose report dumps the caches.
    SetHold hold(*this, set);
    CRTSet& crtSet = hold.Set();
    if (crtSet.mCroList.empty()) {
        arePrefix(CASHTraceErrorFlow) << " called with range ";
        areRange(CASHTraceErrorFlow, set, base, count) << " with no locks in CRT" << std::endl;
        hold.Release();
        IXO_ASSERT("AREcrtNonEmpty", false);
        return;
    }
    // The tree and the list hold the same CROs, so a list with entries implies a root.
    IXO_ASSERT("trackerSet.second.mSplayRoot", crtSet.mSplayRoot != nullptr);
    const UINT64 end = base + count;
    CroIterator it = FirstCroFrom(crtSet, base);
    if (it != crtSet.mCroList.end()) {
        IXO_ASSERT("cro->pCrtSet->pTracker == this", it->pCrtSet->pTracker == this);
    }
    // The first element not yet shown to be covered. For [100, 120) with CROs [96, 108) and [108,
    // 128) it goes from 100 to 108 to 128, which ends the check.
    UINT64 start = base;
    for (; it != crtSet.mCroList.end(); ++it) {
        if (it->GetRangeBase() > start) {
            arePrefix(CASHTraceErrorFlow) << " called with range ";
            areRange(CASHTraceErrorFlow, set, base, count)
                << " with a subrange not present in the CRT (following range case):";
            // Prints just the missing part, cut at the request's end. With start at 108 and the
            // next CRO at 112 that is 4 elements; with the next CRO at 130 and the end at 120 it
            // is 12.
            areRange(CASHTraceErrorFlow, set, start, std::min(it->GetRangeBase(), end) - start)
                << "Next range present:" << *it << std::endl;
            hold.Release();
            IXO_ASSERT("AREinCRT1", false);
            return;
        }
        if (!it->mLock.isExtending(io)) {
            arePrefix(CASHTraceErrorFlow) << " called with range ";
            areRange(CASHTraceErrorFlow, set, base, count)
                << " with a subrange not locked by the calling transaction:" << *it << std::endl;
            hold.Release();
            IXO_ASSERT("AREheldExtended", false);
            return;
        }
        start = it->GetRangeEnd();
        if (start >= end) {
            return;
        }
    }
    // The list ran out before the end was reached, which includes the case where no CRO was found
    // at or after base.
    arePrefix(CASHTraceErrorFlow) << " called with range ";
    areRange(CASHTraceErrorFlow, set, base, count)
        << " with a subrange not present in the CRT (no following range case):";
    areRange(CASHTraceErrorFlow, set, start, end - start) << std::endl;
    hold.Release();
    IXO_ASSERT("AREinCRT2", false);
}
