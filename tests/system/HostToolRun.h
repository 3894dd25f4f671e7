// zelko-host's run on a booted unit from a system test, as a user runs it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/zelko-host/HostArguments.h"
#include "tools/zelko-host/HostTool.h"

namespace systemtest {

// zelko-host on the unit of `state`: its exit status, its output in `out`.
inline int runHostTool(zelko::hosttool::HostArguments arguments, const std::string& state, std::string* out)
{
    arguments.state = state;
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    const int status = zelko::hosttool::runHostTool(arguments, stream, stream);
    fclose(stream);
    *out = std::string(text, size);
    free(text);
    return status;
}

} // namespace systemtest
