// The report built from the process's diagnostic dumps (the registry of
// DiagnosticHandlers): every dump, highest rating first, each followed by
// the live contexts of its handler. It is written by the console and the
// host's diagnostics upload, and by the failure reports when the process
// dies.
#pragma once

#include <atomic>
#include <ostream>

#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/vxTypes.h"

class EventLogManager;

class DiagnosticsManager {
public:
    static DiagnosticsManager* GetInstance();
    virtual ~DiagnosticsManager() = default;
    DiagnosticsManager(const DiagnosticsManager&) = delete;
    DiagnosticsManager& operator=(const DiagnosticsManager&) = delete;

    StatusCode Initialize();

    // The names of the handlers, newest registration first.
    void ListDiagnostics(std::ostream& os);
    // The full report. A report asked for while one runs (from another
    // thread, or by a dump inside it) writes "Diagnostics re-entered,
    // aborting" and returns at once.
    void GenerateDiagnostics(std::ostream& os, bool skipEventLogs);
    // The first handler whose name matches `name` in at most 50 characters;
    // nothing when none does.
    void GenerateSingleDiagnostic(std::ostream& os, const char* name);

    // Set for the whole of a report, its delay included.
    bool DiagsInProgress() const { return m_diagsInProgress.load(std::memory_order_relaxed); }

    // Seconds that the debug proxy waits for a remote command's output.
    UINT32 m_proxyWaitSecs = 30;
    // Seconds that a report waits before it starts.
    std::atomic<UINT32> m_delaySecs{0};

    static constexpr size_t kNameMatchLength = 50;

private:
    DiagnosticsManager() = default;

    // Claims the report; false when one runs already (and says so on `os`).
    [[nodiscard]] bool BeginReport(std::ostream& os);
    void EndReport() { m_diagsInProgress.store(false, std::memory_order_relaxed); }
    // The cached records of the three logs, each in its banners.
    void DumpEventLogs(std::ostream& os);
    void DumpEventLog(std::ostream& os, EventLogManager* log, const char* heading, const char* trace,
                      const char* ending);
    void PrintBanner(std::ostream& os, const DiagnosticHandler& handler);
    // The handler's dump and its contexts; the stream's formatting is kept.
    void RunDump(std::ostream& os, DiagnosticHandler& handler);
    void DisplayContexts(std::ostream& os, DiagnosticHandler& handler);
    void DisplayCoreContexts(std::ostream& os, DiagnosticHandler& handler, unsigned core);
    // Protects against re-entry, not against two reports that start at the
    // very same moment.
    std::atomic<bool> m_diagsInProgress{false};
};

// The "lockeddiags" command: with "buffered" (and "upload", which leaves
// the event logs out) the report goes to `out`, with no word to standard
// output; any other first word runs only the handler of that name.
int DiagsCommandHandler(int argc, char** argv, std::ostream& out);

// The developer traces of the diagnostics ("diaginfo" group, all on).
extern Trace DiagnosticsErrorFlow;
extern Trace DiagnosticsVRBLFlow;
extern Trace DiagnosticsVRBMFlow;
