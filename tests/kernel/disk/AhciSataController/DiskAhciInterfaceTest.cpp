// The AHCI adapter methods over the driver and the HBA model: what a
// packet's task file becomes in the command FIS, identify, the adapter's
// traces of sector sizes and firmware, registration and the attach request
// to the monitor. What every adapter does is the adapter contract's.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "tests/kernel/disk/AhciSataController/AhciDriverFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using ahcidrv::AhciDriverTest;
using ahcidrv::DataBuffer;
using ahcidrv::kBays;
using testconsole::consoleOf;

// Bytes of the register H2D FIS.
enum : int {
    kFisCommand = 2,
    kFisFeature = 3,
    kFisLba0 = 4,
    kFisLba1 = 5,
    kFisLba2 = 6,
    // The LBA bytes are not contiguous: byte 7, between the two groups of three, is the device
    // register.
    kFisLba3 = 8,
    kFisLba4 = 9,
    kFisLba5 = 10,
    kFisFeatureHigh = 11,
    kFisCount = 12,
    kFisCountHigh = 13,
};

// Calls the adapter's methods directly with a hand-built packet, then reads the command FIS the
// driver left in memory. A test therefore sees the task file even when the drive rejects the
// command.
class DiskAhciInterface : public AhciDriverTest {
protected:
    // The slot lookups go by the device slots too.
    void SetUp() override
    {
        AhciDriverTest::SetUp();
        // deviceSlotTotalCount is a global that outlives the test, so its value is kept here and
        // put back in TearDown.
        mDeviceSlots = deviceSlotTotalCount;
        deviceSlotTotalCount = diskSlotTotalCount;
    }
    void TearDown() override
    {
        deviceSlotTotalCount = mDeviceSlots;
        AhciDriverTest::TearDown();
    }

