// What every disk adapter does for the disk interface, whatever its
// controller: the cases each adapter's test program runs through the
// adapter's method table over the simulated disks, with its own rig.
//
// A rig is the test fixture that has the adapter's controller up with a
// drive in each of two slots (drive 0 and drive 1), and offers:
//   const DiskFunctionMethods& methods() const;  the adapter's table
//   void* controllerData() const;                 what the table's methods take
//   UINT32 slotOf(int drive) const;
//   UINT32 channelOf(int drive) const;
//   UINT32 channelCount() const;                  channels of the adapter
//   UINT32 keptSectorSize(int drive) const;       the size the adapter keeps for the drive
//   std::string imageBytes(int drive, UINT64 lba, size_t bytes) const;
// Its drives must be left as the rig found them: a rig may be shared by
// every test of its program.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskRequest.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/AlignedBytes.h"
#include "tests/support/ConsoleOutput.h"

namespace adaptercontract {

constexpr UINT32 kSector = 512;
constexpr UINT32 kCommandTimeoutSeconds = 5;

using Sectors = disktest::AlignedBytes;

// Bytes that differ from sector to sector and from seed to seed.
inline void fillPattern(Sectors& bytes, UINT8 seed)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = UINT8(seed + i * 7 + i / kSector);
    }
}

inline UINT32 sectorsOf(const Sectors& bytes) { return UINT32(bytes.size() / kSector); }

template <typename Rig>
class DiskAdapterContract : public Rig {
protected:
    // One command on the drive's channel with the buffers as its elements.
    DiskInterfaceReturnCode send(int drive, UINT8 command, DiskDmaDataDir dir, UINT64 lba,
                                 const std::vector<const Sectors*>& buffers = {},
                                 UINT32 timeout = kCommandTimeoutSeconds)
    {
        std::vector<DiskSglElement> list;
        UINT32 sectors = 0;
        for (const Sectors* b : buffers) {
            list.push_back({sectorsOf(*b), b->data()});
            sectors += sectorsOf(*b);
        }
        DiskIoTransferPacket packet = packetFor(drive, command, dir, lba, timeout);
        packet.count = UINT16(sectors);
        packet.dataLengthInBytes = sectors * kSector;
        packet.numSglElements = UINT16(list.size());
        packet.sglList = list.empty() ? nullptr : list.data();
        return sendPacket(&packet);
    }

    DiskIoTransferPacket packetFor(int drive, UINT8 command, DiskDmaDataDir dir, UINT64 lba,
                                   UINT32 timeout = kCommandTimeoutSeconds) const
    {
        DiskIoTransferPacket packet{};
        packet.slot = this->slotOf(drive);
        packet.channel = this->channelOf(drive);
        packet.command = command;
        packet.dir = dir;
        packet.lba = lba;
        packet.timeout = timeout;
        return packet;
    }

    DiskInterfaceReturnCode sendPacket(DiskIoTransferPacket* packet)
    {
        return this->methods().diskSendScsiCommand(this->controllerData(), packet, 0);
    }

    DiskInterfaceReturnCode write(int drive, UINT64 lba, const Sectors& data, DiskDmaDataDir dir = DMA_TO_DEVICE)
    {
        return send(drive, ATA_CMD_WRITE_DMA_EXT, dir, lba, {&data});
    }
    DiskInterfaceReturnCode read(int drive, UINT64 lba, const Sectors& data, DiskDmaDataDir dir = DMA_FROM_DEVICE,
                                 UINT32 timeout = kCommandTimeoutSeconds)
    {
        return send(drive, ATA_CMD_READ_DMA_EXT, dir, lba, {&data}, timeout);
    }
};

TYPED_TEST_SUITE_P(DiskAdapterContract);

// Two elements, the first longer than one PRD entry of either controller
// holds, in both directions and either transfer kind.
TYPED_TEST_P(DiskAdapterContract, WritesAndReadsReachTheImageInEitherTransferKind)
{
    constexpr UINT64 kLba = 4096;
    Sectors first(65 * 1024);
    Sectors second(4 * 1024);
    for (DiskDmaDataDir dir : {DMA_TO_DEVICE, PIO_TO_DEVICE}) {
        fillPattern(first, UINT8(0x10 + dir));
        fillPattern(second, UINT8(0x60 + dir));
        ASSERT_EQ(this->send(1, ATA_CMD_WRITE_DMA_EXT, dir, kLba, {&first, &second}), DISK_OK) << int(dir);
        // A command without data moves none, whatever its direction says.
        ASSERT_EQ(this->send(1, ATA_CMD_FLUSH_CACHE_EXT, DMA_BIDIRECTIONAL, 0), DISK_OK);
        EXPECT_EQ(this->imageBytes(1, kLba, first.size() + second.size()), first.str() + second.str()) << int(dir);
    }
    for (DiskDmaDataDir dir : {DMA_FROM_DEVICE, PIO_FROM_DEVICE}) {
        Sectors back(first.size() + second.size());
        ASSERT_EQ(this->read(1, kLba, back, dir), DISK_OK) << int(dir);
        EXPECT_EQ(back.str(), first.str() + second.str()) << int(dir);
    }
}

