/*
 * Wraps the host's futex call for sleeping and waking on a word, and builds the lock's slow path
 * on it. Both wrappers leave errno untouched, as they run inside calls whose own errno the caller
 * may still read.
 */
#include "platform/vx/Futex.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/vx/ReadyTasks.h"

namespace vx::detail {
namespace {

constexpr int kSpinsBeforeSleep = 100;

timespec toTimespec(std::chrono::steady_clock::time_point t)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

} // namespace

bool futexWait(std::atomic<int>& word, int expected, const std::chrono::steady_clock::time_point* deadline)
{
    BlockedWait blocked;
    // A wait that ends well leaves the caller's errno as it was.
    int savedErrno = errno;
    int* address = reinterpret_cast<int*>(&word);
    bool inTime = true;
    if (deadline == nullptr) {
        syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    } else {
        // The bitset form takes an absolute time on the monotonic clock,
        // which is the steady clock's.
        timespec at = toTimespec(*deadline);
        long rc =
            syscall(SYS_futex, address, FUTEX_WAIT_BITSET_PRIVATE, expected, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
        // Only a time-out returns false. A word that no longer held the expected value or an
        // interrupting signal counts as in time.
        inTime = !(rc != 0 && errno == ETIMEDOUT);
    }
    errno = savedErrno;
    return inTime;
}

void futexWake(std::atomic<int>* word, int count)
{
    int savedErrno = errno;
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    errno = savedErrno;
}

void FutexLock::lockContended()
{
    int spins = 0;
    takeDeferred(
        [this, &spins] {
            if (spins < kSpinsBeforeSleep) {
                int expected = 0;
                // The plain load spares the lock's cache line a write attempt while it is held.
                return mWord.load(std::memory_order_relaxed) == 0 &&
                       mWord.compare_exchange_weak(expected, 1, std::memory_order_acquire);
            }
            // Past the spinning, the lock is taken as 2 rather than 1: other waiters may be
            // asleep, and unlock wakes one only when it finds 2.
            return mWord.exchange(2, std::memory_order_acquire) == 0;
        },
        [this, &spins] {
            if (++spins <= kSpinsBeforeSleep) {
                cpuRelax();
            } else {
                // Returns at once if the holder has unlocked since the exchange, so that wake-up
                // is not lost.
                futexWait(mWord, 2, nullptr);
            }
        });
}

} // namespace vx::detail
