// The system policy: the LED evaluation and the smallest safe drive over
// gathered figures as tables, read as the colour pairs handed to the LED
// manager; identify through tSPMM and the event bus's deferred events; and
// the whole chain down to the board's LED models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include "ixo/foundation/EventManager.h"
#include "ixo/system/LEDMan.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/system/PolicyOnPanel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/PanelBoard.h"

namespace {

using testwait::eventually;
using Policy = SystemPolicy;

// Short names keep the status rows of the table readable. They are bits of one slot's status word
// and may be combined.
constexpr UINT16 M = Policy::SLOT_MOUNTED;
constexpr UINT16 B = Policy::SLOT_BAD_DISK;
// A rebuilding slot stays mounted, so both bits are set; the board test below sees the pair dumped
// as 0x5.
constexpr UINT16 RB = Policy::SLOT_MOUNTED | Policy::SLOT_REBUILDING;

// A slot's colour pair as text: one letter for a steady light, two for a
// blinking one (A amber, R red, G green, - off).
std::string pairText(UINT8 first, UINT8 second)
{
    // The position is the slot colour code: 0 amber, 1 red, 2 green, 3 off. Masking with 3 keeps
    // the index inside the array whatever higher bits a code carries. The pair 1, 3 becomes "R-",
    // a red light that blinks off.
    static const char kLetters[] = {'A', 'R', 'G', '-'};
    std::string text(1, kLetters[first & 3]);
    // Whole bytes are compared here, not the masked codes, so two values that differ only in
    // higher bits would show as a doubled letter such as "GG" instead of passing for a steady
    // light.
    if (second != first) {
        text += kLetters[second & 3];
    }
    return text;
}

// Joins the slots in order with single spaces, so a position in the text is a slot number: "- - G
// - - -" means that only slot 2 is lit.
std::string slotsText(const Policy::PanelOutput& out)
{
    std::string text;
    for (int slot = 0; slot < Policy::kSlotCount; ++slot) {
        text += (slot == 0 ? "" : " ") + pairText(out.slot1[slot], out.slot2[slot]);
    }
    return text;
}

// One row of the panel table. The state, status words, utilization and two flags are copied into a
// PanelState, while the figures go to EvaluatePanel as a separate argument; the remaining fields
// are what must come out.
struct PanelCase {
    const char* name;
    sysStateType state;
    UINT16 status[Policy::kSlotCount];
    // A set of bits, as the row names show: 1 is the low watermark, 2 the high one and 4 lost
    // redundancy. The value 5 therefore means low watermark and no redundancy together.
    UINT32 utilization;
    Policy::PanelFigures figures;
    const char* slots;
    // Power codes do not follow the slot codes: 3 is amber here but off for a slot, and 0 is off
    // here but amber for a slot. They are compared as raw numbers for that reason and never go
    // through pairText.
    UINT8 power1;
    UINT8 power2;
    Policy::PanelOutput::Capacity capacity;
    // The two flags come last and default to false, so only the rows about identifying or over
    // temperature need to spell them out.
    bool identifying = false;
    bool overTemp = false;
};

// Builds figures with no cache drives mentioned. A row that needs a later argument must write out
// the earlier ones, as the single-disk rows do to reach the available count.
Policy::PanelFigures drives(UINT32 physical, INT32 smallest = Policy::kNoSlot, bool night = false, UINT32 available = 0)
{
    Policy::PanelFigures figures;
    figures.physicalDrives = physical;
    figures.availableDisks = available;
    figures.smallestSafeDrive = smallest;
    figures.nightMode = night;
    return figures;
}

// What the evaluation asks of the capacity meter. Rows with a settled pack state leave it alone,
// booting, standby, shutdown and over temperature darken it, and only resuming asks for it to be
// drawn again.
constexpr auto kSame = Policy::PanelOutput::kCapacityUnchanged;
constexpr auto kOff = Policy::PanelOutput::kCapacityOff;
constexpr auto kRedraw = Policy::PanelOutput::kCapacityRedraw;
constexpr sysStateType kValid = kSysStateValidDiskPack;
constexpr sysStateType kNoPack = kSysStateNoValidDiskPack;

// Slots 0 to 4 are the ones that can be marked as empty, so five mounted disks count as full
// although slot 5 is free. With slots 0 and 1 mounted and utilization 2, slot 2 is the lowest
// empty one and turns red: "G G R - - -". When full, the smallest safe drive is marked instead,
// amber for utilization 1 and red for 5. In the row without a pack, B | 0x20 gives steady red
// where plain B flashes, because the status must equal the bad-disk value exactly.
const PanelCase kPanelCases[] = {
    {"mounted slot green", kValid, {0, 0, M, 0, 0, 0}, 0, drives(1), "- - G - - -", 2, 2, kSame},
    {"night mode darkens green",
     kValid,
     {M, 0, M, 0, 0, 0},
     0,
     drives(2, Policy::kNoSlot, true),
     "- - - - - -",
     2,
     2,
     kSame},
    {"night mode leaves a failed slot",
     kValid,
     {M, B, 0, 0, 0, 0},
     0,
     drives(2, Policy::kNoSlot, true),
     "- R- - - - -",
     2,
     2,
     kSame},
    {"high watermark marks the lowest empty slot",
     kValid,
     {M, M, 0, 0, 0, 0},
     2,
     drives(2),
     "G G R - - -",
     2,
     2,
     kSame},
    {"low watermark, full: smallest safe drive yellow",
     kValid,
     {M, M, M, M, M, 0},
     1,
     drives(5, 3),
     "G G G A G -",
     2,
     2,
     kSame},
    {"low and no redundancy, full: smallest safe drive red",
     kValid,
     {M, M, M, M, M, 0},
     5,
     drives(5, 3),
     "G G G R G -",
     2,
     2,
     kSame},
    {"low watermark, empty slot yellow", kValid, {M, M, 0, 0, 0, 0}, 1, drives(2), "G G A - - -", 2, 2, kSame},
    {"low watermark on a one-disk pack marks nothing",
     kValid,
     {M, 0, 0, 0, 0, 0},
     1,
     drives(1),
     "G - - - - -",
     2,
     2,
     kSame},
    {"degraded only: empty slot red", kValid, {M, M, 0, 0, 0, 0}, 4, drives(2), "G G R - - -", 2, 2, kSame},
    {"a bad disk suppresses marking", kValid, {M, B, 0, 0, 0, 0}, 2, drives(2), "G R- - - - -", 2, 2, kSame},
    {"re-layout flashes, empty slot still red when high",
     kValid,
     {RB, RB, RB, 0, 0, 0},
     2,
     drives(3),
     "AG AG AG R - -",
     2,
     2,
     kSame},
    {"re-layout: a full pack marks no drive",
     kValid,
     {RB, RB, RB, RB, RB, 0},
     2,
     drives(5, 1),
     "AG AG AG AG AG -",
     2,
     2,
     kSame},
    {"full and high with no candidate marks nothing",
     kValid,
     {M, M, M, M, M, 0},
     2,
     drives(5),
     "G G G G G -",
     2,
     2,
     kSame},
    {"single disk asks for a second in the empty slot",
     kValid,
     {M, 0, 0, 0, 0, 0},
     0,
     drives(1, Policy::kNoSlot, false, 1),
     "G R - - - -",
     2,
     2,
     kSame},
    {"single disk with slots 0 to 4 full marks nothing",
     kValid,
     {M, M, M, M, M, 0},
     0,
     drives(5, Policy::kNoSlot, false, 1),
     "G G G G G -",
     2,
     2,
     kSame},
    {"no pack with drives: all red, exactly bad flashes",
     kNoPack,
     {0, B, M, B | 0x20, 0, 0},
     0,
     drives(3),
     "R R- R R R R",
     2,
     2,
     kSame},
    {"no pack, no drives: slot 0 red", kNoPack, {0, 0, 0, 0, 0, 0}, 0, drives(0), "R - - - - -", 2, 2, kSame},
    {"booting: slots off, power flashes green",
     kSysStateBooting,
     {M, M, 0, 0, 0, 0},
     0,
     drives(2),
     "- - - - - -",
     2,
     0,
     kOff},
    {"standby: power amber, meter and slots off",
     kSysStateStandby,
     {M, M, 0, 0, 0, 0},
     2,
     drives(2),
     "- - - - - -",
     3,
     3,
     kOff},
    {"resuming ends in the pack's state",
     kSysStateResuming,
     {M, M, 0, 0, 0, 0},
     0,
     drives(2),
     "G G - - - -",
     2,
     0,
     kRedraw},
    {"shutting down blinks amber and off",
     kSysStateShuttingDown,
     {M, 0, 0, 0, 0, 0},
     0,
     drives(1),
     "- - - - - -",
     0x43,
     0x40,
     kOff},
    {"identify flashes every slot red and green",
     kValid,
     {M, 0, 0, 0, 0, 0},
     2,
     drives(1),
     "RG RG RG RG RG RG",
     2,
     2,
     kSame,
     true},
    {"over temperature overrides everything",
     kSysStateStandby,
     {M, B, 0, 0, 0, 0},
     0,
     drives(2),
     "- - - - - -",
     1,
     1,
     kOff,
     true,
     true},
};

class PanelTable : public ::testing::TestWithParam<PanelCase> {};

// Calls the evaluation directly, with no thread or board involved. Each row gets its own state
// because EvaluatePanel writes into the one it is given.
TEST_P(PanelTable, ColoursHandedToTheLEDManager)
{
    const PanelCase& c = GetParam();
    Policy::PanelState state;
    std::copy(std::begin(c.status), std::end(c.status), state.SlotStatus);
    state.mSystemState = c.state;
    // Set for every row, even those without a valid pack, so those rows depend on mSystemState
    // alone. The resuming row needs it to end in the pack's colours.
    state.mDiskSetLoaded = true;
    state.mDiskUtilizationStatus = c.utilization;
    state.mIdentifyingIXO = c.identifying;
    state.mOverTemp = c.overTemp;
    const Policy::PanelOutput out = Policy::EvaluatePanel(state, c.figures);
    EXPECT_EQ(slotsText(out), c.slots);
    EXPECT_EQ(out.power1, c.power1);
    EXPECT_EQ(out.power2, c.power2);
    EXPECT_EQ(out.capacity, c.capacity);
    // Over temperature wins over identifying: the last row sets both flags and must not ask for
    // the patterns.
    EXPECT_EQ(out.identifyPatterns, c.identifying && !c.overTemp);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique. Other characters become underscores, so "mounted slot green" turns into
// "mounted_slot_green", and two row names that differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(SystemPolicy, PanelTable, ::testing::ValuesIn(kPanelCases),
                         [](const ::testing::TestParamInfo<PanelCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char may hold.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// Evaluates the same state twice, because the first pass only settles what resuming turns into and
// the second does the prompt clearing.
TEST(SystemPolicyPanel, ResumingBecomesThePackStateAndPromptsClearAtNoWatermark)
{
    Policy::PanelState state;
    state.mSystemState = kSysStateResuming;
    // One prompt sits on a mounted slot and the other on an unmounted one beside an unrelated bit,
    // so the test shows that clearing removes the prompt bits and nothing else.
    state.SlotStatus[0] = M | Policy::SLOT_HI_WATERMARK_PROMPT;
    state.SlotStatus[1] = Policy::SLOT_LOW_WATERMARK_PROMPT | Policy::SLOT_HARD_CACHE;
    (void)Policy::EvaluatePanel(state, drives(1));
    // No disk set was marked as loaded here, so resuming ends without a pack; with mDiskSetLoaded
    // true it would end in the valid state.
    EXPECT_EQ(state.mSystemState, kNoPack);
    EXPECT_EQ(state.SlotStatus[0], M | Policy::SLOT_HI_WATERMARK_PROMPT) << "no marking while resuming";
    (void)Policy::EvaluatePanel(state, drives(1));
    EXPECT_EQ(state.SlotStatus[0], M);
    EXPECT_EQ(state.SlotStatus[1], Policy::SLOT_HARD_CACHE);
    EXPECT_EQ(state.LEDstate[0], Policy::LED_MOUNTED);
    EXPECT_EQ(state.SlotLEDColor[1], Policy::RedOn); // no pack: every slot red
}

// The only physical drive is also counted as a cache drive, so the panel looks as it does with no
// drives: slot 0 red and the rest dark. Slots 1 and 5 are both bad, but only slot 5 is flagged as
// a cache slot, and only that one flashes.
TEST(SystemPolicyPanel, NoPackWithOnlyCacheDrivesFlashesABadCacheSlot)
{
    Policy::PanelState state;
    state.mSystemState = kNoPack;
    state.SlotStatus[5] = B;
    state.SlotStatus[1] = B;
    Policy::PanelFigures figures = drives(1);
    figures.cacheDrives = 1;
    figures.cacheSlot[5] = true;
    EXPECT_EQ(slotsText(Policy::EvaluatePanel(state, figures)), "R - - - - R-");
}

// The arrays describe slots 0 to 2, and expected is the chosen slot or kNoSlot.
struct SafeDriveCase {
    const char* name;
    UINT64 capacity[3];
    UINT16 errors[3];
    bool critical[3];
    bool skipChecks;
    INT32 expected;
};

// Slot order matters. In the first row slot 1 replaces slot 0 for being smaller, then slot 2
// replaces slot 1 for having 5 errors against 0, although it is the largest. In the third row slot
// 0 has the errors, yet slot 1 still replaces it for being smaller. The last row chooses slot 1
// despite its critical mark and slot 2's errors, since skipping the checks leaves only capacity to
// compare.
const SafeDriveCase kSafeDriveCases[] = {
    {"more errors later wins", {1000, 500, 2000}, {0, 0, 5}, {}, false, 2},
    {"no errors: the smallest", {1000, 500, 2000}, {0, 0, 0}, {}, false, 1},
    {"a later smaller drive replaces one with more errors", {1000, 500, 2000}, {5, 0, 0}, {}, false, 1},
    {"a critical drive is never chosen", {1000, 500, 2000}, {0, 0, 0}, {false, true, false}, false, 0},
    {"all critical: no candidate", {1000, 500, 2000}, {0, 0, 5}, {true, true, true}, false, Policy::kNoSlot},
    {"skipping checks: the smallest only", {1000, 500, 2000}, {0, 0, 5}, {false, true, false}, true, 1},
};

TEST(SystemPolicySafeDrive, ChoiceOverGatheredFigures)
{
    for (const SafeDriveCase& c : kSafeDriveCases) {
        Policy::SafeDriveFigures slots[Policy::kRemovableSlotCount];
        for (int n = 0; n < 3; ++n) {
            // All three drives are present, have a logical disk and are not cache disks, so only
            // capacity, errors and the critical mark decide. The remaining slots keep their
            // defaults and must not be chosen.
            slots[n] = {true, true, false, c.capacity[n], c.errors[n], c.critical[n]};
        }
        // Starts at a value that no row expects, so the 0 required when there is no candidate
        // proves that the call wrote it.
        UINT64 capacity = 1;
        EXPECT_EQ(Policy::ChooseSmallestSafeDrive(slots, c.skipChecks, &capacity), c.expected) << c.name;
        EXPECT_EQ(capacity, c.expected == Policy::kNoSlot ? 0 : c.capacity[c.expected]) << c.name;
    }
}

// Slots 0 and 1 would win on both size and errors if they counted. With them and the absent slot 2
// left out, 3000 in slot 4 beats 4000 in slot 3. The answer is the same when checks are skipped,
// so these exclusions are not among the checks that can be skipped.
TEST(SystemPolicySafeDrive, FailedCacheAndAbsentDrivesAreSkipped)
{
    Policy::SafeDriveFigures slots[Policy::kRemovableSlotCount] = {
        {true, false, false, 100, 9, false}, // failed: no logical disk
        {true, true, true, 200, 9, false},   // a cache disk
        {false, false, false, 0, 0, false},  {true, true, false, 4000, 0, false}, {true, true, false, 3000, 0, false},
    };
    UINT64 capacity = 0;
    EXPECT_EQ(Policy::ChooseSmallestSafeDrive(slots, false, &capacity), 4);
    EXPECT_EQ(Policy::ChooseSmallestSafeDrive(slots, true, &capacity), 4);
    slots[3].present = slots[4].present = false;
    EXPECT_EQ(Policy::ChooseSmallestSafeDrive(slots, false, &capacity), Policy::kNoSlot);
}

using policytest::onPanel;
using policytest::policy;

// The tests read the policy's inner state through this text, so a change to the wording or spacing
// of Dump breaks the searches below.
std::string policyDump()
{
    std::ostringstream out;
    policy().Dump(out, false);
    return out.str();
}

// The label, its padding and the line end are all part of the search, so a line with another word
// before IDENTIFYING does not match.
bool identifying() { return policyDump().find("mIdentifyingIXO:        IDENTIFYING\n") != std::string::npos; }

// Takes the wired slots one at a time and gives each its own wait. A poll sees a single moment, so
// the two flags remember colours across polls, and a slot passes once both have been seen. The
// first slot that never shows both ends the search with false.
bool slotsBlink(int a, int b)
{
    for (int slot = 0; slot < panelboard::slotsWired(); ++slot) {
        bool seenA = false;
        bool seenB = false;
        if (!eventually([&] {
                seenA = seenA || panelboard::slotShown(slot) == a;
                seenB = seenB || panelboard::slotShown(slot) == b;
                return seenA && seenB;
            })) {
            return false;
        }
    }
    return true;
}

// Does the same for a single slot. Neither order nor rhythm is checked, so one change from a to b
// is enough to pass.
bool alternates(int slot, int a, int b)
{
    bool seenA = false;
    bool seenB = false;
    return eventually([&] {
        seenA = seenA || panelboard::slotShown(slot) == a;
        seenB = seenB || panelboard::slotShown(slot) == b;
        return seenA && seenB;
    });
}

bool dumpHas(const std::string& text) { return policyDump().find(text) != std::string::npos; }

// Disk events and system states through the LED manager to the board.
TEST(SystemPolicyPanel, DiskEventsAndStatesOnTheBoard)
{
    using panelboard::kLitAmber;
    using panelboard::kLitGreen;
    using panelboard::kLitOff;
    using panelboard::kLitRed;
    onPanel([] {
        // Scales the kernel clock for the whole body, since several steps below have to wait for a
        // blinking light to show both of its colours.
        vx::clockScaleSet(20);
        policy().DiskSetLoaded();
        policy().DiskMounted(2);
        policy().DiskMounted(3);
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == kLitGreen; }));
        EXPECT_TRUE(
            dumpHas("Slot 2: LED=GreenOn\n  LEDState:   0x1 ( MOUNTED )\n  SlotStatus: 0x1 ( SLOT_MOUNTED )\n"));
        EXPECT_TRUE(eventually([] { return panelboard::powerShown() == zelko::abi::IXO_LED_GREEN; }));

        // The first value puts the mounted slots into rebuilding, and 0x7FFF below ends it. The
        // end is awaited before the next step so that slot 3 fails in a pack that is no longer
        // rebuilding.
        policy().Rebuild(0x8000);
        EXPECT_TRUE(alternates(2, kLitAmber, kLitGreen));
        EXPECT_TRUE(dumpHas("  SlotStatus: 0x5 ( SLOT_MOUNTED SLOT_REBUILDING )\n"));
        policy().Rebuild(0x7FFF);
        EXPECT_TRUE(eventually([] { return dumpHas("mRebuildInProgress:     NOT REBUILDING"); }));

        (void)policy().DiskFail(3);
        EXPECT_TRUE(alternates(3, kLitRed, kLitOff));
        // A failure replaces the mounted bit instead of adding to it: the status goes from 0x1 to
        // 0x2.
        EXPECT_TRUE(
            dumpHas("Slot 3: LED=FlashRed\n  LEDState:   0x2 ( BAD DISK )\n  SlotStatus: 0x2 ( SLOT_BAD_DISK )\n"));
        EXPECT_TRUE(policy().AnyBadSlots());
        policy().RemoveDisk(3);
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(3) == kLitOff; }));
        // Removing the disk must clear the stored bad status as well as the light, or the pack
        // would go on reporting a bad slot.
        EXPECT_FALSE(policy().AnyBadSlots());

        policy().SetSysState(kSysStateStandby);
        EXPECT_TRUE(eventually([] { return panelboard::powerShown() == zelko::abi::IXO_LED_AMBER; }));
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == kLitOff; }));
        // The meter is read once without waiting, so it has to be dark by the time slot 2 is.
        EXPECT_EQ(panelboard::capacityLit(), 0);
        policy().SetSysState(kSysStateResuming);
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == kLitGreen; }));
        // Resuming is not kept as a state. The disk set was loaded at the start, so the evaluation
        // replaces it with the valid state, and slot 2 returns to green without being mounted
        // again.
        EXPECT_TRUE(dumpHas("mSystemState:           2 (VALID DISK PACK) "));

        policy().SetLEDOverTemp(true);
        EXPECT_TRUE(eventually([] { return panelboard::powerShown() == zelko::abi::IXO_LED_RED; }));
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(2) == kLitOff; }));
        // 9 is no colour code, so a slot that GetSlotLEDColors failed to fill would show up in the
        // loop.
        UINT8 colors[Policy::kSlotCount] = {9, 9, 9, 9, 9, 9};
        policy().GetSlotLEDColors(colors);
        for (UINT8 color : colors) {
            EXPECT_EQ(color, Policy::Off);
        }
    });
}

