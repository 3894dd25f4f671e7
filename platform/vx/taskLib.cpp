#include "platform/vx/taskLib.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/vx/Futex.h"
#include "platform/vx/HostNice.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/KernelSection.h"
#include "platform/vx/KnownMappings.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/scMemVal.h"
#include "platform/vx/tickLib.h"

// Where the C library found the main thread's stack at start.
extern "C" void* __libc_stack_end;

namespace vx {
namespace detail {
namespace {

// Stops a task in place: its handler blocks until the task is resumed, or
// forever once the task has been deleted. A call, not a constant: other
// modules' static objects may reach tasks before this file's are built.
int stopSignal() { return SIGRTMIN + 6; }

constexpr size_t kMinStack = 64 * 1024;
#ifdef ZELKO_SANITIZE
constexpr size_t kStackFactor = 4; // sanitized frames are much larger
#else
constexpr size_t kStackFactor = 1;
#endif

constexpr int kAllWaiters = INT_MAX;
// How long a stopper sleeps before it looks again whether its stop arrived.
constexpr std::chrono::milliseconds kStopAckPoll{1};

// A hook and the program that added it, which takes it along when it ends.
struct Hook {
    TaskHook hook;
    int program;
};

struct Registry {
    std::mutex mutex;
    std::map<TASK_ID, TcbPtr> tasks; // live tasks, in creation order
    TASK_ID nextId = 0x10000;
    std::vector<Hook> createHooks;
    std::vector<Hook> deleteHooks;
    int failCount = 0;      // creations still to refuse
    std::string failPrefix; // of the names refused; empty for any
};

Registry& registry()
{
    // Outlives every thread. Platform threads walk it at any time (the host
    // nice keeper): a fork waits for the walk, so that the child never
    // inherits it locked.
    static Registry* r = [] {
        pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                       [] { registry().mutex.unlock(); });
        return new Registry;
    }();
    return *r;
}

constexpr uintptr_t kPage = 4096;
// The host maps this much of the main thread's stack below its start at
// once (unless the stack limit is about as small), and a stack mapping
// never shrinks.
constexpr uintptr_t kMainStackAtStart = 128 * 1024;

bool onMainThread() { return syscall(SYS_gettid) == getpid(); }

struct StackRange {
    uintptr_t low;
    uintptr_t high;
};

// The main thread's stack grows on demand: what lies between the caller's
// frame, or the part mapped at start, and its top is surely there.
StackRange mainThreadStack()
{
    char here;
    StackRange stack{reinterpret_cast<uintptr_t>(&here) & ~(kPage - 1), reinterpret_cast<uintptr_t>(__libc_stack_end)};
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur >= 2 * kMainStackAtStart) {
        stack.low = std::min((stack.high & ~(kPage - 1)) - kMainStackAtStart, stack.low);
    }
    return stack;
}

// Not for the main thread: the C library would read the host's map file to
// find that one.
StackRange threadStack()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return {0, 0};
    }
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    return {reinterpret_cast<uintptr_t>(base), reinterpret_cast<uintptr_t>(base) + size};
}

// The calling thread's stack, as a mapping that lives as long as the
// thread; its pointer checks read the bounds from its own record.
void recordStack(Tcb& tcb)
{
    StackRange stack = onMainThread() ? mainThreadStack() : threadStack();
    tcb.stackLow = stack.low;
    tcb.stackHigh = stack.high;
    threadSelf().stackLow = stack.low;
    threadSelf().stackHigh = stack.high;
    knownMappingAdd(reinterpret_cast<void*>(stack.low), stack.high - stack.low, SC_PROT_READ | SC_PROT_WRITE);
}

// Before the host may take the stack back.
void forgetStack(const Tcb& tcb)
{
    if (tcb.stackHigh != 0) {
        knownMappingsRemove(reinterpret_cast<void*>(tcb.stackLow), tcb.stackHigh - tcb.stackLow);
    }
}

