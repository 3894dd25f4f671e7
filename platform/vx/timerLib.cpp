#include "platform/vx/timerLib.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/vx/KernelSection.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;

// Ahead of the program's ordinary tasks, so that expiries are on time.
constexpr int kTimerTaskPriority = 50;
constexpr size_t kTimerTaskStack = 64 * 1024;
constexpr UINT64 kNsPerSecond = 1000000000ull;
// A wait is cut short this often, so that a new clock scale takes effect.
constexpr auto kLongestWait = std::chrono::milliseconds(50);

struct Timer {
    clockid_t clock = CLOCK_REALTIME;
    sigevent event{};
    TASK_ID creator = 0;
    TimerRoutine routine = nullptr;
    _Vx_usr_arg_t arg = 0;
    bool armed = false;
    UINT64 expiry = 0;   // board time, ns
    UINT64 interval = 0; // ns; 0 = one-shot
};

// One program's timers and the task that fires them.
struct Service {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<timer_t, Timer> timers;
    timer_t firing = 0;
    TASK_ID task = 0;
};

struct Services {
    std::mutex mutex;
    std::map<int, Service*> byProgram; // never freed
    timer_t nextId = 1;
};

Services& services()
{
    static Services* s = new Services;
    return *s;
}

UINT64 toNs(const timespec& t) { return static_cast<UINT64>(t.tv_sec) * kNsPerSecond + static_cast<UINT64>(t.tv_nsec); }

timespec toTimespec(UINT64 ns)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return t;
}

bool validTime(const timespec& t)
{
    return t.tv_sec >= 0 && t.tv_nsec >= 0 && t.tv_nsec < static_cast<long>(kNsPerSecond);
}

UINT64 clockNow(clockid_t clock)
{
    if (clock == CLOCK_MONOTONIC) {
        return timeBaseGet();
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return toNs(now);
}

Clock::time_point hostDeadline(UINT64 boardNs)
{
    auto wait = std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(boardNs) / clockScaleGet()));
    return Clock::now() + std::min<Clock::duration>(wait + std::chrono::microseconds(1), kLongestWait);
}

void notify(timer_t id, const Timer& timer)
{
    if (timer.routine != nullptr) {
        timer.routine(id, timer.arg);
    } else if (timer.event.sigev_notify == VX_SIGEV_SIGNAL) {
        detail::signalSend(timer.creator, timer.event.sigev_signo, VX_SI_TIMER, timer.event.sigev_value);
    }
}

void fire(Service& service, timer_t id, Timer& timer, UINT64 now, std::unique_lock<std::mutex>& lock)
{
    if (timer.interval != 0) {
        // Periods missed while the task was held up are dropped.
        timer.expiry += ((now - timer.expiry) / timer.interval + 1) * timer.interval;
    } else {
        timer.armed = false;
    }
    Timer expired = timer;
    service.firing = id;
    lock.unlock();
    notify(id, expired);
    lock.lock();
    service.firing = 0;
    service.changed.notify_all();
}

int timerTask(_Vx_usr_arg_t arg, ...)
{
    Service& service = *reinterpret_cast<Service*>(arg);
    std::unique_lock<std::mutex> lock(service.mutex);
    for (;;) {
        auto next = service.timers.end();
        for (auto it = service.timers.begin(); it != service.timers.end(); ++it) {
            if (it->second.armed && (next == service.timers.end() || it->second.expiry < next->second.expiry)) {
                next = it;
            }
        }
        if (next == service.timers.end()) {
            detail::BlockedWait blocked;
            service.changed.wait(lock);
            continue;
        }
        UINT64 now = timeBaseGet();
        if (now < next->second.expiry) {
            detail::BlockedWait blocked;
            service.changed.wait_until(lock, hostDeadline(next->second.expiry - now));
            continue;
        }
        fire(service, next->first, next->second, now, lock);
    }
}

// The caller's program's timers; created with their task on first use.
Service* serviceOf(int program, bool create)
{
    std::lock_guard<std::mutex> lock(services().mutex);
    auto it = services().byProgram.find(program);
    if (it != services().byProgram.end() || !create) {
        return it != services().byProgram.end() ? it->second : nullptr;
    }
    auto* service = new Service;
    detail::SpawnRequest request{"tPxTimer",
                                 kTimerTaskPriority,
                                 0,
                                 kTimerTaskStack,
                                 reinterpret_cast<FUNCPTR>(timerTask),
                                 {reinterpret_cast<_Vx_usr_arg_t>(service)},
                                 program,
                                 0}; // serves every task of the program, wherever each runs
    service->task = detail::spawnTask(request);
    if (service->task == TASK_ID_ERROR) {
        delete service;
        return nullptr;
    }
    services().byProgram[program] = service;
    return service;
}

