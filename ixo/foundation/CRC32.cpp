// CRC-32 in four variants. All four are the standard reflected CRC-32 with
// other start and final values, so zlib's crc32 computes them; InitCRC still
// fills the shared table.
#include "ixo/foundation/CRC32.h"

#include <zlib.h>

UINT32 CRCTable[256];

namespace {

constexpr UINT32 kPolynomial = 0xEDB88320u;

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

// The standard form inverts the register on the way in and out: handing it
// the inverse of 0 and inverting its result leaves the plain register.
UINT32 GetCRC(const void* buf, UINT32 len) { return ~xcrc32(buf, len, 0xFFFFFFFFu); }

UINT32 GetGPTCRC(const void* buf, UINT32 len) { return xcrc32(buf, len, 0); }

UINT32 getCRC32(const void* buf, UINT32 len) { return xcrc32(buf, len, 0); }

// An empty piece leaves the CRC as it was; zlib would answer 0 for a null one.
UINT32 xcrc32(const void* buf, UINT32 len, UINT32 crc)
{
    if (len == 0) {
        return crc;
    }
    return static_cast<UINT32>(crc32(crc, static_cast<const Bytef*>(buf), len));
}
