// The failure report. Exactly one report runs in the process: the first
// failure claims it, and any thread that fails afterwards (the reporting
// thread too, inside its own report) suspends itself. Once claimed the
// report is never given back. The process is handed to the kernel once:
// by the report, or by a later failure whose wait for it has run out.
#include "ixo/foundation/Assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <unistd.h>

#include "abi/systemCallArgs.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/RebootReason.h"
#include "ixo/foundation/SaveRegs.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wdLib.h"

namespace {

QV_ATOMIC32 assertionInProgress = 0;
QV_ATOMIC32 handedOver = 0;
QV_ATOMIC32 labModeKnown = 0;
QV_ATOMIC32 labModeAnswer = 0;

constexpr const char* kModule = "Assert.cpp";
constexpr int kReportPriority = 88;
// How long a later failure waits for the report to hand the process to the
// kernel: far longer than a report takes, while the report may wait for
// good for a plain mutex (which the lock bypass leaves alone) that the
// later thread holds.
constexpr int kReportLimitSeconds = 300;

constexpr const char* kRule = "***************************************************************";
constexpr const char* kSecondaryRule =
    "*****************************************************************************************************";

// The reboot reason: a 15-character local time stamp, then the reason.
constexpr size_t kReasonTextRoom = zelko::abi::kRebootReasonSize - kRebootReasonStampLength - 1;

enum class FailureKind { Condition, Integers, Pointers, Exception };

struct Failure {
    FailureKind kind;
    const char* file = "";
    int line = 0;
    const char* function = "";
    const char* leftText = "";
    UINT64 leftValue = 0;
    const char* connector = "";
    const char* operatorText = "";
    const char* rightText = "";
    UINT64 rightValue = 0;
    int signal = 0;
};

unsigned long pointerValue(UINT64 value) { return static_cast<unsigned long>(value); }

void printFailureLine(const Failure& f)
{
    switch (f.kind) {
    case FailureKind::Condition:
        printf("Assertion failed: %s\n", f.leftText);
        return;
    case FailureKind::Integers:
        printf("Assertion failed: %s (%llu) %s %s %s (%llu)\n", f.leftText, f.leftValue, f.connector, f.operatorText,
               f.rightText, f.rightValue);
        return;
    case FailureKind::Pointers:
        printf("Assertion failed: %s (0x%8.8lx) %s %s %s (0x%8.8lx)\n", f.leftText, pointerValue(f.leftValue),
               f.connector, f.operatorText, f.rightText, pointerValue(f.rightValue));
        return;
    case FailureKind::Exception:
        printf("Exception %d taken\n", f.signal);
        return;
    }
}

const char* selfName()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return name != nullptr ? name : "";
}

void printBanner(const Failure& f, time_t now)
{
    printf("%s\n%s\n", kRule, kRule);
    printFailureLine(f);
    printf("  Failed at:\n");
    if (f.kind != FailureKind::Exception) {
        printf("  File       : %s\n  Line number: %d\n  Function   : %s\n", f.file, f.line, f.function);
    }
    char calendar[32] = {};
    ctime_r(&now, calendar);
    printf("  Thread     : 0x%8.8lx (%s)\n  IXO version: %s\n  Build date : %s\n  Uptime     : %s\n"
           "  Time now   : %s  TimeZone   : ",
           static_cast<unsigned long>(vx::taskIdSelf()), selfName(), baseHooks().versionText(),
           baseHooks().buildDateText(), baseHooks().uptimeText(), calendar);
    baseHooks().printTimeZone();
    printf("\n%s\n%s\n", kRule, kRule);
}

void printOperatorHints()
{
    printf("\nIf there is no output beyond this point, try doing 'rtpc <rtpId>'\n");
    printf("If this doesn't complete, you will need to see what threads are blocking\nthis thread using 'tw %s' "
           "and then use 'tr <threadName>' to resume that thread\n\n",
           selfName());
}

void formatReason(const Failure& f, char* out, size_t size)
{
    switch (f.kind) {
    case FailureKind::Condition:
        snprintf(out, size, "Assert@%s:%d '%s'", f.file, f.line, f.leftText);
        return;
    case FailureKind::Integers:
        snprintf(out, size, "Assert@%s:%d %llu %s %llu", f.file, f.line, f.leftValue, f.operatorText, f.rightValue);
        return;
    case FailureKind::Pointers:
        snprintf(out, size, "Assert@%s:%d 0x%8.8lx %s 0x%8.8lx", f.file, f.line, pointerValue(f.leftValue),
                 f.operatorText, pointerValue(f.rightValue));
        return;
    case FailureKind::Exception:
        snprintf(out, size, "Exception %d taken", f.signal);
        return;
    }
}

void recordRebootReason(const Failure& f)
{
    char reason[zelko::abi::kRebootReasonSize];
    memset(reason, ' ', sizeof reason);
    StampRebootReason(reason);
    formatReason(f, reason + kRebootReasonStampLength, kReasonTextRoom + 1);
    reason[sizeof reason - 1] = '\0';
    baseHooks().recordRebootReason(reason);
}

void printSecondaryFailure()
{
    printf("%s\n%s\n", kSecondaryRule, kSecondaryRule);
    printf("*** Secondary ASSERT failure generating diags - scroll up to start of diags see original failure. ***\n");
    printf("%s\n%s\n", kSecondaryRule, kSecondaryRule);
}

// Everything printed so far reaches the console before the kernel decides
// what becomes of the process.
void flushConsole()
{
    std::cout.flush();
    fflush(stdout);
}

