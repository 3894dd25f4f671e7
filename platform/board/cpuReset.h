// The SoC's CPU reset control. CPUs 1 to 3 come out of power-up held in
// reset (bit 0 of their reset control register set); writing the register
// with bit 0 clear releases the CPU, which starts at the address held in
// its resume address register. Here a released CPU is a host thread that
// calls the routine at that address with the CPU's number, as the core
// would read it from its own id register; setting bit 0 again holds the
// CPU for the next release.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kSocCpus = 4;
constexpr UINT32 cpuResetControl(unsigned cpu) { return 0xD0020800 + 8 * cpu; }
constexpr UINT32 cpuResumeAddress(unsigned cpu) { return 0xD0022124 + 0x100 * cpu; }
constexpr UINT32 kCpuResetHold = 0x1;

// What a released CPU runs.
using CpuResumeEntry = void (*)(unsigned cpu);

namespace detail {
void cpuResetAttach();
} // namespace detail

} // namespace vx
