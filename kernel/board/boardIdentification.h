// Who the board is: the board type derived from the hardware revision
// register, on which every per-platform choice of the kernel keys.
#pragma once

#include "platform/vx/vxTypes.h"

enum OX3BoardType {
    ZELKO_PARVOLINE = 0,
    ZELKO_DURAKO = 1,
    ZELKO_GLIMMERTO = 2,
    ZELKO_BALOSK = 3,
    ZELKO_CINDRALO = 4,
    ZELKO_MIROSK = 5,
    ZELKO_TUL = 6,
    ZELKO_PIXOL = 7,
    ZELKO_QUENTO = 8,
    ZELKO_TOLVEN = 9,
    ZELKO_OSK = 10,
    ZELKO_VORUMP = 11,
    ZELKO_FENN_O = 12,
};

constexpr UINT32 kHwRevisionRegisterAddress = 0xF4000000;

// The board type (0 to 12), fixed by the first call.
int getOXBoardType();
