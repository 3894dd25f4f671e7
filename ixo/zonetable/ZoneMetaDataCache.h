// How the owners of Zone-0 areas in the zone table's layer reach the
// system's zone metadata cache, how their transactions end, and how a new
// area is made.
#pragma once

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

// Start-up makes the cache before any pack is loaded.
inline ZoneMetaDataTracker& zoneMetaDataCache()
{
    ZoneMetaDataTracker* tracker = storageSystem().ZoneMetaDataCache();
    IXO_ASSERT("pMetaDataTracker", tracker != nullptr);
    return *tracker;
}

// A transaction that wrote must commit whatever its writes returned; the
// first failure is the result.
inline StatusCode commitAfter(IOTracker& iot, StatusCode status)
{
    const StatusCode commit = iot.commit();
    return status.failed() ? status : commit;
}

// The owner's entry made, in a transaction of its own; OutOfSpace when the
// table has no room for the area (the entry is left unused).
inline StatusCode createZone0Area(UINT32 index, UINT32 version, UINT32 length, const char* signature,
                                  Zone0UserInfo& entry)
{
    IOTracker iot(IOTracker::WRITE);
    entry = *Zone0InfoTable::GetInstance().CreateEntry(index, version, length, signature, iot);
    const StatusCode status = iot.commit();
    if (status.failed()) {
        return status;
    }
    return entry.length == 0 ? StatusCode::OutOfSpace : StatusCode::Success;
}

// Zeros over the whole area, flushed to the disks.
inline StatusCode wipeZone0Area(const Zone0UserInfo& entry)
{
    constexpr unsigned long kSectorBytes = 512;
    IOTracker iot(IOTracker::READ);
    return commitAfter(iot, zoneMetaDataCache().ClearZoneSection(entry.zone, entry.startOffset / kSectorBytes,
                                                                 entry.length / kSectorBytes, iot, true));
}
