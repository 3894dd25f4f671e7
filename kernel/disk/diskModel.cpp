#include "kernel/disk/diskModel.h"

#include <cstring>

#include "abi/diskDeviceRecords.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskScsiCommands.h"

namespace {

using T = DiskModelAttribTranslation;
constexpr ZelkoAttrib kTemp = ZELKO_ATTRIB_TEMPERATURE;
constexpr ZelkoAttrib kLife = ZELKO_ATTRIB_SSD_LIFE_REMAINING;
constexpr ZelkoAttrib kWritten = ZELKO_ATTRIB_LBAS_WRITTEN;
constexpr DiskAttribAccessMode kDirect = DISK_ATTRIB_ACCESS_MODE_DIRECT;
constexpr DiskAttribAccessMode kDelta100 = DISK_ATTRIB_ACCESS_MODE_DELTA_100;
constexpr DiskAttribAccessMode kDelta150 = DISK_ATTRIB_ACCESS_MODE_DELTA_150;
constexpr DiskAttribAccessMode kRaw = DISK_ATTRIB_ACCESS_MODE_RAW;
constexpr DiskAttribAccessMode kRaw1G = DISK_ATTRIB_ACCESS_MODE_RAW_1G;
constexpr DiskAttribAccessMode kRaw64K = DISK_ATTRIB_ACCESS_MODE_RAW_64K;

constexpr T unknownTable[] = {{kTemp, 194, 1, kRaw}};
constexpr T talosTable[] = {{kTemp, 194, 1, kDirect}, {kLife, 231, 1, kDirect}, {kWritten, 241, 4, kRaw1G}};
constexpr T intelTable[] = {{kTemp, 194, 1, kDirect}, {kLife, 232, 1, kDirect}, {kWritten, 241, 4, kRaw64K}};
constexpr T micronTable[] = {{kTemp, 194, 1, kDelta150}, {kLife, 202, 1, kDirect}};
constexpr T life232Delta100Table[] = {{kTemp, 194, 1, kDelta100}, {kLife, 232, 1, kDirect}};
constexpr T life231Delta100Table[] = {{kTemp, 194, 1, kDelta100}, {kLife, 231, 1, kDirect}};
constexpr T life202Delta100Table[] = {{kTemp, 194, 1, kDelta100}, {kLife, 202, 1, kDirect}};
constexpr T sandiskTable[] = {{kTemp, 194, 1, kDelta100}, {kLife, 230, 1, kDirect}};
constexpr T samsungTable[] = {{kTemp, 190, 1, kDelta100}, {kLife, 177, 1, kDirect}, {kWritten, 241, 4, kRaw}};
constexpr T life231DirectTable[] = {{kTemp, 194, 1, kDirect}, {kLife, 231, 1, kDirect}};
constexpr T atpTable[] = {{kTemp, 194, 1, kDirect}, {kLife, 202, 1, kDirect}, {kWritten, 241, 4, kRaw}};
constexpr T saberTable[] = {{kTemp, 190, 1, kRaw}, {kLife, 233, 1, kDirect}, {kWritten, 241, 4, kRaw1G}};
constexpr T toshibaTable[] = {{kTemp, 194, 1, kDelta100}, {kLife, 232, 1, kDirect}, {kWritten, 249, 4, kRaw1G}};
constexpr T life169RawTable[] = {{kTemp, 194, 1, kRaw}, {kLife, 169, 1, kDirect}, {kWritten, 241, 4, kRaw1G}};
constexpr T life231Written1GTable[] = {
    {kTemp, 194, 1, kDelta100}, {kLife, 231, 1, kDirect}, {kWritten, 241, 4, kRaw1G}};

template <UINT32 N>
constexpr DiskModelTranslationTable row(DiskModelId id, const char* model, const T (&table)[N])
{
    return {id, model, table, N};
}

} // namespace

