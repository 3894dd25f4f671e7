// Range locking: finding or creating a set, covering a request with CROs
// (making the missing ones), locking each for the transaction in ascending
// order, and recovering when a CRO that was waited for changed or went
// meanwhile. A wait never holds the set or tracker lock: it exchanges both
// for the CRO's lock. LockRange retries without limit and pauses after every
// 20th conflict so that two transactions cannot livelock.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"
#include "platform/vx/taskLib.h"

namespace {

using CacheRangeObject = CacheRangeTracker::CacheRangeObject;
using CroIterator = CacheRangeTracker::CroIterator;

constexpr UINT32 kLivelockEvery = 20;
constexpr int kLivelockMaxTicks = 5;
constexpr UINT64 kNoLimit = std::numeric_limits<UINT64>::max();
// How many CROs a pass steps over from the one a hint names before it
// searches the tree instead.
constexpr unsigned kHintSteps = 8;

UINT64 saturatingAdd(UINT64 a, UINT64 b) { return a + b < a ? kNoLimit : a + b; }

std::ostream& taskPrefix(std::ostream& os) { return os << "[" << selfThreadName() << "] "; }

// The part of a CRO with data inside [base, end) added to a handle's window.
void addToWindow(DataWindow& window, const CacheRangeObject& cro, UINT64 base, UINT64 end, unsigned long elementSize)
{
    const UINT64 first = std::max(base, cro.GetRangeBase());
    const UINT64 count = std::min(end, cro.GetRangeEnd()) - first;
    window.add(*cro.pStore, cro.StoreOffsetOf(first, elementSize), count * elementSize);
}

// What one attempt at a CRO's lock left the pass with.
enum class Taken {
    Locked,     // held for the transaction; the CRO stays in the pass
    Restart,    // nothing is locked yet: find the first CRO again
    Resume,     // go on after the last CRO locked
    Conflict,   // fail-on-conflict: the CRO is busy
    Incomplete, // the pass gives up; set and tracker locks are released
};

// One locking pass of LockRangeHelper over one set, entered and left with
// the tracker lock shared and the set lock held (except after Incomplete).
// The CRO locks it takes pass to the transaction's handle; a wait hands the
// set and tracker locks to LockExchange and Relock takes them back.
class LockPass {
public:
    LockPass(CacheRangeTracker& tracker, CacheRangeTracker::SetMapEntry& entry, CacheTrackerObject& cto, IOTracker& io,
             unsigned long alignment, bool failOnConflict, unsigned long maxFragments,
             const CacheRangeTracker::PassHints& hints)
        : mTracker(tracker), mSet(entry.second), mEntry(entry), mList(entry.second.mCroList), mCto(cto), mIo(io),
          mBase(cto.mBase), mEnd(cto.mBase + cto.mLen), mAlignment(alignment),
          mChunk(std::max<UINT64>(CacheRangeTracker::catChunkSectors, 1)), mFailOnConflict(failOnConflict),
          mMaxFragments(maxFragments), mElementSize(tracker.GetElementSize()), mLastLocked(mList.end()),
          mAfter(hints.after), mCompleteLater(hints.partOfMultiple)
    {
    }

    // Success, CACHE_LockInUse (with `conflict`), CACHE_RangeIncomplete or
    // CACHE_ReadaheadUninitOrFragment; on failure the CTO is deleted.
    StatusCode Run(CroIterator& conflict);

private:
    CroIterator FirstCro();
    CroIterator FirstCroFromHint() const;
    CroIterator After(CroIterator locked);
    CroIterator Make(CroIterator before, UINT64 start, UINT64 end);
    UINT64 WidenedStart(CroIterator before) const;
    UINT64 WidenedEnd(UINT64 wanted, UINT64 limit) const;
    UINT64 AlignedUp(UINT64 element) const;
    Taken Take(CroIterator it, CroIterator& conflict);
    Taken AfterWait(CacheRangeObject& cro, UINT64 oldBase, UINT64 oldEnd);
    void Relock();
    void Add(CacheRangeObject& cro);
    void CheckOrderOverlapping(CroIterator first);
    void CheckOrderNonOverlapping(CroIterator following);
    void TraceEdge(UINT64 base, UINT64 end, const char* text);

