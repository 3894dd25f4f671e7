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

void giveWord(UINT32& word)
{
    std::atomic_ref<UINT32>(word).store(0, std::memory_order_release);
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
    giveWord(lock->word);
}

void spinLockTaskInit(spinlockTask_t* lock, int flags) { initWord(lock->word, lock->flags, flags); }
void spinLockTaskTake(spinlockTask_t* lock) { takeWord(lock->word); }
void spinLockTaskGive(spinlockTask_t* lock) { giveWord(lock->word); }

} // namespace vx
