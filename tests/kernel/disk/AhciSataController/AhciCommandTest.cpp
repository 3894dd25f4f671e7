/*
 * Runs commands through the AHCI driver against the HBA model and its drives, then checks both
 * ends: the return code and console text on one side, the command FIS, PRD table, port registers
 * and disk image on the other. Most tests go through the fixture's read, write and nonData
 * helpers; those needing an unusual transfer fill in a diskOxaAhciCmd themselves. Faults are
 * injected at the drive model or by editing the drive record, and several tests finish with an
 * ordinary command to show that the port was released. Drive records and driver globals are shared
 * state, so tests that alter them set them back or rewind them first.
 */
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/fastTicks.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskTurnTime.h"
#include "tests/kernel/disk/AhciSataController/AhciDriverFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using ahcitest::AhciDriverTest;
using ahcitest::DataBuffer;
using ahcitest::kBays;
using testconsole::consoleOf;

// A command without a data phase, handy where a test cares about the FIS or the refusal and not
// about a transfer.
constexpr UINT8 ATA_CMD_CHECK_POWER_MODE = 0xE5;

class AhciCommand : public AhciDriverTest {
protected:
    // Reads the FIS from the command table in memory, where it stays after completion until the
    // tag is used again.
    const UINT8* fis(int d, int tag = 0) const { return drive(d)->commandTable[tag].commandFis; }
    // A set bit in this register is a command still outstanding at the port, so 0 means that
    // nothing is left issued.
    UINT32 portCi(int d) const { return diskOxaAhciPortRead(drive(d), kAhciRegPxCi); }
};

TEST_F(AhciCommand, WritesReachTheImageAndReadBack)
{
    DataBuffer out(8);
    for (size_t n = 0; n < out.bytes; ++n) {
        // Gives neighbouring bytes different values (3, 10, 17 and so on), so shifted data would
        // not compare equal.
        out.data[n] = UINT8(n * 7 + 3);
    }
    ASSERT_EQ(write(0, 1000, out), DISK_OK);
    ASSERT_EQ(nonData(0, 0xEA), DISK_OK); // FLUSH CACHE EXT: the image holds the data
    EXPECT_EQ(imageBytes(kBays[0], 1000, out.bytes), std::string(reinterpret_cast<char*>(out.data), out.bytes));
    DataBuffer in(8);
    ASSERT_EQ(read(0, 1000, in), DISK_OK);
    EXPECT_EQ(memcmp(in.data, out.data, out.bytes), 0);
    // Both the driver's own record of started commands and the port's register must be clear once
    // synchronous commands have returned.
    EXPECT_EQ(drive(0)->cmdStarted, 0u);
    EXPECT_EQ(portCi(0), 0u);
}

