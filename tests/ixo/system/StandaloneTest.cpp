/*
 * Exercises the start-up from the command line to the final choices, and the console commands that
 * reboot the unit. Option parsing is tested alone first, then together with the flash settings and
 * the marker file in a temporary state folder, where each source can ask for a disk clear. Paths
 * that end the process run in a death test or a child process, and are judged by exit status and
 * output.
 */
#include "ixo/system/Standalone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/TempStateFolder.h"

namespace {
// Set only within statements that EXPECT_EXIT runs in its child, so the leak check of the parent
// process stays on.
std::atomic<bool> leakCheckOff{false};
}

// Asked by the sanitizer's leak checker at exit: a death test's child ends
// through exit without the parent's platform threads, whose thread-local
// records would then read as leaks.
extern "C" int __lsan_is_turned_off() { return leakCheckOff ? 1 : 0; }

namespace {

// argv as main receives it, with the program name first.
class Args {
public:
    Args(std::initializer_list<const char*> words)
    {
        mWords.emplace_back("runixo");
        mWords.insert(mWords.end(), words.begin(), words.end());
        // Pointers are taken only after the last word is in place: a growing vector moves its
        // strings, and a short string keeps its characters inside itself, so earlier pointers
        // would dangle. They stay valid as long as this object does.
        for (std::string& w : mWords) {
            mArgv.push_back(w.data());
        }
        // main's argv ends with a null pointer that argc does not count: for {"-c"} argc is 2 and
        // the array has three entries.
        mArgv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(mWords.size()); }
    char** argv() { return mArgv.data(); }

private:
    std::vector<std::string> mWords;
    std::vector<char*> mArgv;
};

struct OptionCase {
    std::initializer_list<const char*> words;
    StartupChoices expected;
    // The factory reset is the parser's return value and not one of the choices, so it is expected
    // separately.
    bool factoryReset;
    const char* printed;
};

StartupChoices choice(void (*set)(StartupChoices&))
{
    // Starting from the defaults lets an expectation name just the fields its option changes.
    StartupChoices c;
    set(c);
    return c;
}

TEST(StartupOptions, EachOptionSetsItsChoiceInEitherCase)
{
    // The node number may be the next word, as in "-i 7", or be attached to the option. "-Iabc"
    // has no digits to read and still starts node 0 instead of being refused.
    const OptionCase cases[] = {
        {{}, StartupChoices{}, false, ""},
        {{"-c"}, choice([](StartupChoices& c) { c.clearDisk = true; }), false, "Using -c : cleardisk\n"},
        {{"-C"}, choice([](StartupChoices& c) { c.clearDisk = true; }), false, "Using -c : cleardisk\n"},
        {{"-d"}, choice([](StartupChoices& c) { c.debugInterface = true; }), false, ""},
        {{"-f"}, StartupChoices{}, true, ""},
        {{"-F", "-c"}, choice([](StartupChoices& c) { c.clearDisk = true; }), true, "Using -c : cleardisk\n"},
        {{"-n", "-R"}, choice([](StartupChoices& c) { c.noOutput = true, c.redirectOutput = false; }), false, ""},
        {{"-i", "7"},
         choice([](StartupChoices& c) { c.nodeNumber = 7; }),
         false,
         "********** STARTING CLUSTER NODE 7 **********\n"},
        {{"-Iabc"}, StartupChoices{}, false, "********** STARTING CLUSTER NODE 0 **********\n"},
    };
    for (const OptionCase& test : cases) {
        Args args(test.words);
        StartupChoices got;
        bool factory = false;
        std::string printed = testconsole::consoleOf([&] {
            factory = parseStartupOptions(args.argc(), args.argv(), got);
            // Text still in the stdio buffer would miss the capture, which ends with this lambda.
            fflush(stdout);
        });
        std::string name = args.argc() > 1 ? args.argv()[1] : "none";
        EXPECT_EQ(factory, test.factoryReset) << name;
        EXPECT_EQ(printed, test.printed) << name;
        // The choices are compared field by field, so a new field goes unchecked until it gets a
        // line here.
        EXPECT_EQ(got.clearDisk, test.expected.clearDisk) << name;
        EXPECT_EQ(got.debugInterface, test.expected.debugInterface) << name;
        EXPECT_EQ(got.redirectOutput, test.expected.redirectOutput) << name;
        EXPECT_EQ(got.noOutput, test.expected.noOutput) << name;
        EXPECT_EQ(got.nodeNumber, test.expected.nodeNumber) << name;
    }
}

void parseOnly(std::initializer_list<const char*> words)
{
    // Set before parsing, because the parser itself may end the process.
    leakCheckOff = true;
    Args args(words);
    StartupChoices choices;
    (void)parseStartupOptions(args.argc(), args.argv(), choices); // what it prints is checked
    // Reached only if the parser returns; 99 matches neither of the expected exit codes, 0 and 1,
    // so the death test then fails.
    exit(99);
}

TEST(StartupOptions, WipeEndsTheProcessWithZeroAndBadOptionsWithUsage)
{
    EXPECT_EXIT(parseOnly({"-c", "-w"}), testing::ExitedWithCode(0), "");
    // Anchored at both ends, so the usage line must be all that reaches stderr. Brackets and
    // parentheses are escaped because this is a regular expression.
    const char* usage = "^usage: runixo \\[-c\\(leardisk\\) -d\\(ebugInterface\\) -i\\(nstance\\) <cluster node #> "
                        "-r\\(edirect output disable\\) -n\\(o output\\) -f\\(actroyReset\\) -w\\(ipe disks\\)\n$";
    EXPECT_EXIT(parseOnly({"-x"}), testing::ExitedWithCode(1), usage);
    // "-i" as the last word has no node number to take, which counts as a bad option.
    EXPECT_EXIT(parseOnly({"-r", "-i"}), testing::ExitedWithCode(1), usage);
}

class StartupChoicesTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        kernelstandin::install();
        // The settings object is shared by the process, so values stored by an earlier test are
        // removed once the new folder is in place. A failure here keeps the test body from
        // running.
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
    }

    std::string bd0(const char* name) const { return root() + "/state/bd0/" + name; }

    StartupChoices collect(std::initializer_list<const char*> words, std::string& printed)
    {
        Args args(words);
        StartupChoices choices;
        // The text replaces what the caller's string held, so a second call in one test is judged
        // by its own output.
        printed = testconsole::consoleOf([&] {
            choices = collectStartupChoices(args.argc(), args.argv());
            fflush(stdout);
        });
        return choices;
    }
};

