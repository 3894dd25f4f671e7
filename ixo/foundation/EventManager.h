// The process's event bus. An event is a kind and one 32-bit word; any
// thread posts it without waiting. Each kind has its own queue and thread,
// which takes the kind's events one at a time and calls the kind's handlers
// in list order. Events can also be posted after a delay in seconds. While
// the disk pack loads, handling of every kind but disk hot-plug is held back
// and events wait in their queues.
#pragma once

#include <atomic>

#include "ixo/foundation/EventHandlerList.h"
#include "ixo/foundation/EventType.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/vxTypes.h"

class EventManager {
public:
    using Handler = EventHandlerList::Handler;

    static constexpr int kEventThreadPriority = 120;
    static constexpr int kQueueDepth = 16;
    static constexpr size_t kQueueMessageBytes = 32;

    static EventManager* GetInstance();

    // Creates each kind's handler list, queue and thread, before any handler
    // is registered; a later call finds them made and keeps them (and the
    // handlers registered since).
    bool Initialize();
    void EnableEventHandling();
    void DisableEventHandling();

    // Both return the kind's number of handlers after the addition.
    UINT16 AddHandlerStart(EVENT_TYPE kind, void* context, Handler handler);
    UINT16 AddHandlerEnd(EVENT_TYPE kind, void* context, Handler handler);

    // Queues the event without waiting. False when the kind's queue cannot
    // take it: the event is dropped and counted, and a record that the word
    // points to stays the caller's to free. The flag has no effect.
    [[nodiscard]] bool NewEvent(EVENT_TYPE kind, bool, unsigned long data);
    [[nodiscard]] bool NewEvent(EVENT_TYPE kind, bool, void* data);
    // Posts the event `delay` seconds from now (0: at once). False when the
    // timer cannot be set up; nothing is posted then. An event whose queue is
    // full when it falls due is offered again a clock tick later.
    [[nodiscard]] bool NewDeferredEvent(EVENT_TYPE kind, void* data, unsigned long delay);
    // The expiry routine of a deferred event's timer, run on the timer task.
    static void FireDeferredEvent(int timerId, int record);

    // The body of a kind's thread.
    [[noreturn]] void DoEvent(EVENT_TYPE kind);

    // Events of the kind dropped because they could not be queued.
    UINT32 GetDroppedEvents(EVENT_TYPE kind) const;

private:
    struct DeferredEvent {
        int timerId;
        EVENT_TYPE kind;
        unsigned long data;
    };

    EventManager() = default;

    // 0, or the errno of the failed send.
    [[nodiscard]] int Send(EVENT_TYPE kind, unsigned long data);
    void CountDrop(EVENT_TYPE kind, int error);
    void Deliver(DeferredEvent* record);

    std::atomic<bool> mHandlingEnabled{false};
    int mThreadIds[MAX_EVENT_TYPES] = {};
    MSG_Q_ID mQueues[MAX_EVENT_TYPES] = {};
    EventHandlerList* mHandlers[MAX_EVENT_TYPES] = {};
    std::atomic<UINT32> mDropped[MAX_EVENT_TYPES] = {};
};

// A kind's thread entry; the argument is the kind.
int EventThreadFunction(int kind);
