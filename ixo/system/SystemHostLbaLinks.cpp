// The CAT's answers to the host LBA cache below it, registered when the
// process image loads.
#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Registration.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/system/SystemManager.h"

namespace {

class SystemHostLbaNeighbours : public Registration<HostLbaNeighbours> {
public:
    CATManager* CatManager() override { return CATManager::GetInstance(); }
    bool LunMaxLba(CATManager& cat, UINT32 lun, UINT64& maxLba) override
    {
        CATLookupTable& table = cat.GetCATLookupTable();
        if (table.catZoneInfoData == nullptr || lun >= table.Header().maxLuns) {
            return false;
        }
        maxLba = table.GetMaxLbaSupported(lun);
        return true;
    }
    HostLbaTracker* Tracker() override { return SystemManager::GetInstance()->pHostLbaCacheTracker; }
};

// Never destroyed: host threads may still ask while the process exits.
SystemHostLbaNeighbours* const neighbours = new SystemHostLbaNeighbours;

} // namespace
