#include "ixo/foundation/IdleMonitor.h"

IdleMonitor* IdleMonitor::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static IdleMonitor* instance = new IdleMonitor;
    return instance;
}

// The calibration that builds the core map is not there yet.
unsigned IdleMonitor::GetCallingCoreId() const { return 0; }
