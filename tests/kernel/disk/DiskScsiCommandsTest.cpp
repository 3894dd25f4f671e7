/*
 * Calls the SCSI command builders for one slot and checks the packets that reach a scripted
 * adapter, the result codes and the console text. Where a command is to be sent, a test first sets
 * the reply with answerAll or its own handler, then calls the builder, then drains the recorded
 * packets with takeSent. Draining matters inside the loops, because a packet left behind would be
 * counted in the next round. One table of builders feeds the first two tests. The others take up
 * splitting, retries, buffer handling, parsing of replies and tracing.
 */
#include "kernel/disk/diskScsiCommands.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/DiskCommandTestSupport.h"
#include "tests/support/ConsoleOutput.h"

using namespace diskcommandtest;

namespace {

using Call = std::function<DiskInterfaceReturnCode()>;

class DiskScsiCommands : public DiskCommandTest {
protected:
    // Must hold the longest transfer in cdbRows, which is the log sense row's 0x1FC = 508 bytes. A
    // row with a longer length needs a larger buffer here.
    alignas(32) UINT8 buffer[512] = {};
};

// What a builder sends: its CDB, direction, transfer and whether underruns
// or unit attentions count as success.
struct CdbRow {
    const char* name;
    // Gets the fixture's buffer. Builders that return their results through other parameters, such
    // as the capacity ones, ignore it.
    std::function<DiskInterfaceReturnCode(UINT8* buffer)> call;
    std::vector<UINT8> cdb;
    // Not compared with the packet. It only predicts, through maskedBy, what the builder returns
    // for an underrun or a unit attention.
    UINT32 eflags;
    // Compared exactly even when nothing is transferred: test unit ready uses DMA_TO_DEVICE with
    // length 0, while start and stop use DMA_NONE.
    DiskDmaDataDir dir;
    // In bytes. Zero also means that the packet must carry no scatter-gather entry.
    UINT32 length;
};

const std::vector<CdbRow>& cdbRows()
{
    // Built once and shared, which works because the lambdas capture nothing. Lengths go into the
    // CDB high byte first, so 0x120 becomes 0x01, 0x20. Arguments can share a byte with the page:
    // log sense of page 0x2F gives 0x40 | 0x2F = 0x6F. Mode sense splits its control value 9 in
    // two: bit 3 becomes 0x08 in byte 1, and the low bits, 1, go on top of page 0x1A as 0x40 |
    // 0x1A = 0x5A.
    static const std::vector<CdbRow> rows = {
        {"start",
         [](UINT8*) { return diskScsiStartStopUnitBySlot(kSlot, DISK_POWER_STATE_START, 7, 0); },
         {0x1B, 0, 0, 0, 0x01, 0},
         DISK_EFLAG_UNIT_ATTENTION_OK,
         DMA_NONE,
         0},
        {"stop",
         [](UINT8*) { return diskScsiStartStopUnitBySlot(kSlot, DISK_POWER_STATE_STOP, 7, 0); },
         {0x1B, 0, 0, 0, 0x00, 0},
         DISK_EFLAG_UNIT_ATTENTION_OK,
         DMA_NONE,
         0},
        {"active",
         [](UINT8*) { return diskScsiStartStopUnitBySlot(kSlot, DISK_POWER_STATE_ACTIVE, 7, 0); },
         {0x1B, 0, 0, 0, 0x10, 0},
         DISK_EFLAG_UNIT_ATTENTION_OK,
         DMA_NONE,
         0},
        {"test unit ready",
         [](UINT8*) { return diskScsiTestUnitReadyBySlot(kSlot, 0, 0); },
         {0, 0, 0, 0, 0, 0},
         DISK_EFLAG_NO_FLAGS_SET,
         DMA_TO_DEVICE,
         0},
        {"receive diagnostic",
         [](UINT8* b) { return diskReceiveDiagnosticBySlot(kSlot, 0x80, 0x120, b, 0); },
         {0x1C, 0x01, 0x80, 0x01, 0x20, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_FROM_DEVICE,
         0x120},
        {"send diagnostic",
         [](UINT8* b) { return diskSendDiagnosticBySlot(kSlot, 0x30, b, 0); },
         {0x1D, 0x10, 0, 0x00, 0x30, 0},
         DISK_EFLAG_NO_FLAGS_SET,
         DMA_TO_DEVICE,
         0x30},
        {"log sense",
         [](UINT8* b) { return diskScsiLogSenseBySlot(kSlot, 0x2F, 0x0102, 1, 0x1FC, b, 0); },
         {0x4D, 0, 0x6F, 0, 0, 0x01, 0x02, 0x01, 0xFC, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_FROM_DEVICE,
         0x1FC},
        {"mode sense",
         [](UINT8* b) { return diskScsiModeSenseBySlot(kSlot, 0x1A, 0x01, 9, 44, b, 0); },
         {0x1A, 0x08, 0x5A, 0x01, 44, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_FROM_DEVICE,
         44},
        {"mode select",
         [](UINT8* b) { return diskModeSelectBySlot(kSlot, 20, b, 0); },
         {0x15, 0x01, 0, 0, 20, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_TO_DEVICE,
         20},
        {"reservation in",
         [](UINT8* b) { return diskScsiReservationInBySlot(kSlot, 0x11, 0x40, b, 0); },
         {0x5E, 0x01, 0, 0, 0, 0, 0, 0x00, 0x40, 0},
         DISK_EFLAG_NO_FLAGS_SET,
         DMA_FROM_DEVICE,
         0x40},
        {"inquiry",
         [](UINT8* b) { return diskScsiInquiryBySlot(kSlot, kScsiInquiryStandardData, 96, b, 0); },
         {0x12, 0, 0, 0, 96, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_FROM_DEVICE,
         96},
        {"inquiry vpd",
         [](UINT8* b) { return diskScsiInquiryBySlot(kSlot, 0x83, 0x104, b, 0); },
         {0x12, 0x01, 0x83, 0x01, 0x04, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_FROM_DEVICE,
         0x104},
        {"read capacity 10",
         [](UINT8*) {
             // Only the command matters in this row, so the results are dropped.
             // ReadCapacityReadsTheLastLbaAndSectorSize checks the values.
             UINT32 capacity = 0, sectorSize = 0;
             return diskScsiCapacityBySlot(kSlot, &capacity, &sectorSize, 0);
         },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         DISK_EFLAG_NO_FLAGS_SET,
         DMA_FROM_DEVICE,
         8},
        {"read capacity 16",
         [](UINT8*) {
             UINT64 capacity = 0;
             DiskCapabilities capable = 0;
             return diskScsiCapacity64BySlot(kSlot, &capacity, &capable, 0);
         },
         {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
         DISK_EFLAG_NO_FLAGS_SET,
         DMA_FROM_DEVICE,
         32},
        {"report opcode",
         [](UINT8* b) { return diskScsiReportOpcodeSupportBySlot(kSlot, 0x42, 5, 1, b, 0); },
         {0xA3, 0x0C, 2, 0x42, 0x00, 0x05, 0, 0, 0, 48, 0, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_FROM_DEVICE,
         48},
        {"report opcode without action",
         [](UINT8* b) { return diskScsiReportOpcodeSupportBySlot(kSlot, 0x28, 0, 0, b, 0); },
         {0xA3, 0x0C, 1, 0x28, 0, 0, 0, 0, 0, 48, 0, 0},
         DISK_EFLAG_UNDERRUN_OK,
         DMA_FROM_DEVICE,
         48},
        {"unmap",
         [](UINT8*) {
             DiskDriveConfiguration c{};
             // Well above the 100 blocks freed below, so the range stays in one piece and the
             // one-packet check holds. Its 24 bytes are an 8-byte header and one 16-byte
             // descriptor.
             c.maxFreeSizeInLBA = 4096;
             return diskScsiFreeLbaBySlot(kSlot, 0x1234, 100, &c, 0);
         },
         {0x42, 0, 0, 0, 0, 0, 0, 0, 24, 0},
         DISK_EFLAG_NO_FLAGS_SET,
         DMA_TO_DEVICE,
         24},
    };
    return rows;
}

// The code a result of `code` becomes for a builder with `eflags`.
DiskInterfaceReturnCode maskedBy(UINT32 eflags, DiskInterfaceReturnCode code)
{
    // Any code other than an underrun is taken for a unit attention, so pass only these two. A
    // code that is not forgiven comes back as DISK_ERROR_CHANNEL_MEDIA, not as itself. Log sense,
    // with DISK_EFLAG_UNDERRUN_OK, thus turns an underrun into DISK_OK and a unit attention into
    // DISK_ERROR_CHANNEL_MEDIA.
    UINT32 forgiving = code == DISK_ERROR_UNDERRUN ? DISK_EFLAG_UNDERRUN_OK : DISK_EFLAG_UNIT_ATTENTION_OK;
    return (eflags & forgiving) != 0 ? DISK_OK : DISK_ERROR_CHANNEL_MEDIA;
}

} // namespace

TEST_F(DiskScsiCommands, EachBuilderSendsItsCdbWithItsDirectionLengthAndTimeout)
{
    for (const CdbRow& row : cdbRows()) {
        SCOPED_TRACE(row.name);
        answerAll(DISK_OK);
        EXPECT_EQ(row.call(buffer), DISK_OK);
        std::vector<disktest::SentPacket> sent = takeSent();
        // An assertion, not an expectation, because the lines below index the first packet.
        ASSERT_EQ(sent.size(), 1u);
        const DiskIoTransferPacket& p = sent[0].packet;
        EXPECT_EQ(cdbOf(p), row.cdb);
        EXPECT_EQ(p.dir, row.dir);
        EXPECT_EQ(p.dataLengthInBytes, row.length);
        EXPECT_EQ(p.slot, kSlot);
        // Test unit ready is told apart by its opcode, as it has its own time limit. The other
        // rows all expect 28 seconds.
        EXPECT_EQ(p.timeout, row.cdb[0] == SCSI_CMD_TEST_UNIT_READY ? kScsiTestUnitReadySeconds : 28u);
        if (row.length == 0) {
            EXPECT_TRUE(sent[0].sgl.empty());
            continue;
        }
        ASSERT_EQ(sent[0].sgl.size(), 1u);
        // The count is in 512-byte blocks, rounded up: 0x120 = 288 bytes give (288 + 511) / 512 =
        // 1. Every length in the table fits in one block.
        EXPECT_EQ(sent[0].sgl[0].count, (row.length + 511) / 512);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(sent[0].sgl[0].buffer) % 32, 0u);
    }
}

TEST_F(DiskScsiCommands, UnderrunAndUnitAttentionAreForgivenOnlyWhereTheBuilderSaysSo)
{
    // Runs each row with both codes, so a builder that forgives too much fails just as one that
    // forgives too little.
    for (const CdbRow& row : cdbRows()) {
        for (DiskInterfaceReturnCode code : {DISK_ERROR_UNDERRUN, DISK_UNIT_ATTENTION}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(int(code)));
            answerAll(code);
            (void)testconsole::consoleOf([&] { EXPECT_EQ(row.call(buffer), maskedBy(row.eflags, code)); });
            // Neither code may cause a second attempt. For test unit ready this relies on the row
            // passing 0 as its second argument, which turns the waiting off.
            EXPECT_EQ(takeSent().size(), 1u);
        }
    }
}

TEST_F(DiskScsiCommands, DataOutCommandsSendTheCallersBytes)
{
    // The bytes run from 1 to 0x30, all different and none zero, so a shifted, shortened or zeroed
    // copy would show.
    for (UINT32 i = 0; i < 0x30; ++i) {
        buffer[i] = UINT8(i + 1);
    }
    answerAll(DISK_OK);
    ASSERT_EQ(diskSendDiagnosticBySlot(kSlot, 0x30, buffer, 0), DISK_OK);
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The recorded data may be longer than the request, so only a minimum is required. It also
    // keeps the iterators below in range.
    ASSERT_GE(sent[0].dataOut.size(), 0x30u);
    EXPECT_EQ(std::vector<UINT8>(sent[0].dataOut.begin(), sent[0].dataOut.begin() + 0x30),
              std::vector<UINT8>(buffer, buffer + 0x30));
}

// A drive without the matching capability gets no command, and the call still returns DISK_OK.
// Callers therefore cannot tell from the result whether the drive changed state.
TEST_F(DiskScsiCommands, StartStopUnitSendsPowerStatesOnlyToDrivesCapableOfThem)
{
    struct Row {
        DiskPowerState mode;
        DiskCapabilities capable;
        bool sends;
        // The power condition sits in the high four bits: 0x30 for standby, 0x20 for idle. Unused
        // when nothing is sent.
        UINT8 byte4;
    };
    const Row rows[] = {
        {DISK_POWER_STATE_STANDBY, 0, false, 0},
        {DISK_POWER_STATE_STANDBY, DISK_CAPABLE_STANDBY_MODE, true, 0x30},
        {DISK_POWER_STATE_IDLE, DISK_CAPABLE_STANDBY_MODE, false, 0},
        {DISK_POWER_STATE_IDLE, DISK_CAPABLE_IDLE_MODE, true, 0x20},
    };
    answerAll(DISK_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.mode));
        // Set before the call, since the capability decides whether the builder sends anything.
        // Idle with only the standby capability shows that one does not stand in for the other.
        config().capable = row.capable;
        EXPECT_EQ(diskScsiStartStopUnitBySlot(kSlot, row.mode, 0, 0), DISK_OK);
        std::vector<disktest::SentPacket> sent = takeSent();
        ASSERT_EQ(sent.size(), row.sends ? 1u : 0u);
        if (row.sends) {
            EXPECT_EQ(sent[0].packet.cdb[4], row.byte4);
        }
    }
    // This state has no start-stop command, so it is an error, unlike a state the drive merely
    // lacks.
    EXPECT_EQ(diskScsiStartStopUnitBySlot(kSlot, DISK_POWER_STATE_ON, 0, 0), DISK_ERROR);
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(DiskScsiCommands, LengthsBeyondTheCdbFieldAreRefusedUnsent)
{
    // As large as the longest length asked for, so that a builder which failed to refuse would
    // still stay inside the memory it was given.
    std::vector<UINT8> big(0x10000);
    // Each length is one more than its CDB field can hold: 0x10000 for the 16-bit fields, 256 for
    // mode sense's single byte. Cut to the field, both would become 0.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"inquiry", [&] { return diskScsiInquiryBySlot(kSlot, 0x80, 0x10000, big.data(), 0); }},
        {"log sense", [&] { return diskScsiLogSenseBySlot(kSlot, 0x2F, 0, 0, 0x10000, big.data(), 0); }},
        {"receive diagnostic", [&] { return diskReceiveDiagnosticBySlot(kSlot, 1, 0x10000, big.data(), 0); }},
        {"mode sense", [&] { return diskScsiModeSenseBySlot(kSlot, 0x1A, 0, 0, 256, big.data(), 0); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        std::string out = testconsole::consoleOf([&] { EXPECT_EQ(call(), DISK_ERROR_COMMAND_BAD_PARAMS); });
        // The text stops after 0x000 so that it fits both lengths, 0x00010000 and 0x00000100, when
        // printed with eight digits.
        EXPECT_NE(out.find("length too long: 0x000"), std::string::npos) << out;
        EXPECT_TRUE(takeSent().empty());
    }
}

// After a transfer error the aligned buffer that was given to the adapter is not freed, and
// nothing is copied back to the caller.
TEST_F(DiskScsiCommands, AFailedTransferKeepsItsBounceBufferAndSaysSo)
{
    memset(buffer, 0xAA, sizeof buffer);
    // The reply carries 0x11 bytes along with the error, so a copy made despite the failure would
    // overwrite the 0xAA pattern.
    answerAll(DISK_ERROR_CHANNEL_MEDIA, std::vector<UINT8>(64, 0x11));
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskScsiLogSenseBySlot(kSlot, 0x0D, 0, 0, 64, buffer, 0), DISK_ERROR_CHANNEL_MEDIA); });
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    char expected[160];
    // The address comes from the packet itself, so the message must name the very buffer the
    // adapter was given.
    snprintf(expected, sizeof expected,
             "diskScsiLogSenseBySlot: leaking aligned buffer %p because of status DISK_ERROR_CHANNEL_MEDIA(0x02)",
             sent[0].sgl.at(0).buffer);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(buffer[0], 0xAA) << "the caller's buffer is left alone";
}

// An unsupported command is handled differently from DISK_ERROR_CHANNEL_MEDIA: the error is still
// returned, but the aligned buffer is not leaked and its contents reach the caller.
TEST_F(DiskScsiCommands, AnUnsupportedCommandFreesItsBufferAndCopiesTheZeroedData)
{
    memset(buffer, 0xAA, sizeof buffer);
    answerAll(DISK_ERROR_UNSUPPORTED_COMMAND);
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskScsiLogSenseBySlot(kSlot, 0x0D, 0, 0, 64, buffer, 0), DISK_ERROR_UNSUPPORTED_COMMAND); });
    EXPECT_EQ(out.find("leaking"), std::string::npos) << out;
    // The reply has no data, so the zeros come from the builder's own buffer and replace the 0xAA
    // pattern.
    EXPECT_EQ(std::vector<UINT8>(buffer, buffer + 64), std::vector<UINT8>(64, 0));
    // The first byte past the requested 64 must keep its pattern, which shows that the copy stops
    // at the length asked for.
    EXPECT_EQ(buffer[64], 0xAA);
}

