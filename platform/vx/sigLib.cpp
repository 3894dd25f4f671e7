/*
 * Gives each program its own table of signal actions and carries signals between tasks on host
 * signals. Hardware faults arrive in onFault on the faulting thread; a signal sent to a task is
 * put in a slot by signalSend and picked up by onDeliver on that task's thread. Both end in
 * dispatch, as does raise, which calls a handler, ignores the signal, suspends the task or goes on
 * to the fatal hook. Handlers read programs and actions without a lock, so these records are never
 * freed. A static object installs the host handlers at start-up.
 */
#include "platform/vx/sigLib.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/vx/KernelSection.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

#ifdef ZELKO_SANITIZE
constexpr size_t kAltStackSize = 256 * 1024; // sanitized frames are much larger
#else
constexpr size_t kAltStackSize = 64 * 1024;
#endif

// Carries signals sent to a task; the handler finds the signal in a slot.
int hostDeliverSignal() { return SIGRTMIN + 7; }

struct ProgramSignals {
    int program = 0;
    std::atomic<const SigAction*> actions[VX_NSIG] = {}; // null: default
    ProgramSignals* next = nullptr;
};

// Read by signal handlers without a lock: entries are only ever added, and
// actions only replaced (the old ones kept, a handler may still read them).
std::atomic<ProgramSignals*>& programsHead()
{
    static std::atomic<ProgramSignals*> head{nullptr};
    return head;
}

// The acquire load pairs with the release store in programGet, so a reader sees each entry with
// its number and next pointer filled in. Null means that the program has no record, and dispatch
// then uses the defaults.
ProgramSignals* programFind(int program)
{
    for (ProgramSignals* p = programsHead().load(std::memory_order_acquire); p != nullptr; p = p->next) {
        if (p->program == program) {
            return p;
        }
    }
    return nullptr;
}

// Programs and actions are added under this lock, and kept for good.
struct Store {
    std::mutex mutex;
    // Deques, because adding at the end leaves the existing elements where they are; the list and
    // the action tables hold plain pointers to them. A vector would move them.
    std::deque<ProgramSignals> programs;
    std::deque<SigAction> actions;
};

Store& store()
{
    static Store* s = new Store;
    return *s;
}

ProgramSignals& programGet(int program)
{
    std::lock_guard<std::mutex> lock(store().mutex);
    // Looked up again under the lock, so that two tasks of one program cannot both add a record.
    if (ProgramSignals* p = programFind(program)) {
        return *p;
    }
    ProgramSignals& p = store().programs.emplace_back();
    p.program = program;
    p.next = programsHead().load();
    // Publishing comes last: from here on a handler on another thread can reach the entry.
    programsHead().store(&p, std::memory_order_release);
    return p;
}

const SigAction* actionKeep(const SigAction& act)
{
    std::lock_guard<std::mutex> lock(store().mutex);
    return &store().actions.emplace_back(act);
}

// The receiver travels with the signal: it may arrive before the new task
// has recorded itself.
struct Receiver {
    int program;
    detail::Tcb* task; // null for a host thread the platform did not start
};

// A sender claims a slot by setting busy, then fills in the rest; the receiving handler copies it
// out and clears busy. Between those two points no other sender writes to it.
struct Queued {
    std::atomic<int> busy{0};
    int sig = 0;
    int code = 0;
    sigval value{};
    Receiver receiver{};
};
constexpr int kQueuedMax = 256;

Queued* queuedSlots()
{
    static Queued* slots = new Queued[kQueuedMax];
    return slots;
}

std::atomic<detail::FatalSignalHook>& fatalHook()
{
    static std::atomic<detail::FatalSignalHook> hook{nullptr};
    return hook;
}

// The caller's task, recorded when it started; null for a host thread the
// platform did not start.
__attribute__((tls_model("initial-exec"))) thread_local detail::Tcb* tTask = nullptr;

