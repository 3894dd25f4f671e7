/*
 * Implements the named reader/writer lock and the untemplated helpers of its base class. A shared
 * request first tries a slot through the gate; failing that, it takes the state mutex and is
 * either recorded in the owner list or queued. An exclusive request shuts the gate, which moves
 * the slot holds into the list, and then takes a free lock, queues, or gives up if it is only a
 * try. A release frees a slot if the caller has one; otherwise it ends the listed or exclusive
 * hold, grants waiters and reopens the gate if the lock's state allows it.
 */
#include "ixo/foundation/LockObject.h"

#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"

bool LockObjectBase::bypass = false;

QV_ATOMIC32 lockNameSize = 0;
QV_ATOMIC32 setLockNameSize = 0;

namespace {

// Task event 1 hands a granted lock to its waiter.
constexpr int kGrantEvent = 1;
constexpr const char* kDeadlockTail = " this will deadlock now this lock type is really exclusive";
constexpr const char* kStarLine = "**********************************************************";
constexpr int kStarLines = 3;

UINT32 lengthOf(const std::string& name) { return static_cast<UINT32>(name.size()); }

} // namespace

Mutex& GetProtectionLock()
{
    static Mutex* protection = new Mutex("lLockProtection");
    return *protection;
}

void LockObjectBase::PendingLockObject::sleep()
{
    vxworks_event_receive(kGrantEvent);
    IXO_ASSERT("woken", woken);
}

void LockObjectBase::PendingLockObject::wake()
{
    IXO_ASSERT_CMP("mThreadID", mThreadID, !=, "0", 0);
    if (woken) {
        return;
    }
    // Set before the event goes out, because the waiter asserts it as soon as it runs. The record
    // stays queued until that thread removes it, and the flag makes later grant passes skip it and
    // a second call send nothing.
    woken = true;
    vxworks_event_send(mThreadID, kGrantEvent);
}

void LockObjectBase::SharedHold::UndoInheritances()
{
    IXO_ASSERT_CMP("mOwner", mOwner, !=, "0", 0);
    for (; mNumInheritances != 0; --mNumInheritances) {
        vxworks_task_priority_disinherit(mOwner);
    }
}

void LockObjectBase::InsertWaiter(dList<PendingLockObject>& queue, PendingLockObject* waiter)
{
    // A smaller number is more urgent. With 50, 100, 100 queued, a caller of 60 goes before the
    // first 100, while another 100 goes to the end, because the comparison is strict.
    const int mine = RecordedPriority(0);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (mine < RecordedPriority(it->mThreadID)) {
            queue.insert(it, waiter);
            return;
        }
    }
    queue.push_back(waiter);
}

int LockObjectBase::CurrentPriority(int tid)
{
    int current = 0;
    vxworks_task_priority_raw_get(tid, &current);
    return current;
}

bool LockObjectBase::LendTo(int tid, int priority)
{
    // An equal or less urgent caller lends nothing. The result tells the caller whether to count a
    // raise, and each counted raise is later undone by exactly one disinherit.
    if (!(priority < CurrentPriority(tid))) {
        return false;
    }
    vxworks_task_priority_inherit(tid, priority);
    return true;
}

void LockObjectBase::UndoOwnerInheritances(int owner, UINT8& raises)
{
    for (; raises != 0; --raises) {
        vxworks_task_priority_disinherit(owner);
    }
}

void LockObjectBase::CountName(const std::string& name) { qvAtomicAdd32(&lockNameSize, lengthOf(name)); }

void LockObjectBase::UncountName(const std::string& name) { qvAtomicSub32(&lockNameSize, lengthOf(name)); }

void LockObjectBase::Rename(std::string& name, const std::string& newName)
{
    // The old length must come off both counters before the name is overwritten. Renaming "abc" to
    // "abcde" adds 2 to each; the reverse subtracts 2, which takes a setLockNameSize of 0 round to
    // 4294967294.
    UncountName(name);
    qvAtomicSub32(&setLockNameSize, lengthOf(name));
    name = newName;
    CountName(name);
    qvAtomicAdd32(&setLockNameSize, lengthOf(name));
}

bool LockObjectBase::TraceLineStart()
{
    if (!Trace::IsEnabled() || !coutTrace.IsTracing()) {
        return false;
    }
    coutTrace << "[" << TaskNameOf(vx::taskIdSelf()) << "] ";
    return true;
}

