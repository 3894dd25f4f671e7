/*
 * Runs the ATA command builders against a simulated disk and checks both the packet that reaches
 * the adapter and, for trims, the bytes left in the disk's image. A command goes out either as a
 * plain task file, which the disk executes, or, once a flag puts the drive behind a SCSI layer, as
 * a pass-through CDB that the test answers itself. takeSent hands over the packets recorded since
 * the last call, so a test that loops has to call it in each round. Trims get the closest look: a
 * run of sectors is cut into ranges, packed into 512-byte blocks and spread over as many commands
 * as the drive's limit asks for. Later fixtures swap in scripted logs, a drive with 4096-byte
 * sectors and a drive configured from its own IDENTIFY data.
 */
#include "kernel/disk/diskAtaCommands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskRequest.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/edrLib.h"
#include "tests/kernel/disk/DiskCommandTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/TestTask.h"

using namespace diskcommandtest;

namespace {

// Chosen to need four ranges: three of 65535 sectors make 196605, and 3395 are left for the last.
constexpr UINT32 kTrimTo512 = 200000;

// The helpers unpack a sent table and reach the image file without going through the driver, so a
// command and its effect can be checked apart.
class DiskAtaCommands : public DiskCommandTest {
protected:
    // A trim of `length` sectors from `start` with room for `maxTrimLbas`
    // blocks of ranges per command.
    static DiskDriveConfiguration trimLimits(UINT32 sectorSize, UINT32 maxTrimLbas)
    {
        // Fields not set below stay zero; the tests that use this pass limits of their own and do
        // not depend on what the drive reports.
        DiskDriveConfiguration c{};
        c.sectorSize = UINT16(sectorSize);
        c.maxTrimLbas = maxTrimLbas;
        return c;
    }

    // The ranges of a table as sent: {lba, length} for each entry in use.
    static std::vector<std::pair<UINT64, UINT32>> rangesOf(const std::vector<UINT8>& table)
    {
        std::vector<std::pair<UINT64, UINT32>> ranges;
        // Entries are 8 bytes each; a tail shorter than that is not looked at.
        for (size_t at = 0; at + 8 <= table.size(); at += 8) {
            UINT64 entry = le64(&table[at]);
            // The top 16 bits hold the length and the low 48 the start. 0x0D43000000030FFD gives
            // length 0xD43 = 3395 at sector 0x30FFD = 200701. A zero length marks padding, which
            // is left out.
            if ((entry >> 48) != 0) {
                ranges.emplace_back(entry & 0xFFFFFFFFFFFFull, UINT32(entry >> 48));
            }
        }
        return ranges;
    }

    // For the direct route only. The count is the number of 512-byte blocks of ranges, not of
    // sectors trimmed, and the LBA is 0 because the addresses travel in the table.
    void expectTrimTaskFile(const DiskIoTransferPacket& p, UINT16 blocks)
    {
        EXPECT_EQ(p.command, ATA_CMD_DATA_SET_MANAGEMENT);
        EXPECT_EQ(p.feature, kAtaDsmTrim);
        EXPECT_EQ(p.count, blocks);
        EXPECT_EQ(p.lba, 0u);
        EXPECT_EQ(p.device, kAtaDeviceLba);
    }

    // Holds for both routes, since the data part is the same. A failed ASSERT leaves only this
    // helper, so the calling test goes on.
    void expectTrimPacket(const disktest::SentPacket& sent, UINT16 blocks)
    {
        const std::vector<DiskSglElement>& list = sent.sgl;
        EXPECT_EQ(sent.packet.dir, DMA_TO_DEVICE);
        EXPECT_EQ(sent.packet.dataLengthInBytes, blocks * 512u);
        EXPECT_EQ(sent.packet.timeout, 28u);
        EXPECT_EQ(sent.dataOut.size(), blocks * 512u);
        ASSERT_EQ(list.size(), 1u);
        // The element counts in units of 512 bytes: two blocks are a count of 2 and 1024 bytes of
        // data.
        EXPECT_EQ(list[0].count, blocks);
    }

