// Drive configuration over the test adapter: each simulated disk profile's
// identify data becomes the slot's configuration.
#include "kernel/disk/diskConfig.h"

#include <gtest/gtest.h>

#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskModel.h"
#include "platform/board/sataDisk.h"
#include "tests/kernel/disk/DiskSlotFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr UINT64 kSectors = 131072;

constexpr DiskCapabilities kAtaBase = DISK_CAPABLE_ATA_SMART | DISK_CAPABLE_ATA_SMART_LOGS | DISK_CAPABLE_ATA_GPL |
                                      DISK_CAPABLE_ATA_GPL_DMA | DISK_CAPABLE_ATA_MICROCODE_UPDATE |
                                      DISK_CAPABLE_ATA_MICROCODE_UPDATE_DMA;
constexpr DiskCapabilities kLba48 = DISK_CAPABLE_ATA_48_BIT | DISK_CAPABLE_HAS_ATA_FLUSH_EXT;
constexpr DiskCapabilities kPowerModes = DISK_CAPABLE_IDLE_MODE | DISK_CAPABLE_STANDBY_MODE;
constexpr DiskCapabilities kTrim =
    DISK_CAPABLE_HAS_ATA_TRIM | DISK_CAPABLE_ATA_TRIM_DETERMINISTIC | DISK_CAPABLE_ATA_TRIM_TO_ZERO;

struct ProfileCase {
    const char* profile;
    UINT64 capacity;
    UINT16 sectorSize;
    int emulated4k;
    UINT16 rpm;
    DiskCapabilities capable;
    DiskModelId id;
    UINT32 maxTrimLbas;
    DiskInterfaceReturnCode code;
};

TEST(DiskConfig, EachProfileConfiguresFromItsIdentifyData)
{
    const ProfileCase cases[] = {
        {"rotating", kSectors, 512, 0, 7200, kAtaBase | kLba48 | kPowerModes, DISK_MODEL_UNKNOWN, 0, DISK_OK},
        {"ssd", kSectors, 512, 0, 1, kAtaBase | kLba48 | kTrim, DISK_MODEL_SANDISK, 8, DISK_OK},
        {"4kn", kSectors, 4096, 0, 7200, kAtaBase | kLba48 | kPowerModes, DISK_MODEL_UNKNOWN, 0, DISK_OK},
        {"512e", kSectors, 512, 1, 5400, kAtaBase | kLba48 | kPowerModes, DISK_MODEL_UNKNOWN, 0, DISK_OK},
        {"no48bit", kSectors, 512, 0, 5400, kAtaBase | kPowerModes, DISK_MODEL_UNKNOWN, 0, DISK_OK},
        {"noflush", kSectors, 512, 0, 7200, kAtaBase | DISK_CAPABLE_ATA_48_BIT | kPowerModes,
         DISK_MODEL_UNKNOWN, 0, DISK_ERROR},
        {"lyingflush", kSectors, 512, 0, 1, kAtaBase | kLba48 | kTrim, DISK_MODEL_UNKNOWN, 8, DISK_OK},
        {"64kio", kSectors, 512, 0, 4200, kAtaBase | kLba48 | kPowerModes | DISK_CAPABLE_ATA_64KIO,
         DISK_MODEL_UNKNOWN, 0, DISK_OK},
        {"samsungssd", kSectors, 512, 0, 1, kAtaBase | kLba48 | kTrim, DISK_MODEL_SAMSUNG_SSD, 8, DISK_OK},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.profile);
        DiskSlotFixture disk;
        disk.insert(0, c.profile, kSectors);
        DiskInterfaceReturnCode code = DISK_OK;
        std::string out = testconsole::consoleOf([&] { code = disk.loadConfig(0); });
        EXPECT_EQ(code, c.code);
        const DiskDriveConfiguration& config = disk.info(0)->driveConfig;
        EXPECT_EQ(config.capacity, c.capacity);
        EXPECT_EQ(config.sectorSize, c.sectorSize);
        EXPECT_EQ(config.emulated4k, c.emulated4k);
        EXPECT_EQ(config.rpm, c.rpm);
        EXPECT_EQ(config.capable, c.capable);
        EXPECT_EQ(config.id, c.id);
        EXPECT_EQ(config.maxTrimLbas, c.maxTrimLbas);
        EXPECT_EQ(diskGetMaxFreeLBAs(0), c.maxTrimLbas);
        EXPECT_STREQ(config.identify.driveType, "SATA");
        EXPECT_EQ(config.cacheStatus.writeCacheEnabled, 1);
        EXPECT_EQ(config.cacheStatus.readCacheEnabled, 1);
        EXPECT_EQ(config.cacheStatus.readAheadEnabled, 1);
        EXPECT_EQ(out.find("Emulated 4K disk") != std::string::npos, c.emulated4k == 1) << out;
        EXPECT_EQ(out.find("Drive in slot 0 does not support CACHE FLUSHING - aborting drive load") != std::string::npos,
                  c.code == DISK_ERROR)
            << out;
    }
}

