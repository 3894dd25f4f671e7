// The disk console's reports over drives of the test adapter: the drive
// report's capacity units and UNMAP methods, the SMART table, the log page
// and reservation reports with their bounds, the drive list and the "/disk"
// request dump.
#include "kernel/disk/diskShow.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskScsiCommands.h"
#include "platform/vx/shellLib.h"
#include "tests/kernel/disk/DiskSlotFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr UINT64 kSectors = 131072;

using testconsole::consoleOf;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string report(UINT32 slot)
{
    static char text[64 * 1024];
    int residue = 0;
    const int used = showDisk(slot, text, int(sizeof text), &residue);
    EXPECT_EQ(used, int(strlen(text)));
    EXPECT_EQ(residue, int(sizeof text) - used);
    return text;
}

std::string smartReport(UINT32 slot)
{
    static char text[64 * 1024];
    int residue = 0;
    showSmart(slot, text, int(sizeof text), &residue);
    return text;
}

class DiskShow : public testing::Test {
protected:
    void SetUp() override
    {
        disk.insert(0, "ssd", kSectors);
        std::string quiet = consoleOf([&] { ASSERT_EQ(disk.configure(0), DISK_OK); });
    }
    DiskDriveConfiguration& config() { return disk.info(0)->driveConfig; }

    DiskSlotFixture disk;
};

TEST_F(DiskShow, AnSsdReportsItsIdentityTrimAndMonitoring)
{
    (void)diskChangeDiskFlags(0, DISK_FLAG_LINK_RATE_3_0G, 0);
    const std::string text = report(0);
    const DiskDriveConfiguration& c = config();
    EXPECT_EQ(text.rfind("Disk Identity for slot 0: (0x", 0), 0u) << text;
    EXPECT_TRUE(contains(text, std::string("\tProductID = '") + c.identify.productId + "'\n")) << text;
    EXPECT_TRUE(contains(text, std::string("\tSerial Number = '") + c.identify.serialNumber + "'\n")) << text;
    EXPECT_TRUE(contains(text, "\tCapacity = 64.00 MegaBytes (lba = 131072)\n\tLBA size = 512\n")) << text;
    EXPECT_TRUE(contains(text, "\tNon-rotating Media\n")) << text;
    EXPECT_TRUE(contains(text, "\tConnected at 3.0Gb/s\n")) << text;
    EXPECT_TRUE(contains(text, "\tATA TRIM supported with read zero after trim\n"
                               "\tATA TRIM maximum payload in LBAs is 8\n"))
        << text;
    EXPECT_FALSE(contains(text, "SCSI UNMAP")) << text;
    EXPECT_TRUE(contains(text, "\tATA SMART is supported\n")) << text;
    EXPECT_TRUE(contains(text, "\tATA General Purpose Logs are supported with DMA\n")) << text;
    EXPECT_TRUE(contains(text, "\tMonitoring Support: CapFlags=0x08 SSDlbas=0x04 SSDlife=0x02 Temp=0x01\n")) << text;
    EXPECT_TRUE(contains(text, "\tIDLE and STANDBY modes are not supported\n")) << text;
    EXPECT_TRUE(contains(text, "\tSupports 48-Bit DMA Transfers\n")) << text;
    EXPECT_TRUE(contains(text, "\tWrite cache FLUSH is shagged\n")) << text;
    EXPECT_EQ(text.substr(text.size() - 3), ")\n\n") << text;

    (void)diskChangeDiskAttributes(0, DISK_ATTRIB_CAPABLE_WORKING_FLUSH, 0);
    config().attribCapable |= DISK_ATTRIB_CAPABLE_WORKING_FLUSH;
    EXPECT_TRUE(contains(report(0), "\tWrite cache FLUSH is functional\n"));
}

