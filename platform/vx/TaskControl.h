// The platform's own view of a task, shared by the platform's modules
// (events, semaphores, processes, the I/O system). Firmware never sees it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/types.h>

#include "platform/vx/StopDeferral.h"
#include "platform/vx/ThreadSelf.h"
#include "platform/vx/taskLib.h"

namespace vx::detail {

// Outside the host's range of nice values.
constexpr int kNiceUnknown = 100;

constexpr int kNotReady = -1;
constexpr int kReadyUnknown = -2;

struct alignas(64) Tcb {
    TASK_ID id = 0;
    std::string name;
    std::atomic<int> priority{0};
    int options = 0;
    size_t stackSize = 0;
    FUNCPTR entry = nullptr;
    _Vx_usr_arg_t args[10] = {};
    int rtpId = 0;        // owning program, 0 = kernel
    bool adopted = false; // a host thread that called in

    pthread_t thread{};            // set by the thread itself before hostTid
    std::atomic<pid_t> hostTid{0}; // non-zero once the thread runs
    std::atomic<cpuset_t> cpuMask{0};
    std::atomic<int> boundCore{-1}; // the one core of the mask, or -1
    // The host thread's nice value as last set (an adopted thread's is the
    // host's own until its first change), and since when a priority change
    // it does not follow yet has lasted; 0 when none (HostNice.h).
    std::atomic<int> appliedNice{kNiceUnknown};
    std::atomic<UINT64> niceDueNs{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> deleted{false};
    std::atomic<bool> exited{false}; // the host thread has finished
    // The core the task occupies while ready, kNotReady while it waits,
    // kReadyUnknown for an adopted thread until its first wait
    // (ReadyTasks.h); whether it is a core's idle loop, and whether it is
    // a host thread of the platform's own: neither ever counts as ready.
    std::atomic<int> readyOn{kNotReady};
    std::atomic<bool> idleLoop{false};
    std::atomic<bool> platformThread{false};
    // The thread's stack, recorded by the thread itself before it runs the
    // task's code; empty when unknown.
    uintptr_t stackLow = 0;
    uintptr_t stackHigh = 0;

    // Suspension (futex words, 32 bits).
    std::atomic<int> suspended{0};
    std::atomic<int> stopAck{0};

    // Task events.
    std::mutex eventMutex;
    std::condition_variable eventCv;
    UINT32 events = 0;

    // The message queue whose message the task is handling: the last one it
    // received from, until it waits on a queue again (msgQLib.cpp).
    std::atomic<const void*> handling{nullptr};

    // Per-task standard descriptors; -1 follows the global ones.
    int stdFd[3] = {-1, -1, -1};

    // The semaphore the task is blocked on, recorded only once it waits
    // (never on the uncontended path); null otherwise.
    std::atomic<class Semaphore*> pendSem{nullptr};

    // Kernel sections (system calls run by the task): their depth, written
    // only by the task itself, and the stoppers' request: a stop or end
    // that waits for the outermost section to finish, and whether a stopper
    // is acting on the task outside any (KernelSection.h). Two words, so
    // that the task enters and leaves with no locked instruction; on a cache
    // line of their own (the record is aligned to one), so that its writes on
    // every system call take no line from another task's record.
    alignas(64) std::atomic<UINT32> sectionDepth{0};
    std::atomic<UINT32> sectionRequest{0};
};

using TcbPtr = std::shared_ptr<Tcb>;

// A platform lock taken inside a StopDeferral.
template <class Mutex>
class DeferredLock {
public:
    explicit DeferredLock(Mutex& m) : mMutex(m) { mMutex.lock(); }
    ~DeferredLock() { mMutex.unlock(); }
    DeferredLock(const DeferredLock&) = delete;
    DeferredLock& operator=(const DeferredLock&) = delete;

private:
    StopDeferral mDeferral; // constructed first, destroyed last
    Mutex& mMutex;
};

// Adopts the calling host thread as a task: kernel program, priority 100.
Tcb& tcbAdopt();
// The caller's task; a host thread that was not spawned is adopted on its
// first call, and again on its first call after its hold ended.
inline Tcb& tcbSelf()
{
    Tcb* self = threadSelf().tcb;
    return self != nullptr ? *self : tcbAdopt();
}
// The caller's task, or null for a host thread not adopted yet or whose
// hold on its task has ended.
inline Tcb* tcbOfCaller() { return threadSelf().tcb; }
// Null when the task has ended or never existed.
TcbPtr tcbFind(TASK_ID tid);

struct SpawnRequest {
    const char* name;
    int priority;
    int options;
    size_t stackSize;
    FUNCPTR entry;
    _Vx_usr_arg_t args[10];
    int rtpId;
    cpuset_t cpuMask = 0; // the cores the task may run on; 0 for any
};
// taskSpawn with an explicit owning program (the process loader's door).
TASK_ID spawnTask(const SpawnRequest& request);

// Calls `fn` for every task that has not ended, under the registry's lock.
void tcbForEach(void (*fn)(Tcb& tcb, void* context), void* context);
// Whether a task that has not ended satisfies `test`.
bool tcbAny(bool (*test)(const Tcb& tcb, const void* context), const void* context);

// Another task's suspension and deletion, now.
STATUS taskSuspendNow(Tcb& tcb);
STATUS taskDeleteNow(Tcb& tcb);
// Drops the create and delete hooks that the ended program added.
void taskProgramHooksRemove(int rtpId);

} // namespace vx::detail
