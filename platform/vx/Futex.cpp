#include "platform/vx/Futex.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/vx/TaskControl.h"

namespace vx::detail {
namespace {

constexpr int kSpinsBeforeSleep = 100;

// The tasks asleep in futexWait, each in the slot of its id. Task ids are
// handed out in sequence, so tasks alive together rarely share a slot.
constexpr unsigned kAsleepSlots = 1024;
std::atomic<int> gAsleep[kAsleepSlots];

std::atomic<int>& asleepSlot(int tid) { return gAsleep[static_cast<unsigned>(tid) % kAsleepSlots]; }

// Shows the calling task asleep for its lifetime; a host thread that is no
// task shows nowhere.
class AsleepMark {
public:
    AsleepMark()
    {
        const Tcb* self = tcbOfCaller();
        mTid = self != nullptr ? self->id : 0;
        if (mTid != 0) {
            asleepSlot(mTid).store(mTid, std::memory_order_relaxed);
        }
    }
    ~AsleepMark()
    {
        int expected = mTid;
        if (mTid != 0) {
            // Another task may have taken the slot meanwhile: its mark stays.
            asleepSlot(mTid).compare_exchange_strong(expected, 0, std::memory_order_relaxed);
        }
    }
    AsleepMark(const AsleepMark&) = delete;
    AsleepMark& operator=(const AsleepMark&) = delete;

private:
    int mTid;
};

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
    // A wait that ends well leaves the caller's errno as it was.
    int savedErrno = errno;
    int* address = reinterpret_cast<int*>(&word);
    bool inTime = true;
    AsleepMark asleep;
    if (deadline == nullptr) {
        syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    } else {
        // The bitset form takes an absolute time on the monotonic clock,
        // which is the steady clock's.
        timespec at = toTimespec(*deadline);
        long rc =
            syscall(SYS_futex, address, FUTEX_WAIT_BITSET_PRIVATE, expected, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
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

bool taskAsleep(int tid) { return tid != 0 && asleepSlot(tid).load(std::memory_order_relaxed) == tid; }

void FutexLock::lockContended()
{
    int spins = 0;
    takeDeferred(
        [this, &spins] {
            if (spins < kSpinsBeforeSleep) {
                int expected = 0;
                return mWord.load(std::memory_order_relaxed) == 0 &&
                       mWord.compare_exchange_weak(expected, 1, std::memory_order_acquire);
            }
            return mWord.exchange(2, std::memory_order_acquire) == 0;
        },
        [this, &spins] {
            if (++spins <= kSpinsBeforeSleep) {
                cpuRelax();
            } else {
                futexWait(mWord, 2, nullptr);
            }
        });
}

} // namespace vx::detail
