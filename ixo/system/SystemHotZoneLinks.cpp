// The answers of the CAT and the defragmenter to the hot-zone hints below
// them, registered when the process image loads; each reaches its manager
// through GetInstance, which makes it on first use.
#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Registration.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/zonetable/HotZoneNeighbours.h"

namespace {

class SystemHotZoneNeighbours : public Registration<HotZoneNeighbours> {
public:
    void PopulateBfcSetup(PopulateBfcLookup_t*& table, unsigned long& count) override
    {
        CATManager::GetInstance()->GetCATLookupTable().PopulateBfcSetup(table, count);
    }
    UINT64 HostSectorsPerCatSector() override
    {
        return CATLookupTable::SectorsPerCluster() * CATLookupTable::kCatEntriesPerSector;
    }
    void PutTargetedDefrag(UINT32 lun, UINT64 start, UINT64 end, UINT32 flags) override
    {
        Defragmenter::GetInstance()->PutTargetedDefrag({lun, start, end, flags}, false);
    }
};

// Never destroyed: the snapshot thread may still ask while the process exits.
SystemHotZoneNeighbours* const neighbours = new SystemHotZoneNeighbours;

} // namespace
