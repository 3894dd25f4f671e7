// The monitored attributes of a slot's drive: from the SMART data of each
// simulated SSD model and of an unknown drive, and from a SAS drive's log
// pages as a case answers them.
#include <cstring>
#include <gtest/gtest.h>

#include "abi/diskDeviceRecords.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskScsiCommands.h"
#include "tests/kernel/disk/DiskSlotFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr UINT64 kSectors = 65536;
// Each flag is one bit of a drive's monitoring word. The cases compare the whole word, so a model
// that gains an unexpected bit fails just as one that loses a bit does.
constexpr DiskMonitoringFlags kTemp = ZELKO_MONITOR_FLAG_TEMPERATURE;
constexpr DiskMonitoringFlags kLife = ZELKO_MONITOR_FLAG_SSD_LIFE_REMAINING;
constexpr DiskMonitoringFlags kWritten = ZELKO_MONITOR_FLAG_SSD_LBAS_WRITTEN;
constexpr DiskMonitoringFlags kCaps = ZELKO_MONITOR_FLAG_CAPABILITES_FLAGS;

// One simulated drive and what must come of it: id and ataSmart are set by configuration, the last
// three are read through the getters. ataSmart also picks the expected result further down: where
// kLife or kWritten is missing, the matching getter must return DISK_ERROR with value 0 and valid
// 0.
struct AttributeCase {
    const char* profile;
    DiskModelId id;
    DiskMonitoringFlags ataSmart;
    INT64 temperature;
    INT64 life;
    INT64 written;
};

TEST(DiskAttributes, EachModelReadsItsOwnSmartAttributes)
{
    // A shift in the last column scales a count into LBAs: 1000 << 16 is 65,536,000 and 500 << 21
    // is 1,048,576,000. The ll suffix keeps the arithmetic in 64 bits, like the INT64 it is
    // compared with.
    const AttributeCase cases[] = {
        // Row 13: temperature from 190 as 100 - normalised, written from 241 raw.
        {"samsungssd", DISK_MODEL_SAMSUNG_SSD, kTemp | kLife | kWritten | kCaps, 35, 97, 123456789},
        // No row: temperature from 194's first raw byte, nothing else.
        {"rotating", DISK_MODEL_UNKNOWN, kTemp | kCaps, 35, 0, 0},
        {"ssd", DISK_MODEL_SANDISK, kTemp | kLife | kCaps, 35, 97, 0},
        {"intelssd", DISK_MODEL_INTEL_SSD, kTemp | kLife | kWritten | kCaps, 35, 97, 1000ll << 16},
        {"micronssd", DISK_MODEL_MICRON_SSD, kTemp | kLife | kCaps, 35, 97, 0},
        {"toshibassd", DISK_MODEL_TOSHIBA_SSD, kTemp | kLife | kWritten | kCaps, 35, 97, 500ll << 21},
        {"saberssd", DISK_MODEL_OCZ_SABER1000_SSD, kTemp | kLife | kWritten | kCaps, 35, 97, 500ll << 21},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(c.profile);
        DiskSlotFixture disk;
        disk.insert(0, c.profile, kSectors);
        // ASSERT_EQ inside the lambda returns from the lambda only. A failed configuration is
        // recorded, but the rest of the row still runs.
        testconsole::consoleOf([&] { ASSERT_EQ(disk.configure(0), DISK_OK); });
        const DiskDriveConfiguration& config = disk.info(0)->driveConfig;
        EXPECT_EQ(config.id, c.id);
        EXPECT_EQ(config.ataSmart, c.ataSmart);
        EXPECT_EQ(config.scsiSense, 0u);

        DiskAttributeValue value{};
        ASSERT_EQ(diskGetDriveTempBySlot(0, &value, 0, 1), DISK_OK);
        EXPECT_EQ(value.value, c.temperature);
        EXPECT_EQ(value.valid, 1);

        // The same value object serves all three getters, so a failing one has to overwrite what
        // the last one left. For the rotating drive it still holds 35 from the temperature read
        // and must come back as 0.
        testconsole::consoleOf(
            [&] { EXPECT_EQ(diskGetDriveLifeBySlot(0, &value, 0, 0), (c.ataSmart & kLife) ? DISK_OK : DISK_ERROR); });
        EXPECT_EQ(value.value, c.life);
        EXPECT_EQ(value.valid, (c.ataSmart & kLife) ? 1 : 0);

        testconsole::consoleOf([&] {
            EXPECT_EQ(diskGetLBAsWrittenBySlot(0, &value, 0, 0), (c.ataSmart & kWritten) ? DISK_OK : DISK_ERROR);
        });
        EXPECT_EQ(value.value, c.written);
        EXPECT_EQ(value.valid, (c.ataSmart & kWritten) ? 1 : 0);
    }
}

