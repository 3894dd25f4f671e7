// The region layer for the journal's atomicity test: the region manager and
// the system manager's region metadata cache, registered before start-up.
#include "ixo/foundation/Registration.h"
#include "ixo/metajournal/J2TestRegions.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/system/SystemManager.h"

namespace {

class RegionsForJ2Test : public Registration<J2TestRegions> {
public:
    StatusCode AllocateRegion(UINT16 ld, UINT32& region, IOTracker& iot) override
    {
        // Metadata regions: the test's units are journalled metadata.
        return RegionManager::GetInstance()->AllocateRegions(ld, 1, &region, true, iot);
    }
    StatusCode FreeRegion(UINT16 ld, UINT32 region, IOTracker& iot) override
    {
        return RegionManager::GetInstance()->FreeRegions(ld, 1, &region, iot);
    }
    StatusCode IsAllocated(UINT16 ld, UINT32 region, bool& allocated, IOTracker& iot) override
    {
        return RegionManager::GetInstance()->IsAllocated(ld, region, allocated, iot);
    }
    StatusCode ReadThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot) override
    {
        RegionMetaDataTracker* cache = regionCache();
        return cache == nullptr ? StatusCode(StatusCode::NotExecuted)
                                : cache->ReadThroughCache(ld, region, offset, window, iot);
    }
    StatusCode WriteThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window, IOTracker& iot) override
    {
        RegionMetaDataTracker* cache = regionCache();
        return cache == nullptr ? StatusCode(StatusCode::NotExecuted)
                                : cache->WriteThroughCache(ld, region, offset, window, iot);
    }

private:
    // Made at start-up, before any pack loads.
    static RegionMetaDataTracker* regionCache() { return SystemManager::GetInstance()->pRegionMetaDataTracker; }
};

// Never destroyed: a test thread may still ask while the process exits.
RegionsForJ2Test* const registered = new RegionsForJ2Test;

} // namespace
