#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "kernel/disk/diskAtaCommands.h"
#include "platform/vx/msgQLib.h"
#include "tests/kernel/disk/AhciSataController/AhciDriverFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using ahcitest::AhciDriverTest;
using ahcitest::DataBuffer;
using ahcitest::eventually;
using ahcitest::kBays;
using testconsole::consoleOf;
using zelko::abi::DiskIOCompleteMessage;

class AhciInterrupt : public AhciDriverTest {
protected:
    void SetUp() override
    {
        AhciDriverTest::SetUp();
        logdump(7, nullptr, 0);
        logdump(6, nullptr, 0);
    }
    void TearDown() override
    {
        logdump(5, nullptr, 0);
        AhciDriverTest::TearDown();
    }
    static std::string log() { return std::string(logbuf, strnlen(logbuf, kAhciLogBytes)); }
};

TEST_F(AhciInterrupt, WithNothingPendingItOnlyTraces)
{
    int before = drive(0)->intCount + drive(1)->intCount;
    diskOxaAhciIntr(mCtrl);
    std::string text = log();
    EXPECT_NE(text.find("----diskOxaAhciIntr() interrupt received\n"), std::string::npos);
    EXPECT_NE(text.find("interrupt processing complete processCount: 0"), std::string::npos);
    EXPECT_EQ(drive(0)->intCount + drive(1)->intCount, before);
}

TEST_F(AhciInterrupt, ARemovedDriveFailsItsCommandsAndIsMarkedGone)
{
    ASSERT_EQ(vx::sataDiskPull(kBays[1]), OK);
    ASSERT_TRUE(eventually([&] { return drive(1)->state == kAhciStateNoDrive; })) << log();
    EXPECT_EQ(drive(1)->type, kAhciTypeNone);
    EXPECT_NE(log().find("SATA Drive 4 removed"), std::string::npos) << "unit 0's second drive prints as drive 4";
    DataBuffer in(1);
    std::string out = consoleOf([&] { EXPECT_EQ(read(1, 0, in), DISK_ERROR_DISK_NOT_PRESENT); });
    EXPECT_EQ(read(0, 0, in), DISK_OK) << "the other port goes on";
}

