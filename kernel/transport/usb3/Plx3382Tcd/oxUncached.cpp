/*
 * Wraps the uncached allocator, zeroing each block it hands out; the name argument is ignored.
 */
#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"

#include <cstring>

#include "platform/board/socHal.h"

void* oxUncachedCalloc(UINT32 size, const char* /*name*/)
{
    void* block = vx::mvOsIoUncachedMalloc(nullptr, size, nullptr, nullptr);
    // A failed allocation skips the memset and returns null.
    if (block != nullptr) {
        memset(block, 0, size);
    }
    return block;
}

void oxUncachedFree(void* block, const char* /*name*/)
{
    if (block != nullptr) {
        vx::mvOsIoUncachedFree(nullptr, 0, 0, block, nullptr);
    }
}