TEST_F(DiskScsiCommands, ReadCapacityReadsTheLastLbaAndSectorSize)
{
    // Both fields are big-endian. Bytes 4-7 read as 0x00011000, and the 1 in the upper half is
    // there to prove that it is dropped, leaving 0x1000.
    answerAll(DISK_OK, {0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x10, 0x00});
    UINT32 capacity = 1, sectorSize = 1;
    ASSERT_EQ(diskScsiCapacityBySlot(kSlot, &capacity, &sectorSize, 0), DISK_OK);
    EXPECT_EQ(capacity, 0x12345678u);
    EXPECT_EQ(sectorSize, 0x1000u) << "the low 16 bits of bytes 4-7";

    answerAll(DISK_ERROR_CHANNEL_MEDIA);
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskScsiCapacityBySlot(kSlot, &capacity, &sectorSize, 0), DISK_ERROR_CHANNEL_MEDIA); });
    // The values from the successful read above must not survive a failure: the outputs are
    // cleared, not left as they were.
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(sectorSize, 0u);
    EXPECT_NE(out.find("diskScsiCapacityBySlot: diskScsiCapacityBySlot leak buffer (errorCode = 2)"), std::string::npos)
        << out;
}

TEST_F(DiskScsiCommands, ReadCapacity16GivesTheProvisioningCapabilities)
{
    struct Row {
        UINT8 byte14;
        DiskCapabilities gained;
    };
    // Bit 0x80 reports provisioning and bit 0x40 that unmapped blocks read as zero. The second
    // counts only together with the first, so 0x40 alone gains nothing.
    const Row rows[] = {
        {0x00, 0},
        {0x40, 0},
        {0x80, DISK_CAPABLE_HAS_SCSI_LBP},
        {0xC0, DISK_CAPABLE_HAS_SCSI_LBP | DISK_CAPABLE_SCSI_UNMAP_TO_ZERO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.byte14));
        std::vector<UINT8> data(32, 0);
        // A big-endian 64-bit value that needs more than 32 bits, so a capacity cut to 32 bits
        // would be noticed.
        const UINT8 lastLba[8] = {0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89};
        memcpy(data.data(), lastLba, sizeof lastLba);
        data[14] = row.byte14;
        answerAll(DISK_OK, data);
        UINT64 capacity = 0;
        // Starts with an unrelated capability to show that new ones are added to the caller's
        // value and do not replace it.
        DiskCapabilities capable = DISK_CAPABLE_ATA_SMART;
        ASSERT_EQ(diskScsiCapacity64BySlot(kSlot, &capacity, &capable, 0), DISK_OK);
        EXPECT_EQ(capacity, 0x123456789ull);
        EXPECT_EQ(capable, DISK_CAPABLE_ATA_SMART | row.gained);
    }
}

