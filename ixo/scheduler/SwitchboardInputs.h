// What the background scheduler's switchboard reads of the layers above
// it: whether a pack is loaded, and the capacities and the LUN deletion
// state that favour the scavenger. The system manager registers the
// answers when it is made (Registered<SwitchboardInputs>); the defaults are
// those of a unit without a pack.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class SwitchboardInputs {
public:
    virtual ~SwitchboardInputs() = default;

    virtual bool PackLoaded() { return false; }
    // The host management application has reported the host's used
    // capacity, and the utilisation daemon shows it.
    virtual bool HostCapacityView() { return false; }
    virtual bool LunDeletesPending() { return false; }
    // The pack's used bytes; 0 while the utilisation daemon has no capacity.
    virtual UINT64 ArrayUsedBytes() { return 0; }
    // The used bytes the host reported.
    virtual UINT64 HostUsedBytes() { return 0; }
};

inline SwitchboardInputs& switchboardInputs() { return Registered<SwitchboardInputs>::Get(); }
