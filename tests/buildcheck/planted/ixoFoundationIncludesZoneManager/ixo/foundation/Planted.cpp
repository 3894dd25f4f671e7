// Planted: the foundation reaching up into the zone manager, by a relative path.
#pragma once

#include "../zonemanager/ZoneManager.h"
