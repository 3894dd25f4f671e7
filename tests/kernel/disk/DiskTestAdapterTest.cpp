// The adapter every disk test stands on: what it does with a packet.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "platform/board/sataDisk.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/Eventually.h"

namespace {

using disktest::Answer;
using disktest::DiskTestAdapter;

constexpr unsigned kSlot = 1;

// The base state for each test is two bays with a disk in bay 1 only. The adapter is never started
// here, so packets reach the disk through its method table and nothing else adds to the sent log.
class DiskTestAdapterPackets : public ::testing::Test {
protected:
    DiskTestAdapterPackets() { adapter.insertDisk(kSlot, "rotating", 1u << 20); }

    // An ATA packet over one buffer of `sectors` x 512 bytes.
    DiskIoTransferPacket ata(UINT8 command, UINT64 lba, UINT16 sectors, DiskDmaDataDir dir)
    {
        // Each call zeroes the buffer, so data must be filled in after the packet is built, and
        // bytes found after a read came from that read. The 32 spare bytes leave room for
        // aligned() to move the start forward.
        buffer.assign(size_t(sectors) * 512 + 32, 0);
        sgl = {sectors, aligned()};
        DiskIoTransferPacket p{};
        p.slot = kSlot;
        p.channel = kSlot;
        p.dir = dir;
        p.command = command;
        p.count = sectors;
        p.dataLengthInBytes = UINT32(sectors) * 512;
        p.lba = lba;
        p.device = 0x40;
        // A packet of zero sectors carries no list at all, as a command without data needs.
        p.numSglElements = sectors != 0 ? 1 : 0;
        p.sglList = sectors != 0 ? &sgl : nullptr;
        return p;
    }
    UINT8* aligned()
    {
        auto at = reinterpret_cast<uintptr_t>(buffer.data());
        // Moves up to the next 32-byte boundary: an address with remainder 8 moves 24 bytes, and
        // one with remainder 0 stays because of the outer modulo.
        return buffer.data() + ((32 - at % 32) % 32);
    }
    DiskInterfaceReturnCode send(DiskIoTransferPacket* p)
    {
        return DiskTestAdapter::methods().diskSendScsiCommand(&adapter, p, 0);
    }

    DiskTestAdapter adapter{2};
    std::vector<UINT8> buffer;
    DiskSglElement sgl{};
};

TEST_F(DiskTestAdapterPackets, AtaPacketsRunOnTheBaysDisk)
{
    DiskIoTransferPacket write = ata(vx::kAtaWriteDmaExt, 100, 2, DMA_TO_DEVICE);
    memset(aligned(), 0x5A, 1024);
    ASSERT_EQ(send(&write), DISK_OK);
    // Building the read packet wipes the 0x5A bytes from the shared buffer, so finding them again
    // below proves that the disk returned them.
    DiskIoTransferPacket read = ata(vx::kAtaReadDmaExt, 100, 2, DMA_FROM_DEVICE);
    ASSERT_EQ(send(&read), DISK_OK);
    EXPECT_EQ(std::vector<UINT8>(aligned(), aligned() + 1024), std::vector<UINT8>(1024, 0x5A));

    std::vector<disktest::SentPacket> sent = adapter.sent(kSlot);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].packet.command, vx::kAtaWriteDmaExt);
    EXPECT_EQ(sent[0].dataOut, std::vector<UINT8>(1024, 0x5A));
    EXPECT_TRUE(sent[1].dataOut.empty());
    // The list as sent outlives the sender's.
    EXPECT_EQ(sent[1].callerSglList, &sgl);
    // The sender's list is emptied and the log copied before the checks, so the count of 2 can
    // only come from a list that each SentPacket carries along when copied.
    sgl = {0, nullptr};
    std::vector<disktest::SentPacket> copies = sent;
    ASSERT_EQ(copies[1].packet.numSglElements, 1);
    EXPECT_EQ(copies[1].packet.sglList[0].count, 2u);
    EXPECT_EQ(copies[1].packet.sglList[0].buffer, aligned());
    adapter.clearSent(kSlot);
    EXPECT_TRUE(adapter.sent(kSlot).empty());
}

