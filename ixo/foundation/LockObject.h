// The process's lock family. LockObject is the named reader/writer lock:
// waiters queue by priority (a new reader behind any waiter, so writers are
// never starved), a release hands the lock straight to the next waiter, and
// a waiter more urgent than an owner lends it its priority until the owner
// releases. A shared hold taken while no writer holds or waits passes no
// mutex (see LockObject's gate). LockObjectBase holds what the lock classes share: the bypass
// switch that the failure reports set (from then on every lock operation
// returns at once, so that locks held by halted threads cannot block the
// report), the waiter record, the queueing, grant and inheritance rules, the
// class registries and their protection mutex, and the name-size counters.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/SlabAllocator.h"
#include "platform/vx/taskLib.h"

// The mutex "lLockProtection", made on first use and never destroyed.
// Taken with a plain blocking lock, not at infrastructure level. It may be
// held while a lock's state mutex is taken, never the other way round.
Mutex& GetProtectionLock();

// Total name length of all live locks of the family, and the net change
// that renaming has made to it (wraps when renames shorten names).
extern QV_ATOMIC32 lockNameSize;
extern QV_ATOMIC32 setLockNameSize;

class LockObjectBase {
public:
    // Writers follow the store with a full barrier (qvMemoryBarrier).
    static bool bypass;
    // The calling thread's own bypass (ThreadLockBypass); only its thread
    // reads or writes it.
    static inline thread_local bool threadBypass = false;
    // The one read of the switches by the lock classes.
    static bool Bypassed() { return bypass || threadBypass; }

    // A class's registry, newest lock first; walked only with the
    // protection mutex held.
    template <class Lock>
    static const dList<Lock>& RegisteredLocks()
    {
        return Registry<Lock>();
    }

    // One blocked waiter, created, queued, unlinked and deleted by the
    // waiting thread itself; the granting thread only marks and wakes it.
    class PendingLockObject : public dNode, public SlabAllocator<PendingLockObject> {
    public:
        PendingLockObject(bool exclusive, int threadId, UINT64 transId)
            : mExclusive(exclusive), mThreadID(threadId), mTransID(transId)
        {
        }
        // Waits for the hand-over event.
        void sleep();
        void wake();

        bool woken = false;
        bool mExclusive;
        int mThreadID;
        // 0: the waiter belongs to no transaction.
        UINT64 mTransID;
    };

protected:
    // What both kinds of shared-owner record share: the holder and the
    // priority raises lent to it, undone when the record goes.
    class SharedHold : public dNode {
    public:
        explicit SharedHold(int owner) : mOwner(owner) {}
        ~SharedHold() override { UndoInheritances(); }
        void UndoInheritances();

        int mOwner;
        UINT32 mNumInheritances = 0;
    };

    // A lock's state mutex, held for the guard's scope; a waiter lets go of
    // it while it sleeps.
    class StateLock {
    public:
        explicit StateLock(Mutex* mutex) : mMutex(mutex) { Take(); }
        // Text output reads without the mutex in bypass mode.
        struct UnlessBypassed {};
        StateLock(Mutex* mutex, UnlessBypassed) : mMutex(mutex)
        {
            if (!Bypassed()) {
                Take();
            }
        }
        ~StateLock()
        {
            if (mHeld) {
                Release();
            }
        }
        StateLock(const StateLock&) = delete;
        StateLock& operator=(const StateLock&) = delete;

        void Take()
        {
            GenericLockAtInfrastructureLevel<Mutex, &Mutex::TryLock, &Mutex::Lock>(*mMutex);
            mHeld = true;
        }
        void Release()
        {
            mHeld = false;
            mMutex->Unlock();
        }
        bool Held() const { return mHeld; }

    private:
        Mutex* mMutex;
        bool mHeld = false;
    };

    // The queue is ordered by the waiters' recorded base priorities, read
    // once at insertion; equal priorities keep their arrival order.
    static void InsertWaiter(dList<PendingLockObject>& queue, PendingLockObject* waiter);