// Row order decides between prefixes: "SanDisk" comes before "SanDisk SDSSD".
const DiskModelTranslationTable driveTranslationTables[] = {
    row(DISK_MODEL_UNKNOWN, "UNKNOWNDRIVEMDLS", unknownTable),
    row(DISK_MODEL_TALOS_SSD, "TALOS", talosTable),
    row(DISK_MODEL_DENEVA2_SSD, "D2CST", talosTable),
    row(DISK_MODEL_INTEL_SSD, "INTEL SSD", intelTable),
    row(DISK_MODEL_MICRON_SSD, "Micron", micronTable),
    row(DISK_MODEL_OCZ_AGILITY4_SSD, "OCZ-AGILITY4", life232Delta100Table),
    row(DISK_MODEL_OCZ_VERTEX4_SSD, "OCZ-VERTEX4", life232Delta100Table),
    row(DISK_MODEL_SMARTSTOR_SSD, "TG32C1", life231Delta100Table),
    row(DISK_MODEL_CRUCIAL_SSD, "M4-CT", life202Delta100Table),
    row(DISK_MODEL_CRUCIAL, "Crucial", life202Delta100Table),
    row(DISK_MODEL_SANDISK, "SanDisk", sandiskTable),
    row(DISK_MODEL_SANDISK_SSD, "SanDisk SDSSD", sandiskTable),
    row(DISK_MODEL_SANDISK_SSD2, "SanDisk SD6SB", sandiskTable),
    row(DISK_MODEL_SAMSUNG_SSD, "Samsung SSD", samsungTable),
    row(DISK_MODEL_SAMSUNG_SSD2, "SAMSUNG", samsungTable),
    row(DISK_MODEL_OWC_SSD, "OWC", life231DirectTable),
    row(DISK_MODEL_ATP_SSD, "ATP", atpTable),
    row(DISK_MODEL_PATRIOT_SSD, "Patriot", life231DirectTable),
    row(DISK_MODEL_OCZ_OCTANE_SSD, "OCZ-OCTANE", life232Delta100Table),
    row(DISK_MODEL_OCZ_SABER1000_SSD, "OCZ-SABER1000", saberTable),
    row(DISK_MODEL_TOSHIBA_SSD, "TOSHIBA THN", toshibaTable),
    row(DISK_MODEL_BIWIN_SSD, "BIWIN SSD", life169RawTable),
    row(DISK_MODEL_ADATA_SSD, "ADATA SSD", life231Written1GTable),
    row(DISK_MODEL_PHISON_SSD, "Phison", life231Written1GTable),
    row(DISK_MODEL_UDINFO_SSD, "UDinfo", life231Written1GTable),
    row(DISK_MODEL_MUSHKIN_SSD, "MKNSSD", life169RawTable),
};
const UINT32 driveTranslationTableEntryCount = sizeof driveTranslationTables / sizeof driveTranslationTables[0];
static_assert(sizeof driveTranslationTables / sizeof driveTranslationTables[0] == 26);

