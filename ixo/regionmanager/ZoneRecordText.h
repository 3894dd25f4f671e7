// How the recovery-block scans show what their ZONE blocks describe, in
// the zone table's words: the name of a redundancy type, and the zone table
// entry that a metadata zone's newest blocks make up. The zone table
// registers its texts when the process image loads; without them a type
// shows as its number and a zone as its number, type and flags.
#pragma once

#include <ostream>

#include "ixo/foundation/Registered.h"
#include "ixo/regionmanager/RegionLayouts.h"

// A zone as its ZONE blocks describe it: the entry's fields the blocks
// carry, and the region of each array index found.
struct RecoveredZone {
    UINT32 zone = 0;
    UINT32 redundancyType = 0;
    UINT32 flags = 0;
    UINT32 stripeBlockSize = 0;
    UINT16 logicalDisk[kZoneRegionSlots] = {};
    UINT32 region[kZoneRegionSlots] = {};
};

class ZoneRecordText {
public:
    virtual ~ZoneRecordText() = default;

    virtual std::ostream& RedundancyType(std::ostream& os, UINT32 type) { return os << type; }
    virtual std::ostream& Zone(std::ostream& os, const RecoveredZone& zone)
    {
        return os << "Zone " << zone.zone << " type " << zone.redundancyType << " flags " << zone.flags;
    }
};

inline ZoneRecordText& zoneRecordText() { return Registered<ZoneRecordText>::Get(); }
