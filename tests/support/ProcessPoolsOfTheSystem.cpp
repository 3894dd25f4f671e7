// The process's pools in a program of the whole process: the system
// manager's construction makes every pool, the base's first.
#include "ixo/system/SystemManager.h"
#include "tests/support/DataBufferPools.h"

void databufferpools::makeProcessPools() { SystemManager::GetInstance(); }
