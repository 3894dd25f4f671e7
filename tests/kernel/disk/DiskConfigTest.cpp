// Drive configuration over the test adapter: each simulated disk profile's
// identify data becomes the slot's configuration.
#include "kernel/disk/diskConfig.h"

#include <cstring>
#include <gtest/gtest.h>

#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskScsiCommands.h"
#include "platform/board/sataDisk.h"
#include "tests/kernel/disk/DiskSlotFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr UINT64 kSectors = 131072;

// Common to all profiles in the table below; each case adds what sets its profile apart.
constexpr DiskCapabilities kAtaBase = DISK_CAPABLE_ATA_SMART | DISK_CAPABLE_ATA_SMART_LOGS | DISK_CAPABLE_ATA_GPL |
                                      DISK_CAPABLE_ATA_GPL_DMA | DISK_CAPABLE_ATA_MICROCODE_UPDATE |
                                      DISK_CAPABLE_ATA_MICROCODE_UPDATE_DMA;
// Kept as a pair because the noflush profile has the 48-bit commands without the extended flush.
constexpr DiskCapabilities kLba48 = DISK_CAPABLE_ATA_48_BIT | DISK_CAPABLE_HAS_ATA_FLUSH_EXT;
// Expected of the profiles with a real rotation rate. Those with rpm 1 have the trim set in its
// place.
constexpr DiskCapabilities kPowerModes = DISK_CAPABLE_IDLE_MODE | DISK_CAPABLE_STANDBY_MODE;
constexpr DiskCapabilities kTrim =
    DISK_CAPABLE_HAS_ATA_TRIM | DISK_CAPABLE_ATA_TRIM_DETERMINISTIC | DISK_CAPABLE_ATA_TRIM_TO_ZERO;

