/*
 * Runs the kernel's PMU services against the board model: version and state reads, temperatures,
 * shutdown timer, variables, start-up configuration and firmware download. A typical test puts the
 * model in some condition, calls a service and compares the returned fields, the console text and
 * what the model then holds. The console text matters because some decisions, such as skipping a
 * reprogram, are explained there. The path that resets the board runs in a child process, which
 * shares the test's state folder.
 */
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/pmuControl.h"
#include "kernel/board/pmuFirmware.h"
#include "kernel/board/pmuInit.h"
#include "kernel/board/pmuReprogram.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/board/pmuVariables.h"
#include "platform/board/bootProtocol.h"
#include "tests/kernel/board/PmuTestSupport.h"

namespace {

using pmutest::contains;
using pmutest::PmuBoardTest;
using testconsole::consoleOf;

class PmuServices : public PmuBoardTest {};

TEST_F(PmuServices, VersionFieldsSplitTheFailsafeVersionFromTheMaintenance)
{
    _pmuVersionInfo v{};
    // The model answers 1.0.207A. The top digit of the last field, 2, is the failsafe version, and
    // the rest, 0x07A or 122, is the maintenance version.
    ASSERT_EQ(pmuVersionGet(&v), 0);
    EXPECT_EQ(v.VerMajor, 1);
    EXPECT_EQ(v.VerMinor, 0);
    EXPECT_EQ(v.VerFailsafe, 2);
    EXPECT_EQ(v.VerMaint, 0x7A);
    EXPECT_STREQ(pmuVersionString(&v), "PMU Version: 1.0.0x007a, Download Version 122 (Variant 0) [Failsafe Ver 2]");
}

TEST(PmuVersionCheck, EachPartOfTheVersionIsComparedByItself)
{
    struct Case {
        // The failsafe version comes first in the initialiser: {2, 1, 0, 0x7A} is version 1.0 with
        // maintenance 0x7A and failsafe 2.
        _pmuVersionInfo version;
        int upgrade;
        const char* says;
    } cases[] = {
        {{2, 1, 0, 0x7A}, 0, "PMU is up to date for this MVT board."},
        {{2, 2, 0, 0x7B}, 0, "PMU is up to date"},
        {{2, 2, 0, 0x50}, 1, "This MVT Board will be rebooted to upgrade PMU from ver 2.0.0x2050"},
        {{2, 1, 0, 0x79}, 1, "PMU needs to be updated to MVT version 1.0.0x007a"},
        {{1, 1, 0, 0x10}, 0, "Skipping PMU reprogram since Failsafe version 1 doesn't match 2"},
    };
    for (const Case& c : cases) {
        int upgrade = -1;
        // The wanted version is 1.0, maintenance 122 (0x7A), failsafe 2. A major version of 2 does
        // not make up for maintenance 0x50, so that row still needs the upgrade, while a failsafe
        // version of 1 rules it out even though maintenance 0x10 is older.
        std::string out = consoleOf([&] { upgrade = pmuVerNeedsUpgrade(&c.version, "MVT", 1, 0, 122, 2); });
        EXPECT_EQ(upgrade, c.upgrade) << c.says;
        EXPECT_TRUE(contains(out, c.says)) << out;
    }
}

TEST_F(PmuServices, StateCarriesTheMemoryValidBitAndTheCounters)
{
    vx::pmuModelMemoryValidSet(true);
    PMUSTATEINFO state{};
    ASSERT_EQ(pmuStateGet(&state), 0);
    // The flag bits are in the low byte and the power state is above it, so the two are checked
    // separately.
    EXPECT_EQ(state.StateFlags & kPmuStateDramValid, kPmuStateDramValid);
    EXPECT_EQ(state.StateFlags >> 8, 4u); // POWER_GOOD until the CPU says it is awake
    EXPECT_EQ(state.PowerCycles, 1);
    ASSERT_EQ(sendPmuCpuAwake(), 0);
    UINT8 flags = 0;
    ASSERT_EQ(getPmuStateFlags(&flags), 0);
    // This call delivers the flag byte without the power state, so equality also shows that no
    // other flag is set.
    EXPECT_EQ(flags, kPmuStateDramValid);
    ASSERT_EQ(getPmuState(&state, 1), 0);
    EXPECT_EQ(state.StateFlags >> 8, 6u); // NORMAL
    vx::pmuModelMemoryValidSet(false);
    // The flag is asked of the PMU again, so the change in the model shows at the next read.
    ASSERT_EQ(getPmuStateFlags(&flags), 0);
    EXPECT_EQ(flags, 0);
}

TEST_F(PmuServices, ASilentPmuFailsEveryRead)
{
    SIO_CHAN* line = vx::sysSerialChanGet(2);
    // The line was set to the PMU's own speed during set-up; at 9600 the exchanges get no answer.
    ASSERT_EQ(vx::sioIoctl(line, SIO_BAUD_SET, reinterpret_cast<void*>(intptr_t{9600})), OK);
    UINT8 flags = 0;
    _pmuTempInfo temps{};
    std::string out = consoleOf([&] {
        EXPECT_EQ(getPmuStateFlags(&flags), -1);
        EXPECT_EQ(getPmuTemps(&temps, 2), -1);
    });
    EXPECT_TRUE(contains(out, "Failed to write State/BattStat command to the PMU")) << out;
    EXPECT_TRUE(contains(out, "Failed to write Temp command to the PMU")) << out;
}

TEST_F(PmuServices, TemperaturesOfTheFiveSlotBoard)
{
    // The five values add up to 220, which gives the average of 44 expected below; the highest is
    // 50.
    const int slots[] = {41, 50, 38, 44, 47};
    for (int i = 0; i < 5; ++i) {
        vx::pmuModelSlotTempSet(i, slots[i]);
    }
    // The CPU's temperature is handed to the PMU by the kernel and comes back as TempSen0, whereas
    // TempSen1 is read from the PMU's own variable "Cp".
    ASSERT_EQ(pmuTempCPUGive(61), 61);
    vx::pmuModelVariableSet("Cp", 43);
    _pmuTempInfo t{};
    ASSERT_EQ(getPmuTemps(&t, 1), 0);
    EXPECT_EQ(t.CurMaxTemp, 50);
    EXPECT_EQ(t.CurAvgTemp, 44);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t.TempSlot[i], slots[i]) << i;
    }
    // The board has five slots, so the sixth entry stays zero.
    EXPECT_EQ(t.TempSlot[5], 0);
    EXPECT_EQ(t.TempSen0, 61);
    EXPECT_EQ(t.TempSen1, 43);
}

