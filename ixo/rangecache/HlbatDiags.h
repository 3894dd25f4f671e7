// The host LBA cache's diagnostic handler "HLBATracker": the tracker's dump
// and, as contexts, the read-aheads in flight.
#pragma once

#include "ixo/foundation/DiagnosticHandler.h"

extern DiagnosticHandler HLBATrackerDiagnosticsHandler;
