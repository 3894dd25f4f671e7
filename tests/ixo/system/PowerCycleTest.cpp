// The reboot, shutdown and power-cycle paths end the process, so each runs
// in a child against the kernel stand-in, which prints what reached the
// kernel; the tests read the order of events from the child's output.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/RebootReason.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/system/LEDMan.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::Outcome;

SystemManager& manager() { return *SystemManager::GetInstance(); }

// Stuffings 6 and 7 are the robust ones; 0 to 5, and so the 3 below, are sensitive.
constexpr int kRobustStuffing = 6;
constexpr int kSensitiveStuffing = 3;

// In the child: the manager as start-up leaves it, on a board of the given
// stuffing.
void prepareChild(int stuffing)
{
    // The stuffing replaces the low three bits of the revision and must lie in 0 to 7; a larger
    // number would change the bits above them.
    kernelstandin::state().hwRevision = static_cast<UINT16>((vx::kDefaultHwRevision & ~0x7) | stuffing);
    char previous[256];
    manager().GetLastRebootReason(previous, sizeof previous);
    manager().mEventLog = new EventLogManager;
    manager().mUserEventLog = new UserEventLogManager;
    // A failure here leaves prepareChild but not the scenario that called it, which goes on with
    // its next statement.
    ASSERT_EQ(LEDMan::GetInstance()->Initialize().value, StatusCode::Success);
}

::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& needles)
{
    // The search goes on behind the last match, so a text listed twice must also occur twice.
    // Other output may stand between the matches. In "ab ab" the needle "ab" is found at 0, and
    // the next search starts at 2 and finds it at 3.
    size_t at = 0;
    for (const std::string& needle : needles) {
        size_t found = text.find(needle, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "not found in order: <" << needle << ">\n" << text;
        }
        at = found + needle.size();
    }
    return ::testing::AssertionSuccess();
}

std::string banner(const std::string& message)
{
    // The star lines are as long as the message: "abc" gives three prefixed lines holding ***, abc
    // and ***.
    const std::string stars(message.size(), '*');
    const std::string prefix = "**SystemManager**: ";
    return prefix + stars + "\n" + prefix + message + "\n" + prefix + stars + "\n";
}

// The blank and colon around the number keep 102 from matching inside a longer one such as 1102.
std::string userEvent(int id) { return ": " + std::to_string(id) + ":\n"; }

// The reasons the kernel was given, in order.
std::vector<std::string> reasonsSet(const std::string& output)
{
    std::vector<std::string> reasons;
    std::istringstream lines(output);
    const std::string head = "[kernel] setRebootReasonSc <";
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests the start of the line. It also comes before back(), which
        // must not be called on an empty line.
        if (line.rfind(head, 0) == 0 && line.back() == '>') {
            // The head and the closing bracket are cut off. Because the text is read line by line,
            // a reason that contained a newline would not be collected.
            reasons.push_back(line.substr(head.size(), line.size() - head.size() - 1));
        }
    }
    return reasons;
}

// "YYYYMMDD HH:MM " and the reason, the stamp within a minute of now.
::testing::AssertionResult stampedReason(const std::string& stored, const std::string& reason)
{
    static const std::regex stamp(R"(\d{8} \d{2}:\d{2} )");
    // The length is checked before the first characters are cut out. The pattern takes 8 + 1 + 5 +
    // 1 = 15 characters and must match the whole stamp, so the stamp length has to be 15.
    if (stored.size() < kRebootReasonStampLength ||
        !std::regex_match(stored.substr(0, kRebootReasonStampLength), stamp)) {
        return ::testing::AssertionFailure() << "no time stamp: <" << stored << ">";
    }
    // One more character than the stamp, for the terminating zero.
    char now[kRebootReasonStampLength + 1];
    StampRebootReason(now);
    // Nine characters are the date and the blank after it. Hour and minute are checked for their
    // form by the pattern above and are not compared.
    if (stored.compare(0, 9, now, 9) != 0) {
        return ::testing::AssertionFailure() << "stamp of another day: <" << stored << "> now <" << now << ">";
    }
    if (stored.substr(kRebootReasonStampLength) != reason) {
        return ::testing::AssertionFailure() << "reason <" << stored << "> is not <" << reason << ">";
    }
    return ::testing::AssertionSuccess();
}

