// What the PCIe transport asks of this board: the register bases, target
// ids and attributes and the bus-master fields of the transport's chipset
// configuration, and the SoC address-decoding target of an address.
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
