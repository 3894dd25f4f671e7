// The AHCI console diagnostics over the slot devices and "/disk" of the test
// adapter: the refused arguments, the read, write and compare tasks, the
// SMART loop and dtestall's twelve tasks. The drive record commands run on
// a booted AHCI controller.
#include "kernel/disk/AhciSataController/ahciConsoleDiagnostics.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskVx2.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/AhciSataController/AhciBoot.h"
#include "tests/kernel/disk/DiskDeviceTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using namespace zelko::abi;
using diskdevtest::DiskDeviceFixture;
using testconsole::consoleOf;
using testwait::eventually;

// Slot 1 holds the fixture's disk, and slot 2 stays empty for the tests of a missing drive.
constexpr unsigned kDisk = 1;
constexpr unsigned kEmpty = 2;

// Counts occurrences that do not overlap, resuming behind each match. The searched text must not
// be empty, because its length is what moves the search forward.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// A task id stops verifying once its task is gone, so a failed check is the sign that the task has
// ended.
bool taskEnded(int tid) { return vx::taskIdVerify(TASK_ID(tid)) != OK; }

// Six slots, a disk in slot 1 acknowledged, "/disk" up.
class AhciConsoleDiagnostics : public DiskDeviceFixture {
protected:
    // The slots and the acknowledged disk are set up before the interface is initialised over
    // them. Its console output is captured here, so it does not mix with what the tests examine.
    void SetUp() override
    {
        DiskDeviceFixture::SetUp();
        startWith(6, {kDisk});
        acknowledge(kDisk);
        consoleOf([] { ASSERT_EQ(diskVx2InterfaceInitialise(), 1); });
    }
    void TearDown() override
    {
        // Some tests speed up the clock, which is shared by the process.
        vx::clockScaleSet(1);
        DiskDeviceFixture::TearDown();
    }

    // What a test task prints from its start to its end.
    static std::string taskOutput(const std::function<int()>& start)
    {
        // The capture has to cover the wait as well as the start: the starting call returns a task
        // id at once, while most of the text is printed later by the task itself.
        return consoleOf([&] {
            int tid = start();
            ASSERT_NE(tid, ERROR);
            ASSERT_TRUE(eventually([tid] { return taskEnded(tid); }));
        });
    }

