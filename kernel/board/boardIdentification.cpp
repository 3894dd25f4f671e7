#include "kernel/board/boardIdentification.h"

#include <atomic>

#include "platform/board/regBus.h"

namespace {

int boardTypeFromRegister(UINT16 reg)
{
    int stuffing = reg & 0x7;
    int spin = (reg >> 3) & 0x7;
    int type = (reg >> 9) & 0x7;
    // Type field 0 on these stuffings and spins is the 5-slot board.
    if (type == 0 && ((stuffing > 2 && spin > 1) || stuffing >= 5)) {
        return ZELKO_TOLVEN;
    }
    return type;
}

} // namespace

int getOXBoardType()
{
    static std::atomic<int> hwBdType{-1};
    int type = hwBdType.load();
    if (type == -1) {
        int derived = boardTypeFromRegister(vx::read16(kHwRevisionRegisterAddress));
        hwBdType.compare_exchange_strong(type, derived);
        type = hwBdType.load();
    }
    return type;
}
