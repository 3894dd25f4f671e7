#include "ixo/hostrequest/HRManager.h"

HRManager* HRManager::GetInstance()
{
    // Never destroyed: request threads may still count while the process exits.
    static HRManager* instance = new HRManager;
    return instance;
}
