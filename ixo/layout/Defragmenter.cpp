#include "ixo/layout/Defragmenter.h"

Defragmenter* Defragmenter::GetInstance()
{
    // Never destroyed: the snapshot thread may still put requests while the process exits.
    static Defragmenter* instance = new Defragmenter;
    return instance;
}

void Defragmenter::PutTargetedDefrag(const TargetedDefrag& request, bool)
{
    std::lock_guard<std::mutex> guard(mLock);
    mPut.push_back(request);
}

std::vector<Defragmenter::TargetedDefrag> Defragmenter::TargetedDefragRequests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mPut;
}
