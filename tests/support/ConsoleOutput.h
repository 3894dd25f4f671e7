// What code under test prints on the console (the program's standard
// output), and its lines.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace testconsole {

inline std::string consoleOf(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each text is found in the output after the one before it.
inline void expectInOrder(const std::string& out, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& text : texts) {
        size_t found = out.find(text, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing after position " << at << ": " << text << "\n" << out;
            return;
        }
        at = found;
    }
}

} // namespace testconsole