// A short data-in command through a bounce buffer: its element names one
// whole 512-byte unit, and the drive fills all of it.
TYPED_TEST_P(DiskAdapterContract, AShortReadThroughABounceBufferStaysInsideIt)
{
    constexpr UINT32 kBytes = 24;
    constexpr UINT64 kLba = 40000;
    Sectors sector(kSector);
    fillPattern(sector, 0x31);
    ASSERT_EQ(this->write(0, kLba, sector), DISK_OK);

    UINT8* bounce = diskBounceBufferAllocate(__func__, kBytes);
    ASSERT_NE(bounce, nullptr);
    DiskIoTransferPacket packet = this->packetFor(0, ATA_CMD_READ_DMA_EXT, DMA_FROM_DEVICE, kLba);
    DiskSglElement element{};
    diskPacketSetSingleElement(&packet, &element, bounce, kBytes);
    packet.count = 1;
    UINT8 read[kBytes] = {};
    EXPECT_EQ(diskBounceBufferComplete(__func__, this->sendPacket(&packet), bounce, read, kBytes), DISK_OK);
    EXPECT_EQ(memcmp(read, sector.data(), kBytes), 0);
}

TYPED_TEST_P(DiskAdapterContract, AMediaErrorFailsOnlyTheCommandThatHitsIt)
{
    constexpr UINT64 kBad = 9000;
    constexpr UINT64 kStart = kBad - 4;
    Sectors written(8 * kSector);
    fillPattern(written, 0x21);
    ASSERT_EQ(this->write(0, kStart, written), DISK_OK);
    ASSERT_EQ(vx::sataDiskMediaErrorAdd(int(this->slotOf(0)), kBad, kBad + 9), OK);
    Sectors buffer(written.size());
    EXPECT_EQ(this->read(0, kStart, buffer), DISK_ERROR_CHANNEL_MEDIA);
    EXPECT_EQ(this->read(0, kBad + 10, buffer), DISK_OK);
    EXPECT_EQ(this->read(1, kStart, buffer), DISK_OK) << "the other drive never saw the error";
    ASSERT_EQ(vx::sataDiskMediaErrorsClear(int(this->slotOf(0))), OK);
    EXPECT_EQ(this->read(0, kStart, buffer), DISK_OK);
    EXPECT_EQ(buffer.str(), written.str());
}

TYPED_TEST_P(DiskAdapterContract, ACommandThatNeverCompletesTimesOutAndTheNextOneRuns)
{
    vx::clockScaleSet(20);
    Sectors buffer(4 * kSector);
    ASSERT_EQ(vx::sataDiskStallSet(int(this->slotOf(0)), TRUE), OK);
    DiskInterfaceReturnCode code = DISK_OK;
    (void)testconsole::consoleOf([&] { code = this->read(0, 100, buffer, DMA_FROM_DEVICE, 2); });
    ASSERT_EQ(vx::sataDiskStallSet(int(this->slotOf(0)), FALSE), OK);
    EXPECT_EQ(code, DISK_ERROR_CHANNEL_TIMEOUT);
    Sectors fresh(buffer.size());
    fillPattern(fresh, 0x42);
    ASSERT_EQ(this->write(0, 100, fresh), DISK_OK) << "the channel serves the next command";
    ASSERT_EQ(this->read(0, 100, buffer), DISK_OK);
    EXPECT_EQ(buffer.str(), fresh.str());
}

// Any size is kept for the drive's channel, one of neither 512 nor 4096
// bytes with a warning; a channel the adapter does not have keeps none.
TYPED_TEST_P(DiskAdapterContract, SectorSizesAreKeptPerChannelAndOddOnesWarned)
{
    const DiskFunctionMethods& methods = this->methods();
    void* data = this->controllerData();
    const UINT32 channel = this->channelOf(1);
    struct Case {
        UINT32 size;
        bool warned;
    };
    for (const Case& c : {Case{520, true}, Case{4096, false}, Case{512, false}}) {
        DiskInterfaceReturnCode code = DISK_ERROR;
        std::string out = testconsole::consoleOf([&] { code = methods.diskSetSectorSize(data, channel, c.size, 0); });
        EXPECT_EQ(code, DISK_OK) << c.size;
        EXPECT_EQ(this->keptSectorSize(1), c.size);
        const std::string warning = "WARNING: " + std::to_string(c.size) + " byte sector size is invalid!\n";
        EXPECT_EQ(out.find(warning) != std::string::npos, c.warned) << out;
    }
    EXPECT_EQ(methods.diskSetSectorSize(data, this->channelCount(), 512, 0), DISK_ERROR_COMMAND_BAD_PARAMS);
}

TYPED_TEST_P(DiskAdapterContract, AFirmwareCheckAsksForNoReboot)
{
    int result = -1;
    (void)testconsole::consoleOf(
        [&] { result = this->methods().diskUpdateAdapterFirmware(this->controllerData(), 1); });
    EXPECT_EQ(result, 0);
}

REGISTER_TYPED_TEST_SUITE_P(DiskAdapterContract, WritesAndReadsReachTheImageInEitherTransferKind,
                            AShortReadThroughABounceBufferStaysInsideIt, AMediaErrorFailsOnlyTheCommandThatHitsIt,
                            ACommandThatNeverCompletesTimesOutAndTheNextOneRuns,
                            SectorSizesAreKeptPerChannelAndOddOnesWarned, AFirmwareCheckAsksForNoReboot);

} // namespace adaptercontract