    // Writes a pattern straight into the drive's image, below its cache.
    void patternOnImage(UINT64 byteOffset)
    {
        int fd = open(adapter.imagePath(kSlot).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Nonzero bytes, so that zeros read back later can only come from the trim.
        std::vector<UINT8> pattern(4096, 0xC3);
        ASSERT_EQ(pwrite(fd, pattern.data(), pattern.size(), off_t(byteOffset)), ssize_t(pattern.size()));
        close(fd);
    }

    std::vector<UINT8> imageBytes(UINT64 byteOffset, size_t bytes)
    {
        // Prefilled with 0xEE, so a read that fails or falls short cannot pass for trimmed, zeroed
        // sectors.
        std::vector<UINT8> data(bytes, 0xEE);
        int fd = open(adapter.imagePath(kSlot).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pread(fd, data.data(), bytes, off_t(byteOffset)), ssize_t(bytes));
        close(fd);
        return data;
    }

    // Expected values are taken from the simulated disk at run time, which keeps the tests free of
    // a particular model or capacity.
    vx::SataDiskIdentity identity()
    {
        vx::SataDiskIdentity id;
        EXPECT_EQ(vx::sataDiskIdentityGet(int(kSlot), &id), OK);
        return id;
    }

    // The driver asserts that addresses and sizes are whole cache lines, so a plain byte array
    // without this alignment could stop the test.
    alignas(32) UINT8 buffer[512] = {};
};

// A range length has 16 bits, so 65535 is the most one entry takes; each start is the previous
// start plus 65535.
const std::vector<std::pair<UINT64, UINT32>> kTrim200000Ranges = {
    {0x1000, 65535}, {0x1000 + 65535, 65535}, {0x1000 + 131070, 65535}, {0x1000 + 196605, 3395}};

// What a builder puts in the task file, run on the simulated disk.
struct TaskFileRow {
    const char* name;
    // Gets the fixture's buffer; the rows without data ignore it.
    std::function<DiskInterfaceReturnCode(UINT8* buffer)> call;
    UINT8 command;
    UINT16 feature;
    UINT16 count;
    UINT64 lba;
    DiskDmaDataDir dir;
    // In bytes; 0 also means that the packet must carry no scatter-gather element.
    UINT32 length;
};

const std::vector<TaskFileRow>& taskFileRows()
{
    // All SMART rows share LBA 0xC24F00: C2h and 4Fh are the signature the ATA standard requires,
    // and the feature picks the subcommand. The SET FEATURES rows expect a to-device direction
    // with no data, so the direction alone does not say whether data moves.
    static const std::vector<TaskFileRow> rows = {
        {"identify", [](UINT8* b) { return diskSATAInquiryBySlot(kSlot, b, 0); }, 0xEC, 0, 0, 0, DMA_FROM_DEVICE, 512},
        {"smart disable", [](UINT8*) { return diskSATAEnableSmartBySlot(kSlot, 0, 0); }, 0xB0, 0xD9, 0, 0xC24F00,
         DMA_NONE, 0},
        {"smart enable", [](UINT8*) { return diskSATAEnableSmartBySlot(kSlot, 1, 0); }, 0xB0, 0xD8, 0, 0xC24F00,
         DMA_NONE, 0},
        {"smart read data", [](UINT8* b) { return diskSATAReadSmartBySlot(kSlot, b, 0); }, 0xB0, 0xD0, 1, 0xC24F00,
         DMA_FROM_DEVICE, 512},
        {"smart read log", [](UINT8* b) { return diskSATAReadSmartLogBySlot(kSlot, 0, b, 512, 0); }, 0xB0, 0xD5, 1,
         0xC24F00, DMA_FROM_DEVICE, 512},
        {"read log ext", [](UINT8* b) { return diskSATAReadGPLogBySlot(kSlot, 0, 0, b, 512, 0); }, 0x2F, 0, 1, 0,
         DMA_FROM_DEVICE, 512},
        {"write cache on", [](UINT8*) { return diskSATASetFeaturesBySlot(kSlot, ATA_FEAT_ENABLE_WCACHE, 0); }, 0xEF,
         0x02, 0, 0, DMA_TO_DEVICE, 0},
        {"look-ahead off", [](UINT8*) { return diskSATASetFeaturesBySlot(kSlot, ATA_FEAT_DISABLE_LOOK, 0); }, 0xEF,
         0x55, 0, 0, DMA_TO_DEVICE, 0},
        {"idle", [](UINT8*) { return diskSATAPowerModeBySlot(kSlot, DISK_POWER_STATE_IDLE, 3, 0); }, 0xE1, 0, 0, 0,
         DMA_NONE, 0},
        {"standby", [](UINT8*) { return diskSATAPowerModeBySlot(kSlot, DISK_POWER_STATE_STANDBY, 3, 0); }, 0xE0, 0, 0,
         0, DMA_NONE, 0},
    };
    return rows;
}

} // namespace

TEST_F(DiskAtaCommands, EachBuilderSendsItsTaskFileDirectlyAndTheDiskRunsIt)
{
    // Without this bit the log read must use command 0x2F; with it the DMA form would be sent and
    // the "read log ext" row would not match.
    config().capable &= ~DISK_CAPABLE_ATA_GPL_DMA;
    for (const TaskFileRow& row : taskFileRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(buffer), DISK_OK);
        std::vector<disktest::SentPacket> sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        const DiskIoTransferPacket& p = sent[0].packet;
        // A CDB length of 0 marks a plain task file; the pass-through route sends 16 or 12 bytes.
        EXPECT_EQ(p.cdbLength, 0u);
        EXPECT_EQ(p.command, row.command);
        EXPECT_EQ(p.feature, row.feature);
        EXPECT_EQ(p.count, row.count);
        EXPECT_EQ(p.lba, row.lba);
        EXPECT_EQ(p.dir, row.dir);
        EXPECT_EQ(p.dataLengthInBytes, row.length);
        EXPECT_EQ(p.timeout, 28u);
        EXPECT_EQ(p.numSglElements, row.length == 0 ? 0u : 1u);
    }
}