// Sends the request through the queue, so its effect appears only when tSPMM has read it and
// callers must wait for it. NO_WAIT makes a full queue fail at once instead of blocking. A failed
// assertion here leaves this helper, not the calling test.
void postIdentify(UINT32 seconds, UINT32 counter = 0)
{
    const SPMM_MSG_t msg{Policy::SPMM_MSG_IDENTIFY, seconds, counter};
    ASSERT_EQ(vx::msgQSend(policy().GetMsgQId(), reinterpret_cast<const char*>(&msg), sizeof msg, NO_WAIT,
                           vx::MSG_PRI_NORMAL),
              OK);
}

// The kernel sequencer's pattern of a group.
const ledseq* pattern(int ledId)
{
    for (const ledctl& control : LEDCtlList) {
        if (control.ledId == ledId) {
            return control.pSeq;
        }
    }
    // Reached when the group has no entry in the list; playsSteps reports that as -1 steps.
    return nullptr;
}

::testing::AssertionResult playsSteps(int ledId, std::initializer_list<std::pair<int, int>> steps)
{
    const ledseq* seq = pattern(ledId);
    // Comparing the counts first keeps the loop below within the steps that the sequence really
    // has.
    if (seq == nullptr || seq->numsteps != static_cast<int>(steps.size())) {
        return ::testing::AssertionFailure() << "group " << ledId << " steps " << (seq ? seq->numsteps : -1);
    }
    int n = 0;
    for (const auto& [state, delta] : steps) {
        if (seq->step[n].state != state || seq->step[n].delta != delta) {
            return ::testing::AssertionFailure()
                   << "group " << ledId << " step " << n << ": " << seq->step[n].state << "/" << seq->step[n].delta;
        }
        ++n;
    }
    return ::testing::AssertionSuccess();
}

