/*
 * Implements an exclusive/shared lock whose exclusive hold can be extended, so that it outlives
 * the user's own release and lasts until the transaction lets go of it. A free lock is claimed and
 * given back by one compare-and-swap on mGate. Other state changes go through Settled, which takes
 * the state mutex and closes the gate, moving a hold recorded only in the gate into mLocked and
 * mOwner. Callers that cannot be admitted queue in mPendingList and are made holders by the thread
 * that grants them. InitializeSharedPendingMutexes must run before the first lock is built. While
 * Bypassed() is true, the lock and release calls return without touching the lock.
 */
#include "ixo/foundation/ExtendingLockObject.h"

#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"

namespace {

// Process-wide, filled once at start-up and never freed.
Mutex* sharedPendingMutexes[ExtendingLockObject::kSharedPendingMutexes];
QV_ATOMIC32 nextPendingMutex = 0;

} // namespace

// The tracker is kept by pointer, so it must outlive the guard. The guard must also end before the
// transaction commits, because LockReleaseShared asserts that the tracker has not committed.
ExtendingLockObject::SharedLockInstance::SharedLockInstance(ExtendingLockObject* lock, IOTracker& iot)
    : mLock(lock), mIot(&iot)
{
    mLock->LockShared(iot);
}

ExtendingLockObject::SharedLockInstance::SharedLockInstance(ExtendingLockObject* lock) : mLock(lock), mIot(nullptr)
{
    mLock->LockShared();
}

ExtendingLockObject::SharedLockInstance::~SharedLockInstance()
{
    // A null tracker marks a plain hold, which is recorded under transaction id 0 and so can be
    // found only by the plain release. A transaction's hold is found by thread and id together.
    if (mIot == nullptr) {
        mLock->LockRelease();
        return;
    }
    mLock->LockReleaseShared(*mIot);
}

void ExtendingLockObject::InitializeSharedPendingMutexes()
{
    for (Mutex*& mutex : sharedPendingMutexes) {
        mutex = new Mutex(nullptr);
    }
    // Makes the pointers visible to other processors before threads that build locks read them.
    qvMemoryBarrier();
}

ExtendingLockObject::ExtendingLockObject(const char* name, unsigned long) : mName(name == nullptr ? "" : name)
{
    CountName(mName);
    // Deals the mutexes out in turn, so locks whose counts differ by a multiple of
    // kSharedPendingMutexes share one. Holding a lock's state mutex therefore also holds up the
    // slow paths of unrelated locks, which is a reason to keep those sections short.
    const UINT32 entry = qvAtomicInc32(&nextPendingMutex) % kSharedPendingMutexes;
    mPendingMutex = sharedPendingMutexes[entry];
    IXO_ASSERT_CMP("mPendingMutex", mPendingMutex, !=, "__null", nullptr);
    mRegistryPos = Register(this);
}

ExtendingLockObject::~ExtendingLockObject()
{
    UncountName(mName);
    {
        // Closing the gate stops new fast claims and brings a fast holder's id into mOwner, so the
        // two tests below see the whole state.
        Settled state(*this);
        if (mOwner != 0) {
            // Priority lent to the owner by waiters is taken back here, since no release of this
            // lock will do it later.
            UndoOwnerInheritances(mOwner, mNumInheritances);
        }
        if (!mPendingList.empty()) {
            WakeWaitersForDeletion(state);
        }
    }
    IXO_ASSERT_CMP("mSharedOwnerList.empty ()", mSharedOwnerList.empty(), ==, "true", true);
    // The transaction's record would name a lock that is gone.
    QV_ASSERT(!mExtended);
    Unregister<ExtendingLockObject>(mRegistryPos);
}

void ExtendingLockObject::WakeWaitersForDeletion(StateLock& state)
{
    // Set before the first wake, so that a woken waiter finds it and can tell deletion from a
    // grant.
    mDeletePending = new SlabLightweightSemaphore(vx::taskIdSelf());
    UINT32 woken = 0;
    for (PendingLockObject& pending : mPendingList) {
        pending.wake();
        ++woken;
    }
    // The waiters need the state mutex to leave, so it is given up while they are counted out.
    // With three waiters, woken is 3 and Take returns after three calls of Give.
    state.Release();
    mDeletePending->Take(woken);
    // Each waiter gives the semaphore while it still holds the state mutex. Getting the mutex back
    // therefore means the last waiter has finished with the lock's fields, and only then can the
    // semaphore be deleted.
    state.Take();
    QV_ASSERT(mPendingList.empty());
    delete mDeletePending;
    mDeletePending = nullptr;
}

// Called with the state mutex held by a waiter that was woken for deletion. It must give exactly
// once, as the destructor waits for one give per waiter. The caller of the lock must not use it
// again after this status.
StatusCode ExtendingLockObject::LeaveDeletedLock()
{
    mDeletePending->Give();
    return StatusCode::LockHasBeenDeleted;
}