void LockObjectBase::TraceDeadlockRequest(const DeadlockReport& report)
{
    for (int i = 0; report.stars && i < kStarLines; ++i) {
        if (TraceLineStart()) {
            coutTrace << kStarLine << std::endl;
        }
    }
    if (TraceLineStart()) {
        coutTrace << report.request << std::endl;
        if (!report.tailOwnLine) {
            coutTrace << kDeadlockTail << std::endl;
        }
    }
    if (report.tailOwnLine && TraceLineStart()) {
        coutTrace << kDeadlockTail << std::endl;
    }
}

const char* LockObjectBase::TaskNameOf(int tid)
{
    const char* name = vx::taskName(tid);
    // An empty string stands in for a null name, since callers stream the result or append it to a
    // std::string, and neither accepts null.
    return name == nullptr ? "" : name;
}

int LockObjectBase::RecordedPriority(int tid)
{
    int priority = 0;
    vxworks_task_priority_get(tid, &priority);
    return priority;
}

LockObject::LockObject(const char* name, unsigned long)
{
    IXO_ASSERT("name != NULL", name != nullptr);
    mName = name == nullptr ? "" : name;
    CountName(mName);
    mPendingMutex = new Mutex(mName.c_str());
    // Comes last because a registered lock can be reached at once by a dump on another thread,
    // which needs the name and the state mutex in place.
    mRegistryPos = Register(this);
}

LockObject::~LockObject()
{
    UncountName(mName);
    // Leaves the registry before the state mutex is deleted, since a dump walking the registry
    // takes that mutex. Waits for the protection mutex, so a walk in progress finishes first.
    Unregister<LockObject>(mRegistryPos);
    IXO_ASSERT_CMP("mSharedOwnerList.empty ()", mSharedOwnerList.empty() && FastHolds() == 0, ==, "true", true);
    // A waiter would sleep for ever on a lock that is gone.
    IXO_ASSERT("mPendingList.empty()", mPendingList.empty());
    delete mPendingMutex;
}

std::string LockObject::DeadlockRequest(const char* request, const char* held) const
{
    return request + mName + ") by the thread (" + TaskNameOf(vx::taskIdSelf()) + ") with the " + held + " already,";
}

void LockObject::LockExclusive()
{
    if (Bypassed()) {
        return;
    }
    (void)TakeExclusive(false, "Exclusive lock requested on (", "LockExclusive"); // only a try can fail
}

StatusCode LockObject::TryLockExclusive()
{
    if (Bypassed()) {
        return StatusCode::Success;
    }
    return TakeExclusive(true, "Exclusive TRY lock requested on (", "TryLockExclusive");
}

StatusCode LockObject::LockExclusive(bool tryOnly)
{
    if (Bypassed()) {
        return StatusCode::Success;
    }
    // Goes straight to the acquisition without the self-deadlock report of the other two entry
    // points; an owner that asks again here meets the mOwner assertion, or gets RetryRequest if it
    // only tries.
    StateLock state(mPendingMutex);
    return TakeExclusive(state, tryOnly);
}

StatusCode LockObject::TakeExclusive(bool tryOnly, const char* request, const char* function)
{
    StateLock state(mPendingMutex);
    // The owner's own request is seen under the same hold as the
    // acquisition: nobody but the caller can make the caller the owner.
    // The report reads other locks, so it is written without the mutex.
    if (mOwner == vx::taskIdSelf()) {
        state.Release();
        ReportSelfDeadlock(*this, {false, DeadlockRequest(request, "lock"), false, function});
        state.Take();
    }
    return TakeExclusive(state, tryOnly);
}