    CacheRangeTracker& mTracker;
    CacheRangeTracker::CRTSet& mSet;
    CacheRangeTracker::SetMapEntry& mEntry;
    CacheRangeTracker::CroList& mList;
    CacheTrackerObject& mCto;
    IOTracker& mIo;
    const UINT64 mBase;
    const UINT64 mEnd;
    const unsigned long mAlignment;
    const UINT64 mChunk;
    const bool mFailOnConflict;
    const unsigned long mMaxFragments;
    const unsigned long mElementSize;
    CroIterator mLastLocked;
    // Null once a wait has let the set go: the CRO may have gone with it.
    const CacheRangeObject* mAfter;
    const bool mCompleteLater;
    bool mComplete = true;
    bool mMade = false;
};

StatusCode LockPass::Run(CroIterator& conflict)
{
    CroIterator it = FirstCro();
    while (it != mList.end() && it->GetRangeBase() < mEnd) {
        switch (Take(it, conflict)) {
        case Taken::Locked:
            if (mMaxFragments != 0 && mCto.mRangeList.size() >= mMaxFragments) {
                mTracker.recordFragmentLimitExceeded(mIo);
                it->ReleaseForTransaction(mIo);
                mCto.DeleteCTO(CacheTrackerObject::ReleaseLocks);
                return StatusCode::CACHE_ReadaheadUninitOrFragment;
            }
            Add(*it);
            mLastLocked = it;
            it = After(it);
            break;
        case Taken::Restart:
            it = FirstCro();
            break;
        case Taken::Resume:
            IXO_ASSERT("itLastLocked != itEnd", mLastLocked != mList.end());
            it = After(mLastLocked);
            break;
        case Taken::Conflict:
            mCto.DeleteCTO(CacheTrackerObject::ReleaseLocks);
            return StatusCode::CACHE_LockInUse;
        case Taken::Incomplete:
            mCto.DeleteCTO(CacheTrackerObject::ReleaseLocks);
            return StatusCode::CACHE_RangeIncomplete;
        }
    }
    if (!mMade && mComplete) {
        ++mTracker.mCacheHits;
    }
    return StatusCode::Success;
}

// The CRO that holds the request's first element, made when missing.
CroIterator LockPass::FirstCro()
{
    CroIterator it = FirstCroFromHint();
    if (it == mList.end()) {
        return Make(it, WidenedStart(it), WidenedEnd(AlignedUp(mEnd), kNoLimit));
    }
    if (it->GetRangeBase() < mEnd) {
        CheckOrderOverlapping(it);
        return it->GetRangeBase() > mBase ? Make(it, WidenedStart(it), it->GetRangeBase()) : it;
    }
    CheckOrderNonOverlapping(it);
    return Make(it, WidenedStart(it), WidenedEnd(AlignedUp(mEnd), it->GetRangeBase()));
}

// The ranges of a multiple lock ascend, and the next one's CRO is mostly
// a step or two down the list from the last one's.
CroIterator LockPass::FirstCroFromHint() const
{
    if (mAfter == nullptr || mAfter->GetRangeBase() > mBase) {
        return mTracker.FirstCroFrom(mSet, mBase);
    }
    CroIterator it(const_cast<CacheRangeObject*>(mAfter), &mList);
    for (unsigned step = 0; step < kHintSteps; ++step, ++it) {
        if (it == mList.end() || it->GetRangeEnd() > mBase) {
            return it;
        }
    }
    return mTracker.FirstCroFrom(mSet, mBase);
}

// The CRO that follows a locked one, made for the gap up to the next CRO
// or the request's end when there is one.
CroIterator LockPass::After(CroIterator locked)
{
    CroIterator next = locked;
    ++next;
    const UINT64 gapStart = locked->GetRangeEnd();
    if (gapStart >= mEnd) {
        return next;
    }
    const bool nextInside = next != mList.end() && next->GetRangeBase() <= mEnd;
    UINT64 gapEnd = nextInside ? next->GetRangeBase() : mEnd;
    if (gapStart >= gapEnd) {
        return next;
    }
    if (!nextInside && mAlignment != 0) {
        // Read ahead by one alignment past the request.
        const UINT64 limit = next == mList.end() ? kNoLimit : next->GetRangeBase();
        gapEnd = WidenedEnd(saturatingAdd(mEnd, mAlignment), limit);
    }
    return Make(next, gapStart, gapEnd);
}

CroIterator LockPass::Make(CroIterator before, UINT64 start, UINT64 end)
{
    auto* cro = new CacheRangeObject(mEntry, mTracker.mMemPool, start, end - start);
    insertAfterSplay(mSet.mSplayRoot, cro);
    CroIterator position = mList.insert(before, cro);
    cro->mLRUNode.itMyself = position;
    cro->mTransID = mIo.getID();
    mCto.mWindow = DataWindow();
    mComplete = false;
    mMade = true;
    return position;
}

// The request's start aligned down, but kept in its chunk and after the
// CRO in front of the new one.
UINT64 LockPass::WidenedStart(CroIterator before) const
{
    UINT64 start = mBase;
    if (mAlignment != 0) {
        start = std::max(mBase - mBase % mAlignment, mBase - mBase % mChunk);
    }
    if (before != mList.begin()) {
        CroIterator previous = before;
        --previous;
        start = std::max(start, previous->GetRangeEnd());
    }
    return start;
}

// With alignment: the end widened to `wanted`, but not past `limit` nor
// out of the chunk that holds the request's last element; never below the
// request's end.
UINT64 LockPass::WidenedEnd(UINT64 wanted, UINT64 limit) const
{
    if (mAlignment == 0) {
        return mEnd;
    }
    const UINT64 last = mEnd - 1;
    const UINT64 chunkEnd = saturatingAdd(last - last % mChunk, mChunk);
    return std::max(mEnd, std::min({wanted, limit, chunkEnd}));
}

UINT64 LockPass::AlignedUp(UINT64 element) const
{
    const UINT64 over = mAlignment == 0 ? 0 : element % mAlignment;
    return over == 0 ? element : saturatingAdd(element, mAlignment - over);
}

Taken LockPass::Take(CroIterator it, CroIterator& conflict)
{
    CacheRangeObject& cro = *it;
    if (mFailOnConflict) {
        if (cro.mLock.TryLockExclusiveExtending(mIo).ok()) {
            return Taken::Locked;
        }
        conflict = it;
        return Taken::Conflict;
    }
    if (cro.mLock.IsAvailable(mIo)) {
        const StatusCode status = cro.mLock.LockExclusiveExtending(mIo);
        IXO_ASSERT("LockExclusiveExtending", status.ok());
        return Taken::Locked;
    }
    const UINT64 oldBase = cro.GetRangeBase();
    const UINT64 oldEnd = cro.GetRangeEnd();
    if (dataTracing(CASHTraceVRBMFlow)) {
        taskPrefix(CASHTraceVRBMFlow) << ":LockRangeHelper: " << HexPrint{oldBase, 4} << "-" << HexPrint{oldEnd, 4}
                                      << " CRO lock unavailable - waiting using LockExchange()" << std::endl;
    }
    const StatusCode status = mSet.mSetLock.LockExchange(cro.mLock, &mIo, &mTracker.mTrackerLock);
    if (status.value != StatusCode::LockHasBeenDeleted) {
        return AfterWait(cro, oldBase, oldEnd);
    }
    if (mCto.mRangeList.empty()) {
        TraceEdge(oldBase, oldEnd, " CRO lock deleted - exiting");
        return Taken::Incomplete;
    }
    Relock();
    TraceEdge(oldBase, oldEnd, " CRO lock deleted - recovering from previous lock");
    return Taken::Resume;
}

// The CRO is held now; other transactions may have narrowed it meanwhile.
Taken LockPass::AfterWait(CacheRangeObject& cro, UINT64 oldBase, UINT64 oldEnd)
{
    const bool noneLocked = mCto.mRangeList.empty();
    const UINT64 base = cro.GetRangeBase();
    const UINT64 end = cro.GetRangeEnd();
    if (base != oldBase) {
        if (noneLocked && base <= mBase && mBase < end) {
            Relock();
            TraceEdge(oldBase, oldEnd, " first CRO modified on left edge - continuing");
            return Taken::Locked;
        }
        cro.ReleaseForTransaction(mIo);
        if (noneLocked) {
            TraceEdge(oldBase, oldEnd, " first CRO modified - exiting");
            return Taken::Incomplete;
        }
        Relock();
        TraceEdge(oldBase, oldEnd, " CRO modified on left edge - recovering from previous lock");
        return Taken::Resume;
    }
    if (end == oldEnd) {
        Relock();
        return Taken::Locked;
    }
    if (end < mBase) {
        cro.ReleaseForTransaction(mIo);
        TraceEdge(oldBase, oldEnd, " CRO modified on right edge - exiting");
        return Taken::Incomplete;
    }
    if (end == mBase) {
        cro.ReleaseForTransaction(mIo);
        Relock();
        TraceEdge(oldBase, oldEnd, " CRO modified on right edge - continuing without it");
        return Taken::Restart;
    }
    Relock();
    TraceEdge(oldBase, oldEnd, " CRO modified on right edge - continuing with it");
    return Taken::Locked;
}

void LockPass::Relock()
{
    mAfter = nullptr;
    mTracker.mTrackerLock.LockShared();
    mSet.mSetLock.Lock();
}

// Lists the CRO and, while every CRO so far had data, extends the window
// over its part of the request.
void LockPass::Add(CacheRangeObject& cro)
{
    mTracker.AddCRO(mCto, cro);
    if (mComplete && cro.pStore == nullptr) {
        mCto.mWindow = DataWindow();
        mComplete = false;
    } else if (mComplete && !mCompleteLater) {
        addToWindow(mCto.mWindow, cro, mBase, mEnd, mElementSize);
    }
    if (cro.mLRUNode.active && !mCompleteLater) {
        mTracker.mMemPool->mLRU.MarkMostRecentlyUsed(cro);
    }
}

void LockPass::CheckOrderOverlapping(CroIterator first)
{
    if ((mIo.mFlags & IOTracker::kClusterRangeLocking) == 0) {
        return;
    }
    CroIterator following = first;
    ++following;
    if (first->mLock.isExtending(mIo) || following == mList.end() || !following->mLock.isExtending(mIo)) {
        return;
    }
    if (dataTracing(CASHTraceErrorFlow)) {
        taskPrefix(CASHTraceErrorFlow) << "Lock order violation: attempting to lock the following lock..." << *first
                                       << "...on behalf of the following range..." << mCto.mSet << ":" << mBase << ":"
                                       << mEnd << "...for transaction ID " << mIo.getID()
                                       << " while already holding the following lock which should precede it in the "
                                          "lock order (overlapping case):"
                                       << *following << std::endl;
    }
    IXO_ASSERT("lockOrderCorrectOverlappingCase", false);
}

void LockPass::CheckOrderNonOverlapping(CroIterator following)
{
    if ((mIo.mFlags & IOTracker::kClusterRangeLocking) == 0 || !following->mLock.isExtending(mIo)) {
        return;
    }
    if (dataTracing(CASHTraceErrorFlow)) {
        taskPrefix(CASHTraceErrorFlow) << "Lock order violation: attempting to lock the following range..." << mCto.mSet
                                       << ":" << mBase << ":" << mEnd << "...for transaction ID " << mIo.getID()
                                       << " while already holding the following lock which should precede it in the "
                                          "lock order (non-overlapping case):"
                                       << *following << std::endl;
    }
    IXO_ASSERT("lockOrderCorrectNonOverlappingCase", false);
}

void LockPass::TraceEdge(UINT64 base, UINT64 end, const char* text)
{
    if (dataTracing(CASHTraceErrorFlow)) {
        taskPrefix(CASHTraceErrorFlow) << ":LockRangeHelper: " << base << "-" << end << text << std::endl;
    }
}

void traceSync(const char* what, UINT64 base, UINT64 end, IOTracker& io)
{
    if (dataTracing(CASHTraceVRBLSync)) {
        taskPrefix(CASHTraceVRBLSync) << "SyncOnCRO::LckRange " << what << base << " - " << end << " iot "
                                      << HexPrint{io.getID(), 4} << std::endl;
    }
}

// The livelock escape's pause: 1 to 5 ticks.
int livelockPause()
{
    const int ticks = rand() % kLivelockMaxTicks + 1;
    (void)vx::taskDelay(ticks);
    return ticks;
}

} // namespace

