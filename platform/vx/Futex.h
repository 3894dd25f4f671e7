// Futex words and the small lock built on them: the blocking primitives of
// the platform's synchronisation objects. An uncontended lock and unlock is
// one atomic operation each and never enters the host kernel.
#pragma once

#include <algorithm>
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
// `relaxedTries`, the host's after. Only for locks whose holder never
// sleeps while it holds them: a waiter that spun that long finds the holder
// preempted by the host, and giving it the processor is what helps.
inline void pauseBeforeRetry(int& tries, int relaxedTries)
{
    if (++tries < relaxedTries) {
        cpuRelax();
    } else {
        sched_yield();
    }
}

// Bounds of a busy-wait before a sleep, in processor pauses (about 30 ns
// each on the hosts we run on). Waking a sleeping host thread costs tens of
// microseconds on a virtual machine, far more than a hand-over between
// tasks costs on the board, so a wait that ends within the longest spin is
// cheaper spun; the shortest lets a waiter on a busy object catch the
// hand-over under way.
constexpr int kSpinPausesMin = 16;
constexpr int kSpinPausesMax = 320;

// Busy-waits up to kSpinPausesMax pauses for `done()`. True once done()
// holds.
template <class Done>
bool spinBriefly(Done&& done)
{
    for (int pauses = 0; pauses < kSpinPausesMax; ++pauses) {
        if (done()) {
            return true;
        }
        cpuRelax();
    }
    return done();
}

// How long the waiters of one object busy-wait before they sleep, learnt
// from the waits before: twice what recent waits that ended while spinning
// took (waits grow with the queue ahead), within the bounds above. A spin
// that ran out shortens the next ones: the task that would end the wait may
// be waiting for the waiter's processor. A budget learnt only from its own
// spins could never grow back once a busy host had shrunk it, so after a
// run of spins that ran out, one spins the longest: a wait it catches
// that the budget would have missed sets the budget anew, and each probe
// that catches nothing doubles the run before the next, which keeps the
// probes of long waits rare. Waiters update it without a lock; a lost
// update only shifts the next budget a little.
class SpinBudget {
public:
    // Busy-waits for `done()` while `worthIt()` (checked every few pauses)
    // holds and the budget lasts. True once done() holds.
    template <class Done, class WorthIt>
    bool spin(Done&& done, WorthIt&& worthIt)
    {
        const bool probe = mRunOut.load(std::memory_order_relaxed) >= mProbeGap.load(std::memory_order_relaxed);
        const int limit = probe ? kSpinPausesMax : learntLimit();
        for (int pauses = 0;; ++pauses) {
            if (done()) {
                learnPaid(pauses, probe);
                return true;
            }
            if (pauses == limit) {
                learnRanOut(probe);
                return false;
            }
            if (pauses % kWorthCheckPauses == 0 && !worthIt()) {
                return false;
            }
            cpuRelax();
        }
    }

private:
    static constexpr int kWorthCheckPauses = 8;
    // Spins that run out before a probe: right after waits were short, and
    // at most, where a probe (about 10 us) adds little to each wait.
    static constexpr int kProbeGapMin = 2;
    static constexpr int kProbeGapMax = 64;

    int learntLimit() const
    {
        return std::min(kSpinPausesMax, 2 * mTypical.load(std::memory_order_relaxed) + kSpinPausesMin);
    }
    void learnPaid(int pauses, bool probe)
    {
        // A probe that caught a wait the budget would have missed is all
        // there is to learn from: the budget was too short to see waits
        // like it, and waits may be short again.
        if (probe && pauses > learntLimit()) {
            mTypical.store(pauses, std::memory_order_relaxed);
            mProbeGap.store(kProbeGapMin, std::memory_order_relaxed);
        } else {
            int typical = mTypical.load(std::memory_order_relaxed);
            mTypical.store(typical + (pauses - typical) / 4, std::memory_order_relaxed);
        }
        mRunOut.store(0, std::memory_order_relaxed);
    }
    void learnRanOut(bool probe)
    {
        int typical = mTypical.load(std::memory_order_relaxed);
        mTypical.store(typical - typical / 4, std::memory_order_relaxed);
        if (probe) {
            mRunOut.store(0, std::memory_order_relaxed);
            mProbeGap.store(std::min(kProbeGapMax, 2 * mProbeGap.load(std::memory_order_relaxed)),
                            std::memory_order_relaxed);
        } else {
            mRunOut.store(mRunOut.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
    }

    // Pauses that a wait which ended while spinning typically took.
    std::atomic<int> mTypical{kSpinPausesMin};
    // Spins that ran out since the last that paid or probed, and how many
    // the next probe waits for.
    std::atomic<int> mRunOut{0};
    std::atomic<int> mProbeGap{kProbeGapMin};
};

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