TEST_F(DiskShow, CapacityTakesTheLargestUnitItExceeds)
{
    struct Case {
        UINT64 sectors;
        UINT16 sectorSize;
        const char* text;
    };
    const Case cases[] = {
        {2, 512, "\tCapacity = 1024.00 Bytes (lba = 2)\n"},
        {3, 512, "\tCapacity = 1.50 kiloBytes (lba = 3)\n"},
        {2048, 512, "\tCapacity = 1024.00 kiloBytes (lba = 2048)\n"},
        {1ULL << 31, 512, "\tCapacity = 1024.00 GigaBytes (lba = 2147483648)\n"},
        {(1ULL << 31) + 1, 512, "\tCapacity = 1.00 TeraBytes (lba = 2147483649)\n"},
        {3ULL << 29, 4096, "\tCapacity = 6.00 TeraBytes (lba = 1610612736)\n"},
        {1953525168, 512, "\tCapacity = 931.51 GigaBytes (lba = 1953525168)\n"},
        // The launcher's default drive, past 2^32 sectors.
        {7814037168, 512, "\tCapacity = 3.63 TeraBytes (lba = 7814037168)\n"},
    };
    for (const Case& c : cases) {
        config().capacity = c.sectors;
        config().sectorSize = c.sectorSize;
        EXPECT_TRUE(contains(report(0), c.text)) << c.text << report(0);
    }
}

TEST_F(DiskShow, UnmapMethodsAreJoinedInOrder)
{
    struct Case {
        DiskCapabilities methods;
        const char* via;
    };
    const Case cases[] = {
        {DISK_CAPABLE_HAS_SCSI_UNMAP, "UNMAP Command"},
        {DISK_CAPABLE_HAS_SCSI_UNMAP | DISK_CAPABLE_HAS_SCSI_WRSM_16, "UNMAP Command and WRITE SAME 16 Command"},
        {DISK_CAPABLE_HAS_SCSI_WRSM_10 | DISK_CAPABLE_HAS_SCSI_WRSM_16,
         "WRITE SAME 10 Command and WRITE SAME 16 Command"},
        {DISK_CAPABLE_HAS_SCSI_UNMAP | DISK_CAPABLE_HAS_SCSI_WRSM_10 | DISK_CAPABLE_HAS_SCSI_WRSM_16,
         "UNMAP Command, WRITE SAME 10 Command and WRITE SAME 16 Command"},
    };
    config().capable &= ~DISK_CAPABLE_HAS_ATA_TRIM;
    config().maxFreeSizeInLBA = 0xFFFFFFFF;
    config().optimalFreeSizeInLBA = 0;
    config().maxFreeSizeInDescriptors = 16;
    config().freeAlignmentInLba = 0;
    for (const Case& c : cases) {
        config().capable = (config().capable & ~(DISK_CAPABLE_HAS_SCSI_UNMAP | DISK_CAPABLE_HAS_SCSI_WRSM_10 |
                                                 DISK_CAPABLE_HAS_SCSI_WRSM_16)) |
                           c.methods;
        const std::string text = report(0);
        EXPECT_TRUE(contains(text, std::string("\tSCSI UNMAP supported without read after trim\n"
                                               "\tSCSI UNMAP supported via ") +
                                       c.via +
                                       "\n\tSCSI UNMAP maximum LBA range is unlimited\n"
                                       "\tSCSI UNMAP optimal LBA range is not defined\n"
                                       "\tSCSI UNMAP maximum descriptor count is 16\n\tATA SMART"))
            << text;
        EXPECT_FALSE(contains(text, "ATA TRIM")) << text;
    }
    config().capable &= ~(DISK_CAPABLE_HAS_SCSI_UNMAP | DISK_CAPABLE_HAS_SCSI_WRSM_10 | DISK_CAPABLE_HAS_SCSI_WRSM_16);
    EXPECT_TRUE(contains(report(0), "\tATA TRIM/SCSI UNMAP not supported\n"));
}

TEST_F(DiskShow, ReportsAreCutAtTheBuffersEnd)
{
    char small[80];
    memset(small, 'x', sizeof small);
    int residue = 0;
    const int used = showDisk(0, small, int(sizeof small), &residue);
    EXPECT_EQ(used, int(sizeof small) - 1);
    EXPECT_EQ(small[sizeof small - 1], '\0');
    EXPECT_EQ(residue, 1);
}

TEST_F(DiskShow, AnEmptySlotHasNoReport)
{
    EXPECT_EQ(report(1), "No Disk in slot 1:\n");
    EXPECT_EQ(smartReport(1), "No Disk in slot 1:\n\n");
}

