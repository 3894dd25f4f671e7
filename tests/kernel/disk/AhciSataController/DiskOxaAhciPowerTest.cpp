// Power modes, APM, SMART and flush of an AHCI drive over the HBA model:
// the drive's own power state answers CHECK POWER MODE, so pmState and the
// drive must agree.
#include <gtest/gtest.h>
#include <string>

#include "kernel/disk/AhciSataController/diskOxaAhciPower.h"
#include "tests/kernel/disk/AhciSataController/AhciDriverFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using ahcidrv::AhciDriverTest;
using ahcidrv::DataBuffer;
using testconsole::consoleOf;

// Every test here starts from the drives as AhciDriverTest brings them up. It then compares three
// views: the driver's record, the drive's own answer and the counters of commands and interrupts.
class DiskOxaAhciPower : public AhciDriverTest {
protected:
    // Reads the driver's record only. What the drive itself says comes from
    // diskOxaAhciCheckPowerMode, so a test has to ask for both to see them agree.
    int pm(int d) const { return drive(d)->pmState; }
};

TEST_F(DiskOxaAhciPower, StandbyThenActiveWakesTheDriveThroughIdle)
{
    ASSERT_EQ(pm(0), kAhciPmActive);
    // The console is captured because the return code does not show which helper ran; the trace
    // names the calling function and the no-data command helper.
    std::string out = consoleOf([&] { EXPECT_EQ(diskOxaAhciPmStandby(mCtrl, 0), DISK_OK); });
    EXPECT_NE(out.find("diskOxaAhciPmStandby: "), std::string::npos) << out;
    EXPECT_NE(out.find(" :diskOxaAhciNoDataCmd\n"), std::string::npos) << out;
    EXPECT_EQ(pm(0), kAhciPmStandby);
    EXPECT_EQ(diskOxaAhciCheckPowerMode(mCtrl, 0), kAhciPmStandby) << "the drive says standby";
    out = consoleOf([&] { EXPECT_EQ(diskOxaAhciPmActive(mCtrl, 0), DISK_OK); });
    // The idle function's name in the trace proves that waking from standby went through it and
    // was not just a change of pmState.
    EXPECT_NE(out.find("diskOxaAhciPmIdle: "), std::string::npos) << out;
    EXPECT_EQ(pm(0), kAhciPmActive);
    EXPECT_EQ(drive(0)->state, kAhciStateReady);
    EXPECT_EQ(diskOxaAhciCheckPowerMode(mCtrl, 0), kAhciPmActive);
    EXPECT_EQ(diskOxaAhciPmActive(mCtrl, 0), 0) << "already active: nothing to do";
}

// Disabled: the disk model wakes from SLEEP only at power-up, and neither
// the HBA model's COMRESET nor its software reset reaches the disk yet.
TEST_F(DiskOxaAhciPower, ASleepingDriveIsResetBeforeItIsSetIdle)
{
    ASSERT_EQ(diskOxaAhciPmSleep(mCtrl, 1), DISK_OK);
    EXPECT_EQ(pm(1), kAhciPmSleep);
    // Asleep, the drive answers nothing: the power mode comes from the record.
    const UINT32 started = drive(1)->cmdStarted;
    EXPECT_EQ(diskOxaAhciCheckPowerMode(mCtrl, 1), kAhciPmSleep);
    EXPECT_EQ(drive(1)->cmdStarted, started);
    DataBuffer in(8);
    EXPECT_EQ(diskOxaAhciPmActive(mCtrl, 1), DISK_OK);
    EXPECT_EQ(pm(1), kAhciPmActive);
    // pmState alone would pass if only the record had changed; a read that completes shows the
    // drive itself is serving commands.
    EXPECT_EQ(read(1, 0, in), DISK_OK) << "awake again after the port reset";
}

TEST_F(DiskOxaAhciPower, CheckPowerModeInSleepLeavesTheDriveAlone)
{
    ASSERT_EQ(diskOxaAhciPmSleep(mCtrl, 1), DISK_OK);
    EXPECT_EQ(pm(1), kAhciPmSleep);
    // Taken after the sleep command, so that only the power mode check below could still move the
    // count.
    const int interrupts = drive(1)->intCount;
    EXPECT_EQ(diskOxaAhciCheckPowerMode(mCtrl, 1), kAhciPmSleep);
    EXPECT_EQ(drive(1)->intCount, interrupts) << "no command reached the port";
}

