// The SoC's hardware semaphore through which the cores share the flash: a
// read by a core while it is free makes that core the owner; every read
// answers the owner's core number in bits 0-2; writing 0xFF frees it.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kHwSemaphoreAddress = 0xF1020500;
constexpr UINT32 kHwSemaphoreFree = 0xFF;

namespace detail {
void hwSemaphoreAttach();
} // namespace detail

} // namespace vx
