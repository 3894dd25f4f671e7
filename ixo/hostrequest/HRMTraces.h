// The host request traces shared by the request manager and the transports
// above it.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace HRMTraceErrorFlow;
