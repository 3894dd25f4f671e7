/*
 * Checks how the target layer registers controllers (TCDs) and functions, pairs them by name and
 * unit, and takes them apart again. A record's magic ID tells whether it is added; an added
 * function is either waiting with no TCD or attached, with a channel and a configuration. MiniTcd
 * and MiniFunction create the records and note the calls the layer makes on them, and a function
 * can be told to refuse a management code. The ID counters, lists and locks are process-wide, so
 * tests that need first numbers or that shut the layer down run in a child process.
 */
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kernel/transport/usb3/target/usbTgt.h"
#include "kernel/transport/usb3/target/usbTgtPipe.h"
#include "tests/kernel/transport/usb3/target/MiniTcd.h"
#include "tests/support/ChildProcess.h"

using minitcd::MiniFunction;
using minitcd::MiniTcd;

namespace {

class UsbTgtRegistry : public testing::Test {
protected:
    // Runs before each test with no exit after it, so with several tests in one process init must
    // also answer OK on a layer that is already up. Each test's records go away with its local
    // objects.
    void SetUp() override { ASSERT_EQ(usbTgtInit(), OK); }
};

// Checks both directions of the link, the function's pointer to its TCD and its node in the TCD's
// list, since an attach or a detach has to change the two together.
bool attached(const MiniFunction& f, const MiniTcd& t)
{
    return f.func()->pTcd == t.tcd() && vx::dllContains(&t.tcd()->funcList, &f.func()->funcInTcdListNode);
}

} // namespace

TEST_F(UsbTgtRegistry, MagicIdsCountPerSignatureAndWrapAtSixteenBits)
{
    struct Case {
        UINT32 signature;
        UINT16 counterBefore;
        UINT32 id;
    };
    // The counter is raised first and then placed in the low half under the signature: 0x1233
    // gives 0x54431234. At 0xFFFF it wraps to 0 without carrying into the signature, giving
    // 0x54430000. A signature of neither record kind gives 0xDEADFDCD whatever the counter.
    const Case cases[] = {
        {USBTGT_TCD_MAGIC_SIG, 0, 0x54430001},      {USBTGT_FUNC_MAGIC_SIG, 0, 0x46430001},
        {USBTGT_TCD_MAGIC_SIG, 0x1233, 0x54431234}, {USBTGT_TCD_MAGIC_SIG, 0xFFFF, 0x54430000},
        {USBTGT_TARG_CHANNEL_SIG, 0, 0xDEADFDCD},   {USBTGT_MAGIC_ID_ADD_EN, 0, 0xDEADFDCD},
    };
    // The counters belong to the whole process, so they are put back afterwards and later records
    // go on from the numbers before this test.
    UINT16 savedTcd = gUsbTgtTcdMaggicIdIndex;
    UINT16 savedFunc = gUsbTgtFuncMaggicIdIndex;
    for (const Case& c : cases) {
        gUsbTgtTcdMaggicIdIndex = c.counterBefore;
        gUsbTgtFuncMaggicIdIndex = c.counterBefore;
        EXPECT_EQ(usbTgtMaggicIDRequire(c.signature), c.id) << std::hex << c.signature << " " << c.counterBefore;
    }
    gUsbTgtTcdMaggicIdIndex = savedTcd;
    gUsbTgtFuncMaggicIdIndex = savedFunc;
    // The value of a record that is created but not added must not pass for the ID of an added one
    // of either kind.
    EXPECT_FALSE(usbTgtMagicCarries(USBTGT_MAGIC_ID_ADD_EN, USBTGT_TCD_MAGIC_SIG));
    EXPECT_FALSE(usbTgtMagicCarries(USBTGT_MAGIC_ID_ADD_EN, USBTGT_FUNC_MAGIC_SIG));
}