// Takes the state mutex first and then closes the gate. From then on the plain fields are the
// truth, and no thread can claim or release through the gate until it is opened again.
ExtendingLockObject::Settled::Settled(ExtendingLockObject& lock) : StateLock(lock.mPendingMutex), mLock(lock)
{
    mLock.CloseGate();
}

ExtendingLockObject::Settled::~Settled()
{
    // The fields can be judged only under the state mutex, so a section that has already given it
    // up leaves the gate alone.
    if (Held()) {
        mLock.OpenGateIfClear();
    }
}

bool ExtendingLockObject::TryClaimFast(int self)
{
    int expected = kGateOpen;
    // The plain load avoids a write to the shared word when the gate is visibly not open. The
    // acquire pairs with the release stores that open the gate, so the new holder sees the fields
    // as the last one left them.
    return mGate.load(std::memory_order_relaxed) == kGateOpen &&
           mGate.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed);
}

// Publishes the extension's fields the holder has cleared.
bool ExtendingLockObject::TryReleaseFast(int self)
{
    // An extending hold is never released this way.
    QV_ASSERT(!mExtended);
    // The next fast claimer goes straight on to Extend, which expects a zero count, so nothing may
    // be left over when the gate opens.
    IXO_ASSERT_CMP("m_user_locked", m_user_locked, ==, "0", 0u);
    int expected = self;
    // Fails once another thread has closed the gate, for instance to queue. The caller then takes
    // the slow release, which can pass the lock on to that waiter.
    return mGate.load(std::memory_order_relaxed) == self &&
           mGate.compare_exchange_strong(expected, kGateOpen, std::memory_order_release, std::memory_order_relaxed);
}

// The fields are written before the gate closes over them, so that a
// holder that finds the gate closed finds itself in mOwner; a holder that
// gave the lock back meanwhile leaves them as they were.
void ExtendingLockObject::CloseGate()
{
    int gate = mGate.load();
    while (gate != kGateClosed) {
        const int holder = gate;
        if (holder != kGateOpen) {
            mLocked = true;
            mOwner = holder;
        }
        // Suppose the gate holds 57: mLocked and mOwner are set to true and 57, then 57 is swapped
        // for closed. If thread 57 released in between, the swap fails and reloads gate as open,
        // the fields are put back, and the next round swaps open for closed. A spurious failure of
        // the weak form just repeats the round.
        if (mGate.compare_exchange_weak(gate, kGateClosed)) {
            return;
        }
        if (holder != kGateOpen) {
            mLocked = false;
            mOwner = 0;
        }
    }
}

void ExtendingLockObject::OpenGateIfClear()
{
    // Shared holders keep mLocked set, so they keep the gate closed as well. A queued waiter also
    // keeps it closed, otherwise newcomers would claim the lock through the gate ahead of the
    // queue.
    if (!mLocked && mOwner == 0 && mPendingList.empty() && mDeletePending == nullptr) {
        mGate.store(kGateOpen, std::memory_order_release);
    }
}

// Covers both ways a hold is recorded. For thread 57 it is true when the gate is 57, or when the
// gate is closed with mLocked set, mOwner 57 and no shared holds. It reads the fields without the
// state mutex, and the callers here ask only about themselves.
bool ExtendingLockObject::HeldExclusivelyBy(int self) const
{
    const int gate = mGate.load();
    return gate == self || (gate == kGateClosed && mLocked && mActiveShared == 0 && mOwner == self);
}

bool ExtendingLockObject::CallerOwnsExclusively() const
{
    // The gate is asked first because a hold taken through it has not been written to mOwner.
    return FastHolder() == vx::taskIdSelf() || LockObjectBase::CallerOwnsExclusively(*this);
}

// With the request "Shared lock requested ", a lock named vol, a task named tIo and an empty
// suffix, the text is "Shared lock requested on (vol) by the thread (tIo) with the Exclusive lock
// already,". A suffix lands inside the second pair of parentheses.
std::string ExtendingLockObject::DeadlockRequest(const std::string& request, const char* ownerSuffix) const
{
    return request + "on (" + mName + ") by the thread (" + TaskNameOf(vx::taskIdSelf()) + ownerSuffix +
           ") with the Exclusive lock already,";
}

// Not re-entrant: a thread that already owns the lock would wait for itself, so this is traced and
// asserted before any wait. Callers must check the status, because a wait can end with the lock
// deleted instead of granted.
StatusCode ExtendingLockObject::LockExclusive()
{
    if (Bypassed()) {
        return StatusCode::Success;
    }
    const int myId = vx::taskIdSelf();
    const int curOwner = GetOwner();
    if (curOwner == myId) {
        if (TraceLineStart()) {
            coutTrace << "Self-deadlock on (" << mName << ") by the thread (" << TaskNameOf(myId) << ")" << std::endl;
        }
        if (TraceLineStart()) {
            coutTrace << *this;
        }
        QV_ASSERT(curOwner != myId);
    }
    return LockExclusive(false);
}

