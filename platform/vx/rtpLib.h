// Real-time processes: a process image (a shared object with a main) loaded
// into the one Linux process and run on tasks of its own. What belongs to one
// program only lives here: its environment, its start parameters and its end.
// The kernel is program 0; a process is named by a non-zero RTP_ID.
#pragma once

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

using RTP_ID = int;
constexpr RTP_ID RTP_ID_ERROR = -1;

namespace vx {

// The process loader's own error module: the file named is not a loadable
// image (missing, not a shared object, no main, or outside "/romfs" and
// "/bd0"). The launch retries a "/romfs" image on "/bd0" on this error.
constexpr int M_rtpLoader = 0xB2;
constexpr int S_rtpLoader_INVALID_FILE = errnoModule(M_rtpLoader, 1);

// Process states as rtpInfoGet reports them.
constexpr int RTP_STATE_LOADING = 0; // static objects being built
constexpr int RTP_STATE_RUNNING = 1;
constexpr int RTP_STATE_ENDED = 2;

struct RTP_DESC {
    RTP_ID id;
    const char* pathName; // as given to rtpSpawn; valid for the platform's life
    int state;
    int exitStatus; // meaningful once ended
    TASK_ID initTaskId;
    int priority;
    size_t stackSize;
    int options;
    int taskOptions;
};

// Loads `path` ("/romfs/..." or "/bd0/...") and runs its main(argc, argv,
// envp) on the process's initial task (priority, stack size and task
// options as given). The image's static objects are built on that task
// before rtpSpawn returns. argv and envp are null-terminated; a null argv
// passes the path alone, a null envp an empty environment. The process
// gets its own copy of both. Returns the new process or RTP_ID_ERROR.
[[nodiscard]] RTP_ID rtpSpawn(const char* path, const char* argv[], const char* envp[], int priority, size_t uStackSize,
                              int options, int taskOptions);

// Ends the process with `status`: its tasks never run again (a task inside a
// system call ends when it leaves it). A caller inside the process ends too.
STATUS rtpDelete(RTP_ID id, int options, int status);

// Stops every task of the process in place (kept for a debugger); a task
// inside a system call stops when it leaves it, the caller last.
STATUS rtpTaskAllStop(RTP_ID id);

[[nodiscard]] STATUS rtpInfoGet(RTP_ID id, RTP_DESC* desc);
// Fills ids with the processes ever spawned (ended ones too), oldest first;
// returns their number.
int rtpIdListGet(RTP_ID ids[], int maxIds);
// The caller's process; 0 for a kernel task.
RTP_ID rtpIdSelf();
// Sizes a process's descriptor table: it may hold at most `size`
// descriptors open at once (the standard ones not counted).
STATUS rtpIoTableSizeSet(RTP_ID id, int size);

// Told of every process that ends, with its exit status, in the context of
// the task that ended it, after its other tasks have gone.
using RtpDeleteHook = void (*)(RTP_ID id, int exitStatus);
STATUS rtpDeleteHookAdd(RtpDeleteHook hook);
STATUS rtpDeleteHookDelete(RtpDeleteHook hook);

// The process side of exit: ends the caller's process with `status` and
// the caller with it. For a kernel task it ends the Linux process.
[[noreturn]] void rtpExit(int status);

// The caller's program environment: a process's own (given at spawn), or
// the host's for the kernel. Same contracts as getenv, setenv, unsetenv and
// putenv; a value read stays valid for the platform's life.
const char* rtpEnvGet(const char* name);
int rtpEnvSet(const char* name, const char* value, int overwrite);
int rtpEnvUnset(const char* name);
int rtpEnvPut(char* string);

// Start parameters handed to a process at spawn (auxiliary values). The
// kernel's defaults are those of this system's configuration; a value set
// applies to processes spawned afterwards.
constexpr int RTP_AUX_PAGE_SIZE = 6;            // bytes per page
constexpr int RTP_AUX_HEAP_INITIAL_SIZE = 3001; // bytes of heap to start with
constexpr int RTP_AUX_ALLOC_ALIGN = 3002;       // allocation alignment in bytes
constexpr UINT32 kRtpDefaultPageSize = 4096;
constexpr UINT32 kRtpDefaultHeapInitialSize = 119537664;
// What `new` must give on this host's ABI (the board's kernel passes 4, its
// ABI's figure): a smaller value would misalign 64-bit atomics.
constexpr UINT32 kRtpDefaultAllocAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

STATUS rtpAuxValueSet(int key, UINT32 value);
// The caller's process's value of `key`; ERROR (S_objLib_OBJ_NOT_FOUND)
// when it was not given, or for a kernel task.
STATUS rtpAuxValueGet(int key, UINT32* value);

} // namespace vx
