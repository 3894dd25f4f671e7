#include "ixo/rangecache/BulkClusterAllocator.h"

#include "ixo/rangecache/HostLbaTracker.h"

StatusCode BulkClusterAllocator::Allocate(HostLbaTracker& tracker, PostWriteElem& pwe, ClusterRun* runs,
                                          UINT32* numberOfRuns)
{
    return tracker.AllocClustersForPWE(pwe, runs, numberOfRuns, nullptr);
}