// A fresh process: the first records and the first channel get the first
// numbers, and a record removed and added again gets the next one.
TEST(UsbTgtRegistryFresh, FirstIdsAndChannelThenTheNextNumberOnReAdd)
{
    // The child reports through its exit code, and each step returns a different one, so a failure
    // names the step that broke.
    childtest::Outcome outcome = childtest::inChild([] {
        if (usbTgtInit() != OK) {
            return 10;
        }
        MiniTcd tcd;
        MiniFunction function;
        // Constructing the MiniTcd has already added it, so its ID is there to read.
        if (tcd.tcd()->uTCDMagicID != 0x54430001) {
            return 11;
        }
        if (usbTgtFuncAdd(function.func()) != OK || function.func()->uFuncMagicID != 0x46430001) {
            return 12;
        }
        if (function.func()->targChannel != 0x43480001) {
            return 13;
        }
        // The function is attached while its TCD leaves and returns. That must not use up a
        // function number, as the function's own re-add below expects 2 and not 3.
        if (usbTgtTcdRemove(tcd.tcd()) != OK || usbTgtTcdAdd(tcd.tcd()) != OK || tcd.tcd()->uTCDMagicID != 0x54430002) {
            return 14;
        }
        if (usbTgtFuncRemove(function.func()) != OK || usbTgtFuncAdd(function.func()) != OK ||
            function.func()->uFuncMagicID != 0x46430002) {
            return 15;
        }
        return 0;
    });
    // Checked apart from the code, so a child that crashed is told from one that returned a
    // failing step.
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(UsbTgtRegistry, AFunctionAddedFirstWaitsAndFollowsItsTcdInAndOut)
{
    MiniFunction function("/lateTcd", 3);
    // OK although no such TCD exists: the function is registered, has its magic ID, and waits.
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    EXPECT_TRUE(usbTgtMagicCarries(function.func()->uFuncMagicID, USBTGT_FUNC_MAGIC_SIG));
    EXPECT_EQ(function.func()->pTcd, nullptr);

    MiniTcd tcd("/lateTcd", 3);
    // Adding the TCD attached the waiting function; nothing was called on the function itself.
    ASSERT_TRUE(attached(function, tcd));
    UINT32 first = function.func()->targChannel;
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(first), function.func());
    EXPECT_EQ(function.codes().back(), TARG_MNGMT_ATTACH);

    ASSERT_EQ(usbTgtTcdRemove(tcd.tcd()), OK);
    EXPECT_EQ(function.func()->pTcd, nullptr);
    EXPECT_TRUE(vx::dllEmpty(&tcd.tcd()->funcList));
    // The channel goes with the attachment, so a stale channel number no longer leads to the
    // function.
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(first), nullptr);
    EXPECT_EQ(tcd.tcd()->uTCDMagicID, USBTGT_MAGIC_ID_ADD_EN);
    // Only the TCD went back to the not-added state. The function keeps its ID and is therefore
    // picked up when the TCD is added again.
    EXPECT_TRUE(usbTgtMagicCarries(function.func()->uFuncMagicID, USBTGT_FUNC_MAGIC_SIG));

    ASSERT_EQ(usbTgtTcdAdd(tcd.tcd()), OK);
    ASSERT_TRUE(attached(function, tcd));
    // The freed number is the lowest free one again.
    EXPECT_EQ(function.func()->targChannel, first);
}

TEST_F(UsbTgtRegistry, AddingARecordTwiceIsRefused)
{
    MiniTcd tcd;
    MiniFunction function;
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    UINT32 tcdId = tcd.tcd()->uTCDMagicID;
    UINT32 funcId = function.func()->uFuncMagicID;
    // The refusal has to come before any change: a new ID or a second list insertion would damage
    // the record that is already registered.
    EXPECT_EQ(usbTgtTcdAdd(tcd.tcd()), ERROR);
    EXPECT_EQ(usbTgtFuncAdd(function.func()), ERROR);
    EXPECT_EQ(tcd.tcd()->uTCDMagicID, tcdId);
    EXPECT_EQ(function.func()->uFuncMagicID, funcId);
    EXPECT_TRUE(attached(function, tcd));
}

