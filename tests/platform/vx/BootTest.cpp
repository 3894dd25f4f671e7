#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/vx/bootLib.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/kernelBoot.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace {

// One recorded call. The task is kept with its name because the root task is gone by the time the
// test looks, so its name could no longer be asked for.
struct Step {
    std::string name;
    TASK_ID task;
    std::string taskName;
};

std::mutex gStepsMutex;
// Guarded by gStepsMutex, since entries run on the boot thread and on the root task.
std::vector<Step> gSteps;
std::string gBootLineAtSysHwInit;
// -1 means that sysHwInit0 has not run.
int gStartTypeAtSysHwInit0 = -1;
std::string gNvRamArgs;

// Must be called from the step itself, because it stores the calling task. It takes gStepsMutex,
// so a caller must not already hold that mutex.
void record(const char* name)
{
    std::lock_guard<std::mutex> lock(gStepsMutex);
    gSteps.push_back({name, vx::taskIdSelf(), vx::taskName(vx::taskIdSelf())});
}

std::vector<std::string> stepNames()
{
    std::lock_guard<std::mutex> lock(gStepsMutex);
    std::vector<std::string> names;
    for (const Step& s : gSteps) {
        names.push_back(s.name);
    }
    return names;
}

// Stand-ins for the kernel's routines. sysHwInit2 parses the boot line and
// usrAppInit starts error reporting from its flags, as the kernel does.
void sysHwInit0()
{
    gStartTypeAtSysHwInit0 = vx::sysStartType();
    record("sysHwInit0");
}
void sysHwInit()
{
    // Copied into a string at this moment, because sysNvRamGet may overwrite the buffer later in
    // the same boot.
    gBootLineAtSysHwInit = vx::sysBootLine();
    record("sysHwInit");
}
void initGroupUsrInit() { record("initGroupUsrInit"); }
// Notes its arguments as text, for example "sysBootLine,255,0". The first word tells whether the
// caller passed the OS's own boot line buffer. It runs only when the launcher left no boot line,
// so an empty gNvRamArgs means that it was not called.
STATUS sysNvRamGet(char* string, int length, int offset)
{
    gNvRamArgs = (string == vx::sysBootLine() ? "sysBootLine," : "other,") + std::to_string(length) + "," +
                 std::to_string(offset);
    record("sysNvRamGet");
    strcpy(string, "flash(0,0)host:fromFlash");
    return OK;
}
void sysHwInit2()
{
    // Parses whatever the buffer holds by now, so it depends on the boot line being loaded in an
    // earlier step.
    vx::bootStringToStruct(vx::sysBootLine(), &vx::sysBootParams());
    record("sysHwInit2");
}
void edrStubInit() { record("edrStubInit"); }
void drDrvLaunch() { record("drDrvLaunch"); }
// Folds the argument into the recorded name, so the expected list checks its value too.
void qvRegisterSysCalls(int flag) { record(flag == 0 ? "qvRegisterSysCalls(0)" : "qvRegisterSysCalls(?)"); }
// Stand-in for the board's CPU start: the released CPU comes up a moment
// later on a thread of its own, as the board's do.
std::atomic<int> gCpusEntering{0};
// How many CPUs had come up when usrBootlineNetIfInit ran, the step after the CPU starts; -1 if
// that step did not run.
int gCpusEnteredAtNetIfInit = -1;
std::vector<char*> gCpuStacks;
// Returns before the CPU is up, so the caller has to wait for it by other means.
STATUS sysCpuEnable(unsigned cpu, void (*entry)(), char* stackTop)
{
    record(("sysCpuEnable(" + std::to_string(cpu) + ")").c_str());
    {
        // Taken only after record() has returned, because record() locks the same mutex and
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(gStepsMutex);
        gCpuStacks.push_back(stackTop);
    }
    // The entry pointer is captured by value since the detached thread outlives this call.
    std::thread([entry] {
        // The delay gives a boot that does not wait time to reach usrBootlineNetIfInit too early,
        // where the count would then be below 3.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Counted before entry() is called, so the count does not depend on entry() returning.
        ++gCpusEntering;
        entry();
    }).detach();
    return OK;
}
void usrBootlineNetIfInit()
{
    gCpusEnteredAtNetIfInit = gCpusEntering;
    record("usrBootlineNetIfInit");
}
void initGroupUsrRoot() { record("initGroupUsrRoot"); }
void usrAppInit()
{
    // Uses the flags that sysHwInit2 parsed, so it has to run after that step.
    vx::edrSystemDebugModeInit();
    record("usrAppInit");
}
void initGroupUsrAppInit() { record("initGroupUsrAppInit"); }
void usrRtpAppInit() { record("usrRtpAppInit"); }
void usrUsbTgtInit() { record("usrUsbTgtInit"); }
void usrUsbPlxTcdInit() { record("usrUsbPlxTcdInit"); }
void usrUsbTgtMscInit() { record("usrUsbTgtMscInit"); }

