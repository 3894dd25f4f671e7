/*
 * Grants ranges by keeping a sorted map of held, non-overlapping pieces, and passes a released
 * piece straight to the threads queued on it. LockInternal calls GrantPartial until the whole
 * range is covered; each call either adds a holder for the free start or queues the thread on the
 * piece in its way and sleeps in WaitForHandOver. Unlock walks the pieces in LoopInternal, and
 * UnlockPiece drops each holder and runs GrantPartial again for its waiters, waking those that got
 * something. Steal takes the same walk but just changes the holder's task.
 */
#include "ixo/rangecache/RangeInterlock.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/taskLib.h"

// The interlock's failure reports name the file its checks have always
// been reported from, whatever this source is called.
constexpr const char* kReportFile = "include/RangeInterlock";

// Several callers still handle the failed case after a check, so they do not count on the report
// never returning.
#define RI_ASSERT(text, condition) \
    ((condition) ? static_cast<void>(0) : reportUnaryAssertion(kReportFile, __LINE__, __func__, text))

#define RI_ASSERT_CMP(leftText, left, op, rightText, right) \
    ::assertion::compare(kReportFile, __LINE__, __func__, leftText, (left), #op, rightText, (right), \
                         [](const auto& a, const auto& b) { return a op b; })

namespace {

std::ostream& taskPrefix(std::ostream& os) { return os << "[" << selfThreadName() << "] "; }

} // namespace

std::ostream& operator<<(std::ostream& os, const RangeInterlockRange& range)
{
    return os << "Set " << range.set << " offset " << HexPrint{range.offset, 4} << " length "
              << HexPrint{range.length, 4};
}

void RangeInterlock::RangeLocker::Dump(std::ostream& os) const
{
    os << "Thread ID " << mTaskId << " (" << threadNameOf(mTaskId) << ")" << std::endl;
}

bool RangeInterlock::RangeLocker::IsSelf() const { return IsHeldBy(vx::taskIdSelf()); }

// A waiter destroyed with its holder would never be granted its piece, so UnlockPiece empties the
// list first.
RangeInterlock::RangeHolder::~RangeHolder() { RI_ASSERT("waiters.empty()", waiters.empty()); }

void RangeInterlock::RangeHolder::Dump(std::ostream& os) const
{
    os << "Holder: ";
    RangeLocker::Dump(os);
    os << "Waiters: " << std::endl;
    if (waiters.empty()) {
        os << "(None)" << std::endl;
        return;
    }
    for (const Waiter& waiter : waiters) {
        os << "Range " << waiter.first << "; Waiter ";
        waiter.second.Dump(os);
        os << std::endl;
    }
}

void RangeInterlock::RangeHolder::AssertSelf(int self) const { RI_ASSERT("IsSelf()", IsHeldBy(self)); }

void RangeInterlock::RangeHolder::AssertNotSelf(int self) const { RI_ASSERT("!IsSelf()", !IsHeldBy(self)); }

void RangeInterlock::RangeHolder::collect_waiters(WaiterList& out)
{
    // Splicing relinks the nodes, so arrival order is kept and nothing is allocated.
    out.splice(out.end(), waiters);
    RI_ASSERT("waiters.empty()", waiters.empty());
}

RangeInterlock::RangeInterlock(const char* name) : mName(name), mLock("", kLockLevel)
{
    mLock.SetName(("RngInt: " + mName).c_str());
}

RangeInterlock::~RangeInterlock() = default;

void RangeInterlock::Lock(const RangeInterlockRange& range)
{
    InternalHold hold(*this);
    // The priority record goes along because a wait must give up the priority and take it again.
    LockInternal(range, hold.Priority());
}

void RangeInterlock::Unlock(const RangeInterlockRange& range)
{
    InternalHold hold(*this);
    LoopInternal(&RangeInterlock::UnlockPiece, range);
}

void RangeInterlock::Steal(const RangeInterlockRange& range)
{
    InternalHold hold(*this);
    LoopInternal(&RangeInterlock::StealPiece, range);
}

