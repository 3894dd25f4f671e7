#include "ixo/foundation/Assert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <thread>

#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/memory/BasePools.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/sigLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/AssertionReportText.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KernelStandIn.h"

namespace {

using childtest::inChild;
using childtest::occurrences;
using childtest::Outcome;

using reporttest::kRule;
using reporttest::kStamp;

// The diagnostics report above the base as the tests stand it in: every
// registered dump, once at a time.
std::atomic<bool> diagnosticsRunning{false};

// Walks the registered handlers from the newest along Next(), so a handler created by a test is
// reached without being named here. The closing mark is written only when every dump has returned,
// which lets a test tell a finished run from one that got stuck or was cut short.
void standInDiagnostics(std::ostream& os)
{
    // A dump that fails starts a nested report, which comes back here while the outer walk is
    // still on the stack. Returning early, without clearing the flag, stops that dump from being
    // called again and failing without end.
    if (diagnosticsRunning) {
        os << "(diagnostics re-entered)" << std::endl;
        return;
    }
    // Set before the first dump and cleared after the last mark, so the diagnosticsInProgress hook
    // answers true for the whole walk.
    diagnosticsRunning = true;
    for (DiagnosticHandler* h = DiagnosticHandler::Newest(); h != nullptr; h = h->Next()) {
        h->Dump(os);
    }
    os << "(diagnostics complete)" << std::endl;
    diagnosticsRunning = false;
}

// The layers above the base as a report reaches them, each leaving a mark.
void standInTheLayersAbove()
{
    // The hooks are filled in on a local object and installed with one call at the end. The
    // lambdas capture nothing; the one changing value they need, diagnosticsRunning, is at file
    // scope.
    BaseHooks hooks;
    hooks.haltOtherTasks = [] { printf("(other threads halted)\n"); };
    hooks.diagnosticsInProgress = [] { return diagnosticsRunning.load(); };
    hooks.generateDiagnostics = standInDiagnostics;
    hooks.printTimeZone = [] { printf("+1h0m"); };
    hooks.versionText = [] { return "v1.2.3"; };
    hooks.buildDateText = [] { return "today"; };
    hooks.uptimeText = [] { return "5 secs"; };
    hooks.stopEventTrace = [] { printf("(event trace stopped)\n"); };
    hooks.recordRebootReason = [](const char* reason) { printf("reboot reason <%s>\n", reason); };
    setBaseHooks(hooks);
}

// What a report leaves in the child, in lab or deployed mode: the base's
// pools are in place, as at start-up.
void startChild(bool labMode)
{
    // The mode has to be set first: setting up the pools already asks for it, and the answer is
    // then kept for the rest of the run. Setting it afterwards would leave InLabMode() with the
    // earlier answer.
    vx::edrSystemDebugModeSet(labMode ? TRUE : FALSE);
    InitializeBasePools();
    standInTheLayersAbove();
}

// Leaves one recognisable line, so a test can count whether the walk over the handlers took place.
void probeDump(std::ostream& os) { os << "probe dump" << std::endl; }

// The reasons recorded for the next reboot, in order.
std::vector<std::string> reasonsSet(const std::string& output)
{
    std::vector<std::string> reasons;
    // The group is greedy and ends at the last '>' before the line break, so a reason that
    // contains one is kept whole: from "reboot reason <... 18446744073709551615 >= 0>" it takes
    // everything up to and including the 0.
    std::regex line(R"(reboot reason <([^\n]*)>\n)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        reasons.push_back((*it)[1]);
    }
    return reasons;
}

TEST(AssertionReport, ConditionIsReportedAroundTheDiagnosticsAndHandedToTheKernel)
{
    Outcome child = inChild([] {
        startChild(true);
        // Never deleted, so that it is still registered when the report walks the handlers.
        new DiagnosticHandler(probeDump, "ReportProbe", 150);
        QV_ASSERT(1 + 1 == 3);
        printf("returned to the check, InAssertionHandler=%u\n", InAssertionHandler());
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string& out = child.output;

    const std::string banner = reporttest::onePlusOneBanner("tests/ixo/foundation/AssertionReportTest.cpp",
                                                            "v1\\.2\\.3", "today", "5 secs", "\\+1h0m");
    // Fixes the order of the first half: other threads are halted before anything is printed, then
    // come the banner and the hints, and only then is the event trace stopped and the reason
    // recorded. All of it precedes the dumps, so it is there even if a dump never returns.
    std::regex opening("\n\\(other threads halted\\)\n" + banner + reporttest::hints() +
                       "\\(event trace stopped\\)\n"
                       "reboot reason <" +
                       kStamp + "Assert@[^\n]*AssertionReportTest.cpp:\\d+ '1 \\+ 1 == 3'>\n");
    // The banner is repeated after the dumps and the kernel hand-off follows it.
    // InAssertionHandler still reads 1 once the check has returned: the report does not reset it.
    std::regex closing("^\\(diagnostics complete\\)\n" + banner +
                       "\\[kernel\\] fatal error kind 0x101 at Assert.cpp, registers saved, address \\(nil\\), "
                       "message <>\n"
                       "returned to the check, InAssertionHandler=1\n");
    reporttest::expectReportAroundDiagnostics(out, opening, "(diagnostics complete)\n", closing);
    // The reporting thread's priority is set through the thread layer, which records it.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"( Thread \(0x[0-9a-f]{8}\) 'tHost\d+' Base priority = 88 )")))
        << out;
    // Two, because the same banner stands on both sides of the diagnostics; the hints belong to
    // the first one only.
    EXPECT_EQ(occurrences(out, "Assertion failed: "), 2u) << out;
    EXPECT_EQ(occurrences(out, "If there is no output"), 1u) << out;
    EXPECT_EQ(occurrences(out, "Secondary ASSERT failure"), 0u) << out;
    // The banners show one time: the one read before the first.
    std::regex now("Time now   : ([^\n]*)\n");
    // Comparing the two captured times shows that the clock is not read again for the closing
    // banner, however long the dumps took.
    std::vector<std::string> times;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), now); it != std::sregex_iterator(); ++it) {
        times.push_back((*it)[1]);
    }
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], times[1]);
}