// The turn-time statistics time each command from its issue: the issue is
// noted before the drive's answer raises the interrupt, never after it.
TEST_F(AhciCommand, TheTurnTimeOfASynchronousCommandRunsFromItsIssueToItsCompletion)
{
    const UINT32 slot = drive(0)->slot;
    ASSERT_EQ(diskTurnTimeReset(), 1);
    diskTurnTimeEnableSlot(slot, 1);
    // Shared ownership lets the hook keep its own reference to the value, and the atomic allows it
    // to be written from whichever thread raises the interrupt.
    auto inAtInterrupt = std::make_shared<std::atomic<UINT64>>(0);
    // This hook takes the place of the one that passes the interrupt on, so it must set the level
    // itself after sampling. Without that the driver would not hear of the completion. Sampling
    // comes first, while the command is still in flight.
    vx::ahciHbaInterruptHook(mHba, [inAtInterrupt, slot](bool asserted) {
        DiskTurnTimeSlotRecord record{};
        if (asserted && diskTurnTimeSlotGet(slot, &record) == 1) {
            *inAtInterrupt = record.inTick;
        }
        vx::intLevelSetHere(ahcitest::kVector, asserted ? TRUE : FALSE);
    });
    DataBuffer buffer(8);
    // Holds the accumulated total up to the previous pass, because the statistics keep a sum and
    // not single samples. If the total goes from 40 to 95, the latest command took 55 ticks.
    UINT64 sampled = 0;
    for (UINT64 n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const UINT64 before = getFastTicks();
        ASSERT_EQ(read(0, 64 * n, buffer), DISK_OK);
        const UINT64 after = getFastTicks();
        DiskTurnTimeSlotRecord record{};
        ASSERT_EQ(diskTurnTimeSlotGet(slot, &record), 1);
        EXPECT_EQ(inAtInterrupt->load(), record.inTick) << "the issue was noted before the drive answered";
        EXPECT_GE(record.inTick, before);
        EXPECT_LE(record.inTick, record.outTick);
        EXPECT_LE(record.outTick, after);
        EXPECT_EQ(record.lat.number, n);
        const UINT64 sample = record.lat.total - sampled;
        sampled = record.lat.total;
        EXPECT_EQ(sample, record.outTick - record.inTick);
        EXPECT_LE(sample, after - before) << "the sample spans no more than its own command";
    }
    // Puts back a plain forwarding hook, so later interrupts no longer go through the sampling
    // code.
    vx::ahciHbaInterruptHook(mHba,
                             [](bool asserted) { vx::intLevelSetHere(ahcitest::kVector, asserted ? TRUE : FALSE); });
    diskTurnTimeEnableSlot(slot, 0);
}

// The state is checked before anything is issued. Ready and undecided drives accept commands; the
// other states listed, including 0, are refused with a message.
TEST_F(AhciCommand, DrivesThatAreGoneOrBeingBuiltAreRefusedWithoutTouchingThePort)
{
    struct Case {
        UINT8 state;
        DiskInterfaceReturnCode expected;
    };
    const Case cases[] = {
        {kAhciStateNoDrive, DISK_ERROR_DISK_NOT_PRESENT},
        {kAhciStateCreatingBlockDevice, DISK_ERROR_DISK_NOT_PRESENT},
        {0, DISK_ERROR_DISK_NOT_PRESENT},
        {kAhciStateReady, DISK_OK},
        {kAhciStateUndecided, DISK_OK},
    };
    for (const Case& c : cases) {
        drive(1)->state = c.state;
        // An unchanged interrupt count after a refusal is the evidence that no command reached the
        // drive.
        int before = drive(1)->intCount;
        std::string out;
        DiskInterfaceReturnCode code = DISK_ERROR;
        out = consoleOf([&] { code = nonData(1, ATA_CMD_CHECK_POWER_MODE); });
        EXPECT_EQ(code, c.expected) << int(c.state);
        if (c.expected == DISK_ERROR_DISK_NOT_PRESENT) {
            EXPECT_NE(out.find("returning DISK_ERROR_DISK_NOT_PRESENT for drive"), std::string::npos) << out;
            EXPECT_EQ(drive(1)->intCount, before) << "nothing was sent";
        }
    }
    // The loop leaves the record in its last tested state, so the drive is made ready again.
    drive(1)->state = kAhciStateReady;
}

// Passing sequence number 77 asks for queued execution. On a drive that lacks NCQ the opcode must
// stay READ DMA EXT, in the command as well as in FIS byte 2, and the call returns with the
// transfer already finished.
TEST_F(AhciCommand, ASequenceNumberOnADriveWithoutNcqStaysSynchronous)
{
    DataBuffer in(4);
    diskOxaAhciCmd cmd{};
    cmd.cmd.ata.ataCommand = ATA_CMD_READ_DMA_EXT;
    cmd.cmd.ata.ataLba = 64;
    cmd.cmd.ata.ataCount = 4;
    cmd.direction = AHCI_IN_DATA;
    DiskSglElement element{4, in.data};
    EXPECT_EQ(diskOxaAhciCommandAsync(mCtrl, 0, &cmd, &element, 1, 0, DISK_QUEUE_ID_HOST, 77), DISK_OK);
    EXPECT_EQ(cmd.cmd.ata.ataCommand, ATA_CMD_READ_DMA_EXT);
    EXPECT_EQ(cmd.flags & AHCI_NCQ, 0);
    EXPECT_EQ(fis(0)[2], ATA_CMD_READ_DMA_EXT);
}

