#include "platform/vx/Semaphore.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <sched.h>

#include "platform/vx/IntContext.h"
#include "platform/vx/ObjectRecycler.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/tickLib.h"

namespace vx::detail {

using Clock = std::chrono::steady_clock;

namespace {

// The waiter's word: still waiting (spinning, or asleep on the word, which
// only then needs a wake-up), or the outcome of its wait.
constexpr int kWaiting = 0;
constexpr int kAsleep = 1;
constexpr int kGranted = 2;
constexpr int kFlushed = 3;
constexpr int kTimedOut = 4;
constexpr int kDeleted = 5;

bool served(int state) { return state != kWaiting && state != kAsleep; }

constexpr int kQueueOptions = SEM_Q_PRIORITY | SEM_EVENTSEND_ERR_NOTIFY | SEM_INTERRUPTIBLE | SEM_USER;
constexpr int kMutexOptions = kQueueOptions | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;

// Ticks of board time left until a host moment, rounded up.
_Vx_ticks_t ticksUntil(Clock::time_point deadline)
{
    auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return static_cast<_Vx_ticks_t>(std::ceil(left * clockScaleGet() * kSysClkRate));
}

} // namespace

// A wake-up owed to the waiter a give served, made once the semaphore's lock
// is released, so that the woken task does not run into the lock still
// held. Declared before the lock's guard. Until the wake-up the giver is not
// stopped, or the waiter would sleep on with its outcome already set.
class DeferredWake {
public:
    DeferredWake() { stopsDefer(); }
    ~DeferredWake()
    {
        if (mWord != nullptr) {
            futexWake(mWord, 1);
        }
        stopsAllow();
    }
    DeferredWake(const DeferredWake&) = delete;
    DeferredWake& operator=(const DeferredWake&) = delete;

