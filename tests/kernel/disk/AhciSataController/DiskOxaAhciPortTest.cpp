// Port reset, drive initialisation and the port monitor over the board's
// controllers: hot plug, error recovery, a link that never comes up and a
// drive that never answers IDENTIFY.
#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "kernel/board/bspDrives.h"
#include "kernel/disk/AhciSataController/diskOxaAhciIntr.h"
#include "kernel/disk/diskInterface.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/disk/AhciSataController/AhciBoot.h"

namespace {

using ahciboot::AhciBoot;
using testwait::eventually;

// Default board: slot 1 is drive 0 of unit 1, slot 2 its drive 1, slot 3
// drive 0 of unit 0.
constexpr int kUnitOfSlot1 = 1;

TEST_F(AhciBoot, ADriveInsertedIntoABayEmptyAtBootReachesTheNewDiskConfiguration)
{
    std::string output = childPasses([this] {
        prepare({1, 2});
        pull(2);
        boot();
        EXPECT_EQ(driveOfSlot(2)->state, kAhciStateNoDrive);
        insert(2);
        EXPECT_TRUE(stateBecomes(2, kAhciStateReady));
        EXPECT_EQ(driveOfSlot(2)->type, kAhciTypeAta);
        EXPECT_EQ(driveOfSlot(2)->okLba48, 1);
        // The new-disk configuration takes the drive on; the default board
        // runs its links at Gen 3.
        EXPECT_TRUE(
            eventually([] { return diskCheckAllDiskFlags(2, DISK_FLAG_DRIVE_READY | DISK_FLAG_LINK_RATE_6_0G); }));
    });
    EXPECT_NE(output.find("Set slot 2's last insertion sequence number to 1"), std::string::npos) << output;
}

TEST_F(AhciBoot, APulledDriveIsBroughtUpAgainWhenReinserted)
{
    childPasses([this] {
        prepare({3});
        boot();
        EXPECT_EQ(driveOfSlot(3)->state, kAhciStateReady);
        pull(3);
        EXPECT_TRUE(stateBecomes(3, kAhciStateNoDrive));
        insert(3);
        EXPECT_TRUE(stateBecomes(3, kAhciStateReady));
        // The drive answers again.
        diskOxaAhciParams params{};
        EXPECT_EQ(diskOxaAhciParamRead(controller(0), 0, &params), OK);
    });
}

// The monitor recovers a port with an error and clears it; an insertion
// message for a drive that is ready is ignored. Port resets print the link
// speed banner: one at boot and one for the recovery.
TEST_F(AhciBoot, AnErrorResetsThePortAndAnInsertionOfAReadyDriveIsIgnored)
{
    std::string output = childPasses([this] {
        prepare({1});
        boot();
        diskOxaAhciDrvCtrl* pCtrl = controller(kUnitOfSlot1);
        diskOxaAhciDrive* pDrive = driveOfSlot(1);
        EXPECT_EQ(pDrive->state, kAhciStateReady);
        diskOxaAhciMonPost(pCtrl, 0, kAhciMsgAttach);
        pDrive->portError = DISK_ERROR_CHANNEL_FAILED;
        diskOxaAhciMonPost(pCtrl, 0, kAhciMsgError);
        EXPECT_TRUE(eventually([&] { return pDrive->portError == DISK_OK; }));
        EXPECT_EQ(pDrive->state, kAhciStateReady);
        diskOxaAhciParams params{};
        EXPECT_EQ(diskOxaAhciParamRead(pCtrl, 0, &params), OK);
    });
    EXPECT_EQ(childtest::occurrences(output, "SETTING SATA LINK SPEEDS"), 2u) << output;
}

// A port reset succeeds only when every one of its waits did: a link that
// never comes up fails it even though the software reset is acknowledged.
TEST_F(AhciBoot, APortResetFailsWhenTheLinkNeverComesUp)
{
    childPasses([this] {
        prepare({3});
        boot();
        diskOxaAhciDrvCtrl* pCtrl = controller(0);
        diskOxaAhciDrive* pDrive = &pCtrl->drives[0];
        // The link's interrupts are handled on the driver's own tasks: each
        // change is let settle first, so that neither lands inside the resets.
        EXPECT_EQ(vx::sataDiskLinkDownSet(3, TRUE), OK);
        EXPECT_TRUE(eventually([&] { return pDrive->state == kAhciStateNoDrive; }));
        EXPECT_EQ(diskOxaAhciInit(pCtrl, 0, kAhciInitFromBlockDevice), 1);
        EXPECT_EQ(pDrive->initActive, 0u);
        EXPECT_EQ(vx::sataDiskLinkDownSet(3, FALSE), OK);
        EXPECT_TRUE(eventually([&] { return pDrive->state == kAhciStateReady; }));
        EXPECT_EQ(diskOxaAhciInit(pCtrl, 0, kAhciInitFromBlockDevice), OK);
        diskOxaAhciParams params{};
        EXPECT_EQ(diskOxaAhciParamRead(pCtrl, 0, &params), OK);
    });
}

TEST_F(AhciBoot, ADriveThatNeverAnswersIdentifyFailsAfterThreeAttempts)
{
    std::string output = childPasses([this] {
        prepare({3});
        EXPECT_EQ(vx::sataDiskStallSet(3, TRUE), OK);
        boot();
        // Failed at set-up; its block device then finds no drive.
        EXPECT_NE(driveOfSlot(3)->state, kAhciStateReady);
        EXPECT_EQ(vx::sataDiskStallSet(3, FALSE), OK);
    });
    EXPECT_EQ(childtest::occurrences(output, "from diskOxaAhciParamRead() for drive 3 - RETRYING"), 3u) << output;
    EXPECT_NE(output.find("diskOxaAhciDriveInit: Too many ParamRead attempts (3) for drive 3 - FAIL drive"),
              std::string::npos)
        << output;
}

// The test switches end an insertion's retries at once; the insertion
// still reaches the new-disk configuration, as failed.
TEST_F(AhciBoot, ASkippedPortResetFailsTheInsertion)
{
    std::string output = childPasses([this] {
        prepare({2});
        pull(2);
        boot();
        skipAhciInit1 = 1;
        insert(2);
        EXPECT_TRUE(eventually([] { return skipAhciInit1 == 0; }));
        EXPECT_TRUE(stateBecomes(2, kAhciStateReady));
    });
    EXPECT_NE(output.find("diskOxaAhciMon: diskOxaAhciInit(,, 3) SKIP AHCI INIT 1 for slot 2"), std::string::npos)
        << output;
    EXPECT_NE(output.find("diskOxaAhciMon: diskOxaAhciInit(,, 3) retry limit exceeded for slot 2"), std::string::npos)
        << output;
}

// With the controller's NCQ switch on, a drive reporting a queue depth of
// 31 in IDENTIFY word 75 queues up to 32 commands on a 32-slot controller;
// with it off (as set-up leaves it) the drive runs one command at a time.
TEST_F(AhciBoot, TheQueueDepthFollowsIdentifyOnlyWithTheControllersNcqSwitch)
{
    childPasses([this] {
        prepare({3});
        boot();
        diskOxaAhciDrvCtrl* pCtrl = controller(0);
        diskOxaAhciDrive* pDrive = &pCtrl->drives[0];
        EXPECT_EQ(pDrive->param.words[75], 31);
        EXPECT_EQ(pDrive->queueDepth, 1);
        EXPECT_EQ(pDrive->okNcq, 0);
        pCtrl->okNcq = 1;
        EXPECT_EQ(diskOxaAhciDriveInit(pCtrl, 0, kAhciDriveInitFromIdle), OK);
        EXPECT_EQ(pDrive->okNcq, 1);
        EXPECT_EQ(pDrive->queueDepth, 32);
    });
}

// A drive whose bay power just changed is left to settle: the monitor
// brings it up only once 300 ticks have passed since the change.
TEST_F(AhciBoot, AnInsertionRightAfterAPowerChangeWaitsForTheDriveToSettle)
{
    childPasses([this] {
        prepare({2});
        pull(2);
        boot();
        diskOxaAhciDrive* pDrive = driveOfSlot(2);
        // Real time, so that the settling outlasts the checks below.
        vx::clockScaleSet(1);
        const int seenBefore = pDrive->intCount;
        lastPowerTime = vx::tickGet();
        insert(2);
        EXPECT_TRUE(eventually([&] { return pDrive->intCount > seenBefore; }));
        EXPECT_EQ(vx::taskDelay(kAhciPowerSettleTicks / 5), OK);
        EXPECT_EQ(pDrive->state, kAhciStateNoDrive);
        EXPECT_TRUE(stateBecomes(2, kAhciStateReady));
        EXPECT_GE(vx::tickGet() - lastPowerTime, ULONG(kAhciPowerSettleTicks));
    });
}

} // namespace
