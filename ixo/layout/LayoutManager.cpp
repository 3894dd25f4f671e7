#include "ixo/layout/LayoutManager.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/Registration.h"
#include "ixo/foundation/Trace.h"
#include "ixo/layout/DataScrubber.h"
#include "ixo/layout/LayoutNeighbours.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneRelayout.h"

LayoutManager* LayoutManager::GetInstance()
{
    // Never destroyed: disk changes may still post while the process exits.
    static LayoutManager* instance = new LayoutManager;
    return instance;
}

void LayoutManager::post(Request request)
{
    std::lock_guard<std::mutex> guard(mLock);
    mRequests.push_back(request);
}

std::vector<LayoutManager::Request> LayoutManager::PendingRequests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mRequests;
}

StatusCode LayoutManager::InitiateBackgroundPatch(unsigned long zone, unsigned long zoneOffset, unsigned int dataCopy,
                                                  IOTracker& iot)
{
    ZoneManager* zm = ZoneManager::GetInstance();
    if (InLabMode() != 0) {
        IXO_ASSERT("zm.m_zone_table_lock.OwnsLock()", zm->m_zone_table_lock.OwnsLock());
    }
    coutTrace << "Triggering background LayoutManager patch, Zone=" << zone << " ZoneOffset=" << zoneOffset
              << " dataCopy=" << dataCopy << std::endl;
    UINT16 ld = 0;
    UINT32 region = 0;
    const StatusCode marked = zm->MarkRegionUnusable(zone, zoneOffset, dataCopy, ld, region, iot);
    if (marked.failed()) {
        return marked;
    }
    DataScrubber::GetInstance()->postRegionScrub(ld, region);
    coutTrace << "Requesting restart of relayout due to InitiateBackgroundPatch()" << std::endl;
    std::lock_guard<std::mutex> guard(mLock);
    mPatches.push_back({zone, zoneOffset, dataCopy});
    return StatusCode::Success;
}

std::vector<LayoutManager::PatchRequest> LayoutManager::PatchRequests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mPatches;
}

UINT32 LayoutManager::GetTransTierAvgTemp()
{
    const std::vector<UINT32> zones = layoutNeighbours().TransTierZones();
    if (zones.empty()) {
        return 0;
    }
    // Without the zone table's lock: a pool adding a zone asks while its
    // transaction holds the lock, and a temperature is a statistic.
    const ZoneTable& table = ZoneManager::GetInstance()->GetZoneTable();
    UINT64 total = 0;
    for (const UINT32 zone : zones) {
        ZoneTable::ZoneTableEntry entry;
        if (table.RawLookupZone(zone, entry).ok()) {
            total += entry.GetSmallIOCount();
        }
    }
    return static_cast<UINT32>(total / zones.size());
}

StatusCode LayoutManager::UpdateRepairData(unsigned long, unsigned long, DataWindow&, IOTracker&)
{
    return StatusCode::Success;
}

namespace {

// The layout manager's answers to the zone layers below it, registered when
// the process image loads; each makes the layout manager on first use.
// TODO(layout): the repair-overlap interlock (Enter/LeaveRepairOverlap);
// nothing is repaired yet, so it holds nothing.
class LayoutRelayout : public Registration<ZoneRelayout> {
public:
    void InitiateBackgroundRepair() override { LayoutManager::GetInstance()->InitiateBackgroundRepair(); }
    StatusCode InitiateBackgroundPatch(unsigned long zone, unsigned long zoneOffset, unsigned int dataCopy,
                                       IOTracker& iot) override
    {
        return LayoutManager::GetInstance()->InitiateBackgroundPatch(zone, zoneOffset, dataCopy, iot);
    }
    StatusCode UpdateRepairData(unsigned long zone, unsigned long zoneOffset, DataWindow& window,
                                IOTracker& iot) override
    {
        return LayoutManager::GetInstance()->UpdateRepairData(zone, zoneOffset, window, iot);
    }
    bool RelayoutInProgress() override { return LayoutManager::GetInstance()->mRelayoutInProgress != 0; }
};

// Never destroyed: the layers below may still ask while the process exits.
LayoutRelayout* const relayout = new LayoutRelayout;

} // namespace
