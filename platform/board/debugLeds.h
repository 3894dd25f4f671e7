// The board's two debug LEDs, which the boot code sets to show how far the
// start-up got. Here the pattern is kept for whoever looks.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kDebugLeds = 2;

// The SoC vendor's call: LED n shows bit n of the pattern.
void mvBoardDebugLed(UINT32 pattern);
UINT32 debugLedPattern();

} // namespace vx