    // Picks the packets with one opcode from all those the adapter received for the slot, keeping
    // their order, so tests can index them by pass.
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

TEST_F(AhciConsoleDiagnostics, OutOfRangeArgumentsAreRefusedBeforeAnyTask)
{
    // The counter moves when a test task is started, so finding it unchanged at the end shows that
    // the refusals came before any start.
    const int before = tCount;
    struct Case {
        std::function<int()> call;
        const char* message;
    };
    // The rows sit just past a limit where there is one: drives -1 and 6 around 0 to 5, 8193
    // sectors, 513 blocks. Others cover a zero count, a sector size that is not a multiple of 512,
    // and slots without an AHCI drive record.
    const Case cases[] = {
        {[] { return dr(6, 0, 512, 1, 1); }, "dr: drive 6 is outside 0 - 5"},
        {[] { return dr(-1, 0, 512, 1, 1); }, "dr: drive -1 is outside 0 - 5"},
        {[] { return dwr(0, 0, 500, 1, 1); }, "dwr: lbaSize 500 is not a multiple of 512"},
        {[] { return dr(0, 0, 512, 0, 1); }, "dr: 0 sectors of 512 bytes"},
        {[] { return dwr(0, 0, 512, 8193, 1); }, "dwr: 8193 sectors of 512 bytes"},
        {[] { return qdt(1, 0, 512, 513, 1); }, "qdt: numLba 513 is outside 1 - 512"},
        {[] { return dtest(7, 512, 1); }, "dtest: drive 7 is outside 0 - 5"},
        {[] { return dtest(0, 512, 0); }, "Usage:  dtest  drive,cnt"},
        {[] { return dSmartReadTest(0, 0); }, "Usage:  dSmartReadTest  drive,cnt"},
        {[] { return int(dSmartRead(9, 1)); }, "dSmartRead: drive 9 is outside 0 - 5"},
        {[] { return int(setAhciLbaSize(kDisk, 4096)); }, "setAhciLbaSize: slot 1 has no AHCI drive"},
        {[] { return int(setAhciLbaSize(10, 512)); }, "setAhciLbaSize: slot 10 has no AHCI drive"},
        {[] { return int(driveConfigShow(kDisk)); }, "driveConfigShow: slot 1 has no AHCI drive"},
        {[] { return int(driveConfigShow(6)); }, "driveConfigShow: drive 6 is outside 0 - 5"},
    };
    for (const Case& c : cases) {
        // Starts at a value other than ERROR, so a call that returned nothing useful could not
        // pass by accident.
        int result = 0;
        std::string out = consoleOf([&] { result = c.call(); });
        EXPECT_EQ(result, ERROR) << c.message;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_EQ(tCount, before) << "no task was started";
}

// With a count of 2 from LBA 1000, the passes go to 1001 and then 1000. Each writes 8 blocks, so
// they overlap, and the last pass leaves its full pattern in blocks 1000 to 1007.
TEST_F(AhciConsoleDiagnostics, QdtWritesItsBlocksFromTheHighestOffsetDown)
{
    std::string out = taskOutput([] { return qdt(kDisk, 1000, 512, 8, 2); });
    EXPECT_NE(out.find("Drive 1 is Ready\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Test Passed\n"), std::string::npos) << out;
    auto writes = sentWith(kDisk, ATA_CMD_WRITE_DMA_EXT);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].packet.lba, 1001u);
    EXPECT_EQ(writes[1].packet.lba, 1000u);
    for (const auto& w : writes) {
        EXPECT_EQ(w.packet.dataLengthInBytes, 8u * 512);
        // The transfer is split into single-block elements, so this also runs a scatter list of 8
        // entries through the adapter.
        EXPECT_EQ(w.sgl.size(), 8u) << "one element per block";
    }
    // Counting 16-bit words, in the image at LBA 1000 after the last write.
    flush(kDisk);
    // The image is addressed in bytes, so block numbers are multiplied by 512.
    std::vector<UINT8> image = imageBytes(kDisk, 1000 * 512, 8 * 512);
    // Each word holds its own index, low byte first: bytes 2 and 3 form word 1. The 4096 bytes
    // hold words 0 to 2047, so the pattern does not wrap.
    for (size_t i = 0; i < image.size(); i += 2) {
        ASSERT_EQ(image[i] | (image[i + 1] << 8), int(i / 2)) << i;
    }
}

TEST_F(AhciConsoleDiagnostics, QdtReportsTheFirstWordThatDiffers)
{
    // Replaces just the read data with zeros. Returning nullopt leaves other commands, such as the
    // writes, to the adapter's normal handling.
    adapter->answer(kDisk, [](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        if (packet.command == ATA_CMD_READ_DMA_EXT) {
            return disktest::Answer{DISK_OK, {}, std::vector<UINT8>(packet.dataLengthInBytes, 0)};
        }
        return std::nullopt;
    });
    std::string out = taskOutput([] { return qdt(kDisk, 0, 512, 2, 3); });
    // The reported index counts bytes: word 0 is 0 in both buffers, so the first difference is
    // word 1, at byte 2.
    EXPECT_NE(out.find("Test failed at index 2\n"), std::string::npos) << "word 0 is 0 either way: " << out;
    EXPECT_EQ(out.find("Test Passed"), std::string::npos);
    EXPECT_EQ(sentWith(kDisk, ATA_CMD_WRITE_DMA_EXT).size(), 1u) << "stops at the first failure";
}

TEST_F(AhciConsoleDiagnostics, DwrWritesItsPatternCntTimesAndDrReadsItBack)
{
    std::string out = taskOutput([] { return dwr(kDisk, 50, 512, 4, 9); });
    EXPECT_NE(out.find("Write complete\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Write buffer:"), std::string::npos);
    // Nine writes give eight dots, because the eighth pass prints something else in place of its
    // dot.
    EXPECT_EQ(countOf(out, ": ."), 8u) << "a dot for each write but the eighth: " << out;
    EXPECT_EQ(sentWith(kDisk, ATA_CMD_WRITE_DMA_EXT).size(), 9u);
    flush(kDisk);
    // The pattern is 0xAA throughout. The image is read after the flush, so cached writes have
    // reached it.
    EXPECT_EQ(imageBytes(kDisk, 50 * 512, 4 * 512), std::vector<UINT8>(4 * 512, 0xAA));

    // Reads the same four blocks that were just written; the packet checks below confirm the
    // address and the length in bytes.
    out = taskOutput([] { return dr(kDisk, 50, 512, 4, 1); });
    EXPECT_NE(out.find("read to: 0x"), std::string::npos) << out;
    EXPECT_NE(out.find("Read buffer:"), std::string::npos);
    auto reads = sentWith(kDisk, ATA_CMD_READ_DMA_EXT);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].packet.lba, 50u);
    EXPECT_EQ(reads[0].packet.dataLengthInBytes, 4u * 512);
}

