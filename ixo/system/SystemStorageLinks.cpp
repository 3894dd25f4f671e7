// The system manager's answers to the storage layers' StorageSystem,
// registered when the process image loads, before main and before any
// manager exists. Each reaches the manager through GetInstance, which makes
// it on first use.
#include "ixo/foundation/Registration.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemTiering.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

class SystemStorage : public Registration<StorageSystem> {
public:
    RegionMetaDataTracker* RegionMetaDataCache() override { return manager().pRegionMetaDataTracker; }
    DiskLBAMetaDataTracker* DiskLBAMetaDataCache() override { return manager().pDiskLBAMetaDataTracker; }
    ZoneMetaDataTracker* ZoneMetaDataCache() override { return manager().pMetaDataTracker; }
    bool ClearDiskRequested() override { return manager().clearDiskRequested(); }
    void EvaluateTieringMode() override { manager().evaluateTieringMode(); }
    bool PhysicalTiering() override { return manager().transTierMode == tiering::kPhysicalTier; }
    std::optional<BFCAllocationMap> BFCAllocations() override
    {
        Maybe<BFCAllocationMap> allocations;
        manager().getBFCAllocations(allocations);
        return allocations;
    }
};

// Never destroyed: the layers below may still ask while the process exits.
SystemStorage* const storage = new SystemStorage;

} // namespace