// The kernel records the error and applies its policy for fatal process
// errors: stopped for a debugger in lab mode, deleted in deployed mode. A
// deployed process that comes back from it ends itself rather than run on
// past a broken invariant with every other thread halted; at once, as a
// deletion would, without running its exit handlers on a dying process.
void handToKernel()
{
    if (qvAtomicCas32(&handedOver, 0, 1) == 0) {
        return; // the kernel has had the process already
    }
    REG_SET regs;
    bool saved = saveRegs(&regs) == OK;
    flushConsole();
    vx::edrErrorInject(vx::EDR_FACILITY_RTP | vx::EDR_SEVERITY_FATAL, __FILE__, __LINE__, saved ? &regs : nullptr,
                       nullptr, nullptr, nullptr);
    if (InLabMode() == 0) {
        flushConsole();
        _exit(kAssertExitStatus);
    }
}

// Freezes the rest of the process for the report; only the claiming thread
// does it.
void takeOverProcess()
{
    vxworks_task_priority_set(vx::taskIdSelf(), kReportPriority);
    printf("\n");
    fflush(stdout);
    baseHooks().haltOtherTasks();
}

// A later failure's wait for the report; the watchdog that ends it.
struct ReportWait {
    TASK_ID task;
    QV_ATOMIC32 overdue;
};

int reportOverdue(_Vx_usr_arg_t arg)
{
    auto* wait = reinterpret_cast<ReportWait*>(arg);
    if (qvAtomicGet32(&handedOver) == 0) {
        qvAtomicSet32(&wait->overdue, 1);
        vx::taskResume(wait->task);
    }
    return 0;
}

// A failure while a report runs: the thread suspends itself until an
// operator resumes it (true) or the report has run out of time (false).
bool awaitReport()
{
    ReportWait wait{vx::taskIdSelf(), 0};
    WDOG_ID guard = vx::wdCreate();
    if (guard != nullptr) {
        // Without the watchdog the thread waits as long as the report does.
        (void)vx::wdStart(guard, kReportLimitSeconds * vx::sysClkRateGet(), reinterpret_cast<FUNCPTR>(reportOverdue),
                          reinterpret_cast<_Vx_usr_arg_t>(&wait));
    }
    vx::taskSuspend(wait.task);
    if (guard != nullptr) {
        vx::wdDelete(guard);
    }
    return qvAtomicGet32(&wait.overdue) == 0;
}

// The report has not handed the process over in time (it may wait for
// what this thread holds): this thread does, with no report of its own,
// and stays where it failed.
void endInsteadOfTheReport()
{
    handToKernel();
    for (;;) {
        vx::taskSuspend(vx::taskIdSelf());
    }
}

void report(const Failure& f)
{
    if (qvAtomicCas32(&assertionInProgress, 0, 1) == 0) {
        // Resumed by an operator, the thread reports without halting again.
        if (!awaitReport()) {
            endInsteadOfTheReport();
        }
    } else {
        takeOverProcess();
    }
    const BaseHooks& hooks = baseHooks();
    bool diagsWereRunning = hooks.diagnosticsInProgress();
    LockObjectBase::bypass = true;
    qvMemoryBarrier();

    time_t now = time(nullptr);
    printBanner(f, now);
    printOperatorHints();
    hooks.stopEventTrace();
    recordRebootReason(f);
    hooks.generateDiagnostics(std::cout);
    printBanner(f, now);
    if (diagsWereRunning) {
        printSecondaryFailure();
    }
    handToKernel();
}

} // namespace

void reportUnaryAssertion(const char* file, int line, const char* function, const char* expression)
{
    Failure f{FailureKind::Condition};
    f.file = file;
    f.line = line;
    f.function = function;
    f.leftText = expression;
    report(f);
}

void reportBinaryAssertion(const char* file, int line, const char* function, const char* leftText, UINT64 leftValue,
                           const char* connector, const char* operatorText, const char* rightText, UINT64 rightValue)
{
    report(Failure{FailureKind::Integers, file, line, function, leftText, leftValue, connector, operatorText, rightText,
                   rightValue});
}

void reportPtrAssertion(const char* file, int line, const char* function, const char* leftText, UINT32 leftValue,
                        const char* connector, const char* operatorText, const char* rightText, UINT32 rightValue)
{
    report(Failure{FailureKind::Pointers, file, line, function, leftText, leftValue, connector, operatorText, rightText,
                   rightValue});
}

void signalDiags(int signal)
{
    Failure f{FailureKind::Exception};
    f.signal = signal;
    report(f);
}

UINT32 InAssertionHandler() { return qvAtomicGet32(&assertionInProgress); }

UINT32 InLabMode()
{
    if (qvAtomicGet32(&labModeKnown) == 1) {
        return qvAtomicGet32(&labModeAnswer);
    }
    UINT32 mode = 0;
    int rc = zelko::abi::ixoSyscall(zelko::abi::kGetDebugModeScSlot, zelko::abi::ixoSyscallArg(&mode));
    if (rc < 0) {
        dbgStream << kModule << ": "
                  << "InLabMode - failed to get current LabMode state via syscall\n"
                  << std::flush;
        mode = 0;
    }
    UINT32 answer = mode != 0 ? 1 : 0;
    // The answer is in place before anyone can see it as known.
    qvAtomicSet32(&labModeAnswer, answer);
    qvMemoryBarrier();
    qvAtomicSet32(&labModeKnown, 1);
    return answer;
}