TEST_F(AhciConsoleDiagnostics, DrOnAnEmptySlotReportsTheRequestAndPacketCodes)
{
    // Both codes are 0x7 here: one is the result of the request, the other the code left in the
    // packet.
    std::string out = taskOutput([] { return dr(kEmpty, 0, 512, 1, 1); });
    EXPECT_NE(out.find("Error 0x7 0x7 for disk read\n"), std::string::npos) << out;
}

// One pass moves 32 + 16 = 48 blocks as two elements, and the next pass starts right behind it.
// From LBA 100, four passes therefore write at 100, 148, 196 and 244.
TEST_F(AhciConsoleDiagnostics, DtestComparesPassesOfTwoElementsAdvancing48Blocks)
{
    std::string out = taskOutput([] { return dtest(kDisk, 512, 4); });
    EXPECT_NE(out.find("Load up buffers\n"), std::string::npos);
    EXPECT_NE(out.find("Start test  drive=1  cnt=4\n"), std::string::npos);
    EXPECT_NE(out.find("Test PASSED, drive=1, cnt=4\n"), std::string::npos) << out;
    auto writes = sentWith(kDisk, ATA_CMD_WRITE_DMA_EXT);
    ASSERT_EQ(writes.size(), 4u);
    for (unsigned pass = 0; pass < writes.size(); ++pass) {
        EXPECT_EQ(writes[pass].packet.lba, 100u + 48 * pass);
        ASSERT_EQ(writes[pass].sgl.size(), 2u);
        EXPECT_EQ(writes[pass].sgl[0].count, 32u);
        EXPECT_EQ(writes[pass].sgl[1].count, 16u);
    }
}

TEST_F(AhciConsoleDiagnostics, DtestStopsAtAMismatchWithBothBuffersShown)
{
    // The reads succeed but return 0x5A everywhere, so the failure can only be found by comparing
    // the buffers, not from a return code.
    adapter->answer(kDisk, [](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        if (packet.command == ATA_CMD_READ_DMA_EXT) {
            return disktest::Answer{DISK_OK, {}, std::vector<UINT8>(packet.dataLengthInBytes, 0x5A)};
        }
        return std::nullopt;
    });
    std::string out = taskOutput([] { return dtest(kDisk, 512, 100); });
    // 0x64 is LBA 100, the start of the first pass.
    EXPECT_NE(out.find("ERROR DETECT: lba=0x00000064 startIdx="), std::string::npos) << out;
    // After a mismatch the task reads the blocks again and shows that buffer too, which helps to
    // tell a bad transfer from bad data on the disk.
    EXPECT_EQ(countOf(out, "rdBuf: 5a 5a 5a"), 2u) << "the read and the read once more";
    EXPECT_EQ(countOf(out, "wrBuf: "), 1u);
    EXPECT_EQ(out.find("Test PASSED"), std::string::npos);
    // Although 100 passes were requested, a single write shows that the first mismatch ended the
    // run.
    EXPECT_EQ(sentWith(kDisk, ATA_CMD_WRITE_DMA_EXT).size(), 1u);
}

TEST_F(AhciConsoleDiagnostics, SmartReadAsksForTheDriveStatusCntTimes)
{
    // A faster clock shortens the time the loop spends between its passes.
    vx::clockScaleSet(20);
    STATUS result = ERROR;
    std::string out = consoleOf([&] { result = dSmartRead(kDisk, 10); });
    EXPECT_EQ(result, OK);
    EXPECT_NE(out.find("Start SmartRead test  drive=1  cnt=10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SmartReadTest, drive=1, cntRemain=0\n"), std::string::npos);
    EXPECT_NE(out.find("SmartRead Test PASSED, drive=1, cnt=10\n"), std::string::npos);

    // A count of 0 selects the default of 30. The empty slot then fails at the first request, so
    // the error is reported with cnt=0.
    out = consoleOf([&] { result = dSmartRead(kEmpty, 0); });
    EXPECT_EQ(result, ERROR);
    EXPECT_NE(out.find("Start SmartRead test  drive=2  cnt=30\n"), std::string::npos) << out;
    EXPECT_NE(out.find("for disk SmartRead, cnt=0, drive=2\n"), std::string::npos) << out;
}