TEST_F(DiskTestAdapterPackets, DiskErrorsBecomeTheGluesCodes)
{
    ASSERT_EQ(vx::sataDiskMediaErrorAdd(kSlot, 50, 60), OK);
    // Sector 55 falls inside the error range added from sector 50.
    DiskIoTransferPacket read = ata(vx::kAtaReadDmaExt, 55, 1, DMA_FROM_DEVICE);
    EXPECT_EQ(send(&read), DISK_ERROR_CHANNEL_MEDIA);
    // A command the disk aborts gives the same code as a media error, so a caller can't tell the
    // two apart by the code.
    DiskIoTransferPacket unknown = ata(0x01, 0, 0, DMA_NONE);
    EXPECT_EQ(send(&unknown), DISK_ERROR_CHANNEL_MEDIA) << "aborted";
    // The pull comes after the media and abort checks because from here on the bay answers as not
    // present.
    ASSERT_EQ(vx::sataDiskPull(kSlot), OK);
    DiskIoTransferPacket pulled = ata(vx::kAtaReadDmaExt, 0, 1, DMA_FROM_DEVICE);
    EXPECT_EQ(send(&pulled), DISK_ERROR_DISK_NOT_PRESENT);
    DiskIoTransferPacket empty = ata(vx::kAtaReadDmaExt, 0, 1, DMA_FROM_DEVICE);
    empty.channel = 0;
    EXPECT_EQ(send(&empty), DISK_ERROR_DISK_NOT_PRESENT) << "empty bay";
}

TEST_F(DiskTestAdapterPackets, ACaseAnswersInTheDisksPlace)
{
    // ata() is used here for its buffer and list; the CDB length and first byte set next turn the
    // packet into a CDB one.
    DiskIoTransferPacket inquiry = ata(0, 0, 1, DMA_FROM_DEVICE);
    inquiry.cdbLength = 6;
    inquiry.cdb[0] = 0x12;
    EXPECT_EQ(send(&inquiry), DISK_ERROR_UNSUPPORTED_COMMAND) << "no answer for a CDB";

    // The function sees packets for this slot before the disk does. Returning nullopt hands the
    // packet on to the disk, which is how the identify below still gets a real answer.
    adapter.answer(kSlot, [](const DiskIoTransferPacket& p) -> std::optional<Answer> {
        if (p.cdbLength == 0) {
            return std::nullopt;
        }
        Answer a;
        a.code = DISK_SENSE_VALID;
        // The second and third values come back as senseKey and addSenseCode in the packet's sense
        // data.
        a.sense = {0, 0x06, 0x29, 0x00};
        a.dataIn = {1, 2, 3};
        return a;
    });
    EXPECT_EQ(send(&inquiry), DISK_SENSE_VALID);
    EXPECT_EQ(inquiry.senseData.valid, 1);
    EXPECT_EQ(inquiry.senseData.senseKey, 0x06);
    EXPECT_EQ(inquiry.senseData.addSenseCode, 0x29);
    // Only the three answered bytes are copied; the fourth is still the zero that ata() left.
    EXPECT_EQ(std::vector<UINT8>(aligned(), aligned() + 4), (std::vector<UINT8>{1, 2, 3, 0}));
    DiskIoTransferPacket identify = ata(vx::kAtaIdentifyDevice, 0, 1, PIO_FROM_DEVICE);
    EXPECT_EQ(send(&identify), DISK_OK) << "the disk answers what the case leaves";
    EXPECT_EQ(identify.senseData.valid, 0);
    // The three are the refused inquiry, the answered inquiry and the identify, so a packet is
    // logged even when it fails.
    EXPECT_EQ(adapter.sent(kSlot).size(), 3u);
}

} // namespace

namespace {

TEST(DiskTestAdapterAttach, AnAttachedDriveIsConfiguredFromItsDisk)
{
    DiskTestAdapter adapter(2);
    adapter.insertDisk(1, "rotating", 1u << 21);
    ASSERT_EQ(adapter.start(), 1);
    ASSERT_EQ(adapter.attach(1), 0);
    // A return of 0 from attach doesn't yet mean a ready drive, so the test polls before it reads
    // flags or configuration.
    ASSERT_TRUE(testwait::eventually([] { return diskCheckDriveReadyBySlot(1); }));
    DiskFlags expected = DISK_FLAG_DRIVE_READY | DISK_FLAG_DRIVE_SATA_DRIVE | disktest::kDiskTestLinkRate;
    EXPECT_TRUE(diskCheckAllDiskFlags(1, expected)) << getDiskFlagsAsString(diskGetDiskFlags(1));
    const DiskDriveConfiguration& config = diskGetDriveInfo(1, 0)->driveConfig;
    EXPECT_EQ(config.capacity, UINT64(1) << 21);
    EXPECT_EQ(config.sectorSize, 512);
    EXPECT_EQ(config.rpm, 7200);
    EXPECT_FALSE(adapter.sent(1).empty());
    // Bay 0 has no disk, and attaching bay 1 must not send anything to it.
    EXPECT_TRUE(adapter.sent(0).empty());
}

} // namespace
