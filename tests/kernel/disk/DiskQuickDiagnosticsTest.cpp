// The quick drive diagnostics over the test adapter: the write-read-compare on
// every drive, readiness, capacity and identity, single reads, the
// controller count, the shell's latency run and the statistics pages.
#include "kernel/disk/diskQuickDiagnostics.h"
#include "kernel/disk/diskAtaCommands.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/vx/shellLib.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/DiskDeviceTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using namespace zelko::abi;
using diskdevtest::DiskDeviceFixture;
using testconsole::consoleOf;

// Matches are counted without overlap, and `what` must hold at least one character for the search
// to move on.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// Four slots, disks in 1 and 2, both acknowledged.
class DiskQuickDiagnostics : public DiskDeviceFixture {
protected:
    // The base fixture has to be set up before startWith() uses it, and a slot can be acknowledged
    // only after the start has brought up its disk.
    void SetUp() override
    {
        DiskDeviceFixture::SetUp();
        startWith(4, {1, 2});
        acknowledge(1);
        acknowledge(2);
    }
    void TearDown() override
    {
        // Undoes the scale of 20 set by the disk tests case, before the base fixture is taken
        // down.
        vx::clockScaleSet(1);
        DiskDeviceFixture::TearDown();
    }

    std::vector<disktest::SentPacket> sentWith(unsigned slot, UINT8 command) const
    {
        std::vector<disktest::SentPacket> found;
        for (const auto& sent : adapter->sent(slot)) {
            if (sent.packet.command == command) {
                found.push_back(sent);
            }
        }
        return found;
    }
};

TEST_F(DiskQuickDiagnostics, QuickTestWritesReadsAndComparesOnEveryDrive)
{
    int passed = 0;
    std::string out = consoleOf([&] { passed = quickTest(); });
    // quickTest() returns a flag, 1 for passed and 0 for failed, and not a STATUS, where OK is 0.
    EXPECT_EQ(passed, 1) << out;
    for (unsigned slot : {1u, 2u}) {
        const std::string s = std::to_string(slot);
        EXPECT_NE(out.find("Slot " + s + " sector size 512\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Unit Attention Drive " + s + ": 0x00\n"), std::string::npos);
        EXPECT_NE(out.find("Comparison OK on drive " + s + "\n"), std::string::npos);
        // The written data is flushed to the image first, because the next lines read the image
        // directly and not through the drive.
        flush(slot);
        // The test area starts at sector 200 times the slot: byte 102400 for slot 1 and byte
        // 204800 for slot 2. The 4096 bytes are 8 sectors.
        std::vector<UINT8> image = imageBytes(slot, 200 * slot * 512, 4096);
        for (unsigned i = 0; i < image.size(); ++i) {
            // The pattern counts down and wraps at 8 bits: byte 0 is 255, byte 255 is 0 and byte
            // 256 is 255 again.
            ASSERT_EQ(image[i], UINT8(255 - i)) << "slot " << slot << " byte " << i;
        }
    }
    EXPECT_EQ(out.find("Slot 0 "), std::string::npos) << "empty slots are left alone";
}

TEST_F(DiskQuickDiagnostics, QuickTestFailsADriveThatReadsBackOtherData)
{
    // Reads on drive 2 succeed but deliver 0x11 throughout, while the pattern starts at 255. Only
    // the comparison can notice this. Drive 1 still compares well, yet one bad drive is enough to
    // fail the whole test.
    adapter->answer(2, [](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        if (packet.command == ATA_CMD_READ_DMA_EXT) {
            return disktest::Answer{DISK_OK, {}, std::vector<UINT8>(packet.dataLengthInBytes, 0x11)};
        }
        return std::nullopt;
    });
    int passed = 1;
    std::string out = consoleOf([&] { passed = quickTest(); });
    EXPECT_EQ(passed, 0);
    EXPECT_NE(out.find("Comparison OK on drive 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Comparison error on drive 2\n"), std::string::npos);
}

TEST_F(DiskQuickDiagnostics, DiskTestsRunsReadinessQuickAndSglTests)
{
    vx::clockScaleSet(20);
    std::string out = consoleOf([] { diskTests(); });
    EXPECT_NE(out.find("**  Starting Disk Tests  **\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Drive 1 is Ready\n"), std::string::npos);
    EXPECT_NE(out.find("Unit Attention Drive 2:\n"), std::string::npos);
    EXPECT_NE(out.find("Drive 2 became ready after 0 seconds (0x"), std::string::npos);
    EXPECT_NE(out.find("Quick Test Passed\n"), std::string::npos);
    EXPECT_NE(out.find("**  Starting SGL Tests  **\n"), std::string::npos);
    EXPECT_NE(out.find("Allocation Failure with block size of 2048 blocks\n"), std::string::npos);
    // The scatter-gather part is expected to fail here, after the allocation for 2048 blocks has
    // failed. The quick test before it passes all the same.
    EXPECT_NE(out.find("SGL Test Failed\n"), std::string::npos);
}

