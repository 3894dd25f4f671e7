#include "platform/vx/KernelSection.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "platform/vx/TaskControl.h"

namespace vx::detail {
namespace {

// What waits in the low bits of Tcb::section.
enum Pending : UINT32 { None, Stop, End };

// Tcb::section: the depth of the task's kernel sections above a bit set
// while a stopper acts on the task outside any section, above the stop or
// end that waits for the outermost section to end. One word, so that a
// stopper publishes its request and learns the depth in one step, and a
// section is entered and left with one atomic operation each.
constexpr UINT32 kPendingMask = 0x3;
constexpr UINT32 kStopping = 0x4;
constexpr UINT32 kDepthUnit = 0x8;

UINT32 depthOf(UINT32 section) { return section / kDepthUnit; }
UINT32 pendingOf(UINT32 section) { return section & kPendingMask; }

// An end asked for before stays asked for.
UINT32 withRequest(UINT32 section, Pending what)
{
    return pendingOf(section) == End ? section : (section & ~kPendingMask) | what;
}

// Read from signal handlers: the platform library is loaded at start, so
// its thread-local storage is static.
__attribute__((tls_model("initial-exec"))) thread_local int tActing = 0;

void* deleteTask(void* arg)
{
    taskDelete(static_cast<TASK_ID>(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

void act(UINT32 pending)
{
    if (pending == End) {
        taskEndSelf();
    }
    if (pending == Stop) {
        taskSuspend(0);
    }
}

} // namespace

// Another thread deletes the caller, which parks for good: its stack is not
// unwound, so nothing of what it was doing runs on after its end.
[[noreturn]] void taskEndSelf()
{
    TASK_ID self = tcbSelf().id;
    pthread_t helper;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    if (pthread_create(&helper, &attr, deleteTask, reinterpret_cast<void*>(static_cast<intptr_t>(self))) != 0) {
        taskDelete(0);
    }
    pthread_attr_destroy(&attr);
    for (;;) {
        pause();
    }
}

// Entering waits while a stopper acts on the task: its stop arrives meanwhile.
KernelSection::KernelSection()
{
    Tcb& self = tcbSelf();
    while ((self.section.fetch_add(kDepthUnit, std::memory_order_acquire) & kStopping) != 0) {
        self.section.fetch_sub(kDepthUnit, std::memory_order_relaxed);
        while ((self.section.load(std::memory_order_acquire) & kStopping) != 0) {
            sched_yield();
        }
    }
    if (!self.deleted) {
        return;
    }
    // Deleted meanwhile: the stop signal is on its way and parks the task.
    for (;;) {
        pause();
    }
}

KernelSection::~KernelSection()
{
    Tcb& self = tcbSelf();
    UINT32 section = self.section.load(std::memory_order_relaxed);
    UINT32 left;
    do {
        left = section - kDepthUnit;
        if (depthOf(left) == 0) {
            left &= ~kPendingMask;
        }
    } while (!self.section.compare_exchange_weak(section, left, std::memory_order_release, std::memory_order_relaxed));
    if (depthOf(left) == 0) {
        act(pendingOf(section));
    }
}

bool inKernelSection()
{
    const Tcb* self = tcbOfCaller();
    return self != nullptr && depthOf(self->section.load(std::memory_order_relaxed)) > 0;
}

ActingForKernel::ActingForKernel() { ++tActing; }

ActingForKernel::~ActingForKernel() { --tActing; }

int currentProgram() { return inKernelSection() || tActing > 0 ? 0 : tcbSelf().rtpId; }

namespace {

// The caller itself: at the end of its outermost section, or now.
void requestSelf(Tcb& self, Pending what)
{
    UINT32 section = self.section.load(std::memory_order_relaxed);
    while (depthOf(section) > 0) {
        if (self.section.compare_exchange_weak(section, withRequest(section, what), std::memory_order_relaxed)) {
            return;
        }
    }
    act(what);
}

// Another task: inside a section the request waits for it to end; outside
// the stopper acts at once, keeping the task out of sections meanwhile.
void endOrStop(TASK_ID tid, Pending what)
{
    TcbPtr target = tcbFind(tid);
    if (!target) {
        what == End ? taskDelete(tid) : taskSuspend(tid);   // reports the bad id
        return;
    }
    if (target.get() == &tcbSelf()) {
        requestSelf(*target, what);
        return;
    }
    std::atomic<UINT32>& word = target->section;
    for (;;) {
        UINT32 section = word.load(std::memory_order_acquire);
        if ((section & kStopping) != 0) {
            sched_yield();   // another stopper is at it
            continue;
        }
        if (depthOf(section) > 0) {
            if (word.compare_exchange_weak(section, withRequest(section, what), std::memory_order_acq_rel)) {
                return;
            }
            continue;
        }
        if (word.compare_exchange_weak(section, section | kStopping, std::memory_order_acq_rel)) {
            break;
        }
    }
    what == End ? taskDelete(tid) : taskSuspend(tid);
    word.fetch_and(~kStopping, std::memory_order_release);
}

} // namespace

void taskEndSafe(TASK_ID tid) { endOrStop(tid, End); }

void taskStopSafe(TASK_ID tid) { endOrStop(tid, Stop); }

} // namespace vx::detail
