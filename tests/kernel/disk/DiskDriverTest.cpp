// The per-slot disk devices over the test adapter: the command table's
// state rules, the asynchronous completion of data commands, the checks of
// what the process hands over, the exit dump, forced failure and the forced
// reboot.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "abi/objectNames.h"
#include "abi/rtpEventRecords.h"
#include "abi/systemCallArgs.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/services/customSystemCallRoutines.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/oxProcfs.h"
#include "kernel/services/rebootReason.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/DiskDeviceTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/TestTask.h"

namespace {

using launchtest::StdoutCapture;
using testwait::eventually;
using namespace zelko::abi;
using namespace diskdevtest;

// Sends command packets to the per-slot disk devices and checks four things: the returned code,
// the status left in the packet, what the adapter received, and what was posted on the slot's
// completion queue. A typical test starts a number of slots, some of them holding a drive,
// acknowledges the insertions and then issues requests. The acknowledgement has to come first for
// data commands, because an unacknowledged drive is answered as not present. A nonzero sequence
// number moves the result of a successful data command from the return value to a message. Slot
// records, counters and force codes are shared through the driver's global tables, so values are
// compared with a reading taken beforehand or put back at the end.
class DiskDevices : public DiskDeviceFixture {};

// Memory the kernel may read, never write.
alignas(32) const UINT8 kReadOnlyUnit[512] = {1};

// --- The command table's state rules ---

TEST_F(DiskDevices, BeforeAcknowledgementOnlyTheStateCommandsRun)
{
    // Slot 0 holds a drive and slot 1 stays empty, so the state commands can be tried on both
    // kinds of slot.
    startWith(2, {0});
    const UINT32 seqno = diskGetInsertionSequenceNumber(0);
    ASSERT_NE(seqno, 0u);
    Buffer data(8);
    // The last argument is sequence number 0, so once the read is allowed it finishes within the
    // call. The same packet is sent again after the acknowledgement.
    SglRequest read = sglRequest(DISK_SG_READ_CMD, 0, 8, data, 0);
    EXPECT_EQ(request(0, read.packet), DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(read.packet.status, DISK_ERROR_DISK_NOT_PRESENT);
    // None of these transfers data through a list, yet each needs an acknowledged drive just as
    // the read does.
    for (UINT32 command : {DISK_DRIVE_SIZE_CMD, DISK_IDENTIFY_DRIVE_CMD, DISK_FLUSH_WRITE_CACHE_CMD,
                           DISK_RESET_DISK_CMD, DISK_GET_SECTOR_SIZE_CMD}) {
        DiskRawPacket packet = simplePacket(command);
        EXPECT_EQ(request(0, packet), DISK_ERROR_DISK_NOT_PRESENT) << command;
    }
    EXPECT_TRUE(adapter->sent(0).empty()) << "nothing reached the drive";

    // The state commands must work now, since a process needs them to discover the drive and learn
    // the number it has to acknowledge.
    DiskRawPacket availability = simplePacket(DISK_DRIVE_AVAILABILITY_CMD);
    EXPECT_EQ(request(0, availability), DISK_OK);
    EXPECT_EQ(availability.drivemap, 1u) << "ready without acknowledgement";
    DiskRawPacket connected = simplePacket(DISK_CHECK_CONNECTED_CMD);
    EXPECT_EQ(request(0, connected), DISK_OK);
    EXPECT_EQ(connected.number_of_drives, 1u);
    // An empty slot is not an error here: the call succeeds and the absence shows as a count of 0.
    DiskRawPacket emptySlot = simplePacket(DISK_CHECK_READY_CMD);
    EXPECT_EQ(request(1, emptySlot), DISK_OK);
    EXPECT_EQ(emptySlot.number_of_drives, 0u);
    DiskRawPacket getSeqno = simplePacket(DISK_GET_INSERT_SEQNO_CMD);
    EXPECT_EQ(request(0, getSeqno), DISK_OK);
    EXPECT_EQ(getSeqno.number_of_drives, seqno);
    DiskRawPacket emptySeqno = simplePacket(DISK_GET_INSERT_SEQNO_CMD);
    EXPECT_EQ(request(1, emptySeqno), DISK_OK) << "works on an empty slot";

    // A number one above the current insertion is refused, so a process cannot acknowledge an
    // insertion that has not happened yet.
    DiskRawPacket tooHigh = simplePacket(DISK_SET_INSERT_SEQNO_CMD, seqno + 1);
    EXPECT_EQ(request(0, tooHigh), DISK_ERROR_COMMAND_BAD_PARAMS);
    DiskRawPacket ack = simplePacket(DISK_SET_INSERT_SEQNO_CMD, seqno);
    EXPECT_EQ(request(0, ack), DISK_OK);
    // This is the packet that failed at the start, unchanged, so the acknowledgement alone makes
    // the difference.
    EXPECT_EQ(request(0, read.packet), DISK_OK) << "acknowledged: the read runs";
    EXPECT_FALSE(adapter->sent(0).empty());
}

TEST_F(DiskDevices, IdentitySizeAndSectorSizeReachTheProcessBuffers)
{
    startWith(1, {0});
    acknowledge(0);
    // The size comes back in the packet's own lba field, so this command needs no buffer.
    DiskRawPacket size = simplePacket(DISK_DRIVE_SIZE_CMD);
    EXPECT_EQ(request(0, size), DISK_OK);
    EXPECT_EQ(UINT64(size.lba), kSectors);

    // The second word is a guard: a driver that stored the size as 32 bits would overwrite 0x5A5A.
    UINT16 sectorSize[2] = {0, 0x5A5A};
    DiskRawPacket sector = simplePacket(DISK_GET_SECTOR_SIZE_CMD);
    sector.pBuf = sectorSize;
    EXPECT_EQ(request(0, sector), DISK_OK);
    EXPECT_EQ(sectorSize[0], 512);
    EXPECT_EQ(sectorSize[1], 0x5A5A) << "one 16-bit word written";
    EXPECT_EQ(sector.pBuf, sectorSize) << "the process's address comes back";

    DiskIdentifyBuffer identity;
    memset(&identity, 0, sizeof(identity));
    DiskRawPacket identify = simplePacket(DISK_IDENTIFY_DRIVE_CMD);
    identify.pBuf = &identity;
    EXPECT_EQ(request(0, identify), DISK_OK);
    // The serial number is a fixed-width field, so the string is built with an explicit length and
    // searched rather than compared, which tolerates padding around the text.
    EXPECT_NE(std::string(identity.serialNumber, sizeof(identity.serialNumber)).find("DISKTEST0001"),
              std::string::npos);
}

// Commands 3, 22 and 24 and codes past the table are not the device's.
TEST_F(DiskDevices, UnknownCommandsAnswerMinusOneWithErrno35)
{
    startWith(1, {0});
    acknowledge(0);
    for (UINT32 command : {UINT32(DISK_NUMBER_OF_DRIVES_CMD), UINT32(DISK_PROBE_ALL_DISKS_CMD),
                           UINT32(DISK_FREE_BLOCKS_CMD), 28u, 4115u}) {
        // A fresh packet in each round keeps the status check independent of the command before
        // it.
        DiskRawPacket packet = simplePacket(command);
        StdoutCapture out;
        // Cleared so that the 35 found below must have been set by this call.
        errno = 0;
        EXPECT_EQ(request(0, packet), -1) << command;
        EXPECT_EQ(errno, 35) << command;
        EXPECT_EQ(packet.status, DISK_ERROR_OUT_OF_BLOCKS) << "the status as initialised";
        EXPECT_NE(out.text().find("sasIoctl: UNKNOWN FIOSCSICOMMAND " + std::to_string(command) + " - drive 0"),
                  std::string::npos);
    }
    StdoutCapture out;
    // The sync function reports success although its message says it does nothing, so callers that
    // sync the device do not see an error.
    EXPECT_EQ(diskDriverIoctl(diskSlotTable[0].device, kDiskDriverFioSync, 0), 0);
    EXPECT_NE(out.text().find("sasIoctl->FIOSYNC: NOT IMPLEMENTED \n"), std::string::npos);
    DiskRawPacket packet = simplePacket(DISK_CHECK_READY_CMD);
    // A function code the device does not know is refused even though the packet behind it is
    // valid.
    EXPECT_EQ(diskDriverIoctl(diskSlotTable[0].device, 41, reinterpret_cast<_Vx_ioctl_arg_t>(&packet)), -1);
}

// Availability: ready slots in the map, two bits per adapter for the first
// three; the words stay inside the 48-byte packet.
TEST_F(DiskDevices, AvailabilityAndControllerConfigurationStayInThePacket)
{
    startWith(6, {});
    // No drives are inserted; the flags are set by hand. Slot 4 gets the initialisation error flag
    // instead of ready, which shows that such a slot is still reported as available.
    for (UINT32 slot : {0u, 4u, 5u}) {
        diskChangeDiskFlags(slot, slot == 4 ? DISK_FLAG_INIT_ERROR : DISK_FLAG_DRIVE_READY, 0);
    }
    // The two words directly behind the packet act as a guard. A driver that wrote one adapter
    // word too many would change them.
    struct {
        DiskRawPacket packet;
        UINT32 after[2];
    } framed;
    framed.packet = simplePacket(DISK_DRIVE_AVAILABILITY_CMD);
    framed.after[0] = framed.after[1] = 0xA5A5A5A5;
    EXPECT_EQ(request(0, framed.packet), DISK_OK);
    // Slots 0, 4 and 5 give 1 + 16 + 32 = 0x31, and the three set bits give the drive count.
    EXPECT_EQ(framed.packet.drivemap, 0x31u);
    EXPECT_EQ(framed.packet.number_of_drives, 3u);
    // Adapter 0 has the highest pair of bits: 0x31 shifted right by 4 leaves 3, shifted by 2 and
    // masked with 3 it gives 0 for adapter 1, and the lowest pair gives 1 for adapter 2.
    EXPECT_EQ(wordAt(framed.packet, 32), 3u) << "adapter 0: bits 4-5";
    EXPECT_EQ(wordAt(framed.packet, 36), 0u) << "adapter 1: bits 2-3";
    EXPECT_EQ(wordAt(framed.packet, 40), 1u) << "adapter 2: bits 0-1";
    EXPECT_EQ(wordAt(framed.packet, 44), 0u);
    EXPECT_EQ(framed.after[0], 0xA5A5A5A5u) << "nothing written past the packet";

    framed.packet = simplePacket(DISK_GET_CONTROLLER_CONFIG_CMD);
    // Sent to a slot without a drive: the answer describes the adapter and its 6 slots, not the
    // disk in the addressed slot.
    EXPECT_EQ(request(2, framed.packet), DISK_OK);
    EXPECT_EQ(framed.packet.drivemap, 1u) << "one adapter";
    EXPECT_EQ(wordAt(framed.packet, 28), 6u);
    EXPECT_EQ(framed.packet.number_of_drives, 6u);
    EXPECT_EQ(framed.after[0], 0xA5A5A5A5u);
}

// --- Data commands and their completion ---

TEST_F(DiskDevices, AWriteWithASequenceNumberCompletesByOneMessage)
{
    startWith(2, {0, 1});
    acknowledge(0);
    acknowledge(1);
    Buffer data(256);
    data.pattern(7);
    // The sequence number needs more than 32 bits. If it were cut on its way to the message,
    // 0x23456789 would come back and the comparison below would fail.
    SglRequest write = sglRequest(DISK_SG_WRITE_CMD, 1000, 256, data, 0x123456789ull, 4);
    write.packet.DiskRaw_queueId = DISK_QUEUE_ID_HOST;
    // Pending is both the return value and the status. The final result is carried by the message
    // alone, so the caller has to match it by queue id and sequence number.
    EXPECT_EQ(request(1, write.packet), DISK_IO_PENDING);
    EXPECT_EQ(write.packet.status, DISK_IO_PENDING);
    std::vector<DiskIOCompleteMessage> messages = takeCompletions(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].dicm_queueId, UINT32(DISK_QUEUE_ID_HOST));
    EXPECT_EQ(UINT64(messages[0].dicm_seqno), 0x123456789ull);
    EXPECT_EQ(messages[0].dicm_status, UINT32(DISK_OK));
    EXPECT_TRUE(takeCompletions(0).empty()) << "only the slot's own queue";
    // The drive may still hold the data in its write cache, so it is flushed before the image file
    // is compared at byte 1000 * 512 = 512000.
    flush(1);
    EXPECT_EQ(imageBytes(1, 1000 * 512, data.size()), data.contents()) << "on the drive";

    Buffer back(256);
    // Reading back with sequence number 0 shows the other mode: the result is final when the call
    // returns.
    SglRequest read = sglRequest(DISK_SG_READ_CMD, 1000, 256, back, 0);
    EXPECT_EQ(request(1, read.packet), DISK_OK);
    EXPECT_EQ(read.packet.status, DISK_OK);
    EXPECT_EQ(back.contents(), data.contents());
    EXPECT_TRUE(takeCompletions(1).empty()) << "sequence number 0 posts nothing";
}

TEST_F(DiskDevices, AFlushWithASequenceNumberCompletesByMessage)
{
    startWith(1, {0});
    acknowledge(0);
    // A flush moves no data but follows the same rule as a write: with a nonzero sequence number
    // it returns pending and finishes by message. The queue id comes back unchanged, so the
    // process can route the answer.
    DiskRawPacket flush = simplePacket(DISK_FLUSH_WRITE_CACHE_CMD);
    flush.DiskRaw_queueId = DISK_QUEUE_ID_DEGRADED_RELAYOUT;
    flush.DiskRaw_seqno = 99;
    EXPECT_EQ(request(0, flush), DISK_IO_PENDING);
    std::vector<DiskIOCompleteMessage> messages = takeCompletions(0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].dicm_queueId, UINT32(DISK_QUEUE_ID_DEGRADED_RELAYOUT));
    EXPECT_EQ(UINT64(messages[0].dicm_seqno), 99u);
}

