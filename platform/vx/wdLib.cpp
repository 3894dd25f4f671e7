#include "platform/vx/wdLib.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <map>
#include <mutex>
#include <pthread.h>
#include <utility>

#include "platform/vx/IntContext.h"
#include "platform/vx/ObjectOwner.h"
#include "platform/vx/ObjectRecycler.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/tickLib.h"

namespace vx::detail {

using Clock = std::chrono::steady_clock;
// Expiries in deadline order; the sequence number keeps equal deadlines
// in the order they were started.
using ExpiryKey = std::pair<Clock::time_point, UINT64>;

class Watchdog : public OwnedObject {
public:
    void reclaim() override { wdDelete(this); }

    bool live = false;
    bool armed = false;
    int cancels = 0; // cancels waiting for its routine to end
    ExpiryKey key{};
    FUNCPTR routine = nullptr;
    _Vx_usr_arg_t parameter = 0;
};

namespace {

constexpr size_t kTimerStack = 1024 * 1024;

// Everything here is guarded by `mutex`, which is never held while a
// routine runs.
struct Timer {
    std::mutex mutex;
    std::condition_variable expiryChanged;
    std::condition_variable routineDone;
    std::map<ExpiryKey, Watchdog*> pending;
    UINT64 nextSequence = 0;
    Watchdog* running = nullptr;
    UINT64 runningSinceCpuNs = 0; // the thread's processor time when `running` started
    pthread_t thread{};
};

Timer& timer()
{
    static Timer* t = new Timer;
    return *t;
}

void runExpiries(Timer& t)
{
    std::unique_lock<std::mutex> lock(t.mutex);
    for (;;) {
        if (t.pending.empty()) {
            detail::BlockedWait blocked;
            t.expiryChanged.wait(lock);
            continue;
        }
        auto first = t.pending.begin();
        // A copy: the watchdog may be cancelled, its entry gone, meanwhile.
        Clock::time_point deadline = first->first.first;
        if (Clock::now() < deadline) {
            detail::BlockedWait blocked;
            t.expiryChanged.wait_until(lock, deadline);
            continue;
        }
        Watchdog* wd = first->second;
        t.pending.erase(first);
        wd->armed = false;
        // Restarted by its routine while being cancelled: the cancel wins.
        if (wd->cancels > 0) {
            continue;
        }
        FUNCPTR routine = wd->routine;
        _Vx_usr_arg_t parameter = wd->parameter;
        t.running = wd;
        t.runningSinceCpuNs = threadCpuTimeGet();
        lock.unlock();
        {
            IntContextScope atInterrupt;
            routine(parameter);
        }
        lock.lock();
        t.running = nullptr;
        t.routineDone.notify_all();
    }
}

void* timerThread(void*)
{
    runExpiries(timer());
    return nullptr;
}

// The timer thread takes no asynchronous signals: they belong to tasks.
void startTimerThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t all, old;
        sigfillset(&all);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) {
            sigdelset(&all, fault);
        }
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kTimerStack);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_create(&timer().thread, &attr, timerThread, nullptr);
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
}

// Takes `wd` off the expiry list and, unless the caller is its own
// routine, waits until the routine is no longer running; a start made by
// the routine meanwhile is undone as well.
void disarm(Timer& t, std::unique_lock<std::mutex>& lock, Watchdog* wd)
{
    if (wd->armed) {
        t.pending.erase(wd->key);
        wd->armed = false;
    }
    if (pthread_equal(pthread_self(), t.thread) != 0) {
        return;
    }
    ++wd->cancels;
    t.routineDone.wait(lock, [&] { return t.running != wd; });
    --wd->cancels;
    if (wd->armed) {
        t.pending.erase(wd->key);
        wd->armed = false;
    }
}

UINT64 timerThreadCpuTime(const Timer& t)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(t.thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        return 0;
    }
    return static_cast<UINT64>(ts.tv_sec) * 1000000000ull + static_cast<UINT64>(ts.tv_nsec);
}

} // namespace

bool timerThreadWaitingForHost(UINT64 graceNs)
{
    Timer& t = timer();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.running != nullptr) {
        return timerThreadCpuTime(t) - t.runningSinceCpuNs < graceNs;
    }
    return !t.pending.empty() && t.pending.begin()->first.first <= Clock::now();
}

} // namespace vx::detail

namespace vx {

using detail::Watchdog;

WDOG_ID wdCreate()
{
    detail::startTimerThread();
    Watchdog* wd = detail::ObjectRecycler<Watchdog>::acquire();
    std::lock_guard<std::mutex> lock(detail::timer().mutex);
    wd->live = true;
    wd->armed = false;
    wd->routine = nullptr;
    wd->parameter = 0;
    wd->ownerAdopt();
    return wd;
}

STATUS wdStart(WDOG_ID wdId, int delay, FUNCPTR routine, _Vx_usr_arg_t parameter)
{
    if (routine == nullptr || delay < 0) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    detail::Timer& t = detail::timer();
    auto deadline = tickDeadline(delay);
    std::lock_guard<std::mutex> lock(t.mutex);
    if (wdId == nullptr || !wdId->live) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    if (wdId->armed) {
        t.pending.erase(wdId->key);
    }
    wdId->key = {deadline, t.nextSequence++};
    wdId->routine = routine;
    wdId->parameter = parameter;
    wdId->armed = true;
    auto placed = t.pending.emplace(wdId->key, wdId).first;
    if (placed == t.pending.begin()) {
        t.expiryChanged.notify_one();
    }
    return OK;
}

STATUS wdCancel(WDOG_ID wdId)
{
    detail::Timer& t = detail::timer();
    std::unique_lock<std::mutex> lock(t.mutex);
    if (wdId == nullptr || !wdId->live) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    detail::disarm(t, lock, wdId);
    return OK;
}

STATUS wdDelete(WDOG_ID wdId)
{
    detail::Timer& t = detail::timer();
    {
        std::unique_lock<std::mutex> lock(t.mutex);
        if (wdId == nullptr || !wdId->live) {
            return errorWith(S_objLib_OBJ_ID_ERROR);
        }
        // Dead first, so that neither its routine nor anybody else can
        // start it again while we wait.
        wdId->live = false;
        detail::disarm(t, lock, wdId);
    }
    wdId->ownerForget();
    detail::ObjectRecycler<Watchdog>::release(wdId);
    return OK;
}

} // namespace vx
