// The event logs' store on the loaded pack: the Zone-0 info table's
// entries, the system manager's zone-metadata cache, the zone manager's
// writes and the disk pack manager's flush.
#pragma once

#include "ixo/eventlog/EventLogStore.h"

// Lets log code work against the abstract EventLogStore without naming the pack's managers. It has
// no data members, so what its callers share lives in those managers.
class EventLogZoneStore : public EventLogStore {
public:
    static EventLogZoneStore& GetInstance();

    // Entries come back by value, so a caller holds no pointer into the table.
    Entry GetEntry(unsigned long id) override;
    StatusCode EraseEntry(unsigned long id, IOTracker& iot) override;
    Entry CreateEntry(unsigned long id, UINT32 version, UINT32 length, const char* signature, IOTracker& iot) override;
    StatusCode LoadTableReadOnly() override;
    StatusCode UnloadTable() override;

    StatusCode ReadThroughCache(void* buffer, unsigned long sectors, unsigned long zone, unsigned long offset,
                                IOTracker& iot) override;
    StatusCode WriteThroughCache(const void* buffer, unsigned long sectors, unsigned long zone, unsigned long offset,
                                 IOTracker& iot) override;
    // In both locked calls `startSector` and `sectors` choose the range to lock, while `skip` and
    // `length` place the copied data inside it.
    StatusCode WriteLocked(const void* buffer, unsigned long length, unsigned long zone, UINT64 startSector,
                           UINT32 sectors, unsigned long skip, IOTracker& iot) override;
    StatusCode ReadLocked(void* buffer, unsigned long length, unsigned long zone, UINT64 startSector, UINT32 sectors,
                          unsigned long skip, IOTracker& iot) override;
    StatusCode ClearSectors(unsigned long zone, UINT64 startSector, unsigned long sectors, IOTracker& iot) override;
    StatusCode WriteZone(unsigned long zone, unsigned long offset, DataWindow& data, IOTracker& iot) override;
    StatusCode FlushDisks(IOTracker& iot) override;

private:
    // Being private, it leaves GetInstance as the way to reach the store.
    EventLogZoneStore() = default;
};
