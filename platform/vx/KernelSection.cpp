#include "platform/vx/KernelSection.h"

#include <map>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platform/vx/TaskControl.h"

namespace vx::detail {
namespace {

enum class Pending { None, Stop, End };

struct Section {
    int depth = 0;
    Pending pending = Pending::None;
};

struct Sections {
    std::mutex mutex;
    std::map<TASK_ID, Section> tasks;   // tasks inside a kernel section
};

Sections& sections()
{
    static Sections* s = new Sections;
    return *s;
}

// Read from signal handlers: the platform library is loaded at start, so
// its thread-local storage is static.
__attribute__((tls_model("initial-exec"))) thread_local int tDepth = 0;

void* deleteTask(void* arg)
{
    taskDelete(static_cast<TASK_ID>(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

void act(Pending pending)
{
    if (pending == Pending::End) {
        taskEndSelf();
    }
    if (pending == Pending::Stop) {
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

KernelSection::KernelSection()
{
    Tcb& self = tcbSelf();
    {
        std::lock_guard<std::mutex> lock(sections().mutex);
        if (!self.deleted) {
            ++sections().tasks[self.id].depth;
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
    TASK_ID self = tcbSelf().id;
    Pending pending = Pending::None;
    {
        std::lock_guard<std::mutex> lock(sections().mutex);
        --tDepth;
        auto it = sections().tasks.find(self);
        if (--it->second.depth > 0) {
            return;
        }
        pending = it->second.pending;
        sections().tasks.erase(it);
    }
    act(pending);
}

bool inKernelSection() { return tDepth > 0; }

int currentProgram() { return inKernelSection() ? 0 : tcbSelf().rtpId; }

namespace {
void endOrStop(TASK_ID tid, Pending what)
{
    std::lock_guard<std::mutex> lock(sections().mutex);
    auto it = sections().tasks.find(tid);
    if (it != sections().tasks.end()) {
        if (it->second.pending != Pending::End) {
            it->second.pending = what;
        }
        return;
    }
    // Under the lock, so that the task cannot enter a section meanwhile.
    if (what == Pending::End) {
        taskDelete(tid);
    } else {
        taskSuspend(tid);
    }
}
} // namespace

void taskEndSafe(TASK_ID tid) { endOrStop(tid, Pending::End); }

void taskStopSafe(TASK_ID tid) { endOrStop(tid, Pending::Stop); }

} // namespace vx::detail