// Everything the process hands over is checked before use: the request
// fails with a code, nothing reaches the drive and no message follows.
TEST_F(DiskDevices, BadListsAndAddressesFailTheRequestOnly)
{
    startWith(1, {0});
    acknowledge(0);
    Buffer data(8);
    // Supplies addresses counted back from the end of a mapping, so a case can choose exactly how
    // many bytes are still accessible.
    test::GuardedPage guard;
    // Each case takes a valid request for 8 sectors, damages one aspect of it and names the code
    // that damage must produce.
    struct Case {
        const char* what;
        std::function<void(SglRequest&)> spoil;
        DiskInterfaceReturnCode code;
    };
    // For list commands pBuf carries the number of elements, not an address, hence the integers
    // cast to pointers. In the case that runs off its mapping, the buffer starts 3584 bytes before
    // the end while 8 sectors need 4096, so the last sector lies outside.
    const std::vector<Case> cases = {
        {"513 elements", [](SglRequest& r) { r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(513)); },
         DISK_ERROR_COMMAND_BAD_PARAMS},
        {"no elements", [](SglRequest& r) { r.packet.pBuf = nullptr; }, DISK_ERROR_COMMAND_BAD_PARAMS},
        {"a buffer nowhere", [](SglRequest& r) { r.list[0].buffer = reinterpret_cast<void*>(0x10); },
         DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS},
        {"a buffer running off its mapping",
         [&guard](SglRequest& r) { r.list[0].buffer = guard.endMinus(512 * 8 - 512); },
         DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS},
        {"a buffer off its cache line",
         [](SglRequest& r) { r.list[0].buffer = static_cast<UINT8*>(r.list[0].buffer) + 4; },
         DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT},
        // Buffers that touch or overlap are checked as one range.
        {"the second of two touching buffers running off its mapping",
         [&guard](SglRequest& r) {
             // The first buffer covers 2048 bytes and ends exactly where the second begins. The
             // second needs 4096 bytes with 2048 left, so the joined range runs past the end.
             r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(2));
             r.list[0] = {4, guard.endMinus(512 * 8)};
             r.list[1] = {8, guard.endMinus(512 * 4)};
         },
         DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS},
        {"a buffer off its cache line inside one nowhere",
         [](SglRequest& r) {
             // The first buffer spans 0x40 to 0x840 and the second starts inside it at 0x44.
             // Joined, the range starts on a 32-byte boundary, so the answer is the bad address
             // and not the bad alignment of the second buffer.
             r.packet.pBuf = reinterpret_cast<void*>(uintptr_t(2));
             r.list[0] = {4, reinterpret_cast<void*>(uintptr_t(0x40))};
             r.list[1] = {4, reinterpret_cast<void*>(uintptr_t(0x44))};
         },
         DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS},
        {"a list shorter than the request", [](SglRequest& r) { r.packet.nSecs = 16; }, DISK_ERROR_COMMAND_BAD_PARAMS},
    };
    for (UINT32 command : {DISK_SG_READ_CMD, DISK_SG_WRITE_CMD}) {
        for (const Case& c : cases) {
            // Built anew for each case because the spoiling changes it. Sequence number 5 matters:
            // with 0 no message would be posted in any case, and the empty queue checked below
            // would prove nothing.
            SglRequest r = sglRequest(command, 0, 8, data, 5);
            c.spoil(r);
            StdoutCapture quiet;
            EXPECT_EQ(request(0, r.packet), c.code) << c.what << " " << command;
            EXPECT_EQ(r.packet.status, c.code) << c.what;
        }
    }
    // Checked once after both loops, so a single packet let through by any case in either
    // direction fails the test.
    EXPECT_TRUE(adapter->sent(0).empty());
    EXPECT_TRUE(takeCompletions(0).empty());

    // A read-only buffer can be written from, not read into.
    SglRequest readOnly = sglRequest(DISK_SG_READ_CMD, 0, 1, data, 0);
    // The cast removes const from the type, not the protection from the memory. The unit is
    // aligned to 32 bytes and is exactly one sector long, so write access is the one thing left to
    // refuse.
    readOnly.list[0] = {1, const_cast<UINT8*>(kReadOnlyUnit)};
    StdoutCapture quiet;
    EXPECT_EQ(request(0, readOnly.packet), DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);

    DiskRawPacket identify = simplePacket(DISK_IDENTIFY_DRIVE_CMD);
    // Only 60 bytes remain before the end of the mapping, fewer than the identify data needs.
    identify.pBuf = guard.endMinus(60);
    EXPECT_EQ(request(0, identify), DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
    DiskRawPacket sector = simplePacket(DISK_GET_SECTOR_SIZE_CMD);
    // One byte is left, but the sector size is written as a 16-bit word.
    sector.pBuf = guard.endMinus(1);
    EXPECT_EQ(request(0, sector), DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
    // The packet is 48 bytes long and 47 are accessible. The plain -1 is the whole answer, as
    // there is no valid packet to put a status in.
    EXPECT_EQ(diskDriverIoctl(diskSlotTable[0].device, kDiskRawRequest,
                              reinterpret_cast<_Vx_ioctl_arg_t>(guard.endMinus(47))),
              -1)
        << "a packet that does not fit is not touched";
}

TEST_F(DiskDevices, TheSystemCallBoundsTheSlotByTheDeviceCount)
{
    startWith(2, {0});
    acknowledge(0);
    DiskRawPacket packet = simplePacket(DISK_CHECK_CONNECTED_CMD);
    diskIOScArgs args{0, &packet};
    EXPECT_EQ(diskIOSc(&args), DISK_OK);
    EXPECT_EQ(packet.number_of_drives, 1u);
    // With two devices, slot 2 is the first one out of range. 0xFFFFFFFF would be -1 as a signed
    // number and pass a signed comparison with the count, so the bound has to be unsigned.
    for (UINT32 slot : {2u, 12u, 0xFFFFFFFFu}) {
        packet = simplePacket(DISK_CHECK_CONNECTED_CMD);
        args = {slot, &packet};
        EXPECT_EQ(diskIOSc(&args), -1) << slot;
        // The call itself returns -1, and the reason is still written to the packet because its
        // address is good.
        EXPECT_EQ(packet.status, DISK_ERROR_COMMAND_BAD_PARAMS) << slot;
    }
    // Both arguments are bad, so the status cannot be stored either; the call must still return
    // instead of faulting on the address.
    args = {7, reinterpret_cast<DiskRawPacket*>(0x10)};
    EXPECT_EQ(diskIOSc(&args), -1) << "a bad slot with a bad packet";
}

// The storage process is not reading its queue: the completion cannot be
// posted, and the kernel reboots (in a child: the reason stays stored).
TEST_F(DiskDevices, ACompletionThatCannotBePostedRebootsWithItsReason)
{
    // The child keeps the stored reason and the stopped system out of the other tests. It reports
    // through its exit code and its output, which the parent searches.
    childtest::Outcome outcome = childtest::inChild([this] {
        startWith(1, {0});
        acknowledge(0);
        const DiskIOCompleteMessage filler{};
        // Fills the slot's queue without waiting: the loop ends at the first send that fails, so
        // the next completion finds no room.
        while (vx::msgQSend(DiskIOCompleteQ[0], reinterpret_cast<const char*>(&filler), sizeof(filler), NO_WAIT,
                            vx::MSG_PRI_NORMAL) == OK) {}
        Buffer data(8);
        SglRequest write = sglRequest(DISK_SG_WRITE_CMD, 0, 8, data, 11);
        // The request runs in a task of its own because the reboot stops the task that made it.
        // Sequence number 11 makes the write need a message.
        test::StoppableTask writer([&] { (void)request(0, write.packet); });
        if (!writer.waitStopped()) {
            return 1;
        }
        char reason[kRebootReasonSize];
        // Printed so that the parent can check it; an unreadable reason shows as an empty one and
        // fails the match.
        printf("reason=%s\n", getRebootReason(reason) == 0 ? reason : "");
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    EXPECT_NE(outcome.output.find("Kernel requested reboot\n"), std::string::npos);
    EXPECT_NE(outcome.output.find("reason=inline msgQSend() on kernel->RTP disk I/O completion queue failed\n"),
              std::string::npos)
        << outcome.output;
}

// --- Failures on exit ---

TEST_F(DiskDevices, AFailingReadPrintsTheExitDumpAndCountsFailures)
{
    startWith(1, {0});
    acknowledge(0);
    // Fails reads at one address only. For other packets it returns no answer of its own, which
    // leaves them to the simulated drive, so the good read at the end works with the handler still
    // installed.
    adapter->answer(0, [](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (p.lba != 4096) {
            return std::nullopt;
        }
        disktest::Answer media;
        media.code = DISK_ERROR_CHANNEL_MEDIA;
        return media;
    });
    Buffer data(8);
    // The counter is global, so the test measures its growth from here instead of expecting a
    // fixed value.
    const UINT32 failures = lastTxFailed[0];
    // Two rounds show that the count grows with each failure in a row and is not merely set to 1.
    for (int n = 1; n <= 2; ++n) {
        SglRequest read = sglRequest(DISK_SG_READ_CMD, 4096, 8, data, 3);
        StdoutCapture out;
        EXPECT_EQ(request(0, read.packet), DISK_ERROR_CHANNEL_MEDIA);
        EXPECT_EQ(read.packet.status, DISK_ERROR_CHANNEL_MEDIA);
        const std::string text = out.text();
        const std::string stars(77, '*');
        // Built after the request has returned, because the heading shows the value inCount has
        // reached by counting this request.
        const std::string header =
            "   Disk 00 Request " + std::to_string(inCount[0]) + " Failure DISK_ERROR_CHANNEL_MEDIA Detected on Exit\n";
        // The heading is the anchor: the first line of stars must lie before it, and the logs and
        // the closing stars are searched for from here on. The failing address 4096 appears as
        // 0x1000.
        const size_t at = text.find(header);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_LT(text.find(stars + "\n"), at) << text;
        EXPECT_NE(text.find("Command = DISK_SG_READ_CMD    ; StartLBA = 0x0000000000001000; LBA Count = "
                            "0x00000008, Return status = DISK_ERROR_CHANNEL_MEDIA",
                            at),
                  std::string::npos)
            << "the slot's request log";
        EXPECT_NE(text.find("Sense Code Log", at), std::string::npos) << "the sense log";
        EXPECT_NE(text.find(stars, at + header.size()), std::string::npos);
        EXPECT_EQ(lastTxFailed[0], failures + UINT32(n));
    }
    // The requests carried sequence number 3, but the error was already the return value. A
    // message as well would complete the same request twice.
    EXPECT_TRUE(takeCompletions(0).empty()) << "a failure posts nothing";
    SglRequest good = sglRequest(DISK_SG_READ_CMD, 0, 8, data, 0);
    EXPECT_EQ(request(0, good.packet), DISK_OK);
    EXPECT_EQ(lastTxFailed[0], 0u) << "a success resets the count";
}

TEST_F(DiskDevices, AForcedFailureAnswersWithoutTouchingTheDrive)
{
    startWith(2, {0, 1});
    acknowledge(0);
    acknowledge(1);
    // A record beyond the disk slots: neither call may reach it.
    DiskDeviceStructure beyond{};
    // Given a code of its own, so a set or clear that walked past the two real slots would visibly
    // change it.
    beyond.forceFail = DISK_ERROR_PARITY;
    diskSlotTable[2].device = &beyond;
    // The mask selects every bit, yet the call must stop at the number of disk slots and not at
    // the first empty table entry.
    diskSetForceFail(0xFFFFFFFF, DISK_ERROR_BUSY);
    EXPECT_EQ(beyond.forceFail, DISK_ERROR_PARITY);
    Buffer data(8);
    const UINT32 entered = inCount[1];
    SglRequest read = sglRequest(DISK_SG_READ_CMD, 0, 8, data, 0);
    // A forced failure returns -1, and the chosen code is found in the status field alone.
    EXPECT_EQ(request(1, read.packet), -1);
    EXPECT_EQ(read.packet.status, DISK_ERROR_BUSY);
    EXPECT_EQ(inCount[1], entered) << "not counted as a request";
    EXPECT_TRUE(adapter->sent(1).empty());

    // The mask has one bit per slot, so 0x2 clears slot 1 and leaves slot 0 failing.
    diskClearForceFail(0x2);
    EXPECT_EQ(request(1, read.packet), DISK_OK) << "slot 1 cleared";
    DiskRawPacket packet = simplePacket(DISK_CHECK_READY_CMD);
    EXPECT_EQ(request(0, packet), -1) << "slot 0 still forced";
    diskClearForceFail(0xFFFFFFFF);
    EXPECT_EQ(request(0, packet), DISK_OK);
    EXPECT_EQ(beyond.forceFail, DISK_ERROR_PARITY) << "the clear stays in the table";
    // The record lives on this test's stack, so the table must let go of it before the function
    // ends.
    diskSlotTable[2].device = nullptr;
}

TEST_F(DiskDevices, TheSlotDevicesAreNamedAndOpenForTheRawRequest)
{
    startWith(2, {0});
    acknowledge(0);
    const char* tail = nullptr;
    // Slot 1 has no drive but is found as well: names belong to slots, not to inserted disks.
    for (const char* name : {"/sata00", "/sata01"}) {
        DEV_HDR* device = vx::iosDevFind(name, &tail);
        ASSERT_NE(device, nullptr) << name;
        EXPECT_STREQ(device->name, name);
    }
    int fd = vx::open("/sata00", O_RDWR, 0);
    ASSERT_GE(fd, 0);
    DiskRawPacket packet = simplePacket(DISK_GET_INSERT_SEQNO_CMD);
    // Takes the route of an ordinary open device, through the I/O system, and must give the same
    // answer as the driver's own function.
    EXPECT_EQ(vx::ioctl(fd, kDiskRawRequest, &packet), DISK_OK);
    EXPECT_EQ(packet.number_of_drives, diskGetInsertionSequenceNumber(0));
    char buffer[4];
    EXPECT_EQ(vx::read(fd, buffer, sizeof(buffer)), -1) << "no read entry";
    EXPECT_EQ(vx::close(fd), OK);
}

// A slot whose lock stays taken: the request gives up after its time-out;
// the slot power commands do not wait for the lock.
TEST_F(DiskDevices, ABusySlotTimesOutButSlotPowerRunsWithoutTheLock)
{
    startWith(1, {0});
    acknowledge(0);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The lock has to be held by another task, since a VxWorks mutex is granted again to the task
    // that already owns it. The holder sleeps a tick per round so that others can run.
    test::TestTask holder("tHolder", 100, [&] {
        ASSERT_EQ(vx::semTake(diskSlotTable[0].device->slotMutex, WAIT_FOREVER), OK);
        held = true;
        while (!release) {
            vx::taskDelay(1);
        }
        vx::semGive(diskSlotTable[0].device->slotMutex);
    });
    // Without this wait the request could get in before the holder has taken the lock.
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    // Speeds up the simulated clock so that the time-out passes quickly; it is set back before the
    // lock is released.
    vx::clockScaleSet(50);
    DiskRawPacket ready = simplePacket(DISK_CHECK_READY_CMD);
    ready.timeout = 2;
    StdoutCapture out;
    EXPECT_EQ(request(0, ready), -1);
    EXPECT_EQ(ready.status, DISK_ERROR_ACCESS_TIMEOUT);
    EXPECT_NE(out.text().find("sasIoctl: SemTake TIMEOUT"), std::string::npos);
    // Sent while the lock is still held, so its success shows that it does not take the lock.
    DiskRawPacket power = simplePacket(DISK_SLOT_POWER_CONTROL_CMD, 1);
    EXPECT_EQ(request(0, power), DISK_OK);
    EXPECT_NE(out.text().find("SAS_SLOT_POWER_CONTROL - drive 0, mode 1\n"), std::string::npos);
    vx::clockScaleSet(1);
    release = true;
    // After the join the lock is certain to have been given back, so the same packet must now
    // succeed.
    holder.join();
    EXPECT_EQ(request(0, ready), DISK_OK) << "the lock is free again";
}

// Every disk slot's log, framed; each entry as the request left.
TEST_F(DiskDevices, TheRequestLogsOfAllDisksAreDumpedInOrder)
{
    startWith(2, {0, 1});
    acknowledge(0);
    acknowledge(1);
    // Sent to slot 1 alone, which lets the dump show that each log stays with its own slot.
    DiskRawPacket size = simplePacket(DISK_DRIVE_SIZE_CMD);
    EXPECT_EQ(request(1, size), DISK_OK);
    StdoutCapture out;
    diskDumpRequestLogs();
    disp();
    const std::string text = out.text();
    const size_t title = text.find("Dumping Request Log for All Disks\n");
    ASSERT_NE(title, std::string::npos);
    const size_t first = text.find("Request Log: Disk  00", title);
    const size_t second = text.find("Request Log: Disk  01", title);
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(text.find("Command = DISK_DRIVE_SIZE_CMD", second), std::string::npos);
    // Searching from the first heading and from the second finds the same place, so the command
    // does not occur in between, in slot 0's part.
    EXPECT_EQ(text.find("Command = DISK_DRIVE_SIZE_CMD", first), text.find("Command = DISK_DRIVE_SIZE_CMD", second))
        << "slot 0 logged no size request";
    char counters[64];
    // The dump shows the address of the counter array, cut to 32 bits, and not a count.
    snprintf(counters, sizeof(counters), "\ninCount = 0x%08X\n", UINT32(reinterpret_cast<uintptr_t>(inCount)));
    EXPECT_NE(text.find(counters), std::string::npos);
}

TEST_F(DiskDevices, APrivateDeviceGetsNoNameAndATakenNameFailsTheCreation)
{
    startWith(1, {});
    const char* tail = nullptr;
    // The existing device supplies the driver number, so the new ones are created for the same
    // driver.
    DEV_HDR* first = vx::iosDevFind("/sata00", &tail);
    ASSERT_NE(first, nullptr);
    DiskDeviceStructure* extra = diskInitDeviceHeader(12);
    ASSERT_NE(extra, nullptr);
    StdoutCapture out;
    // The last argument marks the device as private: creation succeeds and is reported, but the
    // I/O system cannot find it by name.
    EXPECT_EQ(diskVxDeviceCreate(first->drvNum, 12, extra, 1), extra);
    EXPECT_EQ(vx::iosDevFind("/sata12", &tail), nullptr) << "a private device is not named";
    EXPECT_NE(out.text().find("diskVxDeviceCreate: Driver " + std::to_string(first->drvNum) + " for slot 12\n"),
              std::string::npos);
    DiskDeviceStructure* again = diskInitDeviceHeader(0);
    ASSERT_NE(again, nullptr);
    // Not private this time, so it asks for /sata00, which is in use; the creation returns null
    // and the first device stays registered.
    EXPECT_EQ(diskVxDeviceCreate(first->drvNum, 0, again, 0), nullptr);
    EXPECT_NE(out.text().find("diskVxDeviceCreate: Error - Drive Number 0 name /sata00\n"), std::string::npos);
    EXPECT_EQ(vx::iosDevFind("/sata00", &tail), first) << "the first device keeps its name";
    diskFreeDeviceHeader(extra);
}

TEST_F(DiskDevices, TheRequestLogFormatsEachEntry)
{
    // The address needs more than 32 bits, so the text shows whether all 64 are printed.
    const DiskRequestLogEntry entry{DISK_SG_WRITE_CMD, DISK_IO_PENDING, 0x12345678ABull, 0x800, 42};
    char* text = diskRequestLogFormat(&entry, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "txNumber =       42; Command = DISK_SG_WRITE_CMD   ; StartLBA = 0x00000012345678AB; "
                       "LBA Count = 0x00000800, Return status = DISK_IO_PENDING     ");
    // The formatter returns allocated text, which belongs to the caller.
    free(text);
}

// The adapter's failure: every slot fails, the process hears of each
// removal, and after 20 seconds the board is asked to shut down.
TEST_F(DiskDevices, AFailedAdapterForcesEverySlotToFailAndRestarts)
{
    startWith(2, {0, 1});
    // Empties the event queue of what the start-up produced, so that the events taken at the end
    // come from the failure.
    drainEvents();
    ASSERT_TRUE(waitInsertMarks(0x3));
    StdoutCapture out;
    vx::clockScaleSet(50);
    // The reboot function does not return, so it needs a task that can be stopped from outside.
    test::StoppableTask reboot([this] { diskForceSystemReboot(adapter.get()); });
    // This message is the last step. Once it is out, the force codes and removal events checked
    // below are in place.
    ASSERT_TRUE(eventually([&] { return out.text().find("Forcing system restart") != std::string::npos; }));
    vx::clockScaleSet(1);
    const std::string text = out.text();
    EXPECT_NE(text.find("diskForceSystemReboot: Disk Adapter 0 FAILED.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("diskForceSystemReboot: Requesting system restart.\n"), std::string::npos);
    EXPECT_NE(text.find("diskForceSystemReboot: Timer expired: Assuming RTP is not running: Forcing system "
                        "restart\n"),
              std::string::npos);
    for (UINT32 slot : {0u, 1u}) {
        EXPECT_EQ(diskSlotTable[slot].device->forceFail, DISK_ERROR_DISK_NOT_PRESENT);
    }
    std::vector<RtpEventMessage> events = takeEvents();
    // Counts removals only, since other events may be in the queue; two occupied slots must give
    // exactly two.
    int removals = 0;
    for (const RtpEventMessage& event : events) {
        removals += event.eventID == RTP_EVENT_DRIVE_REMOVE ? 1 : 0;
    }
    EXPECT_EQ(removals, 2);
    EXPECT_FALSE(reboot.finished()) << "it never returns";
}

} // namespace
