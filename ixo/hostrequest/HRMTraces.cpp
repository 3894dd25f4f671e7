#include "ixo/hostrequest/HRMTraces.h"

// TODO(transport): the other host request trace switches.
Trace HRMTraceErrorFlow("hrm", "error", "flow", true);
