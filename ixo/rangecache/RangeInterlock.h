// A named mutual exclusion over ranges (RangeInterlockRange). A thread that
// asks for a range is granted it piece by piece from its start: the free
// part at once, and a part another thread holds when that thread unlocks
// and hands it over. A lock of one range may therefore be held as several
// adjacent pieces; an unlock or a steal walks them. A held range may be
// taken over by another thread (Steal), so that the thread that finishes
// the work unlocks it. Units are the owner's: the host-data cache locks
// host blocks of a LUN, the layout manager positions within a zone.
//
// Every operation runs under the interlock's internal lock, taken at
// code-path priority 116. The ...Internal operations, GrantPartial,
// UnlockOne and StealOne are for callers that hold it exactly once through
// an InternalHold (a wait releases one level). A waiter sleeps on task event
// 3 until the thread that grants it the piece wakes it; the grant is made
// before the wake-up, so no third thread can take the piece in between.
// Deadlocks between ranges that one thread locks one after another are not
// detected. Any broken invariant is an assertion failure: there is no error
// return and no time-out.
#pragma once

#include <list>
#include <map>
#include <ostream>
#include <string>

#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "ixo/rangecache/RangeInterlockRange.h"

// "Set 1 offset 0x0000000000000000 length 0x0000000000000010".
std::ostream& operator<<(std::ostream& os, const RangeInterlockRange& range);

class RangeInterlock {
public:
    static constexpr int kCodePathPriority = 116;
    static constexpr unsigned long kLockLevel = 83;
    // Serves only the hand-over of a piece to a sleeping waiter.
    static constexpr int kHandOverEvent = 3;

    // One thread that holds or waits for a range.
    class RangeLocker {
    public:
        explicit RangeLocker(int taskId) : mTaskId(taskId) {}
        // "Thread ID <id> (<name>)" and a line end.
        virtual void Dump(std::ostream& os) const;
        virtual ~RangeLocker() = default;
        RangeLocker(const RangeLocker&) = default;
        RangeLocker& operator=(const RangeLocker&) = default;

        bool IsSelf() const;
        bool IsHeldBy(int taskId) const { return mTaskId == taskId; }

        int mTaskId;
    };

    // A waiter's range is the piece of its holder that it needs.
    using Waiter = std::pair<RangeInterlockRange, RangeLocker>;
    using WaiterList = std::list<Waiter, SlabSTLAllocator<Waiter>>;

    // The holder of one granted piece, with the threads waiting for parts
    // of it in arrival order.
    class RangeHolder : public RangeLocker {
    public:
        explicit RangeHolder(int taskId) : RangeLocker(taskId) {}
        // A holder goes only without waiters.
        ~RangeHolder() override;
        RangeHolder(const RangeHolder&) = delete;
        RangeHolder& operator=(const RangeHolder&) = delete;
        void Dump(std::ostream& os) const override;

        // Whether `self`, the calling task, holds the piece.
        void AssertSelf(int self) const;
        void AssertNotSelf(int self) const;
        // Moves the whole waiter list to the end of `out`.
        void collect_waiters(WaiterList& out);

        WaiterList waiters;
    };

    using HolderEntry = std::pair<const RangeInterlockRange, RangeHolder>;
    using HolderMap = std::map<RangeInterlockRange, RangeHolder, std::less<>, SlabSTLAllocator<HolderEntry>>;
    // What UnlockOne or StealOne does to a piece LoopInternal has found,
    // for the calling task `self`.
    using PieceOperation = void (RangeInterlock::*)(HolderMap::iterator piece, int self);

    // The internal lock at code-path priority 116 for a scope; Priority()
    // is the record the ...Internal operations and GrantPartial take.
    class InternalHold {
    public:
        // Inline: every operation of the interlock takes one.
        explicit InternalHold(RangeInterlock& interlock) : mLock(interlock.mLock)
        {
            GenericLockPriorityCeiling<ReentrantLockObject, &ReentrantLockObject::Lock>(mLock, mPriority);
        }
        ~InternalHold()
        {
            GenericLockReleasePriorityCeiling<ReentrantLockObject, &ReentrantLockObject::LockRelease>(mLock, mPriority);
        }
        InternalHold(const InternalHold&) = delete;
        InternalHold& operator=(const InternalHold&) = delete;

        int& Priority() { return mPriority; }

    private:
        ReentrantLockObject& mLock;
        int mPriority = kCodePathPriority;
    };

    explicit RangeInterlock(const char* name);
    ~RangeInterlock();
    RangeInterlock(const RangeInterlock&) = delete;
    RangeInterlock& operator=(const RangeInterlock&) = delete;