// Without its thread the policy still shows the panel; identify requests
// wait unserved until a later set-up starts the thread.
TEST(SystemPolicyPanel, AMissingThreadFailsTheSetUpButNotThePanel)
{
    const std::string output = onPanel(
        [] {
            // Only one spawn is made to fail, which is why the second Initialize below can
            // succeed.
            vx::taskSpawnFailNext(1, "tSPMM");
            EXPECT_EQ(policy().Initialize().value, StatusCode::InitFailed);
            policy().SystemInitialized();
            EXPECT_TRUE(eventually([] { return panelboard::slotShown(0) == panelboard::kLitRed; }));
            // The queue must exist even though the set-up failed, since posting has to succeed
            // here. The second Initialize must also keep what is queued: the wait at the end is
            // met by this request, as no other is posted.
            postIdentify(30);
            EXPECT_FALSE(identifying());
            EXPECT_EQ(policy().Initialize().value, StatusCode::Success);
            EXPECT_TRUE(eventually(identifying));
        },
        false);
    EXPECT_NE(output.find("SPMM: Thread was not created"), std::string::npos) << output;
}

TEST(SystemPolicyIdentify, ThirtySecondsOfPatternsThenTheUsualPanel)
{
    const std::string output = onPanel([] {
        policy().SystemInitialized(); // no drives, no pack: slot 0 red, the others off
        ASSERT_TRUE(eventually([] { return panelboard::slotShown(0) == panelboard::kLitRed; }));
        postIdentify(30);
        ASSERT_TRUE(eventually(identifying));
        // The patterns play for about 11 seconds at the board's own speed.
        EXPECT_TRUE(eventually([] {
            // The explicit bool is needed because an AssertionResult does not convert implicitly
            // to the plain truth value being polled for.
            return bool(playsSteps(kLedIdDimming, {{0x1C, 13}, {0x1F, 13}, {0x18, 13}, {0x10, 13}}));
        }));
        EXPECT_TRUE(playsSteps(kLedIdPower, {{1, 36}, {2, 36}, {3, 36}}));
        // 0x155 and 0x2AA are the two alternating halves of ten bits, and 0x3FF is all ten
        // together. Power and capacity are checked without waiting, so their patterns must be in
        // place once the dimming one is.
        EXPECT_TRUE(playsSteps(kLedIdCapacity, {{0x155, 36}, {0x2AA, 36}, {0x3FF, 36}}));
        EXPECT_TRUE(slotsBlink(panelboard::kLitRed, panelboard::kLitGreen));
        // A second request while identifying is ignored: the first's timer ends it.
        postIdentify(600);
        // The clock is scaled only now, because the pattern checks above need the patterns still
        // playing. The 30 seconds then pass sooner, within the longer limit given to the next
        // wait.
        vx::clockScaleSet(30);
        EXPECT_TRUE(eventually([] { return !identifying(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(0) == panelboard::kLitRed; }));
        EXPECT_TRUE(eventually([] { return panelboard::slotShown(1) == panelboard::kLitOff; }));
    });
    // The second request left no trace: there is one switch-on, and the stop carries counter 1,
    // the number of the first request.
    EXPECT_EQ(childtest::occurrences(output, "SPMM: turn on identifying state"), 1u) << output;
    EXPECT_EQ(childtest::occurrences(output, "SPMM: turn off identifying state: msgIdentifyingCounter 1;"), 1u);
}

// Runs the handler on the calling thread, so its effect can be checked on the next line without
// waiting.
void handle(UINT32 type, UINT32 seconds, UINT32 counter)
{
    const SPMM_MSG_t msg{type, seconds, counter};
    policy().ProcessMessage(&msg);
}

// Each message is handled here, not by tSPMM; the deferred stops come
// long after the test.
TEST(SystemPolicyIdentify, StopsByCounter)
{
    (void)onPanel([] {
        // A request with a non-zero time starts identifying and takes the next counter, here 1.
        // Zero seconds means stop, and it works only if its counter matches: 7 is ignored and 1
        // ends it.
        handle(Policy::SPMM_MSG_IDENTIFY, 600, 0);
        EXPECT_TRUE(identifying());
        handle(Policy::SPMM_MSG_IDENTIFY, 0, 7); // an older request's timer
        EXPECT_TRUE(identifying());
        handle(Policy::SPMM_MSG_IDENTIFY, 0, 1);
        EXPECT_FALSE(identifying());
        handle(Policy::SPMM_MSG_IDENTIFY, 600, 0);
        EXPECT_TRUE(identifying());
        // A stop with counter 0 matches whichever request is running, so it works although a
        // second one has been started since.
        handle(Policy::SPMM_MSG_IDENTIFY, 0, 0); // unconditional
        EXPECT_FALSE(identifying());
        // The type is checked before the time: another message type with 600 seconds must not
        // start identifying.
        handle(2, 600, 0);
        EXPECT_FALSE(identifying());
    });
}

} // namespace
