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

} // namespace zelko::abi
