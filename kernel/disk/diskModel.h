// Drive identity and monitored attributes: the table of known drive models
// that says which SMART attribute carries each monitored value, the reads of
// temperature, remaining life and LBAs written, and the identity answers the
// slot devices and "/disk" give.
#pragma once

#include "kernel/disk/diskTypes.h"

using zelko::abi::DiskIdentifyBuffer;
using zelko::abi::DiskRawPacket;

// The values the storage process monitors.
enum ZelkoAttrib : UINT32 {
    ZELKO_ATTRIB_NOT_USED = 0,
    ZELKO_ATTRIB_TEMPERATURE = 1,
    ZELKO_ATTRIB_SSD_LIFE_REMAINING = 2,
    ZELKO_ATTRIB_LBAS_WRITTEN = 3,
    ZELKO_ATTRIB_CAPABILITES_FLAGS = 4,
};

// How one SMART attribute entry becomes a monitored value.
enum DiskAttribAccessMode : UINT32 {
    DISK_ATTRIB_ACCESS_MODE_DIRECT = 0,
    DISK_ATTRIB_ACCESS_MODE_DELTA_100 = 1,
    DISK_ATTRIB_ACCESS_MODE_DELTA_150 = 2,
    DISK_ATTRIB_ACCESS_MODE_RAW = 3,
    DISK_ATTRIB_ACCESS_MODE_RAW_1G = 4,
    DISK_ATTRIB_ACCESS_MODE_RAW_64K = 5,
    DISK_ATTRIB_ACCESS_MODE_RETURN_TRUE = 6,
};

// One entry of the SMART READ DATA page: 30 of them from byte 2.
struct __attribute__((packed)) DiskSmartAttributeEntry {
    UINT8 id;
    UINT16 flags;
    UINT8 normalised;
    UINT8 worst;
    UINT8 raw[6];
    UINT8 reserved;
};
static_assert(sizeof(DiskSmartAttributeEntry) == 12 && offsetof(DiskSmartAttributeEntry, normalised) == 3 &&
              offsetof(DiskSmartAttributeEntry, raw) == 5);
constexpr UINT32 kSmartAttributeTableOffset = 2;
constexpr UINT32 kSmartAttributeEntries = 30;

struct DiskModelAttribTranslation {
    ZelkoAttrib zelkoAttrib;
    UINT8 smartAttrib;
    UINT8 valueSizeInBytes;
    DiskAttribAccessMode convertMode;
};

struct DiskModelTranslationTable {
    DiskModelId id;
    const char* modelString; // prefix of the drive's product id
    const DiskModelAttribTranslation* table;
    UINT32 entries;
};

extern const DiskModelTranslationTable driveTranslationTables[];
extern const UINT32 driveTranslationTableEntryCount;

// A monitored value; both zero unless set.
struct DiskAttributeValue {
    INT64 value;
    int valid;
};

// VPD pages the identity and the configuration read.
constexpr UINT8 kScsiVpdUnitSerialNumber = 0x80;
constexpr UINT8 kScsiVpdBlockLimits = 0xB0;
constexpr UINT8 kScsiVpdBlockCharacteristics = 0xB1;
constexpr UINT8 kScsiVpdLogicalBlockProvisioning = 0xB2;

// --- The model table ---

DiskModelId diskModelGetId(const char* productId, UINT32 length);
// 1 when `value` was set.
int diskModelGetAttribFromSmartBuffer(DiskModelId id, ZelkoAttrib attrib, const DiskSataSmartData* smartBuffer,
                                      INT64* value);
int diskSmartAttribToZelkoAttrib(DiskAttribAccessMode convertMode, UINT32 valueSizeInBytes,
                                 const DiskSmartAttributeEntry* smartEntry, INT64* value);

// --- Monitored values ---

// `id`: a ZelkoMonitorId (abi/diskDeviceRecords.h); any other zeroes the
// result and gives DISK_ERROR.
DiskInterfaceReturnCode diskGetAttributeValueBySlot(UINT32 slot, UINT32 id, DiskAttributeValue* value, int trace,
                                                    int refreshSmart);
DiskInterfaceReturnCode diskGetDriveTempBySlot(UINT32 slot, DiskAttributeValue* result, int trace, int refreshSmart);
DiskInterfaceReturnCode diskGetDriveLifeBySlot(UINT32 slot, DiskAttributeValue* result, int trace, int refreshSmart);
DiskInterfaceReturnCode diskGetLBAsWrittenBySlot(UINT32 slot, DiskAttributeValue* result, int trace, int refreshSmart);
DiskInterfaceReturnCode diskGetAttribsBySlot(UINT32 slot, DiskAttributeValue* result, int trace);

// --- Identity answers (DISK_ERROR unless the drive is ready) ---

// The capacity into the packet's `lba`.
DiskInterfaceReturnCode diskGetDiskCapacityBySlot(UINT32 slot, DiskRawPacket* packet, int trace);
// The sector size into the 16-bit word the packet's `pBuf` addresses.
DiskInterfaceReturnCode diskGetSectorSizeBySlot(UINT32 slot, DiskRawPacket* packet, int trace);
DiskInterfaceReturnCode diskGetDiskIdentityBySlot(UINT32 slot, DiskIdentifyBuffer* buffer);
DiskInterfaceReturnCode diskGetCacheParametersBySlot(UINT32 slot, DiskCacheParameters* params, int trace);

// --- Identify and monitoring set-up, while a drive is configured ---

DiskInterfaceReturnCode diskLoadIdentifyBySlot(UINT32 slot, DiskIdentifyData* ident, int trace);
DiskInterfaceReturnCode diskConfigureMonitoring(UINT32 slot, DiskDriveInformationStructure* driveInfo);
// The SMART monitoring bits the model table yields for the slot's SMART data.
DiskInterfaceReturnCode diskConfigDetectSmartCapabilities(UINT32 slot, DiskMonitoringFlags* monitor);
// The monitoring bits a SAS drive's log pages offer.
DiskMonitoringFlags diskConfigDetectSenseCapabilities(UINT32 slot);

// Word 105 of the ATA identify data: how many 512-byte blocks of ranges one
// DATA SET MANAGEMENT command may carry.
UINT32 diskGetMaxFreeLBAs(UINT32 slot);