TEST(PowerCycleTest, NonViablePackRebootsWithStampedReasonEventAndFlush)
{
    Outcome child = childtest::inChild([] {
        prepareChild(kRobustStuffing);
        manager().nonViableDiskPack("ErrorPolicy");
        return 0;
    });
    // A child killed by a signal has no exit code to compare, so this is asserted first.
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    const std::string reason = "Loaded diskpack has become non-viable. Reporter is ErrorPolicy";
    EXPECT_TRUE(
        inOrder(child.output,
                {"System reboot initiated by RTP, rebootReason='" + reason + "'", "[kernel] setRebootReasonSc <",
                 userEvent(102), "Returned from FlushAllDisksBypassQueue",
                 "Disabling console redirection to the memory buffer, then clearing it",
                 banner("SM::Reboot Failed to clear PM output buffer prior to clean reboot"),
                 "About to make reboot syscall", "[kernel] rebootSc\n", "[kernel] reboot asked by ", "priority 90\n"}));
    std::vector<std::string> reasons = reasonsSet(child.output);
    ASSERT_EQ(reasons.size(), 1u) << child.output;
    EXPECT_TRUE(stampedReason(reasons[0], reason));
}

TEST(PowerCycleTest, LongReasonIsCutSoThatStampAndReasonFill255Characters)
{
    Outcome child = childtest::inChild([] {
        prepareChild(kRobustStuffing);
        // Called with false, the reboot must leave out the disk flush that a non-viable pack asks
        // for; the missing message is checked below.
        manager().Reboot(std::string(300, 'y').c_str(), false);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    EXPECT_EQ(child.output.find("Returned from FlushAllDisksBypassQueue"), std::string::npos) << child.output;
    std::vector<std::string> reasons = reasonsSet(child.output);
    ASSERT_EQ(reasons.size(), 1u) << child.output;
    EXPECT_EQ(reasons[0].size(), 255u);
    // The stamp takes 15 of the 255 characters, so 240 of the 300 letters remain.
    EXPECT_TRUE(stampedReason(reasons[0], std::string(255 - kRebootReasonStampLength, 'y')));
}

TEST(PowerCycleTest, InstantRebootLeavesTheReasonUnstampedAndClearsTheConsoleBuffer)
{
    Outcome child = childtest::inChild([] {
        prepareChild(kRobustStuffing);
        // With this device in place, clearing the console buffer shows in the output as an ioctl.
        kernelstandin::installDiagLogDevice();
        manager().instantReboot("Exception 11 taken");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    EXPECT_TRUE(
        inOrder(child.output,
                {"Disabling console redirection to the memory buffer, then clearing it",
                 "[kernel] diagLog0 ioctl 0x3000\n", "[kernel] setRebootReasonSc <Exception 11 taken>\n",
                 "About to make reboot syscall", "[kernel] rebootSc\n", "[kernel] reboot asked by ", "priority 90\n"}));
    // This path prints no banner and logs no user event, unlike the ordinary reboot.
    EXPECT_EQ(child.output.find("**SystemManager**"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find(userEvent(102)), std::string::npos) << child.output;
}

// Stuffing 0 to 5 marks a sensitive PCIe port 0: reboot at once, transports
// left alone; 6 and 7 take the transport down and go through standby.
class SafeRebootTest : public ::testing::TestWithParam<int> {};

TEST_P(SafeRebootTest, GoesThroughStandbyOnlyOnRobustBoards)
{
    const int stuffing = GetParam();
    Outcome child = childtest::inChild([stuffing] {
        prepareChild(stuffing);
        // Standby takes the process's locks: on a thread of the process.
        threadtest::runOnThread("tSafeReboot", 120, [] { manager().safeReboot("SM: HAM requested safe reboot"); });
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    std::vector<std::string> reasons = reasonsSet(child.output);
    ASSERT_FALSE(reasons.empty()) << child.output;
    // Stuffing 5 is the last to take this branch and 6 the first to pass it.
    if (stuffing < kRobustStuffing) {
        EXPECT_TRUE(inOrder(child.output, {userEvent(102), "SAFE REBOOT CALLED - doing instantReboot()",
                                           "[kernel] setRebootReasonSc <SM: HAM requested safe reboot>\n",
                                           "[kernel] rebootSc\n", "priority 90\n"}));
        EXPECT_EQ(child.output.find("[kernel] enableIoSc"), std::string::npos) << child.output;
        EXPECT_EQ(child.output.find("forcing standby"), std::string::npos) << child.output;
        return;
    }
    EXPECT_TRUE(
        inOrder(child.output, {userEvent(102), "SAFE REBOOT OF IXO INITIATED ... disabling transports from thread ",
                               "SYSTEM SHUTDOWN OF IXO INITIATED ... disabling transports", "[kernel] enableIoSc 1\n",
                               "... forcing standby", "System standby being set into forced shutdown mode",
                               "[kernel] rebootSc\n", "[kernel] reboot asked by tSSWD priority 90\n"}));
    // The shutdown steps on this path may give the kernel a reason of their own first, so the last
    // one is what counts.
    EXPECT_TRUE(stampedReason(reasons.back(), "SM: HAM requested safe reboot"));
}

// Both ends of the two ranges: 0 and 5 are sensitive, 6 and 7 robust.
INSTANTIATE_TEST_SUITE_P(Stuffing, SafeRebootTest, ::testing::Values(0, 5, 6, 7));

struct ShutdownCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // A pointer to the member function that starts the shutdown; it needs an object to be called
    // on, as in (manager().*entry)().
    void (SystemManager::*entry)();
    const char* event;
    int userEvent;
    // The text without its time stamp, as the watchdog's last step gives it to the kernel.
    const char* finalReason;
};

// Both entries go through the same steps; they differ in the event's text, the user event's number
// and the final reason.
const ShutdownCase kShutdowns[] = {
    {"safe", &SystemManager::safeShutdown, "Safe Shutdown initiated", 106, "System shutdown request completed"},
    {"switch", &SystemManager::powerSwitchShutdown, "Power switch shutdown request : SYSTEM SHUTTING DOWN", 101,
     "Power switch shutdown request completed"},
};

class ShutdownTest : public ::testing::TestWithParam<ShutdownCase> {};

// The preparation's order: transport down, the shutdown LED patterns, the
// state, the provisional reason, the watchdog, standby; then the watchdog
// thread's final step with the final reason.
TEST_P(ShutdownTest, PreparesInOrderAndPowersOffFromTheWatchdog)
{
    const ShutdownCase shutdown = GetParam();
    Outcome child = childtest::inChild([&shutdown] {
        prepareChild(kRobustStuffing);
        threadtest::runOnThread("tShutdown", 120, [&shutdown] { (manager().*shutdown.entry)(); });
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kPowerOffExitStatus) << child.output;
    // The reason call is listed twice because it happens twice, once before standby and once after
    // it. In the slot sequence 546, 273, 136 and 68 each number is the one before shifted right by
    // one bit, so the set bits walk along. The power sequence has two steps, as the pairs after
    // them have no duration.
    EXPECT_TRUE(inOrder(
        child.output,
        {std::string(shutdown.event) + "\n", userEvent(shutdown.userEvent),
         "SYSTEM SHUTDOWN OF IXO INITIATED ... disabling transports", "[kernel] enableIoSc 1\n",
         "[kernel] register command 32 value 4\n",
         "[kernel] register LED sequence id 3 loops -1 steps 2: 3/42 0/42 0/0 0/0\n",
         "[kernel] register LED sequence id 16 loops -1 steps 4: 546/24 273/24 136/24 68/24\n", "SPMM: SetSysState  5",
         "[kernel] setRebootReasonSc <", "SYSTEM SHUTDOWN OF IXO INITIATED, SPAWNING WATCHDOG",
         "SYSTEM SHUTDOWN SUCCEEDED IN SPAWNING WATCHDOG", "SYSTEM SHUTDOWN WATCHDOG HAS BEEN SPAWNED",
         "... forcing standby", "System standby being set into forced shutdown mode", "[kernel] setRebootReasonSc <",
         userEvent(102), banner("SM::sysPowerCycle Failed to clear PM output buffer prior to clean shutdown"),
         "Requesting PMU to turn off the system power", "[kernel] PMUCommsSc 6 from tSSWD priority 90"}));
    std::vector<std::string> reasons = reasonsSet(child.output);
    ASSERT_EQ(reasons.size(), 2u) << child.output;
    // Stored before standby starts, so that a standby which never comes back leaves a failure on
    // record. The second reason replaces it when the power-off is reached.
    EXPECT_TRUE(stampedReason(reasons[0], "Standby FAILED during shutdown request"));
    EXPECT_TRUE(stampedReason(reasons[1], shutdown.finalReason));
}

// Names the tests after their entry, "safe" and "switch", where the default would number them.
INSTANTIATE_TEST_SUITE_P(Paths, ShutdownTest, ::testing::ValuesIn(kShutdowns),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) { return info.param.name; });

// With both journals clean a sensitive board powers down before standby,
// its transports up, host I/O drained, the shutdown's reason written and
// the journal battery off.
TEST(PowerCycleTest, SensitiveBoardWithCleanJournalsPowersDownAtOnce)
{
    Outcome child = childtest::inChild([] {
        prepareChild(kSensitiveStuffing);
        manager().safeShutdown();
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kPowerOffExitStatus) << child.output;
    // The reason is matched from the blank that ends its stamp up to the closing bracket. Register
    // command 25 with value 0 turns the battery off, and it has to come before the power-down
    // request.
    EXPECT_TRUE(
        inOrder(child.output, {"SYSTEM SHUTDOWN OF IXO INITIATED ... skipping transport disable",
                               "[kernel] register command 32 value 4\n", "SPMM: SetSysState  5",
                               "Both Journals are clean. Shutdown immediately", "[kernel] setRebootReasonSc <",
                               " System shutdown request completed>\n", "*** TURNING PSRAM BATTERY POWER OFF ***",
                               "[kernel] register command 25 value 0\n",
                               banner("SM::sysPowerCyclePrep Failed to clear PM output buffer prior to clean shutdown"),
                               "[kernel] PMUCommsSc 6 from "}));
    // Neither of these may appear: the transports stay up and the power goes before standby would
    // begin.
    EXPECT_EQ(child.output.find("[kernel] enableIoSc"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("forcing standby"), std::string::npos) << child.output;
    const std::vector<std::string> reasons = reasonsSet(child.output);
    ASSERT_FALSE(reasons.empty()) << child.output;
    EXPECT_TRUE(stampedReason(reasons.front(), "System shutdown request completed"));
}

std::atomic<unsigned> watchdogSpawnTick{0};

// A task creation hook, called for tasks of any name, so it picks out the watchdog by its name and
// allows for a task without one.
void noteWatchdogSpawn(TASK_ID tid)
{
    const char* name = vx::taskName(tid);
    if (name != nullptr && strcmp(name, "tSSWD") == 0) {
        watchdogSpawnTick = vx::tickGet();
        // The child's memory is out of the test's reach, so the tick travels through the output,
        // where tickAfter finds it.
        printf("watchdog spawned at tick %u\n", watchdogSpawnTick.load());
    }
}

// Another standby that never finishes: it holds the standby lock for good.
int holdStandbyLock()
{
    SystemManager::GetInstance()->mStandbyLock.Lock();
    for (;;) {
        // The task must stay alive to remain the lock's owner, and it sleeps so as not to use up
        // the processor.
        vx::taskDelay(vx::sysClkRateGet());
    }
}

unsigned tickAfter(const std::string& output, const std::string& pattern)
{
    std::smatch match;
    // The pattern goes into the expression as it is. It should hold no special characters, and no
    // group of its own, since match[1] has to be the number.
    if (!std::regex_search(output, match, std::regex(pattern + R"( (\d+))"))) {
        // Zero stands for "not found"; the caller must check for it before it calculates with the
        // tick.
        return 0;
    }
    return static_cast<unsigned>(std::stoul(match[1]));
}

TEST(PowerCycleTest, StandbyThatNeverReturnsEndsInPowerOff120SecondsAfterTheWatchdogSpawn)
{
    Outcome child = childtest::inChild([] {
        prepareChild(kRobustStuffing);
        FUNCPTR hold = reinterpret_cast<FUNCPTR>(holdStandbyLock);
        EXPECT_NE(vx::taskSpawn("tStuckStandby", 100, vx::VX_FP_TASK, 0x10000, hold), TASK_ID_ERROR);
        // The other task has to own the lock before the shutdown starts. Otherwise standby could
        // take it first and finish, and the timeout would not be tested.
        while (!SystemManager::GetInstance()->mStandbyLock.IsLocked()) {
            vx::taskDelay(1);
        }
        vx::taskCreateHookAdd(noteWatchdogSpawn);
        // At this scale the 120 seconds of board time pass in a little over one second.
        vx::clockScaleSet(100);
        manager().safeShutdown();
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kPowerOffExitStatus) << child.output;
    EXPECT_TRUE(inOrder(child.output, {"System standby being set into forced shutdown mode",
                                       "[kernel] PMUCommsSc 6 from tSSWD priority 90"}));
    const unsigned spawned = tickAfter(child.output, "watchdog spawned at tick");
    const unsigned poweredOff = tickAfter(child.output, "from tSSWD priority 90 at tick");
    ASSERT_NE(spawned, 0u) << child.output;
    // The ticks are counted in board time, so the scale does not matter: at 60 ticks a second the
    // distance is at least 7200.
    EXPECT_GE(poweredOff - spawned, 120u * vx::kSysClkRate) << child.output;
    std::vector<std::string> reasons = reasonsSet(child.output);
    ASSERT_EQ(reasons.size(), 2u) << child.output;
    EXPECT_TRUE(stampedReason(reasons[0], "Standby FAILED during shutdown request"));
    // The final reason is written although standby hangs, because the watchdog thread does that
    // step and does not need the standby lock's owner to let go.
    EXPECT_TRUE(stampedReason(reasons[1], "System shutdown request completed"));
}

// A refused power-down is reported and the thread waits for the power to go.
TEST(PowerCycleTest, RefusedPowerDownIsReportedAndTheThreadWaits)
{
    Outcome child = childtest::inChild([] {
        prepareChild(kRobustStuffing);
        kernelstandin::state().pmuResult = -1;
        // The plus turns the lambda, which captures nothing, into a plain function pointer; the
        // cast cannot be applied to the lambda itself.
        FUNCPTR powerCycle = reinterpret_cast<FUNCPTR>(+[] { manager().sysPowerCycle(); });
        // Run as a task of its own because the call does not return after a refusal, while the
        // child still has to reach its return below.
        EXPECT_NE(vx::taskSpawn("tPowerOff", 100, vx::VX_FP_TASK, 0x10000, powerCycle), TASK_ID_ERROR);
        // The final step never returns; give it a second to report.
        vx::taskDelay(vx::sysClkRateGet());
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    // Zero shows that the child ended by its own return and that no power-off took place.
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_TRUE(inOrder(child.output, {"Requesting PMU to turn off the system power", "[kernel] PMUCommsSc 6",
                                       "**SystemManager**: PMU powerdown request syscall failed\n",
                                       "Waiting for PMU to turn off the system power"}));
}

TEST(PowerCycleTest, UnreadableHardwareRevisionIsAnAssertion)
{
    Outcome child = childtest::inChild([] {
        kernelstandin::state().hwRevisionResult = -1;
        // Either number would mean that the call returned an answer; the test expects the
        // assertion to end the child before that.
        return SystemManager::sensitivePex0() ? 10 : 11;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << child.output;
    EXPECT_NE(child.output.find("rv"), std::string::npos) << child.output;
}

TEST(PowerCycleTest, ShutdownCommandWantsConfirmation)
{
    // A word one letter short, a wrong word and a surplus word are refused just like no word at
    // all. Nothing is shut down, so no child is needed.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"shutdown"}, {"shutdown", "confir"}, {"shutdown", "now"}, {"shutdown", "confirm", "confirm"}}) {
        consoletest::Run run = consoletest::run(words);
        EXPECT_EQ(run.result, -1);
        EXPECT_NE(run.output.find("Append the word \"confirm\" to shutdown the array\n"), std::string::npos)
            << run.output;
    }
}

TEST(PowerCycleTest, ShutdownCommandConfirmedShutsDown)
{
    Outcome child = childtest::inChild([] {
        prepareChild(kRobustStuffing);
        int result = 0;
        threadtest::runOnThread("tConsole", 120, [&result] {
            // "confirmed" passes where "confir" does not: the argument has to begin with the whole
            // word "confirm" and may go on after it.
            result = consoletest::run({"shutdown", "confirmed"}).result;
        });
        // Reached only if the command comes back; the exit code then differs from the power-off
        // status.
        return result;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kPowerOffExitStatus) << child.output;
    EXPECT_TRUE(inOrder(child.output, {"SAFE SHUTDOWN OF IXO INITIATED ... disabling transports",
                                       "Safe Shutdown initiated\n", userEvent(106), "[kernel] PMUCommsSc 6"}));
}

TEST(PowerCycleTest, BatteryCommandSwitchesThePsramBattery)
{
    struct Case {
        std::vector<std::string> words;
        int result;
        const char* printed; // null: the battery command is sent
        INT32 value;
    };
    // An argument counts by how it begins, so "online" acts as "on", while "of" is too short for
    // "off". In the refused cases the value is not looked at.
    const Case cases[] = {
        {{"psramBattery", "on"}, 0, nullptr, 1},
        {{"psramBattery", "off"}, 0, nullptr, 0},
        {{"psramBattery", "online"}, 0, nullptr, 1},
        {{"psramBattery", "of"}, -1, "Error: Invalid args: usage: psramBattery on|off\n", 0},
        {{"psramBattery"}, -1, "Error: Invalid argc: usage: psramBattery on|off\n", 0},
        {{"psramBattery", "on", "off"}, -1, "Error: Invalid argc: usage: psramBattery on|off\n", 0},
    };
    // Brings the manager into being before the list is cleared, so that commands from its creation
    // cannot be counted as the battery's.
    manager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        kernelstandin::state().registerCommands.clear();
        consoletest::Run run;
        // The two outputs are separate: run.output holds what the command itself printed, console
        // holds the manager's message.
        std::string console = testconsole::consoleOf([&] { run = consoletest::run(c.words); });
        EXPECT_EQ(run.result, c.result);
        if (c.printed != nullptr) {
            EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
            // A refused command must not reach the register device.
            EXPECT_TRUE(kernelstandin::state().registerCommands.empty());
            continue;
        }
        using Command = std::pair<UINT32, INT32>;
        // The whole list is compared, so a second command or a repeated one would fail too.
        EXPECT_EQ(kernelstandin::state().registerCommands, (std::vector<Command>{{25, c.value}}));
        EXPECT_NE(console.find(c.value ? "*** TURNING PSRAM BATTERY POWER ON ***"
                                       : "*** TURNING PSRAM BATTERY POWER OFF ***"),
                  std::string::npos)
            << console;
    }
}

TEST(PowerCycleTest, FlashImageDuplicationGoesToTheRegisterDevice)
{
    manager();
    kernelstandin::state().registerCommands.clear();
    // The captured text is dropped; the test looks at what reached the register device.
    testconsole::consoleOf([&] { manager().DupFlashImage(); });
    using Command = std::pair<UINT32, INT32>;
    EXPECT_EQ(kernelstandin::state().registerCommands, (std::vector<Command>{{30, 0}}));
}

} // namespace