CacheRangeTracker::SetMapEntry& CacheRangeTracker::FindSet(unsigned long set)
{
    const auto key = static_cast<UINT32>(set);
    auto it = mSetMap.find(key);
    if (it != mSetMap.end()) {
        return *it;
    }
    it = mSetMap
             .emplace(std::piecewise_construct, std::forward_as_tuple(key),
                      std::forward_as_tuple(this, CacheName(), CacheLockLevel()))
             .first;
    const std::string name = std::string(CacheName()) + " set " + std::to_string(key);
    it->second.mSetLock.SetName(name.c_str());
    return *it;
}

CacheRangeTracker::SetMapEntry& CacheRangeTracker::findAndLockSet(unsigned long set)
{
    int priority = kSetLockPriority;
    vxworks_code_path_priority_start(&priority);
    // The shared hold and the set lock pass to the caller.
    mTrackerLock.LockShared();
    auto it = mSetMap.find(static_cast<UINT32>(set));
    // Looked up again under the shared hold: the set may go while no hold is kept.
    while (it == mSetMap.end()) {
        mTrackerLock.LockRelease();
        {
            LockObject::ExclusiveLockInstance hold(&mTrackerLock);
            (void)FindSet(set);
        }
        mTrackerLock.LockShared();
        it = mSetMap.find(static_cast<UINT32>(set));
    }
    it->second.mSetLock.Lock();
    vxworks_code_path_priority_end(&priority);
    return *it;
}

