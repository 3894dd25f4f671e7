#include "ixo/foundation/PolledWordLock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "ixo/foundation/qvAtomic.h"

namespace {

// A holder normally gives the lock back within a few instructions; one that
// was preempted meanwhile gets the processor while the taker sleeps.
constexpr unsigned kSpins = 64;
constexpr std::chrono::microseconds kFirstSleep{10};
constexpr std::chrono::microseconds kLongestSleep{1000};

} // namespace

void PolledWordLock::LockContended()
{
    std::chrono::microseconds sleep = kFirstSleep;
    for (unsigned look = 0;; ++look) {
        if (!mHeld.load(std::memory_order_relaxed) && try_lock()) {
            return;
        }
        if (look < kSpins) {
            qvSpinPause();
            continue;
        }
        std::this_thread::sleep_for(sleep);
        sleep = std::min(sleep * 2, kLongestSleep);
    }
}
