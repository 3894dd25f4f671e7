// The USB drivers' allocator: zeroed blocks of the kernel's cache-safe DMA
// memory, aligned to the 32-byte cache line, so that a record a controller
// reads or writes never shares a line with the processor's own data.
#pragma once

#include "platform/vx/vxTypes.h"

// `size` bytes, zeroed, or null. `name` tags the call only.
[[nodiscard]] void* oxUncachedCalloc(UINT32 size, const char* name);
// Gives back a block of oxUncachedCalloc; null is ignored.
void oxUncachedFree(void* block, const char* name);
