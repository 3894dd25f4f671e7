// The LED manager over the kernel's register device and the board's LED
// models: each test plays in a child that puts the panel in place, and
// reads what the board shows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "abi/ixoRegisterRecords.h"
#include "ixo/system/LEDMan.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/PanelBoard.h"

namespace {

using namespace zelko::abi;
using testwait::eventually;

LEDMan& leds() { return *LEDMan::GetInstance(); }

std::string dump()
{
    std::ostringstream out;
    leds().Dump(out, false);
    return out.str();
}

// The added newline makes the value match to its end: "mFlashingPeriod: 5" is not found in a line
// that ends in 54.
bool dumpHas(const std::string& line) { return dump().find(line + "\n") != std::string::npos; }

// Runs the scenario in a child on the panel, the LED manager initialised.
void onPanel(const std::function<void()>& scenario)
{
    // The manager's state and the clock scale belong to the child and end with it, so scenarios
    // need not put them back. The panel must be in place before Initialize(), which fails when it
    // finds no register device.
    childtest::passesInChild([&] {
        if (!panelboard::install()) {
            ADD_FAILURE() << "no panel";
            return;
        }
        EXPECT_EQ(leds().Initialize().value, StatusCode::Success);
        scenario();
    });
}

// Both colours show, in turn, more than once.
bool alternates(const std::function<int()>& shown, int a, int b)
{
    // Readings other than a and b are passed over. Three changes are asked for because a single
    // switch to a new steady colour would give one; off, red, off, red gives three.
    int changes = 0;
    int last = shown();
    return eventually([&] {
        int now = shown();
        if (now != last && (now == a || now == b)) {
            ++changes;
            last = now;
        }
        return changes >= 3;
    });
}

TEST(LEDMan, SlotColourCodesReachTheBoard)
{
    onPanel([] {
        struct Case {
            UINT8 code;
            int shown;
        };
        // Off comes last, when the slot is lit amber. Tried first it would prove nothing, since
        // the slots start out off.
        const Case cases[] = {{LEDMan::kSlotRed, panelboard::kLitRed},
                              {LEDMan::kSlotGreen, panelboard::kLitGreen},
                              {LEDMan::kSlotAmber, panelboard::kLitAmber},
                              {LEDMan::kSlotOff, panelboard::kLitOff}};
        for (const Case& c : cases) {
            for (int slot = 0; slot < panelboard::slotsWired(); ++slot) {
                leds().SetSlotLed(static_cast<UINT8>(slot), c.code, c.code);
                EXPECT_TRUE(eventually([&] { return panelboard::slotShown(slot) == c.shown; }))
                    << "slot " << slot << " code " << int(c.code) << " shows " << panelboard::slotShown(slot);
            }
        }
    });
}

TEST(LEDMan, SteadySlotColourIsWrittenWithoutBlinking)
{
    onPanel([] {
        EXPECT_TRUE(dumpHas("slotsColor1: fff"));
        leds().SetSlotLed(3, LEDMan::kSlotRed, LEDMan::kSlotRed);
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(3) == panelboard::kLitRed; }));
        // Two bits stand for one slot, and both are set for off. Red clears the upper one, so slot
        // 3, in bits 6 and 7, turns fff into f7f; slot 1, in bits 2 and 3, would give ff7.
        EXPECT_TRUE(dumpHas("slotsColor1: f7f")) << dump();
        EXPECT_TRUE(dumpHas("slotsColor2: f7f")) << dump();
        // The period is -1 while both colours agree, meaning that nothing blinks.
        EXPECT_TRUE(dumpHas("mFlashingPeriod: -1")) << dump();
        EXPECT_EQ(panelboard::slotShown(0), panelboard::kLitOff);
    });
}

TEST(LEDMan, DifferentSlotColoursBlinkUntilTheyAgree)
{
    onPanel([] {
        // Blinking follows board time, so a faster clock lets the colour changes arrive sooner.
        vx::clockScaleSet(20);
        leds().SetSlotLed(0, LEDMan::kSlotRed, LEDMan::kSlotOff);
        EXPECT_TRUE(alternates([] { return panelboard::slotShown(0); }, panelboard::kLitRed, panelboard::kLitOff));
        EXPECT_TRUE(dumpHas("mFlashingPeriod: 54")) << dump();
        leds().SetSlotLed(0, LEDMan::kSlotGreen, LEDMan::kSlotGreen);
        EXPECT_TRUE(eventually([] { return dumpHas("mFlashingPeriod: -1"); })) << dump();
        // The blinking stops before the agreed colour is written.
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(0) == panelboard::kLitGreen; }));
    });
}