TEST_F(DiskScsiCommands, UnmapGoesInPiecesOfTheMaximumRoundedToTheGranularity)
{
    DiskDriveConfiguration limits{};
    limits.maxFreeSizeInLBA = 4096;
    limits.optimalFreeSizeInLBA = 1000;
    answerAll(DISK_OK);
    // The maximum of 4096 is rounded down to a multiple of 1000, so 10000 blocks go as 4000, 4000
    // and the remaining 2000. The start lies just above 32 bits to test the full width of the
    // address.
    ASSERT_EQ(diskScsiFreeLbaBySlot(kSlot, 0x100000000ull, 10000, &limits, 0), DISK_OK);
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 3u);
    const UINT32 pieces[] = {4000, 4000, 2000};
    UINT64 start = 0x100000000ull;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::vector<UINT8>& list = sent[i].dataOut;
        ASSERT_GE(list.size(), 24u);
        // The header's data length leaves out its own two bytes: 24 - 2 = 22. The next word counts
        // the descriptors alone, one of 16 bytes.
        EXPECT_EQ(be16(&list[0]), 22u);
        EXPECT_EQ(be16(&list[2]), 16u);
        EXPECT_EQ(be64(&list[8]), start);
        EXPECT_EQ(be32(&list[16]), pieces[i]);
        EXPECT_EQ(sent[i].sgl.at(0).count, 1u);
        // Each piece must begin where the one before it ended, leaving no gap or overlap.
        start += pieces[i];
    }
}

