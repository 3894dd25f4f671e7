// The answers of the host request handling and the freed-space reclaim to
// the write journal below them, registered when the process image loads.
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/hostrequest/XcopyCommand.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/writejournal/J1Neighbours.h"

namespace {

// Each override looks up its manager at the call, so registration at image load needs none of
// them; ParseXcopyCommand alone goes to a free function.
class SystemJ1Neighbours : public Registration<J1Neighbours> {
public:
    void ReleaseRequest(ClientRequest& request) override { TopEnd::GetInstance()->ReleaseRequest(request); }
    void PartitionsCheckAndAdjust(ClientRequest& request) override
    {
        BitmapBlockUpdatesMonitor::GetInstance()->PartitionsCheckAndAdjust(request);
    }
    void AllocBlockCheck(ClientRequest& request) override
    {
        BitmapBlockUpdatesMonitor::GetInstance()->AllocBlockCheck(request);
    }
    UINT8 ScavengerTick() override { return ScavengerTicker::GetInstance()->tick8(); }
    bool SynchronousModeSet() override { return TopEnd::GetInstance()->SynchronousModeSet(); }
    bool OneAtATimeModeSet() override { return TopEnd::GetInstance()->OneAtATimeModeSet(); }
    UINT32 RequestsAdmitted() override { return HRManager::GetInstance()->getRequestsAdmitted(); }
    StatusCode ParseXcopyCommand(const UINT8* list, UINT32 length, xcopyRequest& request) override
    {
        // The leading :: is needed: inside the class the plain name finds this member, which hides
        // the free function.
        return ::ParseXcopyCommand(list, length, &request);
    }
    bool QueueXcopy(xcopyRequest& request) override
    {
        CopyManager* copies = CopyManager::GetInstance();
        // Counted before the send, because once the request is queued another thread could finish
        // it and take its blocks off a total that never included them.
        copies->AddUnprocessedCapacity(request.dstNumBlks);
        if (copies->SendRequest(&request)) {
            return true;
        }
        // A refused request takes back exactly what it added: 2048 blocks go on and come off
        // again, and the caller gets false.
        copies->RemoveUnprocessedCapacity(request.dstNumBlks);
        return false;
    }
};

// Never destroyed: the journal releases tags for the life of the process.
SystemJ1Neighbours* const neighbours = new SystemJ1Neighbours;

} // namespace
