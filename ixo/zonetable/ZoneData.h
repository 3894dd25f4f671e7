// What the zone table's metadata cache and its entries ask of the zone
// manager above them: reads and writes of a metadata zone's bytes, and
// whether zones get dual redundancy. The zone manager registers its
// answers when the process image loads; without them nothing is read or
// written (NotExecuted) and no zone gets dual redundancy.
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
};

inline ZoneData& zoneData() { return Registered<ZoneData>::Get(); }
