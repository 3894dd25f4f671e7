// The registry of the process's diagnostic dumps and the report built from
// them. Components register a named dump function with a safety rating as
// a file-scope DiagnosticHandler; while an activity runs, a component keeps
// a DiagnosticContext registered with its handler on the calling core. The
// report runs every dump, highest rating first, each followed by the live
// contexts of its handler. It is written by the console and the host's
// diagnostics upload, and by the failure reports when the process dies.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>

#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/IdleMonitor.h"
#include "platform/vx/vxTypes.h"

class EventLogManager;

// What one activity is doing now. While registered it sits in one list of
// its handler: the list of the core on which it was registered.
class DiagnosticContext {
public:
    DiagnosticContext();
    // Unlinks the context from its list, under the lock of that list.
    virtual ~DiagnosticContext();
    DiagnosticContext(const DiagnosticContext&) = delete;
    DiagnosticContext& operator=(const DiagnosticContext&) = delete;

    // Prints the activity; the base prints nothing.
    virtual void DisplayContext(std::ostream& os);

    TASK_ID ThreadId() const { return mThreadId; }

private:
    friend class DiagnosticHandler;
    friend class DiagnosticsManager;

    bool IsLinked() const { return mNext != this; }
    void LinkBefore(DiagnosticContext* successor);
    void Unlink();

    TASK_ID mThreadId;
    // A circular list through the handler's sentinel; both point to the
    // context itself while it is unlinked.
    DiagnosticContext* mNext;
    DiagnosticContext* mPrevious;
    // The lock of the list it was registered in; null until then.
    std::mutex* mLock = nullptr;
};

class DiagnosticHandler {
public:
    using DumpFunction = void (*)(std::ostream& os);

    static constexpr unsigned kMaxSafetyRating = 200;

    // `name` is kept, not copied. A rating above kMaxSafetyRating is a
    // broken invariant.
    DiagnosticHandler(DumpFunction dump, const char* name, unsigned int safety);
    // Registrations live as long as the process.
    virtual ~DiagnosticHandler() = default;
    DiagnosticHandler(const DiagnosticHandler&) = delete;
    DiagnosticHandler& operator=(const DiagnosticHandler&) = delete;

    // Links the context into this handler's list of the calling core.
    void RegisterContext(DiagnosticContext* context);

    const char* Name() const { return mName; }
    unsigned SafetyRating() const { return m_safety; }

private:
    friend class DiagnosticsManager;

    bool HasContexts(unsigned core) const { return mContexts[core]->IsLinked(); }

    unsigned m_safety;
    DiagnosticHandler* mNext = nullptr;
    // Per core, the sentinel of a circular list: oldest context first.
    DiagnosticContext* mContexts[kNumCores];
    DumpFunction mDump;
    std::mutex* mLocks[kNumCores];
    const char* mName;
};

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
    friend class DiagnosticHandler;

    DiagnosticsManager() = default;

    void Register(DiagnosticHandler* handler);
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

    // Newest registration first.
    std::atomic<DiagnosticHandler*> m_handlers{nullptr};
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
