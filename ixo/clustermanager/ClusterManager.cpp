#include "ixo/clustermanager/ClusterManager.h"

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/foundation/Assert.h"

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"cm.AllocateClusters_ZF", "CM API Error Injection AllocateClusters Fails with Zero Free"},
    {"cm.DeallocateClusters_IC", "CM API Error Injection DeallocateClusters Fails with Invalid Clusters"},
    {"cm.SetZoneBitmap.Fail.0", "CM Setting Zone bitmap fails"},
    {"cm.SaveZoneBitmap.Fail.0", "CM Saving the Zone bitmap fails"},
};

} // namespace

ClusterManager* ClusterManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static ClusterManager* instance = new ClusterManager;
    return instance;
}

ClusterManager::ClusterManager() { mErrorInjection.declareAPIInjectionPoints(kApiPoints); }

void ClusterManager::ClusterPool::TrimClusterPool()
{
    IXO_ASSERT_CMP("pool", mPool, ==, "CM_POOL_TRANS", CM_POOL_TRANS);
    ++mTrimRequests;
}

namespace {

// The console's error injection and consistency battery reach the manager as "cm".
ErrorInjectionModule errorInjectionModule("cm", apiInterpreter<ClusterManager::GetInstance>,
                                          ioInterpreter<ClusterManager::GetInstance>);
ConsistencyCheck consistencyCheck("cm", managerCheck<ClusterManager::GetInstance>);

} // namespace
