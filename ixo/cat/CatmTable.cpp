/*
 * Builds, checks and describes the CAT manager's table in a buffer the caller supplies, and does
 * no I/O. A new table takes its maximum from DefaultMaxLba, then goes through Format and last
 * through Seal, because the CRC covers the fields Format writes. For a table that was read in,
 * NeverWritten tells a blank area from a wrong signature, ComputeCrc gives the value to hold
 * against the stored CRC, and MaxLba yields the last sector that DefaultLunSizeEvent puts into
 * words.
 */
#include "ixo/cat/CatmTable.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/TimeDumper.h"

namespace catm {

namespace {

constexpr UINT64 kSectorsPerTiB = 1ull << 31;
// The two smallest sizes end short of their whole TiB, leaving room for
// the margin of sectors the lookup table addresses beyond a LUN's end.
constexpr UINT64 kSmallLunReserve = 137;
constexpr unsigned long kSmallLunTiB = 2;
// HexPrint's 64-bit width.
constexpr UINT32 kHex64 = 4;

} // namespace

UINT64 DefaultMaxLba(unsigned long maxLunSizeTiB)
{
    if (maxLunSizeTiB == 0 || maxLunSizeTiB > kMaxLunSizeTiB) {
        maxLunSizeTiB = kMaxLunSizeTiB;
    }
    const UINT64 sectors = maxLunSizeTiB * kSectorsPerTiB;
    // 64 TiB is 0x2000000000 sectors, so the last is 0x1FFFFFFFFF; 2 TiB gives 0x100000000 - 137 =
    // 0xFFFFFF77.
    return maxLunSizeTiB <= kSmallLunTiB ? sectors - kSmallLunReserve : sectors - 1;
}

void Format(Table& table, UINT64 maxLba)
{
    std::memset(table.bytes, 0, sizeof table.bytes);
    Header& header = table.header;
    std::memcpy(header.signature, kSignature, sizeof kSignature);
    header.headerLength.Set(kHeaderBytes);
    header.version.Set(kVersion);
    header.lbaBase.Set(0);
    header.maxLbaLow.Set(static_cast<UINT32>(maxLba));
    header.maxLbaHigh.Set(static_cast<UINT32>(maxLba >> 32));
}

bool SignatureValid(const Table& table)
{
    return std::memcmp(table.header.signature, kSignature, sizeof kSignature) == 0;
}

bool NeverWritten(const Table& table)
{
    const char* signature = table.header.signature;
    return std::all_of(signature, signature + sizeof table.header.signature, [](char c) { return c == 0; });
}

UINT32 ComputeCrc(Table& table)
{
    const UINT32 stored = table.header.crc.Get();
    table.header.crc.Set(0);
    // The stored length is capped so that a damaged one cannot carry the CRC past the area.
    const UINT32 crc = GetCRC(table.bytes, std::min(table.header.headerLength.Get(), kTableBytes));
    table.header.crc.Set(stored);
    return crc;
}

void Seal(Table& table) { table.header.crc.Set(ComputeCrc(table)); }

UINT64 MaxLba(const Table& table)
{
    const Header& header = table.header;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (UINT64{header.maxLbaHigh.Get()} << 32 | header.maxLbaLow.Get()) - header.lbaBase.Get();
}

std::string DefaultLunSizeEvent(UINT64 maxLba)
{
    const UINT64 sectors = maxLba + 1;
    std::ostringstream text;
    text << "CAT: Default LUN size is " << HexPrint{sectors, kHex64} << " (~";
    SizeDumper(sectors * kSectorBytes).dump(text, 2) << ")";
    return text.str();
}

} // namespace catm
