// Where the event logs keep their areas on the disk pack: entries of the
// Zone-0 info table, read and written through the zone-metadata cache.
// The layers that own the table, the cache and the zones implement it; the
// system manager gives the one store when the process image is loaded.
// Without a store no log loads: its records wait in memory.
//
// Offsets are bytes into a zone; a sector is 512 bytes.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;

class EventLogStore {
public:
    // An entry of the Zone-0 info table as a log sees it: where its area
    // lies, how long it is (0: not in use) and its owner's layout version.
    struct Entry {
        UINT32 zone;
        UINT32 startOffset;
        UINT32 length;
        UINT32 version;
    };

    virtual Entry GetEntry(unsigned long id) = 0;
    virtual StatusCode EraseEntry(unsigned long id, IOTracker& iot) = 0;
    // An entry in use comes back unchanged.
    virtual Entry CreateEntry(unsigned long id, UINT32 version, UINT32 length, const char* signature,
                              IOTracker& iot) = 0;
    // The table of a pack that is shown, not loaded.
    virtual StatusCode LoadTableReadOnly() = 0;
    virtual StatusCode UnloadTable() = 0;

    // Whole sectors through the cache.
    virtual StatusCode ReadThroughCache(void* buffer, unsigned long sectors, unsigned long zone, unsigned long offset,
                                        IOTracker& iot) = 0;
    virtual StatusCode WriteThroughCache(const void* buffer, unsigned long sectors, unsigned long zone,
                                         unsigned long offset, IOTracker& iot) = 0;
    // Bytes at `skip` into `sectors` sectors from `startSector`, held
    // locked in the cache while they are copied: a write stores the range
    // back, a read leaves it as it was.
    virtual StatusCode WriteLocked(const void* buffer, unsigned long length, unsigned long zone, UINT64 startSector,
                                   UINT32 sectors, unsigned long skip, IOTracker& iot) = 0;
    virtual StatusCode ReadLocked(void* buffer, unsigned long length, unsigned long zone, UINT64 startSector,
                                  UINT32 sectors, unsigned long skip, IOTracker& iot) = 0;
    // Zeroes the sectors and drops the cache's copy of them.
    virtual StatusCode ClearSectors(unsigned long zone, UINT64 startSector, unsigned long sectors, IOTracker& iot) = 0;
    // Straight to the zone, past the cache and the zone manager's checks.
    virtual StatusCode WriteZone(unsigned long zone, unsigned long offset, DataWindow& data, IOTracker& iot) = 0;
    virtual StatusCode FlushDisks(IOTracker& iot) = 0;

    // The copies between a log's bytes and a window of the store's data,
    // `skip` bytes into it, on the event log's trace.
    static void CopyIntoWindow(DataWindow& window, unsigned long skip, const void* buffer, unsigned long length);
    static void CopyFromWindow(DataWindow& window, unsigned long skip, void* buffer, unsigned long length);

protected:
    ~EventLogStore() = default;
};

void SetEventLogStore(EventLogStore* store);
// Null until the system manager has given one.
EventLogStore* eventLogStore();