bool RangeInterlock::IsHeld(const RangeInterlockRange& range)
{
    InternalHold hold(*this);
    const int self = vx::taskIdSelf();
    for (UINT64 done = 0; done < range.length;) {
        const RangeInterlockRange rem{range.set, range.offset + done, range.length - done};
        auto piece = FirstOverlapping(rem);
        // The last test finds a gap at the start of the remainder. A piece may begin earlier,
        // since the caller may ask about part of what it holds.
        if (piece == holders.end() || !piece->second.IsHeldBy(self) || piece->first.offset > rem.offset) {
            return false;
        }
        // For 100 to 150 held as 100 to 130 and 130 to 150, done goes 30, then 50. The minimum
        // stops a longer piece from counting past the range.
        done += std::min(piece->first.end(), rem.end()) - rem.offset;
    }
    return true;
}

void RangeInterlock::Dump(std::ostream& os)
{
    {
        InternalHold hold(*this);
        os << "Holders: " << std::endl;
        if (holders.empty()) {
            os << "(None)" << std::endl;
        }
        for (const HolderEntry& holder : holders) {
            os << "Held range " << holder.first << ": " << std::endl;
            holder.second.Dump(os);
        }
    }
    os << std::endl;
}

void RangeInterlock::PerfInfo(std::ostream& os) const
{
    os << "RangeInterlock '" << mName << "' lock wall clock timings:" << std::endl;
    mLockWallClock.Dump(os, true, 2);
    os << "RangeInterlock '" << mName << "' total processor-use timings:" << std::endl;
    mProcessorUse.Dump(os, true, 2);
}

// Only the sleeps are timed: a free range costs no reading of the time
// base, which is a system call.
void RangeInterlock::LockInternal(const RangeInterlockRange& range, int& priority)
{
    const int self = vx::taskIdSelf();
    // A range that overlaps no piece is granted whole at once, as the
    // loop below would grant it.
    if (range.length != 0) {
        HolderMap::iterator bound;
        if (FirstOverlapping(range, bound) == holders.end()) {
            AddHolder(bound, range, self);
            mLockWallClock.Add(0);
            return;
        }
    }
    UINT64 slept = 0;
    UINT64 l = 0;
    // With 40 to 60 held by another thread, a request for 0 to 100 gets 40, sleeps for 20, then
    // gets 40. Pieces are taken in ascending order, so threads that each lock a single range
    // cannot wait for one another in a circle.
    while (l < range.length) {
        // The first grant asks for the range itself, mostly the only one.
        const UINT64 new_l =
            l == 0 ? GrantPartial(range, self, true, priority, slept, self)
                   : GrantPartial({range.set, range.offset + l, range.length - l}, self, true, priority, slept, self);
        RI_ASSERT_CMP("new_l", new_l, !=, "0", 0u);
        if (new_l == 0) {
            return;
        }
        l += new_l;
    }
    RI_ASSERT_CMP("l", l, ==, "range.length", range.length);
    mLockWallClock.Add(slept == 0 ? 0 : static_cast<UINT32>(ticksToUs(slept)));
}

UINT64 RangeInterlock::GrantPartial(const RangeInterlockRange& r, int tid, bool wait, int& priority)
{
    UINT64 slept = 0;
    return GrantPartial(r, tid, wait, priority, slept, vx::taskIdSelf());
}

