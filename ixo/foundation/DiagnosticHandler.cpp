#include "ixo/foundation/DiagnosticHandler.h"

#include <mutex>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/LockObject.h"
#include "platform/vx/taskLib.h"

namespace {

// Constant-initialised, so that handlers of every file may register in any
// order while the static initialisers run.
std::atomic<DiagnosticHandler*> newestHandler{nullptr};

// A context list's lock, not waited for while locks are bypassed.
class ContextListGuard {
public:
    explicit ContextListGuard(ContextListLock& lock) : mLock(lock)
    {
        if (LockObjectBase::bypass) {
            mLocked = mLock.try_lock();
            return;
        }
        mLock.lock();
        mLocked = true;
    }
    ~ContextListGuard()
    {
        if (mLocked) {
            mLock.unlock();
        }
    }
    ContextListGuard(const ContextListGuard&) = delete;
    ContextListGuard& operator=(const ContextListGuard&) = delete;

private:
    ContextListLock& mLock;
    bool mLocked = false;
};

} // namespace

DiagnosticContext::DiagnosticContext() : mThreadId(vx::taskIdSelf()), mNext(this), mPrevious(this) {}

void DiagnosticContext::DisplayContext(std::ostream&) {}

DiagnosticHandler::DiagnosticHandler(DumpFunction dump, const char* name, unsigned int safety)
    : m_safety(safety), mDump(dump), mName(name)
{
    IXO_ASSERT_CMP("m_safety", m_safety, <=, "200", kMaxSafetyRating);
    for (CoreContexts*& core : mCores) {
        core = new CoreContexts;
    }
    // The link is in place before the handler becomes the head, so that a
    // walk without a lock sees a whole list.
    DiagnosticHandler* head = newestHandler.load(std::memory_order_acquire);
    do {
        mNext = head;
    } while (!newestHandler.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_acquire));
}

DiagnosticHandler* DiagnosticHandler::Newest() { return newestHandler.load(std::memory_order_acquire); }

void DiagnosticHandler::VisitContexts(unsigned core, const std::function<void(DiagnosticContext&)>& visit)
{
    ContextListGuard guard(mCores[core]->lock);
    DiagnosticContext* sentinel = &mCores[core]->sentinel;
    for (DiagnosticContext* c = sentinel->mPrevious; c != sentinel; c = c->mPrevious) {
        visit(*c);
    }
}