// Runs `action` on the caller's timer `id` under its service's lock.
template <typename Action>
int withTimer(timer_t id, Action action)
{
    Service* service = serviceOf(detail::currentProgram(), false);
    if (service == nullptr) {
        return errorWith(EINVAL);
    }
    std::unique_lock<std::mutex> lock(service->mutex);
    auto it = service->timers.find(id);
    if (it == service->timers.end()) {
        return errorWith(EINVAL);
    }
    return action(*service, it, lock);
}

using TimerIt = std::map<timer_t, Timer>::iterator;
using Lock = std::unique_lock<std::mutex>;

itimerspec current(const Timer& timer)
{
    itimerspec value{};
    if (timer.armed) {
        UINT64 now = timeBaseGet();
        // An armed timer never reads as disarmed.
        value.it_value = toTimespec(timer.expiry > now ? timer.expiry - now : 1);
    }
    value.it_interval = toTimespec(timer.interval);
    return value;
}

} // namespace

int timer_create(clockid_t clock, const sigevent* evp, timer_t* timerId)
{
    bool badSignal = evp != nullptr && evp->sigev_notify == VX_SIGEV_SIGNAL &&
                     (evp->sigev_signo <= 0 || evp->sigev_signo >= VX_NSIG);
    if ((clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) || timerId == nullptr || badSignal) {
        return errorWith(EINVAL);
    }
    Service* service = serviceOf(detail::currentProgram(), true);
    if (service == nullptr) {
        return errorWith(EAGAIN);
    }
    timer_t id = 0;
    {
        std::lock_guard<std::mutex> lock(services().mutex);
        id = services().nextId++;
    }
    Timer timer;
    timer.clock = clock;
    timer.creator = taskIdSelf();
    timer.event = evp != nullptr ? *evp : sigevent{VX_SIGEV_SIGNAL, VX_SIGALRM, {id}};
    std::lock_guard<std::mutex> lock(service->mutex);
    service->timers[id] = timer;
    *timerId = id;
    return 0;
}

int timer_connect(timer_t timerId, TimerRoutine routine, _Vx_usr_arg_t arg)
{
    if (routine == nullptr) {
        return errorWith(EINVAL);
    }
    return withTimer(timerId, [&](Service&, TimerIt it, Lock&) {
        it->second.routine = routine;
        it->second.arg = arg;
        return 0;
    });
}

int timer_settime(timer_t timerId, int flags, const itimerspec* value, itimerspec* oldValue)
{
    if (value == nullptr || !validTime(value->it_value) || !validTime(value->it_interval)) {
        return errorWith(EINVAL);
    }
    return withTimer(timerId, [&](Service& service, TimerIt it, Lock&) {
        Timer& timer = it->second;
        if (oldValue != nullptr) {
            *oldValue = current(timer);
        }
        UINT64 start = toNs(value->it_value);
        UINT64 now = timeBaseGet();
        if ((flags & VX_TIMER_ABSTIME) != 0 && start != 0) {
            UINT64 clockTime = clockNow(timer.clock);
            start = start > clockTime ? start - clockTime : 0;
        }
        timer.armed = toNs(value->it_value) != 0;
        timer.expiry = now + start;
        timer.interval = toNs(value->it_interval);
        service.changed.notify_all();
        return 0;
    });
}

int timer_gettime(timer_t timerId, itimerspec* value)
{
    if (value == nullptr) {
        return errorWith(EINVAL);
    }
    return withTimer(timerId, [&](Service&, TimerIt it, Lock&) {
        *value = current(it->second);
        return 0;
    });
}

int timer_delete(timer_t timerId)
{
    return withTimer(timerId, [&](Service& service, TimerIt it, Lock& lock) {
        service.timers.erase(it);
        service.changed.notify_all();
        if (taskIdSelf() != service.task) {
            service.changed.wait(lock, [&] { return service.firing != timerId; });
        }
        return 0;
    });
}

namespace detail {

// Without the service's lock: its task may have ended holding it, and no
// task of the program is left to touch the service. The service itself
// stays, as its ended task may still sit in its wait.
void timerProgramEnded(int rtpId)
{
    if (Service* service = serviceOf(rtpId, false)) {
        service->timers.clear();
        service->firing = 0;
    }
}

} // namespace detail

} // namespace vx
