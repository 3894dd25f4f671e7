#include "ixo/layout/DataScrubber.h"

DataScrubber* DataScrubber::GetInstance()
{
    // Never destroyed: zone I/O may still ask while the process exits.
    static DataScrubber* instance = new DataScrubber;
    return instance;
}

void DataScrubber::postRegionScrub(UINT16 ld, UINT32 region)
{
    std::lock_guard<std::mutex> guard(mLock);
    mRegionScrubs.push_back({ld, region});
}

std::vector<DataScrubber::RegionScrub> DataScrubber::RegionScrubRequests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mRegionScrubs;
}