TEST_F(DiskShow, SmartEntriesShowTheirRawValueAndThresholdMarks)
{
    DiskSataSmartData& smart = disk.info(0)->smart;
    memset(smart.data, 0, sizeof smart.data);
    const UINT8 entries[][12] = {
        {0x09, 0x32, 0x00, 100, 100, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 10},
        {0xC2, 0x22, 0x00, 5, 4, 0x21, 0, 0, 0, 0, 0, 10},
        {0xE7, 0x00, 0x00, 50, 9, 0, 0, 0, 0, 0, 0, 10},
    };
    memcpy(smart.data + 2, entries[0], 12);
    memcpy(smart.data + 2 + 5 * 12, entries[1], 12); // an empty entry between is skipped
    memcpy(smart.data + 2 + 29 * 12, entries[2], 12);
    const std::string text = smartReport(0);
    const auto lines = testconsole::linesOf(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0].rfind("SMART Information for slot 0: (0x", 0), 0u) << text;
    char first[200];
    snprintf(first, sizeof first,
             "0x09 %-32s : Flags = 0x0032, Value = 100, Worst = 100 Reserve =  10 ( 0x01  0x02  0x03  0x04  0x05 "
             " 0x06 = 0x060504030201) ",
             getSmartAttribAsString(0x09));
    EXPECT_EQ(lines[1], first);
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), ") C!W!") << lines[2];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 4), ") W!") << lines[3];
    EXPECT_EQ(lines[4], "");

    config().capable &= ~DISK_CAPABLE_ATA_SMART;
    EXPECT_EQ(smartReport(0), "Disk in slot 0 does not support SMART\n\n");
}

TEST_F(DiskShow, LogSenseRefusesLengthsBeyondItsPageBuffer)
{
    EXPECT_TRUE(contains(consoleOf([] { showLogSense(0, 0x2F, 0, 0, 0); }),
                         "Usage:  C  showLogSense  slot,page,pageLen[,dumpData,trace]\n"));
    disk.adapter().clearSent(0);
    const std::string tooLong = consoleOf([] { showLogSense(0, 0x2F, 513, 0, 0); });
    EXPECT_TRUE(contains(tooLong, "showLogSense: pageLen 513 too long.  Valid range 1 - 512.\n")) << tooLong;
    EXPECT_TRUE(contains(consoleOf([] { showLogSense(0, 64, 16, 0, 0); }), "page 0x40 out of range")) << tooLong;
    EXPECT_TRUE(
        contains(consoleOf([] { showLogSense(2, 0x2F, 16, 0, 0); }), "Disk slot out of range.  Valid range 0 - 1.\n"));
    // The routine has no result: what the shell gives back is whatever it left.
    const std::string typed = consoleOf([] { (void)vx::shellExecute("showLogSense 0, 0x2F, 4096, 1"); });
    EXPECT_TRUE(contains(typed, "showLogSense: pageLen 4096 too long.  Valid range 1 - 512.\n")) << typed;
    EXPECT_TRUE(disk.adapter().sent(0).empty());
}

TEST_F(DiskShow, LogSenseReadsASupportedPageAndRetriesWithCumulativeValues)
{
    // A drive behind a SCSI layer that lists page 0x2F and refuses its
    // current values.
    disk.adapter().answer(0, [](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (p.cdbLength == 0 || p.cdb[0] != SCSI_CMD_LOG_SENSE) {
            return std::nullopt;
        }
        const UINT8 page = p.cdb[2] & 0x3F;
        const UINT8 control = p.cdb[2] >> 6;
        disktest::Answer a;
        if (page == 0) {
            a.dataIn = {0x00, 0x00, 0x00, 0x02, 0x00, 0x2F};
        } else if (control == 0) {
            a.code = DISK_ERROR_COMMAND_BAD_PARAMS;
        } else {
            a.dataIn = {0x2F, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD};
        }
        return a;
    });
    const std::string text = consoleOf([] { showLogSense(0, 0x2F, 32, 1, 0); });
    EXPECT_TRUE(contains(text, "LogSense(): page=0x2f   NOTE:dump uses len given")) << text;
    EXPECT_TRUE(contains(text, "2F 00 00 04 AA BB CC DD")) << text;
    EXPECT_TRUE(contains(text, "diskScsiLogSenseBySlot() OK, page=0x2f (47) in slot 0, error=")) << text;
    const std::string missing = consoleOf([] { showLogSense(0, 0x0D, 32, 0, 0); });
    EXPECT_TRUE(contains(missing, "SensePage 0xd (13) not supported in slot 0, error=")) << missing;
}

