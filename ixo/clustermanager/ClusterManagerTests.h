// The allocation tests behind the console's cmTest: random-length requests
// reallocated (or only allocated) over and over in one pool, in the
// calling thread or in three threads bound to cores 1 to 3, with their
// timing printed on the console trace stream.
#pragma once

#include <iosfwd>

#include "ixo/clustermanager/ClusterManager.h"

// Requests of shortest to longest clusters; allocOnly 1 keeps every run
// allocated (only a cleardisk gets the space back).
void DoSingleCmTest(ClusterManager::CM_POOL pool, UINT32 num, UINT32 shortest, UINT32 longest, UINT32 allocOnly);
// num / 4 operations in each thread.
void DoMultiThreadCmTest(ClusterManager::CM_POOL pool, UINT32 num, UINT32 shortest, UINT32 longest, UINT32 allocOnly);

// allocclusters: `wanted` BULK clusters taken 128 at a time and kept, for
// nothing; 0 when all were taken, else the console prints the usage.
int AllocateBulkClusters(UINT64 wanted, std::ostream& os);
