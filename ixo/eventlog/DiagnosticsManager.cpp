#include "ixo/eventlog/DiagnosticsManager.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "ixo/debug/PerfCommand.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/KernelDiags.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace DiagnosticsErrorFlow("diaginfo", "error", "flow", true);
Trace DiagnosticsVRBLFlow("diaginfo", "vrbl", "flow", true);
Trace DiagnosticsVRBMFlow("diaginfo", "vrbm", "flow", true);

namespace {

const std::string kHandlerRule(95, '*');
const std::string kCompleteRule(67, '*');
const char* const kContextsRule = "------------------------------";

std::string localTimeText()
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[128];
    size_t length = strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    QV_ASSERT(length != 0);
    return std::string(text, length);
}

// Whole milliseconds since `start`, to the nearest.
unsigned long long millisecondsSince(unsigned long long start)
{
    unsigned long long ticks = getTimebase() - start;
    return (ticks / timebase_us() + 500) / 1000;
}

// Runs "perf all -r"; what it prints is not wanted.
void resetPerfStats()
{
    char perf[] = "perf";
    char all[] = "all";
    char reset[] = "-r";
    char* words[] = {perf, all, reset, nullptr};
    std::ostringstream discarded;
    (void)PerfCommandHandler(3, words, discarded); // without a pack there is nothing to reset
}

int ListDiagsCommandHandler(int, char**, std::ostream&)
{
    DiagnosticsManager::GetInstance()->ListDiagnostics(std::cout);
    return 0;
}

int DelayDiagsCommandHandler(int argc, char** argv, std::ostream&)
{
    if (argc == 2) {
        // Leading digits; anything else, or a negative number, is no delay.
        long long seconds = strtoll(argv[1], nullptr, 10);
        seconds = std::clamp<long long>(seconds, 0, UINT_MAX);
        DiagnosticsManager::GetInstance()->m_delaySecs = static_cast<UINT32>(seconds);
    }
    return 0;
}

ConsoleCommand listDiagsCommand("listdiags", "listdiags, Lists the names of all registered diagnostic handlers",
                                ListDiagsCommandHandler, "", false);
ConsoleCommand lockedDiagsCommand(
    "lockeddiags",
    "lockeddiags [buffered | name | upload], Invokes all registered diagnostic handlers, with locks active. Append "
    "<buffered> to buffer output for sending to the host, or add the name of the specific diag to dump",
    DiagsCommandHandler, "", false);
ConsoleCommand delayLockedDiagsCommand("delaylockeddiags",
                                       "delaylockeddiags [seconds], add a delay to generating lockeddiags",
                                       DelayDiagsCommandHandler, "", false);
} // namespace

DiagnosticsManager* DiagnosticsManager::GetInstance()
{
    // Never destroyed: handlers and reports may outlive static destruction.
    static DiagnosticsManager* instance = new DiagnosticsManager;
    return instance;
}

StatusCode DiagnosticsManager::Initialize() { return StatusCode::Success; }

void DiagnosticsManager::ListDiagnostics(std::ostream& os)
{
    os << "List of all registered diagnostic handlers:"
       << "-------------------------------------------" << std::endl;
    for (DiagnosticHandler* h = DiagnosticHandler::Newest(); h != nullptr; h = h->Next()) {
        os << h->Name() << std::endl;
    }
    os << "List of Diagnostics Complete" << std::endl;
}

bool DiagnosticsManager::BeginReport(std::ostream& os)
{
    if (m_diagsInProgress.load(std::memory_order_relaxed)) {
        os << "Diagnostics re-entered, aborting" << std::endl;
        return false;
    }
    m_diagsInProgress.store(true, std::memory_order_relaxed);
    return true;
}

void DiagnosticsManager::GenerateDiagnostics(std::ostream& os, bool skipEventLogs)
{
    if (!BeginReport(os)) {
        return;
    }
    UINT32 delay = m_delaySecs.load(std::memory_order_relaxed);
    if (delay != 0) {
        // A delay of days still fits the tick count.
        long long ticks = static_cast<long long>(delay) * vx::sysClkRateGet();
        vx::taskDelay(static_cast<int>(std::min<long long>(ticks, INT_MAX)));
    }
    if (!skipEventLogs) {
        DumpEventLogs(os);
    }
    for (unsigned rating = DiagnosticHandler::kMaxSafetyRating; rating >= 1; --rating) {
        for (DiagnosticHandler* h = DiagnosticHandler::Newest(); h != nullptr; h = h->Next()) {
            if (h->SafetyRating() != rating) {
                continue;
            }
            PrintBanner(os, *h);
            unsigned long long start = getTimebase();
            RunDump(os, *h);
            os << "DiagnosticHandler function for " << h->Name() << " ran in " << millisecondsSince(start) << " mSec"
               << std::endl;
        }
    }
    os << kCompleteRule << std::endl << "Diagnostics Complete @ " << localTimeText() << std::endl;
    EndReport();
}

void DiagnosticsManager::GenerateSingleDiagnostic(std::ostream& os, const char* name)
{
    if (!BeginReport(os)) {
        return;
    }
    for (DiagnosticHandler* h = DiagnosticHandler::Newest(); h != nullptr; h = h->Next()) {
        if (strncmp(h->Name(), name, kNameMatchLength) == 0) {
            PrintBanner(os, *h);
            RunDump(os, *h);
            os << kHandlerRule << std::endl;
            break;
        }
    }
    EndReport();
}

