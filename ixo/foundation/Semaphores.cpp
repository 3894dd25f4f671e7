#include "ixo/foundation/Semaphores.h"

#include "ixo/foundation/ThreadPriority.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kInfrastructurePriority = 89;

} // namespace

// A thread with a priority record waits inside a code section at 89, so
// that an inheritance or a new base priority that arrives during the wait
// is kept when the wait ends; a thread without one sets and restores its
// priority itself.
void waitAtInfrastructureLevel(void (*wait)(void*), void* mutex)
{
    if (ThreadPriority::GetInstance()->HasRecord(vx::taskIdSelf())) {
        int priority = kInfrastructurePriority;
        vxworks_code_path_priority_start(&priority);
        wait(mutex);
        vxworks_code_path_priority_end(&priority);
        return;
    }
    int priority = 0;
    taskPrioritySelfGetSc(&priority);
    if (priority <= kInfrastructurePriority) {
        wait(mutex);
        return;
    }
    taskPrioritySelfSetSc(kInfrastructurePriority);
    wait(mutex);
    taskPrioritySelfSetSc(priority);
}
