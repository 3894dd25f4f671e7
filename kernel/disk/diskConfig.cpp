#include "kernel/disk/diskConfig.h"

#include <cstring>

#include "kernel/base/memCopy.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskByteOrder.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskScsiCommands.h"

const char* const modelsWith64KIO[] = {"ST820AS", "MAXTOR STM820AS", "ST815AS", "MAXTOR STM815AS"};
const UINT32 modelsWith64KIOCount = sizeof modelsWith64KIO / sizeof modelsWith64KIO[0];

namespace {

// ATA IDENTIFY DEVICE words.
constexpr UINT32 kIdSerial = 10;
constexpr UINT32 kIdFirmware = 23;
constexpr UINT32 kIdModel = 27;
constexpr UINT32 kIdAdditionalSupported = 69;
constexpr UINT32 kIdCommandSet1 = 82;
constexpr UINT32 kIdCommandSet2 = 83;
constexpr UINT32 kIdCommandSetExt = 84;
constexpr UINT32 kIdEnabled1 = 85;
constexpr UINT32 kIdCapacity48 = 100;
constexpr UINT32 kIdMaxTrimBlocks = 105;
constexpr UINT32 kIdSectorProfile = 106;
constexpr UINT32 kIdWwn = 108;
constexpr UINT32 kIdLogicalSectorSize = 117;
constexpr UINT32 kIdCommandSetExt2 = 119;
constexpr UINT32 kIdDataSetManagement = 169;
constexpr UINT32 kIdRotationRate = 217;

constexpr UINT16 bit(int n) { return UINT16(1u << n); }

bool has(UINT16 word, UINT16 bits) { return (word & bits) == bits; }

// SCSI caching mode page (after the 4-byte mode header, no block descriptors).
constexpr UINT8 kScsiCachingPage = 0x08;
constexpr UINT32 kScsiCachingPageBytes = 24;
constexpr UINT32 kModeHeaderBytes = 4;
constexpr UINT32 kCachingEnables = kModeHeaderBytes + 2;
constexpr UINT32 kCachingVendor = kModeHeaderBytes + 12;
constexpr UINT8 kCachingRcd = 0x01;
constexpr UINT8 kCachingWce = 0x04;
constexpr UINT8 kCachingDra = 0x20;
constexpr UINT8 kModeSenseCurrent = 0x00;
constexpr UINT8 kModeSenseChangeable = 0x01;
constexpr UINT8 kModeSenseNoBlockDescriptors = 0x08;
constexpr UINT8 kModePageSaveable = 0x80;

// SCSI power condition page.
constexpr UINT32 kPowerPageLength = kModeHeaderBytes + 1;
constexpr UINT32 kPowerPageEnables = kModeHeaderBytes + 3;
constexpr UINT8 kPowerStandbyZ = 0x01;
constexpr UINT8 kPowerIdleA = 0x02;
constexpr UINT8 kPowerShortPageLength = 10;
constexpr UINT32 kPowerShortPageBytes = 16;

constexpr UINT32 kScsiBlockPagesBytes = 64;
constexpr UINT32 kScsiProvisioningPageBytes = 268;
constexpr UINT32 kScsiMaxSerial = 20;

const char* statusName(DiskInterfaceReturnCode code) { return getDiskReturnStatusAsString(code); }

void traceStatus(int trace, const char* caller, DiskInterfaceReturnCode code)
{
    if (trace) {
        OxaPrintf("%s: status: %s(0x%02X)\n", caller, statusName(code), unsigned(code));
    }
}

void identifyString(char* to, const UINT16* words, UINT32 firstWord, UINT32 characters)
{
    strncpyBE16(to, reinterpret_cast<const char*>(words + firstWord), characters);
}

void loadAtaIdentity(const UINT16* id, DiskConfigIdentifyBuffer* identify)
{
    strcpy(identify->driveType, "SATA");
    identifyString(identify->serialNumber, id, kIdSerial, 20);
    identifyString(identify->fwRevision, id, kIdFirmware, 8);
    identifyString(identify->productId, id, kIdModel, 40);
    identifyString(identify->wwName, id, kIdWwn, 16);
}

void loadAtaSectorProfile(UINT32 slot, const UINT16* id, DiskDriveConfiguration* config, int trace)
{
    UINT16 profile = id[kIdSectorProfile];
    UINT32 logicalWords = UINT32(id[kIdLogicalSectorSize]) | UINT32(id[kIdLogicalSectorSize + 1]) << 16;
    config->sectorSize = has(profile, bit(14) | bit(12)) ? UINT16(2 * logicalWords) : 512;
    if (trace) {
        OxaPrintf("slot %d : diskScsiCapacity (idSATA->maxLba.asUint64) = %lld %lld\n", int(slot),
                  static_cast<long long>(config->capacity), static_cast<long long>(config->capacity));
        OxaPrintf("slot %d : sectorSizeDef 0x%x logicalSectorSize 0x%x\n", int(slot), unsigned(profile),
                  unsigned(logicalWords));
    }
    if (has(profile, bit(14) | bit(13)) && (profile & 0x7) != 0) {
        OxaPrintf("slot %d : Emulated 4K disk\n", int(slot));
        config->emulated4k = 1;
    }
    if (config->sectorSize != 512 && config->sectorSize != 4096) {
        OxaPrintf("slot %d : Using invalid %u byte sector size!\n", int(slot), unsigned(config->sectorSize));
    }
}

DiskCapabilities ataCapabilities(const UINT16* id, const char* productId)
{
    DiskCapabilities capable = 0;
    if (id[kIdDataSetManagement] & bit(0)) {
        capable |= DISK_CAPABLE_HAS_ATA_TRIM;
        capable |= (id[kIdAdditionalSupported] & bit(14)) ? DISK_CAPABLE_ATA_TRIM_DETERMINISTIC : 0;
        capable |= (id[kIdAdditionalSupported] & bit(5)) ? DISK_CAPABLE_ATA_TRIM_TO_ZERO : 0;
    }
    capable |= (id[kIdCommandSet1] & bit(0)) ? DISK_CAPABLE_ATA_SMART : 0;
    capable |= (id[kIdCommandSetExt] & bit(0)) ? DISK_CAPABLE_ATA_SMART_LOGS : 0;
    capable |= (id[kIdCommandSetExt] & bit(5)) ? DISK_CAPABLE_ATA_GPL : 0;
    capable |= (id[kIdCommandSetExt2] & bit(3)) ? DISK_CAPABLE_ATA_GPL_DMA : 0;
    capable |= (id[kIdCommandSet2] & bit(10)) ? DISK_CAPABLE_ATA_48_BIT : 0;
    capable |= diskCheckFor64kIO(productId) ? DISK_CAPABLE_ATA_64KIO : 0;
    capable |= (id[kIdCommandSet2] & bit(13)) ? DISK_CAPABLE_HAS_ATA_FLUSH_EXT : 0;
    capable |= (id[kIdCommandSet2] & bit(0)) ? DISK_CAPABLE_ATA_MICROCODE_UPDATE : 0;
    capable |= (id[kIdAdditionalSupported] & bit(8)) ? DISK_CAPABLE_ATA_MICROCODE_UPDATE_DMA : 0;
    return capable;
}

DiskInterfaceReturnCode loadAtaConfig(UINT32 slot, DiskDriveInformationStructure* driveInfo, int trace)
{
    const UINT16* id = driveInfo->driveIdentity.ataIdentify;
    DiskDriveConfiguration* config = &driveInfo->driveConfig;
    if (trace) {
        OxaPrintf("%s: SATA/STP\n", "diskLoadDriveConfig");
    }
    loadAtaIdentity(id, &config->identify);
    config->cacheStatus.writeCacheEnabled = (id[kIdEnabled1] & bit(5)) ? 1 : 0;
    config->cacheStatus.readCacheEnabled = (id[kIdEnabled1] & bit(6)) ? 1 : 0;
    config->cacheStatus.readAheadEnabled = config->cacheStatus.readCacheEnabled;
    config->capacity = 0;
    for (UINT32 i = 0; i < 4; ++i) {
        config->capacity |= UINT64(id[kIdCapacity48 + i]) << (16 * i);
    }
    loadAtaSectorProfile(slot, id, config, trace);
    config->maxTrimLbas = id[kIdMaxTrimBlocks];
    config->rpm = id[kIdRotationRate];
    config->capable |= ataCapabilities(id, config->identify.productId);
    if ((id[kIdCommandSet2] & bit(12)) == 0) {
        OxaPrintf("Drive in slot %u does not support CACHE FLUSHING - aborting drive load\n", unsigned(slot));
        return DISK_ERROR;
    }
    return DISK_OK;
}

void loadScsiSerial(const UINT8* page, char* serial)
{
    UINT32 length = page[3] < kScsiMaxSerial ? page[3] : kScsiMaxSerial;
    memcpy(serial, page + 4, strnlen(reinterpret_cast<const char*>(page + 4), length));
}

void loadScsiCaching(UINT32 slot, DiskCacheParameters* cache, int trace)
{
    UINT8 page[kScsiCachingPageBytes] = {};
    DiskInterfaceReturnCode code = diskScsiModeSenseBySlot(
        slot, kScsiCachingPage, 0, kModeSenseCurrent | kModeSenseNoBlockDescriptors, sizeof page, page, trace);
    if (code != DISK_OK) {
        OxaPrintf("%s: Error accessing caching mode page: %s\n", "diskLoadDriveConfig", statusName(code));
        return;
    }
    cache->writeCacheEnabled = (page[kCachingEnables] & kCachingWce) ? 1 : 0;
    cache->readCacheEnabled = (page[kCachingEnables] & kCachingRcd) ? 0 : 1;
    cache->readAheadEnabled = (page[kCachingVendor] & kCachingDra) ? 0 : 1;
}

DiskInterfaceReturnCode loadScsiCapacity(UINT32 slot, DiskDriveConfiguration* config, int trace)
{
    UINT32 lastLba = 0;
    UINT32 sectorSize = 0;
    DiskInterfaceReturnCode code = diskScsiCapacityBySlot(slot, &lastLba, &sectorSize, trace);
    if (code != DISK_OK) {
        OxaPrintf("%s: Error accessing Capacity 10: %s\n", "diskLoadDriveConfig", statusName(code));
        return code;
    }
    UINT64 lastLba64 = 0;
    DiskCapabilities capable = config->capable;
    DiskInterfaceReturnCode code16 = diskScsiCapacity64BySlot(slot, &lastLba64, &capable, trace);
    config->capable = capable;
    if (code16 != DISK_OK) {
        OxaPrintf("%s: Error accessing Capacity 16: %s\n", "diskLoadDriveConfig", statusName(code16));
    }
    // READ CAPACITY answers the last LBA; the configuration keeps the count.
    config->capacity = (lastLba >= 0xFFFFFFFF && code16 == DISK_OK ? lastLba64 : lastLba) + 1;
    config->sectorSize = UINT16(sectorSize == 0 ? 512 : sectorSize);
    return DISK_OK;
}

bool vpdSupported(UINT32 slot, UINT8 page, int trace)
{
    return diskScsiCheckSupportedVpdPageBySlot(slot, page, trace) == DISK_OK;
}

void loadScsiProvisioning(UINT32 slot, DiskDriveConfiguration* config, int trace)
{
    const char* caller = "diskLoadDriveConfig";
    if ((config->capable & DISK_CAPABLE_HAS_SCSI_LBP) == 0) {
        if (trace) {
            OxaPrintf("%s: Logical block provisioning not supported!\n", caller);
        }
        return;
    }
    OxaPrintf("%s: Logical block provisioning supported!\n", caller);
    if (!vpdSupported(slot, kScsiVpdLogicalBlockProvisioning, trace)) {
        if (trace) {
            OxaPrintf("%s: SCSI_INQ_VPD_LOGICAL_BLOCK_PROVISIONING page not supported!\n", caller);
        }
        return;
    }
    OxaPrintf("%s: SCSI_INQ_VPD_LOGICAL_BLOCK_PROVISIONING page supported!\n", caller);
    UINT8 page[kScsiProvisioningPageBytes] = {};
    if (diskScsiInquiryBySlot(slot, kScsiVpdLogicalBlockProvisioning, sizeof page, page, trace) != DISK_OK) {
        if (trace) {
            OxaPrintf("%s: SCSI_INQ_VPD_LOGICAL_BLOCK_PROVISIONING Failed!\n", caller);
        }
        return;
    }
    struct Bit {
        UINT8 mask;
        DiskCapabilities capability;
        const char* missing;
    };
    const Bit bits[] = {{0x80, DISK_CAPABLE_HAS_SCSI_UNMAP, "%s: DISK_CAPABLE_HAS_SCSI_UNMAP  not supported!\n"},
                        {0x40, DISK_CAPABLE_HAS_SCSI_WRSM_16, "%s: DISK_CAPABLE_HAS_SCSI_WRSM_16  not supported!\n"},
                        {0x20, DISK_CAPABLE_HAS_SCSI_WRSM_10, "%s: DISK_CAPABLE_HAS_SCSI_WRSM_10  not supported!\n"}};
    for (const Bit& b : bits) {
        if (page[5] & b.mask) {
            config->capable |= b.capability;
        } else if (trace) {
            OxaPrintf(b.missing, caller);
        }
    }
}

void loadScsiBlockPages(UINT32 slot, DiskDriveConfiguration* config, int trace)
{
    const char* caller = "diskLoadDriveConfig";
    UINT8 page[kScsiBlockPagesBytes] = {};
    config->rpm = 0;
    if (vpdSupported(slot, kScsiVpdBlockCharacteristics, trace) &&
        diskScsiInquiryBySlot(slot, kScsiVpdBlockCharacteristics, sizeof page, page, trace) == DISK_OK) {
        config->rpm = UINT16(page[4] << 8 | page[5]);
    } else {
        OxaPrintf("%s: VPD Block characteristics page not supported!\n", caller);
    }
    if (!vpdSupported(slot, kScsiVpdBlockLimits, trace) ||
        diskScsiInquiryBySlot(slot, kScsiVpdBlockLimits, sizeof page, page, trace) != DISK_OK) {
        OxaPrintf("%s: VPD Block limits page not supported!\n", caller);
        return;
    }
    config->maxTransferSizeInLBA = getBe32(page + 8);
    config->optimalTransferSizeInLBA = getBe32(page + 12);
    config->maxFreeSizeInLBA = getBe32(page + 20);
    config->capable |= config->maxFreeSizeInLBA != 0 ? DISK_CAPABLE_HAS_SCSI_UNMAP : 0;
    config->maxFreeSizeInDescriptors = getBe32(page + 24);
    config->optimalFreeSizeInLBA = getBe32(page + 28);
    UINT32 alignment = getBe32(page + 32);
    config->freeAlignmentInLba = (alignment & 0x80000000u) ? alignment & 0x7FFFFFFFu : 0;
}

DiskInterfaceReturnCode loadScsiConfig(UINT32 slot, DiskDriveInformationStructure* driveInfo, int trace)
{
    const UINT8* inquiry = driveInfo->driveIdentity.scsiInquiry;
    DiskDriveConfiguration* config = &driveInfo->driveConfig;
    memcpy(config->identify.vendorId, inquiry + 8, 8);
    memcpy(config->identify.productId, inquiry + 16, 16);
    strcpy(config->identify.driveType, " SAS");
    memcpy(config->identify.fwRevision, inquiry + 32, 4);
    loadScsiSerial(driveInfo->driveIdentity.scsiSerialNumber, config->identify.serialNumber);
    DiskCacheParameters cache = config->cacheStatus;
    loadScsiCaching(slot, &cache, trace);
    config->cacheStatus = cache;
    DiskInterfaceReturnCode code = loadScsiCapacity(slot, config, trace);
    if (code != DISK_OK) {
        return code;
    }
    loadScsiProvisioning(slot, config, trace);
    loadScsiBlockPages(slot, config, trace);
    return DISK_OK;
}

// MODE SELECT of a page read with its mode header: the header's mode data
// length, device-specific and block descriptor length bytes are reserved on
// a select, and the saveable bit of the page code with them.
DiskInterfaceReturnCode modeSelectPage(UINT32 slot, UINT8 pageCode, UINT8* page, UINT32 bytes, int trace)
{
    page[0] = 0;
    page[2] = 0;
    page[3] = 0;
    page[kModeHeaderBytes] = pageCode;
    return diskModeSelectBySlot(slot, bytes, page, trace);
}

DiskInterfaceReturnCode powerPage(UINT32 slot, UINT8 control, UINT8* page, int trace)
{
    return diskScsiModeSenseBySlot(slot, kScsiPowerConditionPage, 0, control | kModeSenseNoBlockDescriptors,
                                   kScsiPowerConditionPageBytes, page, trace);
}

DiskCapabilities powerBits(const UINT8* page)
{
    return ((page[kPowerPageEnables] & kPowerIdleA) ? DISK_CAPABLE_IDLE_MODE : 0) |
           ((page[kPowerPageEnables] & kPowerStandbyZ) ? DISK_CAPABLE_STANDBY_MODE : 0);
}

DiskInterfaceReturnCode writePowerPage(UINT32 slot, UINT8* page, int trace)
{
    UINT32 bytes =
        page[kPowerPageLength] == kPowerShortPageLength ? kPowerShortPageBytes : kScsiPowerConditionPageBytes;
    DiskInterfaceReturnCode code = modeSelectPage(slot, kScsiPowerConditionPage, page, bytes, trace);
    if (code != DISK_OK) {
        OxaPrintf("%s: Failed to write power page to disk slot=%u;  Error Code = %s\n", "diskConfigurePowerModes",
                  unsigned(slot), statusName(code));
    }
    return code;
}

DiskCapabilities scsiPowerModes(UINT32 slot, int trace)
{
    UINT8 current[kScsiPowerConditionPageBytes] = {};
    if (powerPage(slot, kModeSenseCurrent, current, trace) != DISK_OK) {
        return 0;
    }
    DiskCapabilities modes = powerBits(current);
    const DiskCapabilities both = DISK_CAPABLE_IDLE_MODE | DISK_CAPABLE_STANDBY_MODE;
    if (modes == both || (current[kModeHeaderBytes] & kModePageSaveable) == 0) {
        return modes;
    }
    UINT8 changeable[kScsiPowerConditionPageBytes] = {};
    if (powerPage(slot, kModeSenseChangeable, changeable, trace) != DISK_OK) {
        return modes;
    }
    DiskCapabilities offered = powerBits(changeable);
    if ((offered & ~modes) == 0) {
        return modes;
    }
    current[kPowerPageEnables] |= changeable[kPowerPageEnables] & (kPowerIdleA | kPowerStandbyZ);
    return writePowerPage(slot, current, trace) == DISK_OK ? offered : modes;
}

DiskInterfaceReturnCode setScsiCache(UINT32 slot, const DiskCacheParameters* params, int trace)
{
    const char* caller = "diskSetCacheParametersBySlot";
    UINT8 page[kScsiCachingPageBytes] = {};
    DiskInterfaceReturnCode code = diskScsiModeSenseBySlot(
        slot, kScsiCachingPage, 0, kModeSenseCurrent | kModeSenseNoBlockDescriptors, sizeof page, page, trace);
    if (code != DISK_OK) {
        return code;
    }
    auto show = [&] {
        OxaPrintf("%s: enables: 0x%02X, vendorSpec: 0x%02X\n", caller, unsigned(page[kCachingEnables]),
                  unsigned(page[kCachingVendor]));
    };
    show();
    page[kCachingEnables] &= UINT8(~(kCachingWce | kCachingRcd));
    page[kCachingVendor] &= UINT8(~kCachingDra);
    show();
    page[kCachingEnables] |= params->writeCacheEnabled ? kCachingWce : 0;
    page[kCachingEnables] |= params->readCacheEnabled ? 0 : kCachingRcd;
    page[kCachingVendor] |= params->readAheadEnabled ? 0 : kCachingDra;
    show();
    return modeSelectPage(slot, kScsiCachingPage, page, sizeof page, trace);
}

DiskInterfaceReturnCode setAtaCache(UINT32 slot, const DiskCacheParameters* params, int trace)
{
    DiskInterfaceReturnCode code = diskSATASetFeaturesBySlot(
        slot, params->writeCacheEnabled ? ATA_FEAT_ENABLE_WCACHE : ATA_FEAT_DISABLE_WCACHE, trace);
    DiskInterfaceReturnCode look = diskSATASetFeaturesBySlot(
        slot, params->readAheadEnabled || params->readCacheEnabled ? ATA_FEAT_ENABLE_LOOK : ATA_FEAT_DISABLE_LOOK,
        trace);
    return code != DISK_OK ? code : look;
}

} // namespace

