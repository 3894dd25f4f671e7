#include "platform/vx/eventLib.h"

#include <cerrno>

#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/tickLib.h"

namespace vx {

STATUS eventSend(TASK_ID tid, UINT32 events)
{
    detail::TcbPtr tcb = detail::tcbFind(tid);
    if (!tcb) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    {
        std::lock_guard<std::mutex> lock(tcb->eventMutex);
        tcb->events |= events;
    }
    tcb->eventCv.notify_all();
    return OK;
}

STATUS eventReceive(UINT32 events, UINT8 options, int timeout, UINT32* received)
{
    detail::Tcb& self = detail::tcbSelf();
    std::unique_lock<std::mutex> lock(self.eventMutex);
    if ((options & EVENTS_FETCH) != 0) {
        if (received != nullptr) {
            *received = self.events;
        }
        return OK;
    }
    bool any = (options & EVENTS_WAIT_ANY) != 0;
    auto satisfied = [&] {
        UINT32 have = self.events & events;
        return any ? have != 0 : have == events;
    };
    bool ok = true;
    if (timeout == WAIT_FOREVER) {
        self.eventCv.wait(lock, satisfied);
    } else if (timeout == NO_WAIT) {
        ok = satisfied();
    } else {
        ok = self.eventCv.wait_until(lock, tickDeadline(timeout), satisfied);
    }
    UINT32 got = (options & EVENTS_RETURN_ALL) != 0 ? self.events : (self.events & events);
    if (received != nullptr) {
        *received = got;
    }
    if (!ok) {
        errno = (timeout == NO_WAIT) ? S_eventLib_NOT_ALL_EVENTS : S_objLib_OBJ_TIMEOUT;
        return ERROR;
    }
    self.events = (options & EVENTS_KEEP_UNWANTED) != 0 ? (self.events & ~got) : 0;
    return OK;
}

STATUS eventClear()
{
    detail::Tcb& self = detail::tcbSelf();
    std::lock_guard<std::mutex> lock(self.eventMutex);
    self.events = 0;
    return OK;
}

} // namespace vx
