// The CAT's and the host request handler's answers to the host LBA cache
// below them, registered when the process image loads.
#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/HostLbaNeighbours.h"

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
    UINT32 ReadsAnsweredAtOnce() override { return TopEnd::GetInstance()->readsAnswered; }
    void ClearReadsAnsweredAtOnce() override { TopEnd::GetInstance()->readsAnswered = 0; }
    UINT64 HandlerThreadReads() override
    {
        UINT64 reads = 0;
        for (const TopEnd::HRHThreadState& state : TopEnd::GetInstance()->mThreadStates) {
            reads += state.GetIOReadCount();
        }
        return reads;
    }
};

// Never destroyed: host threads may still ask while the process exits.
SystemHostLbaNeighbours* const neighbours = new SystemHostLbaNeighbours;

} // namespace