namespace {

// Log pages and the fields the monitored values come from.
constexpr UINT8 kLogPageTemperature = 0x0D;
constexpr UINT32 kTemperaturePageBytes = 16;
constexpr UINT32 kTemperatureByte = 9;
constexpr UINT8 kTemperatureUnreadable = 255;
constexpr UINT8 kLogPageSolidStateMedia = 0x11;
constexpr UINT32 kSolidStatePageBytes = 12;
constexpr UINT32 kPercentUsedByte = 11;
constexpr UINT16 kPercentUsedParameter = 1;
constexpr UINT32 kIdentifyWordMaxTrimBlocks = 105;
constexpr UINT8 kLogControlCurrent = 0;
constexpr UINT8 kLogControlCumulative = 1;

const char* statusName(DiskInterfaceReturnCode code) { return getDiskReturnStatusAsString(code); }

DiskDriveConfiguration* configOf(UINT32 slot)
{
    DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    return info != nullptr ? &info->driveConfig : nullptr;
}

const DiskModelTranslationTable* modelRow(DiskModelId id)
{
    for (UINT32 i = 0; i < driveTranslationTableEntryCount; ++i) {
        if (driveTranslationTables[i].id == id) {
            return &driveTranslationTables[i];
        }
    }
    return nullptr;
}

const DiskModelAttribTranslation* modelEntry(const DiskModelTranslationTable& row, ZelkoAttrib attrib)
{
    for (UINT32 i = 0; i < row.entries; ++i) {
        if (row.table[i].zelkoAttrib == attrib) {
            return &row.table[i];
        }
    }
    return nullptr;
}

const DiskSmartAttributeEntry* smartEntry(const DiskSataSmartData* smart, UINT8 attribute)
{
    const auto* entries = reinterpret_cast<const DiskSmartAttributeEntry*>(smart->data + kSmartAttributeTableOffset);
    for (UINT32 i = 0; i < kSmartAttributeEntries; ++i) {
        if (entries[i].id == attribute) {
            return &entries[i];
        }
    }
    return nullptr;
}

// The raw field little-endian in `size` bytes; an 8-byte field runs on into
// the entry's reserved byte and the next entry, as the page lays it out.
bool rawValue(UINT32 size, const DiskSmartAttributeEntry* entry, UINT64* raw)
{
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        OxaPrintf("%s: Invalid filed size %u\n", __func__, size);
        return false;
    }
    const UINT8* bytes = reinterpret_cast<const UINT8*>(entry) + offsetof(DiskSmartAttributeEntry, raw);
    *raw = 0;
    for (UINT32 i = size; i > 0; --i) {
        *raw = *raw << 8 | bytes[i - 1];
    }
    return true;
}

// Which monitored value a drive reports, through which source.
struct MonitorSources {
    bool scsi;
    bool smart;
};

// Zeroes the result and checks that the drive is there and reports `flag`.
DiskInterfaceReturnCode monitorSources(UINT32 slot, DiskMonitoringFlags flag, DiskAttributeValue* result,
                                       MonitorSources* sources)
{
    *result = {};
    DiskDriveConfiguration* config = configOf(slot);
    if (config == nullptr || !diskCheckDrivePresent(slot)) {
        return DISK_ERROR_DISK_NOT_PRESENT;
    }
    sources->scsi = (config->scsiSense & flag) != 0;
    sources->smart = (config->ataSmart & flag) != 0;
    return sources->scsi || sources->smart ? DISK_OK : DISK_ERROR;
}

// LOG SENSE of the current values, then of the cumulative ones when the
// drive refuses the first.
DiskInterfaceReturnCode logSense(UINT32 slot, UINT8 page, UINT16 parameter, UINT32 bytes, UINT8* data, int trace,
                                 UINT8* control)
{
    *control = kLogControlCurrent;
    DiskInterfaceReturnCode code = diskScsiLogSenseBySlot(slot, page, parameter, *control, bytes, data, trace);
    if (code == DISK_ERROR_COMMAND_BAD_PARAMS) {
        *control = kLogControlCumulative;
        code = diskScsiLogSenseBySlot(slot, page, parameter, *control, bytes, data, trace);
    }
    return code;
}

// The model table's value for `attrib` from the slot's SMART data, read
// again first when asked.
DiskInterfaceReturnCode smartValue(UINT32 slot, ZelkoAttrib attrib, int refreshSmart, int trace, INT64* value,
                                   int* valid)
{
    DiskSataSmartData* smart = diskGetSmartInfoStruct(slot);
    if (refreshSmart) {
        DiskInterfaceReturnCode code = diskSATAReadSmartBySlot(slot, smart->data, trace);
        if (code != DISK_OK) {
            return code;
        }
    }
    *valid = diskModelGetAttribFromSmartBuffer(configOf(slot)->id, attrib, smart, value);
    return DISK_OK;
}

