#include "platform/vx/taskPendLib.h"

#include <cerrno>

#include "platform/vx/Semaphore.h"
#include "platform/vx/TaskControl.h"

namespace vx {

STATUS taskPendInfoGet(TASK_ID tid, TASK_PEND_INFO* info)
{
    detail::TcbPtr task = detail::tcbFind(tid == 0 ? taskIdSelf() : tid);
    if (!task) {
        errno = S_objLib_OBJ_ID_ERROR;
        return ERROR;
    }
    *info = TASK_PEND_INFO{TASK_PEND_NONE, nullptr, nullptr};
    detail::Semaphore* sem = task->pendSem.load(std::memory_order_acquire);
    if (sem == nullptr) {
        return OK;
    }
    // Semaphores and queues are recycled, never freed: a wait that ends
    // meanwhile leaves a stale but readable answer.
    const void* owner = sem->pendOwner();
    if (owner == nullptr) {
        info->kind = TASK_PEND_SEM;
        info->semId = sem;
        return OK;
    }
    info->kind = sem->pendOwnerKind();
    info->msgQId = static_cast<MSG_Q_ID>(const_cast<void*>(owner));
    return OK;
}

} // namespace vx