vx::KernelEntryPoints allEntries()
{
    // The braces set every pointer to null first; sysToMonitor is not assigned below and stays
    // null.
    vx::KernelEntryPoints e{};
    e.sysHwInit0 = sysHwInit0;
    e.sysHwInit = sysHwInit;
    e.initGroupUsrInit = initGroupUsrInit;
    e.sysNvRamGet = sysNvRamGet;
    e.sysHwInit2 = sysHwInit2;
    e.edrStubInit = edrStubInit;
    e.drDrvLaunch = drDrvLaunch;
    e.qvRegisterSysCalls = qvRegisterSysCalls;
    e.sysCpuEnable = sysCpuEnable;
    e.usrBootlineNetIfInit = usrBootlineNetIfInit;
    e.initGroupUsrRoot = initGroupUsrRoot;
    e.usrAppInit = usrAppInit;
    e.initGroupUsrAppInit = initGroupUsrAppInit;
    e.usrRtpAppInit = usrRtpAppInit;
    e.usrUsbTgtInit = usrUsbTgtInit;
    e.usrUsbPlxTcdInit = usrUsbPlxTcdInit;
    e.usrUsbTgtMscInit = usrUsbTgtMscInit;
    return e;
}

// A task counts as ended once its ID is no longer valid. Returns false if that does not happen
// within the wait.
bool waitForTaskEnd(TASK_ID tid)
{
    return testwait::eventually([tid] { return vx::taskIdVerify(tid) != OK; });
}

class Boot : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be looked for here.
        if (HasFatalFailure()) {
            return;
        }
        std::lock_guard<std::mutex> lock(gStepsMutex);
        gSteps.clear();
        gBootLineAtSysHwInit.clear();
        gNvRamArgs.clear();
        gStartTypeAtSysHwInit0 = -1;
        gCpuStacks.clear();
        gCpusEntering = 0;
        gCpusEnteredAtNetIfInit = -1;
    }

    void TearDown() override
    {
        // Debug mode lasts beyond a boot in this process, and a boot line with f=0x400 turns it
        // on, so it is switched off for the next test.
        vx::edrSystemDebugModeSet(FALSE);
        TempStateFolderTest::TearDown();
    }

    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before the boot reads it.
    void writeBootLine(const std::string& text) { std::ofstream(stateFolder() + "/bootline") << text; }

    // Starts the kernel on the calling thread and returns once the root task has ended, so the
    // recorded steps are then complete.
    void boot(const vx::KernelEntryPoints& entries, int startType = vx::BOOT_NORMAL)
    {
        TASK_ID root = vx::kernelStart(entries, startType);
        ASSERT_NE(root, TASK_ID_ERROR);
        ASSERT_TRUE(waitForTaskEnd(root)) << "the root task never finished";
    }
};

