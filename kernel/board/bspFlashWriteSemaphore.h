// The flash write lock: one mutex that serialises the flash upgrade
// device's programming and erasing. Without the lock (never created) the
// take and give warn and succeed.
#pragma once

#include "platform/vx/semLib.h"

extern SEM_ID gBspFlashWriteSemaphore;

void bspFlashWriteSemaphoreInit();
// 0, or the error of the semaphore call.
[[nodiscard]] int bspFlashWriteSemaphoreTake();
[[nodiscard]] int bspFlashWriteSemaphoreGive();
