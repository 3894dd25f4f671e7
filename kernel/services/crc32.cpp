#include "kernel/services/crc32.h"

#include <mutex>

namespace {

constexpr UINT32 kPolynomial = 0xEDB88320u;

UINT32* crc32Table = nullptr;

UINT32* buildTable()
{
    auto* table = new UINT32[256];
    for (UINT32 n = 0; n < 256; ++n) {
        UINT32 c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

} // namespace

namespace kernelCrc {

void generateCRC32LookupTable()
{
    static std::once_flag built;
    std::call_once(built, [] { crc32Table = buildTable(); });
}

UINT32 getCRC32(const void* buffer, UINT32 length) { return getRunningCRC32(buffer, length, 0); }

UINT32 getRunningCRC32(const void* buffer, UINT32 length, UINT32 previousCrc)
{
    if (length == 0) {
        return previousCrc;
    }
    // A caller that forgot the table gets the right answer rather than garbage.
    generateCRC32LookupTable();
    const auto* p = static_cast<const UINT8*>(buffer);
    UINT32 reg = ~previousCrc;
    for (UINT32 i = 0; i < length; ++i) {
        reg = crc32Table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    }
    return ~reg;
}

} // namespace kernelCrc
