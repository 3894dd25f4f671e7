#include "platform/vx/HostNice.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

#include "platform/vx/Futex.h"
#include "platform/vx/TaskControl.h"

namespace vx::detail {
namespace {

// The keeper looks this often while changes are due, and sleeps once none
// has been due for kKeeperIdle.
constexpr std::chrono::milliseconds kKeeperPoll{2};
constexpr std::chrono::seconds kKeeperIdle{1};
constexpr size_t kKeeperStack = 64 * 1024;

// A coarse clock is enough to time a hold of milliseconds, and costs a
// task a fraction of a fine one.
UINT64 nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<UINT64>(t.tv_sec) * 1000000000ull + static_cast<UINT64>(t.tv_nsec);
}

constexpr UINT64 kHoldNs = std::chrono::nanoseconds(kNiceHold).count();

// 1 while the keeper sleeps on it: the first change due wakes it.
std::atomic<int> gKeeperAsleep{0};

void setNice(Tcb& tcb, int nice)
{
    pid_t tid = tcb.hostTid.load();
    if (tid != 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
    }
    tcb.appliedNice.store(nice);
}

// A change made while the keeper applied an older one may have compared
// itself with the older value: such a task is due again at once.
void applyIfDue(Tcb& tcb, UINT64 now, bool& anyDue)
{
    UINT64 due = tcb.niceDueNs.load();
    if (due == 0) {
        return;
    }
    anyDue = true;
    if (now - due < kHoldNs || !tcb.niceDueNs.compare_exchange_strong(due, 0)) {
        return;
    }
    int want = hostNice(tcb.priority.load());
    if (want != tcb.appliedNice.load()) {
        setNice(tcb, want);
    }
    if (hostNice(tcb.priority.load()) != want) {
        UINT64 none = 0;
        tcb.niceDueNs.compare_exchange_strong(none, now - kHoldNs);
    }
}

bool applyDue(UINT64 now)
{
    struct Pass {
        UINT64 now;
        bool anyDue;
    } pass{now, false};
    tcbForEach(
        [](Tcb& tcb, void* context) {
            auto* p = static_cast<Pass*>(context);
            applyIfDue(tcb, p->now, p->anyDue);
        },
        &pass);
    return pass.anyDue;
}

[[noreturn]] void keep()
{
    constexpr UINT64 kIdleNs = std::chrono::nanoseconds(kKeeperIdle).count();
    UINT64 lastDue = nowNs();
    for (;;) {
        std::this_thread::sleep_for(kKeeperPoll);
        const UINT64 now = nowNs();
        if (applyDue(now)) {
            lastDue = now;
            continue;
        }
        if (now - lastDue < kIdleNs) {
            continue;
        }
        // Asleep first, then a last look: a change marked due after the
        // look sees the keeper asleep and wakes it.
        gKeeperAsleep.store(1);
        if (!applyDue(nowNs())) {
            futexWait(gKeeperAsleep, 1, nullptr);
        }
        gKeeperAsleep.store(0);
        lastDue = nowNs();
    }
}

// A child made by fork has no keeper until its first change due.
std::atomic<bool> gKeeperStarted{false};

void* keeperThread(void*) { keep(); }

// False when the host gives no thread (its memory exhausted): the caller
// then sets the nice value itself, and a later change tries again.
bool keeperRunning()
{
    if (gKeeperStarted.load(std::memory_order_relaxed) || gKeeperStarted.exchange(true)) {
        return true;
    }
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] {
        pthread_atfork(nullptr, nullptr, [] {
            gKeeperStarted.store(false);
            gKeeperAsleep.store(0);
        });
    });
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kKeeperStack);
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, keeperThread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        gKeeperStarted.store(false);
    }
    return started;
}

} // namespace

int hostNice(int priority) { return std::clamp(priority / 32 - 4, -4, 3); }

void applyNiceNow(Tcb& tcb)
{
    tcb.niceDueNs.store(0);
    setNice(tcb, hostNice(tcb.priority.load()));
}

void niceFollowsLater(Tcb& tcb)
{
    if (hostNice(tcb.priority.load()) == tcb.appliedNice.load()) {
        tcb.niceDueNs.store(0, std::memory_order_relaxed);
        return;
    }
    UINT64 none = 0;
    if (!tcb.niceDueNs.compare_exchange_strong(none, nowNs())) {
        return;
    }
    if (!keeperRunning()) {
        applyNiceNow(tcb);
        return;
    }
    if (gKeeperAsleep.load() != 0 && gKeeperAsleep.exchange(0) != 0) {
        futexWake(&gKeeperAsleep, 1);
    }
}

} // namespace vx::detail
