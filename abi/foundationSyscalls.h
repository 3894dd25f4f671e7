// The kernel calls of the storage process's runtime foundation: the slots of
// the custom system-call group for the tick counter, the calling CPU, the
// time base and the caller's own priority, their argument records, and the
// time-base record that the register device's on-processor accounting
// request shares with the time-base call.
#pragma once

#include <cstddef>

#include "abi/syscallGroup.h"
#include "platform/vx/vxTypes.h"

namespace zelko::abi {

constexpr int kTickGetScSlot = 26;
constexpr int kGetCpuIdScSlot = 27;
constexpr int kGetTimebaseScSlot = 28;
constexpr int kGetPrioritySelfScSlot = 30;
constexpr int kSetPrioritySelfScSlot = 31;

// The request of the register device ("/IXO_REGISTER") that reads the time
// base and drives the per-task on-processor accounting; its argument is a
// FastTickCount.
constexpr int IXO_REGISTER_QVXX = 0x51560000;
constexpr int IXO_REGISTER_ONPROC_TIMER = IXO_REGISTER_QVXX + 16;

} // namespace zelko::abi

enum OnProcTaskTimerID : UINT32 {
    GET_FREE_RUNNING_TICKER = 0,
    ONPROC_TIMER_ENABLE = 1,
    ONPROC_TIMER_DISABLE = 2,
    ONPROC_TIMER_RESET = 3,
    ONPROC_TIMER_GETTIME = 4,
};

// The 64-bit count sits at byte 8 on both the board and the host.
struct FastTickCount {
    UINT32 function;             // an OnProcTaskTimerID
    UINT32 taskID;               // for ONPROC_TIMER_RESET and ONPROC_TIMER_GETTIME
    UINT64 fastTickCount __attribute__((aligned(4)));
    UINT32 fastTicksPerSecond;
};
static_assert(sizeof(FastTickCount) == 20);
static_assert(offsetof(FastTickCount, fastTickCount) == 8);
static_assert(offsetof(FastTickCount, fastTicksPerSecond) == 16);

struct tickGetScArgs {
    UINT32* ticks;
};
struct getCpuIdScArgs {
    UINT32* cpu;   // counted from 0
};
struct getTimebaseScArgs {
    FastTickCount* fastTickCount;
};
struct getPrioritySelfScArgs {
    UINT32* curPri;
};
struct setPrioritySelfScArgs {
    UINT32 newPri;
};
static_assert(sizeof(tickGetScArgs) == 4 && sizeof(getCpuIdScArgs) == 4 && sizeof(getTimebaseScArgs) == 4);
static_assert(sizeof(getPrioritySelfScArgs) == 4 && sizeof(setPrioritySelfScArgs) == 4);
