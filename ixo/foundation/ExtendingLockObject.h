// The reader/writer lock of metadata that is changed inside a transaction.
// Beside the plain holds of LockObject it offers a shared hold of a
// (thread, transaction) pair, which that pair may take again without
// waiting, and an extending exclusive hold: taken through a scoped holder, it
// stays held after the holder's scope ends, belongs to the transaction's
// IOTracker, and is released, in the order taken, when the transaction
// commits. A lock owns no operating-system object: its state mutex is one of
// a fixed table shared round-robin by all extending locks, so a lock costs no
// system call to make or destroy. An exclusive hold taken while nobody holds
// the lock or waits for it passes no mutex (see the gate below).
#pragma once

#include <atomic>

#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/LockObject.h"

class IOTracker;

class ExtendingLockObject : public LockObjectBase, public dNode {
public:
    static constexpr const char* kKind = "ExtendingLockObject";
    static constexpr UINT32 kSharedPendingMutexes = 1024;

    class SharedOwner : public SharedHold, public SlabAllocator<SharedOwner> {
    public:
        SharedOwner(int owner, UINT64 transId) : SharedHold(owner), mTransID(transId) {}

        // 0 for a plain shared hold that belongs to no transaction.
        UINT64 mTransID;
        // How often this (thread, transaction) pair holds the lock.
        UINT32 mCount = 1;
    };

    // A holder whose lock was destroyed while it waited holds nothing, and
    // so releases nothing.
    class ExclusiveLockInstance {
    public:
        explicit ExclusiveLockInstance(ExtendingLockObject* lock) : mLock(lock), mHeld(lock->LockExclusive().ok()) {}
        ~ExclusiveLockInstance()
        {
            if (mHeld) {
                mLock->LockRelease();
            }
        }
        ExclusiveLockInstance(const ExclusiveLockInstance&) = delete;
        ExclusiveLockInstance& operator=(const ExclusiveLockInstance&) = delete;

    private:
        ExtendingLockObject* mLock;
        bool mHeld;
    };

    // With a null tracker, a plain shared hold.
    class SharedLockInstance {
    public:
        SharedLockInstance(ExtendingLockObject* lock, IOTracker& iot);
        explicit SharedLockInstance(ExtendingLockObject* lock);
        ~SharedLockInstance();
        SharedLockInstance(const SharedLockInstance&) = delete;
        SharedLockInstance& operator=(const SharedLockInstance&) = delete;

    private:
        ExtendingLockObject* mLock;
        IOTracker* mIot;
    };

    class ExtendingExclusiveLockInstance {
    public:
        ExtendingExclusiveLockInstance(ExtendingLockObject* lock, IOTracker& iot)
            : mLock(lock), mHeld(lock->LockExclusiveExtending(iot).ok())
        {
        }
        ~ExtendingExclusiveLockInstance()
        {
            if (mHeld) {
                mLock->LockReleaseExtending();
            }
        }
        ExtendingExclusiveLockInstance(const ExtendingExclusiveLockInstance&) = delete;
        ExtendingExclusiveLockInstance& operator=(const ExtendingExclusiveLockInstance&) = delete;

    private:
        ExtendingLockObject* mLock;
        bool mHeld;
    };

    // The level is not used: there is no lock-order check.
    ExtendingLockObject(const char* name, unsigned long level);
    virtual ~ExtendingLockObject();
    ExtendingLockObject(const ExtendingLockObject&) = delete;
    ExtendingLockObject& operator=(const ExtendingLockObject&) = delete;

    virtual const char* GetName() const { return mName.c_str(); }

    StatusCode LockExclusive();
    StatusCode LockExclusive(bool tryOnly);
    StatusCode TryLockExclusive();
    void LockShared();
    void LockShared(IOTracker& iot);
    void LockRelease();
    void LockReleaseShared(IOTracker& iot);
    StatusCode LockExclusiveExtending(IOTracker& iot);
    StatusCode TryLockExclusiveExtending(IOTracker& iot);
    void LockReleaseExtending();
    // Called by the tracker for the lock of the first record of its list.
    void CommitExtendedLock(IOTracker& iot);
    void UnextendLock(IOTracker& iot);
    // UnextendLock, then LockReleaseExtending, in one hold of the state mutex.
    void ReleaseForTransaction(IOTracker& iot);
    void SetTransId(IOTracker& iot);

    // Makes the caller the recorded owner of a lock that another thread
    // holds exclusively (not extended), so that the caller may release it.
    void SetOwner();
    // The same for a lock held for the transaction `iot` (extended or
    // not): a request's locks move with it from thread to thread.
    void SetOwner(const IOTracker& iot);

    bool isExtending(const IOTracker& iot) const;
    bool IsAvailable(IOTracker& iot);
    bool OwnsLock() const;
    bool OwnsLock(IOTracker& iot) const;

    void InheritCallerPriority();
    // Within one transaction no lock is taken after the scoped hold of an
    // extended lock has been closed.
    void AssertNotUserUnlocked(ExtendingLockObject* newLock);
    void SetName(const char* name);

