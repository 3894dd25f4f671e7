// What the SoC's DMA engines reach through its address windows besides
// memory: the SPI flash's window reads the flash, and the PCI Express
// ports' memory windows read the registers of the devices placed there,
// and all ones where no device answers (a read that no completer takes).
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// Copies `size` bytes at bus address `address` from the window that holds
// them all; false when none does (or a PCIe window's range is not whole
// words).
bool socWindowRead(UINT32 address, void* out, UINT32 size);

} // namespace vx