TEST_F(DiskShow, LogSensePageControlsAreComparedForEverySupportedPage)
{
    // Page 0x0D answers the same for both page controls, page 0x2F not.
    disk.adapter().answer(0, [](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (p.cdbLength == 0 || p.cdb[0] != SCSI_CMD_LOG_SENSE) {
            return std::nullopt;
        }
        const UINT8 page = p.cdb[2] & 0x3F;
        const UINT8 control = p.cdb[2] >> 6;
        disktest::Answer a;
        if (page == 0) {
            a.dataIn = {0x00, 0x00, 0x00, 0x02, 0x0D, 0x2F};
        } else {
            a.dataIn = {page, 0x00, 0x00, 0x02, 0x11, UINT8(page == 0x2F ? control : 0)};
        }
        return a;
    });
    const std::string text = consoleOf([] { showLogSenseAllPC(0, 0); });
    size_t reads = 0;
    for (size_t at = text.find("diskScsiLogSenseBySlot() OK,   page=0x"); at != std::string::npos;
         at = text.find("diskScsiLogSenseBySlot() OK,   page=0x", at + 1)) {
        ++reads;
    }
    EXPECT_EQ(reads, 4u) << text;
    EXPECT_TRUE(contains(text, "page=0x0d( 13) pc=1--> ")) << text;
    EXPECT_TRUE(contains(text, "--> returned buffers match !!!\n")) << text;
    EXPECT_TRUE(contains(text, "--> page=0x2f( 47) returned buffers do not match !!!\n")) << text;
    EXPECT_TRUE(contains(text, "Dumping Buff PageCntrl=0 at address 0x")) << text;
    EXPECT_TRUE(contains(text, "Dumping Buff PageCntrl=1 at address 0x")) << text;
    EXPECT_FALSE(contains(text, "page=0x00(  0) pc=")) << text; // a page the list does not name is skipped
}

TEST_F(DiskShow, ReservationCapabilitiesShowTheirBitsAndMask)
{
    disk.adapter().answer(0, [](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (p.cdbLength == 0 || p.cdb[0] != SCSI_CMD_PERSISTENT_RESERVE_IN || (p.cdb[1] & 0x1F) != 2) {
            return std::nullopt;
        }
        disktest::Answer a;
        a.dataIn = {0x00, 0x08, 0x19, 0x81, 0xEA, 0x01, 0x00, 0x00};
        return a;
    });
    const std::string text = consoleOf([] { showScsiGetReservationInCapabilities(0); });
    for (const char* line :
         {"Reservation In Capabilities for slot 0", "\tLength = 8  (expected 8)\n", "\tSCSI_RES_CRH = Set\n",
          "\tSCSI_RES_SIP_C = Set\n", "\tSCSI_RES_ATP_C = Clear\n", "\tSCSI_RES_PTPL_C = Set\n",
          "\tSCSI_RES_TMV = Set\n", "\tSCSI_RES_PTPL_A = Set\n", "\tMask = 0xEA01\n"}) {
        EXPECT_TRUE(contains(text, line)) << line << text;
    }
    disk.adapter().answer(0, nullptr);
    EXPECT_TRUE(contains(consoleOf([] { showScsiGetReservationInCapabilities(0); }),
                         "showScsiGetReservationInCapabilities: Failed getting Reservation In Capabilities\n"));
}

TEST_F(DiskShow, DriveListShowsEachSlot)
{
    const std::string text = consoleOf(drvs);
    char first[120];
    snprintf(first, sizeof first, "Slot 0: %16.16s  Capacity = 64.00 MegaBytes \tLBA size = 512, SSD\n",
             config().identify.productId);
    EXPECT_TRUE(contains(text, first)) << text;
    EXPECT_TRUE(contains(text, "Slot 1: Slot EMPTY\n")) << text;
}

