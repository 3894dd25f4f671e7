/*
 * Brings up the board's I2C tables for several hardware revisions, each in a child process, and
 * checks the text the child prints. The fixture writes a board.conf and empty drive images into a
 * temporary state folder, hands the folder over in ZELKO_STATE and runs the role registered as
 * i2cTables. The role initialises the GPIO and I/O, powers the slots and prints one TABLES line,
 * which the tests look for beside the configuration messages.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/board/bspDrives.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/disk/diskInterface.h"
#include "platform/board/twsiBus.h"
#include "tests/support/BoardTestSupport.h"

namespace {

// The board type is fixed for a kernel's life: each board is brought up in
// a child of its own, which prints what it found. With ZELKO_NO_DRIVE_EXPANDER
// the backplane's expander at 0x23 does not answer.
int tablesRole()
{
    // This has to come before the bring-up, because the choice of tables depends on whether the
    // expander answers.
    if (getenv("ZELKO_NO_DRIVE_EXPANDER") != nullptr) {
        vx::twsiDeviceDetach(1, ADDR7_BIT, 0x23);
    }
    bspInitGpp();
    if (bspInitIO() != 0) {
        return 1;
    }
    // One more than the table size makes room for the mSATA module, which takes the number after
    // the last expander slot: 5 slots give 6, numbered 0 to 5.
    diskSlotTotalCount = UINT32(i2cExpanderTableSize + 1);
    // A slot that fails to power on is passed over, so the mSATA slot is still reached when the
    // expander for the others is silent.
    for (int slot = 0; UINT32(slot) < diskSlotTotalCount; ++slot) {
        (void)bspSetDrivePower(slot, 1);
    }
    UINT32 detected = 0;
    UINT32 powered = 0;
    bspCheckDrivesPowered(&detected, &powered);
    // The leading newline puts TABLES at the start of a line, whatever the bring-up printed last.
    printf("\nTABLES expanders=%d slots=%d detected=0x%x powered=0x%x\n", i2cExpanderNum, i2cExpanderTableSize,
           unsigned(detected), unsigned(powered));
    fflush(stdout); // the child ends with _exit
    return 0;
}
const boardtest::ChildRole tables("i2cTables", tablesRole);

class BspPlatformTables : public teststate::TempStateFolderTest {
protected:
    // Brings up the board of `revision` with drives in `slots`; its output.
    std::string bringUp(UINT16 revision, const std::vector<int>& slots, std::vector<std::string> environment = {})
    {
        char line[64];
        snprintf(line, sizeof line, "hwRevision = 0x%04X\n", revision);
        std::string conf = line;
        // All ten slots are mapped to image paths, but only those in `slots` get a file, and a
        // slot without one counts as empty. Drives {0, 5} therefore give detected=0x21.
        for (int slot = 0; slot < 10; ++slot) {
            snprintf(line, sizeof line, "slot%02d = disks/slot%02d.img\n", slot, slot);
            conf += line;
        }
        teststate::hostWrite(stateFolder() + "/board.conf", conf);
        for (int slot : slots) {
            char image[64];
            snprintf(image, sizeof image, "/disks/slot%02d.img", slot);
            teststate::hostWrite(stateFolder() + image, "");
        }
        environment.push_back("ZELKO_STATE=" + stateFolder());
        std::string out = stateFolder() + "/out.txt";
        // A fatal assertion cannot be used in a function that returns a value. With EXPECT the
        // output still comes back, and the caller's failure message can show it.
        EXPECT_EQ(boardtest::runChild("i2cTables", environment, out.c_str()), 0);
        return teststate::hostRead(out);
    }

    // Matches any part of the text, so an expected line may leave out its tail, as "TABLES
    // expanders=2 slots=4" does.
    static bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }
};

constexpr UINT16 kFiveSlot = 0x00D3;
constexpr UINT16 kNubo = 0x0200;
constexpr UINT16 kMiroskEvt = 0x0A00;
constexpr UINT16 kMiroskMp = 0x0AC0;
constexpr UINT16 kPixol = 0x0E00;

TEST_F(BspPlatformTables, EachPlatformGetsItsTablesAndItsMsataBit)
{
    struct Case {
        const char* name;
        UINT16 revision;
        std::vector<int> drives;
        const char* announced;
        const char* found;
    };
    // Bit n of each mask is slot n. Nubo has slots 0 to 3 plus the module at 4, hence powered 0x1f
    // and detected 0x10; Pixol's back slot is bit 8, 0x100.
    const Case cases[] = {
        {"5-slot",
         kFiveSlot,
         {0, 5},
         "bspConfigureI2CTable: Configuring I2C tables for 5-Slot (Parvoline/Tolven/Glimmerto/Tul)\n",
         "TABLES expanders=4 slots=5 detected=0x21 powered=0x3f"},
        {"Nubo with its mSATA module",
         kNubo,
         {4},
         "bspConfigureI2CTable: Configuring I2C tables for 4-Slot (Nubo)\n",
         "TABLES expanders=4 slots=4 detected=0x10 powered=0x1f"},
        {"Pixol with its back slot",
         kPixol,
         {8},
         "bspConfigureI2CTable: Configuring I2C tables for 8-Slot + back slot (Pixol)\n",
         "TABLES expanders=5 slots=9 detected=0x100 powered=0x1ff"},
    };
    for (const Case& c : cases) {
        // The cases share one state folder. Without this, slot 0 of the first case would also be
        // detected in the second.
        std::filesystem::remove_all(stateFolder() + "/disks");
        std::string out = bringUp(c.revision, c.drives);
        EXPECT_TRUE(has(out, c.announced)) << c.name << ":\n" << out;
        EXPECT_TRUE(has(out, c.found)) << c.name << ":\n" << out;
    }
}

TEST_F(BspPlatformTables, AMiroskBackplaneWithoutTheDriveExpanderIsTheLaterVersion)
{
    std::string out = bringUp(kMiroskEvt, {}, {"ZELKO_NO_DRIVE_EXPANDER=1"});
    EXPECT_TRUE(has(out, "bspConfigureI2CTable: Configuring I2C tables for 4-Slot (Mirosk) - EVT2, DVT, MVT\n")) << out;
    EXPECT_TRUE(has(out, "bspConfigureI2CTable: Mainboard/Backplane configuration issue - reports as EVT1 but has "
                         "EVT2+ backplane\n"))
        << out;
    EXPECT_TRUE(has(out, "TABLES expanders=2 slots=4")) << out;

    // The reverse mismatch: the revision says EVT2+, yet the expander answers. The tables follow
    // the backplane that was found, not the revision.
    out = bringUp(kMiroskMp, {});
    EXPECT_TRUE(has(out, "bspConfigureI2CTable: Configuring I2C tables for 4-Slot (Mirosk) - EVT1\n")) << out;
    EXPECT_TRUE(has(out, "reports as EVT2+ but has EVT1 backplane\n")) << out;
    EXPECT_TRUE(has(out, "TABLES expanders=4 slots=4")) << out;
}

TEST_F(BspPlatformTables, ADriveExpanderThatDoesNotAnswerReadsAsAbsentAndOff)
{
    // Both drives are present, but slots 0 to 4 are seen through the silent expander, so only bit
    // 5 remains.
    std::string out = bringUp(kFiveSlot, {0, 5}, {"ZELKO_NO_DRIVE_EXPANDER=1"});
    EXPECT_TRUE(has(out, "TABLES expanders=4 slots=5 detected=0x20 powered=0x20")) << "only the mSATA module:\n" << out;
}

} // namespace
