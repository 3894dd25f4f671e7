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
    // ---- end CAT ----

    // ---- pool zones ----
    // ---- end pool zones ----
};