// The end of a thread's hold on its task: the thread no longer knows a
// task (its record may go now), and an adopted one is unregistered.
void releaseHold(const TcbPtr& tcb)
{
    threadSelf().taskReleased = true;
    threadSelf().tcb = nullptr;
    if (tcb && tcb->adopted) {
        (void)taskNotReady(*tcb);
        tcb->ended = true;
        forgetStack(*tcb);
        DeferredLock<std::mutex> lock(registry().mutex);
        registry().tasks.erase(tcb->id);
    }
}

// Holds the caller's task until the thread's thread-local objects go. The
// process's static destructors run on the main thread after its
// thread-local storage ends, and take semaphores as its task: the main
// thread's record stays registered until the process ends.
struct SelfHolder {
    TcbPtr tcb;
    ~SelfHolder()
    {
        if (!onMainThread()) {
            releaseHold(tcb);
        }
    }
};
thread_local SelfHolder tSelf;

// A thread that calls in again after its hold ended (from its last
// thread-local destructors) is adopted anew and held by a key, whose
// destructor runs after those.
pthread_key_t lateHoldKey()
{
    static const pthread_key_t key = [] {
        pthread_key_t made;
        pthread_key_create(&made, [](void* hold) {
            std::unique_ptr<TcbPtr> tcb(static_cast<TcbPtr*>(hold));
            releaseHold(*tcb);
        });
        return made;
    }();
    return key;
}

void hold(const TcbPtr& tcb)
{
    if (threadSelf().taskReleased) {
        pthread_setspecific(lateHoldKey(), new TcbPtr(tcb));
    } else {
        tSelf.tcb = tcb;
    }
    threadSelf().taskId = tcb->id;
    threadSelf().boundCore = &tcb->boundCore;
    threadSelf().tcb = tcb.get();
}

// The caller's record as held (null before it has one).
TcbPtr held()
{
    if (!threadSelf().taskReleased) {
        return tSelf.tcb;
    }
    const auto* late = static_cast<const TcbPtr*>(pthread_getspecific(lateHoldKey()));
    return late != nullptr ? *late : nullptr;
}

// Acknowledges every stop it observes, also one that began again while the
// thread was still waking from the last: its stopper waits for that.
void waitWhileStopped(Tcb& tcb)
{
    for (;;) {
        int s = tcb.suspended.load();
        if (s == 0 && !tcb.deleted) {
            return;
        }
        tcb.stopAck.store(1);
        futexWake(&tcb.stopAck, kAllWaiters);
        futexWait(tcb.suspended, s, nullptr);
    }
}

void stopHere()
{
    if (Tcb* self = tcbOfCaller()) {
        waitWhileStopped(*self);
    }
}

void onStopSignal(int)
{
    int savedErrno = errno;
    if (tStopsDeferred > 0) {
        tStopPending = 1;
    } else {
        stopHere();
    }
    errno = savedErrno;
}

void installStopHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = onStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(stopSignal(), &sa, nullptr);
    });
}

// The host CPUs the process may run on.
std::vector<int> allowedHostCpus()
{
    std::vector<int> allowed;
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
            allowed.push_back(c);
        }
    }
    return allowed;
}

// The host CPUs that stand for the board's cores.
std::vector<int> chooseHostCpus(const std::vector<int>& allowed)
{
    std::vector<int> chosen;
    if (const char* named = getenv("ZELKO_CPUS")) {
        for (const char* p = named; *p != '\0' && chosen.size() < kBoardCores;) {
            char* end = nullptr;
            long c = strtol(p, &end, 10);
            if (end == p) {
                break;
            }
            chosen.push_back(static_cast<int>(c));
            p = (*end == ',') ? end + 1 : end;
        }
    }
    if (chosen.empty() && !allowed.empty()) {
        // Instances side by side start at different CPUs.
        size_t start = (static_cast<size_t>(getpid()) * kBoardCores) % allowed.size();
        for (size_t i = 0; i < kBoardCores; ++i) {
            chosen.push_back(allowed[(start + i) % allowed.size()]);
        }
    }
    while (chosen.size() < kBoardCores) {
        chosen.push_back(chosen.empty() ? 0 : chosen.back());
    }
    return chosen;
}

