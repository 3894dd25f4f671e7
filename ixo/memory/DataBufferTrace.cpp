/*
 * Defines the data buffers' trace switches; only DataTraceALLFlow passes true as its last
 * argument.
 */
#include "ixo/memory/DataBufferTrace.h"

Trace DataTraceDSFlow("databuf", "ds", "flow", false);
Trace DataTraceDBFlow("databuf", "db", "flow", false);
Trace DataTraceDBVFlow("databuf", "dbv", "flow", false);
Trace DataTraceDWFlow("databuf", "dw", "flow", false);
Trace DataTraceALLFlow("databuf", "all", "flow", true);