    // With the lock's state mutex held: queues the caller, lends its
    // priority, sleeps until granted (or woken by the lock's destruction),
    // takes the mutex again and drops the caller's record.
    template <class Lock>
    static void WaitForGrant(Lock& lock, StateLock& state, bool exclusive, UINT64 transId);
    // The same for a record that the caller has queued already.
    template <class Lock>
    static void AwaitGrant(Lock& lock, StateLock& state, PendingLockObject* pendingOnList);

    // Lends the caller's current priority to the exclusive owner, or else to
    // every shared owner, that is less urgent; each raise is counted.
    template <class Owner>
    static void LendCallerPriority(int owner, UINT8& ownerRaises, dList<Owner>& sharedOwners);
    static void UndoOwnerInheritances(int owner, UINT8& raises);

    // A run of readers at the head of the queue is admitted together; a
    // writer only onto a free lock, and nobody behind it before it.
    template <class Lock>
    static bool GrantPass(Lock& lock);
    // Hands the lock to one queued waiter and wakes it: a writer takes a
    // free lock, a reader joins the shared owners (Lock::addSharedOwner).
    template <class Lock>
    static void grantPendingWaiter(Lock& lock, PendingLockObject& pending);
    // Records one more shared owner, made from `holder`.
    template <class Lock, class... Holder>
    static void addSharedOwner(Lock& lock, Holder... holder);
    // The first shared-owner record of thread `tid`, or the list's end.
    template <class Owner>
    static typename dList<Owner>::iterator FindSharedOwner(const dList<Owner>& owners, int tid);
    // Whether the caller holds the lock, shared or exclusively.
    template <class Lock>
    static bool CallerHolds(const Lock& lock);
    template <class Lock>
    static bool CallerOwnsExclusively(const Lock& lock);
    // Ends the caller's exclusive hold (with the state mutex held): only the
    // owner may, and its raises are undone before the waiters are granted.
    template <class Lock>
    static void ReleaseExclusiveHold(Lock& lock);

    // Each lock class keeps its own registry, newest lock first.
    template <class Lock>
    static typename dList<Lock>::iterator Register(Lock* lock);
    template <class Lock>
    static void Unregister(typename dList<Lock>::iterator position);
    template <class Lock>
    static std::ostream& DumpRegistry(std::ostream& os, bool includeHeld);

    // A request by a thread that already holds the lock exclusively: the
    // request line (with the deadlock line after it, in the same trace
    // statement or as its own trace line), the lock, every locked lock of
    // its class, then the assertion "false" in `function`.
    struct DeadlockReport {
        bool stars;
        std::string request;
        bool tailOwnLine;
        const char* function;
    };
    template <class Lock>
    static void ReportSelfDeadlock(Lock& lock, const DeadlockReport& report);
    static void TraceDeadlockRequest(const DeadlockReport& report);
    template <class Lock>
    static void TraceNotHeld(Lock& lock);

    static void CountName(const std::string& name);
    static void UncountName(const std::string& name);
    static void Rename(std::string& name, const std::string& newName);

    // The "[" + task name + "] " of a trace line, when tracing is on.
    static bool TraceLineStart();
    static const char* TaskNameOf(int tid);
    static int RecordedPriority(int tid);
    // The operating system's priority, raises included.
    static int CurrentPriority(int tid);

    // Text output shared by the lock classes.
    static void WriteHolder(std::ostream& os, int tid);
    static void WriteExclusiveOwner(std::ostream& os, int owner);
    static void WriteWaiters(std::ostream& os, const dList<PendingLockObject>& queue, Mutex* stateMutex,
                             const char* kind);

private:
    template <class Lock>
    static dList<Lock>& Registry()
    {
        // Never destroyed: locks of long-lived objects outlive static destruction.
        static dList<Lock>* registry = new dList<Lock>;
        return *registry;
    }
    static bool LendTo(int tid, int priority);
};

class LockObject : public LockObjectBase, public dNode {
public:
    static constexpr const char* kKind = "LockObject";

