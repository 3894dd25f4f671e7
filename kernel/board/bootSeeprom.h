// The list of SoC registers that the boot ROM applies at power-up, kept in
// a region of the boot serial EEPROM. At start-up the list is compared with
// the EEPROM and rewritten when they differ; the new values take effect at
// the next power-up, so a rewrite asks for a reboot.
#pragma once

#include "platform/vx/vxTypes.h"

// One register: its address and the value the boot ROM writes there. In
// the EEPROM each entry is 8 bytes, address then data, most significant
// byte first.
struct BootRegisterEntry {
    UINT32 address;
    UINT32 data;
};

struct BootSEEPROMDefinition {
    UINT32 seepromID;
    UINT32 maxNumberOfRegisterEntries;
    UINT32 regOffset;
    UINT32 bootSEEPROMEntryCount;
};

struct BootSEEPROMParams {
    UINT32 bootRegRegionID;
    UINT32 bootROMInfoRegionID;
    BootRegisterEntry* bootRegisterList;
    BootSEEPROMDefinition* bootSEEPROMDefinition;
    int rebootRequired; // 1 after the list was rewritten
};

constexpr UINT32 kBootRegisterEntries = 14;
constexpr UINT32 kBootRegisterEntryBytes = 8;
constexpr UINT32 kBootRegisterEndOfList = 0xFFFFFFFF;
// The unit's PCIe device (upper half) and vendor id, as the host sees it.
constexpr UINT32 kBootPcieDeviceVendorId = 0x00015A4C;

// A setting: entry 0 holds kBootPcieDeviceVendorId unless changed.
extern BootRegisterEntry bootRegisterList[kBootRegisterEntries];
extern BootSEEPROMDefinition bootSEEPROMDefinition;
extern BootSEEPROMParams bootSEEPROMParams;

void bootSEEPROMInit();
// This board's values: the PCIe transport's version in the revision
// register's bits 8-15, and 1 in 0xD0041804.
void bootSEEPROMInitStub();

// The PCIe transport's interface version, which the host reads back from
// the list; the transport above the board implements it.
UINT32 pcieTransportVersion();
