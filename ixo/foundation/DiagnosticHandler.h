// The registry of the process's diagnostic dumps. Components register a
// named dump function with a safety rating as a file-scope
// DiagnosticHandler; while an activity runs, a component keeps a
// DiagnosticContext registered with its handler on the calling core. The
// diagnostics report walks the registry and runs every dump with the live
// contexts of its handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>

#include "ixo/foundation/IdleMonitor.h"
#include "platform/vx/vxTypes.h"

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

    // The registered handlers, newest registration first; null past the
    // oldest. The list only grows, so a walk needs no lock.
    static DiagnosticHandler* Newest();
    DiagnosticHandler* Next() const { return mNext; }

    // Links the context into this handler's list of the calling core.
    void RegisterContext(DiagnosticContext* context);

    const char* Name() const { return mName; }
    unsigned SafetyRating() const { return m_safety; }
    void Dump(std::ostream& os) const { mDump(os); }

    bool HasContexts(unsigned core) const { return mContexts[core]->IsLinked(); }
    // Shows the contexts of the core's list to `visit`, newest first, under
    // the list's lock. Inside a failure report (locks bypassed) a lock that
    // a halted thread holds is not waited for: that thread cannot change
    // the list any more.
    void VisitContexts(unsigned core, const std::function<void(DiagnosticContext&)>& visit);

private:
    unsigned m_safety;
    DiagnosticHandler* mNext = nullptr;
    // Per core, the sentinel of a circular list: oldest context first.
    DiagnosticContext* mContexts[kNumCores];
    DumpFunction mDump;
    std::mutex* mLocks[kNumCores];
    const char* mName;
};
