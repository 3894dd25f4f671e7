/*
 * Guards flash writes with one mutex that is created once and then taken and given in pairs. A
 * null handle means there is no lock, and callers carry on as if they had it.
 */
#include "kernel/board/bspFlashWriteSemaphore.h"

#include <cerrno>
#include <cstdio>

SEM_ID gBspFlashWriteSemaphore = nullptr;

// Has to run before the first take that is meant to lock; a failed creation leaves the handle
// null.
void bspFlashWriteSemaphoreInit()
{
    gBspFlashWriteSemaphore = vx::semMCreate(vx::SEM_Q_FIFO);
    if (gBspFlashWriteSemaphore == nullptr) {
        printf("bspFlashWriteSemaphoreTake: ERROR creating mutex sem for flash write sem. errno: %d\n", errno);
    }
}

int bspFlashWriteSemaphoreTake()
{
    if (gBspFlashWriteSemaphore == nullptr) {
        printf("bspFlashWriteSemaphoreTake: WARN: flash write semaphore not initialized. Not taking it\n");
        return 0;
    }
    // Waits without limit. VxWorks lets only the task that took a mutex give it back.
    if (vx::semTake(gBspFlashWriteSemaphore, WAIT_FOREVER) != OK) {
        printf("bspFlashWriteSemaphoreTake: ERROR taking flash write semaphore. errno: %d\n", errno);
        return ERROR;
    }
    return 0;
}

int bspFlashWriteSemaphoreGive()
{
    if (gBspFlashWriteSemaphore == nullptr) {
        printf("bspFlashWriteSemaphoreGive: WARN: flash write semaphore not initialized. Not taking it\n");
        return 0;
    }
    if (vx::semGive(gBspFlashWriteSemaphore) != OK) {
        printf("bspFlashWriteSemaphoreGive: ERROR giving flash write semaphore. errno: %d\n", errno);
        return ERROR;
    }
    return 0;
}