// Five empty slots end their tasks at the first command; slot 1 is given
// few passes by its own call so that the run stays short.
TEST_F(AhciConsoleDiagnostics, DtestallStartsSixWriteTestsAndSixSmartLoops)
{
    vx::clockScaleSet(20);
    // Every command to the disk in slot 1 is answered with a media error, so its tasks also end at
    // their first command instead of running through the default count.
    adapter->answer(kDisk, [](const DiskIoTransferPacket&) -> std::optional<disktest::Answer> {
        return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
    });
    // Task names carry a running number, so the first of the new tasks gets the next value of the
    // counter.
    const int first = tCount + 1;
    std::string out = consoleOf([&] {
        dtestall(0, 512, 0);
        // Twelve tasks numbered from first end at first + 11.
        ASSERT_EQ(tCount, first + 11);
        ASSERT_TRUE(eventually(
            [first] {
                for (int n = first; n <= first + 11; ++n) {
                    char name[32];
                    // The two kinds are started in turn, so parity tells them apart. If first is
                    // 5, diskTest-05 is followed by dSmartReadTest-06, and the last name is
                    // dSmartReadTest-16.
                    snprintf(name, sizeof name, n % 2 == first % 2 ? "diskTest-%02d" : "dSmartReadTest-%02d", n);
                    // A name that still resolves belongs to a running task, so the wait goes on
                    // until none of the twelve is found.
                    if (vx::taskNameToId(name) != TASK_ID_ERROR) {
                        return false;
                    }
                }
                return true;
            },
            std::chrono::seconds(60)));
    });
    // The counts of 0 passed to dtestall turn into 20000 passes for the write tests and 30 for the
    // SMART loops. Each drive must show both start messages and a write that failed on its first
    // pass.
    for (int drive = 0; drive < 6; ++drive) {
        const std::string d = std::to_string(drive);
        EXPECT_NE(out.find("Started disktest(drive=" + d + ", cnt=20000)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Started dSmartReadTest(drive=" + d + ", cnt=30)\n"), std::string::npos);
        EXPECT_NE(out.find("Start test  drive=" + d + "  cnt=20000\n"), std::string::npos);
        EXPECT_NE(out.find("Start SmartRead test  drive=" + d + "  cnt=30\n"), std::string::npos);
        EXPECT_NE(out.find("for disk write, cnt=0, drive=" + d + "\n"), std::string::npos);
    }
}

// --- The drive record commands on a booted controller ---

class AhciConsoleDriveRecord : public ahciboot::AhciBoot {};

TEST_F(AhciConsoleDriveRecord, SetAhciLbaSizeSetsTheRecordsSectorSize)
{
    // The checks inside the body run in the child, while its console text comes back as the return
    // value and is searched afterwards in the parent.
    std::string output = childPasses([this] {
        prepare({1});
        boot();
        // The drive record is filled in while the drive is brought up, so the test waits for the
        // ready state before changing the sector size.
        if (!stateBecomes(1, kAhciStateReady)) {
            ADD_FAILURE() << "slot 1 never ready";
            return;
        }
        EXPECT_EQ(setAhciLbaSize(1, 4096), OK);
        EXPECT_EQ(driveOfSlot(1)->bytes, 4096);
        // 100 is not a multiple of 512, so the call fails and the 4096 set before must survive.
        EXPECT_EQ(setAhciLbaSize(1, 100), ERROR);
        EXPECT_EQ(driveOfSlot(1)->bytes, 4096);
        // Slot 2 was given no disk, yet its port has a drive record on a booted controller, and
        // that record is what the command needs.
        EXPECT_EQ(setAhciLbaSize(2, 512), OK) << "an empty port keeps its record";
    });
    EXPECT_NE(output.find("pDrive->bytes = 4096\n"), std::string::npos) << output;
    EXPECT_NE(output.find("setAhciLbaSize: lbaSize 100 is not a multiple of 512"), std::string::npos);
}

} // namespace