StatusCode ExtendingLockObject::TryLockExclusive()
{
    if (Bypassed()) {
        return StatusCode::Success;
    }
    return LockExclusive(true);
}

StatusCode ExtendingLockObject::LockExclusive(bool tryOnly)
{
    if (Bypassed()) {
        return StatusCode::Success;
    }
    const int self = vx::taskIdSelf();
    if (TryClaimFast(self)) {
        return StatusCode::Success;
    }
    Settled state(*this);
    QV_ASSERT(!mDeletePending);
    // A non-empty queue refuses the caller even if the lock is free, so that it does not overtake
    // threads already waiting.
    if (mLocked || !mPendingList.empty()) {
        if (tryOnly) {
            return StatusCode::RetryRequest;
        }
        IXO_ASSERT_CMP("mOwner", mOwner, !=, "taskIdSelf()", self);
        // Queued with transaction id 0 even when the caller means to extend. The grant copies this
        // id into mTransID, which Claim requires to be 0; Extend sets the real id afterwards.
        WaitForGrant(*this, state, true, 0);
        if (mDeletePending != nullptr) {
            return LeaveDeletedLock();
        }
        // The granting thread has already made the caller the owner, so no other thread could take
        // the lock between the grant and the wake-up.
        QV_ASSERT(mLocked);
        IXO_ASSERT_CMP("mOwner", mOwner, ==, "taskIdSelf()", self);
        IXO_ASSERT_CMP("mActiveShared", mActiveShared, ==, "0", 0);
    }
    Claim(self);
    return StatusCode::Success;
}

// With the state mutex held, on a lock that is free or was just granted
// to the caller.
void ExtendingLockObject::Claim(int self)
{
    IXO_ASSERT("(mNumInheritances == 0) || (mOwner == MYTHREADID())", mNumInheritances == 0 || mOwner == self);
    // Two states pass: free (owner 0, not locked) and just granted (owner self, locked). Owner 0
    // with mLocked set, as shared holders leave it, is dumped and asserted.
    if ((mOwner != 0 || mLocked) && !(mOwner == self && mLocked)) {
        if (TraceLineStart()) {
            coutTrace << "LockExclusive"
                      << ": called on " << GetName() << " with mOwner=" << mOwner << "; mLocked=" << (mLocked ? 1 : 0)
                      << ":" << std::endl
                      << *this;
        }
        IXO_ASSERT("((mOwner == 0) && (!mLocked)) || ((mOwner == MYTHREADID()) && (mLocked))", false);
    }
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, ==, "0", 0);
    IXO_ASSERT_CMP("mTransID", mTransID, ==, "0", 0u);
    mLocked = true;
    mOwner = self;
    IXO_ASSERT_CMP("mOwner", mOwner, !=, "0", 0);
    QV_ASSERT(!mDeletePending);
}

// Takes a shared hold that belongs to the thread alone, recorded under transaction id 0. It must
// be released by the same thread through LockRelease.
void ExtendingLockObject::LockShared()
{
    if (Bypassed()) {
        return;
    }
    const int self = vx::taskIdSelf();
    if (CallerOwnsExclusively()) {
        ReportSelfDeadlock(*this, {true, DeadlockRequest("Shared lock requested ", ""), true, "LockShared"});
    }
    Settled state(*this);
    // A plain holder that asks again is admitted at once: queued behind a
    // writer that waits for its first hold, it would wait for itself.
    const bool holds = findSharedOwner(self, 0) != mSharedOwnerList.end();
    if ((!mPendingList.empty() || isExclusiveLocked()) && !holds) {
        IXO_ASSERT_CMP("mOwner", mOwner, !=, "taskIdSelf()", self);
        WaitForGrant(*this, state, false, 0);
        QV_ASSERT(!mDeletePending);
        QV_ASSERT(mLocked);
        IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
        IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
    } else {
        addSharedOwner(self, 0);
    }
    IXO_ASSERT("findSharedOwner(MYTHREADID(), 0) != mSharedOwnerList.end()",
               findSharedOwner(self, 0) != mSharedOwnerList.end());
    grantPendingWaiters();
}

