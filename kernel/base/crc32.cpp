#include "kernel/base/crc32.h"

#include <cstring>
#include <mutex>

namespace {

constexpr UINT32 kPolynomial = 0xEDB88320u;
constexpr int kSlices = 8;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight
// bytes are folded in at once: hibernation checks hundreds of MiB.
using SliceTables = UINT32[kSlices][256];
SliceTables* crc32Table = nullptr;

SliceTables* buildTable()
{
    auto* tables = new SliceTables[1];
    UINT32(&t)[kSlices][256] = *tables;
    for (UINT32 n = 0; n < 256; ++n) {
        UINT32 c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
        }
        t[0][n] = c;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (UINT32 n = 0; n < 256; ++n) {
            t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
        }
    }
    return tables;
}

// Eight bytes at a time, little-endian as the target is.
UINT32 foldEights(const UINT8*& p, UINT32& length, UINT32 reg)
{
    const UINT32(&t)[kSlices][256] = *crc32Table;
    for (; length >= 8; length -= 8, p += 8) {
        UINT32 one = 0;
        UINT32 two = 0;
        memcpy(&one, p, 4);
        memcpy(&two, p + 4, 4);
        one ^= reg;
        reg = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    return reg;
}

// The register as a vector over GF(2), an operator on it as the images of
// its 32 bits.
using Operator = UINT32[32];

UINT32 applied(const Operator& op, UINT32 reg)
{
    UINT32 result = 0;
    for (int bit = 0; reg != 0; ++bit, reg >>= 1) {
        result ^= (reg & 1) != 0 ? op[bit] : 0;
    }
    return result;
}

void squared(Operator& square, const Operator& op)
{
    for (int bit = 0; bit < 32; ++bit) {
        square[bit] = applied(op, op[bit]);
    }
}

// The register after `bytes` zero bytes: the operator of one zero byte,
// squared for each bit of the count.
UINT32 zerosFolded(UINT32 reg, UINT32 bytes)
{
    Operator step{};
    step[0] = kPolynomial; // one zero bit
    for (int bit = 1; bit < 32; ++bit) {
        step[bit] = 1u << (bit - 1);
    }
    Operator next{};
    for (int doubling = 0; doubling < 3; ++doubling) { // to one zero byte
        squared(next, step);
        memcpy(step, next, sizeof(step));
    }
    for (; bytes != 0; bytes >>= 1) {
        if ((bytes & 1) != 0) {
            reg = applied(step, reg);
        }
        squared(next, step);
        memcpy(step, next, sizeof(step));
    }
    return reg;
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
    UINT32 reg = foldEights(p, length, ~previousCrc);
    for (UINT32 i = 0; i < length; ++i) {
        reg = (*crc32Table)[0][(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    }
    return ~reg;
}

UINT32 getRunningCRC32OfZeros(UINT32 length, UINT32 previousCrc)
{
    return length == 0 ? previousCrc : ~zerosFolded(~previousCrc, length);
}

} // namespace kernelCrc