TEST_F(DiskQuickDiagnostics, CapacityAndIdentityOfTheReadyDrives)
{
    std::string out = consoleOf([] { capTest(); });
    // 0x200000 blocks of 512 bytes are 0x40000000 bytes, which is 2 to the power of 30 and prints
    // as 1 GByte.
    EXPECT_NE(out.find("capTest: Drive 1 has capacity of 0x0000000000200000 Blocks 0x0000000040000000 Bytes => 1 "
                       "GBytes\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("capTest: Drive 0\n"), std::string::npos);

    out = consoleOf([] { inqTest(); });
    EXPECT_NE(out.find("inqTest: Drive 2\n"), std::string::npos) << out;
    const DiskConfigIdentifyBuffer& id = diskGetDriveInfo(2, 0)->driveConfig.identify;
    // The searched text has no closing quote, so padding printed after the serial number does not
    // matter.
    EXPECT_NE(out.find(std::string("\t Serial = '") + id.serialNumber), std::string::npos) << out;
    EXPECT_NE(out.find("\t Product = '"), std::string::npos);
}

TEST_F(DiskQuickDiagnostics, ReadSecReadsAtMostTwoBlocks)
{
    STATUS result = ERROR;
    std::string out = consoleOf([&] { result = readSec(1, 0, 10, 2); });
    EXPECT_EQ(result, OK) << out;
    auto reads = sentWith(1, ATA_CMD_READ_DMA_EXT);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].packet.lba, 10u);
    EXPECT_EQ(reads[0].packet.dataLengthInBytes, 1024u);

    struct Case {
        UINT32 slot;
        UINT32 len;
        const char* message;
    };
    // The lengths lie just outside both ends of the range 1 to 2, and slot 4 is the first one
    // beyond the four of the fixture.
    for (const Case& c :
         {Case{1, 3, "readSec: len 3 is outside 1 - 2 blocks"}, Case{1, 0, "readSec: len 0 is outside 1 - 2 blocks"},
          Case{4, 1, "readSec: Slot 4 is out of range 0 - 3"}}) {
        out = consoleOf([&] { result = readSec(c.slot, 0, 0, c.len); });
        EXPECT_EQ(result, ERROR);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // Still the single read from the first call, so the refused calls sent nothing to slot 1.
    EXPECT_EQ(sentWith(1, ATA_CMD_READ_DMA_EXT).size(), 1u);
}

TEST_F(DiskQuickDiagnostics, DrvTestReportsTheControllerConfiguration)
{
    std::string out = consoleOf([] { drvTest(); });
    EXPECT_NE(out.find("drvTest: ioctl = 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Number of adapters 1\n"), std::string::npos);
    EXPECT_NE(out.find("Number of drives "), std::string::npos);
}

TEST_F(DiskQuickDiagnostics, LatencyRunReadsThirtyTwoBlockStepsThroughTheSlotDevices)
{
    std::string out = consoleOf([] { diskLatencyTests(); });
    EXPECT_NE(out.find("diskLatencyTests: Opening device '/sata01' - OK with handle"), std::string::npos) << out;
    EXPECT_NE(out.find("\ndiskLatencyTests: Testing disk 2\n"), std::string::npos);
    EXPECT_NE(out.find("turnTime[1].number = 1000 fast ticks\n"), std::string::npos);
    EXPECT_NE(out.find("turnTime[0].number = 0 fast ticks\n"), std::string::npos);
    auto reads = sentWith(1, ATA_CMD_READ_DMA_EXT);
    ASSERT_EQ(reads.size(), 1000u);
    for (unsigned n = 0; n < reads.size(); ++n) {
        // The steps equal the request size, so the reads follow each other without a gap. The last
        // one starts at 1000 + 32 * 999 = 32968.
        EXPECT_EQ(reads[n].packet.lba, 1000u + 32 * n);
        EXPECT_EQ(reads[n].packet.dataLengthInBytes, 32u * 512);
    }
    EXPECT_EQ(turnTimeL[1].number, 1000u);
    // These are times in ticks, so the quickest is the smallest number.
    EXPECT_LE(turnTimeL[1].quickest, turnTimeL[1].average);
    EXPECT_LE(turnTimeL[1].average, turnTimeL[1].slowest);
}

TEST_F(DiskQuickDiagnostics, TurnTimeOfASlotBeyondTheCountIsIgnored)
{
    // A copy, so it keeps the old values for comparison. The table has an entry 5 although the
    // fixture runs only four slots, and the two hooks must leave that entry alone.
    const DiskShellTurnTime before = turnTimeL[5];
    turnTimeInL(5);
    turnTimeOutL(5);
    EXPECT_EQ(turnTimeL[5].number, before.number);
    EXPECT_EQ(turnTimeL[5].inTick, before.inTick);
}

TEST_F(DiskQuickDiagnostics, DtLogsChecksTheEightStatisticsPages)
{
    std::string out = consoleOf([] { dtLogs(1); });
    EXPECT_NE(out.find("dtLogs: Logs supported by drive in slot 1\n"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "dtLogs: Checking "), 8u);
    EXPECT_NE(out.find("dtLogs: Checking 7 of 8:- DISK_STATISTICS_SOLID_STATE\n"), std::string::npos);
}

TEST_F(DiskQuickDiagnostics, TheTestsAreCommandsOfTheKernelShell)
{
    int result = 0;
    // The shell hands back the command's own result, so the ERROR of readSec arrives here. The
    // initial 0 could not pass for it.
    std::string out = consoleOf([&] { result = vx::shellExecute("readSec 1, 0, 10, 3"); });
    EXPECT_EQ(result, ERROR);
    EXPECT_NE(out.find("readSec: len 3 is outside 1 - 2 blocks"), std::string::npos) << out;
    out = consoleOf([&] { result = vx::shellExecute("diskTestUnmapTrim 3, 0, 0"); });
    EXPECT_NE(out.find("diskTestUnmapTrim: No disk in slot 3"), std::string::npos) << out;
    // This command checks against its own range of 0 to 5 and not against the four slots in use.
    out = consoleOf([&] { result = vx::shellExecute("dr 6, 0, 512, 1, 1"); });
    EXPECT_NE(out.find("dr: drive 6 is outside 0 - 5"), std::string::npos) << out;
}

} // namespace
