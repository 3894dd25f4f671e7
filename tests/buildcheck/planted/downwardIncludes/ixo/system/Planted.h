// Planted: the system manager on the foundation, by a relative path.
#pragma once

#include "../foundation/LockObject.h"
#include "ixo/zonemanager/ZoneManager.h"