TEST_F(DiskShow, InquiryDumpsTheIdentifyDataOfAnAtaDrive)
{
    const std::string text = consoleOf([] { dumpInqData(0); });
    EXPECT_TRUE(contains(text, "\nATA Identify for slot 0:\n")) << text;
    EXPECT_TRUE(contains(text, "\n01F0   ")) << text; // 32 rows of 16 bytes
    EXPECT_FALSE(contains(text, "\n0200   ")) << text;
    (void)diskChangeDiskFlags(0, 0, DISK_FLAG_DRIVE_TYPE_MASK);
    EXPECT_TRUE(
        contains(consoleOf([] { dumpInqData(0); }), "Unknown disk type in slot 0.  Cannot complete request.\n"));
}

TEST(DiskShowRequest, DriveStatusDumpListsTheSupportedAttributes)
{
    zelko::abi::Disk2DriveStatusRequest request{};
    request.header.command.base = zelko::abi::DISK_2_GET_DRIVE_STATUS_CMD;
    request.header.timeoutInSecs = 28;
    request.slot = 3;
    request.supportedAttributes = 0x5;
    request.attributes[0] = {41, 1};
    request.attributes[2] = {0, 0};
    request.attributes[1] = {77, 1}; // not supported: not shown
    const std::string text = consoleOf([&] { dumpDisk2Request(&request.header); });
    EXPECT_TRUE(contains(text, "Dumping Disk2 Request Packet at 0x")) << text;
    EXPECT_TRUE(contains(text, "\t\tTimeout = 28 seconds\n\n")) << text;
    EXPECT_TRUE(contains(text, "\t\tSlot Number: 3\n")) << text;
    EXPECT_TRUE(contains(text, "\t\tValid Attributes: 0x00000005\n")) << text;
    EXPECT_TRUE(contains(text, std::string("\t\t") + getZelkoAttributeNameAsString(0) + " is valid, value is 41\n"))
        << text;
    EXPECT_TRUE(contains(text, std::string("\t\t") + getZelkoAttributeNameAsString(2) + " is invalid\n")) << text;
    EXPECT_FALSE(contains(text, getZelkoAttributeNameAsString(1))) << text;
}

TEST(DiskShowRequest, CapabilityDumpsShowTheirPayloads)
{
    zelko::abi::Disk2InterfaceCapabilitiesRequest iface{};
    iface.header.command.base = zelko::abi::DISK_2_GET_INTERFACE_CAPABILITIES_CMD;
    iface.slotCount = 6;
    iface.capabilitiesBitmap = 0x0000000100000002ULL;
    const std::string ifaceText = consoleOf([&] { dumpDisk2Request(&iface.header); });
    EXPECT_TRUE(contains(ifaceText, "\t\tNumber of Slots: 6\n")) << ifaceText;
    EXPECT_TRUE(contains(ifaceText, "\t\tCapabilities bitmap: 0x0000000100000002\n")) << ifaceText;

    char product[] = "SSD 850";
    zelko::abi::Disk2DiskCapabilitesRequest drive{};
    drive.header.command.base = zelko::abi::DISK_2_GET_DRIVE_CAPABILITIES_CMD;
    drive.size = 0x123456789ULL;
    drive.productId = product;
    drive.rotationalSpeed = 1;
    const std::string driveText = consoleOf([&] { dumpDisk2Request(&drive.header); });
    EXPECT_TRUE(contains(driveText, "\t\tDisk Size: 0x0000000123456789 LBAs\n")) << driveText;
    EXPECT_TRUE(contains(driveText, "\t\tProductId: 'SSD 850'\n")) << driveText;
    EXPECT_TRUE(contains(driveText, "\t\tDrive Type: ''\n")) << driveText; // a null pointer shows empty
    EXPECT_TRUE(contains(driveText, "\t\tRotational Speed: Non-rotating media\n")) << driveText;

    zelko::abi::Disk2RequestHeader read{};
    read.command.base = zelko::abi::DISK_2_READ_CMD;
    const std::string readText = consoleOf([&] { dumpDisk2Request(&read); });
    EXPECT_EQ(readText.substr(readText.size() - strlen("\tPayload:\n")), "\tPayload:\n") << readText;
}

} // namespace
