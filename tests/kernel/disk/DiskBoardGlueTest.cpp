/*
 * Checks how the board type and the power source decide the kernel's adapter and slot tables, and
 * what each power mode does to a slot. Board types run in child processes: the test writes a
 * revision into a state folder, the child builds its tables and prints them as one DISKTABLES
 * line, and the test searches the captured output. The battery and slot cases work on the global
 * tables of the test process itself, so their fixtures hold a DiskTablesGuard. Most results are
 * read from console text, which ties these cases to the exact wording of the kernel's messages.
 */
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskStartup.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/bspDrives.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/board/pmuInit.h"
#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"
#include "kernel/disk/sataBist.h"
#include "platform/board/driveBays.h"
#include "platform/board/pmuModel.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskTestAdapter.h"

namespace {

using testconsole::consoleOf;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Adapters are told apart by the address of their method table: A for AHCI, S for the SoC's SATA
// unit. Anything else, a null pointer included, becomes a question mark that shows up in the
// comparison.
char adapterLetter(const DiskFunctionMethods* functions)
{
    return functions == &diskAhciMethodTable ? 'A' : functions == &mvSataMethodTable ? 'S' : '?';
}

// The board type is fixed for a kernel's life: each board configures its
// tables in a child of its own, which prints them.
int diskTablesRole()
{
    bspDiskConfigureDiskTable();
    std::string adapters;
    for (UINT32 a = 0; a < diskAdapterTotalCount; ++a) {
        adapters += adapterLetter(diskAdapterTable[a].functions);
    }
    std::string slots;
    for (UINT32 s = 0; s < diskSlotTotalCount; ++s) {
        char entry[32];
        // Each entry reads slot:adapter/channel, so 5:2/1 is slot 5 on channel 1 of adapter
        // instance 2.
        snprintf(entry, sizeof entry, "%s%u:%u/%u", s == 0 ? "" : " ", diskSlotTable[s].slot,
                 diskSlotTable[s].instanceIndex, diskSlotTable[s].channel);
        slots += entry;
    }
    // The leading newline puts the result on a line of its own after whatever configuration
    // printed. The test matches this text up to the final newline, so both formats must change
    // together.
    printf("\nDISKTABLES adapters=%s slots=%s counts=%u/%u/%u/%u stage=%d%d%d bist=%d\n", adapters.c_str(),
           slots.c_str(), diskSlotTotalCount, deviceSlotTotalCount, diskAdapterTotalCount, expSlotTotalCount,
           bspDiskBoardType(EVT), bspDiskBoardType(DVT), bspDiskBoardType(MVT), sataBist);
    fflush(stdout); // the child ends with _exit
    return 0;
}
// Registers the role under the name that configure() passes to runChild; the two strings must stay
// equal.
const boardtest::ChildRole diskTables("diskTables", diskTablesRole);

class DiskBoardTables : public teststate::TempStateFolderTest {
protected:
    // Runs one board in a fresh child and returns all it printed. The revision is written as four
    // hex digits, for example hwRevision = 0x0241, and ZELKO_STATE points the child at the folder
    // holding that file. Each call overwrites the files of the one before.
    std::string configure(UINT16 revision)
    {
        char line[64];
        snprintf(line, sizeof line, "hwRevision = 0x%04X\n", revision);
        teststate::hostWrite(stateFolder() + "/board.conf", line);
        std::string out = stateFolder() + "/out.txt";
        EXPECT_EQ(boardtest::runChild("diskTables", {"ZELKO_STATE=" + stateFolder()}, out.c_str()), 0);
        return teststate::hostRead(out);
    }
};

TEST_F(DiskBoardTables, EachBoardTypeGetsItsPlatformsSlotTable)
{
    constexpr const char* kFiveSlot = "5-Slot (ParvoLine, Glimmerto, Tolven)";
    // AAS means adapters 0 and 1 are AHCI and adapter 2 is the SoC unit, which here serves slots 0
    // and 5. The counts are disk slots, device slots, adapters and expansion slots, in the order
    // the child prints them.
    constexpr const char* kFiveSlotTables = "adapters=AAS slots=0:2/0 1:1/0 2:1/1 3:0/0 4:0/1 5:2/1 counts=6/6/3/0";
    constexpr const char* kEightSlot = "8-slot (Balosk/Cindralo)";
    constexpr const char* kEightSlotTables =
        "adapters=AAAA slots=0:0/1 1:0/0 2:1/1 3:1/0 4:2/1 5:2/0 6:3/1 7:3/0 counts=8/8/4/0";
    const struct {
        UINT16 revision;
        const char* platform;
        const char* tables;
        const char* stage; // EVT, DVT, MVT
    } boards[] = {
        {0x000B, kFiveSlot, kFiveSlotTables, "100"}, // Parvoline
        {0x0400, kFiveSlot, kFiveSlotTables, "100"}, // Glimmerto
        {0x00D3, kFiveSlot, kFiveSlotTables, "001"}, // Tolven, MP
        {0x0241, "Nubo (Durako)", "adapters=AAS slots=0:0/1 1:1/0 2:0/0 3:1/1 4:2/1 counts=5/5/3/0", "010"},
        {0x0A00, "Varnett (Mirosk)", "adapters=AS slots=0:0/0 1:0/1 2:1/1 3:1/0 counts=4/4/2/0", "100"},
        {0x0C00, "5-Slot (Tul)", "adapters=SAA slots=0:0/0 1:2/0 2:2/1 3:1/0 4:1/1 counts=5/5/3/0", "100"},
        {0xF680, kEightSlot, kEightSlotTables, "001"}, // Balosk, MVT
        {0x0800, kEightSlot, kEightSlotTables, "100"}, // Cindralo
        {0x0FC0, "9-slot Pixol",
         "adapters=AAAAA slots=0:0/1 1:2/1 2:3/1 3:4/1 4:0/0 5:2/0 6:3/0 7:4/0 8:1/0 counts=9/9/5/0", "001"},
    };
    // The checks are EXPECTs that print the revision in hex, so one wrong board does not hide the
    // rest.
    for (const auto& board : boards) {
        std::string out = configure(board.revision);
        EXPECT_TRUE(
            has(out, std::string("bspDiskConfigureDiskTable: Configuring drive tables for ") + board.platform + "\n"))
            << std::hex << board.revision << ":\n"
            << out;
        EXPECT_TRUE(has(out, std::string("DISKTABLES ") + board.tables + " stage=" + board.stage + " bist=1\n"))
            << std::hex << board.revision << ":\n"
            << out;
    }
}

// On battery power the unit comes up without its drives.
class DiskBoardOnBattery : public pmutest::PmuBoardTest {
protected:
    // Changing the modelled mains supply is not enough: pmuPowerTypeCheck has to run afterwards
    // for the kernel to take note. The assertion stops a case that would otherwise run as if on
    // mains.
    void SetUp() override
    {
        PmuBoardTest::SetUp();
        vx::pmuModelMainsSet(false);
        consoleOf([] { pmuPowerTypeCheck(); });
        ASSERT_TRUE(bspRunningOnBattery());
    }
    // Mains power is restored and checked again before the base fixture goes, because the power
    // state outlives the case and later tests in this process expect mains.
    void TearDown() override
    {
        vx::pmuModelMainsSet(true);
        consoleOf([] { pmuPowerTypeCheck(); });
        PmuBoardTest::TearDown();
    }
    disktest::DiskTablesGuard mTables;
};

TEST_F(DiskBoardOnBattery, AllCountsAreZeroAndTheTablesStayEmpty)
{
    // The counts start at 7 so that the zeros below must have been written by the call and are not
    // just left from start-up.
    diskSlotTotalCount = deviceSlotTotalCount = diskAdapterTotalCount = expSlotTotalCount = 7;
    std::string out = consoleOf([] { bspDiskConfigureDiskTable(); });
    EXPECT_TRUE(has(out, "bspDiskConfigureDiskTable: Running on ****[DC Power]****, so We're declaring our Disk Slot "
                         "Count to be ZERO\n"))
        << out;
    EXPECT_FALSE(has(out, "Configuring drive tables")) << out;
    EXPECT_EQ(diskSlotTotalCount, 0u);
    EXPECT_EQ(deviceSlotTotalCount, 0u);
    EXPECT_EQ(diskAdapterTotalCount, 0u);
    EXPECT_EQ(expSlotTotalCount, 0u);
    // This walks the whole array and not the first diskAdapterTotalCount entries, which would be
    // none.
    for (const DiskAdapterInstance& adapter : diskAdapterTable) {
        EXPECT_EQ(adapter.functions, nullptr);
    }
}

TEST_F(DiskBoardOnBattery, TheDiskInterfaceStartsWithNoDevices)
{
    int started = 0;
    std::string out = consoleOf([&] { started = diskInterfaceInitialise(bspDiskConfigureDiskTable); });
    // Having no drives is not a failure: initialisation still reports 1, and looking up device 0
    // gives null.
    EXPECT_EQ(started, 1) << out;
    EXPECT_EQ(deviceSlotTotalCount, 0u);
    EXPECT_EQ(diskGetDevice(0), nullptr);
}

TEST_F(DiskBoardOnBattery, ShutdownIsRefused)
{
    EXPECT_TRUE(has(consoleOf([] { diskForceShutdown(); }),
                    "diskForceShutdown: Not Shutting Down (Running on DC Power, so boot up without Disk Array)\n"));
}

TEST(DiskBoardGlue, ShutdownOnMainsPowerGoesToTheBoard)
{
    // The outcome depends on process-wide power state, so the case first makes sure that no
    // battery test has left its setting behind.
    ASSERT_FALSE(bspRunningOnBattery());
    EXPECT_FALSE(has(consoleOf([] { diskForceShutdown(); }), "Not Shutting Down"));
}

TEST(DiskBoardGlue, AnUnknownDebugStageIsNone) { EXPECT_FALSE(bspDiskBoardType(DiskBoardType(3))); }

// The 5-slot board (the state folder's default) with drives in bays 1 and
// 5 and its tables configured: slot 1 on an AHCI controller, slot 0 and
// slot 5 on the SoC's SATA unit.
class DiskBoardSlots : public teststate::TempStateFolderTest {
protected:
    // The order matters: the drive images exist and the pins are reset before the GPIO and I/O
    // set-up, and the tables are configured before the loop below walks their slots.
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        teststate::hostWrite(stateFolder() + "/disks/slot01.img", "");
        teststate::hostWrite(stateFolder() + "/disks/slot05.img", "");
        vx::boardPinsReset();
        bspInitGpp();
        ASSERT_EQ(bspInitIO(), 0);
        consoleOf([] { bspDiskConfigureDiskTable(); });
        ASSERT_EQ(diskSlotTotalCount, 6u);
        for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
            // Only slots without a device header get one, so a header that is already there is
            // kept.
            if (diskSlotTable[slot].device == nullptr) {
                diskSlotTable[slot].device = diskInitDeviceHeader(slot);
            }
            ASSERT_NE(diskSlotTable[slot].device, nullptr);
        }
    }
    void TearDown() override
    {
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    // Checks the return code inside the capture and hands back the console text, so a case can go
    // on to examine the messages. Cases for a bad slot pass the error they expect.
    static std::string setPower(UINT32 slot, DiskPowerState mode, DiskInterfaceReturnCode expected = DISK_OK)
    {
        return consoleOf([&] { EXPECT_EQ(bspDiskSetDrivePowerModeBySlot(slot, mode), expected); });
    }
    // This is the kernel's own view of the power state. Cases also ask vx::driveBayPowered, which
    // reports the modelled bay, so that the two are seen to agree.
    static bool powered(UINT32 slot) { return bspDiskGetDrivePowerModeBySlot(slot) == DISK_POWER_STATE_ON; }

    disktest::DiskTablesGuard mTables;
};