// The drive's SMART page with one attribute taken out.
std::vector<UINT8> smartWithout(UINT8 attribute)
{
    std::vector<UINT8> page(512);
    // This reads through slot 0, so the drive must be inserted first, and a case that wants the
    // drive's own page must call it before installing an answer for SMART reads.
    EXPECT_EQ(diskSATAReadSmartBySlot(0, page.data(), 0), DISK_OK);
    for (UINT32 i = 0; i < kSmartAttributeEntries; ++i) {
        // The table is an array of fixed-size entries whose first byte is the attribute number.
        // Clearing one entry in place leaves the others at their offsets.
        UINT8* entry = page.data() + kSmartAttributeTableOffset + i * sizeof(DiskSmartAttributeEntry);
        if (entry[0] == attribute) {
            memset(entry, 0, sizeof(DiskSmartAttributeEntry));
        }
    }
    return page;
}

// A packet without a CDB carries an ATA command. SMART is one command with several functions
// selected by the feature register, so both fields have to match.
bool isSmartReadData(const DiskIoTransferPacket& p)
{
    return p.cdbLength == 0 && p.command == ATA_CMD_SMART && p.feature == SATA_FEATURE_SMART_READ_DATA;
}

TEST(DiskAttributes, AValueMissingFromRefreshedSmartDataIsNotValid)
{
    DiskSlotFixture disk;
    disk.insert(0, "ssd", kSectors);
    testconsole::consoleOf([&] { ASSERT_EQ(disk.configure(0), DISK_OK); });
    // Both pages are taken while the simulated drive still answers for itself. For this model 230
    // carries the remaining life and 194 the temperature.
    std::vector<UINT8> withoutLife = smartWithout(230);
    std::vector<UINT8> withoutTemperature = smartWithout(194);

    // Returning nullopt declines a packet, so only the SMART data read is replaced. The page is
    // captured by reference and must live as long as this answer is in use.
    disk.adapter().answer(0, [&](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (!isSmartReadData(p)) {
            return std::nullopt;
        }
        return disktest::Answer{DISK_OK, {}, withoutLife};
    });
    DiskAttributeValue value{};
    // The final 1 makes the getter read SMART data again, so it meets the edited page and not what
    // configuration read. The call still returns DISK_OK with a default of 100, and only valid
    // tells a caller that the figure was not measured.
    std::string out = testconsole::consoleOf([&] { EXPECT_EQ(diskGetDriveLifeBySlot(0, &value, 0, 1), DISK_OK); });
    EXPECT_EQ(value.value, 100);
    EXPECT_EQ(value.valid, 0);
    EXPECT_NE(out.find("diskGetDriveLifeBySlot:FAILED to get lifeRemaining from SSD in slot=0, so default to 100%, "
                       "err=DISK_OK(0)"),
              std::string::npos)
        << out;

    disk.adapter().answer(0, [&](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (!isSmartReadData(p)) {
            return std::nullopt;
        }
        return disktest::Answer{DISK_OK, {}, withoutTemperature};
    });
    // The new answer has replaced the earlier one, whose page still held attribute 194. Again the
    // missing attribute shows in valid and not in the return code.
    EXPECT_EQ(diskGetDriveTempBySlot(0, &value, 0, 1), DISK_OK);
    EXPECT_EQ(value.valid, 0);

    // A failed refresh is the result.
    disk.adapter().answer(0, [](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (!isSmartReadData(p)) {
            return std::nullopt;
        }
        return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
    });
    // Unlike a missing attribute, a failed read passes its own error code through to the caller.
    EXPECT_EQ(diskGetDriveTempBySlot(0, &value, 0, 1), DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(value.valid, 0);
}

TEST(DiskAttributes, ReadsByIdAndOnAnEmptySlot)
{
    DiskSlotFixture disk;
    // The object starts as 7 and valid, so the zeros below prove that the getter cleared it on its
    // error path.
    DiskAttributeValue value{7, 1};
    EXPECT_EQ(diskGetAttributeValueBySlot(0, zelko::abi::ZELKO_MONITOR_ID_TEMPERATURE, &value, 0, 1),
              DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(value.value, 0);
    EXPECT_EQ(value.valid, 0);
    // A slot beyond the table, as the storage process may name one.
    DiskIdentifyBuffer identity{};
    DiskMonitoringFlags monitor = 0;
    // The functions do not agree on the code for a bad slot: the identity read gives plain
    // DISK_ERROR, two others say the disk is not present, and the LBA count, having no error code,
    // gives 0.
    EXPECT_EQ(diskGetDriveLifeBySlot(99, &value, 0, 1), DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(diskGetDiskIdentityBySlot(99, &identity), DISK_ERROR);
    EXPECT_EQ(diskConfigDetectSmartCapabilities(99, &monitor), DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(diskGetMaxFreeLBAs(99), 0u);

    disk.insert(0, "samsungssd", kSectors);
    testconsole::consoleOf([&] { ASSERT_EQ(disk.configure(0), DISK_OK); });
    diskChangeDiskAttributes(0, DISK_ATTRIB_CAPABLE_WORKING_FLUSH, 0);
    ASSERT_EQ(diskGetAttributeValueBySlot(0, zelko::abi::ZELKO_MONITOR_ID_CAPABILITES_FLAGS, &value, 0, 0), DISK_OK);
    // The capabilities value is the slot's attribute word itself, so the bit just set comes back
    // unchanged, and the equality also shows that no other attribute bit is set.
    EXPECT_EQ(value.value, INT64(DISK_ATTRIB_CAPABLE_WORKING_FLUSH));
    EXPECT_EQ(value.valid, 1);
    ASSERT_EQ(diskGetAttributeValueBySlot(0, zelko::abi::ZELKO_MONITOR_ID_SSD_LBAS_WRITTEN, &value, 0, 0), DISK_OK);
    EXPECT_EQ(value.value, 123456789);
    value = {7, 1};
    // An id the dispatcher does not handle is an error and clears the value too, which is why 7
    // and valid are loaded again first.
    EXPECT_EQ(diskGetAttributeValueBySlot(0, 4, &value, 0, 0), DISK_ERROR);
    EXPECT_EQ(value.value, 0);
    EXPECT_EQ(value.valid, 0);
}

// A SAS drive whose log pages a case answers.
class SasAttributes : public ::testing::Test {
protected:
    // The drive is made SAS by its flags alone and is never run through the normal configuration;
    // the simulated disk underneath is the rotating profile. Monitoring bits are written directly,
    // so the getters can be called at once.
    void SetUp() override
    {
        disk.adapter().insertDisk(0, "rotating", kSectors);
        diskClearDiskFlags(0);
        diskChangeDiskFlags(0, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SAS_DRIVE | DISK_FLAG_DRIVE_READY, 0);
        disk.info(0)->driveConfig.scsiSense = kTemp | kLife | kCaps;
        // The handler reads the fixture's members at the time of each command, so a case can
        // change a page or refuseCurrent after SetUp and the next request sees it.
        disk.adapter().answer(0, [this](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
            if (p.cdbLength == 0 || p.cdb[0] != SCSI_CMD_LOG_SENSE) {
                return std::nullopt;
            }
            // Byte 2 of LOG SENSE holds the page control in its top two bits and the page code in
            // the lower six: 0x4D is control 1, page 0x0D. The control is recorded before the
            // refusal below, so refused requests are listed too.
            controls.push_back(p.cdb[2] >> 6);
            if (refuseCurrent && (p.cdb[2] >> 6) == 0) {
                return disktest::Answer{DISK_ERROR_COMMAND_BAD_PARAMS, {}, {}};
            }
            switch (p.cdb[2] & 0x3F) {
            case 0x00:
                return disktest::Answer{DISK_OK, {}, supportedPages};
            case 0x0D:
                return disktest::Answer{DISK_OK, {}, temperaturePage};
            default:
                return disktest::Answer{DISK_OK, {}, lifePage};
            }
        });
    }

    // A four-byte header gives the page code and a length of 12, followed by two six-byte
    // parameters. Parameter 0 ends in the temperature under test; parameter 1 holds a fixed 60
    // that must not be taken for it.
    static std::vector<UINT8> temperature(UINT8 celsius)
    {
        return {0x0D, 0, 0, 12, 0, 0, 3, 2, 0, celsius, 0, 1, 3, 2, 0, 60};
    }
    // The header's length of 8 covers one parameter: a big-endian code, a control byte, a length
    // of 4 and a four-byte value whose last byte is the percentage used.
    static std::vector<UINT8> life(UINT16 parameter, UINT8 percentUsed)
    {
        return {0x11, 0, 0, 8, UINT8(parameter >> 8), UINT8(parameter), 3, 4, 0, 0, 0, percentUsed};
    }

    DiskSlotFixture disk;
    std::vector<UINT8> temperaturePage = temperature(40);
    std::vector<UINT8> lifePage = life(1, 3);
    // Two pages are listed, supported pages and temperature. Life page 0x11 is left out until a
    // case adds it.
    std::vector<UINT8> supportedPages = {0x00, 0, 0, 2, 0x00, 0x0D};
    bool refuseCurrent = false;
    std::vector<int> controls;
};

TEST_F(SasAttributes, MonitoringFollowsTheLogPagesTheDriveLists)
{
    DiskDriveConfiguration& config = disk.info(0)->driveConfig;
    ASSERT_EQ(diskConfigureMonitoring(0, disk.info(0)), DISK_OK);
    // SetUp had switched kLife on, so configuration must rebuild the word from the listed pages
    // and not merely add bits to it.
    EXPECT_EQ(config.scsiSense, kTemp | kCaps);
    supportedPages = {0x00, 0, 0, 3, 0x00, 0x0D, 0x11};
    ASSERT_EQ(diskConfigureMonitoring(0, disk.info(0)), DISK_OK);
    EXPECT_EQ(config.scsiSense, kTemp | kLife | kCaps);
    EXPECT_EQ(config.ataSmart, 0u);
}

TEST_F(SasAttributes, TemperatureByteZeroIsMinusOneAnd255IsNotValid)
{
    struct Case {
        UINT8 celsius;
        INT64 value;
        int valid;
    };
    // A zero byte reads as -1 yet counts as valid, while 255 keeps its number and is marked
    // invalid. A caller therefore has to test valid and not the value.
    for (const Case& c : {Case{40, 40, 1}, Case{0, -1, 1}, Case{255, 255, 0}}) {
        temperaturePage = temperature(c.celsius);
        DiskAttributeValue value{};
        EXPECT_EQ(diskGetDriveTempBySlot(0, &value, 0, 0), DISK_OK);
        EXPECT_EQ(value.value, c.value) << int(c.celsius);
        EXPECT_EQ(value.valid, c.valid) << int(c.celsius);
    }
}

TEST_F(SasAttributes, RefusedCurrentValuesAreAskedAgainCumulative)
{
    refuseCurrent = true;
    DiskAttributeValue value{};
    EXPECT_EQ(diskGetDriveTempBySlot(0, &value, 0, 0), DISK_OK);
    EXPECT_EQ(value.value, 40);
    // The first request asks for current values (0) and is refused, the second for cumulative ones
    // (1). Equality also rules out a third request.
    EXPECT_EQ(controls, (std::vector<int>{0, 1}));
}

TEST_F(SasAttributes, LifeIsWhatIsNotUsedOrAFailedDefaultOf100)
{
    DiskAttributeValue value{};
    EXPECT_EQ(diskGetDriveLifeBySlot(0, &value, 0, 0), DISK_OK);
    EXPECT_EQ(value.value, 97);
    EXPECT_EQ(value.valid, 1);

    // 100 - 120 would be -20; the result stops at 0.
    lifePage = life(1, 120);
    EXPECT_EQ(diskGetDriveLifeBySlot(0, &value, 0, 0), DISK_OK);
    EXPECT_EQ(value.value, 0);

    // The page arrives intact but carries parameter 0 where the getter needs parameter 1, so it
    // falls back to an invalid 100 and still returns DISK_OK.
    lifePage = life(0, 3);
    std::string out = testconsole::consoleOf([&] { EXPECT_EQ(diskGetDriveLifeBySlot(0, &value, 0, 0), DISK_OK); });
    EXPECT_EQ(value.value, 100);
    EXPECT_EQ(value.valid, 0);
    EXPECT_NE(out.find("FAILED to get lifeRemaining from SSD in slot=0, so default to 100%"), std::string::npos) << out;

    // No SCSI source of LBAs written exists.
    disk.info(0)->driveConfig.scsiSense |= kWritten;
    // The monitoring bit was set just before, so the error cannot come from the attribute being
    // switched off.
    EXPECT_EQ(diskGetLBAsWrittenBySlot(0, &value, 0, 0), DISK_ERROR);
}

} // namespace
