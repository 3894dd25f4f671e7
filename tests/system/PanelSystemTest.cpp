// The front panel on the booted appliance without disks: the load fails,
// the system policy shows slot 0 red and leaves the empty slots dark, and
// the console's panel commands print what the board's LEDs show.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class PanelSystem : public teststate::TempFolderTest {};

TEST_F(PanelSystem, AFailedLoadWithoutDisksShowsOnTheConsoleAndTheBoard)
{
    systemtest::withEmptyBays(root() + "/unit");
    Appliance unit(root() + "/unit");
    std::string why;
    // The failed load's last line: the panel shows the failure from then on.
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd, "DISK PACK FAILED TO LOAD!"}, &why)) << why;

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
                                    "Slot 1: LED=Off\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 2: LED=Off\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 3: LED=Off\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 4: LED=Off\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n",
                                    "Slot 5: LED=Off\n",
                                    "  SlotStatus: 0x0 ( EMPTY/REMOVED )\n"},
                                   &why))
        << why;
    // Only slot 0's red element is lit (the drive LED expander's pin 7)
    // once the LEDs follow the policy; the power LED is green.
    ASSERT_TRUE(
        unit.typeUntilReplyHolds("board show", {"board: ", "\n"}, {"; power LED 2; ", "; slot LEDs 0x0080\n"}, &why))
        << why;

    unit.type("ixo ledman");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'ledman' @ ", "showLEDCommandHandler:\n\n",
                                    "LEDMan : =============\n\n", "slotsColor1: ffd\n", "slotsColor2: ffd\n",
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