UINT64 RangeInterlock::GrantPartial(const RangeInterlockRange& r, int tid, bool wait, int& priority, UINT64& slept,
                                    int self)
{
    HolderMap::iterator bound;
    auto o = FirstOverlapping(r, bound);
    // The start of the request is held. A piece beginning further on leaves a free start and is
    // dealt with below.
    if (o != holders.end() && o->first.offset <= r.offset) {
        const RangeInterlockRange* roo = &o->first;
        RI_ASSERT_CMP("roo->offset", roo->offset, <=, "r.offset", r.offset);
        RI_ASSERT_CMP("roo->offset + roo->length", roo->end(), >, "r.offset", r.offset);
        // Waits just for the part inside this piece: a request for 50 to 150 against a holder of 0
        // to 100 queues for 50 to 100.
        const UINT64 l = std::min(roo->end(), r.end()) - r.offset;
        // A thread queued behind itself would never be woken.
        RI_ASSERT("!o->second.IsHeldBy(tid)", !o->second.IsHeldBy(tid));
        o->second.waiters.emplace_back(RangeInterlockRange{r.set, r.offset, l}, RangeLocker(tid));
        if (!wait) {
            return 0;
        }
        slept += WaitForHandOver(priority);
        // Looked up afresh: the old holder was dropped while the lock was released, so its
        // iterator is no longer valid.
        auto granted = FirstOverlapping(r);
        RI_ASSERT("granted != holders.end()", granted != holders.end());
        if (granted == holders.end()) {
            return 0;
        }
        RI_ASSERT("granted->second.IsHeldBy(tid)", granted->second.IsHeldBy(tid));
        RI_ASSERT_CMP("granted->first.set", granted->first.set, ==, "r.set", r.set);
        RI_ASSERT_CMP("granted->first.offset", granted->first.offset, ==, "r.offset", r.offset);
        // The grant may be shorter than the wait, when an earlier waiter took a middle part.
        // LockInternal then asks for the rest.
        RI_ASSERT_CMP("granted->first.length", granted->first.length, <=, "l", l);
        RI_ASSERT_CMP("granted->first.length", granted->first.length, !=, "0", 0u);
        return granted->first.length;
    }
    // The free start ends at the next holder: a request for 0 to 100 with 40 held gets 40.
    const UINT64 l = o != holders.end() ? o->first.offset - r.offset : r.length;
    RI_ASSERT_CMP("l", l, !=, "0", 0u);
    RI_ASSERT_CMP("l", l, <=, "r.length", r.length);
    // Copied whole when it is the whole request, as mostly: a key put
    // together from its fields is slow to reload on this 32-bit target.
    if (l == r.length) {
        AddHolder(bound, r, tid);
    } else {
        AddHolder(bound, {r.set, r.offset, l}, tid);
    }
    // Only a grant made on behalf of a sleeping waiter needs a wake-up. The woken thread still has
    // to get the internal lock before it can look at its piece.
    if (tid != self) {
        vxworks_event_send(tid, kHandOverEvent);
    }
    return l;
}

void RangeInterlock::UnlockInternal(const RangeInterlockRange& range, int& /*priority*/)
{
    LoopInternal(&RangeInterlock::UnlockPiece, range);
}

void RangeInterlock::LoopInternal(PieceOperation op, const RangeInterlockRange& _r)
{
    const int self = vx::taskIdSelf();
    // Mostly the range is one piece, the very one that was locked: the
    // only piece it overlaps, so the walk below would take it alone.
    if (_r.length != 0) {
        auto exact = holders.find(_r);
        if (exact != holders.end()) {
            (this->*op)(exact, self);
            return;
        }
    }
    RangeInterlockRange r = _r;
    for (;;) {
        RI_ASSERT_CMP("r.length", r.length, !=, "0", 0u);
        auto found = FirstOverlapping(r);
        RI_ASSERT("pr.isValid()", found != holders.end());
        if (r.length == 0 || found == holders.end()) {
            return;
        }
        // A copy, since an unlock erases the map entry and the key with it.
        const RangeInterlockRange pr = found->first;
        CallContained(op, found, r, self);
        if (pr.offset != r.offset) {
            TraceGap(_r, r, pr);
        }
        RI_ASSERT_CMP("pr->offset", pr.offset, ==, "r.offset", r.offset);
        RI_ASSERT_CMP("pr->length", pr.length, !=, "0", 0u);
        RI_ASSERT_CMP("pr->length", pr.length, <=, "r.length", r.length);
        if (pr.length >= r.length) {
            return;
        }
        // Waiters queue for ranges inside the piece they wait on, so holders just created by the
        // hand-over lie behind the new start and the walk does not meet them.
        r.offset += pr.length;
        r.length -= pr.length;
        RI_ASSERT_CMP("r.offset + r.length", r.end(), ==, "_r.offset + _r.length", _r.end());
    }
}

// Needs the exact key of one piece: a range held as 0 to 40 and 40 to 60 is not found as 0 to 60.
void RangeInterlock::UnlockOne(RangeInterlockRange pr)
{
    auto it = HolderOf(pr, __func__);
    if (it != holders.end()) {
        UnlockPiece(it, vx::taskIdSelf());
    }
}