void CacheRangeTracker::AddCRO(CacheTrackerObject& cto, CacheRangeObject& cro)
{
    cto.Append(cro);
    if (cro.IsTrim()) {
        qvAtomicInc32(&cto.mTrimCount);
    }
}

StatusCode CacheRangeTracker::LockRangeHelper(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto,
                                              IOTracker& io, CroIterator& conflict, bool shared,
                                              unsigned long alignment, bool failOnConflict, unsigned long maxFragments,
                                              const CacheRangeObject* after, std::unique_ptr<CacheTrackerObject> made)
{
    if (count == 0) {
        return StatusCode::CACHE_InvalidLength;
    }
    const StatusCode valid = IsSetAndRangeValid(set, base, count);
    if (valid.failed()) {
        return valid;
    }
    // No caller locks shared: shared holds are not offered.
    IXO_ASSERT("false", !shared);
    return LockPassOver(FindSet(set), base, count, cto, io, conflict, alignment, failOnConflict, maxFragments,
                        {after, true, std::move(made)});
}

void CacheRangeTracker::CompleteLock(CacheTrackerObject& cto)
{
    const UINT64 end = cto.mBase + cto.mLen;
    const unsigned long elementSize = GetElementSize();
    bool complete = true;
    for (const auto& node : cto.mRangeList) {
        CacheRangeObject& cro = cto.CroOf(node);
        complete = complete && cro.pStore != nullptr;
        if (complete) {
            addToWindow(cto.mWindow, cro, cto.mBase, end, elementSize);
        }
        if (cro.mLRUNode.active) {
            mMemPool->mLRU.MarkMostRecentlyUsed(cro);
        }
    }
    if (!complete) {
        cto.mWindow = DataWindow();
    }
}