void DiagnosticsManager::DumpEventLogs(std::ostream& os)
{
    const SystemEventLogs logs = systemEventLogs();
    DumpEventLog(os, logs.eventLog, "----------------------- EVENT LOG -----------------------", "GENERATING EVENT LOG",
                 "------------------- EVENT LOG END -----------------------");
    DumpEventLog(os, logs.userEventLog, "----------------------- USER EVENT LOG -----------------------",
                 "GENERATING USER EVENT LOG", "------------------- USER EVENT LOG END -----------------------");
    // A dying process's disk log may be mid-write on a halted thread.
    if (LockObjectBase::bypass) {
        os << std::endl << std::endl << "Disk log not dumped in crash diags" << std::endl;
        return;
    }
    DumpEventLog(os, logs.diskLog, "--------------------- DISK EVENT LOG --------------------",
                 "GENERATING DISK EVENT LOG", "----------------- DISK EVENT LOG END --------------------");
}

void DiagnosticsManager::DumpEventLog(std::ostream& os, EventLogManager* log, const char* heading, const char* trace,
                                      const char* ending)
{
    if (log == nullptr) {
        return;
    }
    os << std::endl << heading << std::endl << std::endl;
    DiagnosticsVRBLFlow << trace << std::endl;
    log->DumpCachedLog(os);
    os << std::endl << ending << std::endl;
}

void DiagnosticsManager::PrintBanner(std::ostream& os, const DiagnosticHandler& handler)
{
    os << kHandlerRule << std::endl
       << "Invoking DiagnosticHandler function for " << handler.Name() << " (Safety Rating " << handler.SafetyRating()
       << ") @ " << localTimeText() << std::endl;
}

void DiagnosticsManager::RunDump(std::ostream& os, DiagnosticHandler& handler)
{
    DiagnosticsVRBLFlow << "Invoking diagnostic handler " << handler.Name() << std::endl;
    // Whatever formatting a dump or a context leaves is undone before the
    // report goes on.
    FormatSaver format(os);
    // A report made because the heap ran out goes on past a dump that
    // needed memory.
    try {
        handler.Dump(os);
    } catch (const std::bad_alloc&) {
        os << std::endl << handler.Name() << ": out of memory" << std::endl;
    }
    format.Restore();
    DisplayContexts(os, handler);
}

void DiagnosticsManager::DisplayContexts(std::ostream& os, DiagnosticHandler& handler)
{
    bool any = false;
    for (unsigned core = 0; core < kNumCores; ++core) {
        any = any || handler.HasContexts(core);
    }
    if (!any) {
        os << "Core (all) -------------------" << std::endl
           << "No DiagnosticContexts present" << std::endl
           << kContextsRule << std::endl;
        return;
    }
    for (unsigned core = 0; core < kNumCores; ++core) {
        DisplayCoreContexts(os, handler, core);
    }
}

void DiagnosticsManager::DisplayCoreContexts(std::ostream& os, DiagnosticHandler& handler, unsigned core)
{
    FormatSaver format(os);
    bool headed = false;
    handler.VisitContexts(core, [&](DiagnosticContext& c) {
        if (!headed) {
            os << "Core " << core << "------------------------" << std::endl
               << "Displaying DiagnosticContexts:" << std::endl;
            headed = true;
        }
        const char* name = vx::taskName(c.ThreadId());
        os << "ThreadId " << HexPrint{static_cast<UINT32>(c.ThreadId()), 2} << " (" << (name != nullptr ? name : "")
           << "): " << std::endl;
        c.DisplayContext(os);
        format.Restore();
    });
    if (headed) {
        os << kContextsRule << std::endl;
    }
}

int DiagsCommandHandler(int argc, char** argv, std::ostream& out)
{
    const bool upload = argc == 3 && strcmp(argv[2], "upload") == 0;
    DiagnosticsManager* manager = DiagnosticsManager::GetInstance();
    if (argc >= 2 && strcmp(argv[1], "buffered") != 0) {
        unsigned long long start = getTimebase();
        manager->GenerateSingleDiagnostic(std::cout, argv[1]);
        out << "DiagnosticHandler function for " << argv[1] << " ran in " << millisecondsSince(start) << " mSec"
            << std::endl;
        return 0;
    }
    // Buffered, the report travels back with the command's reply, which is
    // how the host collects it.
    std::ostream& chosen = argc >= 2 ? out : std::cout;
    std::ostream report(chosen.rdbuf());
    report.copyfmt(chosen);
    report << std::endl << "-------------------- LOCKED DIAGS -----------------------" << std::endl << std::endl;
    DiagnosticsVRBLFlow << "START GENERATING LOCKED DIAGS" << std::endl;
    manager->GenerateDiagnostics(report, upload);
    resetPerfStats();
    report << "All Perf stats reset" << std::endl
           << std::endl
           << "------------------- LOCKED DIAGS END --------------------" << std::endl;
    char kernelDiags[] = "kerneldiags";
    char* kernelDiagsWords[] = {kernelDiags, nullptr};
    (void)kernelDiagsCommandHandler(1, kernelDiagsWords, report); // it prints its own failures
    return 0;
}