DiskInterfaceReturnCode scsiTemperature(UINT32 slot, DiskAttributeValue* result, int trace)
{
    UINT8 page[kTemperaturePageBytes] = {};
    UINT8 control = 0;
    DiskInterfaceReturnCode code = logSense(slot, kLogPageTemperature, 0, sizeof page, page, trace, &control);
    if (code != DISK_OK) {
        OxaPrintf("%s(%d): Error reading log sense - %s(%d)\n", "diskGetDriveTempBySlot", int(slot), statusName(code),
                  int(code));
        return code;
    }
    UINT16 pageLength = getBe16(page + 2);
    UINT8 celsius = page[kTemperatureByte];
    if (trace) {
        OxaPrintf(control == kLogControlCurrent
                      ? "diskGetDriveTempBySlot(%d): SCSI diskScsiLogSenseBySlot, pageLen=%d tempC=%d err=%s(%d)\n"
                      : "diskGetDriveTempBySlot(%d): SCSI,PageControl=1 diskScsiLogSenseBySlot, pageLen=%d "
                        "tempC=%d err=%s(%d)\n",
                  int(slot), int(pageLength), int(celsius), statusName(code), int(code));
        OxaPrintf("TempPage: page=0x%x subPage=0x%x len=%u, p0=%d f0=0x%x l0=%u tempC=%u, p1=%d f1=0x%x l1=%u "
                  "refC=%u\n",
                  unsigned(page[0] & 0x3F), unsigned(page[1]), unsigned(pageLength), int(getBe16(page + 4)),
                  unsigned(page[6]), unsigned(page[7]), unsigned(celsius), int(getBe16(page + 10)), unsigned(page[12]),
                  unsigned(page[13]), unsigned(page[15]));
    }
    if (pageLength > kTemperatureByte) {
        // 0 means below the scale: reported as -1, all bits set.
        result->value = celsius == 0 ? -1 : celsius;
        result->valid = celsius != kTemperatureUnreadable;
    }
    return code;
}

DiskInterfaceReturnCode scsiLifeRemaining(UINT32 slot, DiskAttributeValue* result, int trace)
{
    UINT8 page[kSolidStatePageBytes] = {};
    UINT8 control = 0;
    DiskInterfaceReturnCode code =
        logSense(slot, kLogPageSolidStateMedia, kPercentUsedParameter, sizeof page, page, trace, &control);
    if (code != DISK_OK) {
        OxaPrintf("%s(%d): Error reading log sense - %s(%d)\n", "diskGetDriveLifeBySlot", int(slot), statusName(code),
                  int(code));
        return code;
    }
    UINT16 parameter = getBe16(page + 4);
    UINT8 percentUsed = page[kPercentUsedByte];
    if (trace) {
        OxaPrintf(control == kLogControlCurrent
                      ? "diskGetDriveLifeBySlot(%d): SCSI diskScsiLogSenseBySlot, parmCode=0x%x percentUsed=%d "
                        "err=%d (%s)\n"
                      : "diskGetDriveLifeBySlot(%d): SCSI,PageControl=1 diskScsiLogSenseBySlot, parmCode=0x%x "
                        "percentUsed=%d err=%d (%s)\n",
                  int(slot), unsigned(parameter), int(percentUsed), int(code), statusName(code));
        OxaPrintf("SSDpage: page=0x%x subPage=0x%x len=%u parm=%d flags=0x%x parmLen=%u percentUsed=%u\n",
                  unsigned(page[0] & 0x3F), unsigned(page[1]), unsigned(getBe16(page + 2)), int(parameter),
                  unsigned(page[6]), unsigned(page[7]), unsigned(percentUsed));
    }
    if (parameter == kPercentUsedParameter) {
        result->value = percentUsed > 100 ? 0 : 100 - percentUsed;
        result->valid = 1;
    }
    return code;
}

void copyText(char* to, const char* from, size_t most) { memcpy(to, from, strnlen(from, most)); }

} // namespace

DiskModelId diskModelGetId(const char* productId, UINT32 length)
{
    for (UINT32 i = 0; i < driveTranslationTableEntryCount; ++i) {
        const DiskModelTranslationTable& row = driveTranslationTables[i];
        size_t prefix = strlen(row.modelString);
        if (prefix < length && strncmp(productId, row.modelString, prefix) == 0) {
            return row.id;
        }
    }
    return DISK_MODEL_UNKNOWN;
}

