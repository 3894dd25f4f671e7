// The build's version numbers. Their raw form stamps the event logs' and
// the binary diagnostics' headers; the system manager's reports show them
// with the build's date.
#pragma once

#include <string>

namespace version {

constexpr const char* kProductVersion = "4.2.3";
constexpr int kMajorVersion = 14;
constexpr int kMinorVersion = 53;
constexpr const char* kBuildNumber = "116068";
constexpr const char* kBuildDate = "Apr 15 2021";
constexpr const char* kBuildTime = "07:43:11";

// Major, minor and build number with the product version in parentheses.
std::string rawSoftwareVersion();

} // namespace version
