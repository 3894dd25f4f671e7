// The ordered callbacks of one kind of event: the event bus keeps one list
// per kind, registers managers' handlers at either end and calls them all,
// in list order, for each event of the kind. Handlers run without the list's
// mutex held, so a handler may add handlers or post further events, and a
// handler may be removed while a dispatch is calling it.
#pragma once

#include "ixo/foundation/EventType.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Uncopyable.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

class EventHandlerList : private Uncopyable {
public:
    using Handler = void (*)(EVENT_TYPE, void* context, unsigned long, void*);

    explicit EventHandlerList(EVENT_TYPE eventType);
    ~EventHandlerList();

    // Both give the new entry the next handle (1, 2, ...; never reused) and
    // return the number of handlers after the addition.
    UINT16 AddHandlerEnd(void* context, Handler handler);
    UINT16 AddHandlerStart(void* context, Handler handler);
    // False when no handler has the handle.
    [[nodiscard]] bool RemoveHandler(unsigned long handle);
    // Calls every handler in list order. Entries added at the tail during
    // the dispatch are reached by it; entries added at the head are not.
    StatusCode HandleEvent(unsigned long argument, void* pointerArgument);

private:
    struct HandlerEntry {
        HandlerEntry* next;
        HandlerEntry* prev;
        void* context;
        Handler handler;
        unsigned long handle;
        // Dispatches now calling this entry; a removed entry stays linked,
        // skipped by every search, until the last of them has left it.
        UINT32 dispatchers;
        bool removed;
    };

    HandlerEntry* NewEntry(void* context, Handler handler);
    void Unlink(HandlerEntry* entry);
    void Release(HandlerEntry* entry);
    HandlerEntry* FirstLive(HandlerEntry* entry) const;

    EVENT_TYPE m_eventType;
    UINT16 m_count;
    UINT32 m_lastHandle;
    HandlerEntry* m_head;
    HandlerEntry* m_tail;
    SEM_ID m_mutex;
};
