// The lines of the booted unit's thread-priority dump
// ("ixo dumpThreadPriorities verbose").
#pragma once

#include <regex>
#include <string>

namespace systemtest {

// The line of `thread` in a thread-priority dump, "" when none.
inline std::string priorityLineOf(const std::string& dump, const std::string& thread)
{
    std::smatch match;
    const std::regex line(" Thread \\(0x[0-9a-f]{8}\\) '" + thread + "' [^\n]*\n");
    return std::regex_search(dump, match, line) ? match.str() : "";
}

} // namespace systemtest
