// The SoC SATA adapter on the default board over the core's model and the
// bays' disks: registration, drive start, the request path's I/O to the
// image files, the adapter's time-out, a drive pulled mid-command and the
// bring-up commands. What every adapter does is the adapter contract's.
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/rtpEvent.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskTurnTime.h"
#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"
#include "kernel/disk/mvEmbeddedSata/mvSataBringUp.h"
#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/mvEmbeddedSata/MvSataBoardRig.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace {

using mvsatatest::Bytes;
using mvsatatest::MvSataBoardRig;
using mvsatatest::mvSataDmaPacket;
using testconsole::consoleOf;
using testwait::eventually;

constexpr UINT8 kReadDmaExt = 0x25;
constexpr UINT8 kWriteDmaExt = 0x35;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The helpers hand their packets straight to the adapter's send method, below the request path,
// and block until the command has ended. Each returns the command's own code, so a test can expect
// a failure as well as DISK_OK.
class MvSataBoard : public mvsatatest::MvSataBoardTest {
protected:
    DiskInterfaceReturnCode send(DiskIoTransferPacket packet) { return mvSataSendCommand(mRig->data(), &packet, 0); }

    // One element of `sectors` sectors filled with `seed`, written at the LBA.
    DiskInterfaceReturnCode writePattern(UINT32 slot, UINT64 lba, Bytes& buffer, UINT8 seed)
    {
        // 512 * 7 is a multiple of 256, so i * 7 alone would give each sector the same bytes.
        // Adding i / 512 sets them apart: with seed 0x42, sector 0 begins with 0x42 and sector 1
        // with 0x43, so sectors that were swapped or repeated do not compare equal.
        for (size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = UINT8(seed + i * 7 + i / 512);
        }
        // The element counts whole sectors. A buffer whose size is not a multiple of 512 would
        // lose its tail in the division, so callers size theirs as n * 512.
        DiskSglElement element{UINT32(buffer.size() / 512), buffer.data()};
        return send(mvSataDmaPacket(slot, kWriteDmaExt, lba, &element, 1));
    }

    DiskInterfaceReturnCode read(UINT32 slot, UINT64 lba, Bytes& buffer, UINT32 timeout = 5)
    {
        DiskSglElement element{UINT32(buffer.size() / 512), buffer.data()};
        DiskIoTransferPacket packet = mvSataDmaPacket(slot, kReadDmaExt, lba, &element, 1);
        // Replaces whatever time-out the packet builder set. The time-out test passes 2 to reach
        // it soon, and the pull test passes 60 so that something else ends the command first.
        packet.timeout = timeout;
        return send(packet);
    }

    DiskInterfaceReturnCode flush(UINT32 slot)
    {
        // The packet starts zeroed, so a field not set below, such as those describing data, is 0.
        // The command moves no data and needs only its slot, its channel and a time-out.
        DiskIoTransferPacket packet{};
        packet.slot = slot;
        packet.channel = diskSlotTable[slot].channel;
        packet.command = 0xEA;
        packet.timeout = 5;
        return send(packet);
    }

    std::string imageBytes(UINT32 slot, UINT64 lba, size_t bytes)
    {
        // The image is read from its start and the front is then cut off: LBA 4096 begins at byte
        // 2097152. If less than that came back, substr throws instead of returning an empty
        // string. Callers flush the slot first, so that what they wrote can be expected in the
        // file.
        return teststate::hostReadHead(mRig->imagePath(slot), size_t(lba * 512 + bytes)).substr(size_t(lba * 512));
    }

    MV_SATA_CHANNEL* channel(UINT32 slot)
    {
        // Goes from slot to channel through the slot table, since the core knows channels only.
        // Tests watch cmdActive in this record to tell whether a command is outstanding.
        return mRig->data()->adapterDataPointer->sataChannel[diskSlotTable[slot].channel];
    }
};