TEST_F(AhciCommand, PrdLimitsRefuseBeforeStartingAndReleaseThePort)
{
    // Pairs each limit with the value just past it. A command may have 512 PRD entries, and one
    // entry may describe 8192 units of 512 bytes, which is 4 MiB.
    struct Case {
        const char* what;
        int elements;
        UINT32 unitsEach;
        DiskInterfaceReturnCode expected;
    };
    const Case cases[] = {
        {"513 elements", 513, 1, DISK_ERROR_COMMAND_BAD_PARAMS},
        {"512 elements", 512, 1, DISK_OK},
        {"one element of 8193 units", 1, 8193, DISK_ERROR_COMMAND_BAD_PARAMS},
        {"one element of 8192 units (4 MiB)", 1, 8192, DISK_OK},
    };
    for (const Case& c : cases) {
        DataBuffer in(size_t(c.elements) * c.unitsEach);
        std::vector<DiskSglElement> sgl(size_t(c.elements));
        for (int n = 0; n < c.elements; ++n) {
            // Slices one buffer into consecutive elements, so element n begins n * unitsEach
            // sectors into it.
            sgl[size_t(n)] = {c.unitsEach, in.data + size_t(n) * c.unitsEach * ahcitest::kSector};
        }
        diskOxaAhciCmd cmd{};
        cmd.cmd.ata.ataCommand = ATA_CMD_READ_DMA_EXT;
        cmd.cmd.ata.ataCount = UINT16(c.elements * c.unitsEach);
        cmd.direction = AHCI_IN_DATA;
        DiskInterfaceReturnCode code = DISK_ERROR;
        std::string out = consoleOf([&] { code = diskOxaAhciCommand(mCtrl, 0, &cmd, sgl.data(), c.elements, 0); });
        EXPECT_EQ(code, c.expected) << c.what;
        if (c.expected != DISK_OK) {
            EXPECT_NE(out.find("returned from diskOxaAhciPrdSetup() for drive"), std::string::npos) << c.what;
        } else {
            // The upper 16 bits of the first command header word hold the PRD entry count, which
            // must equal the number of elements passed.
            UINT32 header = drive(0)->commandList[0].flagsPrdLength;
            EXPECT_EQ(header >> 16, UINT32(c.elements)) << c.what;
        }
    }
    // A refusal that kept the port locked or the slot marked as started would make this read fail
    // or hang.
    DataBuffer one(1);
    EXPECT_EQ(read(0, 0, one), DISK_OK) << "the refusals gave the port back";
}

TEST_F(AhciCommand, AnOddBufferAddressIsABadAlignment)
{
    DataBuffer in(2);
    // AHCI data addresses must be even, so moving the start by a single byte is enough to be
    // refused.
    DiskSglElement element{1, in.data + 1};
    diskOxaAhciCmd cmd{};
    cmd.cmd.ata.ataCommand = ATA_CMD_READ_DMA_EXT;
    cmd.cmd.ata.ataCount = 1;
    cmd.direction = AHCI_IN_DATA;
    std::string out;
    DiskInterfaceReturnCode code = DISK_ERROR;
    out = consoleOf([&] { code = diskOxaAhciCommand(mCtrl, 0, &cmd, &element, 1, 0); });
    EXPECT_EQ(code, DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT);
    EXPECT_NE(out.find("SGL Buffer Alignment issue! [0]"), std::string::npos) << out;
}