TEST_F(PmuServices, MainsFailureStartsTheShutdownTimerAndAbortStopsIt)
{
    // With mains present no shutdown is pending, and -1 stands for a timer that is not running.
    EXPECT_EQ(pmuShutdownTimerRemaining(), -1);
    vx::pmuModelMainsSet(false);
    int left = pmuShutdownTimerRemaining();
    EXPECT_GT(left, 0);
    // The model's delay is in seconds and the remaining time in hundredths of a second. Time
    // passes between the two calls, so only a range can be checked.
    EXPECT_LE(left, vx::kPmuModelShutdownSeconds * 100);
    EXPECT_EQ(pmuSysFlagGet() & kPmuSysFlagOnBattery, kPmuSysFlagOnBattery);
    PmuShutReason_t reason{};
    ASSERT_EQ(pmuShutdownReason(&reason), 0);
    EXPECT_EQ(reason.ShutDownStatus & 0x01, 0x01);
    EXPECT_EQ(reason.ShutDownReason & 0x80, 0x80);
    consoleOf([] { (void)pmuThermalAbort(-1); });
    // Mains is still off here, so it is the abort and not returning power that stopped the timer.
    EXPECT_EQ(pmuShutdownTimerRemaining(), -1);
    // A snooze starts the timer again with the snooze delay.
    ASSERT_EQ(pmuSnoozeDelay(4500), 4500);
    ASSERT_EQ(pmuSnooze(), 0);
    left = pmuShutdownTimerRemaining();
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 4500);
    consoleOf([] { (void)pmuShutdownAbort(); });
    vx::pmuModelMainsSet(true);
}

TEST_F(PmuServices, VariablesByNameAndAddress)
{
    EXPECT_EQ(pmuGenWordRMW(kPmuGenSkipOverTempMask, 0x400) & kPmuGenSkipOverTempMask, 0x400);
    EXPECT_EQ(vx::pmuModelVariable("w"), 0x400);
    // Set and clear work on the word as the call before left it, and return the new value: 0x400
    // with bit 0x2 added is 0x402, and without 0x400 it is 0x2.
    EXPECT_EQ(pmuGenWordMaskSet(kPmuGenVrmEnable), 0x402);
    EXPECT_EQ(pmuGenWordMaskClr(0x400), 0x2);
    EXPECT_EQ(pmuSnoozeDelay(45), 45);
    // Zero only asks for the delay; the 45 set before stays.
    EXPECT_EQ(pmuSnoozeDelay(0), 45);
    EXPECT_EQ(pmuGPIOPortGet(1), 0x5A);
    EXPECT_EQ(pmuGPIOPortGet(5), -1);
    // The variable after "w" is reached only by stepping.
    ASSERT_EQ(pmuGetInc("w", 0, 1), 0x2);
    // Without a name the access goes to where the step before it ended, so these two calls must
    // stay together and in this order.
    EXPECT_EQ(pmuVarDo(nullptr, 0, 0, 0, 0, 0), 3);
    std::string out = consoleOf([] { EXPECT_EQ(pmuCountsClear(), 0); });
    EXPECT_TRUE(contains(out, "PMU responded to Clear system counts command")) << out;
}