TEST(DiskConfig, IdentityStringsAreTheDrivesOwn)
{
    DiskSlotFixture disk;
    disk.insert(0, "samsungssd", kSectors);
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    const DiskConfigIdentifyBuffer& identify = disk.info(0)->driveConfig.identify;
    vx::SataDiskIdentity model;
    ASSERT_EQ(vx::sataDiskIdentityGet(0, &model), OK);
    EXPECT_EQ(std::string(identify.productId).substr(0, model.model.size()), model.model);
    EXPECT_EQ(std::string(identify.serialNumber).substr(0, model.serial.size()), model.serial);
    EXPECT_EQ(std::string(identify.fwRevision).substr(0, 4), "ZK01");
    EXPECT_STREQ(identify.vendorId, "");

    DiskIdentifyBuffer answer{};
    ASSERT_EQ(diskGetDiskIdentityBySlot(0, &answer), DISK_OK);
    EXPECT_EQ(std::string(answer.vendorId, 8), "        ");
    EXPECT_EQ(std::string(answer.productId, 16), std::string("Samsung SSD 850 EVO 250GB").substr(0, 16));
    EXPECT_EQ(std::string(answer.driveType, 4), "SATA");
    EXPECT_EQ(std::string(answer.reserved1, 12), std::string(12, ' '));
    EXPECT_EQ(std::string(answer.serialNumber, model.serial.size()), model.serial);
}

TEST(DiskConfig, CacheSettingsTakeEffectOnTheDrive)
{
    DiskSlotFixture disk;
    disk.insert(0, "rotating", kSectors);
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    DiskCacheParameters off{0, 0, 0};
    ASSERT_EQ(diskSetCacheParametersBySlot(0, &off, 0), DISK_OK);
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    DiskCacheParameters now{};
    ASSERT_EQ(diskGetCacheParametersBySlot(0, &now, 0), DISK_OK);
    EXPECT_EQ(now.writeCacheEnabled, 0);
    EXPECT_EQ(now.readCacheEnabled, 0);
    EXPECT_EQ(now.readAheadEnabled, 0);

    DiskCacheParameters writeOnly{0, 0, 1};
    ASSERT_EQ(diskSetCacheParametersBySlot(0, &writeOnly, 0), DISK_OK);
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    EXPECT_EQ(disk.info(0)->driveConfig.cacheStatus.writeCacheEnabled, 1);
    EXPECT_EQ(disk.info(0)->driveConfig.cacheStatus.readCacheEnabled, 0);
}

TEST(DiskConfig, AnswersNeedAReadyDriveOfAKnownType)
{
    DiskSlotFixture disk;
    DiskRawPacket packet{};
    UINT16 sectorSize = 0;
    packet.pBuf = &sectorSize;
    DiskCacheParameters cache{};
    EXPECT_EQ(diskGetDiskCapacityBySlot(0, &packet, 0), DISK_ERROR);
    EXPECT_EQ(diskGetSectorSizeBySlot(0, &packet, 0), DISK_ERROR);
    EXPECT_EQ(diskGetCacheParametersBySlot(0, &cache, 0), DISK_ERROR);
    EXPECT_EQ(diskSetCacheParametersBySlot(0, &cache, 0), DISK_ERROR_DISK_NOT_PRESENT);

    disk.insert(0, "4kn", kSectors);
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    ASSERT_EQ(diskGetDiskCapacityBySlot(0, &packet, 0), DISK_OK);
    EXPECT_EQ(packet.lba, kSectors);
    ASSERT_EQ(diskGetSectorSizeBySlot(0, &packet, 0), DISK_OK);
    EXPECT_EQ(sectorSize, 4096);

    diskChangeDiskFlags(0, 0, DISK_FLAG_DRIVE_TYPE_MASK);
    std::string out = testconsole::consoleOf(
        [] { EXPECT_EQ(diskSendSectorSizeToDrivers(0, 4096, 0), DISK_ERROR_CHANNEL_MEDIA); });
    EXPECT_NE(out.find("diskSendSectorSizeToDrivers: Unknown device type"), std::string::npos) << out;
}

TEST(DiskConfig, SixtyFourKilobyteModelsArePrefixes)
{
    EXPECT_EQ(diskCheckFor64kIO("ST820AS"), 1);
    EXPECT_EQ(diskCheckFor64kIO("MAXTOR STM815AS 123"), 1);
    EXPECT_EQ(diskCheckFor64kIO("ST8"), 0);
    EXPECT_EQ(diskCheckFor64kIO("XST820AS"), 0);
}

} // namespace
