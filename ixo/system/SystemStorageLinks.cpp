// The system manager's answers to the storage layers' StorageSystem,
// registered when the process image loads, before main and before any
// manager exists. Each reaches the manager through GetInstance, which makes
// it on first use.
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/system/SystemManager.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

class SystemStorage : public StorageSystem {
public:
    SystemStorage() { Registered<StorageSystem>::Set(this); }
    // Later readers, while the process exits, get the defaults.
    ~SystemStorage() override { Registered<StorageSystem>::Set(nullptr); }
    SystemStorage(const SystemStorage&) = delete;
    SystemStorage& operator=(const SystemStorage&) = delete;

    RegionMetaDataTracker* RegionMetaDataCache() override { return manager().pRegionMetaDataTracker; }
    DiskLBAMetaDataTracker* DiskLBAMetaDataCache() override { return manager().pDiskLBAMetaDataTracker; }
    bool DiskPackLoaded() override { return manager().mDiskPackLoaded; }
    bool ClearDiskRequested() override { return manager().clearDiskRequested(); }
    void PostEvent(const char* text) override
    {
        if (EventLogManager* log = manager().mEventLog) {
            log->PostEvent(text);
        }
    }
    void EvaluateTieringMode() override { manager().evaluateTieringMode(); }
};

SystemStorage storage;

} // namespace
