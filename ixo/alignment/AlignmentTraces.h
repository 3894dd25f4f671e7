// The trace switches of freed-space reclaim that the host LBA alignment
// writes too. They live here, below reclaim, so that both reach them.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace csTraceAllInfo;
extern Trace csTraceAllError;
extern Trace csTraceVrbmFlow;
