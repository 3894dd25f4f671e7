#include "ixo/clustermanager/ClusterManager.h"

#include <ostream>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/foundation/Assert.h"

// TODO(clustermanager): the frame below is a placeholder until the pools,
// their threads and the pack load are written.

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"cm.AllocateClusters_ZF", "CM API Error Injection AllocateClusters Fails with Zero Free"},
    {"cm.DeallocateClusters_IC", "CM API Error Injection DeallocateClusters Fails with Invalid Clusters"},
    {"cm.SetZoneBitmap.Fail.0", "CM Setting Zone bitmap fails"},
    {"cm.SaveZoneBitmap.Fail.0", "CM Saving the Zone bitmap fails"},
};

} // namespace

bool ClusterManager::m_no_physically_free_zones = false;
bool ClusterManager::m_minimal_load = false;

ClusterManager* ClusterManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static ClusterManager* instance = new ClusterManager;
    return instance;
}

ClusterManager::ClusterManager()
{
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
    m_pools[CM_TRANS_POOL].m_pool_number = CM_TRANS_POOL;
}
ClusterManager::~ClusterManager() = default;

StatusCode ClusterManager::Initialize() { return StatusCode::Success; }
StatusCode ClusterManager::LoadDiskPack() { return StatusCode::Success; }
StatusCode ClusterManager::UnloadDiskPack() { return StatusCode::Success; }

UINT64 ClusterManager::GetUnallocatedClusterCount(UINT32) const { return 0; }
UINT64 ClusterManager::GetAllocatedClusterCount(UINT32) const { return 0; }
UINT32 ClusterManager::GetZonesInUse(UINT32) const { return 0; }
bool ClusterManager::IsInInitialScan() const { return false; }
UINT64 ClusterManager::GetTransFreeClusterCount() const { return 0; }

ClusterManager::ClusterPool::ClusterPool()
    : m_zonespace_bitmap_lock("eCMZoneSpaceBitmapLock", 41), m_parsing_lock("lCMParsingLock", 40),
      m_state_lock("lCMStateLock", 42), m_warn_limiter(60'000'000ULL), m_warning_lock("warning lock", 90)
{
}
ClusterManager::ClusterPool::~ClusterPool() = default;

void ClusterManager::ClusterPool::TrimClusterPool() const
{
    IXO_ASSERT_CMP("pool", m_pool_number, ==, "CM_TRANS_POOL", CM_TRANS_POOL);
}

namespace {

// The console's error injection and consistency battery reach the manager as "cm".
ErrorInjectionModule errorInjectionModule("cm", apiInterpreter<ClusterManager::GetInstance>,
                                          ioInterpreter<ClusterManager::GetInstance>);
ConsistencyCheck consistencyCheck("cm", managerCheck<ClusterManager::GetInstance>);

} // namespace
