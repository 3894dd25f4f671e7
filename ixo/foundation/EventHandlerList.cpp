// Handler lists of the event bus. An entry that is removed while a dispatch
// is calling it is only marked: the dispatch reads the entry's link after
// the handler returns, so the last dispatch to leave it unlinks and frees it.
#include "ixo/foundation/EventHandlerList.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/MutexHold.h"
#include "ixo/foundation/OsPrimitives.h"

EventHandlerList::EventHandlerList(EVENT_TYPE eventType)
    : m_eventType(eventType), m_count(0), m_lastHandle(0), m_head(nullptr), m_tail(nullptr), m_mutex(nullptr)
{
    const int created = vxworks_mutex_init(&m_mutex, nullptr);
    IXO_ASSERT("created", created);
}

EventHandlerList::~EventHandlerList()
{
    while (m_head != nullptr) {
        HandlerEntry* entry = m_head;
        m_head = entry->next;
        delete entry;
    }
    vxworks_destroy(m_mutex);
}

EventHandlerList::HandlerEntry* EventHandlerList::NewEntry(void* context, Handler handler)
{
    ++m_count;
    return new HandlerEntry{nullptr, nullptr, context, handler, ++m_lastHandle, 0, false};
}

UINT16 EventHandlerList::AddHandlerEnd(void* context, Handler handler)
{
    MutexHold hold(m_mutex);
    HandlerEntry* entry = NewEntry(context, handler);
    entry->prev = m_tail;
    (m_tail != nullptr ? m_tail->next : m_head) = entry;
    m_tail = entry;
    return m_count;
}

UINT16 EventHandlerList::AddHandlerStart(void* context, Handler handler)
{
    MutexHold hold(m_mutex);
    HandlerEntry* entry = NewEntry(context, handler);
    entry->next = m_head;
    (m_head != nullptr ? m_head->prev : m_tail) = entry;
    m_head = entry;
    return m_count;
}

void EventHandlerList::Unlink(HandlerEntry* entry)
{
    (entry->prev != nullptr ? entry->prev->next : m_head) = entry->next;
    (entry->next != nullptr ? entry->next->prev : m_tail) = entry->prev;
}

// Frees a removed entry once no dispatch is on it.
void EventHandlerList::Release(HandlerEntry* entry)
{
    if (!entry->removed || entry->dispatchers != 0) {
        return;
    }
    Unlink(entry);
    delete entry;
}

bool EventHandlerList::RemoveHandler(unsigned long handle)
{
    MutexHold hold(m_mutex);
    for (HandlerEntry* entry = FirstLive(m_head); entry != nullptr; entry = FirstLive(entry->next)) {
        if (entry->handle == handle) {
            entry->removed = true;
            --m_count;
            Release(entry);
            return true;
        }
    }
    return false;
}

EventHandlerList::HandlerEntry* EventHandlerList::FirstLive(HandlerEntry* entry) const
{
    while (entry != nullptr && entry->removed) {
        entry = entry->next;
    }
    return entry;
}

StatusCode EventHandlerList::HandleEvent(unsigned long argument, void* pointerArgument)
{
    vxworks_lock(m_mutex);
    HandlerEntry* entry = FirstLive(m_head);
    while (entry != nullptr) {
        ++entry->dispatchers;
        vxworks_unlock(m_mutex);
        entry->handler(m_eventType, entry->context, argument, pointerArgument);
        vxworks_lock(m_mutex);
        HandlerEntry* next = FirstLive(entry->next);
        --entry->dispatchers;
        Release(entry);
        entry = next;
    }
    vxworks_unlock(m_mutex);
    return StatusCode::Success;
}
