// One length bucket of a pool's free runs: the runs ordered by zone, then
// first cluster, in a tree whose nodes come from the slab pools.
#pragma once

#include <functional>
#include <set>

#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/memory/SlabSTLAllocator.h"

using FreeRunBucket = std::set<ClusterRun, std::less<ClusterRun>, SlabSTLAllocator<ClusterRun>>;
