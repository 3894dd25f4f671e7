// A lock of one word whose holder gives it back with a plain store, for
// short sections that their own threads pass all the time and that others
// only rarely enter. Nobody sleeps on the word, so nobody needs waking: a
// taker that finds it held spins a little and then sleeps between looks.
#pragma once

#include <atomic>

class PolledWordLock {
public:
    void lock()
    {
        if (!try_lock()) {
            LockContended();
        }
    }
    bool try_lock()
    {
        bool free = false;
        return mHeld.compare_exchange_strong(free, true, std::memory_order_acquire);
    }
    void unlock() { mHeld.store(false, std::memory_order_release); }

private:
    // Out of line: the taker's inline path stays one compare-and-swap.
    void LockContended();

    std::atomic<bool> mHeld{false};
};
