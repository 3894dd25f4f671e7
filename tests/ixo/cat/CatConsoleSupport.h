// The CAT's console commands as the tests run them: a command line's
// result and what it printed after its echo, and the texts they look for.
#pragma once

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vx/vxTypes.h"
#include "tests/support/ConsoleRun.h"

namespace catconsole {

struct Reply {
    int result;
    std::string text;
};

inline Reply reply(const std::vector<std::string>& words)
{
    const consoletest::Run ran = consoletest::run(words);
    return {ran.result, consoletest::body(ran.output)};
}

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// "0x" and 16 zero-filled hex digits.
inline std::string hex16(UINT64 value)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(16) << std::setfill('0') << value;
    return text.str();
}

} // namespace catconsole
