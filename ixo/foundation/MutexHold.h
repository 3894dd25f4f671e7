// Holds a plain mutex handle for the length of a scope.
#pragma once

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Uncopyable.h"

class MutexHold : private Uncopyable {
public:
    explicit MutexHold(SEM_ID mutex) : mMutex(mutex) { vxworks_lock(mMutex); }
    ~MutexHold() { vxworks_unlock(mMutex); }

private:
    SEM_ID mMutex;
};