DiskInterfaceReturnCode diskLoadDriveConfig(UINT32 slot, DiskDriveInformationStructure* driveInfo, int trace)
{
    DiskDriveConfiguration* config = &driveInfo->driveConfig;
    DiskInterfaceReturnCode code = DISK_OK;
    if (trace) {
        OxaPrintf("%s: slot: %u (0x%08X, 0x%08X)\n", __func__, unsigned(slot), unsigned(diskGetDiskFlags(slot)),
                  unsigned(config->capable));
        OxaPrintf("%s: SATA/STP Check\n", __func__);
    }
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_ATA_MASK)) {
        code = loadAtaConfig(slot, driveInfo, trace);
    } else {
        if (trace) {
            OxaPrintf("%s: SAS Check\n", __func__);
        }
        if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_DRIVE)) {
            code = loadScsiConfig(slot, driveInfo, trace);
        }
    }
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SCSI_ATA) &&
        (driveInfo->driveIdentity.ataIdentify[kIdCommandSet1] & bit(0))) {
        if (trace) {
            OxaPrintf("%s: SCSI_ATA\n", __func__);
        }
        config->capable |= DISK_CAPABLE_ATA_SMART;
    }
    config->id = diskModelGetId(config->identify.productId, sizeof config->identify.productId);
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_ATA_MASK) && config->rpm != 1) {
        config->capable |= diskConfigurePowerModes(slot, trace);
    }
    traceStatus(trace, __func__, code);
    return code;
}