StatusCode LockObject::TakeExclusive(StateLock& state, bool tryOnly)
{
    const int self = vx::taskIdSelf();
    // Must precede the test of mLocked: readers in slots do not set it, and only moving their
    // holds into the owner list makes them visible to that test.
    CloseGate();
    if (mLocked || !mPendingList.empty()) {
        if (tryOnly) {
            // A try that fails only because of readers reopens the gate it has just shut. Their
            // holds stay in the owner list and are released from there.
            OpenGateIfClear();
            return StatusCode::RetryRequest;
        }
        IXO_ASSERT_CMP("mOwner", mOwner, !=, "taskIdSelf()", self);
        WaitForGrant(*this, state, true, 0);
        QV_ASSERT(mLocked);
        IXO_ASSERT_CMP("mOwner", mOwner, ==, "taskIdSelf()", self);
        IXO_ASSERT_CMP("mActiveShared", mActiveShared, ==, "0", 0);
    }
    // Raises can be present only after a wait: once the grant has made this thread the owner,
    // another waiter may lend it priority before it runs. A lock taken without waiting must have
    // none.
    IXO_ASSERT("(mNumInheritances == 0) || (mOwner == MYTHREADID())", mNumInheritances == 0 || mOwner == self);
    IXO_ASSERT("((mOwner == 0) && (!mLocked)) || ((mOwner == MYTHREADID()) && (mLocked))",
               (mOwner == 0 && !mLocked) || (mOwner == self && mLocked));
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, ==, "0", 0);
    // After a wait these stores repeat what the grant has already written; without one they are
    // the acquisition itself.
    mLocked = true;
    mOwner = self;
    IXO_ASSERT_CMP("mOwner", mOwner, !=, "0", 0);
    return StatusCode::Success;
}

void LockObject::LockShared()
{
    if (Bypassed()) {
        return;
    }
    const int self = vx::taskIdSelf();
    // Through an open gate: nobody holds the lock exclusively, the caller
    // included, and nobody waits to be passed.
    if (TryFastShared(self)) {
        return;
    }
    StateLock state(mPendingMutex);
    // As for an exclusive request, the owner is seen under the hold that
    // admits or queues the caller, and the report is written without it.
    if (mOwner == self && isExclusiveLocked()) {
        state.Release();
        ReportSelfDeadlock(
            *this, {true, DeadlockRequest("Shared lock requested on (", "Exclusive lock"), false, "LockShared"});
        state.Take();
    }
    // A holder that asks again is admitted at once: queued behind a writer
    // that waits for its first hold, it would wait for itself.
    const bool admitted =
        (mPendingList.empty() && !isExclusiveLocked()) || findSharedOwner(self) != mSharedOwnerList.end();
    if (admitted) {
        // Every hold gets a record of its own, so a thread that locks twice must release twice.
        addSharedOwner(self);
        grantPendingWaiters();
        return;
    }
    IXO_ASSERT_CMP("mOwner", mOwner, !=, "taskIdSelf()", self);
    // The grant itself adds this thread's record to the owner list, so none is added after the
    // wake-up.
    WaitForGrant(*this, state, false, 0);
    QV_ASSERT(mLocked);
    IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
    IXO_ASSERT("findSharedOwner(MYTHREADID()) != mSharedOwnerList.end()",
               findSharedOwner(self) != mSharedOwnerList.end());
    // Readers that queued behind this one while its record was queued.
    grantPendingWaiters();
    OpenGateIfClear();
}

void LockObject::addSharedOwner(int tid) { LockObjectBase::addSharedOwner(*this, tid); }

dList<LockObject::SharedOwner>::iterator LockObject::findSharedOwner(int tid) const
{
    return FindSharedOwner(mSharedOwnerList, tid);
}

// On a free lock with reader, reader, writer, reader queued, the pass admits the first two and
// stops at the writer; the last reader stays behind it.
bool LockObject::grantPendingWaiters() { return GrantPass(*this); }

void LockObject::grantPendingWaiter(PendingLockObject& pending) { LockObjectBase::grantPendingWaiter(*this, pending); }

// Reaches only the exclusive owner or the listed readers, not slot holders, so the gate has to be
// shut before a caller queues.
void LockObject::InheritCallerPriority() { LendCallerPriority(mOwner, mNumInheritances, mSharedOwnerList); }

void LockObject::LockRelease()
{
    // A thread with holds in both a slot and the list gives up the slot first. If CloseGate moves
    // the hold meanwhile, the slot search fails and the list below has it.
    if (Bypassed() || TryFastRelease(vx::taskIdSelf())) {
        return;
    }
    StateLock state(mPendingMutex);
    if (isExclusiveLocked()) {
        ReleaseExclusiveHold(*this);
    } else {
        ReleaseShared();
    }
    // A waiter granted by this release still has its record in the queue, which keeps the gate
    // shut here; a reader tries to reopen it after waking, a writer when it releases.
    OpenGateIfClear();
}

