// The custom system-call group through which the storage process reaches
// kernel services: one group, its slots numbered from 0.
#pragma once

#include "platform/vx/syscallLib.h"

namespace zelko::abi {

constexpr int kIxoSyscallGroup = 105;
constexpr int kIxoSyscallSlots = 36;
constexpr const char* kIxoSyscallGroupName = "HalvernikosaGroup";

constexpr int ixoSyscallNumber(int slot) { return vx::syscallNumber(kIxoSyscallGroup, slot); }

static_assert(ixoSyscallNumber(0) == 6720 && ixoSyscallNumber(0) == 0x1A40);
static_assert(kIxoSyscallSlots <= vx::kSyscallGroupSlots);

// Issues the call in `slot` with up to eight argument words; a negative
// result is a failure.
inline int ixoSyscall(int slot, _Vx_usr_arg_t a1 = 0, _Vx_usr_arg_t a2 = 0, _Vx_usr_arg_t a3 = 0, _Vx_usr_arg_t a4 = 0,
                      _Vx_usr_arg_t a5 = 0, _Vx_usr_arg_t a6 = 0, _Vx_usr_arg_t a7 = 0, _Vx_usr_arg_t a8 = 0)
{
    return vx::syscall(a1, a2, a3, a4, a5, a6, a7, a8, ixoSyscallNumber(slot));
}

// The argument word that carries the address of the caller's record.
inline _Vx_usr_arg_t ixoSyscallArg(const void* record) { return reinterpret_cast<_Vx_usr_arg_t>(record); }

} // namespace zelko::abi
