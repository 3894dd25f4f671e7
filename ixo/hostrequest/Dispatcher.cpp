#include "ixo/hostrequest/Dispatcher.h"

#include "ixo/foundation/ThreadPriority.h"
#include "platform/vx/taskLib.h"

Dispatcher* Dispatcher::GetInstance()
{
    // Never destroyed: workers may still ask for it while the process exits.
    static Dispatcher* instance = new Dispatcher;
    return instance;
}

// The lists themselves are not there yet: with nobody listed ahead, the
// caller takes `priority` and gives the processor to the threads of equal
// urgency before it goes on.
void Dispatcher::PerCpuWorkerList::AddToWorkerList(unsigned long /*core*/, int priority, long /*timeSlice*/)
{
    vxworks_task_priority_set(vx::taskIdSelf(), priority);
    vx::taskDelay(0);
}

void Dispatcher::PerCpuWorkerList::RemoveFromWorkerList(unsigned long /*core*/, int priority)
{
    vxworks_task_priority_set(vx::taskIdSelf(), priority);
}