int diskModelGetAttribFromSmartBuffer(DiskModelId id, ZelkoAttrib attrib, const DiskSataSmartData* smartBuffer,
                                      INT64* value)
{
    const DiskModelTranslationTable* row = modelRow(id);
    const DiskModelAttribTranslation* entry = row != nullptr ? modelEntry(*row, attrib) : nullptr;
    const DiskSmartAttributeEntry* smart = entry != nullptr ? smartEntry(smartBuffer, entry->smartAttrib) : nullptr;
    if (smart == nullptr) {
        return 0;
    }
    return diskSmartAttribToZelkoAttrib(entry->convertMode, entry->valueSizeInBytes, smart, value);
}

int diskSmartAttribToZelkoAttrib(DiskAttribAccessMode convertMode, UINT32 valueSizeInBytes,
                                 const DiskSmartAttributeEntry* smartEntry, INT64* value)
{
    UINT64 raw = 0;
    switch (convertMode) {
    case DISK_ATTRIB_ACCESS_MODE_DIRECT:
        *value = smartEntry->normalised;
        return 1;
    case DISK_ATTRIB_ACCESS_MODE_DELTA_100:
        *value = 100 - INT64(smartEntry->normalised);
        return 1;
    case DISK_ATTRIB_ACCESS_MODE_DELTA_150:
        *value = 150 - INT64(smartEntry->normalised);
        return 1;
    case DISK_ATTRIB_ACCESS_MODE_RETURN_TRUE:
        *value = 1;
        return 1;
    case DISK_ATTRIB_ACCESS_MODE_RAW:
    case DISK_ATTRIB_ACCESS_MODE_RAW_1G:
    case DISK_ATTRIB_ACCESS_MODE_RAW_64K:
        break;
    default:
        return 0;
    }
    if (!rawValue(valueSizeInBytes, smartEntry, &raw)) {
        return 0;
    }
    if (convertMode == DISK_ATTRIB_ACCESS_MODE_RAW_1G) {
        raw <<= 21; // GiB to 512-byte sectors
        OxaPrintf("DISK_ATTRIB_ACCESS_MODE_RAW_1G : %llu\n", static_cast<unsigned long long>(raw));
    } else if (convertMode == DISK_ATTRIB_ACCESS_MODE_RAW_64K) {
        raw <<= 16;
        OxaPrintf("DISK_ATTRIB_ACCESS_MODE_RAW_64K : %llu\n", static_cast<unsigned long long>(raw));
    }
    *value = INT64(raw);
    return 1;
}

DiskInterfaceReturnCode diskGetAttributeValueBySlot(UINT32 slot, UINT32 id, DiskAttributeValue* value, int trace,
                                                    int refreshSmart)
{
    switch (id) {
    case zelko::abi::ZELKO_MONITOR_ID_TEMPERATURE:
        return diskGetDriveTempBySlot(slot, value, trace, refreshSmart);
    case zelko::abi::ZELKO_MONITOR_ID_SSD_LIFE_REMAINING:
        return diskGetDriveLifeBySlot(slot, value, trace, refreshSmart);
    case zelko::abi::ZELKO_MONITOR_ID_SSD_LBAS_WRITTEN:
        return diskGetLBAsWrittenBySlot(slot, value, trace, refreshSmart);
    case zelko::abi::ZELKO_MONITOR_ID_CAPABILITES_FLAGS:
        return diskGetAttribsBySlot(slot, value, trace);
    default:
        *value = {};
        return DISK_ERROR;
    }
}