TEST(LEDMan, PowerColoursSteadyAndBlinking)
{
    onPanel([] {
        vx::clockScaleSet(20);
        leds().SetPowerLed(IXO_LED_AMBER, IXO_LED_AMBER);
        EXPECT_TRUE(eventually([] { return panelboard::powerShown() == IXO_LED_AMBER; }));
        leds().SetPowerLed(IXO_LED_GREEN, IXO_LED_GREEN);
        EXPECT_TRUE(eventually([] { return panelboard::powerShown() == IXO_LED_GREEN; }));
        // The shutdown pair differs only above the colour bits: amber and off.
        leds().SetPowerLed(0x43, 0x40);
        EXPECT_TRUE(alternates(panelboard::powerShown, IXO_LED_AMBER, IXO_LED_OFF));
        // The dump shows the code as it was passed, with its 0x40 bit, while the panel shows just
        // a colour.
        EXPECT_TRUE(dumpHas("powerColor1: 43")) << dump();
    });
}

TEST(LEDMan, WithoutTheDeviceNothingIsWrittenAndTheNextCallRetries)
{
    // Started without onPanel, which would install the panel and initialise the manager before the
    // device could be taken away.
    childtest::passesInChild([] {
        const char* tail = nullptr;
        (void)vx::iosDevDelete(vx::iosDevFind(kIxoRegisterDeviceName, &tail));
        EXPECT_EQ(leds().Initialize().value, StatusCode::DDM_OpenLEDPortFailed);
        leds().SetSlotLed(1, LEDMan::kSlotRed, LEDMan::kSlotRed);
        // The manager records the red although it cannot write it: slot 1 is bits 2 and 3, so fff
        // becomes ff7.
        EXPECT_TRUE(eventually([] { return dumpHas("slotsColor1: ff7"); })) << dump();
        EXPECT_TRUE(panelboard::install());
        EXPECT_EQ(panelboard::slotShown(1), panelboard::kLitOff); // the kernel's start-up colour, untouched
        // The failed first attempt does not stick: a second call opens the device that is now
        // there, and the green set after it reaches the board.
        EXPECT_EQ(leds().Initialize().value, StatusCode::Success);
        leds().SetSlotLed(1, LEDMan::kSlotGreen, LEDMan::kSlotGreen);
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(1) == panelboard::kLitGreen; }));
    });
}

// The record's layout, as the stand-in's device keeps it: steps up to the
// first without a duration.
TEST(LEDMan, SequenceStopsAtTheFirstStepWithoutDuration)
{
    ASSERT_EQ(leds().Initialize().value, StatusCode::Success);
    // This test runs in the test process itself, where sequences from earlier calls may still be
    // stored, so its own are found by their offset from here.
    const size_t before = kernelstandin::state().ledSequences.size();
    // The arguments after the loop count are pairs of state and duration. Green has duration 0, so
    // one step is kept and the amber pair behind it is not read into the record.
    leds().SetLEDSeq(LEDMan::kSeqPower, 3, IXO_LED_RED, 36, IXO_LED_GREEN, 0, IXO_LED_AMBER, 36);
    leds().SetLEDSeq(LEDMan::kSeqDimming, -1, 0x1C, 13, 0x1F, 13, 0x18, 13, 0x10, 13);
    ASSERT_EQ(kernelstandin::state().ledSequences.size(), before + 2);
    const IxoLedSequenceRecord& one = kernelstandin::state().ledSequences[before];
    EXPECT_EQ(one.id, LEDMan::kSeqPower);
    EXPECT_EQ(one.Seq.numloops, 3);
    EXPECT_EQ(one.Seq.numsteps, 1);
    EXPECT_EQ(one.Seq.step[0].state, IXO_LED_RED);
    EXPECT_EQ(one.Seq.step[0].delta, 36);
    // The step that ends the sequence leaves no trace either: its green state is not stored.
    for (int n = 1; n < 4; ++n) {
        EXPECT_EQ(one.Seq.step[n].state, 0) << n;
        EXPECT_EQ(one.Seq.step[n].delta, 0) << n;
    }
    const IxoLedSequenceRecord& four = kernelstandin::state().ledSequences[before + 1];
    EXPECT_EQ(four.Seq.numsteps, 4);
    EXPECT_EQ(four.Seq.step[3].state, 0x10);
}

} // namespace
