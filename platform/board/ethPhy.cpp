#include "platform/board/ethPhy.h"

namespace vx {
namespace {

constexpr UINT32 kSmiRegisters = 32;
constexpr UINT16 kUndriven = 0xFFFF;

UINT16 phyRegister(UINT32 reg)
{
    switch (reg) {
    case 2:
        return kEthPhyId1;
    case 3:
        return kEthPhyId2;
    default:
        return 0;
    }
}

} // namespace

UINT32 mvBoardPhyAddrGet(UINT32) { return kEthPhySmiAddress; }

MV_STATUS mvEthPhyRegRead(UINT32 phyAddr, UINT32 regOffs, UINT16* data)
{
    if (data == nullptr || regOffs >= kSmiRegisters) {
        return MV_BAD_PARAM;
    }
    *data = phyAddr == kEthPhySmiAddress ? phyRegister(regOffs) : kUndriven;
    return MV_OK;
}

} // namespace vx