DiskInterfaceReturnCode diskGetDriveTempBySlot(UINT32 slot, DiskAttributeValue* result, int trace, int refreshSmart)
{
    MonitorSources sources{};
    DiskInterfaceReturnCode code = monitorSources(slot, ZELKO_MONITOR_FLAG_TEMPERATURE, result, &sources);
    if (code != DISK_OK) {
        return code;
    }
    if (sources.scsi) {
        code = scsiTemperature(slot, result, trace);
    }
    if (!result->valid && sources.smart) {
        INT64 value = 0;
        int valid = 0;
        code = smartValue(slot, ZELKO_ATTRIB_TEMPERATURE, refreshSmart, trace, &value, &valid);
        if (code != DISK_OK) {
            if (trace) {
                OxaPrintf("diskGetDriveTempBySlot(%d): SMART diskSATAReadSmartBySlot, err=%s(%d)\n", int(slot),
                          statusName(code), int(code));
            }
            return code;
        }
        result->value = value & 0xFF;
        result->valid = valid;
        if (trace) {
            OxaPrintf("diskGetDriveTempBySlot(%d): SMART diskModelGetAttribFromSmartBuffer, value=%u valid=%d "
                      "err=%s(%d)\n",
                      int(slot), unsigned(result->value), result->valid, statusName(code), int(code));
        }
    }
    if (trace) {
        const DiskDriveConfiguration* config = configOf(slot);
        OxaPrintf("diskGetDriveTempBySlot(%d): DONE tempC=%u valid=%d ataSmart=0x%x scsiSense=0x%x err=%s(%d)\n",
                  int(slot), unsigned(result->value), result->valid, unsigned(config->ataSmart),
                  unsigned(config->scsiSense), statusName(code), int(code));
    }
    return code;
}

DiskInterfaceReturnCode diskGetDriveLifeBySlot(UINT32 slot, DiskAttributeValue* result, int trace, int refreshSmart)
{
    MonitorSources sources{};
    DiskInterfaceReturnCode code = monitorSources(slot, ZELKO_MONITOR_FLAG_SSD_LIFE_REMAINING, result, &sources);
    if (code != DISK_OK) {
        return code;
    }
    if (sources.scsi) {
        code = scsiLifeRemaining(slot, result, trace);
    }
    if (!result->valid && sources.smart) {
        INT64 value = 0;
        int valid = 0;
        code = smartValue(slot, ZELKO_ATTRIB_SSD_LIFE_REMAINING, refreshSmart, trace, &value, &valid);
        if (trace) {
            OxaPrintf("diskGetDriveLifeBySlot(%d): SMART diskSATAReadSmartBySlot, retCode=%s(%d)\n", int(slot),
                      statusName(code), int(code));
        }
        if (code != DISK_OK) {
            return code;
        }
        result->value = value & 0xFF;
        result->valid = valid;
        if (trace) {
            OxaPrintf("diskGetDriveLifeBySlot(%d): SMART diskModelGetAttribFromSmartBuffer, percentRemain=%d "
                      "valid=%d\n",
                      int(slot), int(result->value), result->valid);
        }
    }
    if (!result->valid) {
        result->value = 100;
        OxaPrintf("%s:FAILED to get lifeRemaining from SSD in slot=%d, so default to 100%%, err=%s(%d)\n", __func__,
                  int(slot), statusName(code), int(code));
    } else if (trace) {
        OxaPrintf("%s:lifeRemaining from SSD in slot=%d is %d%%\n", __func__, int(slot), int(result->value));
    }
    if (trace) {
        const DiskDriveConfiguration* config = configOf(slot);
        OxaPrintf("diskGetDriveLifeBySlot(%d): DONE ataSmart=0x%x scsiSense=0x%x err=%s(%d)\n", int(slot),
                  unsigned(config->ataSmart), unsigned(config->scsiSense), statusName(code), int(code));
    }
    return code;
}

DiskInterfaceReturnCode diskGetLBAsWrittenBySlot(UINT32 slot, DiskAttributeValue* result, int trace, int refreshSmart)
{
    MonitorSources sources{};
    DiskInterfaceReturnCode code = monitorSources(slot, ZELKO_MONITOR_FLAG_SSD_LBAS_WRITTEN, result, &sources);
    if (code != DISK_OK) {
        return code;
    }
    if (sources.smart) {
        code = smartValue(slot, ZELKO_ATTRIB_LBAS_WRITTEN, refreshSmart, trace, &result->value, &result->valid);
        if (code != DISK_OK) {
            return code;
        }
    }
    // No SCSI source of this value exists.
    return sources.scsi ? DISK_ERROR : DISK_OK;
}

