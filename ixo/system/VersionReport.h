// How the storage process identifies its build: the product version the
// user sees, the raw software version kept in event-log and diagnostics
// headers, the full version line, the lab-mode state and the list of build
// features, printed at start-up and by the console commands "version",
// "labmode" and "features".
#pragma once

#include <ostream>

namespace version {

constexpr const char* kProductVersion = "4.2.3";
constexpr int kMajorVersion = 14;
constexpr int kMinorVersion = 53;
constexpr const char* kBuildNumber = "116068";
constexpr const char* kBuildDate = "Apr 15 2021";
constexpr const char* kBuildTime = "07:43:11";

} // namespace version

// The console handlers; each returns 0.
int ReportDate(int argc, char** argv, std::ostream& out);
int ReportLabMode(int argc, char** argv, std::ostream& out);
int ReportFeatures(int argc, char** argv, std::ostream& out);
