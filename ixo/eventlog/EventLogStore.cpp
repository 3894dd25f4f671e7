/*
 * Holds the one store pointer that the event log code shares, and copies bytes between a caller's
 * buffer and part of a data window.
 */
#include "ixo/eventlog/EventLogStore.h"

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/memory/DataWindow.h"

namespace {

// Constant-initialised, so it is null before dynamic initialisers run and cannot reset a store
// that one of them has set.
constinit EventLogStore* given = nullptr;

} // namespace

// Keeps the bare pointer without taking ownership; null unsets the store.
void SetEventLogStore(EventLogStore* store) { given = store; }

EventLogStore* eventLogStore() { return given; }

// Nothing is clipped or split here, so the caller must pick a `length` that fits after `skip`: a
// 4096-byte window with skip 128 has 3968 left.
void EventLogStore::CopyIntoWindow(DataWindow& window, unsigned long skip, const void* buffer, unsigned long length)
{
    ELTraceVRBLFlow << "Copying data chunk to cache: remaining " << length << ", toCopy " << length
                    << ", available blockLen " << window.GetLength() - skip << std::endl;
    DataWindow part(window, skip, length);
    // The buffer descriptor takes a mutable pointer, hence the const_cast, although `buffer` is
    // the source here.
    DataBuffer source{static_cast<UINT32>(length), static_cast<UINT8*>(const_cast<void*>(buffer))};
    (void)part.Write(source); // copying between memories cannot fail
}

void EventLogStore::CopyFromWindow(DataWindow& window, unsigned long skip, void* buffer, unsigned long length)
{
    ELTraceVRBLFlow << "Copying data chunk from cache: remaining " << length << ", toCopy " << length
                    << ", available blockLen " << window.GetLength() - skip << std::endl;
    DataWindow part(window, skip, length);
    DataBuffer target{static_cast<UINT32>(length), static_cast<UINT8*>(buffer)};
    (void)part.Read(target); // copying between memories cannot fail
}