// What one profile must turn into. An rpm of 1 is the ATA value for a drive that does not rotate.
// The capacity counts the drive's own sectors: 131072 of them are 64 MiB at 512 bytes and 512 MiB
// at 4096. emulated4k is 1 where the drive answers with 512-byte sectors but is built on larger
// ones.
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
        {"noflush", kSectors, 512, 0, 7200, kAtaBase | DISK_CAPABLE_ATA_48_BIT | kPowerModes, DISK_MODEL_UNKNOWN, 0,
         DISK_ERROR},
        {"lyingflush", kSectors, 512, 0, 1, kAtaBase | kLba48 | kTrim, DISK_MODEL_UNKNOWN, 8, DISK_OK},
        {"64kio", kSectors, 512, 0, 4200, kAtaBase | kLba48 | kPowerModes | DISK_CAPABLE_ATA_64KIO, DISK_MODEL_UNKNOWN,
         0, DISK_OK},
        {"samsungssd", kSectors, 512, 0, 1, kAtaBase | kLba48 | kTrim, DISK_MODEL_SAMSUNG_SSD, 8, DISK_OK},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.profile);
        // A new fixture for each profile, so no case sees the configuration of the one before.
        DiskSlotFixture disk;
        disk.insert(0, c.profile, kSectors);
        DiskInterfaceReturnCode code = DISK_OK;
        // The return code leaves the lambda through a variable, because consoleOf gives back the
        // captured text.
        std::string out = testconsole::consoleOf([&] { code = disk.loadConfig(0); });
        EXPECT_EQ(code, c.code);
        // Checked for the failing profile as well: noflush ends in DISK_ERROR, yet its
        // configuration must be filled in like the others.
        const DiskDriveConfiguration& config = disk.info(0)->driveConfig;
        EXPECT_EQ(config.capacity, c.capacity);
        EXPECT_EQ(config.sectorSize, c.sectorSize);
        EXPECT_EQ(config.emulated4k, c.emulated4k);
        EXPECT_EQ(config.rpm, c.rpm);
        EXPECT_EQ(config.capable, c.capable);
        EXPECT_EQ(config.id, c.id);
        EXPECT_EQ(config.maxTrimLbas, c.maxTrimLbas);
        // The limit must be the same whether read from the configuration or asked for by slot.
        EXPECT_EQ(diskGetMaxFreeLBAs(0), c.maxTrimLbas);
        EXPECT_STREQ(config.identify.driveType, "SATA");
        EXPECT_EQ(config.cacheStatus.writeCacheEnabled, 1);
        EXPECT_EQ(config.cacheStatus.readCacheEnabled, 1);
        EXPECT_EQ(config.cacheStatus.readAheadEnabled, 1);
        // Compares two truth values, so the message must appear for the 512e profile and must be
        // absent for the others. The flushing message below is checked in the same way.
        EXPECT_EQ(out.find("Emulated 4K disk") != std::string::npos, c.emulated4k == 1) << out;
        EXPECT_EQ(out.find("Drive in slot 0 does not support CACHE FLUSHING - aborting drive load") !=
                      std::string::npos,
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
    // Compared over the length of the drive's own string, so padding behind it in the field does
    // not matter.
    EXPECT_EQ(std::string(identify.productId).substr(0, model.model.size()), model.model);
    EXPECT_EQ(std::string(identify.serialNumber).substr(0, model.serial.size()), model.serial);
    EXPECT_EQ(std::string(identify.fwRevision).substr(0, 4), "ZK01");
    // ATA identify data has no vendor field, so the configuration holds an empty string, while the
    // identity answer below holds eight spaces.
    EXPECT_STREQ(identify.vendorId, "");

    DiskIdentifyBuffer answer{};
    ASSERT_EQ(diskGetDiskIdentityBySlot(0, &answer), DISK_OK);
    // The fields of this answer are read by their width and not as terminated strings, so each
    // length is given.
    EXPECT_EQ(std::string(answer.vendorId, 8), "        ");
    // The field takes 16 characters, so the model name of 25 is cut.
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
    // The members stand in the order read cache, read-ahead, write cache.
    DiskCacheParameters off{0, 0, 0};
    ASSERT_EQ(diskSetCacheParametersBySlot(0, &off, 0), DISK_OK);
    // The configuration is loaded again before it is read, so the values below come from the drive
    // and not from what the setter may have left behind.
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    DiskCacheParameters now{};
    ASSERT_EQ(diskGetCacheParametersBySlot(0, &now, 0), DISK_OK);
    EXPECT_EQ(now.writeCacheEnabled, 0);
    EXPECT_EQ(now.readCacheEnabled, 0);
    EXPECT_EQ(now.readAheadEnabled, 0);

    // Only the last member is set, which is the write cache.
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
    // The sector size is written through this pointer as 16 bits; the capacity comes back in the
    // packet's lba member.
    packet.pBuf = &sectorSize;
    DiskCacheParameters cache{};
    // The slot is still empty here. The three queries give the general error, while the setter
    // names the missing disk.
    EXPECT_EQ(diskGetDiskCapacityBySlot(0, &packet, 0), DISK_ERROR);
    EXPECT_EQ(diskGetSectorSizeBySlot(0, &packet, 0), DISK_ERROR);
    EXPECT_EQ(diskGetCacheParametersBySlot(0, &cache, 0), DISK_ERROR);
    EXPECT_EQ(diskSetCacheParametersBySlot(0, &cache, 0), DISK_ERROR_DISK_NOT_PRESENT);

    disk.insert(0, "4kn", kSectors);
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    ASSERT_EQ(diskGetDiskCapacityBySlot(0, &packet, 0), DISK_OK);
    // The answer is the number of sectors, not the address of the last one.
    EXPECT_EQ(packet.lba, kSectors);
    ASSERT_EQ(diskGetSectorSizeBySlot(0, &packet, 0), DISK_OK);
    EXPECT_EQ(sectorSize, 4096);

    // The second argument holds the flags to set and the third those to clear. This takes away the
    // drive type and leaves the other flags, so the slot is neither SATA nor SAS in the call
    // below.
    diskChangeDiskFlags(0, 0, DISK_FLAG_DRIVE_TYPE_MASK);
    std::string out =
        testconsole::consoleOf([] { EXPECT_EQ(diskSendSectorSizeToDrivers(0, 4096, 0), DISK_ERROR_CHANNEL_MEDIA); });
    EXPECT_NE(out.find("diskSendSectorSizeToDrivers: Unknown device type"), std::string::npos) << out;
}