DiskInterfaceReturnCode diskSetCacheParametersBySlot(UINT32 slot, const DiskCacheParameters* params, int trace)
{
    DiskInterfaceReturnCode code = DISK_ERROR_CHANNEL_MEDIA;
    if (!diskCheckDrivePresent(slot)) {
        code = DISK_ERROR_DISK_NOT_PRESENT;
    } else if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_DRIVE)) {
        code = setScsiCache(slot, params, trace);
    } else if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_ATA_MASK)) {
        code = setAtaCache(slot, params, trace);
    } else {
        OxaPrintf("%s: Unknown device type\n", __func__);
    }
    traceStatus(trace, __func__, code);
    return code;
}

DiskCapabilities diskConfigurePowerModes(UINT32 slot, int trace)
{
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_ATA_MASK)) {
        return DISK_CAPABLE_IDLE_MODE | DISK_CAPABLE_STANDBY_MODE;
    }
    if (diskCheckAnyDiskFlags(slot, DISK_FLAG_DRIVE_SAS_DRIVE)) {
        return scsiPowerModes(slot, trace);
    }
    return 0;
}

int diskScsiEnableDisablePowerModes(UINT32 slot, int idle, int standby, int trace)
{
    UINT8 changeable[kScsiPowerConditionPageBytes] = {};
    UINT8 current[kScsiPowerConditionPageBytes] = {};
    if (powerPage(slot, kModeSenseChangeable, changeable, trace) != DISK_OK ||
        (changeable[kPowerPageEnables] & (kPowerIdleA | kPowerStandbyZ)) == 0 ||
        powerPage(slot, kModeSenseCurrent, current, trace) != DISK_OK) {
        return 0;
    }
    struct Mode {
        UINT8 bit;
        int on;
    };
    for (const Mode& mode : {Mode{kPowerIdleA, idle}, Mode{kPowerStandbyZ, standby}}) {
        if ((changeable[kPowerPageEnables] & mode.bit) == 0) {
            continue;
        }
        current[kPowerPageEnables] =
            UINT8(mode.on ? current[kPowerPageEnables] | mode.bit : current[kPowerPageEnables] & ~mode.bit);
    }
    return writePowerPage(slot, current, trace) == DISK_OK ? 1 : 0;
}

