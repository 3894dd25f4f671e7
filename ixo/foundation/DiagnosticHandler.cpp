#include "ixo/foundation/DiagnosticHandler.h"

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
    explicit ContextListGuard(std::mutex& lock) : mLock(lock)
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
    std::mutex& mLock;
    bool mLocked = false;
};

} // namespace

DiagnosticContext::DiagnosticContext() : mThreadId(vx::taskIdSelf()), mNext(this), mPrevious(this) {}

DiagnosticContext::~DiagnosticContext()
{
    if (mLock == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(*mLock);
    if (IsLinked()) {
        Unlink();
    }
}

void DiagnosticContext::DisplayContext(std::ostream&) {}

void DiagnosticContext::LinkBefore(DiagnosticContext* successor)
{
    mNext = successor;
    mPrevious = successor->mPrevious;
    mPrevious->mNext = this;
    successor->mPrevious = this;
}

void DiagnosticContext::Unlink()
{
    mPrevious->mNext = mNext;
    mNext->mPrevious = mPrevious;
    mNext = this;
    mPrevious = this;
}

DiagnosticHandler::DiagnosticHandler(DumpFunction dump, const char* name, unsigned int safety)
    : m_safety(safety), mDump(dump), mName(name)
{
    IXO_ASSERT_CMP("m_safety", m_safety, <=, "200", kMaxSafetyRating);
    for (unsigned core = 0; core < kNumCores; ++core) {
        mContexts[core] = new DiagnosticContext;
        mLocks[core] = new std::mutex;
    }
    // The link is in place before the handler becomes the head, so that a
    // walk without a lock sees a whole list.
    DiagnosticHandler* head = newestHandler.load(std::memory_order_acquire);
    do {
        mNext = head;
    } while (!newestHandler.compare_exchange_weak(head, this, std::memory_order_release, std::memory_order_acquire));
}

DiagnosticHandler* DiagnosticHandler::Newest() { return newestHandler.load(std::memory_order_acquire); }

void DiagnosticHandler::RegisterContext(DiagnosticContext* context)
{
    unsigned core = IdleMonitor::GetInstance()->GetCallingCoreId();
    std::lock_guard<std::mutex> guard(*mLocks[core]);
    context->mLock = mLocks[core];
    context->LinkBefore(mContexts[core]);
}

void DiagnosticHandler::VisitContexts(unsigned core, const std::function<void(DiagnosticContext&)>& visit)
{
    ContextListGuard guard(*mLocks[core]);
    DiagnosticContext* sentinel = mContexts[core];
    for (DiagnosticContext* c = sentinel->mPrevious; c != sentinel; c = c->mPrevious) {
        visit(*c);
    }
}
