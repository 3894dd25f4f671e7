/*
 * Keeps one list of subscriptions and one queue of raised events, both guarded by the same mutex.
 * A synchronous raise delivers in the calling thread; an asynchronous one joins the queue, and the
 * first of these also spawns the task that drains it. Both ways end in deliver, which picks the
 * matching handlers under the mutex but calls them with it released.
 */
#include "platform/vx/erfLib.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/vx/ReadyTasks.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

constexpr int kErfTaskPriority = 50;
constexpr size_t kErfTaskStack = 32 * 1024;

// Two entries are equal when all four fields match, so one routine may be registered twice for the
// same event with different user data.
struct Handler {
    UINT16 category;
    UINT16 type;
    ERF_HANDLER handler;
    void* userData;
    bool operator==(const Handler&) const = default;
};

struct Event {
    UINT16 category;
    UINT16 type;
    void* data;
    ERF_FREE_FUNC freeFunc;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable queued;
    std::vector<Handler> handlers;
    std::deque<Event> events;
    bool taskStarted = false;
};

Registry& registry()
{
    // Never deleted, so the event task, which does not return, cannot find it destroyed at program
    // exit.
    static Registry* r = new Registry;
    return *r;
}

void deliver(const Event& event)
{
    std::vector<Handler> matching;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const Handler& h : r.handlers) {
            if (h.category == event.category && h.type == event.type) {
                matching.push_back(h);
            }
        }
    }
    // Calling from a copy with the mutex free lets a handler register, unregister or raise without
    // deadlock. One unregistered after the copy was made can still be called for this event.
    for (const Handler& h : matching) {
        h.handler(event.category, event.type, event.data, h.userData);
    }
    if (event.freeFunc != nullptr) {
        event.freeFunc(event.data);
    }
}

int erfTask(...)
{
    Registry& r = registry();
    for (;;) {
        Event event{};
        {
            std::unique_lock<std::mutex> lock(r.mutex);
            detail::BlockedWait blocked;
            r.queued.wait(lock, [&r] { return !r.events.empty(); });
            event = r.events.front();
            r.events.pop_front();
        }
        deliver(event);
    }
}

STATUS queue(const Event& event)
{
    Registry& r = registry();
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.events.push_back(event);
        // The exchange yields the old flag: false on the first raise, which makes start true, and
        // true on later ones.
        start = !std::exchange(r.taskStarted, true);
    }
    r.queued.notify_one();
    if (start && taskSpawn("tErfTask", kErfTaskPriority, 0, kErfTaskStack, erfTask) == TASK_ID_ERROR) {
        return ERROR;
    }
    return OK;
}

} // namespace

STATUS erfHandlerRegister(UINT16 category, UINT16 type, ERF_HANDLER handler, void* userData)
{
    if (handler == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Handler h{category, type, handler, userData};
    if (std::find(r.handlers.begin(), r.handlers.end(), h) != r.handlers.end()) {
        errno = EEXIST;
        return ERROR;
    }
    r.handlers.push_back(h);
    return OK;
}

STATUS erfHandlerUnregister(UINT16 category, UINT16 type, ERF_HANDLER handler, void* userData)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::erase(r.handlers, Handler{category, type, handler, userData}) == 0) {
        errno = ENOENT;
        return ERROR;
    }
    return OK;
}

STATUS erfEventRaise(UINT16 category, UINT16 type, int processingType, void* eventData, ERF_FREE_FUNC freeFunc)
{
    Event event{category, type, eventData, freeFunc};
    if (processingType == ERF_SYNC_PROC) {
        deliver(event);
        return OK;
    }
    // An unknown processing type is refused with the event neither delivered nor freed: eventData
    // stays with the caller.
    if (processingType != ERF_ASYNC_PROC) {
        errno = EINVAL;
        return ERROR;
    }
    return queue(event);
}

} // namespace vx