    class SharedOwner : public SharedHold, public SlabAllocator<SharedOwner> {
    public:
        explicit SharedOwner(int owner) : SharedHold(owner) {}
    };

    class ExclusiveLockInstance {
    public:
        explicit ExclusiveLockInstance(LockObject* lock) : mLock(lock) { mLock->LockExclusive(); }
        ~ExclusiveLockInstance() { mLock->LockRelease(); }
        ExclusiveLockInstance(const ExclusiveLockInstance&) = delete;
        ExclusiveLockInstance& operator=(const ExclusiveLockInstance&) = delete;

    private:
        LockObject* mLock;
    };

    class SharedLockInstance {
    public:
        explicit SharedLockInstance(LockObject* lock) : mLock(lock) { mLock->LockShared(); }
        ~SharedLockInstance() { mLock->LockRelease(); }
        SharedLockInstance(const SharedLockInstance&) = delete;
        SharedLockInstance& operator=(const SharedLockInstance&) = delete;

    private:
        LockObject* mLock;
    };

    // The level is not used: there is no lock-order check.
    LockObject(const char* name, unsigned long level);
    virtual ~LockObject();
    LockObject(const LockObject&) = delete;
    LockObject& operator=(const LockObject&) = delete;

    void LockExclusive();
    StatusCode LockExclusive(bool tryOnly);
    StatusCode TryLockExclusive();
    void LockShared();
    void LockRelease();
    bool OwnsLock() const;
    void SetName(const char* name);
    void ConcatName(const char* suffix);
    // Makes the caller the recorded owner of a lock that another thread
    // holds exclusively, so that the caller may release it.
    void SetOwner();

    void InheritCallerPriority();
    bool grantPendingWaiters();
    void grantPendingWaiter(PendingLockObject& pending);
    void addSharedOwner(int tid);
    // The granted waiter's thread.
    void addSharedOwner(const PendingLockObject& waiter) { addSharedOwner(waiter.mThreadID); }
    dList<SharedOwner>::iterator findSharedOwner(int tid) const;

    static std::ostream& Dump(std::ostream& os, bool includeHeld);
    friend std::ostream& operator<<(std::ostream& os, LockObject& lock);

    const char* GetName() const { return mName.c_str(); }
    bool IsLocked() const { return mLocked || FastHolds() != 0; }
    bool isExclusiveLocked() const { return mLocked && mActiveShared == 0; }
    // Read under the state mutex (without it in bypass mode).
    int GetOwner() const;
    UINT32 GetActiveShared() const;
    UINT32 NumWaiters() const;

private:
    friend class LockObjectBase;
    // LockExchange releases a secondary lock under its state mutex.
    friend class ReentrantLockObject;

    std::string DeadlockRequest(const char* request, const char* held) const;
    // The exclusive entry points: the owner's own request is reported
    // (`request` and `function` name it), any other caller acquires.
    StatusCode TakeExclusive(bool tryOnly, const char* request, const char* function);
    // The acquisition, with the state mutex held.
    StatusCode TakeExclusive(StateLock& state, bool tryOnly);
    void ReleaseShared();
    void WriteHolders(std::ostream& os);

    // The gate is open while no writer holds the lock and nobody waits.
    // Through an open gate a reader records its hold in a slot instead of
    // the owner list and takes no state mutex; each slot has a cache line
    // of its own, so readers on different cores share no written word.
    // CloseGate, under the state mutex, shuts it and moves every slot's
    // hold into the owner list, so that a closed lock's holders are all in
    // the list, where the grant pass, priority lending and the text see
    // them; the slot's word decides, by swap, whether the reader or the
    // mover owns the hold. Each change that may end the closed state ends
    // with OpenGateIfClear.
    struct FastSlot {
        std::atomic<int> holder{0}; // the holding thread, 0 while free
        char pad[60];
    };
    static constexpr unsigned kFastSlots = 4;
    static_assert(sizeof(FastSlot) == 64);

    bool TryFastShared(int self);
    bool TryFastRelease(int self);
    void CloseGate();
    void OpenGateIfClear();
    bool HoldsFast(int tid) const;
    UINT32 FastHolds() const;
    static unsigned FirstSlot();

