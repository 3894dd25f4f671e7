// The custom system-call group through which the storage process reaches
// kernel services that have no device or shared object of their own: its
// routine table and its registration. The routines are in
// customSystemCallRoutines.h, the XOR and memset offload's in xorOffload.h.
#pragma once

#include <array>

#include "abi/systemCallArgs.h"
#include "platform/vx/syscallLib.h"

using zelko::abi::kIxoSyscallSlots;

// The routine table of the group: one row per slot, each registered with the
// words of its argument record.
extern const std::array<vx::SYSCALL_RTN_TBL_ENTRY, kIxoSyscallSlots> sysCallsRtnTbl;

// Registers the group (an existing one is kept) and records whether J1 is
// battery backed. A failed registration is printed and start-up goes on.
void qvRegisterSysCalls(int j1BatteryBacked);
