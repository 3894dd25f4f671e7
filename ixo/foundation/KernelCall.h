// The storage process's door to the kernel's custom system-call group: one
// call by slot with up to eight argument words; a negative result is a
// failure (also when the kernel has no routine in that slot).
#pragma once

#include "abi/syscallGroup.h"

inline int kernelCall(int slot, _Vx_usr_arg_t a1 = 0, _Vx_usr_arg_t a2 = 0, _Vx_usr_arg_t a3 = 0,
                      _Vx_usr_arg_t a4 = 0, _Vx_usr_arg_t a5 = 0, _Vx_usr_arg_t a6 = 0, _Vx_usr_arg_t a7 = 0,
                      _Vx_usr_arg_t a8 = 0)
{
    return vx::syscall(a1, a2, a3, a4, a5, a6, a7, a8, zelko::abi::ixoSyscallNumber(slot));
}

// An argument word holding the address of the caller's record.
template <typename T>
_Vx_usr_arg_t kernelCallArg(T* record)
{
    return reinterpret_cast<_Vx_usr_arg_t>(record);
}
