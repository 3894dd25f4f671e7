// What the cluster manager asks of the layers above it: the system
// manager's load state and tier size, the host side's throttle and
// write-mode words, the CAT's overwrite settings. The system manager
// registers the answers when it is made (Registered<CmNeighbours>); the
// defaults are those of a unit with no host.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class CmNeighbours {
public:
    virtual ~CmNeighbours() = default;

    // ---- system manager ----
    // ---- end system manager ----

    // ---- host requests and journals (throttling) ----
    // ---- end host requests and journals ----

    // ---- CAT (reallocation) ----
    // A reallocation may hand back the caller's own clusters (an overwrite
    // in place) outside the conditions the pools allow it under.
    virtual bool MayOverwriteOutsidePT() const { return false; }
    // ... and when the source runs lie in the other pool's zones.
    virtual bool MayOverwriteAcrossPools() const { return false; }
    // ---- end CAT ----

    // ---- pool zones ----
    // ---- end pool zones ----
};