// The board core of each host CPU, for the core-id call of an unbound
// task: the first core that stands for it, otherwise the CPU's number
// modulo the board's cores.
struct HostCpuMap {
    std::vector<int> cpus;             // by board core
    unsigned char coreOf[CPU_SETSIZE]; // by host CPU
    cpu_set_t offBoard;                // the allowed CPUs no core stands for; the cores' when none
};

cpu_set_t offBoardCpus(const std::vector<int>& allowed, const std::vector<int>& board)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : allowed) {
        if (std::find(board.begin(), board.end(), cpu) == board.end()) {
            CPU_SET(cpu, &set);
        }
    }
    if (CPU_COUNT(&set) == 0) {
        for (const int cpu : board) {
            CPU_SET(cpu, &set);
        }
    }
    return set;
}

// Kept for good: threads may ask after static destruction.
const HostCpuMap& hostCpuMap()
{
    static const HostCpuMap* map = [] {
        const std::vector<int> allowed = allowedHostCpus();
        auto* m = new HostCpuMap{chooseHostCpus(allowed), {}, {}};
        m->offBoard = offBoardCpus(allowed, m->cpus);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            m->coreOf[cpu] = static_cast<unsigned char>(cpu % kBoardCores);
        }
        for (int core = kBoardCores - 1; core >= 0; --core) {
            int cpu = m->cpus[static_cast<size_t>(core)];
            if (cpu >= 0 && cpu < CPU_SETSIZE) {
                m->coreOf[cpu] = static_cast<unsigned char>(core);
            }
        }
        return m;
    }();
    return *map;
}

const std::vector<int>& hostCpus() { return hostCpuMap().cpus; }

// The host CPUs of the board cores in the mask; all of them for no core.
cpu_set_t hostCpuSet(cpuset_t mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned core = 0; core < kBoardCores; ++core) {
        if (mask == 0 || (mask & (1u << core)) != 0) {
            CPU_SET(hostCpus()[core], &set);
        }
    }
    return set;
}

void applyAffinity(pthread_t thread, cpuset_t mask)
{
    cpu_set_t set = hostCpuSet(mask);
    pthread_setaffinity_np(thread, sizeof(set), &set);
}

// The record's mask, and its core when the mask names exactly one.
void recordAffinity(Tcb& tcb, cpuset_t mask)
{
    tcb.cpuMask = mask;
    tcb.boundCore = (mask != 0 && (mask & (mask - 1)) == 0) ? __builtin_ctz(mask) : -1;
}

void runHooks(const std::vector<Hook>& which, TASK_ID tid)
{
    std::vector<Hook> hooks;
    {
        DeferredLock<std::mutex> lock(registry().mutex);
        hooks = which;
    }
    for (const Hook& hook : hooks) {
        hook.hook(tid);
    }
}

void unregister(Tcb& tcb)
{
    tcb.ended = true;
    DeferredLock<std::mutex> lock(registry().mutex);
    registry().tasks.erase(tcb.id);
}

// Normal end of a task, in its own context.
void finishSelf(Tcb& tcb)
{
    if (tcb.ended.exchange(true)) {
        return;
    }
    runHooks(registry().deleteHooks, tcb.id);
    unregister(tcb);
}

void markExited(Tcb& tcb)
{
    (void)taskNotReady(tcb);
    forgetStack(tcb);
    tcb.exited = true;
    futexWake(&tcb.stopAck, kAllWaiters);
}

// Stops another task's thread in its signal handler; returns once it has
// stopped or has finished by itself. A task already stopped is only woken
// to see why (it may have been deleted meanwhile).
void stopThread(Tcb& tcb)
{
    tcb.stopAck = 0;
    if (tcb.suspended.exchange(1) != 0) {
        futexWake(&tcb.suspended, kAllWaiters);
        return;
    }
    while (tcb.hostTid == 0 && !tcb.exited) {
        sched_yield(); // the new thread needs a processor to start, perhaps this one
    }
    if (tcb.exited || pthread_kill(tcb.thread, stopSignal()) != 0) {
        return;
    }
    while (tcb.stopAck.load() == 0 && !tcb.exited) {
        const auto deadline = std::chrono::steady_clock::now() + kStopAckPoll;
        futexWait(tcb.stopAck, 0, &deadline);
        // A thread still waiting out the previous stop may have slept
        // through the resume in between: wake it to see and acknowledge
        // this one.
        futexWake(&tcb.suspended, kAllWaiters);
    }
}