void ExtendingLockObject::LockShared(IOTracker& iot)
{
    if (Bypassed()) {
        return;
    }
    const int self = vx::taskIdSelf();
    const UINT64 id = iot.getID();
    // The transaction holds the lock exclusively already.
    if (mExtended && mTransID == id) {
        // No shared hold is recorded here, so the matching LockReleaseShared has nothing to drop
        // and returns early on the same condition.
        QV_ASSERT(this->isExclusive());
        IXO_ASSERT("this->GetOwner() == MYTHREADID()", this->GetOwner() == self);
        return;
    }
    Settled state(*this);
    if (mActiveShared != 0) {
        if (mOwner != 0) {
            coutTrace << "Lock has exclusive and shared owners:" << std::endl << *this;
            IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
        }
        // The key is thread and transaction together: the same thread asking for another
        // transaction is a new holder and may have to queue.
        auto held = findSharedOwner(self, id);
        // A pair's re-entry never waits, not even behind queued waiters.
        if (held != mSharedOwnerList.end()) {
            // Both counts move together. A pair that locks twice while alone has mCount 2 and
            // mActiveShared 2, and its two releases bring both down again.
            ++held->mCount;
            ++mActiveShared;
            IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
            return;
        }
    }
    if (mOwner == self && isExclusiveLocked()) {
        const std::string suffix = ", iot " + std::to_string(mTransID);
        ReportSelfDeadlock(
            *this, {true, DeadlockRequest("Shared lock requested by iot " + std::to_string(id) + " ", suffix.c_str()),
                    true, "LockShared"});
    }
    if (!mPendingList.empty() || isExclusiveLocked()) {
        // The id travels with the queued request, so that the grant records the shared hold under
        // the pair that LockReleaseShared will look for.
        WaitForGrant(*this, state, false, id);
        QV_ASSERT(!mDeletePending);
        if (isExclusiveLocked()) {
            if (TraceLineStart()) {
                coutTrace << "Shared waiter woken for exclusively-owned lock:" << std::endl << *this;
            }
            QV_ASSERT(!this->isExclusiveLocked());
        }
        QV_ASSERT(mLocked);
        IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
        IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
        IXO_ASSERT("findSharedOwner(MYTHREADID(), iot.getID()) != mSharedOwnerList.end()",
                   findSharedOwner(self, id) != mSharedOwnerList.end());
    } else {
        addSharedOwner(self, id);
    }
    if (isExclusiveLocked()) {
        if (TraceLineStart()) {
            coutTrace << "Attempted to add shared lock to exclusively-owned lock:" << std::endl << *this;
        }
        QV_ASSERT(!this->isExclusiveLocked());
    }
    grantPendingWaiters();
    IXO_ASSERT_CMP("mNumInheritances", mNumInheritances, ==, "0", 0);
    IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
}

// Matches thread and transaction both, and returns end() when the pair has no hold. The state
// mutex must be held, as the list changes under it.
dList<ExtendingLockObject::SharedOwner>::iterator ExtendingLockObject::findSharedOwner(int tid, UINT64 transId) const
{
    auto it = mSharedOwnerList.begin();
    while (it != mSharedOwnerList.end() && !(it->mOwner == tid && it->mTransID == transId)) {
        ++it;
    }
    return it;
}

dList<ExtendingLockObject::SharedOwner>::iterator ExtendingLockObject::findSharedOwner(int tid) const
{
    return FindSharedOwner(mSharedOwnerList, tid);
}

// A shared hold of a transaction joins only a lock no transaction holds.
void ExtendingLockObject::addSharedOwner(int tid, UINT64 transId)
{
    IXO_ASSERT_CMP("mTransID", mTransID, ==, "0", 0u);
    LockObjectBase::addSharedOwner(*this, tid, transId);
}

bool ExtendingLockObject::grantPendingWaiters() { return GrantPass(*this); }

// A writer takes the lock for its transaction, from a lock that no
// transaction holds and that is not being destroyed.
void ExtendingLockObject::grantPendingWaiter(PendingLockObject& pending)
{
    // Only a writer's id goes into mTransID. Shared holders can belong to several transactions at
    // once, so each keeps its id in its own list entry.
    if (pending.mExclusive) {
        QV_ASSERT(!mExtended);
        IXO_ASSERT_CMP("m_user_locked", m_user_locked, ==, "0", 0u);
        IXO_ASSERT_CMP("mTransID", mTransID, ==, "0", 0u);
        IXO_ASSERT_CMP("mDeletePending", mDeletePending, ==, "__null", nullptr);
        mTransID = pending.mTransID;
    }
    LockObjectBase::grantPendingWaiter(*this, pending);
}

void ExtendingLockObject::InheritCallerPriority() { LendCallerPriority(mOwner, mNumInheritances, mSharedOwnerList); }

// Moves an exclusive hold to the calling thread. Settling first puts the old holder into mOwner,
// and the gate then stays closed, so the new owner releases through the slow path. An extended
// lock needs the overload that names its transaction.
void ExtendingLockObject::SetOwner()
{
    Settled state(*this);
    QV_ASSERT(isExclusiveLocked());
    QV_ASSERT(!mExtended);
    ownHeld();
}

void ExtendingLockObject::SetOwner(const IOTracker& iot)
{
    Settled state(*this);
    QV_ASSERT(isExclusiveLocked());
    if (mExtended) {
        IXO_ASSERT_CMP("iot.getID()", iot.getID(), ==, "mTransID", mTransID);
    }
    ownHeld();
}

void ExtendingLockObject::ownHeld()
{
    // Must come before mOwner is overwritten, because the old owner's id is needed to take back
    // the priority lent to it.
    if (mOwner != 0) {
        UndoOwnerInheritances(mOwner, mNumInheritances);
    }
    mOwner = vx::taskIdSelf();
    IXO_ASSERT_CMP("mOwner", mOwner, !=, "0", 0);
}

