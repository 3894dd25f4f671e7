/*
 * Exercises the disk request layer from its slot-level calls down to the packets that reach a test
 * adapter, and checks the returned codes, the packets and the data in the disk images. The
 * DiskRequest fixture runs four slots: 512-byte sectors with 48-bit commands, 4096-byte sectors,
 * no 48-bit commands, and an empty one that cases configure as they need. TransferBuffer supplies
 * the memory and its scatter-gather list. The adapter records what is sent and can answer in a
 * drive's place. The cases that stop a task for good run in a child process, which reports back
 * through its exit code and output.
 */
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/board/bspDrives.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskRequest.h"
#include "kernel/disk/diskScsiCommands.h"
#include "kernel/disk/diskSense.h"
#include "kernel/services/rebootReason.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/TestTask.h"

namespace {

// Start addresses and lengths passed to the slot-level calls count in these units, whatever the
// drive's sector size is.
constexpr UINT32 kUnit = 512;

// Cache-line aligned memory for a transfer, cut into list elements of the
// given sizes in 512-byte units.
class TransferBuffer {
public:
    // The elements are laid end to end in one block. {5, 11} gives 16 units, 8192 bytes, with the
    // second element at byte 2560. However a list is cut, the whole transfer can be compared in
    // one go.
    explicit TransferBuffer(std::vector<UINT32> units)
    {
        UINT32 total = 0;
        for (UINT32 u : units) {
            total += u;
        }
        mBytes = total * kUnit;
        // aligned_alloc wants a size that is a multiple of the alignment, which whole 512-byte
        // units satisfy.
        mData.reset(static_cast<UINT8*>(aligned_alloc(32, mBytes)));
        // Zeroing the memory keeps a read that moved nothing from being taken for a good one.
        memset(mData.get(), 0, mBytes);
        UINT32 at = 0;
        for (UINT32 u : units) {
            mList.push_back({u, mData.get() + at * kUnit});
            at += u;
        }
    }
    UINT8* data() { return mData.get(); }
    UINT32 bytes() const { return mBytes; }
    UINT32 count() const { return UINT32(mList.size()); }
    DiskSglElement* list() { return mList.data(); }
    // The i / kUnit term is what tells sectors apart. 512 * 7 is a multiple of 256, so without it
    // the pattern would be the same in every sector, and data placed in the wrong sector would go
    // unnoticed.
    void fill(UINT32 seed)
    {
        for (UINT32 i = 0; i < mBytes; ++i) {
            mData.get()[i] = UINT8((i * 7 + seed + i / kUnit) & 0xFF);
        }
    }

private:
    // Memory from aligned_alloc has to go back through free(); the default deleter of unique_ptr
    // would use delete.
    struct Free {
        void operator()(UINT8* p) const { free(p); }
    };
    std::unique_ptr<UINT8, Free> mData;
    UINT32 mBytes = 0;
    std::vector<DiskSglElement> mList;
};

// An interface started over the test adapter, its drives configured as the
// case needs them.
class DiskRequest : public testing::Test {
protected:
    void SetUp() override
    {
        adapter.insertDisk(0, "rotating", 1 << 20);
        adapter.insertDisk(1, "4kn", 1 << 17);
        adapter.insertDisk(2, "no48bit", 1 << 20);
        ASSERT_EQ(adapter.start(), 1);
        // The table has to be set up before the two presence checks below, which read the pins.
        // The cases about a vanished drive rely on bay 0 being occupied and bay 3 being empty.
        bspConfigureI2CTable(); // the presence pins, as the board's start-up reads them
        ASSERT_EQ(diskCheckPhysicalPresence(0), DRIVE_PRESENT);
        ASSERT_EQ(diskCheckPhysicalPresence(3), DRIVE_NOT_PRESENT);
        configure(0, DISK_FLAG_DRIVE_SATA_DRIVE, 512, DISK_CAPABLE_ATA_48_BIT | DISK_CAPABLE_HAS_ATA_FLUSH_EXT);
        configure(1, DISK_FLAG_DRIVE_SATA_DRIVE, 4096, DISK_CAPABLE_ATA_48_BIT);
        configure(2, DISK_FLAG_DRIVE_SATA_DRIVE, 512, 0);
    }

    // The first mask is set and the second cleared, so a slot that had another drive type loses it
    // and ends with just the given one. The configuration is a reference to the live entry, so the
    // next request already sees the change.
    static void configure(UINT32 slot, DiskFlags type, UINT16 sectorSize, DiskCapabilities capable)
    {
        (void)diskChangeDiskFlags(slot, DISK_FLAG_DRIVE_PRESENT | type, DISK_FLAG_DRIVE_TYPE_MASK & ~type);
        DiskDriveConfiguration& config = diskGetDriveInfo(slot, 0)->driveConfig;
        config.sectorSize = sectorSize;
        config.capable = capable;
    }

