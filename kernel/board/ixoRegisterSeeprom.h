// The register device's serial EEPROM service: the requests of the storage
// process (byte and buffer access by device address, page and offset) and
// the regions that kernel users carve out of the boot EEPROM (the boot
// register list lives in one).
#pragma once

#include "abi/ixoBoardServiceRecords.h"
#include "platform/vx/vxTypes.h"

struct SEEPROMInformationTable {
    int type;       // SEEPROM_ADDR7_BIT or SEEPROM_ADDR10_BIT
    int offsetSize; // bytes of the in-device offset
    UINT32 address;
    UINT32 numberOfPages;
    UINT32 deviceTypeID;
    UINT32 bytesPerPage;
    UINT32 bytesAllocated;
};

struct SEEPROMRegionRecord {
    UINT32 seepromID;
    UINT32 sizeOfRegion;
    UINT32 startOfRegion;
};

struct SEEPROMParams {
    UINT32 maxRegionsAllocated; // regions in use
    UINT32 maximumRegions;
    SEEPROMRegionRecord* regionRecords; // allocated on first use
    SEEPROMInformationTable* seepromList;
    UINT32 numberOfSEEPROMS;
};

constexpr UINT32 maxSEEPROMRegions = 5;
constexpr UINT32 kSeepromRequestBufferMax = 256;

extern SEEPROMInformationTable seepromInstalledList[];
extern SEEPROMParams seepromParams;

// Puts ixoSEEPROMFunctions into the register device's table and initialises.
void ixoSEEPROMFunctionsAttach();
void ixoSEEPROMSystemInit();
// One request (an IxoSEEPROMRecord); its status is left in the record.
int ixoSEEPROMFunctions(void* record);

// The new region's identifier (1, 2, ...), or 0 when refused.
UINT32 SEEPROMRegionAllocate(UINT32 seepromID, UINT32 start, UINT32 size);
[[nodiscard]] int SEEPROMWriteRegionByte(UINT32 regionID, UINT32 offset, UINT8 value);
[[nodiscard]] int SEEPROMReadRegionByte(UINT32 regionID, UINT32 offset, UINT8* value);
