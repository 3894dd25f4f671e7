// The process-side disk stack itself: what a process sends reaches the
// kernel's slot devices, "/disk" and the disks' images, and the models'
// faults come back as the kernel reports them.
#include "tests/support/DiskStack.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "abi/diskDeviceRecords.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "platform/vx/ioLib.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zelko::abi;

struct SglRequest {
    DiskRawPacket packet;
    DiskSglElement list[1];
};

// An aligned buffer of whole sectors.
struct Sectors {
    explicit Sectors(UINT32 count, UINT8 fill = 0) : bytes(count * 512 + 32, fill) {}
    UINT8* data()
    {
        return reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(bytes.data()) + 31) & ~uintptr_t(31));
    }
    std::vector<UINT8> contents(UINT32 count) { return std::vector<UINT8>(data(), data() + count * 512); }
    std::vector<UINT8> bytes;
};

DiskRawPacket control(UINT32 command, UINT32 argument = 0)
{
    DiskRawPacket packet;
    memset(&packet, 0, sizeof packet);
    packet.command = command;
    packet.number_of_drives = argument;
    packet.DiskRaw_queueId = DISK_QUEUE_ID_UNSPECIFIED;
    return packet;
}

SglRequest transfer(UINT32 command, UINT64 lba, UINT32 count, void* buffer, UINT64 seqno)
{
    SglRequest r;
    r.packet = control(command);
    r.packet.lba = lba;
    r.packet.nSecs = count;
    r.packet.DiskRaw_queueId = seqno != 0 ? DISK_QUEUE_ID_HOST : DISK_QUEUE_ID_UNSPECIFIED;
    r.packet.DiskRaw_seqno = seqno;
    r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(1));
    r.list[0] = {count, buffer};
    return r;
}

int diskCall(UINT32 slot, void* packet) { return ixoSyscall(kDiskIOScSlot, slot, ixoSyscallArg(packet)); }

class DiskStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disks.insert(0);
        disks.insert(3, "ssd", 1 << 18, "SSD3");
        ASSERT_NO_FATAL_FAILURE(disks.start());
        fd = vx::open(diskstack::DiskStack::deviceName(0).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        DiskRawPacket ack = control(DISK_SET_INSERT_SEQNO_CMD, disks.insertionNumber(0));
        ASSERT_EQ(vx::ioctl(fd, kDiskRawRequest, &ack), DISK_OK);
    }
    void TearDown() override
    {
        if (fd >= 0) {
            (void)vx::close(fd);
        }
    }

    diskstack::DiskStack disks;
    int fd = -1;
};

TEST_F(DiskStackTest, PacketsReachTheImageSynchronouslyAndByCompletionMessage)
{
    Sectors data(8, 0x5A);
    SglRequest write = transfer(DISK_SG_WRITE_CMD, 100, 8, data.data(), 0);
    EXPECT_EQ(diskCall(0, &write), DISK_OK);
    EXPECT_GT(disks.cachedBytes(0), 0u) << "in the drive's cache until flushed";
    Sectors other(8, 0xC3);
    SglRequest async = transfer(DISK_SG_WRITE_CMD, 200, 8, other.data(), 7);
    EXPECT_EQ(diskCall(0, &async), DISK_IO_PENDING);
    std::vector<DiskIOCompleteMessage> done = disks.takeCompletions(0);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].dicm_seqno, 7u);
    EXPECT_EQ(done[0].dicm_queueId, DISK_QUEUE_ID_HOST);
    EXPECT_EQ(done[0].dicm_status, DISK_OK);

    DiskRawPacket flush = control(DISK_FLUSH_WRITE_CACHE_CMD);
    EXPECT_EQ(diskCall(0, &flush), DISK_OK);
    EXPECT_EQ(disks.imageBytes(0, 100 * 512, 8 * 512), data.contents(8));
    EXPECT_EQ(disks.imageBytes(0, 200 * 512, 8 * 512), other.contents(8));
    EXPECT_NE(disks.requestLog(0).find("DISK_SG_WRITE"), std::string::npos) << disks.requestLog(0);
}

TEST_F(DiskStackTest, TheInterfaceDeviceAnswersForEverySlot)
{
    const int disk = vx::open("/disk", O_RDWR);
    ASSERT_GE(disk, 0);
    Disk2DriveStatusRequest status;
    memset(&status, 0, sizeof status);
    status.header.command.base = DISK_2_GET_DRIVE_STATUS_CMD;
    status.slot = 3;
    EXPECT_EQ(vx::ioctl(disk, 0, &status), 0);
    EXPECT_EQ(status.header.status.base, DISK_OK);
    status.slot = 1;
    EXPECT_EQ(vx::ioctl(disk, 0, &status), 0);
    EXPECT_EQ(status.header.status.base, DISK_ERROR_DISK_NOT_PRESENT);
    (void)vx::close(disk);
}

