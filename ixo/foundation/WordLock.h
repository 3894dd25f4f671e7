// A lock of one word, taken and given back inline, for short sections of
// per-core records that many threads pass and that are rarely contended. A
// taker that finds it held sleeps on the word until the holder gives it back.
#pragma once

#include <atomic>

class WordLock {
public:
    void lock()
    {
        int free = kFree;
        if (!mWord.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) {
            LockContended();
        }
    }
    bool try_lock()
    {
        int free = kFree;
        return mWord.compare_exchange_strong(free, kHeld, std::memory_order_acquire);
    }
    void unlock()
    {
        if (mWord.exchange(kFree, std::memory_order_release) == kHeldAndWaited) {
            mWord.notify_one();
        }
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kHeld = 1;
    static constexpr int kHeldAndWaited = 2;

    // Out of line: the taker's inline path stays one compare-and-swap.
    void LockContended();

    std::atomic<int> mWord{kFree};
};