TEST_F(Boot, RunsTheInsertionPointsInOrderOnTheBootThreadThenTheRootTask)
{
    boot(allEntries(), vx::BOOT_CLEAR);

    const std::vector<std::string> expected = {
        "sysHwInit0",       "sysHwInit",        "initGroupUsrInit",    "sysNvRamGet",
        "sysHwInit2",       "edrStubInit",      "drDrvLaunch",         "qvRegisterSysCalls(0)",
        "sysCpuEnable(1)",  "sysCpuEnable(2)",  "sysCpuEnable(3)",     "usrBootlineNetIfInit",
        "initGroupUsrRoot", "usrAppInit",       "initGroupUsrAppInit", "usrRtpAppInit",
        "usrUsbTgtInit",    "usrUsbPlxTcdInit", "usrUsbTgtMscInit"};
    ASSERT_EQ(stepNames(), expected);
    std::lock_guard<std::mutex> lock(gStepsMutex);
    for (size_t i = 0; i < gSteps.size(); ++i) {
        // The first three steps run inside kernelStart on the test's own thread; from sysNvRamGet
        // on, they belong to the root task.
        if (i < 3) {
            EXPECT_EQ(gSteps[i].task, vx::taskIdSelf()) << gSteps[i].name;
        } else {
            EXPECT_EQ(gSteps[i].taskName, "tRootTask") << gSteps[i].name;
        }
    }
    EXPECT_EQ(gStartTypeAtSysHwInit0, vx::BOOT_CLEAR);
    EXPECT_EQ(vx::sysStartType(), vx::BOOT_CLEAR);
}

TEST_F(Boot, TheSmpStepStartsEachOtherCpuOnAStackOfItsOwnAndWaitsUntilItIsUp)
{
    boot(allEntries());

    EXPECT_EQ(gCpusEnteredAtNetIfInit, 3) << "the boot went on before the started CPUs were up";
    std::lock_guard<std::mutex> lock(gStepsMutex);
    ASSERT_EQ(gCpuStacks.size(), 3u);
    for (size_t i = 0; i < gCpuStacks.size(); ++i) {
        ASSERT_NE(gCpuStacks[i], nullptr);
        // Compares each stack top with those before it, three pairs for three CPUs. Tops at least
        // 16384 bytes apart leave each stack that much room of its own.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_GE(std::abs(gCpuStacks[i] - gCpuStacks[j]), 16384) << "CPUs " << j + 1 << " and " << i + 1;
        }
    }
}

TEST_F(Boot, WithoutTheLaunchersBootLineTheOsLoadsItFromNonVolatileMemory)
{
    boot(allEntries());

    EXPECT_EQ(gBootLineAtSysHwInit, "");
    EXPECT_EQ(gNvRamArgs, "sysBootLine,255,0");
    EXPECT_STREQ(vx::sysBootParams().bootDev, "flash");
    EXPECT_STREQ(vx::sysBootParams().bootFile, "fromFlash");
}

TEST_F(Boot, TheLaunchersBootLineIsInRamBeforeTheHardwareSetUpAndReachesErrorReporting)
{
    writeBootLine("neta(0,0)host:VxWorks.st f=0x400 s=#/romfs/runixo.vxe\n");
    boot(allEntries());

    // The file ends in a newline, but the line in memory does not.
    EXPECT_EQ(gBootLineAtSysHwInit, "neta(0,0)host:VxWorks.st f=0x400 s=#/romfs/runixo.vxe");
    EXPECT_EQ(gNvRamArgs, "") << "non-volatile memory read although the boot loader left a boot line";
    // The script field is "#/romfs/runixo.vxe", and the list is what follows its hash.
    EXPECT_STREQ(vx::bootRtpListGet(&vx::sysBootParams()), "/romfs/runixo.vxe");
    EXPECT_TRUE(vx::edrIsDebugMode());
}

TEST_F(Boot, ALaunchersBootLineLongerThanTheRamLineIsCut)
{
    // The text is 18 + 300 = 318 characters, more than the buffer's line holds; the checks expect
    // a line of exactly the full size that still starts with the original text.
    writeBootLine("neta(0,0)host:f o=" + std::string(300, 'x'));
    boot(allEntries());

    EXPECT_EQ(strlen(vx::sysBootLine()), vx::BOOT_LINE_SIZE);
    EXPECT_EQ(std::string(vx::sysBootLine(), 19), "neta(0,0)host:f o=x");
}

// A link counts as no boot line at all: the line is empty at sysHwInit, and the one from
// non-volatile memory is used.
TEST_F(Boot, ABootLineFileThatIsASymbolicLinkIsNotFollowed)
{
    std::ofstream(stateFolder() + "/elsewhere") << "neta(0,0)host:outside";
    ASSERT_EQ(symlink((stateFolder() + "/elsewhere").c_str(), (stateFolder() + "/bootline").c_str()), 0);
    boot(allEntries());

    EXPECT_EQ(gBootLineAtSysHwInit, "");
    EXPECT_STREQ(vx::sysBootParams().bootFile, "fromFlash");
}

