// The system manager's start-up: the boot checkpoints on the front LEDs,
// Initialize's order and its outcomes without disks or without threads, the
// clear-disk flashes, the reports of the power hardware, the load watchdog's
// alarm and the signal names.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/DiagnosticsUploadManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemSignalHandler.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskStack.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

using childtest::inChild;
using childtest::occurrences;
using childtest::Outcome;
using childtest::passesInChild;

SystemManager& manager() { return *SystemManager::GetInstance(); }

std::vector<UINT32> takeLedWords()
{
    std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
    std::vector<UINT32> words;
    words.swap(kernelstandin::state().ledWords);
    return words;
}

using testconsole::expectInOrder;
using testconsole::withoutPrefillWorkerStarts;

// Calibration and the watchdog's first wait run a hundred times faster.
constexpr double kStartupScale = 100;

class SystemStartupTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // The result is discarded on purpose. The call makes sure that the singleton exists before
        // the LED words are emptied below, so nothing its construction might write is counted by a
        // test.
        manager();
        // Flags such as "readonly" and "nohost" are set through FlashConfigData and steer
        // Initialize, so each test starts with the stored configuration deleted. Otherwise one
        // test's flags could change the start-up of the next.
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
        takeLedWords();
    }

    // Runs a whole start-up with each of Initialize's options off. The clock is scaled first so
    // that the waits inside Initialize are already short. If the NVRAM regions can't be created,
    // the && skips Initialize and the result is false. The tests call this inside a child process,
    // which keeps the scaled clock and the started threads out of the test process.
    static bool startUp()
    {
        vx::clockScaleSet(kStartupScale);
        return nvramregions::create() && manager().Initialize(false, false, false, false, 0);
    }
};

