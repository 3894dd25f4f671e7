// The Zone-0 info table's printout: its rows, the map of zone 0 with the
// gaps between areas and the free-space totals, and the "Z0IT"
// diagnostics that print it whole.
#include <iomanip>
#include <optional>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/Zone0InfoTableTraces.h"
#include "ixo/zonetable/Zone0Links.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

constexpr UINT32 kRowsAlwaysShown = 25;
constexpr unsigned kPeekBytes = 64;
constexpr unsigned kDiagnosticSafety = 50;

struct Hex8 {
    UINT32 value;
};

std::ostream& operator<<(std::ostream& os, Hex8 hex)
{
    FormatSaver saver(os);
    return os << "0x" << std::hex << std::setw(8) << std::setfill('0') << hex.value;
}

std::ostream& printable(std::ostream& os, const UINT8 (&signature)[8])
{
    for (UINT8 byte : signature) {
        os << (byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '*');
    }
    return os;
}

void printRow(std::ostream& os, UINT32 index, const Zone0UserInfo& entry)
{
    {
        FormatSaver saver(os);
        os << std::setw(5) << std::dec << index;
    }
    os << ' ' << Hex8{entry.startOffset} << ' ' << Hex8{entry.length} << ' ' << Hex8{entry.version} << ' '
       << z0itSignatureText(entry.userSignature) << " (";
    printable(os, entry.userSignature) << ")" << std::endl;
}

void printHeading(std::ostream& os)
{
    os << "Entry startOffset    length  version   userSignature" << std::endl << std::string(57, '-') << std::endl;
}

void printGap(std::ostream& os, UINT32 firstFree, UINT32 size)
{
    os << "-GAP- " << Hex8{firstFree} << ' ' << Hex8{size} << std::endl;
}

void printPeek(std::ostream& os, const Zone0UserInfo& entry)
{
    std::vector<UINT8> sector(kSectorSize, 0);
    ZoneMetaDataTracker* cache = zone0Links().MetaDataCache();
    StatusCode read = StatusCode::NotExecuted;
    if (cache != nullptr) {
        IOTracker iot(IOTracker::READ);
        read = cache->ReadThroughCache(sector.data(), 1, entry.zone, entry.startOffset, iot);
    }
    if (read.failed()) {
        os << "Failed to read from Zone0 " << read << std::endl;
        return;
    }
    os << std::endl;
    hexDump(sector.data(), kPeekBytes, os);
    os << std::endl;
}

std::ostream& binaryUnits(std::ostream& os, UINT64 bytes) { return SizeDumper(bytes).dump(os, 2); }

} // namespace

std::ostream& Zone0InfoTable::Dump(std::ostream& os, bool full)
{
    FormatSaver saver(os);
    os << std::dec << std::endl
       << "Z0IT: size = " << mImage.size << " CRC = " << Hex8{mImage.crc} << " version = " << mImage.version
       << " numEntries = " << mImage.numEntries << std::endl
       << std::endl;
    if (mImage.numEntries == 0) {
        os << "No allocated Z0IT entries" << std::endl << std::endl;
    } else {
        printHeading(os);
        for (UINT32 index = 0; index < std::min(mImage.numEntries, kNumEntries); ++index) {
            if (index < kRowsAlwaysShown || mImage.entries[index].length != 0) {
                printRow(os, index, mImage.entries[index]);
            }
        }
    }
    if (!LockObjectBase::bypass) {
        DumpSpaceMap(os, full);
    }
    return os << std::endl;
}

void Zone0InfoTable::DumpSpaceMap(std::ostream& os, bool full)
{
    const SpaceMap map = getAllocatedSpaceMap();
    os << std::endl << "Sorted Z0IT Table" << std::endl << std::endl;
    printHeading(os);
    UINT64 totalFree = 0;
    std::optional<UINT32> smallest;
    std::optional<UINT32> largest;
    for (size_t i = 0; i < map.size(); ++i) {
        if (i != 0 && map[i].start > map[i - 1].end + 1) {
            const UINT32 gap = map[i].start - map[i - 1].end - 1;
            printGap(os, map[i - 1].end + 1, gap);
            totalFree += gap;
            smallest = std::min(smallest.value_or(gap), gap);
            largest = std::max(largest.value_or(gap), gap);
        }
        if (map[i].index == kTableIndex) {
            continue;
        }
        const Zone0UserInfo& entry = mImage.entries[map[i].index];
        printRow(os, map[i].index, entry);
        if (full) {
            printPeek(os, entry);
        }
    }
    const UINT32 lastEnd = map.back().end;
    const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
    const UINT32 after = zoneSize > lastEnd ? zoneSize - lastEnd - 1 : 0;
    printGap(os, lastEnd + 1, after);
    totalFree += after;
    os << std::endl << "Total Free (bytes)     = " << totalFree << " (";
    binaryUnits(os, totalFree) << ")" << std::endl;
    if (smallest) {
        os << "Smallest free frag     = " << *smallest << std::endl
           << "Largest free frag      = " << *largest << std::endl;
    } else {
        os << "Smallest free frag     = NO FRAGMENTATION" << std::endl
           << "Largest free frag      = NO FRAGMENTATION" << std::endl;
    }
    os << "Space after last alloc = " << after << " (";
    binaryUnits(os, after) << ")" << std::endl;
}

std::ostream& operator<<(std::ostream& os, Zone0InfoTable& table) { return table.Dump(os, true); }

namespace {

void Zone0InfoTableDiags(std::ostream& os)
{
    os << "These are the diags for the Zone0InfoTable" << std::endl;
    Zone0InfoTable::GetInstance().Dump(os, true);
}

DiagnosticHandler zone0InfoTableDiagnostics(Zone0InfoTableDiags, "Z0IT", kDiagnosticSafety);

} // namespace