// One per thread, destroyed when the thread ends. Memory stays null if the thread got no stack of
// its own, and the destructor then does nothing.
struct AltStack {
    void* memory = nullptr;
    stack_t previous{};
    ~AltStack()
    {
        if (memory != nullptr) {
            // The old stack goes back in place before the memory is unmapped, so that a signal
            // arriving in between does not run on unmapped pages.
            sigaltstack(&previous, nullptr);
            munmap(memory, kAltStackSize);
        }
    }
};
thread_local AltStack tAltStack;

void onTaskCreate(TASK_ID)
{
    tTask = &detail::tcbSelf();
    // A separate stack lets the fault handler run even when the fault is an overflow of the task's
    // own stack. If it cannot be set up, the task runs on without it.
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, &tAltStack.previous) != 0) {
        munmap(memory, kAltStackSize);
        return;
    }
    tAltStack.memory = memory;
}

// A host thread without a task counts as program 0.
Receiver self() { return Receiver{tTask != nullptr ? tTask->rtpId : 0, tTask}; }

void defaultFatal(const detail::FatalSignalInfo* info)
{
    char text[256];
    int n = snprintf(text, sizeof(text), "fatal signal %d in task %s (0x%x) of program %d, address %p\n", info->signo,
                     info->taskName, info->taskId, info->rtpId, info->addr);
    if (n > 0) {
        // snprintf returns the length the full text would have had, so the count is cut to the 255
        // characters that the buffer can hold.
        ssize_t written = write(STDERR_FILENO, text, std::min(static_cast<size_t>(n), sizeof(text) - 1));
        (void)written;
    }
    abort();
}

void fatal(const Receiver& receiver, const SigInfo& info, void* context)
{
    const detail::Tcb* task = receiver.task;
    // Takes the program from the receiver and not from the task, because onFault sets it to 0 for
    // a fault in kernel code.
    detail::FatalSignalInfo fatalInfo{receiver.program,
                                      task != nullptr ? task->id : 0,
                                      task != nullptr ? task->name.c_str() : "",
                                      info.signo,
                                      info.code,
                                      info.addr,
                                      context};
    detail::FatalSignalHook hook = fatalHook().load();
    if (hook == nullptr) {
        defaultFatal(&fatalInfo);
        return;
    }
    // What the kernel's policy creates (a bring-down timer) must not go with
    // the process it ends.
    detail::ActingForKernel forKernel;
    hook(&fatalInfo);
}

bool ignoredByDefault(int sig) { return sig == VX_SIGCHLD || sig == VX_SIGURG || sig == VX_SIGCONT; }

bool stopsByDefault(int sig)
{
    return sig == VX_SIGSTOP || sig == VX_SIGTSTP || sig == VX_SIGTTIN || sig == VX_SIGTTOU;
}

// The order of the tests matters: a handler comes first, even for a fault, then ignoring, then
// stopping, and what is left is fatal. It runs on the receiving task's own thread.
void dispatch(const Receiver& receiver, SigInfo& info, void* context)
{
    int sig = info.signo;
    ProgramSignals* signals = programFind(receiver.program);
    const SigAction* act = signals != nullptr ? signals->actions[sig].load() : nullptr;
    // Works on a copy, so one delivery sees one consistent action even if another task replaces it
    // meanwhile.
    SigAction action = act != nullptr ? *act : SigAction{VX_SIG_DFL, nullptr, 0};
    // The flag decides which of the two handler fields counts. With VX_SA_SIGINFO set and a null
    // infoHandler, the signal is not caught.
    bool withInfo = (action.flags & VX_SA_SIGINFO) != 0;
    bool caught =
        withInfo ? action.infoHandler != nullptr : action.handler != VX_SIG_DFL && action.handler != VX_SIG_IGN;
    if (caught) {
        // Reset before the handler is called, so a further signal of this number during the
        // handler already meets the default action.
        if ((action.flags & VX_SA_RESETHAND) != 0) {
            signals->actions[sig].store(nullptr);
        }
        withInfo ? action.infoHandler(sig, &info, context) : action.handler(sig);
        return;
    }
    // A fault is neither ignored nor turned into a stop: returning would run the faulting
    // instruction again and raise the same fault.
    bool fault = info.code == VX_SI_FAULT;
    if (!fault && (action.handler == VX_SIG_IGN || ignoredByDefault(sig))) {
        return;
    }
    if (!fault && stopsByDefault(sig)) {
        // Task 0 is the caller, so the task suspends itself here and goes on from this point when
        // it is resumed.
        taskSuspend(0);
        return;
    }
    fatal(receiver, info, context);
}