    static bool holds(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

    // Points into the live table of command slot 0, so the next command built there changes what
    // it shows.
    const UINT8* fis(int d) const { return drive(d)->commandTable[0].commandFis; }

    // Builds a zeroed packet for drive d, so fields a test does not set are 0. With a buffer, the
    // packet points to mElement, a member because it has to outlive this call. There is one such
    // element, so a second call with a buffer also changes the list of the first packet. Without a
    // buffer the list stays null and the length 0.
    DiskIoTransferPacket packet(int d, DiskDmaDataDir dir, DataBuffer* buffer = nullptr)
    {
        DiskIoTransferPacket p{};
        p.slot = UINT32(kBays[d]);
        p.channel = UINT32(d);
        p.dir = dir;
        if (buffer != nullptr) {
            mElement = {UINT32(buffer->bytes / ahcidrv::kSector), buffer->data};
            p.sglList = &mElement;
            p.numSglElements = 1;
            p.dataLengthInBytes = UINT32(buffer->bytes);
        }
        return p;
    }

    // Puts the 48-bit LBA together from its six bytes, lowest first. Each byte is widened before
    // its shift, since a shift by 32 or 40 does not fit an int.
    UINT64 fisLba(int d) const
    {
        const UINT8* f = fis(d);
        return UINT64(f[kFisLba0]) | UINT64(f[kFisLba1]) << 8 | UINT64(f[kFisLba2]) << 16 | UINT64(f[kFisLba3]) << 24 |
               UINT64(f[kFisLba4]) << 32 | UINT64(f[kFisLba5]) << 40;
    }

    DiskSglElement mElement{};
    UINT32 mDeviceSlots = 0;
};

TEST_F(DiskAhciInterface, PassThroughCdbsBecomeTheTaskFileOfTheCommand)
{
    struct Case {
        const char* what;
        UINT8 length;
        // Pairs of byte index and value; the CDB bytes not listed stay 0.
        std::initializer_list<std::pair<int, UINT8>> cdb;
        UINT8 command;
        UINT16 feature;
        UINT16 count;
        UINT64 lba;
    };
    // In the 12-byte form, bytes 6 and 7 are the middle and high LBA bytes: 4F and C2 give C24F00.
    // In the 16-byte form the LBA comes as three 16-bit pieces, lowest piece first but high byte
    // first within each: 12 34, 56 78 and 00 01 give 0x000156781234. Features (bytes 3 and 4) and
    // count (5 and 6) are high byte first too, so 01 02 gives 0x0102. The command is byte 9 in the
    // short form and byte 14 in the long one.
    const Case cases[] = {
        {"12: SMART READ DATA", 12, {{3, 0xD0}, {4, 1}, {6, 0x4F}, {7, 0xC2}, {9, 0xB0}}, 0xB0, 0xD0, 1, 0xC24F00},
        {"16: LBA 0x1234 from bytes 7 and 8", 16, {{6, 1}, {7, 0x12}, {8, 0x34}, {14, 0x25}}, 0x25, 0, 1, 0x1234},
        {"16: every LBA piece, low piece first",
         16,
         {{3, 0x01},
          {4, 0x02},
          {5, 0x00},
          {6, 0x01},
          {7, 0x12},
          {8, 0x34},
          {9, 0x56},
          {10, 0x78},
          {11, 0x00},
          {12, 0x01},
          {14, 0x25}},
         0x25,
         0x0102,
         1,
         0x0156781234ull},
    };
    for (const Case& c : cases) {
        DataBuffer in(1);
        DiskIoTransferPacket p = packet(0, DMA_FROM_DEVICE, &in);
        p.cdbLength = c.length;
        for (auto [index, value] : c.cdb) {
            p.cdb[index] = value;
        }
        (void)diskAhciSendCommand(mCtrl, &p, 0); // the task file is what counts, not the drive's answer
        EXPECT_EQ(fis(0)[kFisCommand], c.command) << c.what;
        // The feature and the count each sit in two separate bytes of the FIS, so both halves are
        // joined before comparing; a high byte lost on the way would show here.
        EXPECT_EQ(fis(0)[kFisFeature] | fis(0)[kFisFeatureHigh] << 8, c.feature) << c.what;
        EXPECT_EQ(fis(0)[kFisCount] | fis(0)[kFisCountHigh] << 8, c.count) << c.what;
        EXPECT_EQ(fisLba(0), c.lba) << c.what;
    }
}

TEST_F(DiskAhciInterface, SmartReadDataByPassThroughReturnsTheDrivesPage)
{
    // Filled with 0xEE beforehand, so that a first byte with another value shows that data was
    // written into the buffer.
    DataBuffer in(1, 0xEE);
    DiskIoTransferPacket p = packet(0, PIO_FROM_DEVICE, &in);
    p.cdbLength = 12;
    p.cdb[3] = 0xD0;
    p.cdb[4] = 1;
    p.cdb[6] = 0x4F;
    p.cdb[7] = 0xC2;
    p.cdb[9] = 0xB0;
    EXPECT_EQ(diskAhciSendCommand(mCtrl, &p, 0), DISK_OK);
    EXPECT_NE(in.data[0], 0xEE) << "the SMART page arrived";
}

TEST_F(DiskAhciInterface, AnUnknownCdbLengthFailsBeforeThePort)
{
    // A pattern no command here uses: had any FIS been built, the command byte would no longer
    // read A5. The count of started commands is taken as well, to show that nothing reached the
    // port.
    memset(drive(0)->commandTable[0].commandFis, 0xA5, 64);
    const UINT32 started = drive(0)->cmdStarted;
    DiskIoTransferPacket p = packet(0, DMA_NONE);
    // The adapter translates CDBs of 12 and 16 bytes; 10 is neither.
    p.cdbLength = 10;
    DiskInterfaceReturnCode code = DISK_OK;
    std::string out = consoleOf([&] { code = diskAhciSendCommand(mCtrl, &p, 0); });
    EXPECT_EQ(code, DISK_ERROR_COMMAND_BAD_PARAMS);
    EXPECT_NE(out.find("diskAhciSendCommand: Invalid cdbLength: 10\n"), std::string::npos) << out;
    EXPECT_EQ(fis(0)[kFisCommand], 0xA5) << "nothing was built";
    EXPECT_EQ(drive(0)->cmdStarted, started);
}

TEST_F(DiskAhciInterface, IdentifyDeviceReadsOneSector)
{
    DataBuffer in(1);
    DiskIoTransferPacket p = packet(0, DMA_FROM_DEVICE, &in);
    // The command is named directly and cdbLength stays 0, so no CDB is translated here.
    p.command = 0xEC;
    ASSERT_EQ(diskAhciSendCommand(mCtrl, &p, 0), DISK_OK);
    // Words 10-19 (serial number) and 27-46 (model): the drive set-up read.
    EXPECT_EQ(memcmp(in.data + 20, &drive(0)->param.words[10], 20), 0) << "serial number";
    // Words are two bytes each: word 27 starts at byte 54, and the 20 words from 27 to 46 make 40
    // bytes. The match is byte for byte, so the driver's record keeps the order in which the drive
    // sent them.
    EXPECT_EQ(memcmp(in.data + 54, &drive(0)->param.words[27], 40), 0) << "model";
}

// What is kept and refused is the adapter contract's; the trace is the
// AHCI adapter's own.
TEST_F(DiskAhciInterface, ATracedSectorSizeNamesTheDriveRecordOfTheSlot)
{
    std::string out = consoleOf([&] { EXPECT_EQ(diskAhciSetSectorSize(mCtrl, 1, 4096, 1), DISK_OK); });
    EXPECT_TRUE(holds(out, "diskAhciSetSectorSize\n")) << out;
    EXPECT_TRUE(holds(out, "In slot 1, pDrive->bytes = 4096\n")) << out << "the slot table's entry of drive 1";
}

TEST_F(DiskAhciInterface, TheControllersSayTheyHaveNoFirmware)
{
    std::string out = consoleOf([&] { (void)diskAhciUpdateAdapterFirmware(mCtrl, 1); });
    EXPECT_TRUE(holds(out, "diskAhciUpdateAdapterFirmware: Marvell ACHI IC does not have firmware to update\n")) << out;
}

TEST_F(DiskAhciInterface, ASlotOfAnInitialisedControllerRegistersAtOnce)
{
    DiskSlotData slot{0, UINT32(kBays[0]), 0, 0, nullptr};
    // The return value and the slot's flag have to agree: both are 1 here, and both are 0 for the
    // adapter without a controller below.
    EXPECT_EQ(diskAhciControllerRegister(&diskAdapterTable[0], &slot), 1);
    EXPECT_EQ(slot.initialised, 1);

    // An adapter no controller was found for: the driver is asked again
    // (it finds nothing new), the tables are dumped and the slot stays
    // uninitialised.
    DiskAdapterInstance empty{&diskAhciMethodTable, nullptr};
    DiskSlotData other{1, 9, 0, 0, nullptr};
    std::string out = consoleOf([&] { EXPECT_EQ(diskAhciControllerRegister(&empty, &other), 0); });
    EXPECT_EQ(other.initialised, 0);
    EXPECT_TRUE(holds(out, "showDiskTbs: Dumping Disk Driver Config Tables:\n")) << out;
}

TEST_F(DiskAhciInterface, TriggerAttachedOnAReadyDriveLeavesItReady)
{
    std::string out = consoleOf([] { diskAhciTriggerAttached(UINT32(kBays[1])); });
    char expected[128];
    // The trace prints the controller's address as eight hex digits, so the pointer is cut to its
    // low 32 bits here to match. The slot given is a bay number, and the lookup turns it into
    // channel 1.
    snprintf(expected, sizeof expected, "diskAhciTriggerAttached: slot = %u, adapter = 0x%08X, channel = 1\n",
             unsigned(kBays[1]), unsigned(reinterpret_cast<uintptr_t>(mCtrl)));
    EXPECT_TRUE(holds(out, expected)) << out;
    // The attach request is handled by the monitor on its own task. Without waiting for the queue
    // to be worked off, the state below could simply be the one from before the request.
    ASSERT_TRUE(ahcidrv::eventually([] { return vx::msgQHandled(diskOxaAhciMonQueue) == TRUE; }));
    EXPECT_EQ(drive(1)->state, kAhciStateReady);
    DataBuffer in(8);
    // The state field alone would not show a drive left unusable, so eight sectors are read as
    // well.
    EXPECT_EQ(read(1, 0, in), DISK_OK);
}

TEST_F(DiskAhciInterface, TriggerAttachedWithoutSlotOrMonitorSaysSo)
{
    // No drive belongs to slot 7, so the lookup fails before the queue matters.
    std::string out = consoleOf([] { diskAhciTriggerAttached(7); });
    EXPECT_TRUE(holds(out, "diskAhciTriggerAttached: Error!\n")) << out;
    MSG_Q_ID saved = diskOxaAhciMonQueue;
    // The slot is a valid one this time, so the call gets past the lookup and stops at the missing
    // queue. The global is put back before the result is checked, because the monitor's queue is
    // needed again afterwards.
    diskOxaAhciMonQueue = nullptr;
    out = consoleOf([] { diskAhciTriggerAttached(UINT32(kBays[0])); });
    diskOxaAhciMonQueue = saved;
    EXPECT_TRUE(holds(out, "diskAhciTriggerAttached: diskOxaAhciMonQueue not initialised!\n")) << out;
}

} // namespace
