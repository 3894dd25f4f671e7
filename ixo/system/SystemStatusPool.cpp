#include "ixo/system/SystemStatusPool.h"

SystemStatusPool* SystemStatusPool::GetInstance()
{
    static SystemStatusPool instance;
    return &instance;
}