StatusCode CacheRangeTracker::LockPassOver(SetMapEntry& entry, UINT64 base, UINT32 count, CacheTrackerObject*& cto,
                                           IOTracker& io, CroIterator& conflict, unsigned long alignment,
                                           bool failOnConflict, unsigned long maxFragments, PassHints hints)
{
    const unsigned long set = entry.first;
    std::optional<CRTRangeContext> context;
    if (!hints.partOfMultiple) {
        context.emplace("LockRange", set, base, count, nullptr, io.getID());
    }
    cto = hints.made != nullptr ? hints.made.release() : new CacheTrackerObject(set, base, count, &io);
    LockPass pass(*this, entry, *cto, io, alignment, failOnConflict, maxFragments, hints);
    const StatusCode result = pass.Run(conflict);
    if (result.failed()) {
        cto = nullptr;
    }
    return result;
}

StatusCode CacheRangeTracker::LockRange(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto,
                                        IOTracker& io, unsigned long alignment, bool restartOnConflict,
                                        bool trimToRange, unsigned long maxFragments)
{
    const IdleMonitor::CallingCoreScope core;
    if (count == 0) {
        return StatusCode::CACHE_InvalidLength;
    }
    const StatusCode valid = IsSetAndRangeValid(set, base, count);
    if (valid.failed()) {
        return valid;
    }
    return LockValidRange(set, base, count, cto, io, alignment, restartOnConflict, trimToRange, maxFragments);
}

