// The console ring and its crash logs: what a run printed reaches a file
// under /bd0/Crashlogs at a fatal error, at a bring-down, and at the next
// start-up after a power cut that the battery bridged; the oldest logs go
// when the count or size limit is reached.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/services/crashLogs.h"
#include "kernel/services/diagReroute.h"
#include "platform/board/bootProtocol.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/nvram.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/pmLib.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/services/HibernationTaskSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/LaunchTestSupport.h"
#include "tests/support/TempStateFolder.h"

namespace {

constexpr const char* kStageVariable = "ZELKO_TEST_STAGE";
constexpr const char* kEmptyRingMessage = "Console PM buffer is empty - not writing to flash.";
constexpr int kMiB = 1024 * 1024;

std::string crashLogFolder(const std::string& state) { return state + "/bd0/Crashlogs"; }

// The crash-log files of a state folder, by name.
std::vector<std::string> crashLogsIn(const std::string& state)
{
    std::vector<std::string> names;
    // With the error code passed in, a folder that does not exist gives an empty list instead of
    // an exception. Tests that expect no log rely on this.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(crashLogFolder(state), error)) {
        std::string name = entry.path().filename().string();
        // Matches at position 0 only. Other files in the folder, such as the moved QVCrashDiag or
        // the budget test's old-000, are not counted.
        if (name.rfind("crashlog-", 0) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string crashLogText(const std::string& state, const std::string& name)
{
    return teststate::hostRead(crashLogFolder(state) + "/" + name);
}

// The frame of a crash log: the start line first, the end line last.
void expectFramed(const std::string& log)
{
    EXPECT_EQ(log.rfind(kCrashLogStartLine, 0), 0u) << log.substr(0, 200);
    // Guards the subtraction below, which would wrap round for a log shorter than the end line.
    ASSERT_GE(log.size(), strlen(kCrashLogEndLine));
    EXPECT_EQ(log.substr(log.size() - strlen(kCrashLogEndLine)), kCrashLogEndLine);
}

// --- Whole runs, each a child process on one state folder -----------------

// The console's part of the kernel's start-up.
void consoleBoot(bool powerCycled)
{
    // The configuration is changed before consoleInit, so that every later step of the start-up
    // sees whether the power was cycled. Only that field is replaced; the rest stays as it was.
    vx::PlatformConfig config = vx::platformConfig();
    config.powerCycled = powerCycled;
    vx::platformConfigSet(config);
    vx::consoleInit();
    drDrvLaunch();
    drStartPersistentLogging();
}

[[noreturn]] void powerCut(bool battery)
{
    (void)vx::nvramBatterySet(battery); // the image was reached by the start-up
    printf("text before the power cut\n");
    vx::consoleFlush(); // the text is in the ring when the power goes
    // SIGKILL cannot be caught, so no exit handler or bring-down gets to save the ring. The loop
    // after it keeps the function from returning while the signal is on its way.
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
}

// The ring's pattern: a letter per position.
std::string ringPattern(size_t bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes; ++i) {
        // The letters repeat after 26, so the end of a cut shows in its last letter: 100 bytes end
        // in v and 101 in w.
        text += char('a' + i % 26);
    }
    return text;
}

constexpr const char* kHeadersVariable = "ZELKO_TEST_HEADERS";
constexpr size_t kPatternBytes = 200;

// A ring left by an earlier run with the headers the variable gives:
// "start pointer,end pointer,start valid,end valid".
void ringLeave(const char* headers)
{
    unsigned startPointer = 0;
    unsigned endPointer = 0;
    int startValid = 0;
    int endValid = 0;
    // All four numbers must be read. Otherwise no ring is left behind, and the start-up finds
    // none.
    if (headers == nullptr || sscanf(headers, "%u,%u,%d,%d", &startPointer, &endPointer, &startValid, &endValid) != 4) {
        return;
    }
    // Name, size and mode are those of the driver's own constants, so that the start-up in the
    // same process takes this region for its ring.
    int region = vx::pmRegionCreate(kDrRegionName, vx::pmFreeSpace() - kDrRegionReserve, kDrRegionMode);
    if (region == ERROR) {
        return;
    }
    auto* base = static_cast<char*>(vx::pmRegionAddr(region));
    int size = vx::pmRegionSize(region);
    std::string pattern = ringPattern(kPatternBytes);
    // The ring's bytes begin right after the start header. The end header takes the last
    // sizeof(DR_HEADER) bytes of the region.
    memcpy(base + sizeof(DR_HEADER), pattern.data(), pattern.size());
    // An invalid header differs in its signature alone. Its pointer is still filled in, so a
    // start-up that used it regardless would give itself away.
    auto header = [](unsigned pointer, int valid) {
        return DR_HEADER{valid != 0 ? kDrSignature : 0, kDrVersion, sizeof(DR_HEADER), pointer, FALSE};
    };
    *reinterpret_cast<DR_HEADER*>(base) = header(startPointer, startValid);
    *reinterpret_cast<DR_HEADER*>(base + size - int(sizeof(DR_HEADER))) = header(endPointer, endValid);
}

// Plays one run inside the child and returns its exit status: 0 for success, 1 for a step that
// failed and 2 for an unknown stage. The crash and power-cut stages do not return; the process
// ends in them.
int stagePlay(const std::string& stage)
{
    if (stage == "start") {
        consoleBoot(true);
        return 0;
    }
    if (stage == "headers") {
        // The ring has to be in place before the console starts, because the start-up chooses
        // between the headers and logs the ring.
        ringLeave(getenv(kHeadersVariable));
        consoleBoot(false);
        return 0;
    }
    consoleBoot(false);
    if (stage == "crash") {
        // The fault's bring-down runs in the hibernation task, which talks to the PMU.
        if (!hibtest::taskStarted()) {
            return 1;
        }
        printf("first line before the crash\n");
        printf("second line before the crash\n");
        vx::edrSystemDebugModeSet(FALSE);
        simulateCrash(); // the deployed-mode policy brings the unit down
        // The bring-down runs in another task and ends the process with the board-reset status, so
        // this one only has to stay alive until then.
        for (;;) {
            vx::taskDelay(1);
        }
    }
    if (stage == "cutBatteryOn" || stage == "cutBatteryOff") {
        powerCut(stage == "cutBatteryOn");
    }
    if (stage == "bringDown") {
        printf("text before the bring-down\n");
        return drCopyToFlash(0, nullptr, 0, 0) == 0 ? 0 : 1; // as the hibernation task does
    }
    return 2;
}

// Each run is this same program started again as a child on the test's state folder. In the child,
// SetUp plays the stage and exits, so the test body runs only in the parent, which looks at the
// child's output and the files it left.
class ConsoleRuns : public teststate::TempFolderTest {
protected:
    void SetUp() override
    {
        if (childtest::isChild()) {
            const char* stage = getenv(kStageVariable);
            int status = stagePlay(stage != nullptr ? stage : "");
            // _exit skips the usual flushing, so both the stdio buffer and the console are emptied
            // first; without this the parent could miss the last lines.
            fflush(stdout);
            vx::consoleFlush();
            _exit(status);
        }
        TempFolderTest::SetUp();
        std::filesystem::create_directories(state() + "/bd0");
        std::filesystem::create_directories(root() + "/romfs");
    }

    std::string state() const { return root() + "/state"; }

    childtest::Outcome run(const std::string& stage, std::vector<std::string> extra = {})
    {
        // The stage and the folders travel as environment variables. All runs of one test share
        // the state folder, which is how a later start-up finds what an earlier run left.
        extra.push_back(std::string(kStageVariable) + "=" + stage);
        extra.push_back("ZELKO_STATE=" + state());
        extra.push_back("ZELKO_ROMFS=" + root() + "/romfs");
        return childtest::spawnChild(std::chrono::seconds(60), extra);
    }
};

TEST_F(ConsoleRuns, TextBeforeASimulatedCrashIsInItsCrashLogOldestFirst)
{
    childtest::Outcome crash = run("crash");
    ASSERT_FALSE(crash.timedOut) << crash.output;
    EXPECT_EQ(crash.exitCode, vx::kBootExitBoardReset) << crash.output;
    EXPECT_NE(crash.output.find("System Hibernation: bringDownReason = other (0)"), std::string::npos)
        << "a kernel task's fault reboots through a run-time bring-down\n"
        << crash.output;
    std::vector<std::string> logs = crashLogsIn(state());
    ASSERT_EQ(logs.size(), 1u) << crash.output;
    std::string log = crashLogText(state(), logs[0]);
    expectFramed(log);
    size_t first = log.find("first line before the crash\n");
    size_t second = log.find("second line before the crash\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    // If the line were missing, find would give npos, the largest value, and the comparison would
    // fail as it should.
    EXPECT_LT(log.find("drStartPersistentLogging\n"), first) << "the early ring's text comes first";
    // This text went out before output was redirected into the ring, so it must not appear in the
    // log.
    EXPECT_EQ(log.find("_DR_FD = "), std::string::npos) << "printed before the redirection";
    EXPECT_NE(log.find("Writing diagnostics to flash file /bd0/Crashlogs/" + logs[0]), std::string::npos)
        << "the writer's own announcement is forwarded before the ring is read";
}

// How a run ends, and how many logs the folder holds after it and after the following start-up.
struct Ending {
    const char* name;
    const char* stage;
    size_t logsAfterRun;
    size_t logsAfterStart;
    bool startLogsTheRun; // the next start-up's log holds the run's text
};

class RunEndings : public ConsoleRuns, public testing::WithParamInterface<Ending> {};

TEST_P(RunEndings, TheNextStartUpLogsOnlyWhatNoBringDownSaved)
{
    const Ending& e = GetParam();
    childtest::Outcome ended = run(e.stage);
    ASSERT_FALSE(ended.timedOut) << ended.output;
    ASSERT_EQ(crashLogsIn(state()).size(), e.logsAfterRun) << ended.output;
    childtest::Outcome start = run("start");
    ASSERT_TRUE(start.exited) << start.output;
    std::vector<std::string> logs = crashLogsIn(state());
    ASSERT_EQ(logs.size(), e.logsAfterStart) << start.output;
    // The message about an empty ring must appear exactly when the start-up has no text from the
    // run to save.
    EXPECT_EQ(start.output.find(kEmptyRingMessage) != std::string::npos, !e.startLogsTheRun) << start.output;
    if (e.startLogsTheRun) {
        std::string log = crashLogText(state(), logs.back());
        expectFramed(log);
        EXPECT_NE(log.find("text before the power cut\n"), std::string::npos) << log;
    }
}

// With the battery on, the ring outlives the kill and the next start-up logs it, 0 to 1. With it
// off the ring is lost and no log appears. After an orderly bring-down the log exists already and
// the ring is empty, so the count stays at 1.
INSTANTIATE_TEST_SUITE_P(Endings, RunEndings,
                         testing::Values(Ending{"KillWithBatteryOn", "cutBatteryOn", 0, 1, true},
                                         Ending{"KillWithBatteryOff", "cutBatteryOff", 0, 0, false},
                                         Ending{"OrderlyBringDown", "bringDown", 1, 1, false}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

struct Headers {
    const char* name;
    const char* headers; // as ringLeave takes them
    const char* chosen;  // what the start-up says of its choice
    size_t logged;       // ring bytes in the crash log; 0: no log
};

class LeftHeaders : public ConsoleRuns, public testing::WithParamInterface<Headers> {};

TEST_P(LeftHeaders, TheStartUpLogsUpToTheNewerValidHeadersPointer)
{
    const Headers& h = GetParam();
    childtest::Outcome start = run("headers", {std::string(kHeadersVariable) + "=" + h.headers});
    ASSERT_TRUE(start.exited) << start.output;
    EXPECT_NE(start.output.find(h.chosen), std::string::npos) << start.output;
    std::vector<std::string> logs = crashLogsIn(state());
    if (h.logged == 0) {
        EXPECT_TRUE(logs.empty());
        return;
    }
    ASSERT_EQ(logs.size(), 1u) << start.output;
    std::string log = crashLogText(state(), logs[0]);
    // The ring's text is matched together with what stands before and after it. A log one byte
    // longer or shorter than expected is therefore not found.
    EXPECT_NE(log.find("\n\n" + ringPattern(h.logged) + "\nLog Generated: "), std::string::npos) << log;
}

// The larger pointer is taken as the newer, and a tie goes to the start header. The pointers
// differ by a single byte, 100 against 101, so the logged length tells which was used. A header
// without its signature loses whatever its pointer says, and with neither valid nothing is logged.
INSTANTIATE_TEST_SUITE_P(
    Choices, LeftHeaders,
    testing::Values(Headers{"EqualPointersKeepTheStart", "100,100,1,1", "start header is probably newer", 100},
                    Headers{"ALargerEndPointerWins", "100,101,1,1", "end header is probably newer", 101},
                    Headers{"ALargerStartPointerWins", "101,100,1,1", "start header is probably newer", 101},
                    Headers{"OnlyTheEndIsValid", "0,57,0,1", "has invalid start header - recreating", 57},
                    Headers{"OnlyTheStartIsValid", "57,0,1,0", "has invalid end header - recreating", 57},
                    Headers{"NeitherIsValid", "57,57,0,0", "No existing valid header found", 0}),
    [](const testing::TestParamInfo<Headers>& info) { return std::string(info.param.name); });

// --- The ring and the files, in this process --------------------------------

// The device with its early ring, once for the program; every test starts
// with the ring empty.
class CrashLogFiles : public teststate::TempStateFolderTest {
protected:
    static void SetUpTestSuite()
    {
        // CrashLogBudget derives from this fixture, so this function runs once for each of the two
        // suites. The static makes the second run reuse the first result instead of installing the
        // driver again.
        static const bool installed = drInstall() == 0;
        ASSERT_TRUE(installed);
    }

    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // The ring belongs to the process, so text left by one test would otherwise end up in the
        // log of the next.
        clearDumpIXO();
    }

    // Writes into the ring directly, without printing, so it holds exactly the given text.
    static void ringAdd(const std::string& text) { drWrPM(&drDevice, text.data(), int(text.size())); }

    std::string logsFolder() const { return crashLogFolder(stateFolder()); }
};

TEST_F(CrashLogFiles, AWrappedRingIsLoggedFromItsOldestByte)
{
    std::string written;
    // One and a half times the ring's size makes it wrap. The numbered lines keep the text from
    // repeating, so the newest part can match in one place only.
    for (int line = 0; written.size() < kDrEarlyBufferSize + kDrEarlyBufferSize / 2; ++line) {
        written += "console line " + std::to_string(line) + "\n";
    }
    ringAdd(written);
    // Reads the log folder and sets the counts that the copy works from, so it comes before
    // drCopyToFlash in each test here.
    drCrashDiagFileInit();
    ASSERT_EQ(drCopyToFlash(0, nullptr, 0, 0), 0);
    std::vector<std::string> logs = crashLogsIn(stateFolder());
    ASSERT_EQ(logs.size(), 1u);
    std::string log = crashLogText(stateFolder(), logs[0]);
    expectFramed(log);
    // The ring keeps just its size in bytes. The oldest of them usually lies in the middle of a
    // line, and the log must begin exactly there.
    std::string newest = written.substr(written.size() - kDrEarlyBufferSize);
    size_t at = log.find(newest);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log.substr(at - 2, 2), "\n\n") << "the ring follows the first time line directly";
    EXPECT_EQ(log.compare(at + newest.size(), strlen("\nLog Generated: "), "\nLog Generated: "), 0);
}

TEST_F(CrashLogFiles, AnEmptyRingWritesNoLog)
{
    drCrashDiagFileInit();
    // Having nothing to log still counts as success; the caller learns of it only from the
    // NoCrashMsg file.
    ASSERT_EQ(drCopyToFlash(0, nullptr, 0, 0), 0);
    EXPECT_TRUE(crashLogsIn(stateFolder()).empty());
    EXPECT_TRUE(std::filesystem::exists(stateFolder() + "/bd0/NoCrashMsg"));
}

TEST_F(CrashLogFiles, LogsOfOneMinuteKeepEachOther)
{
    drCrashDiagFileInit();
    ringAdd("the first crash\n");
    ASSERT_EQ(drCopyToFlash(0, nullptr, 0, 0), 0);
    ringAdd("the second crash\n");
    ASSERT_EQ(drCopyToFlash(0, nullptr, 0, 0), 0);
    std::vector<std::string> logs = crashLogsIn(stateFolder());
    ASSERT_EQ(logs.size(), 2u);
    // Both in one minute: the later one's name carries a suffix.
    if (logs[0].size() != logs[1].size()) {
        // Checked only when the name lengths differ. If the minute turned between the two copies,
        // both names are plain and equally long.
        EXPECT_EQ(logs[1], logs[0] + "-1");
    }
    std::string texts = crashLogText(stateFolder(), logs[0]) + crashLogText(stateFolder(), logs[1]);
    EXPECT_NE(texts.find("the first crash\n"), std::string::npos);
    EXPECT_NE(texts.find("the second crash\n"), std::string::npos);
    EXPECT_EQ(crashLogs, 2);
}

struct HookCall {
    int facility = 0;
    void* info = nullptr;
    int debug = 0;
    size_t logsBefore = 0;
};
// The hook is a plain function and cannot carry state, so the test passes it the folder and gets
// its arguments back through these globals.
HookCall gReplacedHook;
std::string gHookState;

void replacedHook(int facility, void* info, int debug)
{
    // The logs are counted at the moment of the call, which is what shows the order of writing and
    // calling.
    gReplacedHook = HookCall{facility, info, debug, crashLogsIn(gHookState).size()};
}

TEST_F(CrashLogFiles, ThePolicyHookLogsThenCallsTheHookItReplaced)
{
    drCrashDiagFileInit();
    ringAdd("the fatal error's lead-up\n");
    gHookState = stateFolder();
    gReplacedHook = HookCall{};
    drOldErrorHandler = replacedHook;
    vx::EDR_TASK_INFO info{};
    drHandler(vx::EDR_FACILITY_RTP, &info, 1);
    // The handler pointer is global; it is cleared so that a later fatal error does not reach this
    // test's hook.
    drOldErrorHandler = nullptr;
    EXPECT_EQ(gReplacedHook.facility, vx::EDR_FACILITY_RTP);
    EXPECT_EQ(gReplacedHook.info, &info);
    EXPECT_EQ(gReplacedHook.debug, 1);
    EXPECT_EQ(gReplacedHook.logsBefore, 1u) << "the log is written before the replaced hook runs";
}

TEST_F(CrashLogFiles, AnOldSingleCrashFileMovesIntoTheFolder)
{
    teststate::hostWrite(stateFolder() + "/bd0/QVCrashDiag", "an old crash\n");
    drCrashDiagFileInit();
    EXPECT_FALSE(std::filesystem::exists(stateFolder() + "/bd0/QVCrashDiag"));
    EXPECT_EQ(teststate::hostRead(logsFolder() + "/QVCrashDiag"), "an old crash\n");
    EXPECT_EQ(crashLogs, 1);
}

// The files already present, the bytes of text in the ring and how many of the oldest files have
// to go.
struct Budget {
    const char* name;
    int files;
    off_t fileBytes;
    size_t ringBytes;
    int removed; // the oldest this many
};

class CrashLogBudget : public CrashLogFiles, public testing::WithParamInterface<Budget> {};

TEST_P(CrashLogBudget, TheOldestLogsMakeRoomForTheNewOne)
{
    const Budget& b = GetParam();
    std::filesystem::create_directories(logsFolder());
    std::vector<std::string> old;
    for (int i = 0; i < b.files; ++i) {
        char name[32];
        // The zero-padded number makes name order the same as creation order, so old-000 is the
        // oldest.
        snprintf(name, sizeof(name), "old-%03d", i);
        old.push_back(name);
        teststate::hostWrite(logsFolder() + "/" + name, "");
        // Setting the size without writing leaves a hole, so even very large logs take next to no
        // room on the host.
        std::filesystem::resize_file(logsFolder() + "/" + name, uintmax_t(b.fileBytes));
    }
    ringAdd(std::string(b.ringBytes, 'x'));
    drCrashDiagFileInit();
    ASSERT_EQ(drCopyToFlash(0, nullptr, 0, 0), 0);
    for (int i = 0; i < b.files; ++i) {
        EXPECT_EQ(std::filesystem::exists(logsFolder() + "/" + old[size_t(i)]), i >= b.removed) << old[size_t(i)];
    }
    EXPECT_EQ(crashLogsIn(stateFolder()).size(), 1u);
    EXPECT_EQ(crashLogs, b.files - b.removed + 1);
    // The new log is counted by its ring bytes, without its frame lines. With three files of 4 MiB
    // and one removed, the total is 2 * 4194304 + 1000 = 8389608.
    EXPECT_EQ(totalCrashLogSize, INT64((b.files - b.removed) * b.fileBytes + off_t(b.ringBytes)));
}

// The rows fix the limits at 100 files and 10 MiB, the new log included. Two files of 5 MiB - 500
// bytes plus 1000 make exactly 10 MiB and all stay. Three of 4 MiB come to 12 MiB, so one goes.
// Five of 3 MiB still hold 12 MiB after one is removed, so a second goes. A file of 900 MiB is too
// large even alone, so all three go.
INSTANTIATE_TEST_SUITE_P(Limits, CrashLogBudget,
                         testing::Values(Budget{"HundredFilesDropTheOldest", 100, 16, 1000, 1},
                                         Budget{"NinetyNineFilesKeepAll", 99, 16, 1000, 0},
                                         Budget{"TooLittleRoomDropsTheOldest", 3, 4 * kMiB, 1000, 1},
                                         Budget{"FarTooLittleRoomDropsAsManyAsNeeded", 5, 3 * kMiB, 1000, 2},
                                         Budget{"AnExactlyFullBudgetKeepsAll", 2, 5 * kMiB - 500, 1000, 0},
                                         // Sparse files: more than 2 GiB in all costs the host nothing.
                                         Budget{"LogsOfMoreThan2GiBInAllAreDropped", 3, off_t(900) * kMiB, 1000, 3}),
                         [](const testing::TestParamInfo<Budget>& info) { return std::string(info.param.name); });

TEST_F(CrashLogFiles, AnEntryThatCannotBeStattedIsNoFailedDirectoryRead)
{
    std::filesystem::create_directories(logsFolder());
    teststate::hostWrite(logsFolder() + "/crashlog-kept", "kept");
    // The link's target does not exist, so the directory lists the entry but stat fails on it. It
    // must be skipped without ending the scan, and the good file is still recorded.
    std::filesystem::create_symlink("nowhere", logsFolder() + "/crashlog-dangling");
    launchtest::StdoutCapture capture;
    drCrashDiagFileInit();
    std::string output = capture.text();
    EXPECT_NE(output.find("Unable to stat /bd0/Crashlogs/crashlog-dangling"), std::string::npos) << output;
    EXPECT_EQ(output.find("read bad directory entry"), std::string::npos) << output;
    EXPECT_EQ(crashFilesRecorded, 1);
}

// --- Reading the device back -------------------------------------------------

// Pieces smaller than a banner, so that reads cross the stages.
std::string readAll(int fd) { return iotest::readToEnd(fd, 7); }

TEST_F(CrashLogFiles, TheLiveConsoleReadsBetweenBannersUntilReopened)
{
    ringAdd("text of the live console\n");
    int fd = vx::open("diagLog", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The open fixed what this descriptor returns, so these bytes must stay out of the text until
    // the device is opened again.
    ringAdd("written after the open\n");
    std::string text = readAll(fd);
    ASSERT_EQ(text.size(), 2 * kDrBannerSize + strlen("text of the live console\n"));
    // The banner carries the current time, so only the part before it and the label are compared.
    EXPECT_EQ(text.compare(0, kDrBannerTimeAt, diagLogStartString, kDrBannerTimeAt), 0);
    EXPECT_EQ(text.compare(kDrBannerTimeAt, 7, " Time: "), 0);
    EXPECT_EQ(text.substr(kDrBannerSize, strlen("text of the live console\n")), "text of the live console\n");
    EXPECT_EQ(text.compare(text.size() - kDrBannerSize, kDrBannerTimeAt, diagLogEndString, kDrBannerTimeAt), 0);
    char more[16];
    // Once the end banner has been read, further reads give 0, the usual end of file, and do not
    // start over.
    EXPECT_EQ(vx::read(fd, more, sizeof(more)), 0);
    ASSERT_EQ(vx::close(fd), OK);
    fd = vx::open("diagLog", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(readAll(fd).find("written after the open\n"), std::string::npos);
    ASSERT_EQ(vx::close(fd), OK);
}

TEST_F(CrashLogFiles, ControlRequestsSwitchTheRouteAndRefuseTheUnknown)
{
    // An unknown route and, below, an unknown request are both refused with -1.
    EXPECT_EQ(drIoctl(&drDevice, kDrIoctlSwitch, 0x1003), -1);
    EXPECT_EQ(drIoctl(&drDevice, 0x4000, 0), -1);
    EXPECT_EQ(drIoctl(&drDevice, kDrIoctlClear, kDrClearKeepEdr), 0);
    EXPECT_EQ(clear_edr, FALSE);
    EXPECT_EQ(drIoctl(&drDevice, kDrIoctlClear, kDrClearWithEdr), 0);
    EXPECT_EQ(clear_edr, TRUE);
    // Sets a route other than the default first, so that the change made by the clearing request
    // can be seen.
    EXPECT_EQ(drIoctl(&drDevice, kDrIoctlSwitch, kDrSwitchPmOnly), 0);
    EXPECT_EQ(drDevice.whichWay, DR_GOTO_PM_ONLY);
    EXPECT_EQ(drIoctl(&drDevice, kDrIoctlClearOnly, 0), 0);
    EXPECT_EQ(drDevice.whichWay, DR_PASS_THRU) << "clearing stops the copy into the ring";
}

struct Fixup {
    UINT32 pointer;
    UINT32 max;
    UINT32 repaired;
};

class WritePointerFixup : public testing::TestWithParam<Fixup> {};

TEST_P(WritePointerFixup, MasksAPointerBeyondTheRingIntoIt)
{
    const Fixup& f = GetParam();
    // The wrapped field starts at 7, a value that is neither 0 nor 1. It must come out as 1 even
    // in the row where the pointer was already in range and is left alone.
    DR_HEADER header{kDrSignature, kDrVersion, sizeof(DR_HEADER), f.pointer, 7};
    drHdrPointerFixup(&header, f.max);
    EXPECT_EQ(header.drWritePointer, f.repaired);
    EXPECT_EQ(header.drWrapped, 1u);
}

// The mask is the largest run of one bits below the ring's size. For 0x10000 it is 0xFFFF, which
// turns 0x1ABCD into 0xABCD. For 0xFBC00 it is 0x7FFFF, since 0xFFFFF would still reach past the
// end of the ring.
INSTANTIATE_TEST_SUITE_P(Pointers, WritePointerFixup,
                         testing::Values(Fixup{0x0FFFF, 0x10000, 0x0FFFF}, Fixup{0x10000, 0x10000, 0x00000},
                                         Fixup{0x1ABCD, 0x10000, 0x0ABCD}, Fixup{0xFFFFF, 0xFBC00, 0x7FFFF},
                                         Fixup{0xF0F0F0F0, 0xFBC00, 0x0F0F0}));

} // namespace
