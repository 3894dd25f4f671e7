// The zone table's error lines: the zone manager's error trace with the
// source file and line in front.
#pragma once

#include "ixo/zonemanager/ZoneManagerTraces.h"

#define ZT_ERROR(...) ZM_TRACE_LINE(zoneTraceErrorFlow, __VA_ARGS__)
