// System-call groups: the kernel registers tables of routines; a process
// reaches them by call number (group x 64 + slot). A call runs its routine
// on the calling task, with the caller's memory in reach, as kernel code:
// the caller acts for the kernel until the routine returns.
#pragma once

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int kSyscallGroupSlots = 64;
constexpr int kSyscallGroups = 256;
constexpr int kSyscallArgs = 8;

constexpr int syscallNumber(int group, int slot) { return group * kSyscallGroupSlots + slot; }

// The number of an unknown call (no such group, or an empty slot).
constexpr int VX_ENOSYS = 71;
constexpr int S_syscallLib_GROUP_EXISTS = errnoModule(M_syscallLib, 1);
constexpr int S_syscallLib_INVALID_GROUP = errnoModule(M_syscallLib, 2);

// A routine receives the address of the caller's argument record: all
// eight words the caller passed, whatever count its row gives.
using SyscallRoutine = int (*)(void* args);

// One row of a group's routine table; an empty slot has a null routine.
struct SYSCALL_RTN_TBL_ENTRY {
    SyscallRoutine routine;
    int numArgs;
    const char* name;
    int reserved;
};

// A routine written for its own argument record type.
template <typename Args, int (*Routine)(Args*)>
int syscallRoutine(void* args)
{
    return Routine(static_cast<Args*>(args));
}

// Copies the table. An existing group is kept unless forceOverwrite.
STATUS syscallGroupRegister(int groupNum, const char* groupName, int numRoutines,
                            const SYSCALL_RTN_TBL_ENTRY* routineTable, BOOL forceOverwrite);

// The routine's result, or ERROR (VX_ENOSYS) for an unknown call.
int syscall(_Vx_usr_arg_t arg1, _Vx_usr_arg_t arg2, _Vx_usr_arg_t arg3, _Vx_usr_arg_t arg4, _Vx_usr_arg_t arg5,
            _Vx_usr_arg_t arg6, _Vx_usr_arg_t arg7, _Vx_usr_arg_t arg8, int callNumber);

} // namespace vx
