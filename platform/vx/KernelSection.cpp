#include "platform/vx/KernelSection.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"

namespace vx::detail {

bool gSectionsFenceSelf = true;

namespace {

UINT32 pendingOf(UINT32 request) { return request & kSectionPendingMask; }

// An end asked for before stays asked for.
UINT32 withRequest(UINT32 request, SectionPending what)
{
    return pendingOf(request) == kSectionEnd ? request : (request & ~kSectionPendingMask) | what;
}

// Registered before any task runs; until then, and where the host refuses,
// tasks fence themselves.
__attribute__((constructor)) void registerProcessBarrier()
{
    if (::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0) {
        gSectionsFenceSelf = false;
    }
}

// A stopper's side of the order: every running task of the process passes
// a full barrier before the stopper reads a depth.
void stopperOrder()
{
    if (gSectionsFenceSelf || ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

// Read from signal handlers: the platform library is loaded at start, so
// its thread-local storage is static.
__attribute__((tls_model("initial-exec"))) thread_local int tActing = 0;
// The section depth down to which the caller runs its process's own code
// (an image load); kernel code lies deeper.
__attribute__((tls_model("initial-exec"))) thread_local UINT32 tOwnCodeDepth = 0;

void* deleteTask(void* arg)
{
    taskDelete(static_cast<TASK_ID>(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

void act(UINT32 pending)
{
    if (pending == kSectionEnd) {
        taskEndSelf();
    }
    if (pending == kSectionStop) {
        taskSuspend(0);
    }
}

// Clears the request's pending bits; what they held (none when another
// took them first).
UINT32 takePending(std::atomic<UINT32>& request)
{
    UINT32 value = request.load(std::memory_order_relaxed);
    while (pendingOf(value) != 0 &&
           !request.compare_exchange_weak(value, value & ~kSectionPendingMask, std::memory_order_acq_rel)) {}
    return pendingOf(value);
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

// Entering waits while a stopper acts on the task: its stop arrives
// meanwhile. The depth stays raised for a task deleted meanwhile, which the
// stop signal on its way parks. A task holding one of the platform's locks
// takes a stop only once it lets go, and its stopper waits for that: it
// enters at once, or both would wait for ever.
void sectionEnterWait(Tcb& self, UINT32 depth)
{
    if (tStopsDeferred > 0) {
        return;
    }
    for (;;) {
        if (self.deleted.load(std::memory_order_acquire)) {
            for (;;) {
                pause();
            }
        }
        if ((self.sectionRequest.load(std::memory_order_acquire) & kSectionStopping) == 0) {
            return;
        }
        self.sectionDepth.store(depth, std::memory_order_relaxed);
        while ((self.sectionRequest.load(std::memory_order_acquire) & kSectionStopping) != 0) {
            sched_yield(); // a system call: the stopper's signal comes in on its return
        }
        self.sectionDepth.store(depth + 1, std::memory_order_relaxed);
        sectionOrder();
    }
}

// A request that a task holding one of the platform's locks meets at the end
// of its outermost section waits, as a stop signal does, until it lets go.
void sectionLeaveAct(Tcb& self)
{
    if (tStopsDeferred > 0) {
        tStopPending = 1;
        return;
    }
    act(takePending(self.sectionRequest));
}

bool inKernelSection()
{
    const Tcb* self = tcbOfCaller();
    return self != nullptr && self->sectionDepth.load(std::memory_order_relaxed) > tOwnCodeDepth;
}

ImageLoadSection::ImageLoadSection() : mOuterDepth(tOwnCodeDepth)
{
    tOwnCodeDepth = tcbSelf().sectionDepth.load(std::memory_order_relaxed);
}

ImageLoadSection::~ImageLoadSection() { tOwnCodeDepth = mOuterDepth; }

ActingForKernel::ActingForKernel() { ++tActing; }

ActingForKernel::~ActingForKernel() { --tActing; }

int currentProgram() { return inKernelSection() || tActing > 0 ? 0 : tcbSelf().rtpId; }

namespace {

// The caller itself: at the end of its outermost section, or now.
void requestSelf(Tcb& self, SectionPending what)
{
    if (self.sectionDepth.load(std::memory_order_relaxed) == 0) {
        act(what);
        return;
    }
    UINT32 request = self.sectionRequest.load(std::memory_order_relaxed);
    while (!self.sectionRequest.compare_exchange_weak(request, withRequest(request, what), std::memory_order_relaxed)) {
    }
}

} // namespace

// The stopper claims the request word, with its request in it, then reads
// the depth. Inside a section the request waits for the task to leave;
// outside the stopper takes it back and acts at once, the task kept out of
// sections meanwhile. Whoever clears the request acts.
STATUS endOrStopOther(const TcbPtr& target, SectionPending what)
{
    std::atomic<UINT32>& request = target->sectionRequest;
    for (;;) {
        UINT32 value = request.load(std::memory_order_acquire);
        if ((value & kSectionStopping) != 0) {
            sched_yield(); // another stopper is at it: rare, and over in a moment
            continue;
        }
        if (request.compare_exchange_weak(value, withRequest(value, what) | kSectionStopping,
                                          std::memory_order_acq_rel)) {
            break;
        }
    }
    stopperOrder();
    STATUS status = OK;
    if (target->sectionDepth.load(std::memory_order_acquire) == 0) {
        const UINT32 taken = takePending(request);
        if (taken != kSectionNone) {
            status = taken == kSectionEnd ? taskDeleteNow(*target) : taskSuspendNow(*target);
        }
    }
    request.fetch_and(~kSectionStopping, std::memory_order_release);
    return status;
}

namespace {

void endOrStop(TASK_ID tid, SectionPending what)
{
    TcbPtr target = tcbFind(tid);
    if (!target) {
        errorWith(S_objLib_OBJ_ID_ERROR);
        return;
    }
    if (target.get() == &tcbSelf()) {
        requestSelf(*target, what);
        return;
    }
    (void)endOrStopOther(target, what); // no caller to tell
}

} // namespace

void taskEndSafe(TASK_ID tid) { endOrStop(tid, kSectionEnd); }

void taskStopSafe(TASK_ID tid) { endOrStop(tid, kSectionStop); }

} // namespace vx::detail
