// The board's debug LEDs: a few LEDs that show the low bits of a number
// during bring-up.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kBoardDebugLeds = 2;

UINT32 mvBoardDebugLedNumGet(UINT32 boardId);
// Shows the low bits of `value`.
void mvBoardDebugLed(UINT32 value);
// What the LEDs show.
UINT32 boardDebugLedsShown();

} // namespace vx