TEST_F(DiskOxaAhciPower, UnusableDrivesAreRefusedWithOne)
{
    struct Case {
        const char* what;
        int drive;
        UINT8 state;
    };
    // In the first two rows the state must cause the refusal. In the last two drive 0 is ready, so
    // only the index can.
    const Case cases[] = {
        {"no drive", 0, kAhciStateNoDrive},
        {"initialisation failed", 0, kAhciStateInitFailed},
        {"beyond the controller's drives", ahcidrv::kPorts, kAhciStateReady},
        {"beyond any controller", 32, kAhciStateReady},
    };
    for (const Case& c : cases) {
        // The state goes on drive 0 in every row, also where the calls name another index.
        drive(0)->state = c.state;
        const UINT32 started = drive(0)->cmdStarted;
        EXPECT_EQ(diskOxaAhciPmStandby(mCtrl, c.drive), 1) << c.what;
        EXPECT_EQ(diskOxaAhciCacheFlush(mCtrl, c.drive), 1) << c.what;
        EXPECT_EQ(diskOxaAhciSmartEnable(mCtrl, c.drive), 1) << c.what;
        EXPECT_EQ(diskOxaAhciPmActive(mCtrl, c.drive), 1) << c.what;
        // The count is that of drive 0, so a refused call for a bad index must not land on the
        // first drive either.
        EXPECT_EQ(drive(0)->cmdStarted, started) << c.what;
        drive(0)->state = kAhciStateReady;
    }
    // The drive is ready again here, which leaves the power state as the only ground for refusal.
    drive(0)->pmState = 7;
    EXPECT_EQ(diskOxaAhciPmActive(mCtrl, 0), 1) << "an unknown power state";
}

TEST_F(DiskOxaAhciPower, ApmLevelsFollowTheDrive)
{
    EXPECT_EQ(diskOxaAhciApmDisable(mCtrl, 0), DISK_OK);
    EXPECT_EQ(diskOxaAhciApmGet(mCtrl, 0), 0) << "APM off";
    EXPECT_EQ(diskOxaAhciApmEnable(mCtrl, 0, 0x80), DISK_OK);
    EXPECT_EQ(diskOxaAhciApmGet(mCtrl, 0), 0x80);
    // A second, lower level shows that enabling again replaces the level in force.
    EXPECT_EQ(diskOxaAhciApmEnable(mCtrl, 0, 0x40), DISK_OK);
    EXPECT_EQ(diskOxaAhciApmGet(mCtrl, 0), 0x40);
}

TEST_F(DiskOxaAhciPower, ApmNeedsTheDrivesSupport)
{
    // Clears bit 3 alone, and only in the driver's copy of the IDENTIFY words; the support check
    // must read that copy, as the drive is unchanged.
    drive(0)->param.words[kIdentifyCommandSets2] &= UINT16(~0x8); // as a drive without APM reports it
    const UINT32 started = drive(0)->cmdStarted;
    const int interrupts = drive(0)->intCount;
    std::string out = consoleOf([&] {
        EXPECT_EQ(diskOxaAhciApmEnable(mCtrl, 0, 0x80), 1);
        EXPECT_EQ(diskOxaAhciApmDisable(mCtrl, 0), 1);
    });
    EXPECT_EQ(out.find("diskOxaAhciNoDataCmd"), std::string::npos) << "nothing sent: " << out;
    EXPECT_EQ(drive(0)->cmdStarted, started);
    EXPECT_EQ(drive(0)->intCount, interrupts);
}

TEST_F(DiskOxaAhciPower, SmartCommandsReachTheDrive)
{
    // SMART has to be on before the commands that follow; the end of the test shows a data read
    // being aborted once it is off.
    EXPECT_EQ(diskOxaAhciSmartEnable(mCtrl, 0), DISK_OK);
    EXPECT_EQ(diskOxaAhciSmartIsEnabled(mCtrl, 0), 1);
    EXPECT_EQ(diskOxaAhciSmartReturnStatus(mCtrl, 0), 0) << "no threshold exceeded";
    for (auto op : {diskOxaAhciSmartSaveAttributes, diskOxaAhciSmartAutosaveEnable, diskOxaAhciSmartAutosaveDisable,
                    diskOxaAhciCacheFlush}) {
        EXPECT_EQ(op(mCtrl, 0), DISK_OK);
    }
    EXPECT_EQ(diskOxaAhciSmartOfflineDiag(mCtrl, 0, 1), DISK_OK);
    UINT8 data[512] = {};
    UINT8 thresholds[512] = {};
    EXPECT_EQ(diskOxaAhciSmartReadData(mCtrl, 0, data), 0);
    EXPECT_EQ(diskOxaAhciSmartReadThresholds(mCtrl, 0, thresholds), 0);
    EXPECT_NE(memcmp(data, thresholds, sizeof data), 0) << "two different pages";
    EXPECT_EQ(diskOxaAhciSmartDisable(mCtrl, 0), DISK_OK);
    EXPECT_EQ(diskOxaAhciSmartIsEnabled(mCtrl, 0), 0);
    UINT8 untouched[512];
    // A fill the drive did not send: if the aborted read touched the caller's buffer, the first
    // byte would no longer be 0x3C.
    memset(untouched, 0x3C, sizeof untouched);
    EXPECT_EQ(diskOxaAhciSmartReadData(mCtrl, 0, untouched), 1) << "SMART is off: the drive aborts";
    EXPECT_EQ(untouched[0], 0x3C);
    // The same call gave 0 while SMART was on, so 1 here tells a failed query from a healthy
    // drive.
    EXPECT_EQ(diskOxaAhciSmartReturnStatus(mCtrl, 0), 1);
}

} // namespace