int vxSignalOfFault(int hostSig)
{
    switch (hostSig) {
    case SIGSEGV:
        return VX_SIGSEGV;
    case SIGBUS:
        return VX_SIGBUS;
    case SIGFPE:
        return VX_SIGFPE;
    // Stands for SIGILL, the remaining one of the four signals that Installer connects to onFault.
    default:
        return VX_SIGILL;
    }
}

void onFault(int hostSig, siginfo_t* si, void* context)
{
    // The handler may interrupt code between a failed call and its look at errno, so the value is
    // put back afterwards.
    int savedErrno = errno;
    SigInfo info{vxSignalOfFault(hostSig), VX_SI_FAULT, si->si_addr, {0}};
    Receiver receiver = self();
    // A fault in kernel code run for a process is the kernel's.
    if (detail::inKernelSection()) {
        receiver.program = 0;
    }
    dispatch(receiver, info, context);
    errno = savedErrno;
}

void onDeliver(int, siginfo_t* si, void* context)
{
    int index = si->si_value.sival_int;
    // The index comes from the signal itself, so sender and range are tested before it is used to
    // reach a slot.
    if (si->si_code != SI_QUEUE || si->si_pid != getpid() || index < 0 || index >= kQueuedMax) {
        return; // not sent by this platform
    }
    int savedErrno = errno;
    Queued& slot = queuedSlots()[index];
    SigInfo info{slot.sig, slot.code, nullptr, slot.value};
    Receiver receiver = slot.receiver;
    // Freed before dispatch, since the handler may run for long, suspend the task or never return.
    // The release store keeps the copying above it ahead of any reuse.
    slot.busy.store(0, std::memory_order_release);
    dispatch(receiver, info, context);
    errno = savedErrno;
}

void installHost(int hostSig, void (*handler)(int, siginfo_t*, void*), int flags)
{
    struct ::sigaction sa {};
    sa.sa_sigaction = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | flags;
    ::sigaction(hostSig, &sa, nullptr);
}

// Faults are caught from the start, before any program installs a handler.
struct Installer {
    Installer()
    {
        // Allocates the slots now, so that onDeliver never has to allocate inside a signal
        // handler.
        queuedSlots();
        taskCreateHookAdd(onTaskCreate);
        for (int hostSig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            installHost(hostSig, onFault, 0);
        }
        // SA_RESTART lets many interrupted host calls carry on after the handler instead of
        // failing with EINTR.
        installHost(hostDeliverSignal(), onDeliver, SA_RESTART);
    }
} gInstaller;

// Excludes 0, which signalSend handles by itself, and keeps the index inside the actions array.
bool valid(int sig) { return sig > 0 && sig < VX_NSIG; }

// Sends slot `index` to the task's thread, once the thread runs as that task
// (a handler then sees its own task, not a stranger's).
bool hostSend(const detail::Tcb& tcb, int index)
{
    pid_t tid = 0;
    // A zero hostTid means that the thread has not recorded itself yet. The test of ended stops
    // the wait for a task that is over.
    while ((tid = tcb.hostTid.load()) == 0) {
        if (tcb.ended) {
            return false;
        }
        sched_yield(); // the new thread needs a processor to start, perhaps this one
    }
    siginfo_t info{};
    info.si_signo = hostDeliverSignal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = index;
    // Addresses one thread, where the host's sigqueue addresses the whole process. The code and
    // process id set above are what onDeliver checks.
    return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, info.si_signo, &info) == 0;
}

} // namespace