TEST_F(MvSataBoard, TheFirstSlotSetsUpTheUnitAndEachSlotRegistersItsChannel)
{
    const std::string& out = mRig->startOutput();
    // Two numberings appear in these lines: the unit is adapter 0 among the embedded ones and
    // adapter 2 in the system's table. Each line is searched for on its own, so their order is not
    // checked.
    for (const char* line : {
             "mvSataControllerRegister: Initialising Marvell Embedded SATA adapter\n",
             "mvEmbSataInitItegratedSata: Integrated Sata device found as legacy SATA adapter 0; system adapter 2\n",
             "sysMvEmbSataDeviceInit: INTEGRATED_SATA\n",
             "sysMvEmbSataDeviceInit: Connecting SATA interrupt 55\n",
             "mvSataControllerRegister: Initialising Embedded adapter 0 (system adapter 2), channel 0 of 2\n",
             "mvSataControllerRegister: Initialising Embedded adapter 0 (system adapter 2), channel 1 of 2\n",
             "mvEmbSataEventThread: Starting thread\n",
         }) {
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    }
    EXPECT_NE(vx::taskNameToId("Sata Evnt"), TASK_ID_ERROR);
    // A third channel is beyond the unit's two.
    DiskSlotData extra{2, 7, 2, 0, nullptr};
    // The refusal is a return of 0 together with the message, so the call is checked inside the
    // capture that collects the text.
    std::string refused = consoleOf([&] { EXPECT_EQ(mvSataControllerRegister(&diskAdapterTable[2], &extra), 0); });
    EXPECT_TRUE(has(refused, "mvSataControllerRegister: Channel number (2) on Embedded adapter 0 (system adapter 2) is "
                             "out of range (max 2)\n"))
        << refused;
    // The refused slot stays unmarked; otherwise later code could take it for one with a working
    // channel.
    EXPECT_EQ(extra.initialised, 0);
    // The unit is handed out once.
    UINT32 a = 0, c = 0, s = 0;
    // These only receive results. The call is expected to fail, because the start-up has already
    // taken the single unit.
    MV_SATA_ADAPTER* adapter = nullptr;
    sata_info* info = nullptr;
    std::string again =
        consoleOf([&] { EXPECT_EQ(mvSataInterfaceGetAdapaterData(2, &a, &c, &adapter, &info, &s), 0); });
    EXPECT_TRUE(has(again, "mvSataInterfaceGetAdapaterData: Adapater Index 1 out range (max value 1)\n")) << again;
}

