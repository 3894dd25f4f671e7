// The inter-core flash lock: the SoC's hardware semaphore, taken with
// retries and nested, so that a task keeps the flash through a sequence of
// operations that each take the lock themselves. One task of this kernel
// holds it at a time, whichever of the kernel's cores it runs on.
#pragma once

#include <atomic>

#include "platform/vx/vxTypes.h"

// 1: the lock is taken and given; 0: every call succeeds at once.
extern int gEnableIntercoreLocking;
// How deep the holder has nested the lock.
extern std::atomic<int> lock_count;

// One attempt: 0 when this CPU owns the semaphore now.
[[nodiscard]] int oxa_lock_intercore_flash_semaphore();
// 0 when released; non-zero when another CPU owns it (it is left alone).
[[nodiscard]] int oxa_unlock_intercore_flash_semaphore();

// 0, or -1 when the semaphore could not be had in about 100 seconds.
[[nodiscard]] int oxa_lock_flash_till_timeout();
int oxa_unlock_flash();

// The flash lock routines (0 from a lock that succeeded) that the flash
// parts' driver registers for the flash's users.
using OXAFlashLockRoutine = int (*)();
using OXAFlashUnlockRoutine = int (*)();
void registerFlashLockRoutines(OXAFlashLockRoutine lock, OXAFlashUnlockRoutine unlock);
void getFlashLockRoutines(OXAFlashLockRoutine* lock, OXAFlashUnlockRoutine* unlock);
// Through the registered routines: true when the lock was had or none is
// registered.
bool flashLock();
void flashUnlock();