    int mOwner = 0;
    bool mLocked = false;
    UINT8 mNumInheritances = 0;
    UINT16 mActiveShared = 0;
    dList<PendingLockObject> mPendingList;
    dList<SharedOwner> mSharedOwnerList;
    dList<LockObject>::iterator mRegistryPos;
    std::string mName;
    Mutex* mPendingMutex;
    FastSlot mFastSlots[kFastSlots];
    // Read by every reader: 64 bytes from each slot's word and from
    // whatever follows the lock, so that no other word shares its line.
    std::atomic<bool> mGateOpen{true};
    char mGatePad[63];
};

template <class Lock>
void LockObjectBase::WaitForGrant(Lock& lock, StateLock& state, bool exclusive, UINT64 transId)
{
    auto* pendingOnList = new PendingLockObject(exclusive, vx::taskIdSelf(), transId);
    InsertWaiter(lock.mPendingList, pendingOnList);
    AwaitGrant(lock, state, pendingOnList);
}

template <class Lock>
void LockObjectBase::AwaitGrant(Lock& lock, StateLock& state, PendingLockObject* pendingOnList)
{
    lock.InheritCallerPriority();
    vxworks_event_assert_all_clear();
    state.Release();
    pendingOnList->sleep();
    state.Take();
    QV_ASSERT(pendingOnList->woken);
    lock.mPendingList.remove(pendingOnList);
    delete pendingOnList;
}

template <class Owner>
void LockObjectBase::LendCallerPriority(int owner, UINT8& ownerRaises, dList<Owner>& sharedOwners)
{
    const int mine = CurrentPriority(0);
    if (owner != 0) {
        if (LendTo(owner, mine)) {
            ++ownerRaises;
        }
        return;
    }
    for (Owner& shared : sharedOwners) {
        if (LendTo(shared.mOwner, mine)) {
            ++shared.mNumInheritances;
        }
    }
}

template <class Lock>
bool LockObjectBase::GrantPass(Lock& lock)
{
    bool granted = false;
    for (PendingLockObject& pending : lock.mPendingList) {
        if (lock.isExclusiveLocked()) {
            break;
        }
        if (pending.woken) {
            continue;
        }
        if (!pending.mExclusive) {
            lock.grantPendingWaiter(pending);
            granted = true;
            continue;
        }
        if (!lock.mLocked) {
            lock.grantPendingWaiter(pending);
            granted = true;
        }
        break;
    }
    return granted;
}

template <class Lock>
void LockObjectBase::grantPendingWaiter(Lock& lock, PendingLockObject& pending)
{
    QV_ASSERT(!pending.woken);
    if (pending.mExclusive) {
        IXO_ASSERT_CMP("mActiveShared", lock.mActiveShared, ==, "0", 0);
        IXO_ASSERT("mSharedOwnerList.empty()", lock.mSharedOwnerList.empty());
        IXO_ASSERT("!mLocked", !lock.mLocked);
        IXO_ASSERT_CMP("mOwner", lock.mOwner, ==, "0", 0);
        IXO_ASSERT_CMP("mNumInheritances", lock.mNumInheritances, ==, "0", 0);
        lock.mLocked = true;
        lock.mOwner = pending.mThreadID;
    } else {
        lock.addSharedOwner(pending);
    }
    pending.wake();
}

template <class Lock, class... Holder>
void LockObjectBase::addSharedOwner(Lock& lock, Holder... holder)
{
    IXO_ASSERT("!this->isExclusiveLocked()", !lock.isExclusiveLocked());
    IXO_ASSERT_CMP("mOwner", lock.mOwner, ==, "0", 0);
    IXO_ASSERT("!mLocked || (mActiveShared != 0)", !lock.mLocked || (lock.mActiveShared != 0));
    IXO_ASSERT("mLocked || (mActiveShared == 0)", lock.mLocked || (lock.mActiveShared == 0));
    IXO_ASSERT_CMP("mNumInheritances", lock.mNumInheritances, ==, "0", 0);
    lock.mSharedOwnerList.push_front(new typename Lock::SharedOwner(holder...));
    ++lock.mActiveShared;
    IXO_ASSERT_CMP("mActiveShared", lock.mActiveShared, !=, "0", 0);
    lock.mLocked = true;
}

