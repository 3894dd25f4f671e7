// Holds a plain mutex handle, or a pooled Mutex, for the length of a scope.
#pragma once

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/Uncopyable.h"

class MutexHold : private Uncopyable {
public:
    explicit MutexHold(SEM_ID mutex) : mMutex(mutex) { vxworks_lock(mMutex); }
    // The pooled mutex's Lock and Unlock are these calls on its semaphore.
    explicit MutexHold(Mutex& mutex) : MutexHold(mutex.semId) {}
    ~MutexHold() { vxworks_unlock(mMutex); }

private:
    SEM_ID mMutex;
};
