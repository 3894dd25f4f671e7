// A text without the blanks at either end, as the line parsers of the
// shell, the board and the disk models read their entries.
#pragma once

#include <string>
#include <string_view>

namespace vx {

inline std::string trimmed(std::string_view text, std::string_view blanks = " \t\r\n")
{
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return std::string();
    }
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

} // namespace vx