void* trampoline(void* arg)
{
    TcbPtr tcb = *static_cast<TcbPtr*>(arg);
    delete static_cast<TcbPtr*>(arg);
    hold(tcb);
    tcb->thread = pthread_self();
    recordStack(*tcb);
    tcb->hostTid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    // The task's name on the host's thread too, for the host's profilers.
    pthread_setname_np(tcb->thread, tcb->name.substr(0, 15).c_str());
    if (tcb->cpuMask != 0) {
        applyAffinity(tcb->thread, tcb->cpuMask);
    }
    // The host allows raising urgency only to privileged users; the
    // recorded priority is what the firmware reads either way.
    applyNiceNow(*tcb);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, stopSignal());
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);

    taskReady(*tcb);
    runHooks(registry().createHooks, tcb->id);
    _Vx_usr_arg_t* a = tcb->args;
    tcb->entry(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    finishSelf(*tcb);
    markExited(*tcb);
    return nullptr;
}

// Takes one refusal of the fault knob when it applies to this name.
bool creationRefused(const std::string& name)
{
    DeferredLock<std::mutex> lock(registry().mutex);
    Registry& r = registry();
    if (r.failCount == 0 || name.compare(0, r.failPrefix.size(), r.failPrefix) != 0) {
        return false;
    }
    r.failCount -= 1;
    return true;
}

} // namespace

__attribute__((tls_model("initial-exec"))) __thread volatile sig_atomic_t tStopsDeferred = 0;
__attribute__((tls_model("initial-exec"))) __thread volatile sig_atomic_t tStopPending = 0;

void stopDeferredNow()
{
    tStopPending = 0;
    Tcb* self = tcbOfCaller();
    if (self == nullptr) {
        return;
    }
    // What a section's end left for the lock's release.
    if (self->sectionDepth.load(std::memory_order_relaxed) == 0 &&
        (self->sectionRequest.load(std::memory_order_acquire) & kSectionPendingMask) != 0) {
        sectionLeaveAct(*self);
    }
    waitWhileStopped(*self);
}

__attribute__((tls_model("initial-exec"))) __thread ThreadSelf tThreadSelf = {};

Tcb& tcbAdopt()
{
    installStopHandler();
    auto tcb = std::make_shared<Tcb>();
    tcb->adopted = true;
    tcb->readyOn = kReadyUnknown;
    tcb->platformThread = threadSelf().platformThread;
    tcb->priority = 100;
    tcb->thread = pthread_self();
    tcb->hostTid = static_cast<pid_t>(syscall(SYS_gettid));
    recordStack(*tcb);
    {
        DeferredLock<std::mutex> lock(registry().mutex);
        tcb->id = registry().nextId++;
        char name[32];
        snprintf(name, sizeof(name), "tHost%d", tcb->id);
        tcb->name = name;
        registry().tasks[tcb->id] = tcb;
    }
    hold(tcb);
    return *tcb;
}

TcbPtr tcbFind(TASK_ID tid)
{
    if (tid == 0) {
        tcbSelf();
        return held();
    }
    DeferredLock<std::mutex> lock(registry().mutex);
    auto it = registry().tasks.find(tid);
    return it == registry().tasks.end() ? nullptr : it->second;
}