DiskInterfaceReturnCode diskGetAttribsBySlot(UINT32 slot, DiskAttributeValue* result, int trace)
{
    (void)trace;
    bool present = diskCheckDrivePresent(slot);
    result->value = present ? diskGetDiskAttributes(slot) : 0;
    result->valid = present ? 1 : 0;
    return DISK_OK;
}

DiskInterfaceReturnCode diskGetDiskCapacityBySlot(UINT32 slot, DiskRawPacket* packet, int trace)
{
    (void)trace;
    if (!diskCheckDriveReadyBySlot(slot)) {
        return DISK_ERROR;
    }
    packet->lba = configOf(slot)->capacity;
    return DISK_OK;
}

DiskInterfaceReturnCode diskGetSectorSizeBySlot(UINT32 slot, DiskRawPacket* packet, int trace)
{
    (void)trace;
    if (!diskCheckDriveReadyBySlot(slot)) {
        return DISK_ERROR;
    }
    if (packet->pBuf == nullptr) {
        return DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS;
    }
    *static_cast<UINT16*>(packet->pBuf) = configOf(slot)->sectorSize;
    return DISK_OK;
}

DiskInterfaceReturnCode diskGetDiskIdentityBySlot(UINT32 slot, DiskIdentifyBuffer* buffer)
{
    if (!diskCheckDriveReadyBySlot(slot)) {
        return DISK_ERROR;
    }
    const DiskConfigIdentifyBuffer& identify = configOf(slot)->identify;
    memset(buffer, ' ', sizeof *buffer);
    copyText(buffer->vendorId, identify.vendorId, sizeof buffer->vendorId);
    copyText(buffer->productId, identify.productId, sizeof buffer->productId);
    copyText(buffer->driveType, identify.driveType, sizeof buffer->driveType);
    // A SAS revision has 4 characters, an ATA one 8; copied as they stand.
    bool sas = diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_DRIVE);
    memcpy(buffer->fwRev, identify.fwRevision, sas ? 4 : sizeof buffer->fwRev);
    copyText(buffer->serialNumber, identify.serialNumber, sizeof buffer->serialNumber);
    return DISK_OK;
}

DiskInterfaceReturnCode diskGetCacheParametersBySlot(UINT32 slot, DiskCacheParameters* params, int trace)
{
    (void)trace;
    if (!diskCheckDriveReadyBySlot(slot)) {
        return DISK_ERROR;
    }
    *params = configOf(slot)->cacheStatus;
    return DISK_OK;
}

DiskInterfaceReturnCode diskLoadIdentifyBySlot(UINT32 slot, DiskIdentifyData* ident, int trace)
{
    if (!diskCheckDrivePresent(slot)) {
        return DISK_ERROR_DISK_NOT_PRESENT;
    }
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_DRIVE)) {
        DiskInterfaceReturnCode code =
            diskScsiInquiryBySlot(slot, kScsiInquiryStandardData, sizeof ident->scsiInquiry, ident->scsiInquiry, trace);
        if (code != DISK_OK) {
            return code;
        }
        code = diskScsiInquiryBySlot(slot, kScsiVpdUnitSerialNumber, sizeof ident->scsiSerialNumber,
                                     ident->scsiSerialNumber, trace);
        // A SATA drive behind a translation layer also answers ATA identify.
        diskChangeDiskFlags(slot, DISK_FLAG_DRIVE_SCSI_ATA, 0);
        if (diskSATAInquiryBySlot(slot, ident->ataIdentify, trace) != DISK_OK) {
            if (trace) {
                OxaPrintf("%s: ATA Ident via SCSI pass-through failed\n", __func__);
            }
            diskChangeDiskFlags(slot, 0, DISK_FLAG_DRIVE_SCSI_ATA);
        }
        return code;
    }
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_ATA_MASK)) {
        return diskSATAInquiryBySlot(slot, ident->ataIdentify, trace);
    }
    OxaPrintf("%s: Unknown device type\n", __func__);
    return DISK_ERROR_CHANNEL_MEDIA;
}