TEST_F(PmuServices, InitConfiguresThePmuOnce)
{
    std::string out = consoleOf(sysPmuInit);
    EXPECT_TRUE(contains(out, "PMU is up to date for this MVT board.")) << out;
    EXPECT_TRUE(contains(out, "NOT configured for Early-Follow of DDR3 Reset...Fixing")) << out;
    EXPECT_TRUE(contains(out, "Changing PMU BootOnBatt Counter DEFAULT from 3 to 1")) << out;
    EXPECT_TRUE(contains(out, "PMU Disk Temp Deltas:    7,   1,  -2,  -4,  -4, ")) << out;
    EXPECT_TRUE(contains(out, "PMU Skip-OverTemp Setting: 0x0400")) << out;
    EXPECT_TRUE(contains(out, "PMU LED Dimming: Default==25, Current==25")) << out;
    EXPECT_TRUE(contains(out, "PMU Fan Speed: Default==10, Current== 1")) << out;
    EXPECT_TRUE(contains(out, "PMU Init Done")) << out;
    EXPECT_EQ(vx::pmuModelVariable("h"), 6000);
    // The word includes the skip-over-temperature setting 0x0400 reported above and bit 0x2,
    // kPmuGenVrmEnable.
    EXPECT_EQ(vx::pmuModelVariable("w"), 0x1402);
    EXPECT_EQ(vx::pmuModelVariable("Sc"), 88);
    EXPECT_EQ(vx::pmuModelVariable("Sp"), 99);
    // The PMU keeps its settings: a second boot finds nothing to fix.
    out = consoleOf(sysPmuInit);
    EXPECT_TRUE(contains(out, "This Castellandro PMU is configured for Early-Follow")) << out;
    EXPECT_FALSE(contains(out, "Changing PMU BootOnBatt")) << out;
}

TEST_F(PmuServices, AnOutdatedPmuGuardingValidMemoryIsNotReprogrammed)
{
    // 0x2050 is failsafe version 2 with maintenance 0x50, older than 0x7A, so only the valid
    // memory stands in the way of an upgrade.
    vx::pmuModelVersionSet(1, 0, 0x2050);
    vx::pmuModelMemoryValidSet(true);
    // The flag is a global of the kernel. Clearing it first shows that the call sets it, and
    // clearing it at the end keeps it from later tests.
    DramValidFlag = 0;
    std::string out = consoleOf([] { EXPECT_EQ(sendPmuVerCmd(), 0); });
    EXPECT_TRUE(contains(out, "Skipping PMU reprogram since DRAM needs protecting")) << out;
    EXPECT_EQ(DramValidFlag, kPmuStateDramValid);
    for (const std::string& c : received()) {
        // "F" is the command that opens a download, so its absence shows that none was begun.
        EXPECT_NE(c, "F");
    }
    DramValidFlag = 0;
}

TEST_F(PmuServices, ALineRefusedTenTimesAbandonsTheDownload)
{
    // As many refusals as there are tries for one line use up the whole allowance on the first
    // record.
    vx::pmuModelLinesRefuse(kPmuSRecMaxTries);
    std::string out = consoleOf([] { EXPECT_EQ(pmuReprogram(0), -1); });
    EXPECT_TRUE(contains(out, "SRec [0] response indicates that the Download was corrupted: '#'")) << out;
    EXPECT_TRUE(contains(out, "Abandoning the PMU download")) << out;
    std::vector<std::string> sent = received();
    ASSERT_EQ(sent.size(), 1u + kPmuSRecMaxTries);
    EXPECT_EQ(sent[0], "F");
    for (int i = 1; i <= kPmuSRecMaxTries; ++i) {
        // Each try repeats the first record; the download must not move on to the next one before
        // this one is accepted.
        EXPECT_EQ(sent[static_cast<size_t>(i)], Pmu_DVT_Firmware[0]);
    }
    // The erased PMU runs its failsafe firmware until a download completes.
    EXPECT_TRUE(vx::pmuModelFailsafe());
}

// Start-up's version check on this board: a PMU that needs new firmware
// gets it and resets the board.
int versionCheck()
{
    pmutest::pmuLineReady();
    // Three refusals are below the limit, so the first record is retried and the download still
    // completes.
    vx::pmuModelLinesRefuse(3);
    (void)sendPmuVerCmd();
    // Zero differs from the board reset's exit status, so the parent notices a reset that did not
    // happen.
    return 0; // the reset never came
}
// The name must match the one given to runOnThisBoard, which starts this program again in that
// role.
boardtest::ChildRole gVersionCheck("pmu-version-check", versionCheck);

TEST_F(PmuServices, AFailsafePmuIsReprogrammedAndResetsTheBoard)
{
    // The setting reaches the child through the state folder.
    vx::pmuModelFailsafeSet(true);
    std::string out;
    EXPECT_EQ(runOnThisBoard("pmu-version-check", &out), vx::kBootExitBoardReset) << out;
    EXPECT_TRUE(contains(out, "PMU is currently running in FAILSAFE mode")) << out;
    EXPECT_TRUE(contains(out, "Retry S0-record [0]")) << out;
    EXPECT_TRUE(contains(out, "The PMU has been reprogrammed! ... Waiting for the inevitable Reset")) << out;
    // The child did the download, so its result is read from the state file and not from this
    // process's model.
    std::string conf = teststate::hostRead(stateFolder() + "/pmu.conf");
    EXPECT_TRUE(contains(conf, "failsafe = 0")) << conf;
    EXPECT_TRUE(contains(conf, "version = 1.0.8314")) << conf; // 0x207A
}

} // namespace
