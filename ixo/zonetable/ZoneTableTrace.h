// The zone table's trace lines: error lines on the zone error trace with
// the source file and line in front, and console lines.
#pragma once

#include "ixo/debug/Trace.h"

// The "zonemanager" switches the zone table writes to.
extern Trace zoneTraceErrorFlow;
extern Trace zoneTraceVRBMFlow;
extern Trace zoneTraceVRBHFlow;

// printf-style, on zoneTraceErrorFlow, as "<file>:<line> <text>".
void zoneTableErrorLine(const char* file, unsigned int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define ZT_ERROR(...) zoneTableErrorLine(__FILE__, __LINE__, __VA_ARGS__)