TEST_F(Boot, MissingEntriesAreSkipped)
{
    vx::KernelEntryPoints e{};
    e.sysHwInit = sysHwInit;
    e.usrRtpAppInit = usrRtpAppInit;
    boot(e);

    EXPECT_EQ(stepNames(), (std::vector<std::string>{"sysHwInit", "usrRtpAppInit"}));
}

std::vector<std::string> gRebootCalls;
std::mutex gRebootMutex;

STATUS firstRebootHook(int startType)
{
    std::lock_guard<std::mutex> lock(gRebootMutex);
    gRebootCalls.push_back("hook1:" + std::to_string(startType));
    return OK;
}

STATUS secondRebootHook(int startType)
{
    std::lock_guard<std::mutex> lock(gRebootMutex);
    gRebootCalls.push_back("hook2:" + std::to_string(startType));
    return OK;
}

void boardRestart(int startType)
{
    std::lock_guard<std::mutex> lock(gRebootMutex);
    gRebootCalls.push_back("sysToMonitor:" + std::to_string(startType));
}

// Takes variable arguments to fit the entry type of taskSpawn. It has no return statement because
// reboot does not come back.
int rebootQuickly(...) { vx::reboot(vx::BOOT_QUICK_AUTOBOOT); }

TEST_F(Boot, RebootRunsTheHooksInOrderThenRestartsTheBoardAndNeverReturns)
{
    vx::KernelEntryPoints e{};
    e.sysToMonitor = boardRestart;
    boot(e);
    // Hooks stay for the life of the process.
    static const bool hooksAdded =
        vx::rebootHookAdd(firstRebootHook) == OK && vx::rebootHookAdd(secondRebootHook) == OK;
    // The static initialiser runs once per process, so repeating this test does not add the hooks
    // again and double the recorded calls.
    ASSERT_TRUE(hooksAdded);
    {
        std::lock_guard<std::mutex> lock(gRebootMutex);
        gRebootCalls.clear();
    }

    // The reboot gets a task of its own because its caller ends up suspended, which would
    // otherwise stop the test thread.
    TASK_ID tid = vx::taskSpawn("tReboot", 100, 0, 65536, rebootQuickly);
    ASSERT_NE(tid, TASK_ID_ERROR);
    EXPECT_TRUE(testwait::eventually([tid] { return vx::taskIsSuspended(tid); })) << "reboot returned to its caller";
    {
        std::lock_guard<std::mutex> lock(gRebootMutex);
        EXPECT_EQ(gRebootCalls, (std::vector<std::string>{"hook1:4", "hook2:4", "sysToMonitor:4"}));
    }
    // A suspended task does not end by itself, so the test removes it.
    vx::taskDelete(tid);
}

// One command line and its expected outcome. When status is ERROR the remaining fields are not
// compared, as the test then checks that nothing was changed.
struct OptionCase {
    std::vector<std::string> args;
    STATUS status;
    int startType;
    bool powerCycled;
    const char* stateDir; // null: unchanged
    const char* romfsDir;
};

// The configuration is shared by the whole process, so it is saved before and put back after each
// case.
class KernelOptions : public ::testing::TestWithParam<OptionCase> {
protected:
    void SetUp() override { mSaved = vx::platformConfig(); }
    void TearDown() override { vx::platformConfigSet(mSaved); }
    vx::PlatformConfig mSaved;
};

TEST_P(KernelOptions, SetTheConfigurationAndTheStartType)
{
    const OptionCase& c = GetParam();
    std::vector<std::string> words = {"vxWorks"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        // These pointers lead into the strings of words, so words must not change from here until
        // parsing is done.
        argv.push_back(w.data());
    }
    vx::PlatformConfig before = vx::platformConfig();
    int startType = -1;

    ASSERT_EQ(vx::kernelOptionsParse(static_cast<int>(argv.size()), argv.data(), &startType), c.status);
    // A refused command line must leave no partial effect: in "--state /s extra" the first option
    // is valid, yet the state folder has to stay as it was and the start type has to keep its -1.
    if (c.status == ERROR) {
        EXPECT_EQ(startType, -1);
        EXPECT_EQ(vx::platformConfig().stateDir, before.stateDir);
        return;
    }
    EXPECT_EQ(startType, c.startType);
    EXPECT_EQ(vx::platformConfig().powerCycled, c.powerCycled);
    EXPECT_EQ(vx::platformConfig().stateDir, c.stateDir != nullptr ? c.stateDir : before.stateDir);
    EXPECT_EQ(vx::platformConfig().romfsDir, c.romfsDir != nullptr ? c.romfsDir : before.romfsDir);
}

