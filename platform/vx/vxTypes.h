// The basic vocabulary of the operating system as the firmware sees it.
// Types and constants are global (they never collide with host names);
// every call lives in namespace vx.
#pragma once

#include <cstddef>
#include <cstdint>

using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using UCHAR = unsigned char;
using USHORT = unsigned short;
using UINT = unsigned int;
using ULONG = unsigned long;
using BOOL = int;
using STATUS = int;
using _Vx_usr_arg_t = intptr_t;
using _Vx_ticks_t = unsigned int;
using _Vx_ticks64_t = unsigned long long;
using cpuset_t = unsigned int;

// A task is named by a non-zero 32-bit id.
using TASK_ID = int;
// Task entries take up to ten word arguments.
using FUNCPTR = int (*)(...);
using VOIDFUNCPTR = void (*)(...);

constexpr STATUS OK = 0;
constexpr STATUS ERROR = -1;
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr TASK_ID TASK_ID_ERROR = -1;

// Blocking calls take a time-out in system clock ticks.
constexpr int WAIT_FOREVER = -1;
constexpr int NO_WAIT = 0;

static_assert(sizeof(void*) == 4, "the firmware is built for a 32-bit target");