StatusCode CacheRangeTracker::LockValidRange(unsigned long set, UINT64 base, UINT32 count, CacheTrackerObject*& cto,
                                             IOTracker& io, unsigned long alignment, bool restartOnConflict,
                                             bool trimToRange, unsigned long maxFragments)
{
    StatusCode result = StatusCode::LastStatusCode;
    const UINT64 end = base + count;
    UINT32 attempts = 0;
    UINT32 delay = 0;
    CacheRangeObject* given = nullptr;
    CRTSet* locked = nullptr;
    // The set is taken again on every attempt: a wait hands it to
    // SyncOnCROAvailable, which returns without it.
    for (;;) {
        SetMapEntry& entry = findAndLockSet(set);
        locked = &entry.second;
        CroIterator conflict;
        result = LockPassOver(entry, base, count, cto, io, conflict, alignment, restartOnConflict, maxFragments, {});
        if (result.value == StatusCode::CACHE_RangeIncomplete) {
            continue;
        }
        if (result.value != StatusCode::CACHE_LockInUse) {
            break;
        }
        if (given != nullptr) {
            traceSync("Cancel ", base, end, io);
            given->ReleaseForTransaction(io);
            given = nullptr;
        }
        if (bailOutOnConflict(io)) {
            recordBailOutOnConflict(io);
            break;
        }
        ++attempts;
        if (dataTracing(CASHTraceVRBLSync)) {
            taskPrefix(CASHTraceVRBLSync) << "SyncOnCRO::LckRange " << base << " - " << end << " iot "
                                          << HexPrint{io.getID(), 4} << " count # " << attempts << std::endl;
        }
        CacheRangeObject* waited = conflict.get();
        if (SyncOnCROAvailable(conflict, io).failed()) {
            continue;
        }
        given = waited;
        if (attempts % kLivelockEvery == 0) {
            if (delay == 0) {
                taskPrefix(coutTrace) << "SyncOnCRO::LckRange LIVELOCK " << base << " - " << end << std::endl;
            }
            delay += livelockPause();
        }
    }
    if (given != nullptr) {
        traceSync("Give ", base, end, io);
        given->GiveLockAfterSync(io);
    }
    locked->mSetLock.LockRelease();
    mTrackerLock.LockRelease();
    if (delay != 0) {
        taskPrefix(coutTrace) << "SyncOnCRO::LckRange ESCAPE " << base << " - " << end << " count # " << attempts
                              << " total delay = " << delay << " ticks"
                              << " final status " << result << std::endl;
    }
    if (result.ok() && trimToRange && (io.mFlags & IOTracker::kTrimFailed) == 0 && TrimRange(*cto).failed()) {
        io.mFlags |= IOTracker::kTrimFailed;
    }
    return result;
}
