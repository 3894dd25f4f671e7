// A text copied into a fixed-width field as disks and records keep them: a
// shorter text is followed by NUL bytes up to the width, a text of the full
// width has no terminator, a longer one is cut.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

inline void boundedCopy(char* to, const char* from, size_t width)
{
    const size_t length = strnlen(from, width);
    memcpy(to, from, length);
    memset(to + length, 0, width - length);
}

// A fixed-width field read back as a text: up to its first NUL byte, or the
// whole width when it has none.
template <size_t N>
std::string boundedText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}