TEST_F(DiskAtaCommands, GeneralPurposeLogsAreReadByDmaWhenTheDriveCanAndAddressPageAndLog)
{
    config().capable |= DISK_CAPABLE_ATA_GPL_DMA;
    // 1024 bytes are two 512-byte blocks, which is the count expected below.
    std::vector<UINT8> data(1024);
    (void)diskSATAReadGPLogBySlot(kSlot, 0x04, 0x0102, data.data(), 1024, 0); // the packet sent is what counts
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].packet.command, ATA_CMD_READ_LOG_DMA_EXT);
    EXPECT_EQ(sent[0].packet.lba, 0x0102u * 256 + 4);
    EXPECT_EQ(sent[0].packet.count, 2u);
}

TEST_F(DiskAtaCommands, PowerModesWithoutAnAtaCommandSendNothing)
{
    // These modes succeed without a command, so DISK_OK here does not mean the drive was asked.
    for (DiskPowerState mode : {DISK_POWER_STATE_START, DISK_POWER_STATE_STOP, DISK_POWER_STATE_ACTIVE}) {
        EXPECT_EQ(diskSATAPowerModeBySlot(kSlot, mode, 0, 0), DISK_OK);
    }
    EXPECT_EQ(diskSATATestUnitReadyBySlot(kSlot, 1, 0), DISK_OK);
    // One check at the end covers every call above, as nothing has been taken from the record in
    // between.
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(DiskAtaCommands, IdentifyReadsTheDrivesOwnIdentity)
{
    // A fill that is neither text nor zero, so bytes the drive did not deliver would show up in
    // the model or the capacity.
    memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(diskSATAInquiryBySlot(kSlot, buffer, 0), DISK_OK);
    std::string model;
    for (int word = 27; word <= 46; ++word) {
        // The model fills words 27 to 46, two characters a word with the first in the high byte,
        // hence the odd byte before the even one.
        model += char(buffer[2 * word + 1]);
        model += char(buffer[2 * word]);
    }
    // The field is padded with blanks up to 40 characters, while the identity holds the bare name.
    model.erase(model.find_last_not_of(' ') + 1);
    vx::SataDiskIdentity id = identity();
    EXPECT_EQ(model, id.model);
    UINT64 capacity = 0;
    // Words 100 to 103 hold the sector count with the lowest word first, so the loop starts at the
    // top and shifts down.
    for (int word = 103; word >= 100; --word) {
        capacity = capacity << 16 | (UINT64(buffer[2 * word + 1]) << 8 | buffer[2 * word]);
    }
    EXPECT_EQ(capacity, id.capacity);
}

TEST_F(DiskAtaCommands, SmartDataCarriesTheDrivesAttributes)
{
    ASSERT_EQ(diskSATAEnableSmartBySlot(kSlot, 1, 0), DISK_OK);
    ASSERT_EQ(diskSATAReadSmartBySlot(kSlot, buffer, 0), DISK_OK);
    vx::SataDiskIdentity id = identity();
    // An empty attribute list would let the loop below pass without comparing anything.
    ASSERT_FALSE(id.attributes.empty());
    // The table starts at byte 2 and has room for 30 entries of 12 bytes. Attribute 1, for
    // example, has its id at byte 14 and its value at byte 17.
    for (size_t i = 0; i < id.attributes.size() && i < 30; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(buffer[2 + 12 * i], id.attributes[i].id);
        EXPECT_EQ(buffer[2 + 12 * i + 3], id.attributes[i].value);
    }
}

TEST_F(DiskAtaCommands, SmartLogDirectoryGivesEachLogsPages)
{
    // 99 is neither of the expected answers, so a call that leaves the output alone is noticed.
    UINT32 pages = 99;
    ASSERT_EQ(diskSATACheckSupportedSmartLogBySlot(kSlot, 1, &pages, 0), DISK_OK);
    EXPECT_EQ(pages, 1u);
    // A log the drive does not have is no error: the call succeeds and reports 0 pages.
    ASSERT_EQ(diskSATACheckSupportedSmartLogBySlot(kSlot, 6, &pages, 0), DISK_OK);
    EXPECT_EQ(pages, 0u);
}

TEST_F(DiskAtaCommands, TrimOfA512ByteDriveFitsFourRangesInOneBlock)
{
    // Covers the last 8 sectors of the run, which belong to the fourth range; they turn to zero
    // only if the drive worked through the table to its last entry.
    patternOnImage((0x1000 + kTrimTo512 - 8) * 512ull);
    DiskDriveConfiguration limits = trimLimits(512, 1);
    ASSERT_EQ(diskSATAFreeLbaBySlot(kSlot, 0x1000, kTrimTo512, &limits, 0), DISK_OK);
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].packet.cdbLength, 0u);
    expectTrimTaskFile(sent[0].packet, 1);
    expectTrimPacket(sent[0], 1);
    ASSERT_EQ(sent[0].dataOut.size(), 512u);
    EXPECT_EQ(rangesOf(sent[0].dataOut), kTrim200000Ranges);
    EXPECT_EQ(imageBytes((0x1000 + kTrimTo512 - 8) * 512ull, 4096), std::vector<UINT8>(4096, 0))
        << "the drive freed the last range";
}