DiskInterfaceReturnCode diskConfigureMonitoring(UINT32 slot, DiskDriveInformationStructure* driveInfo)
{
    DiskDriveConfiguration& config = driveInfo->driveConfig;
    int trace = diskCheckAnyDiskFlags(slot, DISK_FLAG_DBG_TRACE) ? 1 : 0;
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_DRIVE)) {
        config.scsiSense = diskConfigDetectSenseCapabilities(slot);
    }
    if ((config.capable & DISK_CAPABLE_ATA_SMART) == 0) {
        return DISK_OK;
    }
    DiskMonitoringFlags monitor = 0;
    DiskInterfaceReturnCode code = diskSATAEnableSmartBySlot(slot, 1, trace);
    if (code == DISK_OK) {
        code = diskConfigDetectSmartCapabilities(slot, &monitor);
    }
    config.ataSmart = code == DISK_OK ? monitor : 0;
    return code;
}

DiskInterfaceReturnCode diskConfigDetectSmartCapabilities(UINT32 slot, DiskMonitoringFlags* monitor)
{
    *monitor = 0;
    DiskSataSmartData* smart = diskGetSmartInfoStruct(slot);
    if (smart == nullptr) {
        return DISK_ERROR_DISK_NOT_PRESENT;
    }
    int trace = diskCheckAnyDiskFlags(slot, DISK_FLAG_DBG_TRACE) ? 1 : 0;
    DiskInterfaceReturnCode code = diskSATAReadSmartBySlot(slot, smart->data, trace);
    if (code != DISK_OK) {
        return code;
    }
    struct Bit {
        ZelkoAttrib attrib;
        DiskMonitoringFlags flag;
    };
    constexpr Bit bits[] = {{ZELKO_ATTRIB_TEMPERATURE, ZELKO_MONITOR_FLAG_TEMPERATURE},
                            {ZELKO_ATTRIB_SSD_LIFE_REMAINING, ZELKO_MONITOR_FLAG_SSD_LIFE_REMAINING},
                            {ZELKO_ATTRIB_LBAS_WRITTEN, ZELKO_MONITOR_FLAG_SSD_LBAS_WRITTEN}};
    DiskModelId id = configOf(slot)->id;
    for (const Bit& bit : bits) {
        INT64 value = 0;
        if (diskModelGetAttribFromSmartBuffer(id, bit.attrib, smart, &value)) {
            *monitor |= bit.flag;
        }
    }
    *monitor |= ZELKO_MONITOR_FLAG_CAPABILITES_FLAGS;
    return DISK_OK;
}

DiskMonitoringFlags diskConfigDetectSenseCapabilities(UINT32 slot)
{
    int trace = diskCheckAnyDiskFlags(slot, DISK_FLAG_DBG_TRACE) ? 1 : 0;
    DiskMonitoringFlags monitor = ZELKO_MONITOR_FLAG_CAPABILITES_FLAGS;
    if (diskScsiCheckSupportedLogSensePageBySlot(slot, kLogPageTemperature, trace) == DISK_OK) {
        monitor |= ZELKO_MONITOR_FLAG_TEMPERATURE;
    }
    if (diskScsiCheckSupportedLogSensePageBySlot(slot, kLogPageSolidStateMedia, trace) == DISK_OK) {
        monitor |= ZELKO_MONITOR_FLAG_SSD_LIFE_REMAINING;
    }
    return monitor;
}

UINT32 diskGetMaxFreeLBAs(UINT32 slot)
{
    const DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    return info != nullptr ? info->driveIdentity.ataIdentify[kIdentifyWordMaxTrimBlocks] : 0;
}