TEST_F(AhciCommand, PrdEntriesCarryAddressCountAndTheLastOneInterrupts)
{
    DataBuffer in(3);
    // The second element starts 512 bytes in, right behind the single sector of the first.
    DiskSglElement sgl[2] = {{1, in.data}, {2, in.data + 512}};
    diskOxaAhciCmd cmd{};
    cmd.direction = AHCI_IN_DATA;
    diskOxaAhciPrd prd[2] = {};
    int entries = -1;
    ASSERT_EQ(diskOxaAhciPrdSetup(prd, &cmd, sgl, 2, 512, 3, &entries), DISK_OK);
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(prd[0].dataBaseAddr, diskOxaAhciVirtToPciAddr(in.data));
    // The hardware field stores the byte count less one: one sector gives 512 - 1 = 511, two give
    // 1024 - 1 = 1023. Only the final entry also has the interrupt bit.
    EXPECT_EQ(prd[0].dataByteCountInterrupt, 511u);
    EXPECT_EQ(prd[1].dataByteCountInterrupt, 1023u | kAhciPrdInterrupt);
    cmd.data = in.data;
    cmd.bufLength = 0;
    EXPECT_EQ(diskOxaAhciPrdSetup(prd, &cmd, nullptr, 0, 512, 3, &entries), DISK_ERROR_COMMAND_BAD_PARAMS)
        << "an empty single buffer has no byte count";
    // The failed set-up must also overwrite the 2 left by the successful call, so a caller cannot
    // pick up a stale entry count.
    EXPECT_EQ(entries, 0);
}

TEST_F(AhciCommand, TheFisAddressesTheDriveAsItsGeometryAndAddressingSay)
{
    // Bytes 4 to 6 take the low 24 address bits, byte 7 is the device byte, and bytes 8 to 10 take
    // bits 24 to 47 in 48-bit mode. With 28-bit addressing the top four bits go into the device
    // byte: 0x5123456 gives 56 34 12 and E5. For CHS, 2000 less one cylinder of 16 * 63 = 1008
    // leaves 992, which is 15 heads of 63 plus 47. Sectors count from 1, hence 48, and the head
    // makes the device byte AF.
    struct Case {
        const char* what;
        int okLba;
        int okLba48;
        int flags;
        UINT64 lba;
        std::vector<UINT8> bytes4to10; // FIS bytes 4 to 10
    };
    // 16 heads, 63 sectors: LBA 2000 is cylinder 1, head 15, sector 48.
    const Case cases[] = {
        {"48-bit", 1, 1, 0, 0x0A0B0C0D0E0Full, {0x0F, 0x0E, 0x0D, 0xE0, 0x0C, 0x0B, 0x0A}},
        {"28-bit", 1, 0, 0, 0x0ABCDEFull, {0xEF, 0xCD, 0xAB, 0xE0, 0, 0, 0}},
        {"28-bit bits 27:24", 1, 0, 0, 0x0BCDEF1ull, {0xF1, 0xDE, 0xBC, 0xE0 | 0x0, 0, 0, 0}},
        {"LBA forced", 0, 0, AHCI_NON_SEC_DATA, 0x5123456ull, {0x56, 0x34, 0x12, 0xE5, 0, 0, 0}},
        {"CHS", 0, 0, 0, 2000, {48, 1, 0, 0xAF, 0, 0, 0}},
    };
    diskOxaAhciDrive* pDrive = drive(0);
    // The loop overwrites the addressing flags and geometry in the live drive record, so they are
    // kept here and restored at the end.
    const int savedLba = pDrive->okLba, savedLba48 = pDrive->okLba48, savedHeads = pDrive->heads,
              savedSectors = pDrive->sectors;
    pDrive->heads = 16;
    pDrive->sectors = 63;
    for (const Case& c : cases) {
        pDrive->okLba = c.okLba;
        pDrive->okLba48 = c.okLba48;
        (void)nonData(0, ATA_CMD_CHECK_POWER_MODE, c.lba, c.flags);
        // The end pointer is exclusive: offsets 4 to 10 make the seven bytes that are compared.
        std::vector<UINT8> got(fis(0) + 4, fis(0) + 11);
        EXPECT_EQ(got, c.bytes4to10) << c.what;
        EXPECT_EQ(fis(0)[0], kAhciFisRegH2D);
        // The top bit of byte 1 tells the drive that the FIS carries a new command and not just a
        // control update.
        EXPECT_EQ(fis(0)[1], 0x80);
        EXPECT_EQ(fis(0)[15], 0x08);
    }
    pDrive->okLba = savedLba;
    pDrive->okLba48 = savedLba48;
    pDrive->heads = savedHeads;
    pDrive->sectors = savedSectors;
}