TEST_F(DiskStackTest, ModelFaultsComeBackAsTheKernelReportsThem)
{
    disks.mediaError(0, 50, 50);
    Sectors data(4);
    SglRequest read = transfer(DISK_SG_READ_CMD, 48, 4, data.data(), 0);
    EXPECT_EQ(diskCall(0, &read), DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(read.packet.status, DISK_ERROR_CHANNEL_MEDIA);

    disks.failTransfers(0, DISK_ERROR_CHANNEL_TIMEOUT);
    read = transfer(DISK_SG_READ_CMD, 0, 4, data.data(), 0);
    EXPECT_EQ(diskCall(0, &read), DISK_ERROR_CHANNEL_TIMEOUT);
    EXPECT_EQ(diskCall(0, &read), DISK_OK) << "only the next transfer";

    disks.pull(0);
    read = transfer(DISK_SG_READ_CMD, 0, 4, data.data(), 0);
    EXPECT_EQ(diskCall(0, &read), DISK_ERROR_DISK_NOT_PRESENT);
    bool removed = false;
    for (const RtpEventMessage& event : disks.takeEvents()) {
        removed = removed || (event.eventID == RTP_EVENT_DRIVE_REMOVE && event.driveID == 0);
    }
    EXPECT_TRUE(removed);

    const UINT32 before = disks.insertionNumber(0);
    disks.reinsert(0);
    EXPECT_GT(disks.insertionNumber(0), before);
    EXPECT_EQ(diskCall(0, &read), DISK_ERROR_DISK_NOT_PRESENT) << "until the new insertion is acknowledged";
    DiskRawPacket ack = control(DISK_SET_INSERT_SEQNO_CMD, disks.insertionNumber(0));
    ASSERT_EQ(vx::ioctl(fd, kDiskRawRequest, &ack), DISK_OK);
    EXPECT_EQ(diskCall(0, &read), DISK_OK);
}

TEST_F(DiskStackTest, AStalledDriveHoldsItsRequestAndTheNextTimesOutWaitingForTheSlot)
{
    disks.stall(0, true);
    Sectors first(1);
    SglRequest held = transfer(DISK_SG_READ_CMD, 0, 1, first.data(), 0);
    int heldResult = -1;
    std::thread waiting([&] { heldResult = diskCall(0, &held); });
    ASSERT_TRUE(testwait::eventually([&] { return disks.pending(0) > 0; }));
    Sectors second(1);
    SglRequest late = transfer(DISK_SG_READ_CMD, 8, 1, second.data(), 0);
    late.packet.timeout = 1;
    EXPECT_EQ(diskCall(0, &late), -1);
    EXPECT_EQ(late.packet.status, DISK_ERROR_ACCESS_TIMEOUT);
    disks.stall(0, false);
    waiting.join();
    EXPECT_EQ(heldResult, DISK_OK);
}

} // namespace

namespace {

// Slot 5 is the mSATA bay of the six-bay board, powered by its own pin.
TEST(DiskStackSixBays, EveryBayOfASixBayBoardStartsItsDiskUnlessItsAttachFailed)
{
    constexpr unsigned kFailed = 3;
    diskstack::DiskStack disks;
    for (unsigned slot = 0; slot < diskstack::kSlots; ++slot) {
        disks.insert(slot);
    }
    disks.failStart(kFailed);
    ASSERT_NO_FATAL_FAILURE(disks.start());
    const int disk = vx::open("/disk", O_RDWR);
    ASSERT_GE(disk, 0);
    for (unsigned slot = 0; slot < diskstack::kSlots; ++slot) {
        Disk2InsertStatusRequest request;
        memset(&request, 0, sizeof request);
        request.header.command.base = DISK_2_GET_DRIVE_INSERT_STATUS_CMD;
        request.slot = slot;
        EXPECT_EQ(vx::ioctl(disk, 0, &request), 0);
        EXPECT_EQ(request.header.status.base, slot == kFailed ? DISK_ERROR_DISK_START_FAILED : DISK_OK)
            << "slot " << slot;
    }
    (void)vx::close(disk);
}

} // namespace