TEST_F(MvSataBoard, TheUnitIsPatchedAndItsSlotsAreFoundByChannel)
{
    std::vector<MvSataRegWrite> log = vx::mvSataCoreRegLog();
    // Looks for the address and value as a pair anywhere in the log. It proves that the write
    // happened, not when, nor that it was the last one to that register.
    auto wrote = [&](UINT32 address, UINT32 value) {
        for (const MvSataRegWrite& w : log) {
            if (w.address == address && w.value == value) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(wrote(0xD00A2058, 0x227));
    EXPECT_TRUE(wrote(0xD00A4058, 0x227));
    EXPECT_TRUE(wrote(0xD00A283C, 0x8A1F));
    EXPECT_TRUE(wrote(0xD00A2834, 0xC922));
    MV_SATA_ADAPTER* adapter = mRig->data()->adapterDataPointer;
    EXPECT_EQ(adapter->pciCommand, 0x107E371u);
    EXPECT_EQ(adapter->pciSerrMask, 0xD77FE6u);
    EXPECT_EQ(adapter->pciInterruptMask, 0xD77FE6u);
    // The two channels do not map to neighbouring slots: channel 0 serves slot 0 and channel 1
    // serves slot 5. A channel without a slot gives -1, which a caller must test before using the
    // result as an index.
    EXPECT_EQ(diskMvSataInterfaceGetSlotFromAdapterDataAndChannel(adapter, 0), 0);
    EXPECT_EQ(diskMvSataInterfaceGetSlotFromAdapterDataAndChannel(adapter, 1), 5);
    EXPECT_EQ(diskMvSataInterfaceGetSlotFromAdapterDataAndChannel(adapter, 2), -1);
    EXPECT_EQ(IsDrivePresent(0, 0), 1);
    EXPECT_EQ(IsDrivePresentAndReady(0, 1), 1);
    EXPECT_EQ(IsDrivePresent(3, 0), 0);
}

TEST_F(MvSataBoard, StartedDrivesAreConfiguredWithTheirLinkRate)
{
    for (UINT32 slot : mvsatatest::kSocSlots) {
        // One copy of the flags serves the three checks, so they judge the same moment and the
        // failure text shows the value that was tested.
        DiskFlags flags = diskGetDiskFlags(slot);
        EXPECT_TRUE((flags & DISK_FLAG_DRIVE_READY) != 0) << getDiskFlagsAsString(flags);
        EXPECT_TRUE((flags & DISK_FLAG_DRIVE_SATA_DRIVE) != 0) << getDiskFlagsAsString(flags);
        EXPECT_TRUE((flags & DISK_FLAG_LINK_RATE_3_0G) != 0) << getDiskFlagsAsString(flags);
        EXPECT_EQ(diskGetDriveInfo(slot, 0)->driveConfig.capacity, mvsatatest::kDiskSectors);
    }
}

// Every disk I/O of the slots goes through the adapter's method table: the
// request path's reads and writes land in the image files.
TEST_F(MvSataBoard, RequestsOnBothSlotsReachTheirImages)
{
    for (UINT32 slot : mvsatatest::kSocSlots) {
        DiskAdapterInstance* adapter = nullptr;
        UINT32 ch = 0;
        ASSERT_EQ(diskGetAdapterAndChannelFromSlot(slot, &adapter, &ch), 0);
        EXPECT_EQ(adapter->functions, &mvSataMethodTable);
        // 65 KiB then 4 KiB: three PRD entries.
        Bytes first(65 * 1024);
        Bytes second(4 * 1024);
        for (size_t i = 0; i < first.size(); ++i) {
            // The slot number is part of the data, so an image written through the wrong channel
            // does not match.
            first[i] = UINT8(i * 3 + slot);
        }
        memset(second.data(), int(0x5A + slot), second.size());
        // The elements hold 130 and 8 sectors. The request's total must be their sum, 138, which
        // is computed from the byte sizes below.
        DiskSglElement out[2] = {{UINT32(first.size() / 512), first.data()},
                                 {UINT32(second.size() / 512), second.data()}};
        constexpr UINT64 kLba = 4096;
        UINT32 sectors = UINT32((first.size() + second.size()) / 512);
        ASSERT_EQ(diskWriteDataBySlot(slot, kLba, sectors, 2, out, 1, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
        ASSERT_EQ(diskFlushCacheBySlot(slot, 2, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
        std::string image = imageBytes(slot, kLba, first.size() + second.size());
        EXPECT_EQ(image.substr(0, first.size()), first.str()) << "slot " << slot;
        EXPECT_EQ(image.substr(first.size()), second.str()) << "slot " << slot;

        // The data went out as two elements and comes back as one of 138 sectors, so the
        // comparison also covers the join between the two.
        Bytes back(first.size() + second.size());
        DiskSglElement in{sectors, back.data()};
        ASSERT_EQ(diskReadDataBySlot(slot, kLba, sectors, 1, &in, 3, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
        EXPECT_EQ(back.str(), image);
        EXPECT_EQ(lastSataLBA, kLba);
    }
}

TEST_F(MvSataBoard, ATimedOutCommandIsWithdrawnAndTheNextOneRuns)
{
    constexpr UINT32 kSlot = 0;
    // Scaling the board's clock keeps the test from sitting out the whole time-out.
    vx::clockScaleSet(20);
    Bytes buffer(4 * 512);
    // The counter is global and may already have been raised by another test, so only its change
    // is compared.
    UINT32 staleBefore = unexpSemTake;
    // A stalled disk leaves the command unanswered, so nothing but the time-out can end it.
    ASSERT_EQ(vx::sataDiskStallSet(int(kSlot), TRUE), OK);
    DiskInterfaceReturnCode code = DISK_OK;
    std::string out = consoleOf([&] { code = read(kSlot, 100, buffer, 2); });
    EXPECT_EQ(code, DISK_ERROR_CHANNEL_TIMEOUT);
    EXPECT_TRUE(has(out, "mvSataSendCommand: SemWait TIMEOUT for channel: 0\n")) << out;
    // The timed-out command must not stay counted as outstanding in the core, or the channel would
    // still look busy to the next one.
    EXPECT_EQ(channel(kSlot)->cmdActive, 0u);
    // The stall has to be lifted before the write below, which would otherwise time out as well.
    ASSERT_EQ(vx::sataDiskStallSet(int(kSlot), FALSE), OK);
    Bytes expected(buffer.size());
    EXPECT_EQ(writePattern(kSlot, 100, expected, 0x42), DISK_OK);
    EXPECT_EQ(read(kSlot, 100, buffer), DISK_OK);
    EXPECT_TRUE(buffer == expected);
    // A late completion would leave a give on the channel's semaphore. The next command would find
    // it and count it here, so an unchanged counter shows that none came.
    EXPECT_EQ(unexpSemTake, staleBefore) << "the withdrawn command never completes";
}

TEST_F(MvSataBoard, APulledDriveEndsItsCommandAndIsReportedRemoved)
{
    constexpr UINT32 kSlot = 0;
    UINT32 removes = rtpEventRemovesGet();
    // The stall holds the command in flight, so that the drive can be pulled in the middle of it.
    ASSERT_EQ(vx::sataDiskStallSet(int(kSlot), TRUE), OK);
    Bytes buffer(8 * 512);
    // Until the reader stores its result, -1 stands for a command still running.
    std::atomic<int> code{-1};
    // The read blocks, so it needs its own thread while this one pulls the drive. The long
    // time-out of 60 leaves the pull as what ends the command.
    std::thread reader([&] { code = read(kSlot, 200, buffer, 60); });
    // Without this wait the pull could come before the command was issued, and the read would then
    // be refused rather than cut off.
    ASSERT_TRUE(eventually([&] { return channel(kSlot)->cmdActive != 0; }));
    // The waits are inside the capture because the messages are printed by other threads, some
    // time after the pull returns.
    std::string out = consoleOf([&] {
        ASSERT_EQ(vx::sataDiskPull(int(kSlot)), OK);
        ASSERT_TRUE(eventually([&] { return code.load() != -1; }));
        ASSERT_TRUE(eventually([&] { return diskCheckAnyDiskFlags(kSlot, DISK_FLAG_DRIVE_REMOVAL_PENDING); }));
    });
    reader.join();
    EXPECT_EQ(code.load(), DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_TRUE(has(out, "mvSataClearPendingCommand: for slot 0\n")) << out;
    EXPECT_EQ(rtpEventRemovesGet(), removes + 1);
    EXPECT_FALSE(diskCheckAnyDiskFlags(kSlot, DISK_FLAG_DRIVE_READY));
    // With the drive gone a new command is turned away when it is queued, so the code is a channel
    // failure and not a time-out.
    EXPECT_TRUE(has(consoleOf([&] { EXPECT_EQ(read(kSlot, 200, buffer), DISK_ERROR_CHANNEL_FAILED); }),
                    "MV_QUEUE_COMMAND_RESULT_QUEUED_MODE_DISABLED"));

    // Back in its bay and powered up again, it serves I/O once its new
    // insertion is acknowledged.
    ASSERT_EQ(vx::sataDiskStallSet(int(kSlot), FALSE), OK);
    ASSERT_EQ(vx::sataDiskInsert(int(kSlot)), OK);
    // Inserting the disk alone does not make the slot ready again; the power cycle starts the
    // drive, and the insertion that follows has to be acknowledged.
    ASSERT_TRUE(mRig->startDrive(kSlot, DISK_POWER_STATE_CYCLE));
    Bytes expected(buffer.size());
    EXPECT_EQ(writePattern(kSlot, 200, expected, 0x63), DISK_OK);
    DiskSglElement in{UINT32(buffer.size() / 512), buffer.data()};
    // The write above went straight to the adapter. This read of the same 8 sectors takes the
    // request path, which shows that the slot is accepted there again too.
    EXPECT_EQ(diskReadDataBySlot(kSlot, 200, 8, 1, &in, 4, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
    EXPECT_TRUE(buffer == expected);
}

TEST_F(MvSataBoard, AStartThatKeepsFailingIsRetriedForFortySeconds)
{
    constexpr UINT32 kSlot = 0;
    vx::clockScaleSet(20);
    // Waits first for the removal to be flagged and then for the event thread to have handled its
    // queue, so that the next step starts with no event left over from the pull. The ASSERT macros
    // return from the enclosing function, so the lambda returns void.
    auto pull = [&] {
        ASSERT_EQ(vx::sataDiskPull(int(kSlot)), OK);
        ASSERT_TRUE(eventually([&] { return diskCheckAnyDiskFlags(kSlot, DISK_FLAG_DRIVE_REMOVAL_PENDING); }));
        ASSERT_TRUE(eventually([] { return vx::msgQHandled(mvEmbSataEventThread.QId) == TRUE; }));
    };
    // Put back while its start is being retried, the drive is started.
    pull();
    // Taken while the bay is empty, so that the insertion to come can be told from the earlier
    // ones.
    UINT32 before = diskGetInsertionSequenceNumber(kSlot);
    // The power goes on before the disk is back. The start therefore fails at first, and only a
    // retry can find the drive.
    ASSERT_EQ(bspDiskSetDrivePowerModeBySlot(kSlot, DISK_POWER_STATE_ON), DISK_OK);
    ASSERT_EQ(vx::sataDiskInsert(int(kSlot)), OK);
    EXPECT_TRUE(MvSataBoardRig::acknowledgeNewInsertion(kSlot, before));

    // Left out, it is given up after forty seconds.
    pull();
    // Read before the start is posted, so the measured span covers the whole of the retrying.
    UINT32 posted = UINT32(vx::tickGet());
    ASSERT_EQ(bspDiskSetDrivePowerModeBySlot(kSlot, DISK_POWER_STATE_ON), DISK_OK);
    ASSERT_TRUE(eventually([] { return vx::msgQHandled(mvEmbSataEventThread.QId) == TRUE; }));
    // Unsigned subtraction gives the right span even if the tick count wraps: from 0xFFFFFFF0 to
    // 0x10 is 0x20 ticks. The seconds are turned into ticks by the clock rate; at 60 ticks a
    // second, forty seconds would be 2400. Only the lower bound is checked.
    EXPECT_GE(UINT32(vx::tickGet()) - posted, kMvEmbSataStartRetrySeconds * UINT32(vx::sysClkRateGet()));
    ASSERT_EQ(vx::sataDiskInsert(int(kSlot)), OK);
    EXPECT_EQ(vx::msgQHandled(mvEmbSataEventThread.QId), TRUE) << "an insertion alone starts nothing";
    EXPECT_FALSE(diskCheckAnyDiskFlags(kSlot, DISK_FLAG_DRIVE_READY));
    // Giving up is not final: a fresh power cycle starts the drive.
    ASSERT_TRUE(mRig->startDrive(kSlot, DISK_POWER_STATE_CYCLE));
}

TEST_F(MvSataBoard, AVerboseStartCheckDecodesTheLink)
{
    constexpr UINT32 kSlot = 5;
    // The check restarts the channel, which raises a new insertion. Its number must differ from
    // this one, and it is acknowledged at the end so that the slot is not left waiting.
    UINT32 before = diskGetInsertionSequenceNumber(kSlot);
    std::string out = consoleOf([&] { EXPECT_EQ(mvSataCheckForDriveStart(kSlot, 1), 1); });
    // The number in brackets is the field as read from the link, and the words after it are its
    // decoding. Both are compared, so a wrong table entry shows up.
    for (const char* line : {
             "mvSataCheckForDriveStart: Storage Device Connection State for slot 5:\n",
             "\tDetection state (3): Device detected and PHY Communication is established.\n",
             "\tLink Speed (2): Link established at 3.0G.\n",
             "\tInterface Power Management state (1): Active.\n",
             "mvSataCheckForDriveStart: Drive connected on slot 5 (adapter 2 and channel 1)\n",
             "mvSataCheckForDriveStart: Completed StartChannel for slot 5 startCheck: 1\n",
         }) {
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    }
    EXPECT_TRUE(MvSataBoardRig::acknowledgeNewInsertion(kSlot, before));
}

TEST_F(MvSataBoard, TheTraceCoversOneCommandAndTheTurnTimesAreMeasured)
{
    constexpr UINT32 kSlot = 5;
    // Resetting before enabling starts the count at zero, so that the two reads below are the only
    // ones in it.
    ASSERT_EQ(diskTurnTimeReset(), 1);
    diskTurnTimeEnableAll(1);
    Bytes buffer(4 * 512);
    sataTrace = 1;
    std::string out = consoleOf([&] { EXPECT_EQ(read(kSlot, 64, buffer), DISK_OK); });
    EXPECT_TRUE(has(out, "Dumping txPacket at: 0x")) << out;
    EXPECT_TRUE(has(out, "PRD-DUMP  lowBaseAddr: 0x")) << out;
    // The low part, 0x800, is 2048 bytes, the 4 sectors of the read. The top bit is set in this
    // entry as well, so the number is not a plain length.
    EXPECT_TRUE(has(out, "byteCount: 0x80000800 \n")) << out;
    // The trace is a one-shot: the traced command clears the variable, and the second read prints
    // no dump.
    EXPECT_EQ(sataTrace, 0);
    EXPECT_FALSE(has(consoleOf([&] { EXPECT_EQ(read(kSlot, 64, buffer), DISK_OK); }), "Dumping txPacket")) << out;
    DiskTurnTimeSlotRecord record{};
    ASSERT_EQ(diskTurnTimeSlotGet(kSlot, &record), 1);
    EXPECT_EQ(record.lat.number, 2u);
    // The measurement is a global switch and is put back for the tests that follow.
    diskTurnTimeEnableAll(0);
}

TEST_F(MvSataBoard, CableAndErrorEventsAreReportedAsTheCoreGivesThem)
{
    MV_SATA_ADAPTER* adapter = mRig->data()->adapterDataPointer;
    sata_info* info = mRig->data()->adapterInfoPointer;
    // The notifications are called directly, as the core would call them. Channel 1 appears in the
    // messages as slot 5. The same communication error is sent twice, to reach the case where the
    // first has not been processed yet.
    std::string out = consoleOf([&] {
        (void)mvEmbSataEventNotify(adapter, MV_EVENT_TYPE_SATA_CABLE, MV_SATA_CABLE_EVENT_DISCONNECT, 1);
        (void)mvEmbSataEventNotify(adapter, MV_EVENT_TYPE_SATA_CABLE, 7, 1);
        (void)mvEmbSataEventNotify(adapter, MV_EVENT_TYPE_ADAPTER_ERROR, 0x55, 0);
        (void)mvEmbSataEventNotify(adapter, MV_EVENT_TYPE(9), 1, 1);
        (void)mvEmbSataEventNotify(adapter, MV_EVENT_TYPE_SATA_ERROR, MV_SATA_UNRECOVERABLE_COMMUNICATION_ERROR, 1);
        (void)mvEmbSataEventNotify(adapter, MV_EVENT_TYPE_SATA_ERROR, MV_SATA_UNRECOVERABLE_COMMUNICATION_ERROR, 1);
    });
    for (const char* line : {
             "[0, slot 5]: device disconnected event ignored.\n",
             "illegal value for param1(7) at connect/disconect event, host=0\n",
             "DEVICE error event received, pci cause reg=55, don't know how to handle this\n",
             " adapter 0 slot 5 unknown event 9 param1 = 1 param2 = 1\n",
             " [0 slot 5] sata unrecoverable error occured\n",
             " [0 slot 5] sata previous error not processed by event handler.\n",
         }) {
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    }
    EXPECT_EQ(info->mvChannelData[1].error, 3);
    // Taking twice without waiting succeeds only if the semaphore kept at least two gives. The
    // takes also use them up.
    EXPECT_EQ(vx::semTake(info->eventSem, NO_WAIT), OK);
    EXPECT_EQ(vx::semTake(info->eventSem, NO_WAIT), OK);
    // Clears the pending error by hand; if it stayed, the next error on the channel would be
    // reported as following an unprocessed one.
    info->mvChannelData[1].error = 0;
    EXPECT_TRUE(diskCheckAnyDiskFlags(5, DISK_FLAG_DRIVE_READY)) << "an ignored disconnect removes nothing";
}

TEST_F(MvSataBoard, TheBringUpCommandsWriteAndReadTheDrive)
{
    constexpr UINT32 kSlot = 5;
    constexpr UINT32 kLba = 30000;
    // A bring-up command returns the id of the task it started, or 0 if it refused. The task is
    // over once its id no longer verifies. This wait runs inside the capture, because the task
    // does the printing.
    auto runTask = [](TASK_ID task) {
        ASSERT_NE(task, 0);
        ASSERT_TRUE(eventually([&] { return vx::taskIdVerify(task) != OK; }));
    };
    std::string written = consoleOf([&] { runTask(mvDwr(kSlot, kLba, 512, 2, 9)); });
    EXPECT_TRUE(has(written, "Write complete\n")) << written;
    EXPECT_TRUE(has(written, "Write buffer:")) << written;
    // Nine repetitions: a dot after each but those leaving 8 and 0 to do.
    EXPECT_TRUE(has(written, "Write complete\n")) << written;
    size_t dots = 0;
    // The nine repetitions leave 8, 7, 6, 5, 4, 3, 2, 1 and 0 to do. Without the 8 and the 0 there
    // are seven dots.
    for (size_t at = written.find(": .["); at != std::string::npos; at = written.find(": .[", at + 1)) {
        ++dots;
    }
    EXPECT_EQ(dots, 7u) << written;
    // This string hides the fixture's read() for the rest of the test.
    std::string read = consoleOf([&] { runTask(mvDr(kSlot, kLba, 512, 2)); });
    EXPECT_TRUE(has(read, "Read complete\n")) << read;
    EXPECT_TRUE(has(read, "Read buffer:")) << read;
    ASSERT_EQ(flush(kSlot), DISK_OK);
    // Two blocks of 512 bytes were written, so 1024 bytes of the image must hold the fill value.
    EXPECT_EQ(imageBytes(kSlot, kLba, 1024), std::string(1024, '\xAA'));
    // A count of 0 and a size of 100 are both turned down before a task exists, hence the 0 in
    // place of a task id.
    std::string refused = consoleOf([&] {
        EXPECT_EQ(mvDr(kSlot, kLba, 512, 0), 0);
        EXPECT_EQ(mvDwr(kSlot, kLba, 100, 1, 1), 0);
    });
    EXPECT_TRUE(has(refused, "mvDr: Bad params\n")) << refused;
    EXPECT_TRUE(has(refused, "mvDwr: Bad params\n")) << refused;
}

TEST_F(MvSataBoard, AStaleCompletionIsCountedAndReadVerifySeesTheData)
{
    constexpr UINT32 kSlot = 5;
    Bytes expected(8 * 512);
    ASSERT_EQ(writePattern(kSlot, 512, expected, 0x17), DISK_OK);
    // Slot 5 is channel 1, so the semaphore given next is the one its commands wait on. If the
    // read did not take this old give first, its own wait would end at once, before the data had
    // arrived.
    UINT32 stale = unexpSemTake;
    (void)vx::semGive(mRig->data()->mvSataChannelSemaphores[1]); // a completion left from an earlier command
    readVerifyEnabled = 1;
    Bytes buffer(expected.size());
    std::string out = consoleOf([&] { EXPECT_EQ(read(kSlot, 512, buffer), DISK_OK); });
    // A global switch, turned off again so that other reads are not verified.
    readVerifyEnabled = 0;
    EXPECT_EQ(unexpSemTake, stale + 1);
    EXPECT_TRUE(has(out, "mvSataSendCommand: Unexpected semTake success.  chan: 1 unexpSemTake: ")) << out;
    EXPECT_FALSE(has(out, "Read verify failure")) << out;
    EXPECT_TRUE(buffer == expected);
}

// What is kept and refused is the adapter contract's; the trace is the
// SoC SATA adapter's own.
TEST_F(MvSataBoard, ATracedSectorSizeNamesTheChannelOfTheSlotAndThereIsNoFirmware)
{
    MvSataInterfaceData* data = mRig->data();
    std::string out = consoleOf([&] {
        EXPECT_EQ(mvSataSetSectorSize(data, 1, 4096, 1), DISK_OK);
        // Puts the size back to 512, this time with the trace argument 0.
        EXPECT_EQ(mvSataSetSectorSize(data, 1, 512, 0), DISK_OK);
        (void)mvSataUpdateAdapterFirmware(data, 1);
    });
    EXPECT_TRUE(has(out, "In slot 5, pSataChannel->bytes = 4096\n")) << out;
    EXPECT_TRUE(has(out, "mvSataUpdateAdapterFirmware: Marvell Embedded SATA IC does not have firmware to update\n"))
        << out;
}

TEST_F(MvSataBoard, CommunicationReEstablishedLeavesTheDrivesServing)
{
    EXPECT_EQ(sataCom(), 1);
    EXPECT_EQ(diskMvSataEnableSpinUp(0, 1), 1);
    EXPECT_TRUE(
        has(consoleOf([] { EXPECT_EQ(diskMvSataEnableSpinUp(1, 0), 0); }), "diskMvSataEnableSpinUp: Bad params\n"));
    // One sector from each slot is enough to show that both links still carry commands after the
    // calls above.
    for (UINT32 slot : mvsatatest::kSocSlots) {
        Bytes buffer(512);
        EXPECT_EQ(read(slot, 0, buffer), DISK_OK) << "slot " << slot;
    }
}

TEST_F(MvSataBoard, ThePlugAndPlayQueuesAreMadeOnce)
{
    // The start-up has already made the queues, so a second set-up is refused.
    EXPECT_EQ(usrSetupSata(), -1);
    // The open passes no create flag and no sizes, so it can succeed only on a queue that exists
    // already.
    MSG_Q_ID second = vx::msgQOpen("/PNPMQ1", 0, 0, vx::MSG_Q_FIFO, 0, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(vx::msgQNumMsgs(second), 0);
    (void)vx::msgQClose(second);
}

} // namespace
