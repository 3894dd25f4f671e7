/*
 * Exercises disk over-temperature handling from the single threshold comparison up to the
 * bring-down of the unit. The early tests call the level and threshold functions directly and read
 * back what they print. The later ones set temperatures on the SoC and PMU models, run a check and
 * look at the levels, the PMU's values and the event queue. The bring-down halts its board, so it
 * runs as a registered child role that the parent judges by exit code and output. Thresholds,
 * readiness flags and model temperatures are process-wide, so the tests put back those they change
 * where later tests depend on them.
 */
#include <gtest/gtest.h>
#include <string>

#include "abi/objectNames.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/thermalMonitor.h"
#include "kernel/services/hibernation.h"
#include "platform/board/socThermal.h"
#include "platform/vx/msgQLib.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/kernel/services/HibernationTaskSupport.h"

namespace {

using pmutest::contains;
using pmutest::PmuBoardTest;
using testconsole::consoleOf;

// Keeps a copy of the global disk thresholds around each test, so a test may change them without
// affecting the next one.
class ThermalMonitor : public PmuBoardTest {
protected:
    void SetUp() override
    {
        PmuBoardTest::SetUp();
        saved = TmThreshDisk;
    }
    void TearDown() override
    {
        TmThreshDisk = saved;
        PmuBoardTest::TearDown();
    }

    // Gives the slots one common baseline, so a reading left by an earlier test cannot be the
    // hottest disk.
    void allSlotsAt(int celsius)
    {
        for (int slot = 0; slot < vx::kPmuModelSlots; ++slot) {
            vx::pmuModelSlotTempSet(slot, celsius);
        }
    }

