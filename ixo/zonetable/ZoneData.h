// What the zone table's metadata cache and its entries ask of the zone
// manager above them: reads and writes of a metadata zone's bytes, and
// whether zones get dual redundancy; for the cache's clearing of a zone
// section, the zone's check, the flush of its disks and the shared zeros.
// The zone manager registers its answers when the process image loads;
// without them nothing is read, written or flushed (NotExecuted), no zone is
// valid, there are no zeros and no zone gets dual redundancy.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"

class DataWindow;
class IOTracker;

class ZoneData {
public:
    virtual ~ZoneData() = default;

    // The zone's bytes from `offset`, as metadata I/O.
    virtual StatusCode ReadMetadata(unsigned long, unsigned long, DataWindow&, IOTracker&)
    {
        return StatusCode::NotExecuted;
    }
    virtual StatusCode WriteMetadata(unsigned long, unsigned long, DataWindow&, IOTracker&)
    {
        return StatusCode::NotExecuted;
    }
    virtual bool DualRedundancyEnabled(IOTracker&) { return false; }

    // ---- for the zone metadata cache's ClearZoneSection
    // Success when the zone is one of the table's.
    virtual StatusCode CheckZoneValid(unsigned long, IOTracker&) { return StatusCode::NotExecuted; }
    // Flushes the write caches of the disks that hold the zone.
    virtual StatusCode FlushZone(unsigned long, IOTracker&) { return StatusCode::NotExecuted; }
    // The zone manager's window of zeros, kept for its life; null before
    // its Initialize.
    virtual DataWindow* ZeroedWindow() { return nullptr; }
};

inline ZoneData& zoneData() { return Registered<ZoneData>::Get(); }
