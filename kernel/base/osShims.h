// The thin portable layer through which the kernel drivers of the system
// reach the operating system: semaphores, threads, aligned allocation,
// locks, address translation, interrupt masking and the register device.
// Each shim maps onto one service of the operating system.
#pragma once

#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

enum OS_STATUS { OS_STATUS_OK = 0, OS_STATUS_FAIL = 1 };

using OS_THREAD_ID = TASK_ID;
using OS_THREAD_ENTRY = FUNCPTR;

constexpr size_t kOsThreadStackSize = 0x10000;

// Binary semaphores, priority-ordered; the osI forms are interruptible.
void osISemPtrInit(SEM_ID* slot);
void osISemPtrInitFull(SEM_ID* slot);
void osSemPtrInit(SEM_ID* slot);
void osSemPtrInitFull(SEM_ID* slot);
void osSemWaitForever(SEM_ID sem);
void osSemWaitForTime(SEM_ID sem, int ticks);
void osSemPost(SEM_ID sem);
void osSemDelete(SEM_ID sem);

// Kernel heap memory aligned to `alignment` bytes (0 means 4); null on failure.
void* mallocAligned(size_t bytes, size_t alignment);
void* mallocAlignedZ(size_t bytes, size_t alignment);
// The same; a failure prints "<caller>: Allocate failed: <purpose>".
void* mallocAlignedER(size_t bytes, size_t alignment, const char* caller, const char* purpose);
void* mallocAlignedERZ(size_t bytes, size_t alignment, const char* caller, const char* purpose);
// Gives up a block that a controller may still transfer into: it is never
// freed, which the sanitizer build's leak check is told.
void mallocAlignedAbandon(void* block);

// A sleeping lock despite the name.
void privateSpinLockAcquire(SEM_ID lock, const char* caller);
void privateSpinLockRelease(SEM_ID lock, const char* caller);

// 0 (with the error printed) when the address does not translate.
UINT32 osPhys32ToVirt32(UINT32 physAddr);
UINT32 osVirt32ToPhys32(UINT32 virtAddr);

// Interrupts of the calling core.
int maskInterrupts();
void restoreInterrupts(int mask);

// A task with no options and a 64 KiB stack, passed one argument.
[[nodiscard]] OS_THREAD_ID osThreadCreate(OS_THREAD_ID* id, const char* name, OS_THREAD_ENTRY entry,
                                          _Vx_usr_arg_t argument, int priority);
[[nodiscard]] OS_STATUS osThreadDelete(OS_THREAD_ID id);
OS_STATUS osThreadSuicide();
OS_THREAD_ID osThreadMyId();
void osThreadExit(int code);
int osEnterCriticalSection();
int osExitCriticalSection();

// Issues a register-device command; the device "/IXO_REGISTER" is opened on
// first use and again at each call until it opens. 0 while it cannot open.
int sendStructToIxoDriverCall(int command, void* argument);
extern int ixoGlobalHandle;
