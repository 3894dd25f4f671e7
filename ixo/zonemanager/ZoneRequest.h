// The checks a zone request runs before it touches a region: the zone's
// entry, the request's end inside the zone, whole sectors, the I/O type
// against the zone and a region boundary to cut the request at. Requests
// differ in which of them they make, in whether the end is tested before
// the lookup, and in the lines a refusal traces; each request names its
// own in a ZoneRequestChecks (ZoneManager::CheckZoneRequest runs them).
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

struct ZoneRequestChecks {
    // The end is tested before the zone is looked up, so that a request past
    // the end of a zone that is not in use is a ZoneOverflow.
    bool overflowFirst = false;
    // Traces the failed lookup's status; null: the zone table's own line is
    // all that is traced.
    void (*lookupFailed)(const StatusCode& status) = nullptr;
    // Traces a request of [offset, end) that ends past the zone; every
    // request gives one.
    void (*overflowed)(UINT64 offset, UINT64 end) = nullptr;
    // Traces a request that is not whole sectors, refused with BadIOLength;
    // null: not checked.
    void (*partialSectors)(unsigned long zone, unsigned long offset, unsigned long length) = nullptr;
    // BadMetadata for an entry whose region boundary is 0: the request is
    // cut at it.
    bool regionBoundary = false;
};
