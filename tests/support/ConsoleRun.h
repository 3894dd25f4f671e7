// Runs command lines through the console registry as the debug request
// threads do, with the words given one by one.
#pragma once

#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ixo/foundation/ConsoleCommand.h"

namespace consoletest {

// A command line's words as modifiable zero-terminated texts.
class Words {
public:
    Words(std::initializer_list<std::string> words) : Words(std::vector<std::string>(words)) {}
    explicit Words(std::vector<std::string> words) : mText(std::move(words))
    {
        for (std::string& word : mText) {
            mPointers.push_back(word.data());
        }
        mPointers.push_back(nullptr);
    }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;

    int argc() const { return static_cast<int>(mText.size()); }
    char** argv() { return mPointers.data(); }

private:
    std::vector<std::string> mText;
    std::vector<char*> mPointers;
};

struct Run {
    int result;
    std::string output;
};

inline Run run(std::vector<std::string> words)
{
    Words line(std::move(words));
    std::ostringstream out;
    int result = ConsoleCommand::ExecuteCommand(line.argc(), line.argv(), out);
    return {result, out.str()};
}

// The output with the time of the "Executing command" line replaced by TIME;
// a time in any other format stays and shows in the comparison.
inline std::string withoutTime(const std::string& output)
{
    static const std::regex stamp(R"(^(Executing command '[^']*' @ )[A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} )"
                                  R"(\d{2}:\d{2}:\d{2} \d{4}\n)");
    return std::regex_replace(output, stamp, "$1TIME\n", std::regex_constants::format_first_only);
}

// What a command printed after its "Executing command" line.
inline std::string body(const std::string& output)
{
    size_t end = output.find('\n');
    return output.starts_with("Executing command '") && end != std::string::npos ? output.substr(end + 1) : output;
}

} // namespace consoletest
