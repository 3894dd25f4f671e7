// The board's Ethernet PHY on the SoC's SMI management bus, as far as the
// bring-up check reads it: a Marvell PHY at SMI address 0 whose identifier
// registers 2 and 3 name its maker and model. Absent addresses read 0xFFFF,
// as an undriven bus does.
#pragma once

#include "platform/board/socHal.h"

namespace vx {

constexpr UINT32 kEthPhySmiAddress = 0;
constexpr UINT16 kEthPhyId1 = 0x0141;
constexpr UINT16 kEthPhyId2 = 0x0CC2; // model 0x0CC0, revision 2

// The PHY address of an Ethernet port.
UINT32 mvBoardPhyAddrGet(UINT32 port);
MV_STATUS mvEthPhyRegRead(UINT32 phyAddr, UINT32 regOffs, UINT16* data);

} // namespace vx