TEST(DiskConfig, ShowEndianPrintsTheByteOrderAndTheSwappedCopy)
{
    std::string out = testconsole::consoleOf([] { showEndian(); });
    // These values hold for a little-endian build, the only kind on which this test passes.
    EXPECT_NE(out.find("_BYTE_ORDER=1234  _BIG_ENDIAN=4321  _LITTLE_ENDIAN=1234  CPU_IS_BIG_ENDIAN=0  "
                       "CPU_IS_LITTLE_ENDIAN=1"),
              std::string::npos)
        << out;
    // The source bytes run from 1 to 10, and the BE copy swaps them within each 16-bit pair: entry
    // 0 gets 2 and entry 9 gets 9. A reversal of the whole row would give 10 and 1.
    EXPECT_NE(out.find("  ii= 0: src= 1  LE= 1  BE= 2"), std::string::npos) << out;
    EXPECT_NE(out.find("  ii= 9: src=10  LE=10  BE= 9"), std::string::npos) << out;
}

TEST(DiskConfig, SixtyFourKilobyteModelsArePrefixes)
{
    // The name must stand at the very start and be complete. Text behind it is allowed, but a
    // shortened name or a letter in front of it gives 0.
    EXPECT_EQ(diskCheckFor64kIO("ST820AS"), 1);
    EXPECT_EQ(diskCheckFor64kIO("MAXTOR STM815AS 123"), 1);
    EXPECT_EQ(diskCheckFor64kIO("ST8"), 0);
    EXPECT_EQ(diskCheckFor64kIO("XST820AS"), 0);
}

