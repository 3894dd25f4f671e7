// The platform's semaphore object behind SEM_ID, also the waiting core of
// the message queues. One small lock guards its state and its queue of
// waiters; a waiter sleeps on a word of its own, and whoever hands it the
// semaphore (or flushes, or deletes) sets that word, and wakes it if it
// sleeps: a waiter spins first, while that may pay (Futex.h). A mutex
// is held by its owner word: an uncontended take and give is one
// compare-and-swap each, and the lock and the queue come in only once a
// task has to wait.
#pragma once

#include <atomic>
#include <memory>
#include <sched.h>

#include "platform/vx/Futex.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/NamedObject.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/semLib.h"

namespace vx::detail {

class DeferredWake;
struct SemWaiter;

class Semaphore : public NamedObject {
public:
    enum class Access { Exclusive, Shared };

    // A semaphore of the recycled store, or null (errno set) for bad options.
    static Semaphore* make(int type, int options, int initial);

    // Makes this object a new semaphore (used directly for ones embedded
    // in another object).
    void init(int type, int options, int initial);
    // Wakes every waiter with S_objLib_OBJ_DELETED; later calls fail.
    // False when it was deleted already.
    bool destroy();
    // destroy, drop the name, and return the memory to the store.
    STATUS dispose();
    void destroyNamed() override { dispose(); }

    bool isLive() const { return mMagic.load(std::memory_order_acquire) == kLive; }
    int type() const { return mType; }

    // A mutex's take and give by a task stay inline while nobody waits:
    // every lock of the process comes this way.
    STATUS take(int timeout, Access access)
    {
        if (mType == SEM_TYPE_MUTEX && !inInterruptContext()) {
            return takeMutex(tcbSelf(), timeout);
        }
        return takeOther(timeout, access);
    }
    STATUS give() { return mType == SEM_TYPE_MUTEX ? giveMutex() : giveOther(); }
    STATUS flush();
    STATUS info(SEM_INFO& info);

    // The object a task waiting here is waiting for, when this semaphore
    // serves another one (a message queue's room or messages): the owner
    // and its pend kind (taskPendLib.h); null for a semaphore of its own.
    void pendOwnerSet(const void* owner, int kind)
    {
        mPendOwnerKind.store(kind, std::memory_order_relaxed);
        mPendOwner.store(owner, std::memory_order_release);
    }
    const void* pendOwner() const { return mPendOwner.load(std::memory_order_acquire); }
    int pendOwnerKind() const { return mPendOwnerKind.load(std::memory_order_relaxed); }

private:
    static constexpr UINT32 kLive = 0x53454D21; // "SEM!"

    // Checks the options and initial value of a type; sets errno when bad.
    static bool acceptable(int type, int options, int initial);

    struct ReaderSlot {
        TASK_ID tid;
        int holds;
    };

    // In the owner word beside the owner: tasks wait, so a give goes
    // through the lock to hand the mutex on.
    static constexpr UINT32 kWaiters = 0x80000000u;

    bool needsOwner() const { return mType == SEM_TYPE_MUTEX || mType == SEM_TYPE_RW; }
    STATUS takeOther(int timeout, Access access);
    STATUS giveOther();
    STATUS takeMutex(Tcb& self, int timeout)
    {
        if (!isLive()) {
            return errorWith(S_objLib_OBJ_ID_ERROR);
        }
        const UINT32 id = static_cast<UINT32>(self.id);
        UINT32 word = 0;
        if (mOwner.compare_exchange_strong(word, id, std::memory_order_acquire, std::memory_order_relaxed)) {
            mDepth.store(1, std::memory_order_relaxed);
            ownerCpuNote();
            return OK;
        }
        if ((word & ~kWaiters) == id) {
            holdAgain();
            return OK;
        }
        return takeMutexContended(self, timeout);
    }
    STATUS takeMutexContended(Tcb& self, int timeout);
    STATUS giveMutex()
    {
        if (inInterruptContext()) {
            return errorWith(S_semLib_NOT_ISR_CALLABLE);
        }
        if (!isLive()) {
            return errorWith(S_objLib_OBJ_ID_ERROR);
        }
        const UINT32 id = static_cast<UINT32>(tcbSelf().id);
        if ((mOwner.load(std::memory_order_relaxed) & ~kWaiters) != id) {
            return errorWith(S_semLib_INVALID_OPERATION);
        }
        const int depth = mDepth.load(std::memory_order_relaxed);
        if (depth > 1) {
            mDepth.store(depth - 1, std::memory_order_relaxed);
            return OK;
        }
        mDepth.store(0, std::memory_order_relaxed);
        UINT32 word = id;
        if (mOwner.compare_exchange_strong(word, 0, std::memory_order_release, std::memory_order_relaxed)) {
            return OK;
        }
        return giveMutexContended();
    }
    STATUS giveMutexContended();
    // The owner word and depth of a reader/writer semaphore's writer, under
    // the lock.
    TASK_ID owner() const { return static_cast<TASK_ID>(mOwner.load(std::memory_order_relaxed) & ~kWaiters); }
    void ownBy(TASK_ID tid);
    void holdAgain() { mDepth.store(mDepth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    int releaseHold();
    bool tryAcquire(TASK_ID self, Access access);
    bool tryOwn(TASK_ID self);
    bool tryAcquireShared(TASK_ID self);
    STATUS releaseBy(TASK_ID self, DeferredWake& later);
    STATUS releaseReadWrite(TASK_ID self);
    void admitReadWrite();
    ReaderSlot* findReader(TASK_ID tid);
    void addReader(TASK_ID tid);
    void dropReader(ReaderSlot* slot);

    STATUS wait(SemWaiter& waiter);
    // Whether a waiter's spin may still pay: the task that will give is
    // not asleep, as far as can be seen.
    bool holderRuns() const;
    // Notes the host processor that the caller, the new owner, runs on.
    void ownerCpuNote()
    {
        if (needsOwner()) {
            mOwnerCpu.store(sched_getcpu(), std::memory_order_relaxed);
        }
    }
    void enqueue(SemWaiter& waiter);
    void unlink(SemWaiter& waiter);
    // The first waiter whose task still exists; waiters of deleted tasks
    // are dropped on the way.
    SemWaiter* nextWaiter();
    void wake(SemWaiter& waiter, int outcome);
    // Grants the semaphore to a waiter; a wake-up it needs is left to `later`.
    void grant(SemWaiter& waiter, DeferredWake& later);
    // Takes a waiter off the queue with its outcome: its word, when it sleeps
    // and needs a wake-up, or null.
    std::atomic<int>* settle(SemWaiter& waiter, int outcome);

    FutexLock mLock;
    SpinBudget mSpin;
    std::atomic<UINT32> mMagic{0};
    int mType = SEM_TYPE_BINARY;
    int mOptions = 0;
    int mCount = 0;                 // tokens of a binary or counting semaphore
    std::atomic<UINT32> mOwner{0};  // mutex owner (and kWaiters) or writer
    std::atomic<int> mDepth{0};     // the owner's recursive takes
    std::atomic<int> mOwnerCpu{-1}; // the host processor of the last take by an owner
    int mMaxReaders = 0;
    int mReaderCount = 0;
    std::unique_ptr<ReaderSlot[]> mReaders;
    SemWaiter* mHead = nullptr;
    SemWaiter* mTail = nullptr;
    std::atomic<const void*> mPendOwner{nullptr};
    std::atomic<int> mPendOwnerKind{0};
};

} // namespace vx::detail
