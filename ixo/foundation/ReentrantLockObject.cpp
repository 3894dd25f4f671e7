/*
 * Wraps the operating-system mutex with naming, registration and text output, and trades a held
 * lock for an ExtendingLockObject. LockExchange gives up the old locks while it holds the wanted
 * lock's state mutex, then passes that state to TakeWanted, which takes a free lock at once or
 * queues for a busy one.
 */
#include "ixo/foundation/ReentrantLockObject.h"

#include <optional>

#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"

ReentrantLockObject::ReentrantLockObject(const char* name, unsigned long) : mName(name == nullptr ? "" : name)
{
    CountName(mName);
    mMutex = new Mutex(mName.c_str());
    mRegistryPos = Register(this);
}

ReentrantLockObject::~ReentrantLockObject()
{
    UncountName(mName);
    delete mMutex;
    Unregister<ReentrantLockObject>(mRegistryPos);
}

bool ReentrantLockObject::OwnsLock() const
{
    // Lock takes nothing under bypass, so every caller counts as the owner and ownership
    // assertions hold.
    if (Bypassed()) {
        return true;
    }
    return mMutex->GetOwner() == vx::taskIdSelf();
}

void ReentrantLockObject::SetName(const char* name) { Rename(mName, name == nullptr ? "" : name); }

StatusCode ReentrantLockObject::LockExchange(ExtendingLockObject& wantedLock, IOTracker* iot, LockObject* secondaryLock)
{
    // Under bypass nothing is released or taken, yet the result is Success.
    if (Bypassed()) {
        return StatusCode::Success;
    }
    if (!OwnsLock()) {
        if (TraceLineStart()) {
            coutTrace << "LockExchange"
                      << " called on non-exclusively-owned lock:" << std::endl
                      << *this;
        }
        IXO_ASSERT("this->OwnsLock()", false);
    }
    // The secondary's state mutex comes first, as in every lock order of the family.
    std::optional<StateLock> secondaryState;
    if (secondaryLock != nullptr) {
        secondaryState.emplace(secondaryLock->mPendingMutex);
        IXO_ASSERT_CMP("secondaryLock->mLocked", secondaryLock->IsLocked(), ==, "true", true);
    }
    ExtendingLockObject::Settled state(wantedLock);
    if (secondaryLock != nullptr) {
        secondaryLock->LockRelease();
        secondaryState.reset();
    }
    // Gives back one level only: a thread that took this lock twice still holds it while it waits
    // for the wanted one.
    LockRelease();
    return TakeWanted(wantedLock, iot, state);
}

StatusCode ReentrantLockObject::TakeWanted(ExtendingLockObject& wantedLock, IOTracker* iot, StateLock& state)
{
    const int self = vx::taskIdSelf();
    const UINT64 transId = iot == nullptr ? 0 : iot->getID();
    // A free lock that still has waiters counts as busy, so the caller queues behind them.
    if (wantedLock.mLocked || !wantedLock.mPendingList.empty()) {
        auto* pendingOnList = new PendingLockObject(true, self, transId);
        // Arrival order: the exchange does not overtake waiters of lower priority.
        wantedLock.mPendingList.push_back(pendingOnList);
        AwaitGrant(wantedLock, state, pendingOnList);
        // The wait can also end because the wanted lock is being deleted. The caller's old locks
        // have been released by then, and nothing here takes them back.
        if (wantedLock.mDeletePending != nullptr) {
            return wantedLock.LeaveDeletedLock();
        }
        IXO_ASSERT("wantedLock.mLocked", wantedLock.mLocked);
        IXO_ASSERT_CMP("wantedLock.mOwner", wantedLock.mOwner, ==, "taskIdSelf()", self);
        IXO_ASSERT_CMP("wantedLock.mActiveShared", wantedLock.mActiveShared, ==, "0", 0);
    }
    // Either the lock was free or the grant has already named this thread as owner; the stores
    // below serve the first case and repeat the second.
    IXO_ASSERT("!wantedLock.mLocked || (wantedLock.mOwner == MYTHREADID())",
               !wantedLock.mLocked || wantedLock.mOwner == self);
    IXO_ASSERT_CMP("wantedLock.mActiveShared", wantedLock.mActiveShared, ==, "0", 0);
    IXO_ASSERT("!wantedLock.mExtended", !wantedLock.mExtended);
    wantedLock.mLocked = true;
    wantedLock.mOwner = self;
    IXO_ASSERT_CMP("wantedLock.mOwner", wantedLock.mOwner, !=, "0", 0);
    if (iot == nullptr) {
        return StatusCode::Success;
    }
    ++wantedLock.m_user_locked;
    wantedLock.mTransID = transId;
    wantedLock.mExtended = true;
    state.Release();
    iot->AddExtendedLock(&wantedLock);
    return StatusCode::Success;
}

std::ostream& ReentrantLockObject::Dump(std::ostream& os, bool includeHeld)
{
    return DumpRegistry<ReentrantLockObject>(os, includeHeld);
}

std::ostream& operator<<(std::ostream& os, ReentrantLockObject& lock)
{
    os << "ReentrantLockObject " << HexPrint{reinterpret_cast<uintptr_t>(&lock), 2} << "(" << lock.mName
       << "): currently ";
    // Read once, so that the test and the printed owner agree even if the lock changes hands
    // meanwhile.
    const int owner = lock.mMutex->GetOwner();
    if (owner != 0) {
        os << "LOCKED by " << HexPrint{static_cast<UINT32>(owner), 2} << " (" << ReentrantLockObject::TaskNameOf(owner)
           << ")" << std::endl;
    } else {
        os << "UNLOCKED" << std::endl;
    }
    os << " There are " << lock.NumWaiters() << " other tasks blocked on this LockObject" << std::endl;
    return os;
}