template <class Owner>
typename dList<Owner>::iterator LockObjectBase::FindSharedOwner(const dList<Owner>& owners, int tid)
{
    auto it = owners.begin();
    while (it != owners.end() && it->mOwner != tid) {
        ++it;
    }
    return it;
}

template <class Lock>
bool LockObjectBase::CallerHolds(const Lock& lock)
{
    if (Bypassed()) {
        return true;
    }
    const int self = vx::taskIdSelf();
    StateLock state(lock.mPendingMutex);
    if (lock.isExclusiveLocked()) {
        return lock.mOwner == self;
    }
    return FindSharedOwner(lock.mSharedOwnerList, self) != lock.mSharedOwnerList.end();
}

template <class Lock>
bool LockObjectBase::CallerOwnsExclusively(const Lock& lock)
{
    StateLock state(lock.mPendingMutex);
    return lock.mOwner == vx::taskIdSelf() && lock.isExclusiveLocked();
}

template <class Lock>
typename dList<Lock>::iterator LockObjectBase::Register(Lock* lock)
{
    Mutex& protection = GetProtectionLock();
    protection.Lock();
    auto position = Registry<Lock>().push_front(lock);
    protection.Unlock();
    return position;
}

template <class Lock>
void LockObjectBase::Unregister(typename dList<Lock>::iterator position)
{
    Mutex& protection = GetProtectionLock();
    protection.Lock();
    Registry<Lock>().erase(position);
    protection.Unlock();
}

template <class Lock>
std::ostream& LockObjectBase::DumpRegistry(std::ostream& os, bool includeHeld)
{
    const bool protect = !Bypassed();
    if (protect) {
        GetProtectionLock().Lock();
    }
    UINT32 count = 0;
    for (Lock& lock : Registry<Lock>()) {
        if (lock.NumWaiters() != 0 || (includeHeld && lock.IsLocked())) {
            os << lock;
        }
        ++count;
    }
    if (protect) {
        GetProtectionLock().Unlock();
    }
    os << "There are a total of " << count << " " << Lock::kKind << "s" << std::endl;
    return os;
}

template <class Lock>
void LockObjectBase::ReportSelfDeadlock(Lock& lock, const DeadlockReport& report)
{
    TraceDeadlockRequest(report);
    if (TraceLineStart()) {
        coutTrace << lock;
    }
    if (TraceLineStart()) {
        coutTrace << "Dumping all locked " << Lock::kKind << "s:" << std::endl;
    }
    Lock::Dump(coutTrace, true);
    reportUnaryAssertion(__FILE__, __LINE__, report.function, "false");
}

template <class Lock>
void LockObjectBase::ReleaseExclusiveHold(Lock& lock)
{
    IXO_ASSERT_CMP("mOwner", lock.mOwner, !=, "0", 0);
    const int self = vx::taskIdSelf();
    // Another thread's hold is not the caller's to end (SetOwner makes it so).
    if (lock.mOwner != self) {
        TraceNotHeld(lock);
        IXO_ASSERT_CMP("mOwner", lock.mOwner, ==, "taskIdSelf()", self);
        return;
    }
    UndoOwnerInheritances(lock.mOwner, lock.mNumInheritances);
    lock.mLocked = false;
    lock.mOwner = 0;
    lock.grantPendingWaiters();
}

template <class Lock>
void LockObjectBase::TraceNotHeld(Lock& lock)
{
    if (TraceLineStart()) {
        coutTrace << "Attempted to release non-held lock " << HexPrint{reinterpret_cast<uintptr_t>(&lock), 2} << ":"
                  << std::endl;
    }
    if (TraceLineStart()) {
        coutTrace << lock;
    }
}
