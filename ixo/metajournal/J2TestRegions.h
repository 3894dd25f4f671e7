// What the journal's atomicity test asks of the region layer above it: one
// region of a logical disk allocated for metadata, asked after and freed,
// and transfers through the region metadata cache that the system manager
// holds. The system registers it (Registered<J2TestRegions>); the defaults
// are those of a unit without a region layer (NotExecuted).
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;

class J2TestRegions {
public:
    virtual ~J2TestRegions() = default;
    virtual StatusCode AllocateRegion(UINT16 ld, UINT32& region, IOTracker& iot);
    virtual StatusCode FreeRegion(UINT16 ld, UINT32 region, IOTracker& iot);
    virtual StatusCode IsAllocated(UINT16 ld, UINT32 region, bool& allocated, IOTracker& iot);
    // The window's length at byte `offset` of the region.
    virtual StatusCode ReadThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot);
    virtual StatusCode WriteThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot);
};

inline J2TestRegions& j2TestRegions() { return Registered<J2TestRegions>::Get(); }