// From the 5-slot table: slot 1 is 1:1/0 on an AHCI adapter, slot 5 is 5:2/1 on the SoC unit.
constexpr UINT32 kAhciSlot = 1;
constexpr UINT32 kSocSlot = 5;
// No SATA event thread runs in these tests, so a posted event is reported as dropped. That message
// is the evidence that a start event was sent; the slot number follows the prefix.
constexpr const char* kStartEvent = "mvEmbSataPostEvent: no SATA event thread: event 0 for slot ";

TEST_F(DiskBoardSlots, PowerOnStartsADriveOnlyOnTheSocSata)
{
    std::string out = setPower(kAhciSlot, DISK_POWER_STATE_ON);
    EXPECT_TRUE(has(out, "bspDiskSetDrivePowerModeBySlot: slot: 1  mode: DISK_POWER_STATE_ON\n")) << out;
    EXPECT_TRUE(powered(kAhciSlot));
    EXPECT_TRUE(vx::driveBayPowered(kAhciSlot));
    // An AHCI slot is powered without any event to the SoC's SATA code.
    EXPECT_FALSE(has(out, "mvEmbSataPostEvent")) << out;

    out = setPower(kSocSlot, DISK_POWER_STATE_ON);
    EXPECT_TRUE(powered(kSocSlot));
    EXPECT_TRUE(has(out, std::string(kStartEvent) + "5 dropped\n")) << out;
}