TEST_F(SystemStartupTest, CheckpointDotRunsUpTheFreeLedsAndPilesUp)
{
    // The first argument pair with true restarts the sequence and writes a word with no LED lit.
    // Each later call moves the dot on by one LED. The low ten bits of a word are the LEDs and the
    // upper half is 0x03FF in every word expected here: step 1 gives 0x001, step 10 gives 0x200,
    // and step 11 gives 0x200 | 0x001 = 0x201.
    manager().bootCheckpoint("reset", true);
    for (int i = 0; i < 11; ++i) {
        manager().bootCheckpoint("step", false);
    }
    std::vector<UINT32> words = takeLedWords();
    // One word for the reset and one for each of the eleven steps. A checkpoint that wrote two
    // words or none would shift the indices used below.
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(words[0], 0x03FF0000u);
    EXPECT_EQ(words[1], 0x03FF0001u);
    EXPECT_EQ(words[10], 0x03FF0200u);
    // The eleventh lights LED 9 for good and starts the dot on LED 0 again.
    EXPECT_EQ(words[11], 0x03FF0201u);

    // These 45 steps bring the total to 56. Each run of the dot is one LED shorter than the one
    // before, so the runs take 10 + 9 + ... + 1 = 55 steps. The 56th is still accepted with all
    // ten LEDs lit (0x3FF), and the next one is refused.
    for (int i = 11; i < 56; ++i) {
        manager().bootCheckpoint("step", false);
    }
    words = takeLedWords();
    ASSERT_EQ(words.size(), 45u);
    EXPECT_EQ(words.back(), 0x03FF03FFu);

    // The child continues from the 56 steps already taken in the test process, so a single call is
    // one too many. The refusal must write no LED word, must print the message with the
    // checkpoint's text, and must let the process carry on to a normal exit with 0.
    Outcome child = inChild([] {
        manager().bootCheckpoint("one too many", false);
        return takeLedWords().empty() ? 0 : 1;
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_NE(child.output.find("SystemManager:319 Too many boot checkpoints called. \n"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("\tWhat = [one too many]"), std::string::npos);
    // The singleton outlives this test, and with it the number of steps taken. Without this reset
    // the next checkpoint in the same process would be refused as well. The reset's own LED word
    // is then dropped.
    manager().bootCheckpoint("reset", true);
    takeLedWords();
}

TEST_F(SystemStartupTest, CheckpointShowsTheLedsAndLeavesTheReasonOnceReady)
{
    passesInChild([] {
        char previous[256];
        // A checkpoint is left as the reboot reason only after the previous run's reason has been
        // read, so that it can't overwrite what start-up still has to report. Without this call
        // the list compared below would stay empty. The list is cleared afterwards so that it
        // holds the checkpoints' reasons alone.
        manager().GetLastRebootReason(previous, sizeof previous);
        kernelstandin::state().reasonsSet.clear();
        manager().bootCheckpoint("reset", true);
        manager().bootCheckpoint("Console configured", false);
        manager().bootCheckpoint("After signals", false);
        // A reason is the checkpoint's text, a tab and a picture of the ten LEDs with a star for
        // each lit one. The reset leaves no reason, so three calls give two entries.
        EXPECT_EQ(kernelstandin::state().reasonsSet,
                  (std::vector<std::string>{"Console configured\t[*.........]", "After signals\t[.*........]"}));
    });
}

TEST_F(SystemStartupTest, StartUpWithoutDisksRunsInOrderAndEnablesTheHostSide)
{
    const std::string output = passesInChild([] {
        // Start-up reads this reason and logs it, so it has to be in place before startUp. Because
        // it names an assert, it counts as an internal error and the user event 104 is expected
        // further down.
        kernelstandin::state().previousReason = "20240303 14:05 Assert@zm.cpp:12 'x'";
        EXPECT_TRUE(startUp());
    });
    // The list fixes the order of start-up, so moving a step in Initialize means moving its text
    // here. Without disks the load fails, yet startUp still returns true: the host side is enabled
    // first ("enableIoSc 0"), and only then are the LEDs cleared and the banner about the missing
    // pack shown.
    expectInOrder(output, {"Console configured\t[*.........]",
                           "After signals\t[.*........]",
                           "Debug init\t[..*.......]",
                           "Number of CRO's:204800",
                           "IdleMonitor Initialize passed\t[...*......]",
                           "EventLogManager Initialize passed\t[....*.....]",
                           "UserEventLogManager Initialize passed",
                           "RebootReason: 20240303 14:05 Assert@zm.cpp:12 'x'",
                           "104:",
                           "100:VERSION=",
                           "Cache init complete",
                           "HRManager Initialize passed",
                           "J2 Initialize passed",
                           "DiskManager Initialize passed",
                           "Calendar Server Initialize passed",
                           "DeadlockWatchdog Initialize passed",
                           "disabling event handling",
                           "DiskManager LoadDiskPack called",
                           "Canceling SM boot alarm",
                           "Notifying SPMM of system initialization",
                           "[kernel] enableIoSc 0",
                           "Load failure, clearing LEDs",
                           "DISK PACK FAILED TO LOAD! USB IS UP BUT YOU CAN'T WRITE UNTIL PROBLEMS RECTIFIED!"});
}

// The range caches' objects lie in their pools, which the shutdown reports
// with the rest, the dispatcher's orderers last.
TEST_F(SystemStartupTest, ShutdownReportsTheRangeCachePoolsAndDropsTheCaches)
{
    const std::string output = passesInChild([] {
        // The four tracker pointers are checked on both sides of Shutdown. They must be set by
        // start-up, since a null pointer after the shutdown would otherwise prove nothing.
        EXPECT_TRUE(startUp());
        EXPECT_NE(manager().pDiskLBAMetaDataTracker, nullptr);
        EXPECT_NE(manager().pRegionMetaDataTracker, nullptr);
        EXPECT_NE(manager().pMetaDataTracker, nullptr);
        EXPECT_NE(manager().pHostLbaCacheTracker, nullptr);
        EXPECT_TRUE(manager().Shutdown());
        EXPECT_EQ(manager().pDiskLBAMetaDataTracker, nullptr);
        EXPECT_EQ(manager().pRegionMetaDataTracker, nullptr);
        EXPECT_EQ(manager().pMetaDataTracker, nullptr);
        EXPECT_EQ(manager().pHostLbaCacheTracker, nullptr);
    });
    // The pool is printed under its mangled type name, in the form GCC and Clang use: 17 letters
    // of CacheRangeTracker, then 16 of CacheRangeObject. Renaming either class changes this text.
    // The figure 204800 has to agree in three places: the announced number of CRO's, the pool's
    // creation and its report at shutdown.
    expectInOrder(withoutPrefillWorkerStarts(output),
                  {"Number of CRO's:204800", "obj pool <N17CacheRangeTracker16CacheRangeObjectE> entries = 204800",
                   "Cache init complete", "CRO ObjectPool\n", "> pool initialised TRUE : mPoolEntries: 204800",
                   "CTO ObjectPool\n", "CRO* ObjectPool\n", "CTO* ObjectPool\n", "Mutex ObjectPool\n",
                   "SlabPostWriteElem SlabAllocator\n", "Orderer: SlabAllocator\n",
                   "Orderer::OrderInstance SlabAllocator\n", "System shutdown, it is now safe to power off"});
}

TEST_F(SystemStartupTest, StartUpOffersTheFixedFilesThenTheProducersInTheirOrder)
{
    passesInChild([] {
        EXPECT_TRUE(startUp());
        // The whole list is compared, numbers included. A new producer, or one that registers at
        // another point of start-up, renumbers the entries after it and has to be entered here
        // too.
        EXPECT_EQ(DiagnosticsUploadManager::GetInstance()->GetFileList(),
                  "1=VxLxCLog.txt\n2=RTPCORE1.z\n3=RTPCORE1.txt\n4=VxLiveLog.txt\n5=MfTestLog.txt\n"
                  "6=PerfLog.bin\n7=EventLog.bin\n8=FlashLog.bin\n9=UELog.bin\n10=UserFlashLog.bin\n"
                  "11=DiskLog.bin\n12=ZoneTable.bin\n");
    });
}

TEST_F(SystemStartupTest, ReadOnlyAloneDisablesBackgroundThreadsAndNoHostSkipsTheHostSide)
{
    const std::string output = passesInChild([] {
        // Both flags have to be stored before startUp, because Initialize takes its modes from
        // them here: startUp itself passes false for every option.
        EXPECT_EQ(FlashConfigData::GetInstance()->SetValueUint32("readonly", 1).value, StatusCode::Success);
        EXPECT_EQ(FlashConfigData::GetInstance()->SetValueUint32("nohost", 1).value, StatusCode::Success);
        kernelstandin::state().previousReason = "20240303 14:05 Shutdown requested";
        EXPECT_TRUE(startUp());
        // No flag about threads was set. The read-only mode alone turns the background threads
        // off.
        EXPECT_FALSE(manager().mAllowBgThreads);
        EXPECT_TRUE(manager().mReadOnlyMode);
        EXPECT_TRUE(manager().mNoHost);
    });
    EXPECT_NE(output.find("READ-ONLY mode\nBackground threads DISABLED"), std::string::npos) << output;
    EXPECT_NE(output.find("Host connection bringup DISABLED"), std::string::npos);
    // The same start-up without "nohost" prints these texts, as the test of the start-up without
    // disks shows. With the host side skipped, neither the enabling call nor the load failure's
    // LED and banner messages may appear.
    EXPECT_EQ(output.find("DISK PACK FAILED TO LOAD!"), std::string::npos);
    EXPECT_EQ(output.find("Load failure, clearing LEDs"), std::string::npos);
    EXPECT_EQ(output.find("enableIoSc"), std::string::npos);
    // Only an internal error's reason yields the user event 104.
    EXPECT_EQ(output.find("104:"), std::string::npos);
}

TEST_F(SystemStartupTest, NoStoredReasonYieldsTheInternalErrorEvent)
{
    const std::string output = passesInChild([] { EXPECT_TRUE(startUp()); });
    EXPECT_NE(output.find("RebootReason: No stored reboot reason - possible powerloss"), std::string::npos);
    EXPECT_EQ(occurrences(output, "104:"), 1u) << output;
}

TEST_F(SystemStartupTest, IdleMonitorWithoutItsThreadsEndsStartUpBeforeAnyReasonIsKept)
{
    const std::string out = passesInChild([] {
        // Arranged before startUp, this makes the next spawn of a task with this name fail. The
        // idle monitor treats a missing thread as fatal, so Initialize returns false at that
        // point.
        vx::taskSpawnFailNext(1, "tIdleMon");
        EXPECT_FALSE(startUp());
        // The previous run's reason has not been read yet, so no checkpoint
        // has replaced it.
        EXPECT_TRUE(kernelstandin::state().reasonsSet.empty());
    });
    expectInOrder(out,
                  {"Debug init\t[..*.......]\n", "tIdleMon thread 0 create failed\n",
                   "IdleMonitor: Thread create failed - aborting initialize\n", "IdleMonitor Initialize failed\n"});
    // The event log manager comes after the idle monitor in start-up, so the absence of its
    // message shows that Initialize stopped there and did not just report the failure and go on.
    EXPECT_EQ(out.find("IdleMonitor Initialize passed"), std::string::npos);
    EXPECT_EQ(out.find("EventLogManager Initialize passed"), std::string::npos);
}

TEST_F(SystemStartupTest, DeadlockWatchdogWithoutItsThreadsLetsStartUpGoOn)
{
    const std::string out = passesInChild([] {
        // The count of two covers both of the watchdog's threads, tDeadlockWD and tDeadlockWDm, so
        // the name given here also matches the longer one. Unlike the idle monitor, this watchdog
        // may lack its threads: start-up succeeds and even prints that it passed.
        vx::taskSpawnFailNext(2, "tDeadlockWD");
        EXPECT_TRUE(startUp());
    });
    EXPECT_NE(out.find("tDeadlockWD thread created failed"), std::string::npos) << out;
    EXPECT_NE(out.find("tDeadlockWDm thread created failed"), std::string::npos);
    EXPECT_NE(out.find("DeadlockWatchdog Initialize passed"), std::string::npos);
    // Once the previous reason is read, every checkpoint is left as the reason.
    EXPECT_NE(out.find("[kernel] setRebootReasonSc <DeadlockWatchdog Initialize passed\t["), std::string::npos);
}

// A line of the output without the time stamp that trace lines begin with.
std::string withoutStamp(const std::string& line)
{
    // A stamp is assumed only if the line begins with a digit and holds " : ". So "14:05 : abc"
    // becomes "abc", while "abc : x" is returned unchanged. The cast is needed because isdigit is
    // undefined for negative char values.
    size_t stamp = line.find(" : ");
    return !line.empty() && isdigit(static_cast<unsigned char>(line[0])) && stamp != std::string::npos
               ? line.substr(stamp + 3)
               : line;
}

// How many lines of a banner in large letters (drawn with "#") stand above
// the line holding position `at`, with the blank line that follows a banner.
size_t bannerLinesAbove(const std::string& out, size_t at)
{
    // Walks upwards line by line, with `end` on the newline that closes the line being looked at.
    // For "##\n# \n\nText" and the position of "Text", the blank line is taken first, then "# "
    // and "##" are counted, and the result is 2.
    size_t end = out.rfind('\n', at);
    size_t lines = 0;
    bool blankSeen = false;
    // The test for end > 0 keeps end - 1 from wrapping round when the output begins with a
    // newline.
    while (end != std::string::npos && end > 0) {
        size_t before = out.rfind('\n', end - 1);
        size_t from = before == std::string::npos ? 0 : before + 1;
        std::string line = withoutStamp(out.substr(from, end - from));
        end = before;
        // The line directly above the text has to be blank once its stamp is removed. If it holds
        // anything, no banner belongs to this text and the count is 0.
        if (!blankSeen) {
            if (!line.empty()) {
                return 0;
            }
            blankSeen = true;
            continue;
        }
        // A banner line has at least one "#" and otherwise only spaces. The first line that
        // differs, a blank one included, ends the banner, so a second banner further up is not
        // added to the count.
        if (line.find('#') == std::string::npos || line.find_first_not_of("# ") != std::string::npos) {
            break;
        }
        ++lines;
    }
    return lines;
}

TEST_F(SystemStartupTest, ClearDiskFlashesTheLedsAndShowsTheBanner)
{
    const std::string out = passesInChild([] {
        vx::clockScaleSet(kStartupScale);
        // Initialize is called directly because startUp passes false for its first argument, which
        // is the one that clears the disks.
        EXPECT_TRUE(nvramregions::create() && manager().Initialize(true, false, false, false, 0));
        std::vector<UINT32> words = takeLedWords();
        // The eight flashes come between the second checkpoint and the third.
        const std::vector<UINT32> first = {0x03FF0001, 0x03FF0002, 0x03FF000F, 0x03FF03C0, 0x03FF000F, 0x03FF03C0,
                                           0x03FF000F, 0x03FF03C0, 0x03FF000F, 0x03FF03C0, 0x03FF0004};
        EXPECT_GE(words.size(), first.size());
        // Later checkpoints are cut off, as only the beginning matters here. If there were too few
        // words, resize would fill up with zeros, and the comparison would fail and show them
        // instead of reading past the end.
        words.resize(first.size());
        EXPECT_EQ(words, first);
    });
    size_t notice = out.find("The CLEARDISK flag is set - the disks will be cleared\n");
    ASSERT_NE(notice, std::string::npos) << out;
    EXPECT_EQ(bannerLinesAbove(out, notice), 6u) << out;
    EXPECT_LT(out.find("After signals"), notice);
    EXPECT_LT(notice, out.find("Debug init"));
}

// What the PMU and the battery hardware answer, and what start-up then
// reports of the previous run's power loss, the PMU's firmware and the
// journal memory's battery.
struct ReportCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything. It runs in the
    // child before startUp, and its changes therefore don't reach the next case.
    void (*arrange)(kernelstandin::State&);
    std::vector<std::string> shown; // in this order
    std::vector<std::string> notShown;
    size_t powerLostEvents;
    // Left at 0 by the cases in which neither battery sentence is shown, since the banner is
    // looked for only above a sentence that was found.
    size_t bannerLines = 0; // before the battery's failure sentence
};

constexpr const char* kAcFailureReason = "[kernel] setRebootReasonSc <PMU reports AC Power Failure>";
constexpr const char* kSwitchReason = "[kernel] setRebootReasonSc <PMU reports Power Switch Shutdown>";
constexpr const char* kCrashReason = "[kernel] setRebootReasonSc <Unexpected reboot - possible OS crash during bootup>";
constexpr const char* kReprogramSkipped = "SM: PMU reprogram skipped";
constexpr const char* kDepletedSentence =
    "DRAM backup battery was depleted - journal contents lost - possible metadata corruption.\n\n";
constexpr const char* kFailedSentence =
    "DRAM backup battery has failed - journal contents lost - possible metadata corruption.\n\n";

// Deriving from SystemStartupTest reuses its SetUp and startUp. That class is already a gtest
// Test, so the parameter comes in through WithParamInterface and not through TestWithParam.
class StartupReportTest : public SystemStartupTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(StartupReportTest, ReportsWhatThePowerHardwareSays)
{
    const ReportCase& c = GetParam();
    const std::string out = passesInChild([&c] {
        c.arrange(kernelstandin::state());
        EXPECT_TRUE(startUp());
    });
    expectInOrder(out, c.shown);
    // This loop checks only the height of the banner above whichever sentence was printed. Whether
    // a sentence has to appear or must not is decided by the case's `shown` and `notShown`.
    for (const char* sentence : {kDepletedSentence, kFailedSentence}) {
        size_t found = out.find(sentence);
        if (found != std::string::npos) {
            EXPECT_EQ(bannerLinesAbove(out, found), c.bannerLines) << out;
        }
    }
    for (const std::string& text : c.notShown) {
        EXPECT_EQ(out.find(text), std::string::npos) << text;
    }
    // An event's text follows the log's time stamp, which ends in ": ".
    EXPECT_EQ(occurrences(out, ": 103:"), c.powerLostEvents) << out;
}

void onBatteryFor(kernelstandin::State& s, UINT16 flags)
{
    // A boot state of 0x2 means started on battery. The times are in minutes: 75 is reported as
    // 001:15, 605 as 10: 5 and 6001 as 100: 1. In the cases below the flags 0x01 report a failed
    // battery and 0x05 a depleted one, while 0 reports neither.
    s.battBootState = 0x2;
    s.pmuState.BackupPrev = 75;
    s.pmuState.BackupMax = 605;
    s.pmuState.BackupAccum = 6001;
    s.pmuState.BackupCycles = 7;
    s.pmuState.StateFlags = flags;
}

// In the flags, 0x10 reports the AC failure and 0x20 the power switch. The first case sets no
// previous reason, so the crash reason follows the PMU's. A case that shows a battery sentence
// needs the banner's height as its last value.
const ReportCase kReportCases[] = {
    {"AcPowerFailure",
     [](kernelstandin::State& s) { s.pmuState.StateFlags = 0x10; },
     {kAcFailureReason, kCrashReason},
     {kSwitchReason},
     1},
    // The AC failure wins over the power switch.
    {"AcPowerFailureAndPowerSwitch",
     [](kernelstandin::State& s) {
         s.pmuState.StateFlags = 0x30;
         s.previousReason = "Shutdown because of loss of AC power";
     },
     {kAcFailureReason},
     {kSwitchReason},
     1},
    {"PowerSwitchAfterLossOfAcPower",
     [](kernelstandin::State& s) {
         s.pmuState.StateFlags = 0x20;
         // This exact text makes the power switch count as a loss of power and gives one event
         // 103. With " - forced" appended, as in the next case, the same flag gives none.
         s.previousReason = "Shutdown because of loss of AC power";
     },
     {kSwitchReason},
     {kAcFailureReason},
     1},
    {"PowerSwitchAfterAnyOtherReason",
     [](kernelstandin::State& s) {
         s.pmuState.StateFlags = 0x20;
         s.previousReason = "Shutdown because of loss of AC power - forced";
     },
     {kSwitchReason},
     {kAcFailureReason},
     0},
    {"PmuRunsAnotherVersion",
     [](kernelstandin::State& s) {
         // The last three numbers form the printed version, the final one in hexadecimal with five
         // digits: {1, 2, 0x105} reads 1.002.00105. A difference is only reported, and start-up
         // goes on with the running version.
         s.pmuVersions.current = {0, 1, 2, 0x105};
         s.pmuVersions.required = {0, 1, 2, 0x005};
     },
     {"SM: PMU current version = 1.002.00105 desired version = 1.002.00005\n",
      ": SM: PMU reprogram skipped - still running ver 1.002.00105\n"},
     {},
     0},
    // The failsafe version is not compared.
    {"PmuRunsTheWantedVersion",
     [](kernelstandin::State& s) {
         s.pmuVersions.current = {1, 1, 2, 0x105};
         s.pmuVersions.required = {0, 1, 2, 0x105};
     },
     {"SM: PMU current version = 1.002.00105 desired version = 1.002.00105\n"},
     {kReprogramSkipped},
     0},
    {"PmuVersionsUnreadable",
     [](kernelstandin::State& s) { s.pmuResult = -1; },
     {"**SystemManager**: Get PMU state syscall failed\n", "**SystemManager**: Get PMU versions syscall failed\n"},
     {"SM: PMU current version", kReprogramSkipped},
     0},
    {"StartedOnBattery",
     [](kernelstandin::State& s) { onBatteryFor(s, 0); },
     {": SM: System was on backup battery for 001:15 (hhh:mm), Max =  10: 5 Total = 100: 1 in 7 cycles\n",
      ": 105:CYCLES=\"7\",MAX_TIME=\" 10: 5\",TIME=\"001:15\",TOTAL_TIME=\"100: 1\"\n"},
     {kDepletedSentence, kFailedSentence},
     0},
    {"NotStartedOnBattery",
     [](kernelstandin::State& s) {
         onBatteryFor(s, 0);
         // The times are filled in as in the case before, so only the boot state differs. It alone
         // decides whether the battery report and event 105 appear.
         s.battBootState = 0x1;
     },
     {},
     {"SM: System was on backup battery", ": 105:"},
     0},
    // Depletion wins over failure.
    {"BatteryDepleted",
     [](kernelstandin::State& s) { onBatteryFor(s, 0x05); },
     {kDepletedSentence, ": SM: FAILURE: DRAM backup battery depleted after 001:15 (hhh:mm)\n"},
     {kFailedSentence, "battery failed after"},
     0,
     12},
    {"BatteryFailed",
     [](kernelstandin::State& s) { onBatteryFor(s, 0x01); },
     {kFailedSentence, ": SM: FAILURE: DRAM backup battery failed after 001:15 (hhh:mm)\n"},
     {kDepletedSentence, "battery depleted after"},
     0,
     12},
};

// The case's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Pmu, StartupReportTest, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// The watchdog's alarm at a clock a thousand times faster: 600 s in 0.6 s.
constexpr double kAlarmScale = 1000;

// Builds just the path from the calendar to the system manager's alarm, without a start-up. The
// handler is registered and event handling enabled before the alarm, so that the alarm finds its
// receiver, and the clock is scaled before the alarm's time is set. ASSERT_EQ needs a function
// that returns void.
void armLoadWatchdog()
{
    EventManager* events = EventManager::GetInstance();
    events->Initialize();
    events->EnableEventHandling();
    events->AddHandlerStart(CALENDAR_EVENT, &manager(), SystemManager::alarmEvent);
    vx::clockScaleSet(kAlarmScale);
    ASSERT_EQ(CalServ::GetInstance()
                  ->registerAlarm(SystemManager::kLoadAlarmSource, CalServ::ONE_SHOT_SINGLE_BOOT,
                                  SystemManager::kLoadAlarmSeconds)
                  .value,
              StatusCode::Success);
}

TEST_F(SystemStartupTest, LoadWatchdogFiresWhileNoPackIsLoaded)
{
    Outcome child = inChild([] {
        armLoadWatchdog();
        // Waits 1200 s, twice the alarm's 600 s, which is 1.2 s at this scale. The alarm is
        // expected to end the process during the wait, so the exit code 2 is reached only if it
        // did not, and the test rejects exactly that ending.
        vx::taskDelay(20 * 60 * vx::sysClkRateGet());
        return 2;
    });
    EXPECT_NE(child.output.find("LOAD DISK PACK HAS TAKEN TOO LONG"), std::string::npos) << child.output;
    EXPECT_FALSE(child.exited && child.exitCode == 2);
}

TEST_F(SystemStartupTest, LoadWatchdogAfterALoadOnlyPostsAnEvent)
{
    Outcome child = inChild([] {
        // No start-up has run in this child, so the event log that the alarm posts to is made by
        // hand.
        manager().mEventLog = new EventLogManager;
        // This flag is the only thing that tells the alarm's two outcomes apart. With a pack
        // loaded the process must survive the wait and return 0, and the one-shot alarm must post
        // its event once.
        manager().mDiskPackLoaded = true;
        armLoadWatchdog();
        vx::taskDelay(20 * 60 * vx::sysClkRateGet());
        return 0;
    });
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_EQ(occurrences(child.output, "SM::ALARM: PACK LOADED, MUST HAVE BEEN AN EARLIER LOAD FAILURE"), 1u)
        << child.output;
}

TEST_F(SystemStartupTest, TheFirstStageCancelsEveryWatchdogAlarmAndStops)
{
    passesInChild([] {
        // The kernel's disk interface with empty bays: without it the
        // completion queues are missing and their threads stop the process.
        // Kept to the child's end, which the disk manager's threads outlive.
        auto* disks = new diskstack::DiskStack;
        disks->start();
        // A fatal assertion inside start() would leave only that function. Without this check the
        // test would go on with a disk stack that is not up.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        EventManager::GetInstance()->Initialize();
        // The disks load only once the disk manager is up.
        EXPECT_EQ(static_cast<ManagerBase*>(DiskManager::GetInstance())->Initialize().value, StatusCode::Success);
        // The stage flushes the disk-LBA cache that the boot makes first.
        manager().pDiskLBAMetaDataTracker = new DiskLBAMetaDataTracker;
        // Cancelling an alarm that is not there is a failure, and stops the loop.
        EXPECT_EQ(CalServ::GetInstance()->cancelAlarm(SystemManager::kLoadAlarmSource).value, StatusCode::BadAlarm);
        // No load alarm is registered at this point, as the BadAlarm above shows. The stage must
        // take that as the end of its cancelling loop and still succeed.
        EXPECT_TRUE(manager().LoadDiskPack(false));
        EXPECT_EQ(CalServ::GetInstance()->cancelAlarm(SystemManager::kLoadAlarmSource).value, StatusCode::BadAlarm);
        // The stuck-button alarm stays.
        EXPECT_EQ(CalServ::GetInstance()->cancelAlarm(SystemManager::kPinholeAlarmSource).value, StatusCode::Success);
    });
}

TEST(SystemSignalHandler, NamesTheSignals)
{
    struct Case {
        int signal;
        const char* name;
    };
    // The entries sit at the edges of the table: 0 and 64 lie just outside it, and 41 falls in the
    // gap between SIGEVTD (40) and SIGRTMIN (48), so all three must give "UNKNOWN" and not a
    // neighbour's name.
    const Case cases[] = {{0, "UNKNOWN"},   {1, "SIGHUP"},    {11, "SIGSEGV"}, {23, "SIGRES1"},
                          {29, "SIGRES7"},  {30, "SIGUSR1"},  {40, "SIGEVTD"}, {41, "UNKNOWN"},
                          {48, "SIGRTMIN"}, {63, "SIGRTMAX"}, {64, "UNKNOWN"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(SystemSignalName(c.signal), c.name) << c.signal;
    }
}

} // namespace
