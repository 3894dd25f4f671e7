// Error numbers of the operating system: a module number in the high half,
// the error within the module in the low half. Calls set the calling task's
// errno (the host's thread-local errno) to these values.
#pragma once

#include <cerrno>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int errnoModule(int module, int error) { return (module << 16) | error; }

// Sets the calling task's errno to `error`; `failed`, for the caller to
// return.
template <class Result>
Result failWith(int error, Result failed)
{
    errno = error;
    return failed;
}

inline STATUS errorWith(int error) { return failWith(error, ERROR); }

constexpr int M_objLib = 61;
constexpr int M_semLib = 22;
constexpr int M_msgQLib = 65;
constexpr int M_taskLib = 3;
constexpr int M_iosLib = 12;
constexpr int M_rtpLib = 0xA9;
constexpr int M_sdLib = 0xB9;
constexpr int M_syscallLib = 0xA8;
constexpr int M_pmLib = 0xC2;
constexpr int M_memLib = 17;

constexpr int S_objLib_OBJ_ID_ERROR = errnoModule(M_objLib, 1);
constexpr int S_objLib_OBJ_UNAVAILABLE = errnoModule(M_objLib, 2);
constexpr int S_objLib_OBJ_DELETED = errnoModule(M_objLib, 3);
constexpr int S_objLib_OBJ_TIMEOUT = errnoModule(M_objLib, 4);
constexpr int S_objLib_OBJ_NOT_FOUND = errnoModule(M_objLib, 6);
constexpr int S_objLib_OBJ_NAME_CLASH = errnoModule(M_objLib, 8);
constexpr int S_objLib_OBJ_INVALID_ARGUMENT = errnoModule(M_objLib, 14);

constexpr int S_memLib_NOT_ENOUGH_MEMORY = errnoModule(M_memLib, 1);

constexpr int S_taskLib_NAME_NOT_FOUND = errnoModule(M_taskLib, 101);
constexpr int S_taskLib_ILLEGAL_PRIORITY = errnoModule(M_taskLib, 103);
constexpr int S_taskLib_ILLEGAL_OPERATION = errnoModule(M_taskLib, 111);

// POSIX numbers that differ between the board's C library and the host's.
constexpr int VX_ENOTSUP = 35;

} // namespace vx