TEST_F(DiskBoardSlots, PowerCycleOnAnAhciSlotTurnsOffThenOnWithoutAnEvent)
{
    (void)setPower(kAhciSlot, DISK_POWER_STATE_ON);
    std::string out = setPower(kAhciSlot, DISK_POWER_STATE_CYCLE);
    size_t cycle = out.find("bspDiskSetDrivePowerModeBySlot: Drive slot power cycle.\n");
    size_t off = out.find("bspSetDrivePower: Set power OFF for slot 1");
    size_t on = out.find("bspSetDrivePower: Set power ON for slot 1");
    // The three positions must be known to exist before they are compared. npos is the largest
    // size_t, so a missing ON message would otherwise satisfy off < on.
    ASSERT_NE(cycle, std::string::npos) << out;
    ASSERT_NE(off, std::string::npos) << out;
    ASSERT_NE(on, std::string::npos) << out;
    EXPECT_LT(cycle, off);
    EXPECT_LT(off, on);
    EXPECT_TRUE(powered(kAhciSlot));
    EXPECT_FALSE(has(out, "mvEmbSataPostEvent")) << out;

    // On the SoC unit a cycle ends like a plain power-on, with the start event posted.
    out = setPower(kSocSlot, DISK_POWER_STATE_CYCLE);
    EXPECT_TRUE(powered(kSocSlot));
    EXPECT_TRUE(has(out, std::string(kStartEvent) + "5 dropped\n")) << out;
}

