// The storage process's thin layer over the operating system: thread
// creation with the process's fixed options (floating-point context, a
// 64 KiB stack unless asked for more, the priority recorded as the thread's
// base priority), CPU placement, task events numbered from 1, the semaphore
// wrappers the lock family is built on, and shared-data regions kept out of
// core dumps.
#pragma once

#include <cerrno>

#include "platform/vx/sdLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/vxTypes.h"

constexpr int kDefaultThreadStackSize = 0x10000;
constexpr int kBigThreadStackSize = 0x32000;

// Thread creation: 0 on success, 1 on failure; *tid receives the new
// thread's id, or -1. The thread's own code never runs before its base
// priority is recorded.
[[nodiscard]] int vxworks_thread_create(int* tid, const char* name, FUNCPTR entry, int arg, int priority);
[[nodiscard]] int vxworks_thread_create_2(int* tid, const char* name, FUNCPTR entry, int priority, int a1, int a2);
[[nodiscard]] int vxworks_thread_create_4(int* tid, const char* name, FUNCPTR entry, int priority, int bigStack, int a1,
                                          int a2, int a3, int a4);
[[nodiscard]] int vxworks_thread_create_5(int* tid, const char* name, FUNCPTR entry, int priority, int a1, int a2,
                                          int a3, int a4, int a5);
[[nodiscard]] int vxworks_thread_create_6(int* tid, const char* name, FUNCPTR entry, int priority, int a1, int a2,
                                          int a3, int a4, int a5, int a6);
[[nodiscard]] int vxworks_thread_create_custom(int* tid, const char* name, FUNCPTR entry, int arg, int priority,
                                               int stackSize);
[[nodiscard]] int vxworks_thread_create_custom_2(int* tid, const char* name, FUNCPTR entry, int priority, int stackSize,
                                                 int a1, int a2);

// CPU placement.
int vxworks_num_cpus();
STATUS vxworks_bind_thread(int tid, int cpu);
STATUS vxworks_unbind_thread(int tid);
// The one core (from 0) the calling task is bound to, read afresh from its
// own record; -1 while it may run on more than one.
inline int qvBoundCoreSelf() { return vx::taskBoundCoreSelf(); }
// The CPU running an unbound caller, counted from 1, as the kernel says.
int qvKernelCpuPhysId();
// The CPU running the caller, counted from 1. A task bound to one core runs
// nowhere else: its own affinity answers as the kernel would, without the
// call (inline: the slab pools and the heap ask on every allocation).
inline int qvGetCpuPhysId()
{
    const int bound = qvBoundCoreSelf();
    return bound >= 0 ? bound + 1 : qvKernelCpuPhysId();
}

// Task events, numbered from 1: event n is the bit 1 << (n - 1).
STATUS vxworks_event_send(int tid, int n);
// Waits until event n is pending for the caller and consumes it; the other
// pending events stay pending for their own waits.
STATUS vxworks_event_receive(int n);
STATUS vxworks_event_clear_all();
void vxworks_event_assert_all_clear();

// Semaphores. The creators take a name that they do not use, and answer
// non-zero when the semaphore was created (a null id otherwise).
[[nodiscard]] int vxworks_mutex_init(SEM_ID* out, const char* name);
[[nodiscard]] int vxworks_binary_init(SEM_ID* out, const char* name);
[[nodiscard]] int vxworks_rwmutex_init(SEM_ID* out, const char* name);
// 0, or the errno of the failed take. Inline, as the unlock: every lock of
// the process takes its mutex here.
inline int vxworks_lock(SEM_ID sem) { return vx::semTake(sem, WAIT_FOREVER) == OK ? 0 : errno; }
[[nodiscard]] int vxworks_lock_with_timeout(SEM_ID sem, int ticks);
// OK when taken without a wait, ERROR otherwise.
[[nodiscard]] inline int vxworks_try_lock(SEM_ID sem) { return vx::semTake(sem, NO_WAIT) == OK ? OK : ERROR; }
inline STATUS vxworks_unlock(SEM_ID sem) { return vx::semGive(sem); }
STATUS vxworks_destroy(SEM_ID sem);
STATUS vxworks_rlock(SEM_ID sem);
STATUS vxworks_wlock(SEM_ID sem);
[[nodiscard]] STATUS vxworks_try_wlock(SEM_ID sem);
void vxworks_flush(SEM_ID sem);
// Queries; 0 when the query fails.
int vxworks_getsemcount(SEM_ID sem);
int vxworks_getnumblockedtasks(SEM_ID sem);
int vxworks_mutex_getowner(SEM_ID sem);
// The state word (a binary semaphore's full flag); 1 when the query fails.
int vxworks_getsemstate(SEM_ID sem);

// sdOpen, with the mapped region added to the core-dump memory filter.
SD_ID SD_OPEN(const char* name, int options, int mode, UINT32 size, PHYS_ADDR physAddress, MMU_ATTR attr,
              void** pVirtAddress);
