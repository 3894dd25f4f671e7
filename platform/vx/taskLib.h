// Tasks: the operating system's threads, run here on host threads. A task
// has a non-zero id, a name, a VxWorks priority (0 most urgent, 255 least)
// and belongs to one program: the kernel (0) or a real-time process.
#pragma once

#include "platform/vx/ThreadSelf.h"
#include "platform/vx/vxTypes.h"

namespace vx {

// Task options the firmware passes; recorded, and readable back.
constexpr int VX_FP_TASK = 0x0008;
constexpr int VX_PRIVATE_ENV = 0x0080;
constexpr int VX_NO_STACK_FILL = 0x0100;
constexpr int VX_TASK_NOACTIVATE = 0x2000;

constexpr int kTaskPriorityMin = 0;
constexpr int kTaskPriorityMax = 255;
constexpr int kBoardCores = 4;

// Task states as taskInfoGet reports them.
constexpr int WIND_READY = 0x00;
constexpr int WIND_SUSPEND = 0x01;
constexpr int WIND_DEAD = 0x08;

struct TASK_DESC {
    TASK_ID td_id;
    const char* td_name;
    int td_priority;
    int td_status;
    int td_options;
    FUNCPTR td_entry;
    size_t td_stackSize;
    int td_errorStatus;
    int td_cpuIndex; // the core the task last ran on
    cpuset_t td_affinity;
    int td_rtpId;   // 0 for a kernel task
    int td_hostTid; // the host thread, for debuggers
};

[[nodiscard]] TASK_ID taskSpawn(const char* name, int priority, int options, size_t stackSize, FUNCPTR entry,
                                _Vx_usr_arg_t a1 = 0, _Vx_usr_arg_t a2 = 0, _Vx_usr_arg_t a3 = 0, _Vx_usr_arg_t a4 = 0,
                                _Vx_usr_arg_t a5 = 0, _Vx_usr_arg_t a6 = 0, _Vx_usr_arg_t a7 = 0, _Vx_usr_arg_t a8 = 0,
                                _Vx_usr_arg_t a9 = 0, _Vx_usr_arg_t a10 = 0);
namespace detail {
// The id of the task the calling host thread is adopted as.
TASK_ID taskIdAdopted();
} // namespace detail
// Inline: every lock and priority change of the process asks for it.
inline TASK_ID taskIdSelf()
{
    const detail::ThreadSelf& self = detail::threadSelf();
    return self.tcb != nullptr ? self.taskId : detail::taskIdAdopted();
}
// The one core the calling task is bound to, or -1 (bound to none or to
// several; a thread that is no task yet): taskCpuAffinityGet's answer for
// the caller, inline, as every slab allocation outside a cache operation
// asks for its core.
inline int taskBoundCoreSelf()
{
    const detail::ThreadSelf& self = detail::threadSelf();
    return self.tcb != nullptr ? self.boundCore->load(std::memory_order_relaxed) : -1;
}
[[nodiscard]] STATUS taskIdVerify(TASK_ID tid);
// Null for a task that has ended or never existed.
const char* taskName(TASK_ID tid);
TASK_ID taskNameToId(const char* name);
[[nodiscard]] STATUS taskInfoGet(TASK_ID tid, TASK_DESC* desc);
STATUS taskPriorityGet(TASK_ID tid, int* priority);
STATUS taskPrioritySet(TASK_ID tid, int priority);
// Suspension is not counted: one resume undoes any number of suspends.
// Suspending another task returns once that task has stopped.
// Another task inside kernel code (a system call, a driver's routine) is
// stopped or deleted only as it leaves it: the call returns at once, and
// the task never runs its own code again. Otherwise the call returns once
// the task has stopped for good or until resumed.
STATUS taskSuspend(TASK_ID tid);
STATUS taskResume(TASK_ID tid);
BOOL taskIsSuspended(TASK_ID tid);
// 0 deletes the caller. A deleted task never runs again.
STATUS taskDelete(TASK_ID tid);
// 0 ticks yields the processor.
STATUS taskDelay(int ticks);
// mask over the board's cores; 0 lets the task run on any of them.
STATUS taskCpuAffinitySet(TASK_ID tid, cpuset_t mask);
[[nodiscard]] STATUS taskCpuAffinityGet(TASK_ID tid, cpuset_t* mask);
// Keeps the caller's core to itself against the other users of this lock.
void taskCpuLock();
void taskCpuUnlock();
// Fills ids with the live tasks in creation order; returns their number.
int taskIdListGet(TASK_ID ids[], int maxIds);
// On-processor time of a task in nanoseconds (0 when it has ended).
UINT64 taskCpuTimeGet(TASK_ID tid);

unsigned vxCpuConfiguredGet();
// The board core (0 to 3) running the caller.
unsigned vxCpuIndexGet();
// The host CPU that stands for board core `core`.
int vxCpuHostCpu(unsigned core);
// Binds the calling host thread, one that stands for hardware with a
// processor of its own (a disk's), to the host CPUs that stand for no board
// core, so that its work takes none of the cores' time; where every allowed
// CPU stands for a core, to the cores'.
void vxBindOffBoard();

// Hooks run in the context of the task being created (before its entry) or
// ending (after its entry returns); a task deleted by another task runs the
// delete hooks in the deleter's context. A hook receives the task's id.
using TaskHook = void (*)(TASK_ID);
STATUS taskCreateHookAdd(TaskHook hook);
STATUS taskCreateHookDelete(TaskHook hook);
STATUS taskDeleteHookAdd(TaskHook hook);
STATUS taskDeleteHookDelete(TaskHook hook);

// Fault injection: the next `count` task creations fail as when the task's
// memory cannot be had (TASK_ID_ERROR, errno S_memLib_NOT_ENOUGH_MEMORY).
// With a prefix only tasks whose name begins with it are refused; a count
// of 0 disarms the knob.
void taskSpawnFailNext(int count, const char* namePrefix = nullptr);

} // namespace vx