TEST_F(DiskBoardSlots, PowerOffClearsOnlyThePresenceFlags)
{
    (void)setPower(kAhciSlot, DISK_POWER_STATE_ON);
    // Two of these flags describe presence and must go at power-off; the SATA flag describes the
    // kind of drive and must survive.
    diskChangeDiskFlags(kAhciSlot,
                        DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_REMOVAL_PENDING | DISK_FLAG_DRIVE_SATA_DRIVE, 0);
    std::string out = setPower(kAhciSlot, DISK_POWER_STATE_OFF);
    EXPECT_TRUE(has(out, "mode: DISK_POWER_STATE_OFF\n")) << out;
    EXPECT_FALSE(powered(kAhciSlot));
    EXPECT_FALSE(vx::driveBayPowered(kAhciSlot));
    EXPECT_EQ(diskGetDiskFlags(kAhciSlot), DISK_FLAG_DRIVE_SATA_DRIVE);
}

TEST_F(DiskBoardSlots, OtherModesDoNothingAndASlotBeyondTheTableFails)
{
    (void)setPower(kAhciSlot, DISK_POWER_STATE_ON);
    std::string out = setPower(kAhciSlot, DISK_POWER_STATE_STANDBY);
    EXPECT_TRUE(has(out, "mode: DISK_POWER_STATE_STANDBY\n")) << out;
    // The request is logged, but no power change follows and the bay stays on.
    EXPECT_FALSE(has(out, "Set power")) << out;
    EXPECT_TRUE(powered(kAhciSlot));

    // Slot 6 is the first index past a table of six. The flag on slot 1 is a marker: the failed
    // off and cycle requests must leave it as it is.
    diskChangeDiskFlags(kAhciSlot, DISK_FLAG_DRIVE_PRESENT, 0);
    (void)setPower(6, DISK_POWER_STATE_OFF, DISK_ERROR);
    (void)setPower(6, DISK_POWER_STATE_CYCLE, DISK_ERROR);
    EXPECT_EQ(diskGetDiskFlags(kAhciSlot), DISK_FLAG_DRIVE_PRESENT);
}

} // namespace
