// The kernel's register device as the storage process reaches it: the
// command codes and the records they carry. The device's name is in
// abi/objectNames.h.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

// Every command is the base plus its number.
constexpr int IXO_REGISTER_QVXX = 0x51560000;
// The time base and the per-task on-processor accounting; its argument is
// a FastTickCount.
constexpr int IXO_REGISTER_FAST_TICKS = IXO_REGISTER_QVXX + 16;

enum OnProcTaskTimerID : UINT32 {
    GET_FREE_RUNNING_TICKER = 0,
    ONPROC_TIMER_ENABLE = 1,
    ONPROC_TIMER_DISABLE = 2,
    ONPROC_TIMER_RESET = 3,
    ONPROC_TIMER_GETTIME = 4,
};

// Shared with the time-base system call. The 64-bit count sits at byte 8
// on both the board and the host.
struct FastTickCount {
    UINT32 function;             // an OnProcTaskTimerID
    UINT32 taskID;               // for ONPROC_TIMER_RESET and ONPROC_TIMER_GETTIME
    UINT64 fastTickCount __attribute__((aligned(4)));
    UINT32 fastTicksPerSecond;
};
static_assert(sizeof(FastTickCount) == 20);
static_assert(offsetof(FastTickCount, fastTickCount) == 8);
static_assert(offsetof(FastTickCount, fastTicksPerSecond) == 16);

} // namespace zelko::abi
