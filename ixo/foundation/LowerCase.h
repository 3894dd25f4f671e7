// Case-blind text helpers of the console: the standard tolower, one byte at a
// time, as the listings sort and search.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

inline char lowerByte(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

inline std::string lowerCopy(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerByte);
    return lower;
}

// True when the lower-cased a sorts before the lower-cased b, comparing
// unsigned bytes as zero-terminated strings do.
inline bool lowerLess(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char l, char r) {
        return static_cast<unsigned char>(lowerByte(l)) < static_cast<unsigned char>(lowerByte(r));
    });
}