TEST_F(UsbTgtRegistry, AConfigurationValueUpToFiveIsMadeOnDemandAndNoneBeyond)
{
    struct Case {
        UINT8 configToBind;
        STATUS added;
        int configs;
    };
    // A TCD starts with one configuration, and asking for value 3 fills the list up to three.
    // Values 6 and 0 fail the add and leave the list at one.
    const Case cases[] = {{1, OK, 1}, {3, OK, 3}, {5, OK, 5}, {6, ERROR, 1}, {0, ERROR, 1}};
    for (const Case& c : cases) {
        // A new TCD for each case, so that configurations made for an earlier one do not count.
        MiniTcd tcd;
        MiniFunction function("/miniTcd", 7, c.configToBind);
        EXPECT_EQ(usbTgtFuncAdd(function.func()), c.added) << int(c.configToBind);
        EXPECT_EQ(vx::dllCount(&tcd.tcd()->configList), c.configs) << int(c.configToBind);
        EXPECT_EQ(function.func()->pConfig, usbTgtTcdConfigGet(tcd.tcd(), c.configToBind)) << int(c.configToBind);
        if (c.added == OK) {
            // Values count from 1 and indexes from 0, so value 3 is found at index 2.
            EXPECT_EQ(function.func()->pConfig->uConfigIndex, c.configToBind - 1);
        }
    }
}

// An attach the function refuses is a failed add, not a success: the
// function is back to created, off the TCD, and may be added again.
TEST_F(UsbTgtRegistry, AFailedAttachFailsTheAddAndLeavesTheFunctionToAddAgain)
{
    MiniTcd tcd;
    MiniFunction function;
    function.refuseCode(TARG_MNGMT_ATTACH);
    EXPECT_EQ(usbTgtFuncAdd(function.func()), ERROR);
    EXPECT_EQ(function.func()->uFuncMagicID, USBTGT_MAGIC_ID_ADD_EN);
    EXPECT_EQ(function.func()->pTcd, nullptr);
    EXPECT_TRUE(vx::dllEmpty(&tcd.tcd()->funcList));
    // -1 ends the refusal, so the same record can be added with nothing else reset.
    function.refuseCode(-1);
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    EXPECT_TRUE(attached(function, tcd));
}

TEST_F(UsbTgtRegistry, NamesCompareOverThirtyOneCharactersAndUnits)
{
    // With 31 equal characters in front, the A and B of the longer names lie past the compared
    // part and both match, as does the bare 31. A name of 30 differs at the 31st character, where
    // it ends, and is not found. Units must be equal.
    const std::string base(31, 'n');
    MiniTcd tcd((base + "A").c_str(), 2);
    EXPECT_EQ(usbTgtFindTcdByName((base + "B").c_str(), 2), tcd.tcd());
    EXPECT_EQ(usbTgtFindTcdByName(base.c_str(), 2), tcd.tcd());
    EXPECT_EQ(usbTgtFindTcdByName((base + "A").c_str(), 3), nullptr);
    EXPECT_EQ(usbTgtFindTcdByName(std::string(30, 'n').c_str(), 2), nullptr);
    EXPECT_EQ(usbTgtFindTcdByName(nullptr, 2), nullptr);

    // This function is created and not added, so creation alone is enough for it to be found by
    // name.
    MiniFunction function("/miniTcd", 7, 1, (base + "x").c_str(), 4);
    EXPECT_EQ(usbTgtFindFuncByName((base + "y").c_str(), 4), function.func());
    EXPECT_EQ(usbTgtFindFuncByName((base + "x").c_str(), 5), nullptr);
    EXPECT_EQ(usbTgtFindFuncByName(nullptr, 4), nullptr);
}