TASK_ID spawnTask(const SpawnRequest& request)
{
    if (request.entry == nullptr) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    if (request.priority < kTaskPriorityMin || request.priority > kTaskPriorityMax) {
        return errorWith(S_taskLib_ILLEGAL_PRIORITY);
    }
    const std::string name = request.name != nullptr ? request.name : "";
    if (creationRefused(name)) {
        return errorWith(S_memLib_NOT_ENOUGH_MEMORY);
    }
    installStopHandler();
    auto tcb = std::make_shared<Tcb>();
    tcb->name = name;
    tcb->priority = request.priority;
    tcb->options = request.options;
    tcb->stackSize = request.stackSize;
    tcb->entry = request.entry;
    std::copy(std::begin(request.args), std::end(request.args), tcb->args);
    tcb->rtpId = request.rtpId;
    recordAffinity(*tcb, request.cpuMask);
    {
        DeferredLock<std::mutex> lock(registry().mutex);
        tcb->id = registry().nextId++;
        if (tcb->name.empty()) {
            tcb->name = "t" + std::to_string(tcb->id);
        }
        registry().tasks[tcb->id] = tcb;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max(request.stackSize, kMinStack) * kStackFactor);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The thread starts where its task may run, not elsewhere first.
    cpu_set_t set = hostCpuSet(request.cpuMask);
    pthread_attr_setaffinity_np(&attr, sizeof(set), &set);

    // The new thread starts with the stop signal blocked, until it knows
    // its own task.
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, stopSignal());
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    auto* arg = new TcbPtr(tcb);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, trampoline, arg);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        unregister(*tcb);
        return errorWith(rc);
    }
    return tcb->id;
}

void taskProgramHooksRemove(int rtpId)
{
    auto added = [rtpId](const Hook& hook) { return hook.program == rtpId; };
    DeferredLock<std::mutex> lock(registry().mutex);
    std::erase_if(registry().createHooks, added);
    std::erase_if(registry().deleteHooks, added);
}

void tcbForEach(void (*fn)(Tcb& tcb, void* context), void* context)
{
    DeferredLock<std::mutex> lock(registry().mutex);
    for (auto& [id, tcb] : registry().tasks) {
        if (!tcb->ended) {
            fn(*tcb, context);
        }
    }
}

bool tcbAny(bool (*test)(const Tcb& tcb, const void* context), const void* context)
{
    DeferredLock<std::mutex> lock(registry().mutex);
    for (auto& [id, tcb] : registry().tasks) {
        if (!tcb->ended && test(*tcb, context)) {
            return true;
        }
    }
    return false;
}

STATUS taskSuspendNow(Tcb& tcb)
{
    stopThread(tcb);
    return OK;
}

STATUS taskDeleteNow(Tcb& tcb)
{
    if (tcb.ended.exchange(true)) {
        return errorWith(S_objLib_OBJ_DELETED);
    }
    runHooks(registry().deleteHooks, tcb.id);
    unregister(tcb);
    tcb.deleted = true;
    // Return once the task has stopped for good.
    stopThread(tcb);
    return OK;
}

} // namespace detail

using detail::Tcb;
using detail::tcbFind;
using detail::tcbSelf;

TASK_ID taskSpawn(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry, _Vx_usr_arg_t a1,
                  _Vx_usr_arg_t a2, _Vx_usr_arg_t a3, _Vx_usr_arg_t a4, _Vx_usr_arg_t a5, _Vx_usr_arg_t a6,
                  _Vx_usr_arg_t a7, _Vx_usr_arg_t a8, _Vx_usr_arg_t a9, _Vx_usr_arg_t a10)
{
    // As on the board, a new task runs where its creator may; a host thread
    // that is no task yet is bound nowhere.
    const Tcb* creator = detail::tcbOfCaller();
    detail::SpawnRequest request{name,
                                 priority,
                                 options,
                                 stackSize,
                                 entry,
                                 {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10},
                                 tcbSelf().rtpId,
                                 creator != nullptr ? creator->cpuMask.load() : 0};
    return detail::spawnTask(request);
}

namespace detail {

TASK_ID taskIdAdopted() { return tcbAdopt().id; }

} // namespace detail

STATUS taskIdVerify(TASK_ID tid) { return tcbFind(tid) ? OK : errorWith(S_objLib_OBJ_ID_ERROR); }

