#include "ixo/hostrequest/TopEnd.h"

#include "ixo/cat/CATManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/ClientRequest.h"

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

void TopEnd::PushToReadQueue(HostRequest* request, _readahead_element& readahead)
{
    // Without the queue no thread would ever read a request handed here.
    IXO_ASSERT("!request", request == nullptr);
    IOTracker iot(IOTracker::READ);
    iot.mFlags |= IOTracker::kHostRead;
    CATManager::GetInstance()->ReadAhead(readahead, iot);
}

void TopEnd::ReleaseRequest(ClientRequest& request)
{
    // A request the transport answered early (RESP) is never answered again.
    if ((request.flags & (ClientRequest::HOLD | ClientRequest::RESP)) == 0) {
        request.flags |= ClientRequest::HOLD;
        // TODO(hostrequest): answer through HRManager::putResponse, fast path false.
    }
    // TODO(hostrequest): hand the request back through HRManager::releaseRequest.
}

void TopEndDiags(std::ostream&) {}
