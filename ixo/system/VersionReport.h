// How the storage process identifies its build: the product version the
// user sees, the raw software version kept in event-log and diagnostics
// headers, the full version line, the lab-mode state and the list of build
// features, printed at start-up and by the console commands "version",
// "labmode" and "features".
#pragma once

#include <ostream>

#include "ixo/eventlog/SoftwareVersion.h"

// The console handlers; each returns 0.
int ReportDate(int argc, char** argv, std::ostream& out);
int ReportLabMode(int argc, char** argv, std::ostream& out);
int ReportFeatures(int argc, char** argv, std::ostream& out);