void RangeInterlock::UnlockPiece(HolderMap::iterator piece, int self)
{
    piece->second.AssertSelf(self);
    if (piece->second.waiters.empty()) {
        DropHolder(piece);
        return;
    }
    WaiterList waiters;
    // The waiters come out before the holder is dropped, and it is dropped before they are served;
    // otherwise they would find the old holder and queue on it again.
    piece->second.collect_waiters(waiters);
    DropHolder(piece);
    // Without waiting, GrantPartial returns before it touches the priority or the slept time.
    int unused = kCodePathPriority;
    UINT64 slept = 0;
    // Served in arrival order. If 0 to 100 is released with waiters for 40 to 60 and then 0 to
    // 100, the first gets its 20 and the second is woken with 0 to 40. In the opposite order the
    // second waiter gets everything and the other queues on it.
    for (const Waiter& waiter : waiters) {
        // 0: queued again, still asleep.
        (void)GrantPartial(waiter.first, waiter.second.mTaskId, false, unused, slept, self);
    }
}

void RangeInterlock::StealOne(RangeInterlockRange pr)
{
    auto it = HolderOf(pr, __func__);
    if (it != holders.end()) {
        StealPiece(it, vx::taskIdSelf());
    }
}

void RangeInterlock::StealPiece(HolderMap::iterator piece, int self)
{
    piece->second.AssertNotSelf(self);
    // The key and the waiters stay as they are, so the waiters are served when the new holder
    // unlocks. The former holder can no longer unlock the piece.
    piece->second.mTaskId = self;
}

RangeInterlock::HolderMap::iterator RangeInterlock::HolderOf(const RangeInterlockRange& pr, const char* function)
{
    auto it = holders.find(pr);
    if (it == holders.end()) {
        // Reported directly rather than by the macro, which would name this function instead of
        // the caller.
        reportUnaryAssertion(kReportFile, __LINE__, function, "it != holders.end()");
    }
    return it;
}

// For callers that add no holder. Checking two neighbours is enough because held pieces never
// overlap: of those sorted before the request, just the last can reach into it.
RangeInterlock::HolderMap::iterator RangeInterlock::FirstOverlapping(const RangeInterlockRange& r)
{
    HolderMap::iterator bound;
    return FirstOverlapping(r, bound);
}

void RangeInterlock::CallContained(PieceOperation op, HolderMap::iterator piece, const RangeInterlockRange& r, int self)
{
    // The operation acts on the whole piece, so unlocking 0 to 50 of a piece 0 to 100 would
    // release all of it.
    RI_ASSERT("pr.sub_range(r)", piece->first.sub_range(r));
    (this->*op)(piece, self);
}

void RangeInterlock::TraceGap(const RangeInterlockRange& _r, const RangeInterlockRange& r,
                              const RangeInterlockRange& pr)
{
    if (!osTracing()) {
        return;
    }
    coutTrace << taskPrefix << "FATAL: "
              << "LoopInternal"
              << ": _r = " << _r << "; r = " << r << "; pr = " << pr << std::endl;
    coutTrace << taskPrefix << "RangeInterlock state:" << std::endl;
    // Takes the internal lock a second time, which works because it is reentrant and Dump does not
    // wait.
    Dump(coutTrace);
}

UINT64 RangeInterlock::WaitForHandOver(int& priority)
{
    const UINT64 t0 = getTimebase();
    // Gives up one level. If the caller held more, no other thread could get in to hand the piece
    // over.
    mLock.LockRelease();
    vxworks_code_path_priority_end(&priority);
    // The hand-over may be sent before this call is reached, so the wait relies on the event being
    // kept for the task.
    vxworks_event_receive(kHandOverEvent);
    priority = kCodePathPriority;
    vxworks_code_path_priority_start(&priority);
    mLock.Lock();
    const UINT64 t1 = getTimebase();
    // The time includes getting the lock back. The test keeps the unsigned difference from
    // wrapping to a huge value if the second reading is smaller.
    return t1 > t0 ? t1 - t0 : 0;
}
