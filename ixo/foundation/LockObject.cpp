#include "ixo/foundation/LockObject.h"

bool LockObjectBase::bypass = false;