// The terminate handler is the whole Linux process's: a kernel task's
// uncaught exception still ends as the kernel's own would.
TEST_F(StartupChoicesTest, AKernelTasksUncaughtExceptionKeepsTheKernelsHandler)
{
    // The choices are collected first, so a terminate handler installed on that path would already
    // be active when std::terminate runs.
    EXPECT_EXIT(
        {
            leakCheckOff = true;
            std::string printed;
            collect({}, printed);
            std::terminate();
        },
        testing::KilledBySignal(SIGABRT), "terminate called without an active exception");
}

TEST_F(StartupChoicesTest, FactoryResetDeletesTheSettingsAndClearsOnce)
{
    // Storing a value makes sure there is a settings file to delete; otherwise the check for its
    // absence would prove nothing.
    ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32("scalefactor", 3).value, StatusCode::Success);
    std::string printed;
    StartupChoices choices = collect({"-c", "-f"}, printed);
    EXPECT_TRUE(choices.clearDisk);
    EXPECT_FALSE(choices.formatOnStart);
    EXPECT_FALSE(std::filesystem::exists(bd0("FlashConfigData")));
    EXPECT_EQ(childtest::occurrences(printed, "Using -c : cleardisk"), 1u);
    // The flash key is not consulted once a clear was asked for.
    EXPECT_EQ(printed.find("FlashConfigData: ClearDisk ="), std::string::npos);
    EXPECT_NE(printed.find("ClearDisk(final) = 1"), std::string::npos);
}

