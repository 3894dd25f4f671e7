// Small board-specific functions through which generic kernel components
// reach the board: the PCIe transport's chipset configuration and address
// decoding attributes, the top of memory below which the shared regions
// are carved, and the board's microsecond clock. (The serial EEPROM, UART
// and USB bus access of the same kind have files of their own.)
#pragma once

#include "kernel/transport/pcieChipsetConfig.h"
#include "platform/vx/vxTypes.h"

// A SoC address-decoding target: its unit id and attribute.
struct PcieStubTarget {
    UINT32 unitId;
    UINT32 attribute;
};

// Fills the register bases, target ids and attributes and the bus-master
// fields of the transport's configuration record.
void pcieStubInitialiseConfigTable(PcieCsConfig* config);
// The target of DRAM chip select 0, whatever the address; 0.
int pcieStubGetTargetAttributeFromAddress(UINT32 address, PcieStubTarget* target);

// The address below which the shared regions are carved: the top of
// memory less 8 KiB.
UINT32 smStubFixupRegionTable();

// Microseconds of board time since start-up.
UINT64 getCurrentTimeInus();
