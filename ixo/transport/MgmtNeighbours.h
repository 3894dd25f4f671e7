// What the management queue's intake tells the host application above it:
// a host's login to and logout from a LUN, for its LUN cache. The host
// application registers the answers when the process image loads
// (Registered<MgmtNeighbours>); without it nothing is told.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class MgmtNeighbours {
public:
    virtual ~MgmtNeighbours() = default;

    virtual void HostLogin(UINT32 /*lun*/) {}
    virtual void HostLogout(UINT32 /*lun*/) {}
};

inline MgmtNeighbours& mgmtNeighbours() { return Registered<MgmtNeighbours>::Get(); }