void ExtendingLockObject::LockRelease()
{
    if (Bypassed()) {
        return;
    }
    QV_ASSERT(IsLocked());
    if (TryReleaseFast(vx::taskIdSelf())) {
        return;
    }
    Settled state(*this);
    // Reached for shared holds, and for exclusive holds whose gate has been closed.
    ReleaseHeld();
}

// Needs the state mutex held and the gate closed. It serves both kinds of hold, telling them apart
// by the fields.
void ExtendingLockObject::ReleaseHeld()
{
    QV_ASSERT(mLocked);
    // An extending hold is never released this way.
    QV_ASSERT(!mExtended);
    IXO_ASSERT_CMP("m_user_locked", m_user_locked, ==, "0", 0u);
    if (isExclusiveLocked()) {
        ReleaseExclusiveHold(*this);
        return;
    }
    ReleaseShared();
}

void ExtendingLockObject::ReleaseShared()
{
    auto itDel = findSharedOwner(vx::taskIdSelf(), 0);
    if (itDel == mSharedOwnerList.end()) {
        TraceNotHeld(*this);
        QV_ASSERT(itDel != mSharedOwnerList.end());
        return;
    }
    // A plain entry stands for a single hold, so the whole entry goes and mActiveShared drops by
    // one.
    IXO_ASSERT_CMP("itDel->mCount", itDel->mCount, ==, "1", 1u);
    SharedOwner* entry = itDel.get();
    mSharedOwnerList.remove(entry);
    delete entry;
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
    IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
    // mLocked is cleared before the grant pass so that the pass finds the lock free. With two
    // holders the count goes from 2 to 1 and nothing is granted here. If nobody takes the lock
    // after the last release, ~Settled opens the gate.
    if (--mActiveShared == 0) {
        mLocked = false;
        grantPendingWaiters();
    }
}

void ExtendingLockObject::LockReleaseShared(IOTracker& iot)
{
    if (Bypassed()) {
        return;
    }
    QV_ASSERT(!iot.hasCommitted());
    Settled state(*this);
    // Served by the transaction's extended exclusive hold.
    if (mExtended) {
        QV_ASSERT(mTransID == iot.getID());
        IXO_ASSERT_CMP("mOwner", mOwner, ==, "taskIdSelf()", vx::taskIdSelf());
        return;
    }
    QV_ASSERT(mLocked);
    // Served by an extended hold that has been unextended since.
    if (isExclusiveLocked()) {
        IXO_ASSERT_CMP("mOwner", mOwner, ==, "taskIdSelf()", vx::taskIdSelf());
        return;
    }
    ReleaseTransactionShared(iot);
}

void ExtendingLockObject::ReleaseTransactionShared(IOTracker& iot)
{
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
    IXO_ASSERT_CMP("mOwner", mOwner, ==, "0", 0);
    auto itDel = findSharedOwner(vx::taskIdSelf(), iot.getID());
    if (itDel == mSharedOwnerList.end()) {
        coutTrace << "ExtendingLockObject::LockReleaseShared(IOTracker) - shared lock not found" << std::endl;
        QV_ASSERT(itDel != mSharedOwnerList.end());
        return;
    }
    IXO_ASSERT_CMP("itDel->mCount", itDel->mCount, !=, "0", 0u);
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, >=, "itDel->mCount", itDel->mCount);
    // With mCount 2 only the counts go down and the pair stays a holder. With mCount 1 the entry
    // is unlinked and freed.
    if (itDel->mCount > 1) {
        --itDel->mCount;
    } else {
        SharedOwner* entry = itDel.get();
        mSharedOwnerList.remove(entry);
        delete entry;
    }
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, !=, "0", 0);
    if (--mActiveShared == 0) {
        mLocked = false;
        QV_ASSERT(mSharedOwnerList.empty());
        grantPendingWaiters();
    }
}

// Takes the lock exclusively for the transaction, or adds a user hold if the transaction has it
// already. Each success needs its own LockReleaseExtending or ReleaseForTransaction. The caller
// must be the tracker's thread.
StatusCode ExtendingLockObject::LockExclusiveExtending(IOTracker& iot)
{
    if (Bypassed()) {
        return StatusCode::Success;
    }
    const int self = vx::taskIdSelf();
    IXO_ASSERT_CMP("taskIdSelf()", self, ==, "iot.getThreadID()", iot.getThreadID());
    if (ClaimFastExtending(self, iot)) {
        return StatusCode::Success;
    }
    {
        // The state mutex is held and the gate closed: the fields are read
        // directly, and mOwner is the owner.
        Settled state(*this);
        if (mTransID == iot.getID()) {
            QV_ASSERT(mLocked);
            IXO_ASSERT("this->isExclusive()", isExclusiveLocked());
            IXO_ASSERT_CMP("mExtended", mExtended, ==, "true", true);
            IXO_ASSERT_CMP("this->GetOwner ()", mOwner, ==, "taskIdSelf()", self);
            QV_ASSERT(!mDeletePending);
            ++m_user_locked;
            return StatusCode::Success;
        }
        // The thread would wait for its own transaction's lock.
        IXO_ASSERT("(!mExtended) || (this->GetOwner() != MYTHREADID())", !mExtended || mOwner != self);
    }
    // Called after the block above has given up the state mutex, since LockExclusive takes it
    // itself and may wait. The re-entry answer cannot change in the gap, because only this thread
    // takes locks for its transaction.
    const StatusCode rc = LockExclusive();
    if (rc.failed()) {
        return rc;
    }
    Extend(iot);
    // Outside the state mutex nothing else publishes the extension.
    qvMemoryBarrier();
    return StatusCode::Success;
}

