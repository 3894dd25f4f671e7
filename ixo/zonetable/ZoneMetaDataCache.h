// How the owners of Zone-0 areas in the zone table's layer reach the
// system's zone metadata cache, and how their transactions end.
#pragma once

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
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
