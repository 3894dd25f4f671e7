#include "ixo/layout/Defragmenter.h"

#include "ixo/foundation/Trace.h"

Trace DefragTraceFlow("defrag", "info", "flow", false);

Defragmenter* Defragmenter::GetInstance()
{
    // Never destroyed: the snapshot thread may still put requests while the process exits.
    static Defragmenter* instance = new Defragmenter;
    return instance;
}

void Defragmenter::PutTargetedDefrag(const TargetedDefrag& request, bool)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mPut.size() == kKeptRequests) {
        mPut.pop_front();
    }
    mPut.push_back(request);
}

std::vector<Defragmenter::TargetedDefrag> Defragmenter::TargetedDefragRequests() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return {mPut.begin(), mPut.end()};
}

BgSched::BackgroundProcess* Defragmenter::AbortAndPauseDefragmenter()
{
    TRACE(DefragTraceFlow) << "Defrag: Clearing scan resume point" << std::endl;
    BgSched::BackgroundProcess* process = nullptr;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mScanResumeLba = 0;
        process = mProcess;
    }
    TRACE(DefragTraceFlow) << "Defrag: Pausing Defragmenter" << std::endl;
    if (process != nullptr) {
        BgSched::GetInstance()->halt(process);
    }
    return process;
}

void Defragmenter::Dump(std::ostream& os) const { os << "   idle" << std::endl; }