StatusCode ExtendingLockObject::TryLockExclusiveExtending(IOTracker& iot)
{
    if (Bypassed()) {
        return StatusCode::Success;
    }
    const int myID = vx::taskIdSelf();
    IXO_ASSERT_CMP("taskIdSelf()", myID, ==, "iot.getThreadID()", iot.getThreadID());
    if (ClaimFastExtending(myID, iot)) {
        return StatusCode::Success;
    }
    // The re-entry check and the take in one hold of the state mutex.
    Settled state(*this);
    const UINT64 oldID = iot.getID();
    if (mTransID == oldID) {
        // The state mutex is held: the fields are read directly.
        IXO_ASSERT("this->isExclusive()", isExclusiveLocked());
        QV_ASSERT_CMP(oldID, ==, mTransID);
        IXO_ASSERT_CMP("this->GetOwner()", mOwner, ==, "myID", myID);
        QV_ASSERT(!mDeletePending);
        ++m_user_locked;
        return StatusCode::Success;
    }
    QV_ASSERT(!mDeletePending);
    // The lock is refused without queuing, and the tracker is left unchanged.
    if (mLocked || !mPendingList.empty()) {
        return StatusCode::RetryRequest;
    }
    Claim(myID);
    Extend(iot);
    return StatusCode::Success;
}

// Through the open gate: a free lock, so not the transaction's already.
bool ExtendingLockObject::ClaimFastExtending(int self, IOTracker& iot)
{
    if (!TryClaimFast(self)) {
        return false;
    }
    Extend(iot);
    return true;
}

void ExtendingLockObject::Extend(IOTracker& iot)
{
    IXO_ASSERT("HeldExclusivelyBy(taskIdSelf())", HeldExclusivelyBy(vx::taskIdSelf()));
    IXO_ASSERT_CMP("m_user_locked", m_user_locked, ==, "0", 0u);
    QV_ASSERT(!mExtended);
    IXO_ASSERT_CMP("mTransID", mTransID, ==, "0", 0u);
    QV_ASSERT(!mDeletePending);
    // User holds and the transaction's hold are counted apart. Two extending locks give
    // m_user_locked 2; two releases bring it to 0, yet the lock stays held while mExtended is set;
    // CommitExtendedLock then clears mExtended and releases it.
    m_user_locked = 1;
    mTransID = iot.getID();
    mExtended = true;
    iot.AddExtendedLock(this);
}

void ExtendingLockObject::LockReleaseExtending()
{
    if (Bypassed()) {
        return;
    }
    if (DropUserHold()) {
        LockRelease();
        return;
    }
    // Outside the state mutex nothing else publishes the drop.
    qvMemoryBarrier();
}

// Drops one user hold and tells the caller whether it must now release the lock itself. There must
// be a user hold to drop.
bool ExtendingLockObject::DropUserHold()
{
    if (!isExclusiveLocked()) {
        QV_ASSERT(this->isExclusiveLocked());
    }
    --m_user_locked;
    // While extended the lock stays held for the transaction.
    return !mExtended && m_user_locked == 0;
}

void ExtendingLockObject::ReleaseForTransaction(IOTracker& iot)
{
    if (Bypassed()) {
        return;
    }
    // A hold through the gate is the caller's alone to change.
    if (FastHolder() == vx::taskIdSelf()) {
        // The order matters. With one user hold, the extension ends first, then the count goes
        // from 1 to 0 and the lock is released. Dropped first, the count would be 0 with the lock
        // still extended, and UnextendHeld would leave it so. With two user holds neither step
        // releases anything and one hold remains.
        UnextendHeld(iot);
        LockReleaseExtending();
        return;
    }
    Settled state(*this);
    UnextendHeld(iot);
    if (DropUserHold()) {
        // The state mutex is already held, so the release goes on in the same section, with no
        // moment at which others see the lock unextended but not yet released.
        ReleaseHeld();
    }
}