    void owe(std::atomic<int>* word) { mWord = word; }

private:
    std::atomic<int>* mWord = nullptr;
};

struct SemWaiter {
    SemWaiter(Tcb& task, bool wantsShared, int timeout)
        : tcb(&task), priority(task.priority.load()), shared(wantsShared), timed(timeout > 0)
    {
        if (timed) {
            deadline = tickDeadline(timeout);
        }
    }
    SemWaiter* prev = nullptr;
    SemWaiter* next = nullptr;
    Tcb* tcb;
    int priority;
    bool shared;
    bool timed;
    Clock::time_point deadline{};
    std::atomic<int> state{kWaiting};
};

bool Semaphore::acceptable(int type, int options, int initial)
{
    switch (type) {
    case SEM_TYPE_BINARY:
        if ((options & ~kQueueOptions) != 0) {
            return failWith(S_semLib_INVALID_OPTION, false);
        }
        return (initial == SEM_EMPTY || initial == SEM_FULL) || failWith(S_semLib_INVALID_STATE, false);
    case SEM_TYPE_COUNTING:
        if ((options & ~kQueueOptions) != 0) {
            return failWith(S_semLib_INVALID_OPTION, false);
        }
        return initial >= 0 || failWith(S_semLib_INVALID_INITIAL_COUNT, false);
    case SEM_TYPE_MUTEX:
    case SEM_TYPE_RW:
        if ((options & ~kMutexOptions) != 0 ||
            ((options & SEM_INVERSION_SAFE) != 0 && (options & SEM_Q_PRIORITY) == 0)) {
            return failWith(S_semLib_INVALID_OPTION, false);
        }
        return type == SEM_TYPE_MUTEX || (initial >= 1 && initial <= kSemRWMaxReaders) ||
               failWith(S_objLib_OBJ_INVALID_ARGUMENT, false);
    default:
        return failWith(S_objLib_OBJ_INVALID_ARGUMENT, false);
    }
}

Semaphore* Semaphore::make(int type, int options, int initial)
{
    if (!acceptable(type, options, initial)) {
        return nullptr;
    }
    Semaphore* sem = ObjectRecycler<Semaphore>::acquire();
    sem->init(type, options, initial);
    sem->ownerAdopt();
    return sem;
}

void Semaphore::init(int type, int options, int initial)
{
    resetName();
    std::lock_guard<FutexLock> lock(mLock);
    mType = type;
    mOptions = options;
    mCount = (type == SEM_TYPE_BINARY || type == SEM_TYPE_COUNTING) ? initial : 0;
    mOwner.store(0, std::memory_order_relaxed);
    mDepth.store(0, std::memory_order_relaxed);
    mMaxReaders = (type == SEM_TYPE_RW) ? initial : 0;
    mReaderCount = 0;
    if (type == SEM_TYPE_RW && !mReaders) {
        mReaders = std::make_unique<ReaderSlot[]>(kSemRWMaxReaders);
    }
    mHead = nullptr;
    mTail = nullptr;
    mMagic.store(kLive, std::memory_order_release);
}

bool Semaphore::destroy()
{
    std::lock_guard<FutexLock> lock(mLock);
    if (!isLive()) {
        return false;
    }
    mMagic.store(0, std::memory_order_release);
    while (mHead != nullptr) {
        wake(*mHead, kDeleted);
    }
    return true;
}

STATUS Semaphore::dispose()
{
    if (!destroy()) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    namedForget(this);
    ownerForget();
    ObjectRecycler<Semaphore>::release(this);
    return OK;
}

STATUS Semaphore::takeOther(int timeout, Access access)
{
    // Interrupt handlers may only try, and never own anything.
    bool atInterrupt = inInterruptContext();
    if (atInterrupt && (timeout != NO_WAIT || needsOwner())) {
        return errorWith(S_semLib_NOT_ISR_CALLABLE);
    }
    Tcb* self = atInterrupt ? nullptr : &tcbSelf();
    mLock.lock();
    if (!isLive()) {
        mLock.unlock();
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    if (tryAcquire(self != nullptr ? self->id : 0, access)) {
        ownerCpuNote();
        mLock.unlock();
        return OK;
    }
    if (timeout == NO_WAIT) {
        mLock.unlock();
        return errorWith(S_objLib_OBJ_UNAVAILABLE);
    }
    SemWaiter waiter(*self, access == Access::Shared, timeout);
    enqueue(waiter);
    mLock.unlock();
    return wait(waiter);
}

// Under the lock a waiter marks the owner word before it queues, so that the
// owner's give comes here to hand the mutex over instead of dropping it.
STATUS Semaphore::takeMutexContended(Tcb& self, int timeout)
{
    const UINT32 id = static_cast<UINT32>(self.id);
    mLock.lock();
    for (;;) {
        if (!isLive()) {
            mLock.unlock();
            return errorWith(S_objLib_OBJ_ID_ERROR);
        }
        UINT32 word = mOwner.load(std::memory_order_relaxed);
        if (word == 0) {
            if (mOwner.compare_exchange_strong(word, id, std::memory_order_acquire, std::memory_order_relaxed)) {
                mDepth.store(1, std::memory_order_relaxed);
                ownerCpuNote();
                mLock.unlock();
                return OK;
            }
            continue;
        }
        if (timeout == NO_WAIT) {
            mLock.unlock();
            return errorWith(S_objLib_OBJ_UNAVAILABLE);
        }
        if ((word & kWaiters) != 0 ||
            mOwner.compare_exchange_strong(word, word | kWaiters, std::memory_order_relaxed)) {
            break;
        }
    }
    SemWaiter waiter(self, false, timeout);
    enqueue(waiter);
    mLock.unlock();
    return wait(waiter);
}

STATUS Semaphore::giveOther()
{
    if (needsOwner() && inInterruptContext()) {
        return errorWith(S_semLib_NOT_ISR_CALLABLE);
    }
    TASK_ID self = needsOwner() ? tcbSelf().id : 0;
    DeferredWake later;
    std::lock_guard<FutexLock> lock(mLock);
    if (!isLive()) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    return releaseBy(self, later);
}

// The owner's give with tasks waiting: the first that still exists becomes
// the owner before it is woken.
STATUS Semaphore::giveMutexContended()
{
    DeferredWake later;
    std::lock_guard<FutexLock> lock(mLock);
    if (!isLive()) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    SemWaiter* waiter = nextWaiter();
    if (waiter == nullptr) {
        mOwner.store(0, std::memory_order_release);
        return OK;
    }
    mDepth.store(1, std::memory_order_relaxed);
    UINT32 next = static_cast<UINT32>(waiter->tcb->id) | (waiter->next != nullptr ? kWaiters : 0);
    mOwner.store(next, std::memory_order_relaxed);
    grant(*waiter, later);
    return OK;
}

STATUS Semaphore::flush()
{
    std::lock_guard<FutexLock> lock(mLock);
    if (!isLive()) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    if (mType != SEM_TYPE_BINARY && mType != SEM_TYPE_COUNTING) {
        return errorWith(S_semLib_INVALID_OPERATION);
    }
    while (SemWaiter* waiter = nextWaiter()) {
        wake(*waiter, kFlushed);
    }
    return OK;
}

STATUS Semaphore::info(SEM_INFO& out)
{
    std::lock_guard<FutexLock> lock(mLock);
    if (!isLive()) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    out.semType = mType;
    out.options = mOptions;
    out.owner = owner();
    switch (mType) {
    case SEM_TYPE_MUTEX:
        out.count = mDepth.load(std::memory_order_relaxed);
        break;
    case SEM_TYPE_RW:
        out.count = mReaderCount;
        break;
    default:
        out.count = mCount;
        break;
    }
    out.numTasks = 0;
    for (SemWaiter* w = mHead; w != nullptr; w = w->next) {
        if (w->tcb->deleted.load()) {
            continue;
        }
        if (out.numTasks < out.taskIdListMax) {
            if (out.taskIdList != nullptr) {
                out.taskIdList[out.numTasks] = w->tcb->id;
            }
            if (out.pendTicksList != nullptr) {
                out.pendTicksList[out.numTasks] = w->timed ? ticksUntil(w->deadline) : 0;
            }
        }
        ++out.numTasks;
    }
    return OK;
}

bool Semaphore::tryAcquire(TASK_ID self, Access access)
{
    switch (mType) {
    case SEM_TYPE_RW:
        return access == Access::Shared ? tryAcquireShared(self) : tryOwn(self);
    default:
        if (mCount > 0) {
            --mCount;
            return true;
        }
        return false;
    }
}

void Semaphore::ownBy(TASK_ID tid)
{
    mOwner.store(static_cast<UINT32>(tid), std::memory_order_relaxed);
    mDepth.store(tid != 0 ? 1 : 0, std::memory_order_relaxed);
}

int Semaphore::releaseHold()
{
    int left = mDepth.load(std::memory_order_relaxed) - 1;
    mDepth.store(left, std::memory_order_relaxed);
    return left;
}

bool Semaphore::tryOwn(TASK_ID self)
{
    if (owner() == self) {
        holdAgain();
        return true;
    }
    if (owner() != 0 || mReaderCount != 0) {
        return false;
    }
    ownBy(self);
    return true;
}

bool Semaphore::tryAcquireShared(TASK_ID self)
{
    // The writer reading counts as one more write hold.
    if (owner() == self) {
        holdAgain();
        return true;
    }
    // A reader may always read again, or it would wait on itself behind a
    // waiting writer.
    if (ReaderSlot* slot = findReader(self)) {
        ++slot->holds;
        return true;
    }
    // New readers queue behind anybody waiting, so writers are not starved.
    if (owner() != 0 || mReaderCount >= mMaxReaders || nextWaiter() != nullptr) {
        return false;
    }
    addReader(self);
    return true;
}

STATUS Semaphore::releaseBy(TASK_ID self, DeferredWake& later)
{
    switch (mType) {
    case SEM_TYPE_RW:
        return releaseReadWrite(self);
    default:
        if (SemWaiter* waiter = nextWaiter()) {
            grant(*waiter, later);
            return OK;
        }
        if (mType == SEM_TYPE_BINARY) {
            mCount = 1;
            return OK;
        }
        if (mCount == INT_MAX) {
            return errorWith(S_semLib_COUNT_OVERFLOW);
        }
        ++mCount;
        return OK;
    }
}

STATUS Semaphore::releaseReadWrite(TASK_ID self)
{
    if (owner() == self) {
        if (releaseHold() > 0) {
            return OK;
        }
        ownBy(0);
    } else if (ReaderSlot* slot = findReader(self)) {
        if (--slot->holds > 0) {
            return OK;
        }
        dropReader(slot);
    } else {
        return errorWith(S_semLib_INVALID_OPERATION);
    }
    admitReadWrite();
    return OK;
}

// Serves waiters in queue order: one writer once nobody holds the
// semaphore, or readers up to the first writer.
void Semaphore::admitReadWrite()
{
    while (SemWaiter* waiter = nextWaiter()) {
        TASK_ID tid = waiter->tcb->id;
        if (!waiter->shared) {
            if (owner() == 0 && mReaderCount == 0) {
                ownBy(tid);
                wake(*waiter, kGranted);
            }
            return;
        }
        if (owner() != 0 || mReaderCount >= mMaxReaders) {
            return;
        }
        addReader(tid);
        wake(*waiter, kGranted);
    }
}

Semaphore::ReaderSlot* Semaphore::findReader(TASK_ID tid)
{
    for (int i = 0; i < mReaderCount; ++i) {
        if (mReaders[i].tid == tid) {
            return &mReaders[i];
        }
    }
    return nullptr;
}

void Semaphore::addReader(TASK_ID tid) { mReaders[mReaderCount++] = ReaderSlot{tid, 1}; }

void Semaphore::dropReader(ReaderSlot* slot) { *slot = mReaders[--mReaderCount]; }

// The task shows as pended on this semaphore for as long as it waits.
class PendRecord {
public:
    PendRecord(Tcb& task, Semaphore* sem) : mTask(task) { mTask.pendSem.store(sem, std::memory_order_release); }
    ~PendRecord() { mTask.pendSem.store(nullptr, std::memory_order_release); }
    PendRecord(const PendRecord&) = delete;
    PendRecord& operator=(const PendRecord&) = delete;

private:
    Tcb& mTask;
};

STATUS Semaphore::wait(SemWaiter& waiter)
{
    PendRecord pended(*waiter.tcb, this);
    if (spinWorthIt()) {
        (void)mSpin.spin([&] { return served(waiter.state.load(std::memory_order_acquire)); },
                         [this] { return holderRuns(); }); // the loop below reads the outcome
    }
    for (;;) {
        int state = waiter.state.load(std::memory_order_acquire);
        switch (state) {
        case kGranted:
            ownerCpuNote();
            return OK;
        case kFlushed:
            return OK;
        case kTimedOut:
            return errorWith(S_objLib_OBJ_TIMEOUT);
        case kDeleted:
            return errorWith(S_objLib_OBJ_DELETED);
        default:
            break;
        }
        // An outcome stored before the mark is read again above.
        if (state == kWaiting && !waiter.state.compare_exchange_strong(state, kAsleep, std::memory_order_acq_rel)) {
            continue;
        }
        bool inTime = futexWait(waiter.state, kAsleep, waiter.timed ? &waiter.deadline : nullptr);
        if (waiter.timed && (!inTime || Clock::now() >= waiter.deadline)) {
            // Unless it was served meanwhile, the waiter leaves the queue.
            std::lock_guard<FutexLock> lock(mLock);
            if (!served(waiter.state.load(std::memory_order_relaxed))) {
                unlink(waiter);
                waiter.state.store(kTimedOut, std::memory_order_relaxed);
            }
        }
    }
}

// A mutex's or writer's owner asleep, or waiting for the waiter's own
// processor, gives nothing back while the waiter spins; the other kinds
// have no holder to watch, and their waiters spin on the budget alone.
bool Semaphore::holderRuns() const
{
    TASK_ID holder = owner();
    return holder == 0 || (!taskAsleep(holder) && mOwnerCpu.load(std::memory_order_relaxed) != sched_getcpu());
}

void Semaphore::enqueue(SemWaiter& waiter)
{
    SemWaiter* before = nullptr;
    if ((mOptions & SEM_Q_PRIORITY) != 0) {
        before = mHead;
        while (before != nullptr && before->priority <= waiter.priority) {
            before = before->next;
        }
    }
    waiter.next = before;
    waiter.prev = before != nullptr ? before->prev : mTail;
    (waiter.prev != nullptr ? waiter.prev->next : mHead) = &waiter;
    (before != nullptr ? before->prev : mTail) = &waiter;
}

void Semaphore::unlink(SemWaiter& waiter)
{
    (waiter.prev != nullptr ? waiter.prev->next : mHead) = waiter.next;
    (waiter.next != nullptr ? waiter.next->prev : mTail) = waiter.prev;
    waiter.prev = nullptr;
    waiter.next = nullptr;
}

SemWaiter* Semaphore::nextWaiter()
{
    // A deleted task never runs again; it must not take the semaphore
    // with it.
    while (mHead != nullptr && mHead->tcb->deleted.load()) {
        wake(*mHead, kDeleted);
    }
    return mHead;
}

void Semaphore::wake(SemWaiter& waiter, int outcome)
{
    if (std::atomic<int>* word = settle(waiter, outcome)) {
        futexWake(word, 1);
    }
}

void Semaphore::grant(SemWaiter& waiter, DeferredWake& later) { later.owe(settle(waiter, kGranted)); }

std::atomic<int>* Semaphore::settle(SemWaiter& waiter, int outcome)
{
    unlink(waiter);
    // Once the outcome is stored the waiter may return and its record
    // vanish; waking its old address afterwards is harmless. A waiter still
    // spinning sees the outcome without a wake-up.
    std::atomic<int>* word = &waiter.state;
    taskHandedCore(*waiter.tcb);
    return word->exchange(outcome, std::memory_order_acq_rel) == kAsleep ? word : nullptr;
}

} // namespace vx::detail
