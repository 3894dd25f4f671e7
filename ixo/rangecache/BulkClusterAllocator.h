// Where a bulk write-back's clusters are allocated. By default on the
// calling thread; while the dispatcher's allocation threads run, it
// registers them here, so that bulk allocations are made one at a time and
// each may continue the run the one before it ended with.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class HostLbaTracker;
class PostWriteElem;
struct ClusterRun;

class BulkClusterAllocator {
public:
    virtual ~BulkClusterAllocator() = default;

    // The element's clusters into the first *numberOfRuns of runs.
    [[nodiscard]] virtual StatusCode Allocate(HostLbaTracker& tracker, PostWriteElem& pwe, ClusterRun* runs,
                                              UINT32* numberOfRuns);
};

inline BulkClusterAllocator& bulkClusterAllocator() { return Registered<BulkClusterAllocator>::Get(); }