void ExtendingLockObject::CommitExtendedLock(IOTracker& iot)
{
    if (Bypassed()) {
        return;
    }
    QV_ASSERT(mExtended);
    IXO_ASSERT_CMP("mActiveShared", mActiveShared, ==, "0", 0);
    IXO_ASSERT_CMP("iot.getID()", iot.getID(), ==, "mTransID", mTransID);
    mTransID = 0;
    // Only the front record is looked at, so a transaction's locks must be committed in the order
    // of its list.
    IOTracker::ExtendedLock* eLockIter = iot.mLockObjectList->front();
    ExtendingLockObject* named = eLockIter == nullptr ? nullptr : eLockIter->getLockObj();
    IXO_ASSERT_CMP("eLockIter->getLockObj ()", named, ==, "this", this);
    if (named != this) {
        return;
    }
    iot.RemoveExtendedLock(eLockIter);
    // Cleared before the release below, since both release paths assert that the lock is not
    // extended. If user holds remain, the lock stays held as an ordinary one until the last
    // LockReleaseExtending.
    mExtended = false;
    if (m_user_locked == 0) {
        // A transaction commits on the thread that owns its locks.
        IXO_ASSERT("HeldExclusivelyBy(taskIdSelf())", HeldExclusivelyBy(vx::taskIdSelf()));
        LockRelease();
    }
    qvMemoryBarrier();
}

// Ends the extension but keeps the lock held: the one remaining user hold then releases it through
// LockReleaseExtending.
void ExtendingLockObject::UnextendLock(IOTracker& iot)
{
    if (Bypassed()) {
        return;
    }
    Settled state(*this);
    UnextendHeld(iot);
}

void ExtendingLockObject::UnextendHeld(IOTracker& iot)
{
    QV_ASSERT(IsLocked());
    IXO_ASSERT_CMP("mExtended", mExtended, ==, "true", true);
    IXO_ASSERT_CMP("iot.getID()", iot.getID(), ==, "this->GetTransId ()", mTransID);
    // Acts only on exactly one user hold. With more, the extension must last for the others; with
    // none, the transaction's hold is the only one, and ending it here would leave the lock held
    // with nobody to release it.
    if (m_user_locked != 1) {
        return;
    }
    mTransID = 0;
    IOTracker::ExtendingLockObjects& list = *iot.mLockObjectList;
    auto record = list.begin();
    // Unlike a commit, this may take the lock out of any place in the transaction's list.
    while (record != list.end() && record->getLockObj() != this) {
        ++record;
    }
    const bool found = record != list.end();
    IXO_ASSERT_CMP("found", found, ==, "true", true);
    if (found) {
        iot.RemoveExtendedLock(record.get());
    }
    mExtended = false;
}

// Changes the id alone: mExtended and the tracker's list of locks stay as they are.
void ExtendingLockObject::SetTransId(IOTracker& iot)
{
    if (Bypassed()) {
        return;
    }
    Settled state(*this);
    mTransID = iot.getID();
}

bool ExtendingLockObject::isExtending(const IOTracker& iot) const
{
    if (Bypassed()) {
        // Bypassed lock calls record nothing, so queries about a transaction's hold answer as if
        // it were there.
        return true;
    }
    return mExtended && mTransID == iot.getID();
}

// Tells whether the lock is free or already the caller's for this transaction. It never waits for
// the lock and leaves the gate as it is. A "free" answer can be out of date on return, so a caller
// that must not wait still needs a Try call.
bool ExtendingLockObject::IsAvailable(IOTracker& iot)
{
    if (Bypassed()) {
        return true;
    }
    const int self = vx::taskIdSelf();
    const int gate = mGate.load();
    if (gate == kGateOpen) {
        return true;
    }
    if (gate != kGateClosed) {
        // The gate names the holder here. mTransID is read only when that is the caller, whose own
        // fast hold it then describes.
        return gate == self && mTransID == iot.getID();
    }
    StateLock state(mPendingMutex);
    if (!IsLocked()) {
        return true;
    }
    return HeldFor(self, iot);
}

bool ExtendingLockObject::HeldFor(int self, const IOTracker& iot) const
{
    if (isExclusiveLocked()) {
        // Thread and transaction must both match: if thread 57 holds the lock for transaction 9,
        // it gets false when it asks for transaction 8.
        return OwnerHeld() == self && mTransID == iot.getID();
    }
    return findSharedOwner(self, iot.getID()) != mSharedOwnerList.end();
}

bool ExtendingLockObject::OwnsLock() const
{
    return (!Bypassed() && FastHolder() == vx::taskIdSelf()) || CallerHolds(*this);
}

bool ExtendingLockObject::OwnsLock(IOTracker& iot) const
{
    if (Bypassed()) {
        return true;
    }
    const int self = vx::taskIdSelf();
    StateLock state(mPendingMutex);
    return HeldFor(self, iot);
}

