#include "platform/vx/KernelSection.h"

#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platform/vx/TaskControl.h"

namespace vx::detail {
namespace {

// What waits in Tcb::sectionPending.
enum Pending { None, Stop, End };

// Read from signal handlers: the platform library is loaded at start, so
// its thread-local storage is static.
__attribute__((tls_model("initial-exec"))) thread_local int tDepth = 0;
__attribute__((tls_model("initial-exec"))) thread_local int tActing = 0;

void* deleteTask(void* arg)
{
    taskDelete(static_cast<TASK_ID>(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

void act(int pending)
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

// Each task's sections are guarded by the task's own mutex, so a system
// call takes no lock that other tasks contend for.
KernelSection::KernelSection()
{
    Tcb& self = tcbSelf();
    {
        std::lock_guard<std::mutex> lock(self.sectionMutex);
        if (!self.deleted) {
            ++self.sectionDepth;
            ++tDepth;
            return;
        }
    }
    // Deleted meanwhile: the stop signal is on its way and parks the task.
    for (;;) {
        pause();
    }
}

KernelSection::~KernelSection()
{
    Tcb& self = tcbSelf();
    int pending = None;
    {
        std::lock_guard<std::mutex> lock(self.sectionMutex);
        --tDepth;
        if (--self.sectionDepth > 0) {
            return;
        }
        pending = self.sectionPending;
        self.sectionPending = None;
    }
    act(pending);
}

bool inKernelSection() { return tDepth > 0; }

ActingForKernel::ActingForKernel() { ++tActing; }

ActingForKernel::~ActingForKernel() { --tActing; }

int currentProgram() { return inKernelSection() || tActing > 0 ? 0 : tcbSelf().rtpId; }

namespace {
void endOrStop(TASK_ID tid, Pending what)
{
    TcbPtr target = tcbFind(tid);
    if (!target) {
        what == End ? taskDelete(tid) : taskSuspend(tid);   // reports the bad id
        return;
    }
    {
        std::lock_guard<std::mutex> lock(target->sectionMutex);
        if (target->sectionDepth > 0) {
            if (target->sectionPending != End) {
                target->sectionPending = what;
            }
            return;
        }
        // Under the task's lock, so that it cannot enter a section meanwhile.
        if (target.get() != &tcbSelf()) {
            what == End ? taskDelete(tid) : taskSuspend(tid);
            return;
        }
    }
    // The caller acts on itself outside the lock: a stopped task must not
    // keep its stoppers out.
    act(what);
}
} // namespace

void taskEndSafe(TASK_ID tid) { endOrStop(tid, End); }

void taskStopSafe(TASK_ID tid) { endOrStop(tid, Stop); }

} // namespace vx::detail
