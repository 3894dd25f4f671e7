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
#include "ixo/foundation/PolledWordLock.h"
#include "platform/vx/vxTypes.h"

// The lock of one core's context list: contexts come and go around every
// cache operation, and only a report (or another thread of the core) ever
// waits here.
using ContextListLock = PolledWordLock;

// What one activity is doing now. While registered it sits in one list of
// its handler: the list of the core on which it was registered.
class DiagnosticContext {
public:
    DiagnosticContext();
    // Unlinks the context from its list, under the lock of that list.
    virtual ~DiagnosticContext() { Unregister(); }
    // The same, for a derived class's destructor to call first: a report
    // that shows the context must not meet it half destroyed. Once out, the
    // context forgets the lock, so the base's destructor takes it no more.
    void Unregister()
    {
        if (mLock == nullptr) {
            return;
        }
        {
            std::lock_guard<ContextListLock> guard(*mLock);
            if (IsLinked()) {
                Unlink();
            }
        }
        // Only the context's owner reads the field; a report walks the links.
        mLock = nullptr;
    }
    DiagnosticContext(const DiagnosticContext&) = delete;
    DiagnosticContext& operator=(const DiagnosticContext&) = delete;

    // Prints the activity; the base prints nothing.
    virtual void DisplayContext(std::ostream& os);

    TASK_ID ThreadId() const { return mThreadId; }

private:
    friend class DiagnosticHandler;

    bool IsLinked() const { return mNext != this; }
    void LinkBefore(DiagnosticContext* successor)
    {
        mNext = successor;
        mPrevious = successor->mPrevious;
        mPrevious->mNext = this;
        successor->mPrevious = this;
    }
    void Unlink()
    {
        mPrevious->mNext = mNext;
        mNext->mPrevious = mPrevious;
        mNext = this;
        mPrevious = this;
    }

    TASK_ID mThreadId;
    // A circular list through the handler's sentinel; both point to the
    // context itself while it is unlinked.
    DiagnosticContext* mNext;
    DiagnosticContext* mPrevious;
    // The lock of the list it is registered in; null while in none.
    ContextListLock* mLock = nullptr;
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
    // Inline: a cache operation registers one around every step.
    void RegisterContext(DiagnosticContext* context)
    {
        // Inside a cache operation the core was read once, at its start.
        CoreContexts& core = *mCores[IdleMonitor::CallingCore()];
        std::lock_guard<ContextListLock> guard(core.lock);
        context->mLock = &core.lock;
        context->LinkBefore(&core.sentinel);
    }

    const char* Name() const { return mName; }
    unsigned SafetyRating() const { return m_safety; }
    void Dump(std::ostream& os) const { mDump(os); }

    bool HasContexts(unsigned core) const { return mCores[core]->sentinel.IsLinked(); }
    // Shows the contexts of the core's list to `visit`, newest first, under
    // the list's lock. Inside a failure report (locks bypassed) a lock that
    // a halted thread holds is not waited for: that thread cannot change
    // the list any more.
    void VisitContexts(unsigned core, const std::function<void(DiagnosticContext&)>& visit);

private:
    // One core's list, in a cache line of its own: the cores' contexts
    // come and go without touching each other's words.
    struct alignas(64) CoreContexts {
        ContextListLock lock;
        // The sentinel of a circular list: oldest context first.
        DiagnosticContext sentinel;
    };

    unsigned m_safety;
    DiagnosticHandler* mNext = nullptr;
    CoreContexts* mCores[kNumCores];
    DumpFunction mDump;
    const char* mName;
};
