// What the write journal asks of the layers above it: the host request
// handler, which finishes a request once its last journal tag is released,
// and the freed-space reclaim's monitor of host writes and its ticker. The
// system registers the answers when the process image loads
// (Registered<J1Neighbours>); the defaults are those of a unit without
// them: nothing to answer, nothing monitored, tick 0.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class ClientRequest;

class J1Neighbours {
public:
    virtual ~J1Neighbours() = default;

    // Answers the request unless it was answered already, then hands it
    // back to the host request manager (TopEnd::ReleaseRequest).
    virtual void ReleaseRequest(ClientRequest&) {}
    // Examines a write before it is executed for partition and file-system
    // changes.
    virtual void PartitionsCheckAndAdjust(ClientRequest&) {}
    // Checks a write that has reached the disks against the known
    // allocation structures; once per released tag and per replayed write.
    virtual void AllocBlockCheck(ClientRequest&) {}
    // The scavenger's 8-bit tick, for traces.
    virtual UINT8 ScavengerTick() { return 0; }
};

inline J1Neighbours& j1Neighbours() { return Registered<J1Neighbours>::Get(); }