// A program of the base alone: the report leaves out what the layers above
// would add, and still hands the process to the kernel.
TEST(AssertionReport, WithoutTheLayersAboveTheReportLeavesTheirPartsOut)
{
    // Does the work of startChild by hand, without installing the hooks; the mode still goes
    // before the pools.
    Outcome child = inChild([] {
        vx::edrSystemDebugModeSet(TRUE);
        InitializeBasePools();
        new DiagnosticHandler(probeDump, "ReportProbe", 150);
        // A string literal is a non-null pointer, so negating it is false and the check fails,
        // with the literal itself as the condition text in the report.
        QV_ASSERT(!"alone");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    const std::string& out = child.output;
    // The labels are printed even when no hook supplies a value, and their count of two shows that
    // both banners still appear.
    EXPECT_EQ(occurrences(out, "  IXO version: \n  Build date : \n  Uptime     : \n"), 2u) << out;
    EXPECT_EQ(occurrences(out, "  TimeZone   : \n"), 2u) << out;
    // The handler is registered, but with no generateDiagnostics hook nothing walks the list.
    EXPECT_EQ(occurrences(out, "probe dump"), 0u) << out;
    EXPECT_EQ(occurrences(out, "[kernel] setRebootReasonSc"), 0u) << out;
    EXPECT_EQ(occurrences(out, "[kernel] controlWVLogging"), 0u) << out;
    EXPECT_EQ(occurrences(out, "[kernel] fatal error kind 0x101"), 1u) << out;
}

// One way of failing and the text it must leave. The function runs in the child; the two
// expressions are matched in the parent, failureLine inside both banners and reason against the
// one recorded reboot reason.
struct FailureCase {
    const char* name;
    void (*fail)();
    const char* failureLine; // a regular expression
    const char* reason;      // after the time stamp, a regular expression
    bool located;            // with file, line and function
};

void failIntegers()
{
    // Named variables rather than literals, because the report prints both the expression and its
    // value. As 64 bits, -1 is 2^64 - 1, which gives "minusOne (18446744073709551615)".
    int minusOne = -1;
    int zero = 0;
    QV_ASSERT_CMP(minusOne, >=, zero);
}

void failPointers()
{
    // The address is only compared and printed, never read through; it shows that pointers come
    // out as eight hexadecimal digits, 0x00001234.
    const int* at = reinterpret_cast<const int*>(0x1234);
    const int* none = nullptr;
    QV_ASSERT_CMP(at, ==, none);
}

void failWithLongText()
{
    static const std::string text(300, 'x');
    // Calls the reporting function directly, so that file, line and function have fixed lengths.
    // The reason can then be worked out to the character: 15 for the time stamp, 24 for
    // "Assert@long/path.cpp:7 '" and 216 of the 300 x's make 255, and the closing quote no longer
    // fits.
    reportUnaryAssertion("long/path.cpp", 7, "f", text.c_str());
}

// Takes the exception path without a real fault. There is no source position to give, hence
// located is false for this case.
void failException() { signalDiags(11); }

class AssertionFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AssertionFailureTest, PrintsTheFailureAndRecordsItsReason)
{
    const FailureCase& c = GetParam();
    Outcome child = inChild([&c] {
        startChild(true);
        c.fail();
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    const std::string& out = child.output;
    // For a failure without a position the expression goes straight from "Failed at:" to the
    // thread line, so a file or line printed there by mistake would break the match.
    std::string location = "  Failed at:\n";
    if (c.located) {
        location += "  File       : [^\n]*\n  Line number: \\d+\n  Function   : [^\n]*\n";
    }
    std::regex banner(std::string(kRule) + c.failureLine + "\n" + location + "  Thread     : ");
    EXPECT_EQ(std::distance(std::sregex_iterator(out.begin(), out.end(), banner), std::sregex_iterator()), 2) << out;

    std::vector<std::string> reasons = reasonsSet(out);
    ASSERT_EQ(reasons.size(), 1u) << out;
    const std::string& reason = reasons[0];
    EXPECT_LE(reason.size(), 255u);
    // Checked in both directions: the long text must fill the limit exactly, and no other case may
    // reach it.
    EXPECT_EQ(reason.size() == 255u, std::string(c.name) == "longText") << reason;
    // The stamp takes the first 15 characters. The rest is matched as a whole, so extra text after
    // the expected reason fails as well.
    EXPECT_TRUE(std::regex_match(reason.substr(0, 15), std::regex(kStamp))) << reason;
    EXPECT_TRUE(std::regex_match(reason.substr(15), std::regex(c.reason))) << reason;
    EXPECT_EQ(occurrences(out, "[kernel] fatal error kind 0x101"), 1u) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AssertionFailureTest,
    ::testing::Values(
        // A negative operand prints its 64-bit pattern.
        FailureCase{"integers", failIntegers,
                    R"(Assertion failed: minusOne \(18446744073709551615\) asserted to be  >= zero \(0\))",
                    R"(Assert@.*AssertionReportTest.cpp:\d+ 18446744073709551615 >= 0)", true},
        FailureCase{"pointers", failPointers,
                    R"(Assertion failed: at \(0x00001234\) asserted to be  == none \(0x00000000\))",
                    R"(Assert@.*AssertionReportTest.cpp:\d+ 0x00001234 == 0x00000000)", true},
        // Time stamp and reason fill 255 characters.
        FailureCase{"longText", failWithLongText, "Assertion failed: x{300}", "Assert@long/path.cpp:7 'x{216}", true},
        // An exception ends with the fatal hand-off too.
        FailureCase{"exception", failException, "Exception 11 taken", "Exception 11 taken", false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(AssertionReport, DeployedProcessEndsWhenTheKernelGivesTheFatalErrorBack)
{
    Outcome child = inChild([] {
        startChild(false);
        QV_ASSERT(false);
        printf("returned to the check\n");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << child.output;
    EXPECT_NE(child.output.find("[kernel] fatal error kind 0x101 at Assert.cpp, registers saved"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find("RTP getting ED&R state - currently set to Deployed mode"), std::string::npos);
    EXPECT_EQ(child.output.find("returned to the check"), std::string::npos) << child.output;
}

// The meeting point of the two failing threads: ready counts arrivals, go releases them, and
// reporter receives the id of the thread whose check returned, 0 until then.
std::atomic<int> ready{0};
std::atomic<bool> go{false};
std::atomic<TASK_ID> reporter{0};

int failAtOnce(_Vx_usr_arg_t which)
{
    ready++;
    // Spins without a delay, so that both threads leave the loop as close together as possible and
    // really compete for the report.
    while (!go) {}
    if (which == 1) {
        QV_ASSERT(!"first thread");
    } else {
        QV_ASSERT(!"second thread");
    }
    // Reached only by a thread that comes back from its check. The one that lost is suspended
    // inside the check and never stores its id.
    reporter = vx::taskIdSelf();
    return 0;
}

TEST(AssertionReport, TwoThreadsFailingAtOnceMakeOneReport)
{
    Outcome child = inChild([] {
        startChild(true);
        TASK_ID first = vx::taskSpawn("tFailFirst", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(failAtOnce), 1);
        TASK_ID second = vx::taskSpawn("tFailSecond", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(failAtOnce), 2);
        // Releasing the threads before both have arrived would let one finish its report before
        // the other even starts.
        while (ready < 2) {
            vx::taskDelay(0);
        }
        go = true;
        while (reporter == 0) {
            vx::taskDelay(1);
        }
        // The loser is found by elimination. Its suspension is waited for, since the winner may be
        // back before the loser has suspended itself.
        TASK_ID other = reporter == first ? second : first;
        while (!vx::taskIsSuspended(other)) {
            vx::taskDelay(1);
        }
        printf("the other thread is suspended; InAssertionHandler=%u\n", InAssertionHandler());
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    const std::string& out = child.output;
    EXPECT_EQ(occurrences(out, "Assertion failed: "), 2u) << out;
    // The total of two lines is one report's pair of banners. Either text must therefore appear
    // twice and the other not at all; which thread wins is left open.
    bool firstWon = occurrences(out, "Assertion failed: !\"first thread\"") == 2;
    bool secondWon = occurrences(out, "Assertion failed: !\"second thread\"") == 2;
    EXPECT_TRUE(firstWon != secondWon) << out;
    EXPECT_EQ(occurrences(out, "(diagnostics complete)"), 1u) << out;
    EXPECT_EQ(reasonsSet(out).size(), 1u) << out;
    EXPECT_NE(out.find("the other thread is suspended; InAssertionHandler=1\n"), std::string::npos) << out;
}

// Null until the test below creates the mutex, and the dump returns at once while it is.
Mutex* gHeldByTheLaterFailure = nullptr;

void dumpTakingTheHeldMutex(std::ostream& os)
{
    if (gHeldByTheLaterFailure == nullptr) {
        return;
    }
    // Blocks for as long as the later thread owns the mutex. The report is then stuck inside its
    // diagnostics, and the line after this must never be printed.
    gHeldByTheLaterFailure->Lock();
    os << "held mutex dump" << std::endl;
    gHeldByTheLaterFailure->Unlock();
}

// A second thread fails while the report runs, holding a plain mutex (which
// the lock bypass leaves alone) that the report's diagnostics wait for. On
// a fast clock its wait for the report runs out, and it hands the process
// to the kernel itself: the deployed process ends, with the one report
// begun and no second.
TEST(AssertionReport, ALaterFailureHoldingWhatTheReportWaitsForEndsTheProcess)
{
    Outcome child = inChild([] {
        startChild(false);
        vx::clockScaleSet(1000);
        gHeldByTheLaterFailure = new Mutex("lHeldAtFailure");
        new DiagnosticHandler(dumpTakingTheHeldMutex, "HeldMutexDump", 150);
        std::thread later([] {
            // The mutex is taken first and the thread fails only once a report has begun. That
            // fixes the roles: the main thread is the reporter, and this one comes second with the
            // mutex in hand.
            gHeldByTheLaterFailure->Lock();
            while (InAssertionHandler() == 0) {
                vx::taskDelay(0);
            }
            QV_ASSERT(!"later thread");
        });
        // The thread does not come back from its check, so it cannot be joined, and destroying a
        // joinable std::thread would call std::terminate.
        later.detach();
        // Failing before the mutex is owned would let the dump take it and the report finish, with
        // nothing left to wait for.
        while (!gHeldByTheLaterFailure->GetOwner()) {
            vx::taskDelay(0);
        }
        QV_ASSERT(!"first thread");
        printf("returned to the check\n");
        return 0;
    });
    ASSERT_TRUE(child.exited) << "the report waited for good\n" << child.output;
    const std::string& out = child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << out;
    // Once, not twice: the closing banner would come after the dumps, which never finish. The
    // single kernel hand-off below is thus the later thread's.
    EXPECT_EQ(occurrences(out, "Assertion failed: !\"first thread\"\n"), 1u) << out;
    EXPECT_EQ(occurrences(out, "later thread"), 0u) << out;
    EXPECT_EQ(occurrences(out, "held mutex dump"), 0u) << out;
    EXPECT_EQ(occurrences(out, "[kernel] fatal error kind 0x101"), 1u) << out;
    EXPECT_EQ(out.find("returned to the check"), std::string::npos) << out;
}

// The thread that makes the outer report. It is 0 until the test sets it, and dumpThatFails does
// nothing while it is 0.
std::atomic<TASK_ID> reportingTask{0};

void dumpThatFails(std::ostream&)
{
    if (reportingTask == 0) {
        return;
    }
    QV_ASSERT(!"nested");
}

// Plays the person at the console: a lab mode thread that fails inside its own report suspends
// itself and goes on only when another thread resumes it.
int resumeWhenSuspended(_Vx_usr_arg_t)
{
    while (!vx::taskIsSuspended(reportingTask)) {
        vx::taskDelay(1);
    }
    printf("operator resumes the reporting thread\n");
    // Flushed before the resume, because the test compares the position of this line with what the
    // resumed thread prints next.
    fflush(stdout);
    vx::taskResume(reportingTask);
    return 0;
}

TEST(AssertionReport, FailureInsideTheDiagnosticsEndsWithTheSecondaryBlock)
{
    Outcome child = inChild([] {
        startChild(true);
        new DiagnosticHandler(dumpThatFails, "FailingDump", 150);
        // Stored before the operator is spawned, which polls this id, and before the failure,
        // since the dump fails only when it is set.
        reportingTask = vx::taskIdSelf();
        EXPECT_NE(vx::taskSpawn("tOperator", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(resumeWhenSuspended)),
                  TASK_ID_ERROR);
        QV_ASSERT(!"outer");
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    const std::string& out = child.output;
    std::string secondary = "*** Secondary ASSERT failure generating diags - scroll up to start of diags see original "
                            "failure. ***\n";
    // The expected course is: outer report, dump, nested failure, suspension, resume, refused
    // second walk, secondary block. The three positions check the order of its last steps.
    size_t resumed = out.find("operator resumes the reporting thread");
    size_t reentered = out.find("(diagnostics re-entered)\n");
    size_t block = out.find(secondary);
    ASSERT_NE(resumed, std::string::npos) << out;
    EXPECT_LT(resumed, reentered) << out;
    EXPECT_LT(reentered, block) << out;
    EXPECT_EQ(occurrences(out, "Assertion failed: !\"nested\""), 2u) << out;
    std::vector<std::string> reasons = reasonsSet(out);
    // At least two, as the indexing below needs; more are allowed. The outer failure must come
    // first, because its reason is recorded before the dumps run.
    ASSERT_GE(reasons.size(), 2u) << out;
    EXPECT_NE(reasons[0].find("'!\"outer\"'"), std::string::npos);
    EXPECT_NE(reasons[1].find("'!\"nested\"'"), std::string::npos);
}

// A page that faults on every access.
void* faultingPage()
{
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(page, MAP_FAILED);
    return page;
}

// Passes the signal number on as the exception number, so a SIGSEGV, 11, is reported as "Exception
// 11 taken". If this handler returns, the faulting instruction runs again and faults again.
void onFault(int signal) { signalDiags(signal); }

std::atomic<TASK_ID> faultingTask{0};

int reportFaultingThreadState(_Vx_usr_arg_t)
{
    // Both conditions are needed: a report must have begun, and the thread must have stopped
    // inside it.
    while (InAssertionHandler() == 0 || !vx::taskIsSuspended(faultingTask)) {
        vx::taskDelay(1);
    }
    printf("the faulting thread is suspended\n");
    // _exit does not flush stdio buffers, so without this the line could be lost. The exit is made
    // from here because the main thread is suspended and cannot return.
    fflush(stdout);
    _exit(0);
}

// The page address arrives as an integer argument. The write goes through a volatile pointer, so
// the compiler may not drop it.
int faultOnce(_Vx_usr_arg_t page)
{
    *reinterpret_cast<volatile int*>(page) = 1;
    return 0;
}

TEST(AssertionReport, ProcessorFaultEndsADeployedProcess)
{
    // The return type is spelled out because the body never returns a value and would otherwise be
    // deduced as void. The endless loop leaves the faulting thread's report as the only way for
    // the child to end.
    Outcome child = inChild([]() -> int {
        startChild(false);
        vx::signal(vx::VX_SIGSEGV, onFault);
        EXPECT_NE(vx::taskSpawn("tFaulting", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(faultOnce),
                                reinterpret_cast<_Vx_usr_arg_t>(faultingPage())),
                  TASK_ID_ERROR);
        for (;;) {
            vx::taskDelay(60);
        }
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << child.output;
    EXPECT_EQ(occurrences(child.output, "Exception 11 taken\n"), 2u) << child.output;
    EXPECT_NE(child.output.find("[kernel] fatal error kind 0x101"), std::string::npos) << child.output;
}

TEST(AssertionReport, ProcessorFaultInLabModeLeavesTheFaultingThreadSuspended)
{
    Outcome child = inChild([] {
        startChild(true);
        vx::signal(vx::VX_SIGSEGV, onFault);
        // Set before the watcher starts, because it polls this id.
        faultingTask = vx::taskIdSelf();
        EXPECT_NE(vx::taskSpawn("tWatcher", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(reportFaultingThreadState)),
                  TASK_ID_ERROR);
        *static_cast<volatile int*>(faultingPage()) = 1;
        // Reached only if the write did not fault. The exit code 0 expected below therefore shows
        // that the watcher ended the process.
        return 1;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Back from the report, the thread faults again and suspends itself.
    EXPECT_EQ(occurrences(child.output, "Exception 11 taken\n"), 2u) << child.output;
    EXPECT_NE(child.output.find("the faulting thread is suspended\n"), std::string::npos) << child.output;
}

// The mode that is set, what the kernel's query returns, and the InLabMode() answer that must
// follow. A negative result is a refusal and outweighs lab.
struct LabModeCase {
    const char* name;
    bool lab;
    int result; // of the kernel's call
    UINT32 expected;
};

class InLabModeTest : public ::testing::TestWithParam<LabModeCase> {};

TEST_P(InLabModeTest, AsksTheKernelOncePerRun)
{
    const LabModeCase& c = GetParam();
    Outcome child = inChild([&c] {
        // The base's pools ask for the mode as they are set up.
        kernelstandin::state().debugModeResult = c.result;
        startChild(c.lab);
        // Five calls but one query: the answer is kept, including the one assumed after a refusal,
        // so the failure message also appears once and not five times.
        for (int i = 0; i < 5; ++i) {
            printf("InLabMode=%u\n", InLabMode());
        }
        printf("queries=%d\n", kernelstandin::state().debugModeQueries);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(occurrences(child.output, "InLabMode=" + std::to_string(c.expected) + "\n"), 5u) << child.output;
    EXPECT_NE(child.output.find("queries=1\n"), std::string::npos) << child.output;
    EXPECT_EQ(occurrences(child.output, "Assert.cpp: InLabMode - failed to get current LabMode state via syscall\n"),
              c.result < 0 ? 1u : 0u)
        << child.output;
}

std::string caseName(const ::testing::TestParamInfo<LabModeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Modes, InLabModeTest,
                         ::testing::Values(LabModeCase{"lab", true, 0, 1}, LabModeCase{"deployed", false, 0, 0},
                                           // A refused query counts as deployed for the rest of the run.
                                           LabModeCase{"refused", true, -1, 0}),
                         caseName);

} // namespace