TEST_F(DiskAtaCommands, TrimBehindAScsiLayerGoesThroughPassThrough)
{
    for (DiskFlags flag : {DISK_FLAG_DRIVE_SCSI_ATA, DISK_FLAG_DRIVE_STP_DRIVE}) {
        SCOPED_TRACE(flag);
        (void)diskChangeDiskFlags(kSlot, flag, 0);
        // The replies are scripted here, so the test looks at the packet and not at the image.
        answerAll(DISK_OK);
        DiskDriveConfiguration limits = trimLimits(512, 1);
        ASSERT_EQ(diskSATAFreeLbaBySlot(kSlot, 0x1000, kTrimTo512, &limits, 0), DISK_OK);
        (void)diskChangeDiskFlags(kSlot, 0, flag);
        std::vector<disktest::SentPacket> sent = takeSent();
        ASSERT_EQ(sent.size(), 1u);
        // 0x85 is the 16-byte ATA pass-through. 0x0D asks for DMA (protocol 6, shifted left by
        // one) with 48-bit registers, and 0x06 for a transfer to the device, counted in blocks by
        // the count field. Then come feature 1, count 1, a zero LBA, device 0x40 and command 0x06.
        EXPECT_EQ(cdbOf(sent[0].packet),
                  (std::vector<UINT8>{0x85, 0x0D, 0x06, 0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x40, 0x06, 0}));
        expectTrimPacket(sent[0], 1);
        EXPECT_EQ(rangesOf(sent[0].dataOut), kTrim200000Ranges);
    }
}

TEST_F(DiskAtaCommands, TrimSendsAsManyBlocksAsTheDriveTakesAndNoneWithoutRanges)
{
    struct Row {
        UINT32 length;
        UINT32 maxTrimLbas;
        // Each command's table has the same size: the blocks needed in all, but no more than the
        // limit. For 129 ranges and a limit of 2, the first command carries 128 ranges and the
        // second a single one, still in 2 blocks.
        std::vector<UINT16> blocks; // per command
    };
    // 65 ranges fill two blocks; a limit of 0 is taken as one block.
    const Row rows[] = {
        {65535 * 65, 8, {2}}, {65535 * 65, 1, {1, 1}}, {65535 * 65, 0, {1, 1}}, {65535 * 129, 2, {2, 2}}, {0, 8, {}},
    };
    (void)diskChangeDiskFlags(kSlot, DISK_FLAG_DRIVE_SCSI_ATA, 0);
    answerAll(DISK_OK);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.maxTrimLbas);
        DiskDriveConfiguration limits = trimLimits(512, row.maxTrimLbas);
        ASSERT_EQ(diskSATAFreeLbaBySlot(kSlot, 0, row.length, &limits, 0), DISK_OK);
        std::vector<disktest::SentPacket> sent = takeSent();
        ASSERT_EQ(sent.size(), row.blocks.size());
        // Carries the expected start from one range to the next and across commands, so a gap or
        // an overlap fails at the range where it begins.
        UINT64 next = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Bytes 5 and 6 of the CDB hold the block count, high byte first.
            EXPECT_EQ(be16(&sent[i].packet.cdb[5]), row.blocks[i]);
            expectTrimPacket(sent[i], row.blocks[i]);
            for (const auto& [lba, length] : rangesOf(sent[i].dataOut)) {
                EXPECT_EQ(lba, next);
                next += length;
            }
        }
        EXPECT_EQ(next, row.length) << "every sector trimmed exactly once";
    }
}

