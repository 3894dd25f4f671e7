#include "ixo/hostrequest/TopEnd.h"

#include "ixo/foundation/Assert.h"

TopEnd* TopEnd::GetInstance()
{
    // Never destroyed: samplers may still read it while the process exits.
    static TopEnd* instance = new TopEnd;
    return instance;
}

int TopEnd::HRHThreadState::getCurQueueDepth() const
{
    if (mQueue == nullptr) {
        return 0;
    }
    int depth = vx::msgQNumMsgs(mQueue);
    QV_ASSERT_CMP(depth, !=, -1);
    return depth;
}