TEST_F(StartupChoicesTest, MarkerFileIsTakenEvenWithClearDiskAsked)
{
    teststate::hostWrite(bd0("FormatOnStart"), "");
    std::string printed;
    StartupChoices choices = collect({"-c"}, printed);
    EXPECT_TRUE(choices.clearDisk);
    EXPECT_TRUE(choices.formatOnStart);
    // The marker is used up by the start that finds it, so the next start does not format again.
    // Unlike the flash key, it is looked at even when "-c" already asked for a clear.
    EXPECT_FALSE(std::filesystem::exists(bd0("FormatOnStart")));
    EXPECT_NE(printed.find("FormatOnStart file exists.  Will do ClearDisk."), std::string::npos);
}

TEST_F(StartupChoicesTest, ClearDiskSettingAloneClearsTheDisks)
{
    ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32(FlashConfigData::ClearDisk, 1).value, StatusCode::Success);
    std::string printed;
    StartupChoices choices = collect({}, printed);
    EXPECT_TRUE(choices.clearDisk);
    EXPECT_FALSE(choices.formatOnStart);
    EXPECT_NE(printed.find("FlashConfigData: ClearDisk = 1\nClearDisk flag is set in flash."), std::string::npos);

    // The same setting at 0 must not clear, which shows that the value counts and not the key's
    // presence.
    ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32(FlashConfigData::ClearDisk, 0).value, StatusCode::Success);
    EXPECT_FALSE(collect({}, printed).clearDisk);
    EXPECT_NE(printed.find("ClearDisk(final) = 0"), std::string::npos);
    EXPECT_STREQ(getenv("TZ"), "");
}

TEST(RebootCommands, RebootWantsOneConfirmingWord)
{
    kernelstandin::install();
    // These are no confirming word, one that is too short, and one word too many. The longer
    // "confirmed" is accepted in the test below.
    for (std::initializer_list<std::string> words :
         {std::initializer_list<std::string>{"reboot"}, {"reboot", "confir"}, {"reboot", "confirm", "now"}}) {
        consoletest::Run run = consoletest::run(words);
        EXPECT_EQ(run.result, -1);
        EXPECT_NE(run.output.find("Append the word \"confirm\" to reboot the array\n"), std::string::npos)
            << run.output;
    }
}

// On a board whose PCIe port 0 is sensitive a safe reboot is an instant one,
// so both commands end the process with the kernel's reboot.
void expectCommandReboots(std::initializer_list<std::string> words, const char* printed, const char* reason)
{
    kernelstandin::install();
    childtest::Outcome child = childtest::inChild([&] {
        // Clears the low three bits of the default revision; a value ending in binary 101 would
        // end in 000.
        kernelstandin::state().hwRevision = static_cast<UINT16>(vx::kDefaultHwRevision & ~0x7);
        char previous[256];
        // The manager drops a reason written before this read, and the expected reason would then
        // not reach the kernel.
        SystemManager::GetInstance()->GetLastRebootReason(previous, sizeof previous);
        SystemManager::GetInstance()->mEventLog = new EventLogManager;
        SystemManager::GetInstance()->mUserEventLog = new UserEventLogManager;
        consoletest::run(words);
        // Reached only if the command comes back instead of rebooting.
        return 1;
    });
    EXPECT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kernelstandin::kRebootExitStatus) << child.output;
    EXPECT_NE(child.output.find(printed), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(reason), std::string::npos) << child.output;
}

TEST(RebootCommands, ConfirmedRebootRebootsTheUnit)
{
    expectCommandReboots({"reboot", "confirmed"}, "Calling safeReboot", "ixo reboot command");
}

TEST(RebootCommands, CtrlxRebootsAtOnceWhateverFollows)
{
    // The extra words would make "reboot" refuse; this command ignores them.
    expectCommandReboots({"ctrlx", "now", "please"}, "Calling instantReboot", "command-line reboot");
}

} // namespace
