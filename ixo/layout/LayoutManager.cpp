#include "ixo/layout/LayoutManager.h"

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
