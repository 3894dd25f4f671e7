// Semaphores: binary, counting, mutual-exclusion and reader/writer, with
// tick time-outs, flush, deletion that wakes every waiter, and public names
// ("/commandsem"). A mutex is recursive for its owner and can be given only
// by it; its uncontended take and give stay in user space.
#pragma once

#include "platform/vx/errnoLib.h"
#include "platform/vx/objLib.h"
#include "platform/vx/vxTypes.h"

namespace vx::detail {
class Semaphore;
}

// An opaque handle; null marks a failed creation.
using SEM_ID = vx::detail::Semaphore*;

namespace vx {

enum SEM_B_STATE { SEM_EMPTY = 0, SEM_FULL = 1 };

// Options of the create calls.
constexpr int SEM_Q_FIFO = 0x00;
constexpr int SEM_Q_PRIORITY = 0x01;     // waiters queue by priority, FIFO among equals
constexpr int SEM_DELETE_SAFE = 0x04;    // mutex only; accepted, not enforced
constexpr int SEM_INVERSION_SAFE = 0x08; // mutex and reader/writer; needs SEM_Q_PRIORITY
constexpr int SEM_EVENTSEND_ERR_NOTIFY = 0x10;
constexpr int SEM_INTERRUPTIBLE = 0x20;
constexpr int SEM_USER = 0x200; // the process library's default kind; no effect here

// Semaphore types, as semInfoGet reports them and semOpen takes them.
constexpr int SEM_TYPE_BINARY = 0;
constexpr int SEM_TYPE_MUTEX = 1;
constexpr int SEM_TYPE_COUNTING = 2;
constexpr int SEM_TYPE_RW = 6;

constexpr int kSemRWMaxReaders = 32;

constexpr int S_semLib_INVALID_STATE = errnoModule(M_semLib, 101);
constexpr int S_semLib_INVALID_OPTION = errnoModule(M_semLib, 102);
constexpr int S_semLib_INVALID_OPERATION = errnoModule(M_semLib, 104);
constexpr int S_semLib_NOT_ISR_CALLABLE = errnoModule(M_semLib, 105);
constexpr int S_semLib_COUNT_OVERFLOW = errnoModule(M_semLib, 106);
constexpr int S_semLib_INVALID_INITIAL_COUNT = errnoModule(M_semLib, 107);

// What semInfoGet reports. The caller sets taskIdListMax and the two list
// pointers (either may be null); the call fills the rest.
struct SEM_INFO {
    int semType;                // SEM_TYPE_*
    int options;                // as created
    int count;                  // binary: 1 full, 0 empty; counting: the count;
                                // mutex: the owner's depth of takes; reader/writer: tasks reading
    TASK_ID owner;              // mutex owner or reader/writer's writer; 0 when none
    int numTasks;               // tasks blocked now, whatever the lists hold
    int taskIdListMax;          // room in taskIdList and pendTicksList
    TASK_ID* taskIdList;        // the blocked tasks, in the order they will be served
    _Vx_ticks_t* pendTicksList; // ticks left of each listed task's wait; 0 = no limit
};

[[nodiscard]] SEM_ID semBCreate(int options, SEM_B_STATE initialState);
[[nodiscard]] SEM_ID semCCreate(int options, int initialCount);
[[nodiscard]] SEM_ID semMCreate(int options);
// At most maxReaders (1 to kSemRWMaxReaders) tasks read at a time.
[[nodiscard]] SEM_ID semRWCreate(int options, int maxReaders);

// timeout: WAIT_FOREVER, NO_WAIT or ticks. A time-out fails with
// S_objLib_OBJ_TIMEOUT, a NO_WAIT miss with S_objLib_OBJ_UNAVAILABLE, a
// semaphore deleted during the wait with S_objLib_OBJ_DELETED. A
// reader/writer semaphore is taken for writing.
[[nodiscard]] STATUS semTake(SEM_ID semId, int timeout);
// Gives back whatever the caller holds; a mutex given by a task other than
// its owner fails with S_semLib_INVALID_OPERATION.
STATUS semGive(SEM_ID semId);
[[nodiscard]] STATUS semRTake(SEM_ID semId, int timeout);
[[nodiscard]] STATUS semWTake(SEM_ID semId, int timeout);
// Releases every task blocked on a binary or counting semaphore, leaving
// its state as it was.
STATUS semFlush(SEM_ID semId);
STATUS semDelete(SEM_ID semId);
[[nodiscard]] STATUS semInfoGet(SEM_ID semId, SEM_INFO* info);
// "SEM_B", "SEM_M", ... for a type number; null for an unknown one.
const char* semTypeStrGet(int semType);

// Opens the semaphore called `name`, creating it with OM_CREATE in `mode`.
// initState is the binary state, the initial count, or a reader/writer
// semaphore's maximum of readers (0 for kSemRWMaxReaders); a mutex ignores
// it. An existing semaphore of another type is refused.
[[nodiscard]] SEM_ID semOpen(const char* name, int type, int initState, int options, int mode, void* context);
STATUS semClose(SEM_ID semId);
STATUS semUnlink(const char* name);

} // namespace vx