STATUS sigaction(int sig, const SigAction* act, SigAction* oldAct)
{
    // VX_SIGKILL and VX_SIGSTOP cannot be given an action, but with a null act their current one
    // can still be read.
    if (!valid(sig) || (act != nullptr && (sig == VX_SIGKILL || sig == VX_SIGSTOP))) {
        return errorWith(EINVAL);
    }
    // Actions belong to the current program, so a change holds for all of its tasks.
    ProgramSignals& signals = programGet(detail::currentProgram());
    const SigAction* previous = signals.actions[sig].load();
    if (oldAct != nullptr) {
        *oldAct = previous != nullptr ? *previous : SigAction{VX_SIG_DFL, nullptr, 0};
    }
    if (act != nullptr) {
        signals.actions[sig].store(actionKeep(*act));
    }
    return OK;
}

SigHandler signal(int sig, SigHandler handler)
{
    SigAction act{handler, nullptr, 0};
    SigAction old{};
    if (sigaction(sig, &act, &old) != OK) {
        return VX_SIG_ERR;
    }
    if ((old.flags & VX_SA_SIGINFO) != 0) {
        return reinterpret_cast<SigHandler>(reinterpret_cast<void (*)()>(old.infoHandler));
    }
    return old.handler;
}

STATUS kill(TASK_ID tid, int sig) { return detail::signalSend(tid, sig, VX_SI_USER, sigval{0}); }

STATUS sigqueue(TASK_ID tid, int sig, sigval value) { return detail::signalSend(tid, sig, VX_SI_QUEUE, value); }

// Runs the action directly on the calling thread, without a slot or host signal, so a handler has
// finished when this returns. The handler gets a null context.
STATUS raise(int sig)
{
    if (!valid(sig)) {
        return errorWith(EINVAL);
    }
    SigInfo info{sig, VX_SI_USER, nullptr, {0}};
    detail::Tcb& task = detail::tcbSelf();
    dispatch(Receiver{task.rtpId, &task}, info, nullptr);
    return OK;
}

namespace detail {

void fatalSignalHookSet(FatalSignalHook hook) { fatalHook().store(hook); }

// The record stays: handlers read it without a lock.
void signalProgramEnded(int rtpId)
{
    ProgramSignals* signals = programFind(rtpId);
    if (signals == nullptr) {
        return;
    }
    // Back to the defaults, so a program that later runs under the same number does not inherit
    // handlers.
    for (auto& action : signals->actions) {
        action.store(nullptr);
    }
}

STATUS signalSend(TASK_ID tid, int sig, int code, sigval value)
{
    if (sig < 0 || sig >= VX_NSIG) {
        return errorWith(EINVAL);
    }
    TcbPtr tcb = tcbFind(tid);
    if (!tcb) {
        return errorWith(ESRCH);
    }
    // Signal 0 sends nothing; coming after the lookup, it tells the caller whether the task
    // exists.
    if (sig == 0) {
        return OK;
    }
    for (int i = 0; i < kQueuedMax; ++i) {
        Queued& slot = queuedSlots()[i];
        // The exchange tests and claims in one step, so two senders cannot get the same slot.
        if (slot.busy.exchange(1) != 0) {
            continue;
        }
        slot.sig = sig;
        slot.code = code;
        slot.value = value;
        slot.receiver = Receiver{tcb->rtpId, tcb.get()};
        if (!hostSend(*tcb, i)) {
            // Nothing was sent, so no handler will free the slot; without this it would be lost
            // for good.
            slot.busy.store(0);
            return errorWith(EAGAIN);
        }
        return OK;
    }
    // All 256 slots are waiting for their handlers; the signal is not queued, and the caller may
    // try again.
    return errorWith(EAGAIN);
}

} // namespace detail

} // namespace vx