// A maximum of 0 means no limit. The granularity alone causes no split or rounding: 12345 is no
// multiple of 1000 and is still sent whole.
TEST_F(DiskScsiCommands, UnmapWithoutAMaximumFreesTheRangeInOnePiece)
{
    DiskDriveConfiguration limits{};
    limits.optimalFreeSizeInLBA = 1000;
    answerAll(DISK_OK);
    ASSERT_EQ(diskScsiFreeLbaBySlot(kSlot, 50, 12345, &limits, 0), DISK_OK);
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(be64(&sent[0].dataOut[8]), 50u);
    EXPECT_EQ(be32(&sent[0].dataOut[16]), 12345u);
}

TEST_F(DiskScsiCommands, UnmapStopsAtTheFirstFailingPiece)
{
    DiskDriveConfiguration limits{};
    limits.maxFreeSizeInLBA = 100;
    int calls = 0;
    adapter.answer(kSlot, [&calls](const DiskIoTransferPacket&) -> std::optional<disktest::Answer> {
        disktest::Answer a;
        // Only the second command fails. With at most 100 blocks a piece, 1000 blocks would need
        // at least ten, so two packets show that the rest was dropped. The first piece has already
        // been freed by then.
        a.code = ++calls == 2 ? DISK_ERROR_CHANNEL_MEDIA : DISK_OK;
        return a;
    });
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskScsiFreeLbaBySlot(kSlot, 0, 1000, &limits, 0), DISK_ERROR_CHANNEL_MEDIA); });
    EXPECT_EQ(takeSent().size(), 2u);
    EXPECT_NE(out.find("leaking aligned buffer"), std::string::npos) << out;
}

