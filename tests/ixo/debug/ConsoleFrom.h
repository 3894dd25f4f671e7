// What the console showed from the line holding a given text on: the
// process's first command also shows the start-up of the services it
// reaches, which a command's own output should not be compared with.
#pragma once

#include <string>

namespace consoletest {

inline std::string consoleFrom(const std::string& console, const std::string& text)
{
    size_t found = console.find(text);
    if (found == std::string::npos) {
        return console;
    }
    size_t lineEnd = console.rfind('\n', found);
    return lineEnd == std::string::npos ? console : console.substr(lineEnd + 1);
}

} // namespace consoletest
