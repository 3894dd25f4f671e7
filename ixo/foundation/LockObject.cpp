#include "ixo/foundation/LockObject.h"

#include "ixo/foundation/Semaphores.h"

bool LockObjectBase::bypass = false;

Mutex& GetProtectionLock()
{
    static Mutex* protection = new Mutex("lLockProtection");
    return *protection;
}