// A SAS drive whose SCSI answers a case gives: standard and VPD inquiry
// data, the caching and power condition pages and both capacities.
class SasConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the slot before the new flags go in, so that SAS is the only drive type set. No
        // disk is inserted: the flags alone make the slot look occupied.
        diskClearDiskFlags(0);
        diskChangeDiskFlags(0, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SAS_DRIVE | DISK_FLAG_DRIVE_READY, 0);
        // A drive moves no more than the command's allocation length.
        disk.adapter().answer(0, [this](const DiskIoTransferPacket& p) {
            // Asked at each packet, so a test can change the page vectors after SetUp and the next
            // command sees the change.
            std::optional<disktest::Answer> given = answer(p);
            // A 96-byte inquiry answer to a command that asks for 36 bytes is cut to 36; shorter
            // answers are left as they are.
            if (given.has_value() && given->dataIn.size() > p.dataLengthInBytes) {
                given->dataIn.resize(p.dataLengthInBytes);
            }
            return given;
        });
    }

    std::optional<disktest::Answer> answer(const DiskIoTransferPacket& p)
    {
        // A packet without a CDB is not a SCSI command, so there is no answer for it here.
        if (p.cdbLength == 0) {
            return std::nullopt;
        }
        switch (p.cdb[0]) {
        case SCSI_CMD_INQUIRY:
            // Bit 0 of byte 1 asks for a vital product data page, whose code is in byte 2. Without
            // it the standard inquiry data is wanted.
            return ok((p.cdb[1] & 1) ? vpd(p.cdb[2]) : inquiry());
        case SCSI_CMD_MODE_SENSE_6:
            // The low six bits of byte 2 are the page code and the top two the kind of values
            // wanted, where 1 means the mask of changeable bits. 0x5A therefore asks for the
            // changeable mask of page 0x1A.
            if ((p.cdb[2] & 0x3F) == 0x1A) {
                return ok((p.cdb[2] >> 6) == 1 ? powerChangeable : powerCurrent);
            }
            return ok(caching);
        case SCSI_CMD_MODE_SELECT_6:
            // Byte 4 of the command is the length of the parameter list.
            selected.emplace_back(p.cdb[4], 0);
            return ok({});
        case SCSI_CMD_READ_CAPACITY_10:
            // The last block address 0x1FFFF and then the block length 0x200, both big-endian:
            // 0x20000 blocks of 512 bytes.
            return ok({0x00, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00});
        case SCSI_CMD_SERVICE_ACTION_IN_16: {
            std::vector<UINT8> data(32);
            // Byte 14 says that the drive has logical block provisioning (0x80) and that unmapped
            // blocks read as zero (0x40).
            data[6] = 0x01, data[7] = 0xFF, data[10] = 0x02, data[14] = 0xC0;
            return ok(data);
        }
        default:
            // The ATA pass-through ends here too, which makes the drive count as a plain SCSI one.
            return disktest::Answer{DISK_ERROR_UNSUPPORTED_COMMAND, {}, {}};
        }
    }

    static disktest::Answer ok(std::vector<UINT8> data) { return {DISK_OK, {}, std::move(data)}; }

    static std::vector<UINT8> inquiry()
    {
        std::vector<UINT8> data(96);
        // Eight characters of vendor from byte 8, sixteen of product from byte 16 and four of
        // revision from byte 32, padded with spaces and without a terminator.
        memcpy(data.data() + 8, "SEAGATE ST4000NM0023    0004", 28);
        return data;
    }

    static std::vector<UINT8> vpd(UINT8 page)
    {
        std::vector<UINT8> data(64);
        data[1] = page;
        switch (page) {
        case 0x00:
            // Page 0 lists the pages the drive has: five codes, beginning with its own.
            data[3] = 5, data[4] = 0x00, data[5] = 0x80, data[6] = 0xB0, data[7] = 0xB1, data[8] = 0xB2;
            break;
        case 0x80:
            data[3] = 12;
            memcpy(data.data() + 4, "Z1Z2Z3Z4Z5Z6", 12);
            break;
        case 0xB1:
            data[4] = 0x1C, data[5] = 0x20; // 7200
            break;
        case 0xB0:
            data[11] = 0x80; // 128 blocks per transfer
            data[22] = 0x10; // 4096 blocks per unmap
            data[27] = 4;
            data[30] = 0x03, data[31] = 0xE8; // 1000
            data[32] = 0x80, data[35] = 8;    // alignment 8, valid
            break;
        case 0xB2:
            // Bit 7 says that the UNMAP command is supported, the source of
            // DISK_CAPABLE_HAS_SCSI_UNMAP below.
            data[5] = 0x80;
            break;
        }
        return data;
    }

    DiskSlotFixture disk;
    // Write cache on, read cache on, read-ahead off.
    std::vector<UINT8> caching = {23, 0, 0, 0, 0x88, 18, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0};
    // Saveable, page length 10: idle A on, standby Z off; both changeable.
    std::vector<UINT8> powerCurrent = {15, 0, 0, 0, 0x9A, 10, 0, 0x02, 0, 0, 0, 1, 0, 0, 0, 2};
    // Bits 0 and 1 of byte 7 are standby Z and idle A; a bit set in this mask may be changed.
    std::vector<UINT8> powerChangeable = {15, 0, 0, 0, 0x1A, 10, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0};
    // One entry for each MODE SELECT received, with its parameter list length first.
    std::vector<std::pair<UINT8, int>> selected;
};