    ThermMonThresh saved{};
};

TEST(ThermalLevels, DiskReadingsAgainstTheDefaultThresholds)
{
    // Levels are cumulative bit sets: with limits 53, 55 and 56, a reading of 55 yields warning
    // plus interest, and 56 adds critical. A reading equal to a limit already counts. The last row
    // shows that the override wins even at 90, giving level 0 but still printing a note.
    struct Case {
        UINT32 reading;
        UINT32 override;
        int level;
        const char* says;
    } cases[] = {
        {52, 0, 0, nullptr},
        {53, 0, kThermInterest, "ALERT: Disk Temp is of Interest"},
        {55, 0, kThermWarning | kThermInterest, "ALERT: Disk Temp is TOO WARM!"},
        {56, 0, kThermCritical | kThermWarning | kThermInterest, "ALERT: Disk Temp is CRITICAL!!!"},
        {90, 1, 0, " NOTE: Disk OverTemp Report is currently Suppressed"},
    };
    for (const Case& c : cases) {
        // The three numbers run critical, warning, interest, the reverse of the order in which a
        // rising temperature meets them.
        ThermMonThresh disk = {"Disk", c.override, 56, 55, 53};
        int level = -1;
        std::string out = consoleOf([&] { level = bspThermLevel(disk, c.reading); });
        EXPECT_EQ(level, c.level) << c.reading;
        if (c.says == nullptr) {
            EXPECT_TRUE(out.empty()) << out;
        } else {
            EXPECT_TRUE(contains(out, c.says)) << out;
        }
    }
}

TEST(ThermalLevels, ThresholdsChangeOnlyForValuesInRange)
{
    // This is a plain TEST without the fixture, so it has to save and restore the global
    // thresholds itself.
    ThermMonThresh saved = TmThreshDisk;
    // A value of 0 changes nothing and just prints the current limits.
    std::string out = consoleOf([] { EXPECT_EQ(bspThermMonThresh(0, kThermSubjectDisk, kThermInterest), 0); });
    EXPECT_FALSE(contains(out, "Setting Temperature")) << out;
    EXPECT_TRUE(contains(out, "Temperature Thresholds for Disk:  Interest== 53, Warning== 55, Critical== 56 -- "
                              "Override==OFF"))
        << out;
    out = consoleOf([] { (void)bspThermMonThresh(65, kThermSubjectDisk, kThermCritical); });
    EXPECT_TRUE(contains(out, "\tSetting Temperature Critical Threshold for Disk from 56 to 65")) << out;
    EXPECT_EQ(TmThreshDisk.critical, 65u);
    // Subject 7 matches none of the three known subjects, so the call answers with the list of
    // valid ones.
    out = consoleOf([] { (void)bspThermMonThresh(70, 7, kThermCritical); });
    EXPECT_TRUE(contains(out, "Unknown <subject>: 0==Disk, 1==CPU, 2==PMU")) << out;
    TmThreshDisk = saved;
}

TEST(JunctionTemperature, ComesFromTheSocThermalSensor)
{
    for (int celsius : {25, 50, 77, 104}) {
        vx::socJunctionTempSet(celsius);
        EXPECT_EQ(bspCpuCoreTempRead(), celsius);
    }
    // The sensor model is shared by the whole process, so later tests need its default back.
    vx::socJunctionTempSet(vx::kSocJunctionDefaultCelsius);
}

TEST_F(ThermalMonitor, ACheckGivesThePmuTheJunctionTemperatureAndRatesTheHottestDisk)
{
    vx::socJunctionTempSet(66);
    allSlotsAt(40);
    // One slot at 55 among others at 40 shows that the maximum is rated: 55 reaches warning but
    // stays below critical at 56.
    vx::pmuModelSlotTempSet(3, 55);
    int levels = -1;
    std::string out = consoleOf([&] { levels = bspThermCheck(); });
    EXPECT_EQ(levels, kThermWarning | kThermInterest);
    EXPECT_TRUE(contains(out, "ALERT: Disk Temp is TOO WARM!")) << out;
    EXPECT_TRUE(contains(out, "Max Disk Temp: 55 C")) << out;
    EXPECT_EQ(vx::pmuModelVariable("Cc"), 66);
    EXPECT_EQ(ThermMonTempInfo.TempSen0, 66);
    vx::socJunctionTempSet(vx::kSocJunctionDefaultCelsius);
}

// Differs from the 1 that the child returns on failure, so the parent can tell a completed halt
// from a scenario that never got there.
constexpr int kHalted = 3;

bool pmuReceived(const char* text)
{
    for (const vx::PmuModelCommand& c : vx::pmuModelCommands()) {
        if (c.text == text) {
            return true;
        }
    }
    return false;
}

// A critical disk with no storage process running: the monitor's own
// first evaluation brings the unit down. An over-temperature bring-down
// ends by aborting the PMU's shutdown timer and halting; the child ends
// once the PMU has heard the abort.
int overheatedWithoutProcess()
{
    if (!hibtest::taskStarted()) {
        return 1;
    }
    // Commands recorded during start-up are dropped, so the abort found below must come from this
    // bring-down.
    vx::pmuModelCommandsClear();
    // The disks must be hot before bspThermInit, because its first evaluation is what has to find
    // them critical. 56 is exactly the default critical limit.
    for (int slot = 0; slot < vx::kPmuModelSlots; ++slot) {
        vx::pmuModelSlotTempSet(slot, 56);
    }
    bspThermInit();
    bool halted = boardtest::eventually([] { return pmuReceived("A"); });
    // Output still held in the stdio buffer has to be pushed out before the child ends, since the
    // parent searches it for the messages.
    fflush(stdout);
    return halted ? kHalted : 1;
}
boardtest::ChildRole gOverheated("therm-overheated", overheatedWithoutProcess);

TEST_F(ThermalMonitor, ACriticalDiskWithoutAProcessBringsTheUnitDown)
{
    std::string out;
    EXPECT_EQ(runOnThisBoard("therm-overheated", &out), kHalted) << out;
    EXPECT_TRUE(contains(out, "ALERT: Disk Temp is CRITICAL!!!")) << out;
    EXPECT_TRUE(contains(out, "Thermal Monitor: RTP does not appear to be Active ... Initiating Hibernation")) << out;
    EXPECT_TRUE(contains(out, "System Hibernation: overtemp")) << out;
}

TEST_F(ThermalMonitor, ACriticalDiskIsReportedToAReadyProcess)
{
    rtpEventInit(); // once a process: the queue may hold events of earlier tests
    MSG_Q_ID events = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
    ASSERT_NE(events, nullptr);
    zelko::abi::RtpEventMessage message{};
    // Empties the queue until a receive without waiting fails, so the message read at the end can
    // only be the one sent by this test.
    while (vx::msgQReceive(events, reinterpret_cast<char*>(&message), sizeof(message), NO_WAIT) >= 0) {}
    (void)flagPmuDetectedSet(1);
    (void)flagDiskDetectedSet(1);
    // Marks the process as ready, which selects reporting to it instead of starting the bring-down
    // here.
    globalRTPReady = 1;
    bringDownReason = kBringDownReasonNone;
    allSlotsAt(56);
    std::string out = consoleOf([] {
        // A failed ASSERT leaves just this lambda, so the flags below are still cleared.
        ASSERT_NE(bspThermCheck() & kThermCritical, 0);
        bspThermCritical();
    });
    // The flags go back before the assertions that could end the test early.
    globalRTPReady = 0;
    (void)flagDiskDetectedSet(0);
    (void)flagPmuDetectedSet(0);
    EXPECT_TRUE(contains(out, "Thermal Monitor: Reporting Over-Temp to RTP")) << out;
    ASSERT_EQ(vx::msgQReceive(events, reinterpret_cast<char*>(&message), sizeof(message), NO_WAIT),
              static_cast<int>(sizeof(message)));
    EXPECT_EQ(message.eventID, RTP_EVENT_OVER_TEMPERATURE);
    EXPECT_EQ(gOverTempNotReported, 0);
    EXPECT_EQ(bringDownReason, kBringDownReasonNone) << "the process brings the unit down itself";
}

} // namespace
