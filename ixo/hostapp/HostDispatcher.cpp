#include "ixo/hostapp/HostDispatcher.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/rangecache/ClientRequest.h"

namespace {

constexpr int kWaitingPriority = 113;

// The command and parameter blocks go back to their pools before the
// answer: only the reply stays with the request.
void releaseWriteStore(ClientRequest& request)
{
    if (request.writeStore != nullptr) {
        request.writeStore->DecRef();
        request.writeStore = nullptr;
    }
}

} // namespace

int HostDispatcher()
{
    HAManager& ham = *HAManager::GetInstance();
    HRManager& hrm = *HRManager::GetInstance();
    Dispatcher::PerCpuWorkerList& workers = Dispatcher::GetInstance()->mWorkerList;
    const unsigned long core = IdleMonitor::GetInstance()->GetCallingCoreId();
    const long agingTicks = cached_sysclk_rate_get();
    workers.AddToWorkerList(core, HAManager::kMgmtThreadPriority, agingTicks);
    for (;;) {
        int waiting = kWaitingPriority;
        vxworks_code_path_priority_start(&waiting);
        workers.RemoveFromWorkerList(core, HAManager::kMgmtThreadPriority);
        ClientRequest* request = hrm.getMgmtRequest();
        workers.AddToWorkerList(core, HAManager::kMgmtThreadPriority, agingTicks);
        vxworks_code_path_priority_end(&waiting);
        if (request == nullptr) {
            continue;
        }
        IXO_ASSERT("req.isMgmt ()", request->isMgmt());
        IXO_ASSERT("req.isValid ()", (request->flags & ClientRequest::VALID) != 0);
        request->status = ham.ProcessMgmtReq(*request);
        releaseWriteStore(*request);
        hrm.putResponse(*request, false);
        // TODO(hostapp): complete a transport change that the request's
        // operation left pending, once the reply has gone.
    }
}
