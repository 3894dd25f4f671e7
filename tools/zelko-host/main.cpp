// zelko-host: the host computer on a unit's USB cable. It enumerates the
// unit as an operating system does and runs one command over the
// mass-storage transport (see hostUsage).
#include <cstdio>
#include <string>

#include "tools/zelko-host/HostArguments.h"
#include "tools/zelko-host/HostTool.h"

int main(int argc, char** argv)
{
    zelko::hosttool::HostArguments arguments;
    std::string error;
    if (!zelko::hosttool::parseHostArguments(argc, argv, &arguments, &error)) {
        fprintf(stderr, "zelko-host: %s\n%s", error.c_str(), zelko::hosttool::hostUsage(argv[0]).c_str());
        return 2;
    }
    return zelko::hosttool::runHostTool(arguments, stdout, stderr);
}