    // Returns when the caller holds the whole range.
    void Lock(const RangeInterlockRange& range);
    // The range must be a run of whole pieces without gaps: normally the
    // very range that was locked. Unlock releases pieces the caller holds;
    // Steal makes the caller the holder of pieces another task holds.
    void Unlock(const RangeInterlockRange& range);
    void Steal(const RangeInterlockRange& range);
    // True when the caller holds every unit of the range (an empty one too).
    bool IsHeld(const RangeInterlockRange& range);
    // The holders and their waiters.
    void Dump(std::ostream& os);
    void PerfInfo(std::ostream& os) const;

    // With the internal lock held once, through an InternalHold.
    void LockInternal(const RangeInterlockRange& range, int& priority);
    // The length granted to `tid` from the start of `r`: the free start at
    // once, or, when that start is held, 0 with `tid` queued for the piece
    // (no wait) or the piece once it is handed over (wait).
    UINT64 GrantPartial(const RangeInterlockRange& r, int tid, bool wait, int& priority);
    // The record is not needed for an unlock; taken for symmetry with LockInternal.
    void UnlockInternal(const RangeInterlockRange& range, int& priority);
    void LoopInternal(PieceOperation op, const RangeInterlockRange& _r);
    void UnlockOne(RangeInterlockRange pr);
    void StealOne(RangeInterlockRange pr);

    const std::string& Name() const { return mName; }
    // Read under the internal lock.
    const HolderMap& Holders() const { return holders; }

    // One sample per LockInternal: the time the caller slept until pieces
    // were handed over, in microseconds (0 for a range granted at once).
    PerfAccumulator mLockWallClock;
    // Reported beside it; nothing feeds it.
    PerfAccumulator mProcessorUse;

private:
    // The overlapping piece of `r` with the lowest offset, or the end.
    HolderMap::iterator FirstOverlapping(const RangeInterlockRange& r);
    // The same, leaving in `bound` the first piece not below `r`: where a
    // piece granted from r's free start goes. Inline, as the two below: a
    // lock and unlock of a free range is little more than these.
    HolderMap::iterator FirstOverlapping(const RangeInterlockRange& r, HolderMap::iterator& bound)
    {
        bound = holders.lower_bound(r);
        if (bound != holders.begin()) {
            auto before = std::prev(bound);
            if (before->first.overlaps(r)) {
                return before;
            }
        }
        return bound != holders.end() && bound->first.overlaps(r) ? bound : holders.end();
    }
    // A new holder of `piece` for `tid`, in front of `bound`: the free
    // start of a request lies between the piece before `bound` and `bound`
    // itself, so the hint places it without a search.
    void AddHolder(HolderMap::iterator bound, const RangeInterlockRange& piece, int tid)
    {
        if (mSpare.empty()) {
            holders.try_emplace(bound, piece, tid);
            return;
        }
        mSpare.key() = piece;
        mSpare.mapped().mTaskId = tid;
        holders.insert(bound, std::move(mSpare));
    }
    // Erases a holder without waiters, keeping its node when none is kept.
    void DropHolder(HolderMap::iterator piece)
    {
        if (mSpare.empty()) {
            mSpare = holders.extract(piece);
        } else {
            holders.erase(piece);
        }
    }
    // The holder of exactly `pr`; its absence is reported as `function`'s.
    HolderMap::iterator HolderOf(const RangeInterlockRange& pr, const char* function);
    // Asserts the piece lies inside `r`, then applies `op` to it.
    void CallContained(PieceOperation op, HolderMap::iterator piece, const RangeInterlockRange& r, int self);
    void UnlockPiece(HolderMap::iterator piece, int self);
    void StealPiece(HolderMap::iterator piece, int self);
    // The FATAL line and the state dump of an unlock or steal with a gap.
    void TraceGap(const RangeInterlockRange& _r, const RangeInterlockRange& r, const RangeInterlockRange& pr);
    // The same, adding the time-base ticks it slept to `slept`; `self` is
    // the calling task.
    UINT64 GrantPartial(const RangeInterlockRange& r, int tid, bool wait, int& priority, UINT64& slept, int self);
    // Sleeps on the hand-over event with the internal lock and the
    // code-path priority given up, and takes both again; the time-base
    // ticks that took.
    UINT64 WaitForHandOver(int& priority);

    // Destroyed in reverse: the internal lock, the holders, the spare
    // node, the name.
    std::string mName;
    // The node of the last piece released, kept under the internal lock
    // for the next grant: a lock and unlock of a free range then takes
    // nothing from the slab pool and gives nothing back.
    HolderMap::node_type mSpare;
    HolderMap holders;
    ReentrantLockObject mLock;
};

// Each holder and each waiter is one node of the slab pools of the
// standard containers.
static_assert(sizeof(std::_Rb_tree_node<RangeInterlock::HolderEntry>) == 56);
static_assert(sizeof(std::_List_node<RangeInterlock::Waiter>) == 36);
static_assert(STLSlabSizes::Contains<56> && STLSlabSizes::Contains<36>);