int diskCheckFor64kIO(const char* model)
{
    for (UINT32 i = 0; i < modelsWith64KIOCount; ++i) {
        if (strncmp(model, modelsWith64KIO[i], strlen(modelsWith64KIO[i])) == 0) {
            return 1;
        }
    }
    return 0;
}

DiskInterfaceReturnCode diskSendSectorSizeToDrivers(UINT32 slot, UINT32 sectorSize, int trace)
{
    if (!diskCheckAnyDiskFlags(slot,
                               DISK_FLAG_DRIVE_STP_DRIVE | DISK_FLAG_DRIVE_SAS_DRIVE | DISK_FLAG_DRIVE_SATA_DRIVE)) {
        OxaPrintf("%s: Unknown device type\n", __func__);
        return DISK_ERROR_CHANNEL_MEDIA;
    }
    return diskSetSectorSizeBySlot(slot, sectorSize, trace);
}

void showEndian()
{
    constexpr int kLittleEndian = 1234;
    constexpr int kBigEndian = 4321;
    constexpr bool kCpuBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    OxaPrintf("_BYTE_ORDER=%d  _BIG_ENDIAN=%d  _LITTLE_ENDIAN=%d  CPU_IS_BIG_ENDIAN=%d  CPU_IS_LITTLE_ENDIAN=%d\n",
              kCpuBig ? kBigEndian : kLittleEndian, kBigEndian, kLittleEndian, kCpuBig ? 1 : 0, kCpuBig ? 0 : 1);
    char source[10];
    char little[10] = {};
    char big[10] = {};
    for (int i = 0; i < 10; ++i) {
        source[i] = char(i + 1);
    }
    strncpyLE16(little, source, sizeof source);
    strncpyBE16(big, source, sizeof source);
    for (int i = 0; i < 10; ++i) {
        OxaPrintf("  ii=%2d: src=%2d  LE=%2d  BE=%2d\n", i, source[i], little[i], big[i]);
    }
}
