#include "ixo/foundation/IdleMonitor.h"

// The calibration that builds the core map is not there yet.
unsigned IdleMonitor::GetCallingCoreId() { return 0; }