// Asserts that a transaction takes no new lock after the user has let go of this one. It passes if
// this is the lock being taken again or if a user hold still stands. A null newLock means that no
// lock is being taken and only the second test can pass.
void ExtendingLockObject::AssertNotUserUnlocked(ExtendingLockObject* newLock)
{
    mPendingMutex->Lock();
    if (this == newLock || m_user_locked != 0) {
        mPendingMutex->Unlock();
        return;
    }
    coutTrace << "Trying to lock the following lock..." << std::endl;
    if (newLock == nullptr) {
        coutTrace << "(no new lock; just asserting nothing unlocked currently)" << std::endl;
    } else {
        coutTrace << *newLock;
    }
    coutTrace << "...after the following lock has been unlocked in the same transaction: " << std::endl << *this;
    // Given back before the assertion, since other locks may share this mutex.
    mPendingMutex->Unlock();
    IXO_ASSERT("!userUnlocked", false);
}

void ExtendingLockObject::SetName(const char* name)
{
    StateLock state(mPendingMutex);
    Rename(mName, name == nullptr ? "" : name);
}

// This getter and those down to NumWaiters hold the state mutex just for the read. Unless the
// caller's own hold keeps the value fixed, it may have changed by the time it is used.
bool ExtendingLockObject::isExclusive() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return isExclusiveLocked();
}

bool ExtendingLockObject::IsHeld() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return IsLocked();
}

int ExtendingLockObject::GetOwner() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return OwnerHeld();
}

UINT64 ExtendingLockObject::GetTransId() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return mTransID;
}

UINT32 ExtendingLockObject::GetActiveShared() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return mActiveShared;
}

UINT32 ExtendingLockObject::GetUserLocked() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return m_user_locked;
}

bool ExtendingLockObject::IsExtended() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return mExtended;
}

UINT32 ExtendingLockObject::NumWaiters() const
{
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    return mPendingList.size();
}

std::ostream& ExtendingLockObject::Dump(std::ostream& os, bool includeHeld)
{
    return DumpRegistry<ExtendingLockObject>(os, includeHeld);
}

// The parts are read in separate steps, so on a busy lock one printout can mix states from
// different moments.
std::ostream& operator<<(std::ostream& os, ExtendingLockObject& lock)
{
    os << "ExtendingLockObject " << HexPrint{reinterpret_cast<uintptr_t>(&lock), 2} << "(" << lock.GetName()
       << "): currently ";
    if (!lock.IsLocked()) {
        os << "UNLOCKED (mActiveShared=" << lock.mActiveShared << ")" << std::endl;
    } else {
        lock.WriteHolders(os);
    }
    ExtendingLockObject::WriteWaiters(os, lock.mPendingList, lock.mPendingMutex, ExtendingLockObject::kKind);
    return os;
}

void ExtendingLockObject::WriteHolders(std::ostream& os)
{
    if (isExclusive()) {
        WriteExclusiveOwner(os, GetOwner());
    } else {
        os << "LOCKED Shared (" << GetActiveShared() << " times) by:" << std::endl;
        {
            StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
            for (const SharedOwner& shared : mSharedOwnerList) {
                WriteHolder(os, shared.mOwner);
                if (shared.mTransID == 0) {
                    os << " - not associated with a transaction" << std::endl;
                } else {
                    // Only the low 32 bits of the id are shown: 0x100000005 appears as 5. The
                    // extension line further down prints the id in full.
                    os << " for TransID " << HexPrint{shared.mTransID & 0xFFFFFFFFull, 2} << " locked " << shared.mCount
                       << " times" << std::endl;
                }
            }
        }
        os << " There are " << GetActiveShared() << " active shared locks" << std::endl;
    }
    if (!IsExtended()) {
        os << " Lock is not currently extended" << std::endl;
        return;
    }
    os << " Lock is currently extended for TransID " << HexPrint{GetTransId(), 4} << std::endl;
    os << " Lock has " << GetUserLocked() << " current explicit user locks" << std::endl;
}

void ExtendingLockObject::DumpState(std::ostream& os)
{
    os << "Dumping extending lock object:" << std::endl;
    StateLock state(mPendingMutex, StateLock::UnlessBypassed{});
    // Prints the raw fields without settling the gate. A lock held through the gate by thread 57
    // shows mGate 57 with mLocked 0 and mOwner 0, so mGate must be read first.
    os << "mGate " << mGate.load() << std::endl
       << "mLocked " << (mLocked ? 1 : 0) << std::endl
       << "mActiveShared " << mActiveShared << std::endl
       << "mExtended " << (mExtended ? 1 : 0) << std::endl
       << "mOwner " << mOwner << std::endl
       << "mTransID " << mTransID << std::endl
       << "m_user_locked " << m_user_locked << std::endl
       << "mPendingList size " << mPendingList.size() << std::endl;
    for (const PendingLockObject& pending : mPendingList) {
        os << "PendingLockObject mThreadID " << pending.mThreadID << " mExclusive " << (pending.mExclusive ? 1 : 0)
           << std::endl;
    }
    os << "mSharedOwnerList size " << mSharedOwnerList.size() << std::endl;
    for (const SharedOwner& shared : mSharedOwnerList) {
        os << "SharedOwner mOwner " << shared.mOwner << " mTransID " << shared.mTransID << " mCount " << shared.mCount
           << std::endl;
    }
}
