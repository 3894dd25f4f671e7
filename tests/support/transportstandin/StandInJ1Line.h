// The line the stand-in's "tsJ1" shows the J1 pools' free buffers in, and
// the "tsJ1Back" command that waits until as many are free again: what a
// test or benchmark reads at boot and waits for once the journal drained.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace standin {

inline constexpr const char* kJ1FreePrefix = "standin: J1 free trans=";
// Printed as is; read back, its newline matches none as well.
inline constexpr const char* kJ1FreeFormat = "standin: J1 free trans=%u bulk=%u\n";

// "tsJ1Back" for the buffers `line` shows free, waiting at most `seconds`;
// none when `line` is not a "tsJ1" line.
inline std::optional<std::string> j1BackCommand(const std::string& line, long seconds)
{
    unsigned trans = 0;
    unsigned bulk = 0;
    if (std::sscanf(line.c_str(), kJ1FreeFormat, &trans, &bulk) != 2) {
        return std::nullopt;
    }
    return "tsJ1Back " + std::to_string(trans) + " " + std::to_string(bulk) + " " + std::to_string(seconds);
}

} // namespace standin
