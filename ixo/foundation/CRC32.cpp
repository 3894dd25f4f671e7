// CRC-32 over one shared table.
#include "ixo/foundation/CRC32.h"

UINT32 CRCTable[256];

namespace {

constexpr UINT32 kPolynomial = 0xEDB88320u;

UINT32 takeIn(UINT32 reg, const void* buf, UINT32 len)
{
    const auto* p = static_cast<const unsigned char*>(buf);
    for (UINT32 i = 0; i < len; ++i) {
        reg = CRCTable[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    }
    return reg;
}

} // namespace

void InitCRC()
{
    for (UINT32 n = 0; n < 256; ++n) {
        UINT32 c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        }
        CRCTable[n] = c;
    }
}

UINT32 GetCRC(const void* buf, UINT32 len) { return takeIn(0, buf, len); }

UINT32 GetGPTCRC(const void* buf, UINT32 len) { return xcrc32(buf, len, 0); }

UINT32 getCRC32(const void* buf, UINT32 len) { return xcrc32(buf, len, 0); }

UINT32 xcrc32(const void* buf, UINT32 len, UINT32 crc) { return ~takeIn(~crc, buf, len); }