const char* taskName(TASK_ID tid)
{
    detail::TcbPtr tcb = tcbFind(tid);
    // The name stays valid as long as the task: ended tasks answer null.
    return tcb ? tcb->name.c_str() : nullptr;
}

TASK_ID taskNameToId(const char* name)
{
    detail::DeferredLock<std::mutex> lock(detail::registry().mutex);
    for (auto& [id, tcb] : detail::registry().tasks) {
        if (name != nullptr && tcb->name == name) {
            return id;
        }
    }
    errno = S_taskLib_NAME_NOT_FOUND;
    return TASK_ID_ERROR;
}

STATUS taskInfoGet(TASK_ID tid, TASK_DESC* desc)
{
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb || desc == nullptr) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    *desc = TASK_DESC{};
    desc->td_id = tcb->id;
    desc->td_name = tcb->name.c_str();
    desc->td_priority = tcb->priority;
    desc->td_status = tcb->suspended ? WIND_SUSPEND : WIND_READY;
    desc->td_options = tcb->options;
    desc->td_entry = tcb->entry;
    desc->td_stackSize = tcb->stackSize;
    desc->td_affinity = tcb->cpuMask;
    desc->td_rtpId = tcb->rtpId;
    desc->td_hostTid = tcb->hostTid;
    desc->td_cpuIndex = (tcb.get() == &tcbSelf()) ? static_cast<int>(vxCpuIndexGet()) : -1;
    if (desc->td_cpuIndex < 0) {
        cpuset_t mask = tcb->cpuMask;
        desc->td_cpuIndex = (mask != 0 && (mask & (mask - 1)) == 0) ? __builtin_ctz(mask) : 0;
    }
    return OK;
}

STATUS taskPriorityGet(TASK_ID tid, int* priority)
{
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb || priority == nullptr) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    *priority = tcb->priority;
    return OK;
}

STATUS taskPrioritySet(TASK_ID tid, int priority)
{
    if (priority < kTaskPriorityMin || priority > kTaskPriorityMax) {
        return errorWith(S_taskLib_ILLEGAL_PRIORITY);
    }
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    tcb->priority.store(priority);
    detail::niceFollowsLater(*tcb);
    return OK;
}

STATUS taskSuspend(TASK_ID tid)
{
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    if (tcb.get() == &tcbSelf()) {
        tcb->suspended = 1;
        detail::waitWhileStopped(*tcb);
        return OK;
    }
    return detail::endOrStopOther(tcb, detail::kSectionStop);
}

STATUS taskResume(TASK_ID tid)
{
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    tcb->suspended = 0;
    detail::futexWake(&tcb->suspended, detail::kAllWaiters);
    return OK;
}

BOOL taskIsSuspended(TASK_ID tid)
{
    detail::TcbPtr tcb = tcbFind(tid);
    return (tcb && tcb->suspended) ? TRUE : FALSE;
}

STATUS taskDelete(TASK_ID tid)
{
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    if (tcb.get() == &tcbSelf()) {
        detail::finishSelf(*tcb);
        if (tcb->adopted) {
            // A host thread that was never spawned keeps its own life.
            return OK;
        }
        detail::markExited(*tcb);
        pthread_exit(nullptr);
    }
    return detail::endOrStopOther(tcb, detail::kSectionEnd);
}

STATUS taskDelay(int ticks)
{
    detail::deviceWorkBeforeWait(WAIT_FOREVER); // even a delay of no ticks leaves the processor
    if (ticks <= 0) {
        sched_yield(); // a delay of no ticks lets the other ready tasks run
        return OK;
    }
    detail::BlockedWait blocked;
    std::this_thread::sleep_until(tickDeadline(ticks));
    return OK;
}

STATUS taskCpuAffinitySet(TASK_ID tid, cpuset_t mask)
{
    if ((mask >> kBoardCores) != 0) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    detail::recordAffinity(*tcb, mask);
    if (tcb->boundCore >= 0) {
        detail::taskReadyMoves(*tcb, tcb->boundCore);
    }
    // A task not yet running applies its mask when it starts.
    if (tcb->hostTid != 0) {
        detail::applyAffinity(tcb->thread, mask);
    }
    return OK;
}

