#include "ixo/system/SystemManager.h"

SystemManager* SystemManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static SystemManager* instance = new SystemManager;
    return instance;
}
