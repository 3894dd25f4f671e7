// The front panel on the booted appliance whose drives hold no pack: the
// load fails, so the system policy shows every slot red, empty or not, and
// the console's panel commands print what the board's LEDs show.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class PanelSystem : public teststate::TempFolderTest {};

TEST_F(PanelSystem, AFailedLoadShowsEverySlotRedOnTheConsoleAndTheBoard)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo listSlots");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'listSlots' @ ",
                                    "listSlotsCommandHandler:\n\n",
                                    "SystemPolicy : =============\n\n",
                                    "mSystemState:           1 (NO VALID DISK PACK) \n",
                                    "mDiskSetLoaded:         NOT LOADED\n",
                                    "mDiskUtilizationStatus: 0 (NO WATERMARK STATUS)\n",
                                    "mRebuildInProgress:     NOT REBUILDING\n",
                                    "mIdentifyingIXO:        NOT IDENTIFYING\n\n",
                                    "numCacheDrives:         0\n",
                                    "numNonCacheDrives:      ",
                                    "numReadyNonCacheDrives: ",
                                    "Slot 0: LED=RedOn - REDwhenFull\n",
                                    "  LEDState:   0x0 ( EMPTY )\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 1: LED=RedOn\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 2: LED=RedOn\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 3: LED=RedOn\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 4: LED=RedOn\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 5: LED=RedOn\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n"},
                                   &why))
        << why;
    // The red element of each of the five wired slots is lit (the drive LED
    // expander's pins 7, 5, 3, 1 and 9) once the LEDs follow the policy;
    // the power LED is green.
    ASSERT_TRUE(
        unit.typeUntilReplyHolds("board show", {"board: ", "\n"}, {"; power LED 2; ", "; slot LEDs 0x02AA\n"}, &why))
        << why;

    unit.type("ixo ledman");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'ledman' @ ", "showLEDCommandHandler:\n\n",
                                    "LEDMan : =============\n\n", "slotsColor1: 555\n", "slotsColor2: 555\n",
                                    "powerColor1: 2\n", "powerColor2: 2\n", "mFlashingPeriod: -1\n", "ledBlinkState: "},
                                   &why))
        << why;

    unit.type("ixo ssp dump");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'ssp' @ ", "SystemStatusPool:\n SysFaultLED is OFF\n\n"}, &why))
        << why;

    unit.type("ixo toggleNightMode");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'toggleNightMode' @ ", "NightMode was effectively DISABLED\n",
                                    "NightMode is now effectively ENABLED\n"},
                                   &why))
        << why;
    unit.type("ixo toggleNightMode");
    ASSERT_TRUE(
        unit.expectInOrder({"NightMode was effectively ENABLED\n", "NightMode is now effectively DISABLED\n"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
