// What the layout manager asks of the layers above it: the zones of the
// transactional tier, which the cluster manager's TRANS pool owns. The
// system manager registers the answers when it is made
// (Registered<LayoutNeighbours>); the default is a unit with no tier.
#pragma once

#include <vector>

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class LayoutNeighbours {
public:
    virtual ~LayoutNeighbours() = default;

    virtual std::vector<UINT32> TransTierZones() { return {}; }
};

inline LayoutNeighbours& layoutNeighbours() { return Registered<LayoutNeighbours>::Get(); }