TEST_F(SasConfig, IdentityCachesCapacityAndBlockLimitsComeFromTheDrivesPages)
{
    DiskDriveInformationStructure* driveInfo = diskGetDriveInfo(0, 1);
    std::string out;
    // The identity is loaded before the configuration, and it is this step that tries the ATA
    // pass-through.
    out = testconsole::consoleOf([&] { EXPECT_EQ(diskLoadIdentifyBySlot(0, &driveInfo->driveIdentity, 0), DISK_OK); });
    // The pass-through identify failed: not an ATA drive behind SCSI.
    EXPECT_FALSE(diskCheckAnyDiskFlags(0, DISK_FLAG_DRIVE_SCSI_ATA));
    out = testconsole::consoleOf([&] { EXPECT_EQ(diskLoadDriveConfig(0, driveInfo, 0), DISK_OK); });
    const DiskDriveConfiguration& config = driveInfo->driveConfig;
    // The padding spaces of the inquiry fields are kept.
    EXPECT_STREQ(config.identify.vendorId, "SEAGATE ");
    EXPECT_STREQ(config.identify.productId, "ST4000NM0023    ");
    EXPECT_STREQ(config.identify.driveType, " SAS");
    EXPECT_STREQ(config.identify.fwRevision, "0004");
    EXPECT_STREQ(config.identify.serialNumber, "Z1Z2Z3Z4Z5Z6");
    EXPECT_EQ(config.cacheStatus.writeCacheEnabled, 1);
    EXPECT_EQ(config.cacheStatus.readCacheEnabled, 1);
    EXPECT_EQ(config.cacheStatus.readAheadEnabled, 0);
    EXPECT_EQ(config.capacity, 0x20000u); // the last LBA answered, plus one
    EXPECT_EQ(config.sectorSize, 512);
    EXPECT_EQ(config.rpm, 7200);
    EXPECT_EQ(config.capable,
              DISK_CAPABLE_HAS_SCSI_LBP | DISK_CAPABLE_SCSI_UNMAP_TO_ZERO | DISK_CAPABLE_HAS_SCSI_UNMAP);
    EXPECT_EQ(config.maxTransferSizeInLBA, 128u);
    EXPECT_EQ(config.maxFreeSizeInLBA, 4096u);
    EXPECT_EQ(config.maxFreeSizeInDescriptors, 4u);
    EXPECT_EQ(config.optimalFreeSizeInLBA, 1000u);
    EXPECT_EQ(config.freeAlignmentInLba, 8u);
    EXPECT_NE(out.find("Logical block provisioning supported!"), std::string::npos) << out;

    DiskIdentifyBuffer answer{};
    ASSERT_EQ(diskGetDiskIdentityBySlot(0, &answer), DISK_OK);
    // The four characters of the revision are padded with spaces to the eight of the field.
    EXPECT_EQ(std::string(answer.fwRev, 8), "0004    ");
}

TEST_F(SasConfig, PowerModesTheDriveCanChangeAreSwitchedOn)
{
    DiskCapabilities modes = 0;
    testconsole::consoleOf([&] { modes = diskConfigurePowerModes(0, 0); });
    EXPECT_EQ(modes, DISK_CAPABLE_IDLE_MODE | DISK_CAPABLE_STANDBY_MODE);
    // Both modes go out in a single MODE SELECT.
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].first, 16); // a page of length 10 with its header
    std::vector<disktest::SentPacket> sent = disk.adapter().sent(0);
    const disktest::SentPacket& select = sent.back();
    ASSERT_EQ(select.packet.cdb[0], SCSI_CMD_MODE_SELECT_6);
    ASSERT_GE(select.dataOut.size(), 8u);
    EXPECT_EQ(select.dataOut[0], 0);    // mode data length is reserved
    EXPECT_EQ(select.dataOut[4], 0x1A); // saveable bit cleared
    // Idle A was on already (0x02) and standby Z (0x01) is added.
    EXPECT_EQ(select.dataOut[7], 0x03);

    // Asked to switch standby off again.
    powerCurrent[7] = 0x03;
    EXPECT_EQ(diskScsiEnableDisablePowerModes(0, 1, 0, 0), 1);
    EXPECT_EQ(disk.adapter().sent(0).back().dataOut[7], 0x02);
}

TEST_F(SasConfig, CacheSettingsGoThroughTheCachingPage)
{
    DiskCacheParameters params{1, 1, 0}; // read cache and read-ahead on, write cache off
    testconsole::consoleOf([&] { EXPECT_EQ(diskSetCacheParametersBySlot(0, &params, 0), DISK_OK); });
    // Taken as a copy of the last packet sent, which must be the MODE SELECT.
    const disktest::SentPacket select = disk.adapter().sent(0).back();
    ASSERT_EQ(select.packet.cdb[0], SCSI_CMD_MODE_SELECT_6);
    // The whole page goes back: a header of 4 bytes and a page of 20.
    EXPECT_EQ(select.packet.cdb[4], 24);
    EXPECT_EQ(select.dataOut[4], 0x08);
    EXPECT_EQ(select.dataOut[6], 0x00);  // WCE and RCD clear
    // DRA and RCD disable what they stand for, so a clear bit means on. DRA was 0x20 in the page
    // read, and asking for read-ahead clears it.
    EXPECT_EQ(select.dataOut[16], 0x00); // DRA clear
}

} // namespace
