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

#include "platform/vx/taskLib.h"

namespace vx::detail {

struct Tcb {
    TASK_ID id = 0;
    std::string name;
    std::atomic<int> priority{0};
    int options = 0;
    size_t stackSize = 0;
    FUNCPTR entry = nullptr;
    _Vx_usr_arg_t args[10] = {};
    int rtpId = 0;                    // owning program, 0 = kernel
    bool adopted = false;             // a host thread that called in

    pthread_t thread{};               // set by the thread itself before hostTid
    std::atomic<pid_t> hostTid{0};    // non-zero once the thread runs
    std::atomic<cpuset_t> cpuMask{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> deleted{false};
    std::atomic<bool> exited{false};   // the host thread has finished

    // Suspension (futex words, 32 bits).
    std::atomic<int> suspended{0};
    std::atomic<int> stopAck{0};

    // Task events.
    std::mutex eventMutex;
    std::condition_variable eventCv;
    UINT32 events = 0;

    // Per-task standard descriptors; -1 follows the global ones.
    int stdFd[3] = {-1, -1, -1};
};

using TcbPtr = std::shared_ptr<Tcb>;

// The caller's task; a host thread that was not spawned is adopted on its
// first call (kernel program, priority 100).
Tcb& tcbSelf();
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
};
// taskSpawn with an explicit owning program (the process loader's door).
TASK_ID spawnTask(const SpawnRequest& request);

// Ends every task of a program other than the caller (they never run again).
void deleteProgramTasks(int rtpId);

} // namespace vx::detail
