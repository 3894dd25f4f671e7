// The SoC's internal register window: plain storage registers holding what
// was last written, starting from the values the board-support code expects
// after reset (the status bits it polls, the configuration it checks). Device
// models with behaviour of their own attach inside the window and take over
// their ranges.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kSocRegisterBase = 0xD0000000;
constexpr UINT32 kSocRegisterWindowSize = 0x100000;

// Puts every plain register back to its reset value (a board power-up).
void socRegisterFileReset();

namespace detail {
void socRegisterFileAttach();
} // namespace detail

} // namespace vx