TEST_F(AhciCommand, ATaskFileErrorFailsTheCommandThatMetItAndTheNextOneRuns)
{
    // The ATA error byte decides the return code: 0x04 and 0x40 become a media error, 0x02 a
    // missing disk, and 0x80 a failed channel.
    struct Case {
        UINT8 errorByte;
        DiskInterfaceReturnCode expected;
    };
    const Case cases[] = {
        {0x04, DISK_ERROR_CHANNEL_MEDIA},
        {0x40, DISK_ERROR_CHANNEL_MEDIA},
        {0x02, DISK_ERROR_DISK_NOT_PRESENT},
        {0x80, DISK_ERROR_CHANNEL_FAILED},
    };
    DataBuffer in(1);
    for (const Case& c : cases) {
        int errorsBefore = drive(0)->taskFileErrorCount;
        // The injected error hits one command, which is why the second read of the same sector can
        // succeed without clearing anything.
        ASSERT_EQ(vx::sataDiskCommandErrorSet(kBays[0], c.errorByte), OK);
        DiskInterfaceReturnCode code = DISK_ERROR;
        std::string out = consoleOf([&] { code = read(0, 10, in); });
        EXPECT_EQ(code, c.expected) << "error byte " << int(c.errorByte);
        EXPECT_NE(out.find("returning portError"), std::string::npos) << out;
        EXPECT_EQ(drive(0)->taskFileErrorCount, errorsBefore + 1);
        // portError is set while the failure is handled and must be back to DISK_OK by the time
        // the call returns, or it would taint the following command.
        EXPECT_EQ(drive(0)->portError, DISK_OK) << "recovered after the failed command";
        EXPECT_EQ(read(0, 10, in), DISK_OK) << "the next command runs";
    }
}

TEST_F(AhciCommand, ACommandThatNeverCompletesTimesOutAndIsWithdrawn)
{
    // The driver waits its full default time-out here; at 50 times the speed, 20 seconds of board
    // time take about 0.4 seconds.
    vx::clockScaleSet(50);
    // State dumps are limited in number, so the count is rewound in case earlier ones used up the
    // allowance.
    first = 0;
    DataBuffer out(2, 0x5A);
    // The stalled drive accepts the command but does not answer, so only the time-out can end the
    // wait.
    ASSERT_EQ(vx::sataDiskStallSet(kBays[0], TRUE), OK);
    DiskInterfaceReturnCode code = DISK_ERROR;
    _Vx_ticks_t start = vx::tickGet();
    std::string console = consoleOf([&] { code = write(0, 300, out, 0); });
    _Vx_ticks_t waited = vx::tickGet() - start;
    EXPECT_EQ(code, DISK_ERROR_CHANNEL_TIMEOUT);
    EXPECT_GE(waited, _Vx_ticks_t(kAhciDefaultTimeoutSecs * vx::sysClkRateGet())) << "a time-out of 0 is 20 seconds";
    EXPECT_NE(console.find("Dumping drive state for slot:"), std::string::npos);
    EXPECT_NE(console.find("Error -1 returned from semTake() for drive"), std::string::npos);
    EXPECT_EQ(drive(0)->timeoutErrorCount, 1);
    EXPECT_EQ(drive(0)->cmdStarted, 0u);
    // A bit left set here would let the old command complete later against the buffer and tag of a
    // new one.
    EXPECT_EQ(portCi(0), 0u) << "the command was withdrawn before slot 0 is used again";

    ASSERT_EQ(vx::sataDiskStallSet(kBays[0], FALSE), OK);
    DataBuffer in(2);
    // Uses another fill byte and another LBA than the withdrawn write, so the data read back can
    // only come from this command.
    DataBuffer fresh(2, 0xC3);
    ASSERT_EQ(write(0, 400, fresh), DISK_OK) << "the port serves the next command";
    ASSERT_EQ(read(0, 400, in), DISK_OK);
    EXPECT_EQ(memcmp(in.data, fresh.data, fresh.bytes), 0);
}