TEST_F(UsbTgtRegistry, RemovingAFunctionDetachesItAndKeepsTheDeviceOffTheBusWhenNoneRemains)
{
    MiniTcd tcd;
    MiniFunction function;
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    // Drops the calls made while attaching, so the connects looked at below belong to the removal.
    tcd.clearCalls();
    ASSERT_EQ(usbTgtFuncRemove(function.func()), OK);
    EXPECT_EQ(function.func()->uFuncMagicID, USBTGT_MAGIC_ID_ADD_EN);
    EXPECT_EQ(function.func()->pTcd, nullptr);
    EXPECT_EQ(function.codes().back(), TARG_MNGMT_DETACH);
    // Disconnected for the detach and not connected again: nothing is left.
    auto connects = tcd.calls("connect");
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects.back().value, FALSE);
    // The ID is back to the not-added value, so a second removal is refused.
    EXPECT_EQ(usbTgtFuncRemove(function.func()), ERROR);
}

TEST_F(UsbTgtRegistry, RemovingOneOfTwoFunctionsConnectsTheDeviceAgain)
{
    MiniTcd tcd;
    MiniFunction first;
    // Same name and TCD as the first, told apart by unit 1.
    MiniFunction second("/miniTcd", 7, 1, "miniFunc", 1);
    ASSERT_EQ(usbTgtFuncAdd(first.func()), OK);
    ASSERT_EQ(usbTgtFuncAdd(second.func()), OK);
    ASSERT_TRUE(attached(second, tcd));
    tcd.clearCalls();
    ASSERT_EQ(usbTgtFuncRemove(first.func()), OK);
    auto connects = tcd.calls("connect");
    ASSERT_FALSE(connects.empty());
    // The last call counts: whatever the detach did to the connection before, the device must end
    // up connected for the function that remains.
    EXPECT_EQ(connects.back().value, TRUE);
    EXPECT_TRUE(attached(second, tcd));
}

TEST_F(UsbTgtRegistry, ARefusedDetachLeavesTheFunctionAttached)
{
    MiniTcd tcd;
    MiniFunction function;
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    function.refuseCode(TARG_MNGMT_DETACH);
    // A refusal stops the whole removal: list link, TCD pointer and magic ID all stay as they
    // were.
    EXPECT_EQ(usbTgtFuncRemove(function.func()), ERROR);
    EXPECT_TRUE(attached(function, tcd));
    EXPECT_TRUE(usbTgtMagicCarries(function.func()->uFuncMagicID, USBTGT_FUNC_MAGIC_SIG));
    // Accepts again, so that the clean-up at the end of the scope can detach the function.
    function.refuseCode(-1);
}

// Destroying a TCD whose function refuses the detach must not leave the
// function (or its channel) pointing at the freed records.
TEST_F(UsbTgtRegistry, DestroyingATcdCutsAFunctionThatRefusesTheDetach)
{
    // Held by pointer so the TCD can be destroyed in mid-test while the function lives on.
    auto tcd = std::make_unique<MiniTcd>();
    MiniFunction function;
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    UINT32 channel = function.func()->targChannel;
    function.refuseCode(TARG_MNGMT_DETACH);
    tcd.reset();
    // A destroyed TCD cannot wait for consent, so the link is cut from the TCD's side, along with
    // the configuration and descriptor buffer that came with the attachment.
    EXPECT_EQ(function.func()->pTcd, nullptr);
    EXPECT_EQ(function.func()->pConfig, nullptr);
    EXPECT_EQ(function.func()->pSsDescBuf, nullptr);
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(channel), nullptr);
    function.refuseCode(-1);
    EXPECT_EQ(usbTgtFuncRemove(function.func()), OK); // waiting again, then removed
}

TEST_F(UsbTgtRegistry, DestroyingAnAttachedFunctionUnlinksItFromItsTcd)
{
    MiniTcd tcd;
    MiniFunction function;
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    UINT32 channel = function.func()->targChannel;
    // Destroyed without a removal first, so the destroy itself has to detach, free the channel and
    // take the name off the function list.
    ASSERT_EQ(function.destroy(), OK);
    EXPECT_TRUE(vx::dllEmpty(&tcd.tcd()->funcList));
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(channel), nullptr);
    EXPECT_EQ(usbTgtFindFuncByName("miniFunc", 0), nullptr);
}

