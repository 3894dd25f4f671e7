#include "ixo/reclaim/ClusterScavenger.h"

#include "ixo/foundation/Assert.h"

ClusterScavenger* ClusterScavenger::GetInstance()
{
    // Never destroyed: a deletion may still resume it while the process exits.
    static ClusterScavenger* instance = new ClusterScavenger;
    return instance;
}

void ClusterScavenger::Stop()
{
    std::lock_guard<std::mutex> guard(mLock);
    ++mStopCount;
}

void ClusterScavenger::Resume()
{
    std::lock_guard<std::mutex> guard(mLock);
    QV_ASSERT(mStopCount != 0);
    --mStopCount;
}

bool ClusterScavenger::IsStopped() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mStopCount != 0;
}