    // Fills the shared state-mutex table; once, at start-up, before any lock.
    static void InitializeSharedPendingMutexes();

    static std::ostream& Dump(std::ostream& os, bool includeHeld);
    friend std::ostream& operator<<(std::ostream& os, ExtendingLockObject& lock);
    void DumpState(std::ostream& os);

    bool grantPendingWaiters();
    void grantPendingWaiter(PendingLockObject& pending);
    void addSharedOwner(int tid, UINT64 transId);
    // The granted waiter's thread and transaction.
    void addSharedOwner(const PendingLockObject& waiter) { addSharedOwner(waiter.mThreadID, waiter.mTransID); }
    dList<SharedOwner>::iterator findSharedOwner(int tid, UINT64 transId) const;
    dList<SharedOwner>::iterator findSharedOwner(int tid) const;

    bool IsLocked() const { return FastHolder() != 0 || mLocked; }
    // Held in any way (shared, exclusive or extended), read under the state
    // mutex (without it in bypass mode).
    bool IsHeld() const;
    bool isExclusiveLocked() const { return FastHolder() != 0 || (mLocked && mActiveShared == 0); }
    // Read under the state mutex (without it in bypass mode).
    bool isExclusive() const;
    int GetOwner() const;
    UINT64 GetTransId() const;
    UINT32 GetActiveShared() const;
    UINT32 GetUserLocked() const;
    bool IsExtended() const;
    UINT32 NumWaiters() const;
    Mutex* GetPendingMutex() const { return mPendingMutex; }

private:
    friend class LockObjectBase;
    // LockExchange queues for and takes the wanted lock under its state mutex.
    friend class ReentrantLockObject;

    // The gate is open while nobody holds the lock or waits for it: a taker
    // then claims it by writing its thread into mGate, and gives it back by
    // opening the gate again, without the state mutex. mOwner and mLocked
    // stay clear while a thread holds the lock so; the extension's fields
    // are the holder's, as for any exclusive hold. Every section of the
    // state mutex that may change the lock or wait for it closes the gate
    // first (Settled): a claimed gate's hold moves into mOwner and mLocked,
    // and its holder finds that out at its release, which then passes the
    // mutex, grants the waiters and undoes the raises they lent. A section
    // that leaves the lock free and unwaited opens the gate again.
    static constexpr int kGateOpen = 0;
    static constexpr int kGateClosed = -1;

    // The state mutex held and the gate closed for the guard's scope.
    class Settled : public StateLock {
    public:
        explicit Settled(ExtendingLockObject& lock);
        ~Settled();
        Settled(const Settled&) = delete;
        Settled& operator=(const Settled&) = delete;

    private:
        ExtendingLockObject& mLock;
    };

    // The thread holding the lock through the open gate, or 0.
    int FastHolder() const
    {
        const int gate = mGate.load();
        return gate > 0 ? gate : 0;
    }
    // Under the state mutex: the exclusive owner, through the gate or not.
    int OwnerHeld() const
    {
        const int fast = FastHolder();
        return fast != 0 ? fast : mOwner;
    }
    // Under the state mutex: whether the thread holds the lock, exclusively
    // or shared, for the transaction.
    bool HeldFor(int self, const IOTracker& iot) const;
    bool TryClaimFast(int self);
    bool TryReleaseFast(int self);
    // The take of a free lock for the transaction, extended to it.
    bool ClaimFastExtending(int self, IOTracker& iot);
    void CloseGate();
    void OpenGateIfClear();
    // Whether `self` holds the lock exclusively, read without the state
    // mutex: for the holder's own checks.
    bool HeldExclusivelyBy(int self) const;

    std::string DeadlockRequest(const std::string& request, const char* ownerSuffix) const;
    bool CallerOwnsExclusively() const;
    StatusCode LeaveDeletedLock();
    void ReleaseShared();
    void ReleaseTransactionShared(IOTracker& iot);
    // These run with the state mutex held, whose release publishes what
    // they change; DropUserHold and Extend also run outside it on a lock
    // the caller holds exclusively, and the caller publishes then.
    void Claim(int self);
    void UnextendHeld(IOTracker& iot);
    void ReleaseHeld();
    // The caller becomes the exclusive owner, the old one disinherited.
    void ownHeld();
    // One explicit hold fewer; true when that ends the lock's hold.
    bool DropUserHold();
    void Extend(IOTracker& iot);
    void WakeWaitersForDeletion(StateLock& state);
    void WriteHolders(std::ostream& os);

    std::string mName;
    bool mLocked = false;
    UINT16 mActiveShared = 0;
    dList<PendingLockObject> mPendingList;
    bool mExtended = false;
    UINT8 mNumInheritances = 0;
    int mOwner = 0;
    dList<SharedOwner> mSharedOwnerList;
    UINT64 mTransID = 0;
    UINT32 m_user_locked = 0;
    Mutex* mPendingMutex;
    SlabLightweightSemaphore* mDeletePending = nullptr;
    dList<ExtendingLockObject>::iterator mRegistryPos;
    // kGateOpen, kGateClosed or the thread that claimed the open gate.
    std::atomic<int> mGate{kGateOpen};
};