    // Reads the image file directly, past the request layer, so it shows what really arrived on
    // the disk. Written data has to be flushed first. EXPECT is used because ASSERT cannot leave a
    // function that returns a value.
    std::vector<UINT8> imageBytes(unsigned slot, UINT64 offset, size_t length)
    {
        std::vector<UINT8> bytes(length);
        int fd = ::open(adapter.imagePath(slot).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::pread(fd, bytes.data(), length, off_t(offset)), ssize_t(length));
        ::close(fd);
        return bytes;
    }

    // Puts known data on a disk without sending a command, so a read can be checked without
    // relying on the write path.
    void writeImage(unsigned slot, UINT64 offset, const UINT8* data, size_t length)
    {
        int fd = ::open(adapter.imagePath(slot).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, data, length, off_t(offset)), ssize_t(length));
        ::close(fd);
    }

    disktest::DiskTestAdapter adapter{4};
};

TEST_F(DiskRequest, ReadsAndWritesBySlotRoundTripThroughTheImage)
{
    struct Case {
        UINT32 slot;
        UINT64 start; // 512-byte units
        std::vector<UINT32> writeList;
        std::vector<UINT32> readList;
        UINT32 sectorSize;
    };
    // Slot 0 maps units to sectors one to one. On slot 1 a sector holds 8 units, so start 64 and
    // 24 units must arrive as LBA 8 and count 3.
    const Case cases[] = {{0, 100, {5, 11}, {1, 14, 1}, 512}, {1, 64, {8, 16}, {24}, 4096}};
    for (const Case& c : cases) {
        TransferBuffer out(c.writeList);
        // The seed depends on the slot, so the two cases carry different data.
        out.fill(c.slot + 1);
        UINT32 units = out.bytes() / kUnit;
        ASSERT_EQ(diskWriteDataBySlot(c.slot, c.start, units, out.count(), out.list(), 7, 0, DISK_QUEUE_ID_HOST, 33),
                  DISK_OK);
        std::vector<disktest::SentPacket> sent = adapter.sent(c.slot);
        ASSERT_EQ(sent.size(), 1u);
        const DiskIoTransferPacket& write = sent[0].packet;
        // 0x35 is WRITE DMA EXT, the 48-bit write.
        EXPECT_EQ(write.command, 0x35);
        EXPECT_EQ(write.lba, c.start * kUnit / c.sectorSize);
        EXPECT_EQ(write.count, units * kUnit / c.sectorSize);
        // Bit 6 of the ATA device register selects LBA addressing.
        EXPECT_EQ(write.device, 0x40);
        EXPECT_EQ(write.dataLengthInBytes, out.bytes());
        EXPECT_EQ(write.timeout, 28u);
        EXPECT_EQ(write.txPacket_queueId, DISK_QUEUE_ID_HOST);
        EXPECT_EQ(write.txPacket_seqNo, 33u);
        EXPECT_EQ(write.txNumber, 7u);
        // The flush has to come before the image is read, as the comparison looks at the file and
        // not at the drive.
        EXPECT_EQ(diskFlushCacheBySlot(c.slot, 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
        EXPECT_EQ(imageBytes(c.slot, c.start * kUnit, out.bytes()),
                  std::vector<UINT8>(out.data(), out.data() + out.bytes()));

        // The read list is cut differently from the write list, so the result must depend on the
        // order of the bytes and not on matching elements.
        TransferBuffer in(c.readList);
        ASSERT_EQ(diskReadDataBySlot(c.slot, c.start, units, in.count(), in.list(), 8, 0, DISK_QUEUE_ID_HOST, 34),
                  DISK_OK);
        EXPECT_EQ(memcmp(in.data(), out.data(), out.bytes()), 0) << "slot " << c.slot;
        // 0x25 is READ DMA EXT. The last record is taken because the write and the flush are
        // recorded before it.
        EXPECT_EQ(adapter.sent(c.slot).back().packet.command, 0x25);
    }
}

TEST_F(DiskRequest, AFourKDriveRefusesAMisalignedTransferSendingNothing)
{
    TransferBuffer buffer({16});
    struct Case {
        UINT64 start;
        UINT32 units;
        const char* message;
    };
    // A 4096-byte sector is 8 units. The first case fails on its start, 3. The second starts well
    // at 8 but asks for 12 units, one and a half sectors.
    const Case cases[] = {
        {3, 8, "diskReadDataBySlot: realStartLBA 3 not correctly aligned to 8 alignment\n"},
        {8, 12, "diskReadDataBySlot: dataLenInLBA 12 not correctly aligned to 8 alignment\n"},
    };
    for (const Case& c : cases) {
        DiskInterfaceReturnCode code = DISK_OK;
        std::string console = testconsole::consoleOf([&] {
            code = diskReadDataBySlot(1, c.start, c.units, buffer.count(), buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0);
        });
        EXPECT_EQ(code, DISK_ERROR_COMMAND_BAD_LBA_ADDRESS);
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
    }
    EXPECT_EQ(diskWriteDataBySlot(1, 4, 4, buffer.count(), buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0),
              DISK_ERROR_COMMAND_BAD_LBA_ADDRESS);
    EXPECT_TRUE(adapter.sent(1).empty());
}

TEST_F(DiskRequest, ATracedReadPrintsItsScalingTheCommandAndItsStatus)
{
    TransferBuffer buffer({24});
    DiskInterfaceReturnCode code = DISK_ERROR;
    std::string console = testconsole::consoleOf(
        [&] { code = diskReadDataBySlot(1, 64, 24, buffer.count(), buffer.list(), 0, 1, DISK_QUEUE_ID_HOST, 0); });
    EXPECT_EQ(code, DISK_OK);
    // The scaled values are 64 / 8 = 8 and 24 / 8 = 3. The status lines come from the nested
    // calls, each of which reports its own result when traced.
    for (const char* line :
         {"diskReadDataBySlot slot = 1 startLBA = 64 dataLenInLBA = 24 realStartLBA = 8 "
          "realDataLenInLBA = 3\n",
          "diskSendRequestToSlot(1):\n\n", "diskSendRequestToSlot(1): status: DISK_OK(0x00)\n",
          "diskSATAReadDataBySlot: status: DISK_OK(0x00)\n", "diskReadDataBySlot: status: DISK_OK(0x00)\n"}) {
        EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
    }
}

TEST_F(DiskRequest, ADriveWithoutASectorSizeIsRefusedBeforeScaling)
{
    // A sector size of 0 cannot be used to scale the start and length, so the request has to be
    // refused before the division.
    configure(3, DISK_FLAG_DRIVE_SATA_DRIVE, 0, DISK_CAPABLE_ATA_48_BIT);
    TransferBuffer buffer({8});
    EXPECT_EQ(diskReadDataBySlot(3, 0, 8, buffer.count(), buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0),
              DISK_ERROR_COMMAND_BAD_PARAMS);
    // The SATA call is tried directly as well, so its own check is tested and not just that of the
    // caller above it.
    EXPECT_EQ(diskSATAWriteDataBySlot(3, 0, 8, buffer.count(), buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0),
              DISK_ERROR_COMMAND_BAD_PARAMS);
    EXPECT_TRUE(adapter.sent(3).empty());
}

TEST_F(DiskRequest, ANonFortyEightBitDriveMovesEachChunkThroughItsOwnPartOfTheList)
{
    constexpr UINT64 kStart = 1000;
    // The 28-bit commands carry an 8-bit count, so one command moves at most 256 sectors. 300
    // sectors therefore need two, of 256 and 44.
    TransferBuffer known({300});
    known.fill(0x5A);
    writeImage(2, kStart * kUnit, known.data(), known.bytes());

    // The chunk boundary at 256 falls inside the second element.
    TransferBuffer in({100, 200});
    ASSERT_EQ(diskReadDataBySlot(2, kStart, 300, in.count(), in.list(), 0, 0, DISK_QUEUE_ID_HOST, 5), DISK_OK);
    EXPECT_EQ(memcmp(in.data(), known.data(), known.bytes()), 0);
    std::vector<disktest::SentPacket> sent = adapter.sent(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].packet.command, 0xC8);
    // In a 28-bit command a count of 0 stands for 256.
    EXPECT_EQ(sent[0].packet.count, 0) << "256 sectors";
    EXPECT_EQ(sent[0].packet.lba, kStart);
    // The first chunk takes the whole first element, 100 units, and 156 of the second. The second
    // chunk gets the remaining 44 units of that element, hence one element there.
    EXPECT_EQ(sent[0].packet.numSglElements, 2);
    EXPECT_EQ(sent[0].packet.dataLengthInBytes, 256 * kUnit);
    EXPECT_EQ(sent[1].packet.count, 44);
    EXPECT_EQ(sent[1].packet.lba, kStart + 256);
    EXPECT_EQ(sent[1].packet.numSglElements, 1);
    EXPECT_EQ(sent[1].packet.dataLengthInBytes, 44 * kUnit);

    adapter.clearSent(2);
    // This time the boundary falls exactly between two elements, as 44 + 212 = 256. The split must
    // not produce an empty element or skip one.
    TransferBuffer out({44, 212, 44});
    out.fill(0x33);
    ASSERT_EQ(diskWriteDataBySlot(2, 5000, 300, out.count(), out.list(), 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    sent = adapter.sent(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].packet.command, 0xCA);
    // Joining the data of both packets and comparing it with the source shows that nothing is
    // lost, repeated or reordered at the boundary.
    std::vector<UINT8> carried = sent[0].dataOut;
    carried.insert(carried.end(), sent[1].dataOut.begin(), sent[1].dataOut.end());
    EXPECT_EQ(carried, std::vector<UINT8>(out.data(), out.data() + out.bytes()));
    EXPECT_EQ(diskFlushCacheBySlot(2, 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    EXPECT_EQ(adapter.sent(2).back().packet.command, 0xE7) << "no FLUSH CACHE EXT on this drive";
    EXPECT_EQ(imageBytes(2, 5000 * kUnit, out.bytes()), std::vector<UINT8>(out.data(), out.data() + out.bytes()));
}

TEST_F(DiskRequest, AnEmptyTransferSendsNothingAndAShortListIsRefused)
{
    TransferBuffer in({100});
    EXPECT_EQ(diskReadDataBySlot(0, 0, 0, in.count(), in.list(), 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    EXPECT_TRUE(adapter.sent(0).empty()) << "a count of 0 would read 65536 sectors";
    // The list holds 100 units for a request of 300, so the list has to be measured against the
    // whole length before the first command goes out.
    EXPECT_EQ(diskReadDataBySlot(2, 0, 300, in.count(), in.list(), 0, 0, DISK_QUEUE_ID_HOST, 0),
              DISK_ERROR_COMMAND_BAD_PARAMS);
    EXPECT_EQ(adapter.sent(2).size(), 0u) << "refused before the first chunk: it would fit, the second not";
}

TEST_F(DiskRequest, APrivateRetrySenseIsSentThreeTimesAtMost)
{
    // Sense key 0xB is ABORTED COMMAND, which the layer retries on its own.
    const ScsiSenseBuffer aborted{1, 0xB, 0x47, 0x00};
    int answered = 0;
    struct Case {
        int abortedSends;
        size_t sends;
        DiskInterfaceReturnCode expected;
    };
    // With 100 aborted sends the layer gives up after the third and reports a timeout. With 2 the
    // third send succeeds, and with 1 the second does.
    const Case cases[] = {{100, 3, DISK_ERROR_CHANNEL_TIMEOUT}, {2, 3, DISK_OK}, {1, 2, DISK_OK}};
    for (const Case& c : cases) {
        answered = 0;
        adapter.clearSent(0);
        // The handler refers to the counter and to the current case, so each round installs a new
        // one and resets the counter first.
        adapter.answer(0, [&](const DiskIoTransferPacket&) -> std::optional<disktest::Answer> {
            if (answered++ < c.abortedSends) {
                return disktest::Answer{DISK_OK, aborted, {}};
            }
            return std::nullopt;
        });
        TransferBuffer in({8});
        EXPECT_EQ(diskReadDataBySlot(0, 0, 8, in.count(), in.list(), 0, 0, DISK_QUEUE_ID_HOST, 0), c.expected);
        EXPECT_EQ(adapter.sent(0).size(), c.sends) << c.abortedSends;
    }
    adapter.answer(0, [&](const DiskIoTransferPacket&) -> std::optional<disktest::Answer> {
        // The adapter reports DISK_OK, and only sense key 3, MEDIUM ERROR, marks the failure. The
        // layer must read the sense data and not just the code.
        return disktest::Answer{DISK_OK, ScsiSenseBuffer{1, 0x3, 0x11, 0x00}, {}};
    });
    adapter.clearSent(0);
    TransferBuffer in({8});
    EXPECT_EQ(diskReadDataBySlot(0, 0, 8, in.count(), in.list(), 0, 0, DISK_QUEUE_ID_HOST, 0),
              DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(adapter.sent(0).size(), 1u) << "no retry for a medium error";
}

TEST_F(DiskRequest, ScsiReadsAndWritesChooseTheirCdbBySize)
{
    configure(3, DISK_FLAG_DRIVE_SAS_DRIVE, 512, 0);
    // Slot 3 has no disk behind it, so the case itself answers each command with a default reply.
    adapter.answer(3, [](const DiskIoTransferPacket&) { return std::optional<disktest::Answer>(disktest::Answer{}); });
    TransferBuffer buffer({1});
    ASSERT_EQ(diskScsiReadDataBySlot(3, 0xFFFF0000, 1, 1, buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    // One block further on, the layer changes from the 10-byte to the 16-byte command, although
    // this address would still fit into 32 bits.
    ASSERT_EQ(diskScsiReadDataBySlot(3, 0xFFFF0001, 1, 1, buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    // This write goes through the general call, which picks the SCSI path by the slot's drive
    // type.
    ASSERT_EQ(diskWriteDataBySlot(3, 0x12345678, 1, 1, buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    std::vector<disktest::SentPacket> sent = adapter.sent(3);
    ASSERT_EQ(sent.size(), 3u);
    // SCSI fields are big-endian. In the 10-byte form the address is in bytes 2 to 5 and the count
    // in bytes 7 and 8.
    const UINT8 read10[] = {0x28, 0, 0xFF, 0xFF, 0x00, 0x00, 0, 0x00, 0x01, 0};
    const UINT8 read16[] = {0x88, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x01, 0, 0, 0, 1, 0, 0};
    const UINT8 write10[] = {0x2A, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x00, 0x01, 0};
    EXPECT_EQ(sent[0].packet.cdbLength, 10);
    EXPECT_EQ(memcmp(sent[0].packet.cdb, read10, sizeof read10), 0);
    EXPECT_EQ(sent[1].packet.cdbLength, 16);
    EXPECT_EQ(memcmp(sent[1].packet.cdb, read16, sizeof read16), 0);
    EXPECT_EQ(memcmp(sent[2].packet.cdb, write10, sizeof write10), 0);
    EXPECT_EQ(sent[2].packet.dir, DMA_TO_DEVICE);
    EXPECT_EQ(diskFlushCacheBySlot(3, 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    // Here 0x35 is the SCSI operation code SYNCHRONIZE CACHE (10), not the ATA command with the
    // same number.
    EXPECT_EQ(adapter.sent(3).back().packet.cdb[0], 0x35);
}

TEST_F(DiskRequest, PassThroughEncodesTheTaskFile)
{
    struct Case {
        UINT8 command;
        UINT16 feature;
        DiskDmaDataDir dir;
        UINT8 cdbLength;
        // Only the bytes listed are compared, so a row may stop after those that matter to it. An
        // empty list leaves just the length to be checked.
        std::vector<UINT8> cdb;
    };
    // LBA 0x0000BA987654, count 0x0102, feature 0x0304, device 0x40.
    const Case cases[] = {
        {0x06,
         0x0304,
         DMA_TO_DEVICE,
         16,
         {0x85, 0x0D, 0x06, 0x03, 0x04, 0x01, 0x02, 0x76, 0x54, 0xBA, 0x98, 0x00, 0x00, 0x40, 0x06}},
        {0x47,
         0x0304,
         DMA_FROM_DEVICE,
         16,
         {0x85, 0x0D, 0x0E, 0x03, 0x04, 0x01, 0x02, 0x76, 0x54, 0xBA, 0x98, 0x00, 0x00, 0x40, 0x47}},
        {0x2F, 0x0304, DMA_FROM_DEVICE, 16, {0x85, 0x09, 0x0E}},
        {0xB0, 0xD0, DMA_FROM_DEVICE, 12, {0xA1, 0x08, 0x0E, 0xD0, 0x02, 0x54, 0x76, 0x98, 0x40, 0xB0}},
        {0xB0, 0xD8, DMA_NONE, 12, {0xA1, 0x06, 0x00, 0xD8}},
        {0xB0, 0xDA, DMA_FROM_DEVICE, 12, {0xA1, 0x00, 0x08, 0xDA}},
        {0xB0, 0xDA, DMA_NONE, 12, {0xA1, 0x00, 0x00, 0xDA}},
        {0xEA, 0, DMA_FROM_DEVICE, 12, {0xA1, 0x06, 0x00}},
        {0xEC, 0, DMA_FROM_DEVICE, 12, {0xA1, 0x08, 0x0D}},
        {0xEF, 0x02, DMA_TO_DEVICE, 12, {0xA1, 0x0A, 0x05, 0x02}},
        {0x25, 0, DMA_FROM_DEVICE, 0, {}},
    };
    // The slot is marked as an ATA drive reached through SCSI, which is the setting for these
    // wrapped commands.
    configure(3, DISK_FLAG_DRIVE_SATA_DRIVE | DISK_FLAG_DRIVE_SCSI_ATA, 512, DISK_CAPABLE_ATA_48_BIT);
    adapter.answer(3, [](const DiskIoTransferPacket&) { return std::optional<disktest::Answer>(disktest::Answer{}); });
    for (const Case& c : cases) {
        DiskIoTransferPacket txPacket{};
        txPacket.slot = 3;
        txPacket.command = c.command;
        txPacket.feature = c.feature;
        txPacket.dir = c.dir;
        // The 12-byte form has one byte for the count, so its rows expect 0x02 out of 0x0102. It
        // also has no place for the top address byte, 0xBA.
        txPacket.count = 0x0102;
        txPacket.lba = 0xBA987654;
        txPacket.device = 0x40;
        EXPECT_EQ(diskScsiSendSATABySlot(&txPacket, DISK_EFLAG_NO_FLAGS_SET, 0), DISK_OK);
        const disktest::SentPacket sent = adapter.sent(3).back();
        EXPECT_EQ(sent.packet.cdbLength, c.cdbLength) << std::hex << int(c.command);
        EXPECT_EQ(std::vector<UINT8>(sent.packet.cdb, sent.packet.cdb + c.cdb.size()), c.cdb)
            << std::hex << int(c.command);
    }
    // A packet that already carries a CDB has no room for the wrapped command and must be refused
    // without sending.
    DiskIoTransferPacket withCdb{};
    withCdb.slot = 3;
    withCdb.cdbLength = 16;
    adapter.clearSent(3);
    EXPECT_EQ(diskScsiSendSTPBySlot(&withCdb, DISK_EFLAG_NO_FLAGS_SET, 0), DISK_ERROR);
    EXPECT_TRUE(adapter.sent(3).empty());
}

TEST_F(DiskRequest, CommandsThatNeedNoDriveWorkOrRefuseByType)
{
    // These calls succeed on a SATA drive without a command being sent, which the check for an
    // empty record below confirms. That includes a power state outside the named ones, 9.
    EXPECT_EQ(diskTestUnitReadyBySlot(0, 1, 0), DISK_OK);
    EXPECT_EQ(diskSetDrivePowerModeBySlot(0, DISK_POWER_STATE_START, 0, 0), DISK_OK);
    EXPECT_EQ(diskSetDrivePowerModeBySlot(0, DISK_POWER_STATE_STOP, 0, 0), DISK_OK);
    EXPECT_EQ(diskSetDrivePowerModeBySlot(0, DISK_POWER_STATE_ACTIVE, 0, 0), DISK_OK);
    EXPECT_EQ(diskSetDrivePowerModeBySlot(0, DiskPowerState(9), 0, 0), DISK_OK);
    // A zeroed configuration offers neither TRIM nor UNMAP, so freeing blocks has nothing to send
    // and still counts as a success.
    DiskDriveConfiguration noFree{};
    EXPECT_EQ(diskFreeLbaBySlot(0, 0, 100, &noFree, 0), DISK_OK);
    EXPECT_TRUE(adapter.sent(0).empty());

    (void)diskChangeDiskFlags(3, 0, DISK_FLAG_DRIVE_ALL);
    EXPECT_EQ(diskFlushCacheBySlot(3, 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(diskSetDrivePowerModeBySlot(3, DISK_POWER_STATE_STANDBY, 0, 0), DISK_ERROR_DISK_NOT_PRESENT);
    std::string console;
    DiskInterfaceReturnCode code = DISK_OK;
    console = testconsole::consoleOf([&] { code = diskTestUnitReadyBySlot(3, 0, 0); });
    // With all flags cleared the slot has no drive type. This call reports that as a media error,
    // while the flush and the power mode call report a missing drive.
    EXPECT_EQ(code, DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_NE(console.find("diskTestUnitReadyBySlot: Unknown device type\n"), std::string::npos) << console;
    TransferBuffer buffer({1});
    (void)diskChangeDiskFlags(3, DISK_FLAG_DRIVE_PRESENT, 0);
    // The slot is now present but still has no type. It needs a sector size, or the read would
    // fail earlier with bad parameters and never get to choose by type.
    diskGetDriveInfo(3, 0)->driveConfig.sectorSize = 512;
    EXPECT_EQ(diskReadDataBySlot(3, 0, 1, 1, buffer.list(), 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_TRUE(adapter.sent(3).empty());
}

TEST_F(DiskRequest, EachDriveTypeGetsItsOwnCommand)
{
    configure(3, DISK_FLAG_DRIVE_SAS_DRIVE, 512, DISK_CAPABLE_STANDBY_MODE);
    adapter.answer(3, [](const DiskIoTransferPacket&) { return std::optional<disktest::Answer>(disktest::Answer{}); });
    EXPECT_EQ(diskSetDrivePowerModeBySlot(3, DISK_POWER_STATE_STANDBY, 0, 0), DISK_OK);
    EXPECT_EQ(diskTestUnitReadyBySlot(3, 0, 0), DISK_OK);
    std::vector<disktest::SentPacket> sas = adapter.sent(3);
    ASSERT_EQ(sas.size(), 2u);
    EXPECT_EQ(sas[0].packet.cdb[0], 0x1B) << "START STOP UNIT";
    // The upper half of byte 4 is the power condition, and 3 stands for standby.
    EXPECT_EQ(sas[0].packet.cdb[4], 0x30);
    EXPECT_EQ(sas[1].packet.cdb[0], 0x00) << "TEST UNIT READY";
    EXPECT_EQ(sas[1].packet.cdbLength, 6);

    EXPECT_EQ(diskSetDrivePowerModeBySlot(0, DISK_POWER_STATE_STANDBY, 0, 0), DISK_OK);
    EXPECT_EQ(diskSetDrivePowerModeBySlot(0, DISK_POWER_STATE_IDLE, 0, 0), DISK_OK);
    std::vector<disktest::SentPacket> sata = adapter.sent(0);
    ASSERT_EQ(sata.size(), 2u);
    // 0xE0 is STANDBY IMMEDIATE and 0xE1 is IDLE IMMEDIATE.
    EXPECT_EQ(sata[0].packet.command, 0xE0);
    EXPECT_EQ(sata[1].packet.command, 0xE1);
    EXPECT_EQ(diskFlushCacheBySlot(0, 0, 0, DISK_QUEUE_ID_HOST, 0), DISK_OK);
    // Slot 0 was configured with the extended flush, so 0xEA, FLUSH CACHE EXT, is sent in place of
    // 0xE7.
    EXPECT_EQ(adapter.sent(0).back().packet.command, 0xEA);

    // A copy, not a reference: the added capability goes to this one call and the drive's live
    // configuration stays as it was.
    DiskDriveConfiguration trim = diskGetDriveInfo(0, 0)->driveConfig;
    trim.capable |= DISK_CAPABLE_HAS_ATA_TRIM;
    trim.maxTrimLbas = 1;
    adapter.clearSent(0);
    // A rotating disk aborts a trim: the case answers in its place.
    adapter.answer(0, [](const DiskIoTransferPacket&) { return std::optional<disktest::Answer>(disktest::Answer{}); });
    EXPECT_EQ(diskFreeLbaBySlot(0, 0, 1000, &trim, 0), DISK_OK);
    ASSERT_EQ(adapter.sent(0).size(), 1u);
    EXPECT_EQ(adapter.sent(0)[0].packet.command, 0x06);
    DiskDriveConfiguration unmap = diskGetDriveInfo(3, 0)->driveConfig;
    unmap.capable |= DISK_CAPABLE_HAS_SCSI_UNMAP;
    // 1000 blocks are fewer than the 4096 allowed at a time, so a single UNMAP, 0x42, is enough.
    unmap.maxFreeSizeInLBA = 4096;
    adapter.clearSent(3);
    EXPECT_EQ(diskFreeLbaBySlot(3, 0, 1000, &unmap, 0), DISK_OK);
    ASSERT_EQ(adapter.sent(3).size(), 1u);
    EXPECT_EQ(adapter.sent(3)[0].packet.cdb[0], 0x42);
}

// --- Broken bookkeeping of pending requests stops the task for good ---

// The adapter's own methods, marking every answer for a private retry as
// an adapter might that retries by itself.
DiskFunctionMethods gRetryMarking{};
DiskInterfaceReturnCode retryMarkingSend(void* data, DiskIoTransferPacket* txPacket, int trace)
{
    // The normal send runs first and the mark is set afterwards, so whatever the send left in
    // processType is overwritten.
    DiskInterfaceReturnCode code = disktest::DiskTestAdapter::methods().diskSendScsiCommand(data, txPacket, trace);
    txPacket->processType = SENSE_POSTP_PRIVATE_RETRY;
    return code;
}

struct RebootCase {
    // Also becomes the name of the test instance, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    disktest::Answer answer;
    bool markRetry;
    const char* reason;
};

// Not derived from the DiskRequest fixture, because the adapter has to be created inside the child
// process.
class DiskRequestReboot : public testing::TestWithParam<RebootCase> {};

TEST_P(DiskRequestReboot, StoresItsReasonAndStopsTheTask)
{
    const RebootCase& c = GetParam();
    // The child's return value tells where it got stuck: 2 if the adapter did not start, 3 if the
    // task did not stop inside the call, 4 if no reason was stored, and 0 when all went well.
    childtest::Outcome outcome = childtest::inChild([&] {
        disktest::DiskTestAdapter adapter(1);
        adapter.insertDisk(0, "rotating", 1 << 20);
        if (adapter.start() != 1) {
            return 2;
        }
        (void)diskChangeDiskFlags(0, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SATA_DRIVE, 0);
        diskGetDriveInfo(0, 0)->driveConfig.sectorSize = 512;
        diskGetDriveInfo(0, 0)->driveConfig.capable = DISK_CAPABLE_ATA_48_BIT;
        disktest::Answer answer = c.answer;
        adapter.answer(0, [answer](const DiskIoTransferPacket&) { return std::optional<disktest::Answer>(answer); });
        if (c.markRetry) {
            // The method table is copied first and one entry replaced, so the other functions stay
            // as they are. It is a global because the adapter table keeps a pointer to it.
            gRetryMarking = disktest::DiskTestAdapter::methods();
            gRetryMarking.diskSendScsiCommand = retryMarkingSend;
            diskAdapterTable[0].functions = &gRetryMarking;
        }
        vx::edrSystemDebugModeSet(TRUE); // lab mode: the task stops, the unit stays up
        // The task holds its own share of the buffer. It stops in the middle of the request and
        // never returns, so the memory has to stay valid independently of this scope.
        auto buffer = std::make_shared<TransferBuffer>(std::vector<UINT32>{8});
        // The task stops inside the call: it never answers.
        test::StoppableTask request([buffer] {
            (void)diskReadDataBySlot(0, 0, 8, buffer->count(), buffer->list(), 0, 0, DISK_QUEUE_ID_HOST, 9);
        });
        // Stopped alone is not enough: a finished task would mean that the read returned instead
        // of halting.
        if (!request.waitStopped() || request.finished()) {
            return 3;
        }
        char reason[kRebootReasonSize] = {};
        if (getRebootReason(reason) != 0) {
            return 4;
        }
        // Printed text is how the result leaves the child; the parent searches the collected
        // output for this line.
        printf("stored reason: %s\n", reason);
        printf("sends: %zu\n", adapter.sent(0).size());
        return 0;
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Kernel requested reboot\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(std::string("stored reason: ") + c.reason + "\n"), std::string::npos)
        << outcome.output;
}

// Each row breaks one rule for unfinished requests: sense data together with a pending status, a
// retry mark on a pending request, and a status meant for asynchronous use returned directly.
const RebootCase kRebootCases[] = {
    {"SenseOnPending", {DISK_IO_PENDING, ScsiSenseBuffer{1, 0xB, 0, 0}, {}}, false, "Sense data on pending I/O"},
    {"RetriedPending", {DISK_IO_PENDING, ScsiSenseBuffer{}, {}}, true, "Retried a pending I/O"},
    {"TimeoutNotify",
     {DISK_IO_TIMEOUT_NOTIFY, ScsiSenseBuffer{}, {}},
     false,
     "Invalid synchronous return of asynchronous status code DISK_IO_TIMEOUT_NOTIFY"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DiskRequestReboot, testing::ValuesIn(kRebootCases),
                         [](const testing::TestParamInfo<RebootCase>& info) { return info.param.name; });

// --- A failure that may mean the drive went ---

TEST_F(DiskRequest, AChannelFailureOfAnEmptyBayMeansTheDriveIsGone)
{
    struct Case {
        UINT32 slot;
        DiskInterfaceReturnCode answered;
        DiskInterfaceReturnCode expected;
        size_t retryLines;
    };
    // Bay 3 is empty, so its channel failures turn into a missing drive at once. Bay 0 is occupied
    // and keeps the code it was given, but a failed channel is rechecked four times before that is
    // settled.
    const Case cases[] = {
        {3, DISK_ERROR_CHANNEL_TIMEOUT, DISK_ERROR_DISK_NOT_PRESENT, 0},
        {3, DISK_ERROR_ACCESS_TIMEOUT, DISK_ERROR_DISK_NOT_PRESENT, 0},
        {3, DISK_ERROR_CHANNEL_FAILED, DISK_ERROR_DISK_NOT_PRESENT, 0},
        {0, DISK_ERROR_CHANNEL_TIMEOUT, DISK_ERROR_CHANNEL_TIMEOUT, 0},
        {0, DISK_ERROR_CHANNEL_FAILED, DISK_ERROR_CHANNEL_FAILED, 4},
    };
    vx::clockScaleSet(20);
    for (const Case& c : cases) {
        DiskInterfaceReturnCode code = DISK_OK;
        std::string console = testconsole::consoleOf([&] { code = diskProcessErrors(c.slot, c.answered, 0); });
        EXPECT_EQ(code, c.expected) << c.slot << " " << c.answered;
        EXPECT_EQ(childtest::occurrences(console, "diskProcessErrors: slot 0 - DISK_ERROR_CHANNEL_FAILED-->"
                                                  "DISK_ERROR_DISK_NOT_PRESENT retry "),
                  c.retryLines)
            << console;
    }
    // The fixture has no TearDown to do this, so the scale is put back here. The checks in the
    // loop are EXPECTs and do not leave early, so this line is reached.
    vx::clockScaleSet(1);
}

} // namespace