// "--power-cycled" alone selects BOOT_CLEAR, but an explicit "--start-type" beside it wins. Start
// types may be decimal or hexadecimal; words and negative numbers are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelOptions,
    ::testing::Values(OptionCase{{}, OK, vx::BOOT_NORMAL, false, nullptr, nullptr},
                      OptionCase{{"--power-cycled"}, OK, vx::BOOT_CLEAR, true, nullptr, nullptr},
                      OptionCase{{"--power-cycled", "--start-type", "4"}, OK, 4, true, nullptr, nullptr},
                      OptionCase{{"--start-type", "0x1"}, OK, vx::BOOT_NO_AUTOBOOT, false, nullptr, nullptr},
                      OptionCase{{"--state", "/s", "--romfs", "/r"}, OK, vx::BOOT_NORMAL, false, "/s", "/r"},
                      OptionCase{{"--verbose"}, ERROR, 0, false, nullptr, nullptr},
                      OptionCase{{"--state", "/s", "extra"}, ERROR, 0, false, nullptr, nullptr},
                      OptionCase{{"--state"}, ERROR, 0, false, nullptr, nullptr},
                      OptionCase{{"--start-type", "quick"}, ERROR, 0, false, nullptr, nullptr},
                      OptionCase{{"--start-type", "-1"}, ERROR, 0, false, nullptr, nullptr}));

// A line and the value expected in each field; a field that the line leaves out is expected as ""
// or 0.
struct ParsedLine {
    const char* line;
    const char* bootDev;
    int unitNum;
    int procNum;
    const char* hostName;
    const char* bootFile;
    const char* ead;
    const char* had;
    const char* usr;
    const char* passwd;
    int flags;
    const char* targetName;
    const char* startupScript;
    const char* other;
};

class WellFormedBootLine : public ::testing::TestWithParam<ParsedLine> {};

TEST_P(WellFormedBootLine, ParsesEveryField)
{
    const ParsedLine& c = GetParam();
    vx::BOOT_PARAMS p;
    // Fills the structure with a non-zero pattern, so a field that the parser leaves untouched
    // shows up as a mismatch, even for the empty line.
    memset(&p, 0x5A, sizeof(p));

    const char* end = vx::bootStringToStruct(c.line, &p);

    ASSERT_NE(end, nullptr);
    // The result points at the first character not understood, which for a good line is its
    // terminating zero.
    EXPECT_EQ(*end, '\0') << "stopped at: " << end;
    EXPECT_STREQ(p.bootDev, c.bootDev);
    EXPECT_EQ(p.unitNum, c.unitNum);
    EXPECT_EQ(p.procNum, c.procNum);
    EXPECT_STREQ(p.hostName, c.hostName);
    EXPECT_STREQ(p.bootFile, c.bootFile);
    EXPECT_STREQ(p.ead, c.ead);
    EXPECT_STREQ(p.had, c.had);
    EXPECT_STREQ(p.usr, c.usr);
    EXPECT_STREQ(p.passwd, c.passwd);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_STREQ(p.targetName, c.targetName);
    EXPECT_STREQ(p.startupScript, c.startupScript);
    EXPECT_STREQ(p.other, c.other);
    EXPECT_STREQ(p.bad, "");
    EXPECT_STREQ(p.gad, "");
}

