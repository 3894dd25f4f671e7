#include "ixo/hostrequest/CopyManager.h"

#include "ixo/foundation/Assert.h"

CopyManager* CopyManager::GetInstance()
{
    // Never destroyed: the intake may queue while the process exits.
    static CopyManager* instance = new CopyManager;
    return instance;
}

CopyManager::CopyManager() : mRequestQueue(vx::msgQCreate(kQueueDepth, sizeof(xcopyRequest*), vx::MSG_Q_FIFO))
{
    QV_ASSERT(mRequestQueue != nullptr);
}

bool CopyManager::SendRequest(xcopyRequest* request)
{
    return vx::msgQSend(mRequestQueue, reinterpret_cast<const char*>(&request), sizeof request, NO_WAIT,
                        vx::MSG_PRI_NORMAL) == OK;
}

xcopyRequest* CopyManager::ReceiveRequest(int timeoutTicks)
{
    xcopyRequest* request = nullptr;
    if (vx::msgQReceive(mRequestQueue, reinterpret_cast<char*>(&request), sizeof request, timeoutTicks) !=
        static_cast<ssize_t>(sizeof request)) {
        return nullptr;
    }
    return request;
}