STATUS taskCpuAffinityGet(TASK_ID tid, cpuset_t* mask)
{
    // The caller's own record cannot end under it: no lookup, no reference.
    // A thread not adopted yet, or whose hold on its record has ended (its
    // last destructors run), is bound to no core.
    if (tid == 0 && mask != nullptr) {
        const detail::Tcb* self = detail::tcbOfCaller();
        *mask = self != nullptr ? self->cpuMask.load(std::memory_order_relaxed) : 0;
        return OK;
    }
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb || mask == nullptr) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    *mask = tcb->cpuMask;
    return OK;
}

namespace {
std::recursive_mutex& cpuLockMutex()
{
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}
} // namespace

void taskCpuLock() { cpuLockMutex().lock(); }
void taskCpuUnlock() { cpuLockMutex().unlock(); }

int taskIdListGet(TASK_ID ids[], int maxIds)
{
    detail::DeferredLock<std::mutex> lock(detail::registry().mutex);
    int n = 0;
    for (auto& entry : detail::registry().tasks) {
        if (n >= maxIds) {
            break;
        }
        ids[n++] = entry.first;
    }
    return n;
}

UINT64 taskCpuTimeGet(TASK_ID tid)
{
    detail::TcbPtr tcb = tcbFind(tid);
    if (!tcb) {
        return 0;
    }
    clockid_t clock;
    timespec ts{};
    if (tcb->hostTid == 0 || pthread_getcpuclockid(tcb->thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
        return 0;
    }
    return static_cast<UINT64>(ts.tv_sec) * 1000000000ull + static_cast<UINT64>(ts.tv_nsec);
}

unsigned vxCpuConfiguredGet() { return kBoardCores; }

unsigned vxCpuIndexGet()
{
    int bound = tcbSelf().boundCore.load(std::memory_order_relaxed);
    if (bound >= 0) {
        return static_cast<unsigned>(bound);
    }
    int cpu = sched_getcpu();
    return cpu >= 0 && cpu < CPU_SETSIZE ? detail::hostCpuMap().coreOf[cpu] : 0;
}

int vxCpuHostCpu(unsigned core) { return detail::hostCpus()[core % kBoardCores]; }

void vxBindOffBoard()
{
    const cpu_set_t& set = detail::hostCpuMap().offBoard;
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

namespace {
STATUS hookAdd(std::vector<detail::Hook>& hooks, TaskHook hook)
{
    int program = detail::currentProgram();
    detail::DeferredLock<std::mutex> lock(detail::registry().mutex);
    if (hook == nullptr) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    hooks.push_back(detail::Hook{hook, program});
    return OK;
}

STATUS hookDelete(std::vector<detail::Hook>& hooks, TaskHook hook)
{
    detail::DeferredLock<std::mutex> lock(detail::registry().mutex);
    auto it = std::find_if(hooks.begin(), hooks.end(), [hook](const detail::Hook& h) { return h.hook == hook; });
    if (it == hooks.end()) {
        return errorWith(S_objLib_OBJ_NOT_FOUND);
    }
    hooks.erase(it);
    return OK;
}
} // namespace

STATUS taskCreateHookAdd(TaskHook hook) { return hookAdd(detail::registry().createHooks, hook); }
STATUS taskCreateHookDelete(TaskHook hook) { return hookDelete(detail::registry().createHooks, hook); }
STATUS taskDeleteHookAdd(TaskHook hook) { return hookAdd(detail::registry().deleteHooks, hook); }
STATUS taskDeleteHookDelete(TaskHook hook) { return hookDelete(detail::registry().deleteHooks, hook); }

void taskSpawnFailNext(int count, const char* namePrefix)
{
    detail::DeferredLock<std::mutex> lock(detail::registry().mutex);
    detail::registry().failCount = std::max(count, 0);
    detail::registry().failPrefix = namePrefix != nullptr ? namePrefix : "";
}

} // namespace vx
