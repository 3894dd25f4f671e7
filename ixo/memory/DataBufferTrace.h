// The trace switches of the data buffers (group "databuf", type "flow"),
// and what the buffer and pool code's trace lines share.
#pragma once

#include <ostream>

#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"

extern Trace DataTraceDSFlow;
extern Trace DataTraceDBFlow;
extern Trace DataTraceDBVFlow;
extern Trace DataTraceDWFlow;
extern Trace DataTraceALLFlow;

// The switch and the global switch are both on.
inline bool dataTracing(const Trace& trace) { return trace.IsTracing() && Trace::IsEnabled(); }

// "[thread] ": the buffer code's lines begin with the calling thread's name.
inline std::ostream& threadPrefix(std::ostream& os) { return os << "[" << selfThreadName() << "] "; }
