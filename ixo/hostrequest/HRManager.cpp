#include "ixo/hostrequest/HRManager.h"

HRManager* HRManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static HRManager* instance = new HRManager;
    return instance;
}

// No host request is admitted yet, so none was in the last second.
unsigned long HRManager::getIOPS() const { return 0; }
