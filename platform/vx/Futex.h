// Futex words and the small lock built on them: the blocking primitives of
// the platform's synchronisation objects. An uncontended lock and unlock is
// one atomic operation each and never enters the host kernel.
#pragma once

#include <atomic>
#include <chrono>
#include <sched.h>

#include "platform/vx/StopDeferral.h"

namespace vx::detail {

// Sleeps while `word` holds `expected`, until woken or until `deadline`
// (null: no limit). Returns false when the deadline has passed; spurious
// returns are possible, so callers re-check their condition.
bool futexWait(std::atomic<int>& word, int expected, const std::chrono::steady_clock::time_point* deadline);
// Wakes up to `count` sleepers of `word`. The word may already be gone:
// waking an address nobody sleeps on is harmless.
void futexWake(std::atomic<int>* word, int count);

// Tells the processor that the caller is busy-waiting.
inline void cpuRelax()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// A busy-waiter's pause before its next try: the processor's for its first
// `relaxedTries`, the host's (the holder may share the processor) after.
inline void pauseBeforeRetry(int& tries, int relaxedTries)
{
    if (++tries < relaxedTries) {
        cpuRelax();
    } else {
        sched_yield();
    }
}

// How long a waiter busy-waits before it sleeps. Waking a sleeping host
// thread costs tens of microseconds on a virtual machine, far more than a
// hand-over between tasks costs on the board; most hand-overs complete
// well within this.
constexpr std::chrono::microseconds kSpinBeforeSleep{10};

// Busy-waits up to kSpinBeforeSleep for `done()`, giving the processor to
// other runnable threads between short bursts (the one that would make
// `done()` true may share it). True once done() holds.
template <class Done>
bool spinBriefly(Done&& done)
{
    constexpr unsigned kBurst = 16;
    auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (unsigned i = 1;; ++i) {
        if (done()) {
            return true;
        }
        cpuRelax();
        if (i % kBurst == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            sched_yield();
        }
    }
}

// A mutual-exclusion lock of one word: spins briefly, then sleeps. Its
// holder is never stopped by another task: the stop waits for the unlock.
class FutexLock {
public:
    void lock()
    {
        if (!try_lock()) {
            lockContended();
        }
    }
    bool try_lock()
    {
        stopsDefer();
        int expected = 0;
        if (mWord.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            return true;
        }
        stopsAllow();
        return false;
    }
    void unlock()
    {
        if (mWord.exchange(0, std::memory_order_release) == 2) {
            futexWake(&mWord, 1);
        }
        stopsAllow();
    }

private:
    void lockContended();
    // 0 free, 1 held, 2 held with sleepers.
    std::atomic<int> mWord{0};
};

} // namespace vx::detail