TEST_F(UsbTgtRegistry, DestroyingAFunctionThatRefusesTheDetachStillLeavesItsTcd)
{
    MiniTcd tcd;
    MiniFunction function;
    ASSERT_EQ(usbTgtFuncAdd(function.func()), OK);
    UINT32 channel = function.func()->targChannel;
    function.refuseCode(TARG_MNGMT_DETACH);
    // Unlike a removal, a destroy goes through despite the refusal, because the record is about to
    // disappear and the TCD's list must not keep its node.
    ASSERT_EQ(function.destroy(), OK);
    EXPECT_TRUE(vx::dllEmpty(&tcd.tcd()->funcList));
    EXPECT_EQ(usbTgtTargChannelToFuncDriver(channel), nullptr);
}

TEST_F(UsbTgtRegistry, NullAndUnaddedRecordsAreRefused)
{
    EXPECT_EQ(usbTgtTcdCreate(nullptr), nullptr);
    EXPECT_EQ(usbTgtFuncCreate(nullptr), nullptr);
    EXPECT_EQ(usbTgtTcdAdd(nullptr), ERROR);
    EXPECT_EQ(usbTgtTcdRemove(nullptr), ERROR);
    EXPECT_EQ(usbTgtTcdDestroy(nullptr), ERROR);
    EXPECT_EQ(usbTgtFuncAdd(nullptr), ERROR);
    EXPECT_EQ(usbTgtFuncRemove(nullptr), ERROR);
    EXPECT_EQ(usbTgtFuncDestroy(nullptr), ERROR);
    MiniFunction noTcdName;
    // The name is cleared after creation, so it is the add that has to notice there is no TCD to
    // look for.
    noTcdName.func()->pTcdName = nullptr;
    EXPECT_EQ(usbTgtFuncAdd(noTcdName.func()), ERROR);
    EXPECT_EQ(usbTgtFuncRemove(noTcdName.func()), ERROR); // created, never added
}

// Exit changes the process's layer for good: a child of its own.
TEST(UsbTgtRegistryFresh, ExitRefusesWhileAnythingIsRegisteredAndLeavesTheLayerUsable)
{
    childtest::Outcome outcome = childtest::inChild([] {
        if (usbTgtInit() != OK) {
            return 10;
        }
        {
            // No TCD has this name, so the function only waits, and that is enough to make exit
            // refuse.
            MiniFunction waiting("/nowhere", 0);
            if (usbTgtFuncAdd(waiting.func()) != OK || usbTgtExit() != ERROR) {
                return 11;
            }
            // The refusal took no lock away, not even the empty TCD list's.
            if (gUsbTgtTcdListLock == nullptr || gUsbTgtFuncListLock == nullptr || gUsbTgtTargChListLock == nullptr) {
                return 15;
            }
            // Still usable after the refusal: a TCD registers and is found.
            MiniTcd tcd;
            // Now a TCD and a function are both registered, and exit refuses again.
            if (usbTgtFindTcdByName("/miniTcd", 7) != tcd.tcd() || usbTgtExit() != ERROR) {
                return 12;
            }
        }
        // The inner scope has ended and both records with it, so exit succeeds, clears the init
        // count and drops the locks.
        if (usbTgtExit() != OK || gUsbTgtInited.load() != 0 || gUsbTgtTcdListLock != nullptr) {
            return 13;
        }
        // Exit on a layer that is already down is OK as well, and a later init makes the locks
        // anew.
        if (usbTgtExit() != OK || usbTgtInit() != OK || gUsbTgtTcdListLock == nullptr) {
            return 14;
        }
        return 0;
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}
