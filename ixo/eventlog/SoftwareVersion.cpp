/*
 * Joins the version constants into one string: "14.53.116068(4.2.3)".
 */
#include "ixo/eventlog/SoftwareVersion.h"

std::string version::rawSoftwareVersion()
{
    return std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion) + "." + kBuildNumber + "(" +
           kProductVersion + ")";
}
