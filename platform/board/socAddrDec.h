// The SoC vendor library's address-decoding targets: the unit id and the
// attribute by which the SoC's address windows (CPU, PCIe, XOR and IDMA
// windows) name each memory or device they open onto.
#pragma once

#include "platform/board/socHal.h"

enum MV_TARGET {
    SDRAM_CS0 = 0,
    SDRAM_CS1 = 1,
    SDRAM_CS2 = 2,
    SDRAM_CS3 = 3,
    PEX0_MEM = 4,
    PEX0_IO = 5,
    SPI_CS0 = 6,
    MAX_TARGETS = 7,
};

struct MV_TARGET_ATTRIB {
    UINT8 attrib;
    UINT8 targetId;
};

namespace vx {

// DRAM is unit 0 with one attribute per chip select; PCIe port 0 is unit 4.
constexpr UINT8 kDramTargetId = 0;
constexpr UINT8 kPex0TargetId = 4;

// MV_BAD_PARAM for a target the SoC does not have.
MV_STATUS mvCtrlAttribGet(MV_TARGET target, MV_TARGET_ATTRIB* attrib);

} // namespace vx
