// The trace switches of the data buffers (group "databuf", type "flow").
#pragma once

#include "ixo/debug/Trace.h"

extern Trace DataTraceDSFlow;
extern Trace DataTraceDBFlow;
extern Trace DataTraceDBVFlow;
extern Trace DataTraceDWFlow;
extern Trace DataTraceALLFlow;

// The switch and the global switch are both on.
inline bool dataTracing(const Trace& trace) { return trace.IsTracing() && Trace::IsEnabled(); }
