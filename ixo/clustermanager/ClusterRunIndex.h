// A list node naming one run of a caller's ClusterRun array, so that the
// bitmap windows of one allocation can list the runs whose bits they hold
// without copying them.
#pragma once

#include "ixo/foundation/dList.h"
#include "ixo/memory/SlabAllocator.h"
#include "platform/vx/vxTypes.h"

class ClusterRunIndex : public dNode, public SlabAllocator<ClusterRunIndex> {
public:
    explicit ClusterRunIndex(UINT32 index) : mIndex(index) {}
    ~ClusterRunIndex() override = default;

    UINT32 mIndex; // 0-based position in the caller's array
};