// Flags may be decimal, so 32768 reads as 0x8000, and 0xffffffff fills all 32 bits, which a signed
// int shows as -1. The user name of 39 characters is the longest accepted here; the malformed
// cases hold one of 40. Leading, trailing and repeated blanks and tabs are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, WellFormedBootLine,
    ::testing::Values(
        ParsedLine{"neta(0,0)host:VxWorks.st h=192.168.10.1 e=192.168.10.2:ffffff00 u=anonymous pw=plinth f=0x6000",
                   "neta", 0, 0, "host", "VxWorks.st", "192.168.10.2:ffffff00", "192.168.10.1", "anonymous", "plinth",
                   0x6000, "", "", ""},
        ParsedLine{"neta(1,2)h:/f s=#/romfs/runixo.vxe^-v o=SER-0123456789;UBOOT-2011.12 tn=zelko f=32768", "neta", 1,
                   2, "h", "/f", "", "", "", "", 0x8000, "zelko", "#/romfs/runixo.vxe^-v",
                   "SER-0123456789;UBOOT-2011.12"},
        ParsedLine{"  neta(0,0)host:f   u=a\tpw=b  ", "neta", 0, 0, "host", "f", "", "", "a", "b", 0, "", "", ""},
        ParsedLine{"e=10.0.0.2 f=0xffffffff", "", 0, 0, "", "", "10.0.0.2", "", "", "", -1, "", "", ""},
        ParsedLine{"neta host", "neta", 0, 0, "host", "", "", "", "", "", 0, "", "", ""},
        ParsedLine{"neta(0,0)host:f u=", "neta", 0, 0, "host", "f", "", "", "", "", 0, "", "", ""},
        ParsedLine{"neta(0,0)host:f u=abcdefghijklmnopqrstuvwxyz0123456789abc", "neta", 0, 0, "host", "f", "", "",
                   "abcdefghijklmnopqrstuvwxyz0123456789abc", "", 0, "", "", ""},
        ParsedLine{"", "", 0, 0, "", "", "", "", "", "", 0, "", "", ""}));

struct MalformedLine {
    const char* line;
    const char* stopsAt; // the field the parser does not understand
};

class MalformedBootLine : public ::testing::TestWithParam<MalformedLine> {};

TEST_P(MalformedBootLine, StopsAtTheFieldItDoesNotUnderstand)
{
    const MalformedLine& c = GetParam();
    vx::BOOT_PARAMS p;

    const char* end = vx::bootStringToStruct(c.line, &p);

    ASSERT_NE(end, nullptr);
    // Compares addresses, not text: the result must point into the given line at the start of the
    // bad field. strstr finds the first match, so stopsAt must not occur earlier in the line.
    EXPECT_EQ(end, strstr(c.line, c.stopsAt)) << "stopped at: " << end;
}

// A bad value stops the parser at the start of its field, so "f=0x6g00" is reported from the "f"
// and not from the "g". 0x100000000 needs 33 bits and is refused. An error in the device part
// leaves the result at the start of the line.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedBootLine,
                         ::testing::Values(MalformedLine{"neta(0,0)host:f zz=1 u=a", "zz=1"},
                                           MalformedLine{"neta(0,0)host:f f=0x6g00", "f=0x6g00"},
                                           MalformedLine{"neta(0,0)host:f f=-1", "f=-1"},
                                           MalformedLine{"neta(0,0)host:f f=0x100000000", "f=0x100000000"},
                                           MalformedLine{"neta(0,0)host:f f=", "f="},
                                           MalformedLine{"neta(0,0)host:f junk", "junk"},
                                           MalformedLine{"neta(0,0host:f", "neta(0,0host:f"},
                                           MalformedLine{"neta(x,0)host:f", "neta(x,0)host:f"},
                                           MalformedLine{"abcdefghijklmnopqrstuvwxyz0123456789abcdefgh(0,0)host:f",
                                                         "abcdefghijklmnopqrstuvwxyz0123456789abcdefgh(0,0)host:f"},
                                           MalformedLine{"neta(0,0)host:f u=abcdefghijklmnopqrstuvwxyz0123456789abcd",
                                                         "u=abcdefghijklmnopqrstuvwxyz0123456789abcd"}));

TEST(BootLine, NullArgumentsAreRefused)
{
    vx::BOOT_PARAMS p;
    EXPECT_EQ(vx::bootStringToStruct(nullptr, &p), nullptr);
    EXPECT_EQ(vx::bootStringToStruct("neta(0,0)host:f", nullptr), nullptr);
}

