/*
 * Sets, waits for and clears the event bits kept in a task's control block. A sender adds bits to
 * the target under that task's event lock and wakes it; receiving and clearing act on the calling
 * task's own bits. A receiver may spin briefly before it sleeps, and takes the bits under the same
 * lock.
 */
#include "platform/vx/eventLib.h"

#include <atomic>
#include <cerrno>

#include "platform/vx/Futex.h"
#include "platform/vx/IntContext.h"
#include "platform/vx/ReadyTasks.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

// The pending bits change only under the task's event lock, but a
// receiver about to sleep also reads them without it while it spins, so
// every access is atomic.
std::atomic_ref<UINT32> pending(detail::Tcb& tcb) { return std::atomic_ref<UINT32>(tcb.events); }

} // namespace

STATUS eventSend(TASK_ID tid, UINT32 events)
{
    detail::TcbPtr tcb = detail::tcbFind(tid);
    if (!tcb) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    {
        // The OR is atomic already; the lock keeps it from landing between a receiver's last test
        // and its sleep, where the wake-up would be lost, or between its load and its final store,
        // which would erase the new bits.
        std::lock_guard<std::mutex> lock(tcb->eventMutex);
        pending(*tcb).fetch_or(events, std::memory_order_release);
    }
    tcb->eventCv.notify_all();
    detail::taskHandedCore(*tcb);
    return OK;
}

STATUS eventReceive(UINT32 events, UINT8 options, int timeout, UINT32* received)
{
    detail::deviceWorkBeforeWait(timeout);
    detail::Tcb& self = detail::tcbSelf();
    std::unique_lock<std::mutex> lock(self.eventMutex);
    if ((options & EVENTS_FETCH) != 0) {
        if (received != nullptr) {
            *received = pending(self).load();
        }
        return OK;
    }
    bool any = (options & EVENTS_WAIT_ANY) != 0;
    auto satisfied = [&] {
        UINT32 have = pending(self).load(std::memory_order_acquire) & events;
        return any ? have != 0 : have == events;
    };
    bool ok = true;
    if (timeout != NO_WAIT && !satisfied() && detail::spinWorthIt()) {
        // A sender usually answers within a moment; waking from a sleep
        // would cost far more.
        lock.unlock();
        // The lock is free here so that a sender can get in; the condition is tested again once it
        // is held.
        detail::spinBriefly(satisfied);
        lock.lock();
    }
    if (timeout == NO_WAIT) {
        ok = satisfied();
    } else {
        detail::BlockedWait blocked;
        if (timeout == WAIT_FOREVER) {
            self.eventCv.wait(lock, satisfied);
        } else {
            ok = self.eventCv.wait_until(lock, tickDeadline(timeout), satisfied);
        }
    }
    UINT32 have = pending(self).load();
    UINT32 got = (options & EVENTS_RETURN_ALL) != 0 ? have : (have & events);
    if (received != nullptr) {
        *received = got;
    }
    // On failure the bits seen so far have been reported but stay pending.
    if (!ok) {
        errno = (timeout == NO_WAIT) ? S_eventLib_NOT_ALL_EVENTS : S_objLib_OBJ_TIMEOUT;
        return ERROR;
    }
    // With 0x7 pending and 0x3 wanted, the default reports 0x3 and clears everything;
    // EVENTS_KEEP_UNWANTED leaves 0x4, but together with EVENTS_RETURN_ALL it reports 0x7 and
    // leaves nothing.
    pending(self).store((options & EVENTS_KEEP_UNWANTED) != 0 ? (have & ~got) : 0);
    return OK;
}

STATUS eventClear()
{
    detail::Tcb& self = detail::tcbSelf();
    std::lock_guard<std::mutex> lock(self.eventMutex);
    pending(self).store(0);
    return OK;
}

} // namespace vx
