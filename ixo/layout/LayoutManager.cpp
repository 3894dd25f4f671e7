#include "ixo/layout/LayoutManager.h"

#include "ixo/foundation/Trace.h"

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
                                                  IOTracker&)
{
    coutTrace << "Triggering background LayoutManager patch, Zone=" << zone << " ZoneOffset=" << zoneOffset
              << " dataCopy=" << dataCopy << std::endl;
    std::lock_guard<std::mutex> guard(mLock);
    mPatches.push_back({zone, zoneOffset, dataCopy});
    return StatusCode::Success;
}

std::vector<LayoutManager::PatchRequest> LayoutManager::PatchRequests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mPatches;
}

StatusCode LayoutManager::UpdateRepairData(unsigned long, unsigned long, DataWindow&, IOTracker&)
{
    return StatusCode::Success;
}

LayoutManager::AvoidRepairOverlapInstance::AvoidRepairOverlapInstance(LayoutManager*, unsigned long, unsigned long,
                                                                      DataWindow&)
{
}
