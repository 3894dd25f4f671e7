// What the host LBA cache asks of the CAT above it: the CAT manager, and
// each LUN's addressable end as the lookup table's zone-info header
// records it. The system registers the answers when the process image
// loads (Registered<HostLbaNeighbours>); the defaults are those of a unit
// without a CAT, where no set is a LUN.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class CATManager;

class HostLbaNeighbours {
public:
    virtual ~HostLbaNeighbours() = default;

    // The CAT manager; null where there is none.
    virtual CATManager* CatManager() { return nullptr; }
    // The LUN's maximum LBA in the header of the manager's lookup table;
    // false when the set is no LUN of that header (not below its maxLuns,
    // or no header is loaded).
    virtual bool LunMaxLba(CATManager&, UINT32, UINT64&) { return false; }
};

inline HostLbaNeighbours& hostLbaNeighbours() { return Registered<HostLbaNeighbours>::Get(); }