TEST(BootLine, TheProcessListIsTheStartupScriptAfterItsFirstHash)
{
    vx::BOOT_PARAMS p;
    vx::bootStringToStruct("neta(0,0)host:f s=script#/romfs/a.vxe#/bd0/b.vxe", &p);
    // Only the first hash is cut off; the second stays as the separator between the two processes.
    EXPECT_STREQ(vx::bootRtpListGet(&p), "/romfs/a.vxe#/bd0/b.vxe");

    // The structure is reused, so the null result also shows that the earlier script was replaced.
    vx::bootStringToStruct("neta(0,0)host:f s=script", &p);
    EXPECT_EQ(vx::bootRtpListGet(&p), nullptr);
    EXPECT_EQ(vx::bootRtpListGet(nullptr), nullptr);
}

// The kernel executable's console: the power button at the end of its
// input, after the lines waiting in it, or at once when none waits and
// start-up never ends.
void pressAndEnd()
{
    printf("power button pressed\n");
    // _exit does not flush stdio buffers, so the text has to be pushed out first.
    vx::consoleFlush();
    _exit(0);
}

int lineCommand()
{
    printf("line ran\n");
    // The shell prints this result, which gives the "value = 0 = 0x0" line in the expected output.
    return 0;
}

// Used as usrAppInit, it keeps the root task from ever finishing start-up.
void holdForever()
{
    for (;;) {
        vx::taskDelay(1000);
    }
}

// One console session: the text waiting on standard input, whether start-up finishes, and the
// output that must appear as one unbroken piece.
struct ConsoleEndCase {
    const char* name;
    const char* input;
    bool startUpEnds;
    const char* output;
};

class KernelConsoleEnd : public teststate::TempStateFolderTest, public ::testing::WithParamInterface<ConsoleEndCase> {};

TEST_P(KernelConsoleEnd, TheEndOfInputPressesThePowerButtonAfterTheWaitingLines)
{
    const ConsoleEndCase& c = GetParam();
    // Runs in a child because the body replaces standard input and the power button handler ends
    // the process. The results 2, 3 and 4 tell a failed pipe set-up, a failed command registration
    // and a returning kernelBoot apart.
    childtest::Outcome outcome = childtest::inChild([&] {
        int ends[2];
        if (pipe(ends) != 0 || write(ends[1], c.input, strlen(c.input)) != ssize_t(strlen(c.input)) ||
            dup2(ends[0], STDIN_FILENO) < 0) {
            return 2;
        }
        // A pipe reports its end only when no write end is open, so this copy has to be closed
        // before the boot or the console would wait for more input.
        close(ends[1]);
        const vx::SHELL_CMD line = {"tLine", reinterpret_cast<FUNCPTR>(lineCommand), nullptr, "Prints", nullptr,
                                    nullptr};
        if (vx::shellCmdTopicAdd("tBoot", "Boot test commands.") != OK || vx::shellCmdAdd("tBoot", &line) != OK) {
            return 3;
        }
        // Connected before the boot, since the end of input may be reached while the kernel is
        // still starting.
        vx::consolePowerButtonConnect(pressAndEnd);
        vx::KernelEntryPoints e{};
        e.usrAppInit = c.startUpEnds ? nullptr : holdForever;
        // An array and not a literal, because argv holds pointers to non-const char.
        char program[] = "vxWorks";
        char* argv[] = {program, nullptr};
        vx::kernelBoot(1, argv, e);
        return 4;
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    // Exit code 0 can only come from pressAndEnd, as the body itself returns non-zero values.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find(c.output), std::string::npos) << outcome.output;
}

// In the first case both commands must print before the button text, which proves that waiting
// lines are run first. In the second nothing waits and start-up hangs, so the button must work
// without it. The function at the end names each case after its first field.
INSTANTIATE_TEST_SUITE_P(
    Cases, KernelConsoleEnd,
    ::testing::Values(ConsoleEndCase{"LinesWaiting", "tLine\ntLine\n", true,
                                     "line ran\nvalue = 0 = 0x0\nline ran\nvalue = 0 = 0x0\npower button pressed\n"},
                      ConsoleEndCase{"NoLineAndAStartUpThatNeverEnds", "", false, "power button pressed\n"}),
    [](const ::testing::TestParamInfo<ConsoleEndCase>& info) { return std::string(info.param.name); });

} // namespace