void LockObject::ReleaseShared()
{
    auto itDel = findSharedOwner(vx::taskIdSelf());
    if (itDel == mSharedOwnerList.end()) {
        TraceNotHeld(*this);
        QV_ASSERT(itDel != mSharedOwnerList.end());
        return;
    }
    SharedOwner* entry = itDel.get();
    mSharedOwnerList.remove(entry);
    // The destructor undoes the raises lent to the caller through this record, before any waiter
    // is granted.
    delete entry;
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
    IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
    // The count and the flag must change together: mLocked with a count of 0 reads as an exclusive
    // hold. Going from 2 to 1 keeps the flag; going from 1 to 0 clears it, which lets a writer at
    // the head of the queue be granted.
    if (--mActiveShared == 0) {
        mLocked = false;
    }
    grantPendingWaiters();
}

// Slots are searched before the list because holds move only in that direction; the other order
// could miss one moved between the two searches.
bool LockObject::OwnsLock() const { return Bypassed() || HoldsFast(vx::taskIdSelf()) || CallerHolds(*this); }

unsigned LockObject::FirstSlot()
{
    // Threads take turns at the slot they try first, so that threads on
    // different cores mostly write different lines.
    static std::atomic<unsigned> next{0};
    // The first four threads start at slots 0 to 3 and the fifth at 0 again. The number stays with
    // the thread, so a release starts its search where the request did.
    static thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % kFastSlots;
    return mine;
}

bool LockObject::TryFastShared(int self)
{
    if (!mGateOpen.load()) {
        return false;
    }
    const unsigned first = FirstSlot();
    for (unsigned i = 0; i < kFastSlots; ++i) {
        std::atomic<int>& holder = mFastSlots[(first + i) % kFastSlots].holder;
        int expected = 0;
        if (holder.load(std::memory_order_relaxed) != 0 || !holder.compare_exchange_strong(expected, self)) {
            continue;
        }
        // The slot's store comes before this read, the closing writer's
        // store of the gate before its read of the slots: one of the two
        // sees the other.
        if (mGateOpen.load()) {
            return true;
        }
        // Closed meanwhile: the hold is the caller's if the writer has
        // moved it into the list already; otherwise it is withdrawn, and
        // the caller queues like any reader behind a writer.
        expected = self;
        return !holder.compare_exchange_strong(expected, 0);
    }
    // All slots were busy, so the caller goes on to the state mutex though the gate may be open:
    // with four slot holds in place, a fifth reader is recorded in the owner list.
    return false;
}

bool LockObject::TryFastRelease(int self)
{
    const unsigned first = FirstSlot();
    for (unsigned i = 0; i < kFastSlots; ++i) {
        std::atomic<int>& holder = mFastSlots[(first + i) % kFastSlots].holder;
        int expected = self;
        // The exchange fails if CloseGate has emptied the slot since the load; the hold is then in
        // the list or on its way there under the state mutex.
        if (holder.load(std::memory_order_relaxed) == self && holder.compare_exchange_strong(expected, 0)) {
            return true;
        }
    }
    return false;
}

void LockObject::CloseGate()
{
    // Only the state mutex's holder changes the gate.
    if (!mGateOpen.load(std::memory_order_relaxed)) {
        return;
    }
    // Shut before the slots are swept, so that a reader taking a slot already passed over finds
    // the gate closed on its second look and withdraws.
    mGateOpen.store(false);
    for (FastSlot& slot : mFastSlots) {
        int holder = slot.holder.load();
        // A failed exchange means that the reader released or withdrew its hold after the load, so
        // nothing is added to the list.
        if (holder != 0 && slot.holder.compare_exchange_strong(holder, 0)) {
            addSharedOwner(holder);
        }
    }
}

void LockObject::OpenGateIfClear()
{
    // Opening needs no full barrier: only a closing store races with the
    // readers' slot stores, and a reader that read this open gate is ordered
    // before the next closing store all the same.
    if (!mGateOpen.load(std::memory_order_relaxed) && !isExclusiveLocked() && mOwner == 0 && mPendingList.empty()) {
        mGateOpen.store(true, std::memory_order_release);
    }
}

bool LockObject::HoldsFast(int tid) const
{
    for (const FastSlot& slot : mFastSlots) {
        if (slot.holder.load() == tid) {
            return true;
        }
    }
    return false;
}

UINT32 LockObject::FastHolds() const
{
    // Slots change without the state mutex, so the sum is a momentary figure and may include a
    // reader about to withdraw.
    UINT32 holds = 0;
    for (const FastSlot& slot : mFastSlots) {
        holds += slot.holder.load() != 0 ? 1 : 0;
    }
    return holds;
}