TEST_F(DiskAtaCommands, AFailedTrimStopsAndKeepsItsTable)
{
    (void)diskChangeDiskFlags(kSlot, DISK_FLAG_DRIVE_SCSI_ATA, 0);
    answerAll(DISK_ERROR_CHANNEL_MEDIA);
    // 65 ranges with one block per command would take two commands, so a single packet below
    // proves that the first failure ended the trim.
    DiskDriveConfiguration limits = trimLimits(512, 1);
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskSATAFreeLbaBySlot(kSlot, 0, 65535 * 65, &limits, 0), DISK_ERROR_CHANNEL_MEDIA); });
    EXPECT_NE(out.find("diskSATAFreeLbaBySlot: diskSATAFreeLbaBySlot leak buffer (errorCode = 2)"), std::string::npos)
        << out;
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].sgl.size(), 1u);
    // The adapter may still read the table: it stays allocated, holding
    // what was sent.
    const auto* table = static_cast<const UINT8*>(sent[0].sgl[0].buffer);
    EXPECT_EQ(std::vector<UINT8>(table, table + sent[0].dataOut.size()), sent[0].dataOut);
}

TEST_F(DiskAtaCommands, MicrocodeCountsItsBlocksFromTheImageSize)
{
    std::vector<UINT8*> pieces;
    // Three pieces of 100 blocks make up the 300-block image; the rows share them, so they are
    // freed only after the last call.
    DiskSglElement sgl[3];
    for (DiskSglElement& e : sgl) {
        pieces.push_back(static_cast<UINT8*>(aligned_alloc(32, 100 * 512)));
        e = {100, pieces.back()};
    }
    struct Row {
        DiskCapabilities capable;
        DiskInterfaceReturnCode code;
        int command; // -1: nothing sent
    };
    const Row rows[] = {
        {DISK_CAPABLE_ATA_MICROCODE_UPDATE_DMA, DISK_OK, ATA_CMD_DOWNLOAD_MICROCODE_DMA},
        {DISK_CAPABLE_ATA_MICROCODE_UPDATE, DISK_OK, ATA_CMD_DOWNLOAD_MICROCODE},
        {0, DISK_ERROR, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // Replaces all capabilities, leaving the one under test or none; with none the download
        // must fail before anything is sent.
        config().capable = row.capable;
        (void)testconsole::consoleOf(
            [&] { EXPECT_EQ(diskSATADownloadMicrocodeBySlot(kSlot, 300 * 512, 3, sgl, 0), row.code); });
        std::vector<disktest::SentPacket> sent = takeSent();
        ASSERT_EQ(sent.size(), row.command < 0 ? 0u : 1u);
        if (row.command < 0) {
            continue;
        }
        const DiskIoTransferPacket& p = sent[0].packet;
        EXPECT_EQ(p.command, row.command);
        EXPECT_EQ(p.feature, SATA_MICROCODE_DOWNLOAD_AND_ACTIVATE);
        // The block count is split over two fields: 300 is 0x12C, so the count gets 0x2C = 44 and
        // the LBA gets 1.
        EXPECT_EQ(p.count, 300u & 0xFF);
        EXPECT_EQ(p.lba, 300u >> 8);
        EXPECT_EQ(p.dataLengthInBytes, 300u * 512);
        EXPECT_EQ(p.numSglElements, 3u);
    }
    config().capable = DISK_CAPABLE_ATA_MICROCODE_UPDATE_DMA;
    (void)testconsole::consoleOf([&] {
        // One byte short of 300 blocks: a size that is not a multiple of 512 is refused and no
        // packet leaves.
        EXPECT_EQ(diskSATADownloadMicrocodeBySlot(kSlot, 300 * 512 - 1, 3, sgl, 0), DISK_ERROR_COMMAND_BAD_PARAMS);
    });
    EXPECT_TRUE(takeSent().empty());
    for (UINT8* p : pieces) {
        free(p);
    }
}

TEST_F(DiskAtaCommands, AGeneralPurposeLogReadOfPartOfACacheLineStopsTheCallingTask)
{
    // The mode is global, so the value found here is put back at the end of the test.
    BOOL labMode = vx::edrIsDebugMode();
    vx::edrSystemDebugModeSet(TRUE); // the stopped task is kept, the unit not brought down
    // Has to be in place before the task starts. Capturing around the call itself would not work,
    // because the call does not return.
    launchtest::StdoutCapture capture;
    // The task stops inside the call: it never answers.
    test::StoppableTask task([&] { (void)diskSATAReadGPLogBySlot(kSlot, 0, 0, buffer, 500, 0); });
    // The message is read only once the task has stopped; reading sooner could miss it.
    ASSERT_TRUE(task.waitStopped());
    std::string out = capture.text();
    // 0x1f4 is the requested size of 500 bytes: 15 lines of 32 bytes and 20 bytes over.
    EXPECT_NE(out.find("ASSERTION FAILED (KESP-55): address or size 0x1f4 not a multiple of cacheline"),
              std::string::npos)
        << out;
    EXPECT_FALSE(task.finished());
    // The check comes before the packet is sent, so the drive sees nothing of the refused read.
    EXPECT_TRUE(takeSent().empty());
    vx::edrSystemDebugModeSet(labMode);
}

// --- Logs of a drive behind a SCSI layer, answered by the case ---

namespace {

// A drive's logs as pass-through commands reach it: GPL reads in 16-byte
// CDBs (log in byte 8, page in byte 7), SMART READ LOG in 12-byte ones
// (log in byte 5, blocks in byte 4).
class DiskAtaLogs : public DiskAtaCommands {
protected:
    void SetUp() override
    {
        // Goes first because the lines after it use the adapter and the slot that the base
        // fixtures set up.
        DiskAtaCommands::SetUp();
        (void)diskChangeDiskFlags(kSlot, DISK_FLAG_DRIVE_SCSI_ATA, 0);
        // The maps are looked up at each command, so a test may change a log between two calls and
        // the next read sees it.
        adapter.answer(kSlot, [this](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
            disktest::Answer a;
            // The CDB length alone tells the two kinds of read apart, and it decides which bytes
            // hold the log, the page and the count.
            bool gpl = p.cdbLength == 16;
            UINT8 log = gpl ? p.cdb[8] : p.cdb[5];
            UINT32 page = gpl ? p.cdb[7] : 0;
            UINT32 blocks = gpl ? be16(&p.cdb[5]) : p.cdb[4];
            const auto& logs = gpl ? gplLogs : smartLogs;
            // A log missing from the map answers with a media error, which is how a test plays a
            // drive without that log.
            if (logs.count(log) == 0) {
                a.code = DISK_ERROR_CHANNEL_MEDIA;
                return a;
            }
            const std::vector<UINT8>& all = logs.at(log);
            // Both ends are cut to the log's size, so a read past the end returns less data or
            // none. Asking for 5 blocks from page 3 of a 4-page log gives bytes 1536 to 2048.
            a.dataIn.assign(all.begin() + std::min<size_t>(all.size(), page * 512),
                            all.begin() + std::min<size_t>(all.size(), (page + blocks) * 512));
            return a;
        });
    }

    // Both directories: the version in word 0, a log's pages at byte 2n.
    static std::vector<UINT8> directory(UINT16 version, UINT8 log, UINT8 pages)
    {
        std::vector<UINT8> d(512, 0);
        d[0] = UINT8(version);
        // Log 4 has its page count at byte 8. Only the low byte is set, so the count cannot exceed
        // 255.
        d[2 * log] = pages;
        return d;
    }

    // Keyed by log address, each value holding the log's pages of 512 bytes one after the other;
    // address 0 is the directory.
    std::map<UINT8, std::vector<UINT8>> gplLogs;
    std::map<UINT8, std::vector<UINT8>> smartLogs;
};

} // namespace

TEST_F(DiskAtaLogs, DeviceStatisticsPagesComeFromTheGeneralPurposeLog)
{
    // Both kinds of log are offered, but only the general purpose one has data here, so the right
    // answer has to come from there.
    config().capable = DISK_CAPABLE_ATA_GPL | DISK_CAPABLE_ATA_SMART_LOGS;
    gplLogs[0] = directory(1, 4, 8);
    std::vector<UINT8> statistics(8 * 512, 0);
    statistics[0] = 0x80;
    statistics[9 + 3] = 5;
    gplLogs[4] = statistics;
    UINT32 pagePages = 99;
    ASSERT_EQ(diskSATACheckSupportedDeviceStatisticsPageBySlot(kSlot, 3, &pagePages, 0), DISK_OK);
    EXPECT_EQ(pagePages, 5u);

    // Clears the byte that marked the list valid. The second call must read the log again to
    // notice, and it still returns DISK_OK, with 0 pages.
    gplLogs[4][0] = 0;
    ASSERT_EQ(diskSATACheckSupportedDeviceStatisticsPageBySlot(kSlot, 3, &pagePages, 0), DISK_OK);
    EXPECT_EQ(pagePages, 0u) << "a page list not marked valid";
}

TEST_F(DiskAtaLogs, AGeneralPurposeDirectoryOfTheWrongVersionIsRefused)
{
    config().capable = DISK_CAPABLE_ATA_GPL;
    gplLogs[0] = directory(2, 4, 8);
    UINT32 pages = 99;
    std::string out =
        testconsole::consoleOf([&] { EXPECT_EQ(diskSATACheckSupportedGPLLogBySlot(kSlot, 4, &pages, 0), DISK_ERROR); });
    // The output is set to 0 on failure as well, so a caller does not keep an old page count.
    EXPECT_EQ(pages, 0u);
    EXPECT_NE(out.find("diskSATACheckSupportedGPLLogBySlot: Invalid GPL Version number 0x0002, expected 0x0001"),
              std::string::npos)
        << out;
}

TEST_F(DiskAtaLogs, ASmartDirectoryWithoutVersionOffersOnlyTheSummaryLog)
{
    // With version 0 the 8 pages given for log 4 must be ignored, while log 1 counts as one page
    // although the directory has nothing for it.
    smartLogs[0] = directory(0, 4, 8);
    UINT32 pages = 99;
    ASSERT_EQ(diskSATACheckSupportedSmartLogBySlot(kSlot, 1, &pages, 0), DISK_OK);
    EXPECT_EQ(pages, 1u);
    ASSERT_EQ(diskSATACheckSupportedSmartLogBySlot(kSlot, 4, &pages, 0), DISK_OK);
    EXPECT_EQ(pages, 0u);
}

TEST_F(DiskAtaLogs, SmartLogPagesAreReadFromTheStartAndTheWantedOnesKept)
{
    // Only SMART logs are available, so the request below, which allows both ways, has to settle
    // for the second.
    config().capable = DISK_CAPABLE_ATA_SMART_LOGS;
    smartLogs[0] = directory(1, 4, 4);
    std::vector<UINT8> log(4 * 512);
    for (size_t i = 0; i < log.size(); ++i) {
        // Every page is filled with its own number plus one, so a read from the wrong page shows
        // in the comparison.
        log[i] = UINT8(i / 512 + 1);
    }
    smartLogs[4] = log;
    UINT8* pages = nullptr;
    ASSERT_EQ(diskSATAReadLogPageBySlot(kSlot, kAtaLogTryGpl | kAtaLogTrySmart | 4, 2, 2, &pages, 0), DISK_OK);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(std::vector<UINT8>(pages, pages + 1024), std::vector<UINT8>(log.begin() + 1024, log.begin() + 2048));
    // The call allocates the pages and the caller owns them.
    free(pages);
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_FALSE(sent.empty());
    // SMART READ LOG has no page field, so pages 2 and 3 can only be had by reading all four
    // blocks and dropping the first two.
    EXPECT_EQ(sent.back().packet.cdb[4], 4u) << "pages 0 to 3 read";

    pages = nullptr;
    ASSERT_EQ(diskSATAReadLogPageBySlot(kSlot, kAtaLogTrySmart | 4, 3, 5, &pages, 0), DISK_OK);
    // The return code is DISK_OK here too; only the pointer tells the caller that there are no
    // pages, so it has to be checked before use.
    EXPECT_EQ(pages, nullptr) << "a log with too few pages leaves the buffer unset";
}

// --- A 4Kn solid-state drive ---

namespace {

constexpr UINT64 k4knSectors = 1ull << 23; // 32 GiB, sparse
// 64 entries fill the first block, which leaves 6 for the second.
constexpr UINT32 k4knRanges = 70;          // 560 bytes of ranges: two blocks

class DiskAtaCommands4kn : public DiskAtaCommands {
protected:
    void prepareDisk() override
    {
        std::string meta = vx::sataDiskMetaPath(adapter.imagePath(kSlot));
        vx::SataDiskIdentity id;
        // The identity is loaded before it is changed, so everything but the sector sizes and the
        // capacity stays as it was.
        ASSERT_EQ(vx::sataDiskIdentityLoad(meta, &id, nullptr, 0), OK);
        id.sectorSize = 4096;
        id.physicalSectorSize = 4096;
        id.capacity = k4knSectors;
        ASSERT_EQ(vx::sataDiskIdentitySave(meta, id), OK);
        // The image must be as long as the new capacity says: 2^23 sectors of 4096 bytes.
        // Extending it this way leaves a hole and writes no data.
        ASSERT_EQ(truncate(adapter.imagePath(kSlot).c_str(), off_t(k4knSectors * 4096)), 0);
    }
};

} // namespace

TEST_F(DiskAtaCommands4kn, TrimCountsItsRangeBlocksIn512Bytes)
{
    const UINT32 length = 65535 * k4knRanges;
    // The last sector of the run lies in range 70, whose entry is in the second block; a drive
    // given only one block would leave the pattern there.
    patternOnImage(UINT64(length - 1) * 4096);
    DiskDriveConfiguration limits = trimLimits(4096, 8);
    ASSERT_EQ(diskSATAFreeLbaBySlot(kSlot, 0, length, &limits, 0), DISK_OK);
    std::vector<disktest::SentPacket> sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // 560 bytes of ranges round up to two blocks of 512. Counted in the drive's own 4096-byte
    // sectors it would be 1, and the count would be wrong.
    expectTrimTaskFile(sent[0].packet, 2);
    expectTrimPacket(sent[0], 2);
    std::vector<std::pair<UINT64, UINT32>> ranges = rangesOf(sent[0].dataOut);
    ASSERT_EQ(ranges.size(), k4knRanges);
    EXPECT_EQ(ranges.back(), std::make_pair(UINT64(65535) * (k4knRanges - 1), UINT32(65535)));
    EXPECT_EQ(imageBytes(UINT64(length - 1) * 4096, 4096), std::vector<UINT8>(4096, 0))
        << "the drive got the range in the second block";
}

TEST_F(DiskAtaCommands, ATracedTrimShowsEachRangeAndItsSuccess)
{
    DiskDriveConfiguration limits = trimLimits(512, 1);
    std::string out = testconsole::consoleOf(
        [&] { EXPECT_EQ(diskSATAFreeLbaBySlot(kSlot, 0x1000, kTrimTo512, &limits, 1), DISK_OK); });
    // Range 003 is the fourth, counted from 0: it starts at 0x1000 + 196605 = 0x30FFD and has
    // 0xD43 = 3395 sectors; the last value is the entry as packed, length on top.
    for (const char* line :
         {"diskSATAFreeLbaBySlot: rangeCount = 4, rangeSectors = 1, rangesPerBuffer = 64, bufferSize in LBA = 1\n",
          "diskSATAFreeLbaBySlot: Building range table for 4 ranges out of 4\n",
          "diskSATAFreeLbaBySlot:\tRange 003, startLBA = 0x0000000000030FFD, length = 0x00000D43, startLBALE = "
          "0x0000000000030FFD, range = 0x0D43000000030FFD\n",
          "diskSATAFreeLbaBySlot:Success!\n\n\n", "diskSATAFreeLbaBySlot: status: DISK_OK(0x00)\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

// A drive configured from its own IDENTIFY data is trimmed within the
// limit it reports, through the request path's free.
TEST(DiskAtaCommandsAttached, AConfiguredSolidStateDriveIsTrimmedWithinItsOwnLimit)
{
    disktest::DiskTestAdapter adapter(1);
    adapter.insertDisk(kSlot, "ssd", 1u << 26); // 32 GiB, sparse
    ASSERT_EQ(adapter.start(), 1);
    (void)testconsole::consoleOf([&] {
        ASSERT_EQ(adapter.attach(kSlot), 0);
        // The drive may become ready only some time after the attach returns, and its
        // configuration is read next, so the test waits here.
        ASSERT_TRUE(testwait::eventually([] { return diskCheckDriveReadyBySlot(kSlot); }));
    });
    DiskDriveConfiguration config = diskGetDriveInfo(kSlot, 0)->driveConfig;
    ASSERT_NE(config.capable & DISK_CAPABLE_HAS_ATA_TRIM, 0u);
    int fd = open(adapter.imagePath(kSlot).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::vector<UINT8> data(4096, 0xC3);
    // Sector 190000 lies in the third range, sectors 131070 to 196604, well inside the run trimmed
    // below.
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(190000) * 512), ssize_t(data.size()));
    // Drops the commands sent while attaching, so that only those of the trim are counted.
    adapter.clearSent(kSlot);

    ASSERT_EQ(diskFreeLbaBySlot(kSlot, 0, 65535 * 600, &config, 0), DISK_OK);
    std::vector<disktest::SentPacket> sent = adapter.sent(kSlot);
    // 600 ranges fill 10 blocks, sent in commands of the drive's maximum.
    ASSERT_EQ(sent.size(), (10 + config.maxTrimLbas - 1) / config.maxTrimLbas);
    EXPECT_EQ(sent[0].packet.command, ATA_CMD_DATA_SET_MANAGEMENT);
    EXPECT_EQ(sent[0].packet.count, config.maxTrimLbas);
    ASSERT_EQ(pread(fd, data.data(), data.size(), off_t(190000) * 512), ssize_t(data.size()));
    EXPECT_EQ(data, std::vector<UINT8>(4096, 0));
    close(fd);
}
