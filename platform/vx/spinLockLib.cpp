#include "platform/vx/spinLockLib.h"

#include <atomic>
#include <sched.h>

#include "platform/vx/Futex.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/StopDeferral.h"

namespace vx {
namespace {

// A holder may be descheduled by the host; after this many pauses the
// waiter gives its processor away between tries.
constexpr int kSpinsBeforeYield = 1000;

// As on the board, where a holder cannot be preempted, the holder is never
// stopped: the stop waits for the give.
void takeWord(UINT32& word)
{
    std::atomic_ref<UINT32> lock(word);
    int spins = 0;
    detail::takeDeferred(
        [&] { return lock.load(std::memory_order_relaxed) == 0 && lock.exchange(1, std::memory_order_acquire) == 0; },
        [&] { detail::pauseBeforeRetry(spins, kSpinsBeforeYield); });
}

void releaseWord(UINT32& word) { std::atomic_ref<UINT32>(word).store(0, std::memory_order_release); }

void giveWord(UINT32& word)
{
    releaseWord(word);
    detail::stopsAllow();
}

void initWord(UINT32& word, UINT32& flagsField, int flags)
{
    flagsField = static_cast<UINT32>(flags);
    std::atomic_ref<UINT32>(word).store(0, std::memory_order_release);
}

} // namespace

void spinLockIsrInit(spinlockIsr_t* lock, int flags) { initWord(lock->word, lock->flags, flags); }

void spinLockIsrTake(spinlockIsr_t* lock)
{
    takeWord(lock->word);
    detail::isrSpinlockTaken();
}

void spinLockIsrGive(spinlockIsr_t* lock)
{
    detail::isrSpinlockGiven();
    releaseWord(lock->word);
    // Work a device was given under the lock runs now that interrupts are
    // back on, before the holder may be stopped and with the lock free for
    // the interrupt handler the work raises.
    if (detail::interruptibleWorkDue()) {
        detail::interruptibleWorkRun();
    }
    detail::stopsAllow();
}

void spinLockTaskInit(spinlockTask_t* lock, int flags) { initWord(lock->word, lock->flags, flags); }
void spinLockTaskTake(spinlockTask_t* lock) { takeWord(lock->word); }
void spinLockTaskGive(spinlockTask_t* lock) { giveWord(lock->word); }

} // namespace vx
