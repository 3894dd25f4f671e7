// The CAT's and the host request handler's answers to the host LBA cache
// below them, registered when the process image loads.
#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/TopEnd.h"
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
    HostLbaTracker* Tracker() override { return SystemManager::GetInstance()->pHostLbaCacheTracker; }
    void TopEndDiags(std::ostream& os) override { ::TopEndDiags(os); }
    void PushToReadQueue(_readahead_element& readahead) override
    {
        // Before start-up has made the queue no read thread would take it.
        TopEnd& topEnd = *TopEnd::GetInstance();
        if (topEnd.ReadQueueReady()) {
            topEnd.PushToReadQueue(nullptr, readahead);
        }
    }
};

// Never destroyed: host threads may still ask while the process exits.
SystemHostLbaNeighbours* const neighbours = new SystemHostLbaNeighbours;

} // namespace