TEST_F(AhciCommand, OnlyTheFirstSixDriveStateDumpsPrint)
{
    first = 0;
    // Uses up the whole allowance from a rewound count; the call after the loop must then print
    // nothing at all.
    for (int n = 0; n < kAhciDriveStateDumps; ++n) {
        EXPECT_NE(consoleOf([&] { dumpDriveState(0, mCtrl, 0x25); }).find("Dumping drive state"), std::string::npos);
    }
    std::string seventh = consoleOf([&] { dumpDriveState(0, mCtrl, 0x25); });
    EXPECT_EQ(seventh, "");
}

TEST_F(AhciCommand, ACommandDumpShowsTheFisAndPrdsUpToTheInterruptingOne)
{
    DataBuffer in(3);
    DiskSglElement sgl[2] = {{1, in.data}, {2, in.data + 512}};
    diskOxaAhciCmd cmd{};
    cmd.cmd.ata.ataCommand = ATA_CMD_READ_DMA_EXT;
    cmd.cmd.ata.ataCount = 3;
    cmd.direction = AHCI_IN_DATA;
    ASSERT_EQ(diskOxaAhciCommand(mCtrl, 0, &cmd, sgl, 2, 0), DISK_OK);
    std::string out = consoleOf([&] { dumpAhciCmd(drive(0), 0); });
    EXPECT_NE(out.find("Command structure for tag 0"), std::string::npos);
    // These bytes are the host-to-device FIS type 0x27, the command flag 0x80 and opcode 0x25,
    // READ DMA EXT.
    EXPECT_NE(out.find("fis[00] 0x27 0x80 0x25 0x00 0x00"), std::string::npos) << out;
    EXPECT_NE(out.find("PRD[001]"), std::string::npos);
    // The dump stops at the entry with the interrupt bit, here index 1, so unused table entries
    // after it are not shown.
    EXPECT_EQ(out.find("PRD[002]"), std::string::npos);
}

TEST_F(AhciCommand, ReadPoisoningCatchesAReadThatMovedNoData)
{
    // With this on, the driver marks the buffer before a read and afterwards looks for marks that
    // were not overwritten.
    readVerifyEnabled = 1;
    DataBuffer in(2);
    EXPECT_EQ(read(0, 20, in), DISK_OK) << "the drive overwrote the poison";
    // A zero-length transfer: the drive moves nothing into the element.
    diskOxaAhciCmd cmd{};
    // The command claims inbound data but its opcode transfers none. The drive reports success,
    // the poison stays in place, and the driver must turn that into an underrun.
    cmd.cmd.ata.ataCommand = ATA_CMD_CHECK_POWER_MODE;
    cmd.direction = AHCI_IN_DATA;
    DiskSglElement element{1, in.data};
    DiskInterfaceReturnCode code = DISK_ERROR;
    std::string out = consoleOf([&] { code = diskOxaAhciCommand(mCtrl, 0, &cmd, &element, 1, 0); });
    // Switched off before the checks, since the flag is global and would affect later commands.
    readVerifyEnabled = 0;
    EXPECT_EQ(code, DISK_ERROR_UNDERRUN);
    EXPECT_NE(out.find("Read verify failure for SGL index 0"), std::string::npos) << out;
}

} // namespace