TEST_F(AhciInterrupt, ACommandInFlightWhenTheDriveIsPulledFailsAtOnce)
{
    ASSERT_EQ(vx::sataDiskStallSet(kBays[1], TRUE), OK);
    DataBuffer in(1);
    DiskInterfaceReturnCode code = DISK_ERROR;
    std::thread reader([&] { (void)consoleOf([&] { code = read(1, 0, in, 600); }); });
    ASSERT_TRUE(eventually([&] { return drive(1)->cmdStarted != 0; }));
    ASSERT_EQ(vx::sataDiskPull(kBays[1]), OK);
    reader.join();
    EXPECT_EQ(code, DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(drive(1)->cmdStarted, 0u);
    EXPECT_EQ(drive(1)->timeoutErrorCount, 0) << "failed by the removal, not by its time-out";
}

TEST_F(AhciInterrupt, PhyChangesDuringAPortResetAreIgnored)
{
    drive(1)->initActive = 1;
    drive(1)->portError = DISK_ERROR_CHANNEL_FAILED;
    ASSERT_EQ(vx::sataDiskPull(kBays[1]), OK);
    ASSERT_TRUE(eventually([&] { return log().find("remove ignored since initActive drive") != std::string::npos; }));
    EXPECT_EQ(drive(1)->state, kAhciStateReady);
    ASSERT_EQ(vx::sataDiskInsert(kBays[1]), OK);
    ASSERT_TRUE(eventually([&] { return log().find("insert ignored since initActive is true") != std::string::npos; }));
    EXPECT_EQ(drive(1)->portError, DISK_OK) << "an insertion seen during a reset clears the port's error";
    EXPECT_EQ(drive(1)->state, kAhciStateReady);
    drive(1)->initActive = 0;
}

TEST_F(AhciInterrupt, AHostBusErrorFailsTheStartedCommandAndThePortRecovers)
{
    // Host bus errors interrupt only when the port enables them.
    diskOxaAhciDrive* pDrive = drive(0);
    diskOxaAhciPortWrite(pDrive, kAhciRegPxIe, diskOxaAhciPortRead(pDrive, kAhciRegPxIe) | kAhciPxIsFatalMask);
    UINT32 table = pDrive->commandList[0].cmdTableAddr;
    pDrive->commandList[0].cmdTableAddr = 0; // the controller cannot fetch the command
    DataBuffer in(1);
    DiskInterfaceReturnCode code = DISK_ERROR;
    (void)consoleOf([&] { code = read(0, 0, in); });
    pDrive->commandList[0].cmdTableAddr = table;
    EXPECT_EQ(code, DISK_ERROR_CHANNEL_FAILED);
    EXPECT_GE(pDrive->taskFileErrorCount, 1);
    ASSERT_TRUE(eventually([&] { return pDrive->portError == DISK_OK && pDrive->initActive == 0; }));
    EXPECT_TRUE(eventually([&] { return read(0, 0, in) == DISK_OK; })) << "the port serves the next command";
}

TEST_F(AhciInterrupt, APortWithoutASlotHasItsCausesClearedNotServed)
{
    drive(1)->slot = kAhciNoSlot;
    int before = drive(1)->intCount;
    ASSERT_EQ(vx::sataDiskPull(kBays[1]), OK);
    ASSERT_TRUE(eventually([&] { return diskOxaAhciRead(mCtrl, kAhciRegIs) == 0; }))
        << "the controller's status clears";
    EXPECT_EQ(drive(1)->intCount, before);
    EXPECT_EQ(drive(1)->state, kAhciStateReady) << "nobody handles the port";
    DataBuffer in(1);
    EXPECT_EQ(read(0, 0, in), DISK_OK) << "the interrupt handler is not stuck";
}

// The queued path: the controller's NCQ switch set after set-up and the
// drives initialised again, so that they run queued commands.
class AhciQueued : public AhciInterrupt {
protected:
    bool hbaNcq() const override { return true; }

    void SetUp() override
    {
        AhciInterrupt::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        mCtrl->okNcq = 1;
        ASSERT_EQ(diskOxaAhciDriveInit(mCtrl, 0, kAhciDriveInitFromSetup), OK);
        ASSERT_EQ(drive(0)->okNcq, 1);
        ASSERT_EQ(drive(0)->queueDepth, 32);
        mQueue = DiskIOCompleteQ[drive(0)->slot];
        while (vx::msgQNumMsgs(mQueue) > 0) {
            (void)receive();
        }
    }

    DiskInterfaceReturnCode queued(UINT8 command, AhciDirection direction, UINT64 lba, DataBuffer& buffer, UINT64 seqno,
                                   int timeout = 0)
    {
        diskOxaAhciCmd cmd{};
        cmd.cmd.ata.ataCommand = command;
        cmd.cmd.ata.ataLba = lba;
        cmd.cmd.ata.ataCount = UINT16(buffer.bytes / ahcitest::kSector);
        cmd.direction = direction;
        // The PRD table holds what the controller needs once the command is issued.
        DiskSglElement element{UINT32(buffer.bytes / ahcitest::kSector), buffer.data};
        return diskOxaAhciCommandAsync(mCtrl, 0, &cmd, &element, 1, timeout, DISK_QUEUE_ID_HOST, seqno);
    }

    DiskIOCompleteMessage receive(int ticks = 60 * 60)
    {
        DiskIOCompleteMessage message{};
        ssize_t got = vx::msgQReceive(mQueue, reinterpret_cast<char*>(&message), sizeof message, ticks);
        EXPECT_EQ(got, ssize_t(sizeof message));
        return message;
    }

    MSG_Q_ID mQueue = nullptr;
};

TEST_F(AhciQueued, QueuedCommandsCompleteByMessageAndANonQueuedOneDrainsThem)
{
    constexpr int kCommands = 12;
    std::vector<std::unique_ptr<DataBuffer>> buffers;
    for (int n = 0; n < kCommands; ++n) {
        buffers.push_back(std::make_unique<DataBuffer>(2, UINT8(n + 1)));
        ASSERT_EQ(queued(ATA_CMD_WRITE_DMA_EXT, AHCI_OUT_DATA, 2000 + 2 * UINT64(n), *buffers.back(), 100 + n),
                  DISK_IO_PENDING);
    }
    EXPECT_EQ(drive(0)->queuedMode, 1);
    std::vector<bool> seen(kCommands, false);
    for (int n = 0; n < kCommands; ++n) {
        DiskIOCompleteMessage m = receive();
        EXPECT_EQ(m.dicm_queueId, DISK_QUEUE_ID_HOST);
        EXPECT_EQ(m.dicm_status, UINT32(DISK_OK));
        ASSERT_GE(m.dicm_seqno, 100u);
        ASSERT_LT(m.dicm_seqno, 100u + kCommands);
        EXPECT_FALSE(seen[m.dicm_seqno - 100]) << "one report per command";
        seen[m.dicm_seqno - 100] = true;
    }
    DataBuffer in(2 * kCommands);
    ASSERT_EQ(read(0, 2000, in), DISK_OK) << "a non-queued command waits for the queue to drain";
    EXPECT_EQ(drive(0)->queuedMode, 0);
    for (int n = 0; n < kCommands; ++n) {
        EXPECT_EQ(in.data[size_t(n) * 1024], UINT8(n + 1)) << "command " << n << "'s data";
    }
    EXPECT_EQ(drive(0)->cmdStarted | drive(0)->cmdAsync | drive(0)->cmdCompleted, 0u);
    DataBuffer again(1);
    EXPECT_EQ(queued(ATA_CMD_READ_DMA_EXT, AHCI_IN_DATA, 2000, again, 500), DISK_IO_PENDING) << "queued mode reopens";
    EXPECT_EQ(receive().dicm_seqno, 500u);
}

TEST_F(AhciQueued, ANonQueuedCommandWaitsForEveryQueuedOneBeforeTakingThePort)
{
    ASSERT_EQ(vx::sataDiskStallSet(kBays[0], TRUE), OK);
    DataBuffer first(1, 0xA1), second(1, 0xA2);
    ASSERT_EQ(queued(ATA_CMD_WRITE_DMA_EXT, AHCI_OUT_DATA, 3000, first, 1), DISK_IO_PENDING);
    ASSERT_EQ(queued(ATA_CMD_WRITE_DMA_EXT, AHCI_OUT_DATA, 3001, second, 2), DISK_IO_PENDING);
    DataBuffer in(2);
    DiskInterfaceReturnCode code = DISK_ERROR;
    std::thread reader([&] { code = read(0, 3000, in); });
    auto waitersOnCredits = [&] {
        vx::SEM_INFO info{};
        return vx::semInfoGet(drive(0)->queueSlotSem, &info) == OK ? info.numTasks : -1;
    };
    ASSERT_TRUE(eventually([&] { return waitersOnCredits() == 1; })) << "the read waits for the queue's credits";
    EXPECT_EQ(drive(0)->queuedMode, 1);
    EXPECT_EQ(drive(0)->cmdStarted, drive(0)->cmdAsync) << "nothing but the queued commands started";
    ASSERT_EQ(vx::sataDiskStallSet(kBays[0], FALSE), OK);
    reader.join();
    EXPECT_EQ(code, DISK_OK);
    EXPECT_EQ(in.data[0], 0xA1);
    EXPECT_EQ(in.data[512], 0xA2) << "the read ran after both writes";
    EXPECT_EQ(drive(0)->queuedMode, 0);
    EXPECT_EQ(receive().dicm_status, UINT32(DISK_OK));
    EXPECT_EQ(receive().dicm_status, UINT32(DISK_OK));
}

TEST_F(AhciQueued, TheQueuedFisCarriesCountInFeaturesAndTheTagInTheCountByte)
{
    DataBuffer out(3, 0x11);
    ASSERT_EQ(queued(ATA_CMD_WRITE_DMA_EXT, AHCI_OUT_DATA, 0x123456, out, 9), DISK_IO_PENDING);
    (void)receive();
    int tag = (drive(0)->nextTag + drive(0)->queueDepth - 1) % drive(0)->queueDepth;
    const UINT8* fis = drive(0)->commandTable[tag].commandFis;
    EXPECT_EQ(fis[2], ATA_CMD_WRITE_FPDMA_QUEUED);
    EXPECT_EQ(fis[3], 3);
    EXPECT_EQ(fis[11], 0);
    EXPECT_EQ(fis[12], UINT8(tag << 3));
    EXPECT_EQ(fis[7], 0x40);
    EXPECT_EQ(drive(0)->commandList[tag].flagsPrdLength & 0x80, 0u) << "no prefetch on a queued command";
}

TEST_F(AhciQueued, ALateCommandIsReportedOnceThenCompletesWithTheSameSequenceNumber)
{
    vx::clockScaleSet(50);
    ASSERT_EQ(vx::sataDiskStallSet(kBays[0], TRUE), OK);
    DataBuffer in(1);
    ASSERT_EQ(queued(ATA_CMD_READ_DMA_EXT, AHCI_IN_DATA, 50, in, 0x77, 0), DISK_IO_PENDING) << "the default time-out";
    std::string out = consoleOf([&] {
        DiskIOCompleteMessage late = receive();
        EXPECT_EQ(late.dicm_seqno, 0x77u);
        EXPECT_EQ(late.dicm_status, UINT32(DISK_IO_TIMEOUT_NOTIFY));
        // Several more one-second passes: no second notice.
        _Vx_ticks_t start = vx::tickGet();
        EXPECT_TRUE(eventually([&] { return vx::tickGet() - start > _Vx_ticks_t(4 * vx::sysClkRateGet()); }));
        EXPECT_EQ(vx::msgQNumMsgs(mQueue), 0);
        ASSERT_EQ(vx::sataDiskStallSet(kBays[0], FALSE), OK);
        DiskIOCompleteMessage done = receive();
        EXPECT_EQ(done.dicm_seqno, 0x77u);
        EXPECT_EQ(done.dicm_status, UINT32(DISK_OK));
    });
    EXPECT_NE(out.find("sending DISK_IO_TIMEOUT_NOTIFY"), std::string::npos) << out;
    EXPECT_NE(out.find("-second wait with 20-second timeout"), std::string::npos) << out;
    EXPECT_NE(out.find("Eventually completed timed-out async NCQ I/O on slot"), std::string::npos) << out;
    EXPECT_EQ(drive(0)->cmdTimedout, 0u);
}

TEST_F(AhciQueued, AQueuedTaskFileErrorFailsTheCommandAndThePortIsRecovered)
{
    ASSERT_EQ(vx::sataDiskCommandErrorSet(kBays[0], 0x40), OK);
    DataBuffer in(1);
    ASSERT_EQ(queued(ATA_CMD_READ_DMA_EXT, AHCI_IN_DATA, 70, in, 5), DISK_IO_PENDING);
    DiskIOCompleteMessage failed = receive();
    EXPECT_EQ(failed.dicm_seqno, 5u);
    EXPECT_EQ(failed.dicm_status, UINT32(DISK_ERROR_CHANNEL_MEDIA));
    // The monitor resets the port; then queued commands run again.
    ASSERT_TRUE(eventually([&] { return drive(0)->portError == DISK_OK && drive(0)->initActive == 0; }));
    ASSERT_EQ(queued(ATA_CMD_READ_DMA_EXT, AHCI_IN_DATA, 70, in, 6), DISK_IO_PENDING);
    DiskIOCompleteMessage next = receive();
    EXPECT_EQ(next.dicm_seqno, 6u);
    EXPECT_EQ(next.dicm_status, UINT32(DISK_OK));
}

} // namespace