// The second argument chooses between waiting for the drive and making a single attempt.
TEST_F(DiskScsiCommands, TestUnitReadyRetriesUntilTheDriveIsReady)
{
    int calls = 0;
    adapter.answer(kSlot, [&calls](const DiskIoTransferPacket&) -> std::optional<disktest::Answer> {
        disktest::Answer a;
        // The first two attempts fail and the third succeeds, hence three packets.
        a.code = ++calls < 3 ? DISK_ERROR_CHANNEL_MEDIA : DISK_OK;
        return a;
    });
    EXPECT_EQ(diskScsiTestUnitReadyBySlot(kSlot, 1, 0), DISK_OK);
    EXPECT_EQ(takeSent().size(), 3u);

    answerAll(DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(diskScsiTestUnitReadyBySlot(kSlot, 0, 0), DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(takeSent().size(), 1u) << "without the time-out one attempt";

    // With waiting on, this code still ends the loop at once and is returned unchanged.
    answerAll(DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(diskScsiTestUnitReadyBySlot(kSlot, 1, 0), DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(takeSent().size(), 1u) << "an absent drive is not waited for";
}

TEST_F(DiskScsiCommands, TestUnitReadyGivesUpWhenItsHundredSecondsRunOut)
{
    answerAll(DISK_ERROR_CHANNEL_MEDIA);
    // Speeds up the clock so that the test need not wait the full time. It is set back before the
    // first check, because a failed assertion would leave the function early and keep the scale
    // for later tests.
    vx::clockScaleSet(100);
    DiskInterfaceReturnCode code = diskScsiTestUnitReadyBySlot(kSlot, 1, 0);
    vx::clockScaleSet(1);
    EXPECT_EQ(code, DISK_ERROR_ACCESS_TIMEOUT);
    std::vector<disktest::SentPacket> sent = takeSent();
    // The number of attempts depends on timing, so only a repeat is required.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().packet.timeout, kScsiTestUnitReadySeconds);
    for (size_t i = 1; i < sent.size(); ++i) {
        // Equal values are allowed, as two attempts can fall within the same second.
        EXPECT_LE(sent[i].packet.timeout, sent[i - 1].packet.timeout) << "each attempt gets the seconds left";
    }
    // Even the last attempt is sent with at least one second, not with a limit of 0.
    EXPECT_GE(sent.back().packet.timeout, 1u);
}

TEST_F(DiskScsiCommands, SupportedPageListsAreSearchedInOrder)
{
    // Four page codes follow the 4-byte header: 0x00, 0x80, 0x83 and 0xB0. They ascend, so the
    // search for 0x86 can end at 0xB0.
    answerAll(DISK_OK, {0x00, 0x00, 0x00, 0x04, 0x00, 0x80, 0x83, 0xB0});
    EXPECT_EQ(diskScsiCheckSupportedVpdPageBySlot(kSlot, 0x83, 0), DISK_OK);
    EXPECT_EQ(diskScsiCheckSupportedVpdPageBySlot(kSlot, 0x86, 0), DISK_ERROR) << "passed by a greater page";
    EXPECT_EQ(diskScsiCheckSupportedVpdPageBySlot(kSlot, 0xB2, 0), DISK_ERROR) << "beyond the list";
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 3u);
    // Page 0x00 is the list itself. The length 0x0104 = 260 leaves room for the header and 256
    // page codes.
    EXPECT_EQ(cdbOf(sent[0].packet), (std::vector<UINT8>{0x12, 0x01, 0x00, 0x01, 0x04, 0}));

    answerAll(DISK_ERROR_DISK_NOT_PRESENT);
    // A failed read of the list comes back as DISK_ERROR_CHANNEL_MEDIA, whatever this reply said.
    // DISK_ERROR is what a page missing from the list gives.
    EXPECT_EQ(diskScsiCheckSupportedVpdPageBySlot(kSlot, 0x83, 0), DISK_ERROR_CHANNEL_MEDIA);

    // The log page list's length is the 16-bit word at bytes 2-3.
    answerAll(DISK_OK, {0x00, 0x00, 0x00, 0x03, 0x00, 0x0D, 0x2F, 0x30});
    EXPECT_EQ(diskScsiCheckSupportedLogSensePageBySlot(kSlot, 0x2F, 0), DISK_OK);
    // The length 3 covers 0x00, 0x0D and 0x2F. The 0x30 byte lies just past the list and must not
    // be matched.
    EXPECT_EQ(diskScsiCheckSupportedLogSensePageBySlot(kSlot, 0x30, 0), DISK_ERROR);
    EXPECT_EQ(diskScsiCheckSupportedLogSensePageBySlot(kSlot, 0x10, 0), DISK_ERROR);
}

TEST_F(DiskScsiCommands, PowerConditionShowsEachSetOfValuesUntilOneFails)
{
    // A 4-byte header and a 40-byte page. Both length bytes leave out what comes up to and
    // including themselves: 44 - 1 = 43 for the header, 40 - 2 = 0x26 for the page.
    std::vector<UINT8> page(44, 0);
    page[0] = 43; // mode data length
    page[4] = 0x1A;
    page[5] = 0x26;      // the long form of the page
    page[4 + 3] = 0x02;  // IDLE_A
    page[4 + 7] = 0x64;  // idle A timer
    page[4 + 39] = 0x40; // FIDCPC 1
    std::vector<UINT8> controls;
    adapter.answer(kSlot, [&](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        // Rebuilds the control value that the mode sense row of cdbRows takes apart: 0x08 from
        // byte 1 and the top two bits of byte 2. A request with 0x08 and 0x5A gives 8 | 1 = 9.
        controls.push_back(UINT8(p.cdb[1] | p.cdb[2] >> 6));
        disktest::Answer a;
        // The request has been recorded just above, so a size of 4 means that the fourth one
        // fails.
        a.code = controls.size() == 4 ? DISK_ERROR_CHANNEL_MEDIA : DISK_OK;
        a.dataIn = page;
        return a;
    });
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskScsiModeSensePowerConditionBySlot(kSlot, 0), DISK_ERROR_CHANNEL_MEDIA); });
    // The order is changeable, current, default, saved. The fourth request is sent but fails.
    EXPECT_EQ(controls, (std::vector<UINT8>{9, 8, 10, 11}));
    for (const char* line :
         {"Power Condition Change", "Power Condition Current", "Power Condition Default", "Received 0x2C (44) Bytes:\n",
          "PCMP_IDLE_A: 1\n", "PCMP_STANDBY_Z: 0\n", "idleAConditionTimer: 0x0064\n", "PCMP_CONTROLS_FIDCPC: 1\n",
          "diskScsiModeSensePowerConditionBySlot: status: DISK_ERROR_CHANNEL_MEDIA(0x02)\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // A heading is printed only once its values have arrived, so the failed set leaves none.
    EXPECT_EQ(out.find("Power Condition Saved"), std::string::npos) << out;
}

TEST_F(DiskScsiCommands, ATracedUnmapShowsItsParameterList)
{
    DiskDriveConfiguration limits{};
    answerAll(DISK_OK);
    // The last argument, 0 in the other tests, turns on the trace, which reports the status even
    // on success. The empty limits keep the range in one piece, so one descriptor is shown, with
    // lengths 0x16 = 22 and 0x10 = 16.
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskScsiFreeLbaBySlot(kSlot, 0x123456789ull, 100, &limits, 1), DISK_OK); });
    for (const char* line :
         {"Descriptor for range 0x0000000123456789 length 0x00000064\n", "paramList.header.dataLengthInBytes = 0x16\n",
          "paramList.header.descriptorDataLengthInBytes = 0x10\n", "paramList.descriptor.lbaCount = 0x00000064\n",
          "paramList", "diskScsiFreeLbaBySlot: status: DISK_OK(0x00)\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}