void LockObject::SetName(const char* name)
{
    StateLock state(mPendingMutex);
    Rename(mName, name == nullptr ? "" : name);
}

void LockObject::ConcatName(const char* suffix)
{
    StateLock state(mPendingMutex);
    // A null suffix leaves a visible mark: "q" becomes "qNULLconcatStr".
    Rename(mName, mName + (suffix == nullptr ? "NULLconcatStr" : suffix));
}

void LockObject::SetOwner()
{
    StateLock state(mPendingMutex);
    if (mOwner != 0) {
        // The raises belong to the previous owner and must be undone while its id is still known;
        // left in the count, they would later be taken from the new owner.
        UndoOwnerInheritances(mOwner, mNumInheritances);
    }
    mOwner = vx::taskIdSelf();
    IXO_ASSERT_CMP("mOwner", mOwner, !=, "0", 0);
}

int LockObject::GetOwner() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return mOwner;
}

UINT32 LockObject::GetActiveShared() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    // mActiveShared counts list records only: two of those and one slot hold give 3.
    return mActiveShared + FastHolds();
}

UINT32 LockObject::NumWaiters() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return mPendingList.size();
}

std::ostream& LockObject::Dump(std::ostream& os, bool includeHeld) { return DumpRegistry<LockObject>(os, includeHeld); }

void LockObjectBase::WriteHolder(std::ostream& os, int tid)
{
    os << "  " << HexPrint{static_cast<UINT32>(tid), 2} << " (" << TaskNameOf(tid) << ")";
}

void LockObjectBase::WriteExclusiveOwner(std::ostream& os, int owner)
{
    os << "LOCKED Exclusive by:" << std::endl;
    // WriteHolders reads the owner under a second hold of the mutex, so a lock released in between
    // arrives here as 0.
    if (owner == 0) {
        os << "  " << HexPrint{0, 2} << " (UNKNOWN)" << std::endl;
        return;
    }
    WriteHolder(os, owner);
    os << " Priority = " << RecordedPriority(owner) << std::endl;
}

void LockObjectBase::WriteWaiters(std::ostream& os, const dList<PendingLockObject>& queue, Mutex* stateMutex,
                                  const char* kind)
{
    // Held for the whole walk, because each waiter unlinks and deletes its own record under this
    // mutex.
    StateLock state(stateMutex, StateLock::UnlessBypassed{});
    os << " There are " << queue.size() << " other tasks blocked on this " << kind << std::endl;
    for (const PendingLockObject& pending : queue) {
        os << " Blocked Lock type is " << (pending.mExclusive ? "Exclusive" : "Shared")
           << ", Blocked ThreadID = " << HexPrint{static_cast<UINT32>(pending.mThreadID), 2} << " ("
           << TaskNameOf(pending.mThreadID) << ")"
           << " Priority = " << RecordedPriority(pending.mThreadID)
           << " TransactionID = " << HexPrint{pending.mTransID, 4} << std::endl;
    }
}

std::ostream& operator<<(std::ostream& os, LockObject& lock)
{
    os << "LockObject " << HexPrint{reinterpret_cast<uintptr_t>(&lock), 2} << "(" << lock.mName << "): currently ";
    // The parts of the text read the state separately, so it may change between them and the
    // output is not one snapshot.
    if (!lock.IsLocked()) {
        os << "UNLOCKED" << std::endl;
    } else {
        lock.WriteHolders(os);
    }
    LockObject::WriteWaiters(os, lock.mPendingList, lock.mPendingMutex, LockObject::kKind);
    return os;
}

void LockObject::WriteHolders(std::ostream& os)
{
    bool exclusive = false;
    {
        StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
        exclusive = isExclusiveLocked();
    }
    if (exclusive) {
        WriteExclusiveOwner(os, GetOwner());
        return;
    }
    os << "LOCKED Shared by:" << std::endl;
    {
        // One hold covers both loops, so outside bypass mode CloseGate cannot move a hold from
        // slot to list between them and have it left out.
        StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
        for (const SharedOwner& shared : mSharedOwnerList) {
            WriteHolder(os, shared.mOwner);
            os << std::endl;
        }
        for (const FastSlot& slot : mFastSlots) {
            const int holder = slot.holder.load();
            if (holder != 0) {
                WriteHolder(os, holder);
                os << std::endl;
            }
        }
    }
    os << " There are " << GetActiveShared() << " active shared locks" << std::endl;
}
