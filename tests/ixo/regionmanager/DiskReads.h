// The disk reads a slot's request log shows, for tests that check what a
// cache fetched from the disk.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace diskreads {

// Each read as "first+count", both in hexadecimal as the kernel logs them.
inline std::vector<std::string> readsIn(const std::string& log)
{
    static const std::regex read(R"(DISK_SG_READ_CMD +; StartLBA = 0x0*([0-9A-F]+); LBA Count = 0x0*([0-9A-F]+))");
    std::vector<std::string> reads;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), read); it != std::sregex_iterator(); ++it) {
        reads.push_back((*it)[1].str() + "+" + (*it)[2].str());
    }
    return reads;
}

} // namespace diskreads
