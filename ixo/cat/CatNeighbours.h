// What the CAT asks of the layers above it: the scavenger ticker's tick,
// the host request manager's highest LUN number and the system's LUN
// limit. The system registers the answers when the process image loads
// (Registered<CatNeighbours>); the defaults are those of a unit with no
// host and no scavenger.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class CatNeighbours {
public:
    virtual ~CatNeighbours() = default;

    // The scavenger ticker's current 8-bit tick.
    virtual UINT8 ScavengerTick() { return 0; }
    // The host request manager's highest LUN number.
    virtual UINT32 HighestLun() { return 0; }
    // The system's LUN limit.
    virtual UINT32 MaxLuns() { return 16; }
};

inline CatNeighbours& catNeighbours() { return Registered<CatNeighbours>::Get(); }
