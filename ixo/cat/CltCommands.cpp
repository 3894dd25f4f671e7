// The lookup table's reports and its developer console commands: the LUN
// list, the table dump, the chunk bitmaps, the address arithmetic of a host
// LBA, the reclaim timings, the error limit of the consistency checks and
// the initialisation of a stretch of CAT sectors.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatLbaAlignment.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/LunDelete.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ScopedTaskPriority.h"
#include "ixo/foundation/TimeDumper.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kEntries = CATLookupTable::kCatEntriesPerSector;
// "clearclt" does its metadata I/O below the console's own threads.
constexpr int kClearPriority = 120;

// Looked up on each call, so the command objects further down can be constructed before there is a
// table.
CATLookupTable& table() { return CATManager::GetInstance()->GetCATLookupTable(); }

// Base 0 takes decimal, 0x for hex and a leading 0 for octal, so "010" is 8. Text that is no
// number gives 0, which as a LUN argument means LUN 0; a value too large for 64 bits becomes the
// largest one.
UINT64 number(const char* text) { return std::strtoull(text, nullptr, 0); }
// A LUN number too large for 32 bits stays too large.
UINT32 lunNumber(const char* text) { return static_cast<UINT32>(std::min<UINT64>(number(text), 0xFFFFFFFF)); }

// "0x" and `digits` zero-filled hex digits.
struct Hex {
    UINT64 value;
    // A minimum width: longer values are printed whole, and 0 means no padding.
    int digits;
};

std::ostream& operator<<(std::ostream& os, const Hex& value)
{
    // std::hex and std::setfill stick to a stream, so without the saver the caller's next numbers
    // would come out in hex.
    FormatSaver saver(os);
    return os << "0x" << std::hex << std::setfill('0') << std::setw(value.digits) << value.value;
}

std::ostream& sizeText(std::ostream& os, UINT64 bytes) { return SizeDumper(bytes).dump(os, 2); }

// A CAT sector as (CAT zone index, sector in the zone).
std::ostream& zoneSector(std::ostream& os, UINT32 zoneIndex, UINT64 sector)
{
    FormatSaver saver(os);
    return os << "(" << std::dec << std::setw(2) << zoneIndex << "," << Hex{sector, 6} << ")";
}

// Splits sector numbers that count through the whole LUN into zone index and sector: with 0x1000
// sectors per zone, 0x2345 prints as zone 2, sector 0x000345. The zone size must not be 0.
std::ostream& sectorPair(std::ostream& os, UINT64 first, UINT64 last, UINT32 sectorsPerZone)
{
    zoneSector(os, static_cast<UINT32>(first / sectorsPerZone), first % sectorsPerZone) << "-";
    return zoneSector(os, static_cast<UINT32>(last / sectorsPerZone), last % sectorsPerZone);
}

} // namespace

namespace {

// Leaves the line open, so that a caller can add a remark such as the backup mark; the caller ends
// the line.
void lunLine(std::ostream& os, const CATZoneInfoHeader& header, UINT32 lun)
{
    os << "LUN #" << std::setw(3) << lun << "\t: ID " << header.identifier[lun];
    const UINT64 maxLba = header.MaxLba(lun);
    // A maximum LBA of 0 stands for a deleted LUN, so the size, which is the last sector plus one,
    // is worked out only after this test.
    if (maxLba == 0) {
        os << "\t: [ DELETED ]";
        return;
    }
    const UINT64 sectors = maxLba + 1;
    sizeText(os << "\t: ", sectors * 512) << "\t(" << Hex{sectors, 0} << " / " << std::dec << sectors << " sectors)";
}

// The LUNs the reports list: through the host's highest, within the table.
UINT32 lastListedLun() { return std::min(catNeighbours().HighestLun(), CATLookupTable::MAX_LUNS - 1); }

} // namespace

void CATLookupTable::reportLuns(std::ostream& os) const
{
    // Header() reads the zone info data, so both tests must pass before it is used; without a
    // loaded pack the report is empty.
    if (!diskPackLoaded || catZoneInfoData == nullptr) {
        return;
    }
    os << "CONFIGURED LUNS" << std::endl << "===============" << std::endl;
    for (UINT32 lun = 0; lun <= lastListedLun(); ++lun) {
        lunLine(os, Header(), lun);
        if ((Header().lunInfo[lun].flags & CATLunInfo::CAT_LUNINFO_FLAG_BACKUP_LUN) != 0) {
            os << "\t: [ BACKUP ]";
        }
        os << std::endl;
    }
}

// Prints the table's geometry and LUNs only when a pack is loaded, but the LUN delete state in
// either case. The verbose part adds each LUN's flags and its zone map.
void CATLookupTable::Dump(std::ostream& os, bool verbose) const
{
    if (diskPackLoaded && catZoneInfoData != nullptr) {
        const CATZoneInfoHeader& header = Header();
        // The size is taken from the layout: the distance from LUN 0's bitmap to LUN 1's, less
        // four bytes for each CAT zone. This works only while both bitmaps lie in the same block
        // of memory, one LUN's data after the other's.
        const auto mapBytes = reinterpret_cast<const UINT8*>(chunkBitmaps[1]) -
                              reinterpret_cast<const UINT8*>(chunkBitmaps[0]) - 4 * static_cast<long>(maxCATZones);
        os << "CAT Lookup Table Information:" << std::endl
           << "CLT version = " << header.version << ", size = " << header.size << ", CRC = " << Hex{header.CRC, 8}
           << std::endl
           << "Total supported number of LUNs = " << header.maxLuns << std::endl
           << "Each LUN can use " << maxCATZones << " CAT Zones with chunk map size " << mapBytes << std::endl
           << "CAT entries per zone " << Hex{clustersPerCATZone, 8} << std::endl
           << "Sectors per Chunk " << Hex{numberOfSectorsPerChunk, 8} << std::endl
           << "Sectors per Zone " << Hex{sectorsPerCATZone, 8} << std::endl
           << "Next LUN identifier " << header.nextIdentifier << std::endl
           << "Flags: ";
        if ((header.flags & CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN) != 0) {
            os << "CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN ";
        }
        if ((header.flags & CATZoneInfoHeader::CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS) != 0) {
            os << "CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS ";
        }
        os << std::endl << std::endl;
        reportLuns(os);
        if (verbose) {
            os << std::endl;
            // Goes by the table's own LUN count and not the host's highest LUN, so it can show
            // LUNs that the list above leaves out. The cap keeps a larger count in the header from
            // running past the arrays.
            for (UINT32 lun = 0; lun < std::min(header.maxLuns, MAX_LUNS); ++lun) {
                const CATLunInfo& info = header.lunInfo[lun];
                if (info.numberOfZones == 0) {
                    continue;
                }
                os << "LUN " << lun << " has " << info.numberOfZones << " zones and unique identifier "
                   << header.identifier[lun] << " max LBA " << Hex{header.MaxLba(lun), 16} << " (";
                sizeText(os, (header.MaxLba(lun) + 1) * 512) << ")" << std::endl;
                os << "Flags (" << Hex{info.flags, 2} << ") : ";
                if ((info.flags & CATLunInfo::CAT_LUNINFO_FLAG_BACKUP_LUN) != 0) {
                    os << "CAT_LUNINFO_FLAG_BACKUP_LUN ";
                }
                if ((info.flags & CATLunInfo::CAT_LUNINFO_FLAG_DISABLE_SCAVENGING) != 0) {
                    os << "CAT_LUNINFO_FLAG_DISABLE_SCAVENGING ";
                }
                os << std::endl;
                // All slots are visited rather than the first numberOfZones, as an unused slot,
                // marked 0, may lie between used ones.
                for (UINT32 i = 0; i < maxCATZones; ++i) {
                    if (zoneLists[lun][i] != 0) {
                        os << "Zone " << zoneLists[lun][i] << " is used for LUN " << info.lunNumber << " CAT zone " << i
                           << " starting at LBA "
                           << Hex{static_cast<UINT64>(i) * sectorsPerCluster * clustersPerCATZone, 16} << std::endl;
                    }
                }
            }
        }
    }
    os << std::endl << "LUN DELETE" << std::endl << "----------" << std::endl;
    LunDelete::GetInstance()->Dump(os, verbose);
}

// Prints the chunk bitmap as runs of equal bits, then the totals, and with verbose the zones
// behind them. An unusable LUN number or an unloaded pack gives no output at all, so callers need
// not check for either.
void CATLookupTable::reportCltChunks(std::ostream& os, UINT32 lun, bool verbose)
{
    if (!diskPackLoaded || catZoneInfoData == nullptr || lun >= MAX_LUNS) {
        return;
    }
    // Held to the end of the report, so that the bitmap, the zone list and the totals describe one
    // state of the table. Writing to a slow console therefore holds up others that need the lock.
    ReentrantLockObject::LockInstance hold(&rCLTLock);
    lunLine(os, Header(), lun);
    os << std::endl;
    const UINT64 maxLba = Header().MaxLba(lun);
    const UINT64 needed =
        (maxLba / std::max<UINT32>(sectorsPerCluster, 1)) / (static_cast<UINT64>(numberOfSectorsPerChunk) * kEntries);
    // Must leave here, because the percentage below divides by this count.
    if (needed == 0) {
        os << "  No chunk info availible" << std::endl << std::endl;
        return;
    }
    os << "  CLT Chunk Bitmap" << std::endl;
    const UINT32 bits = chunkBitmapBytes[lun] * 8;
    const UINT64 hlbaPerSector = static_cast<UINT64>(kEntries) * sectorsPerCluster;
    UINT32 setBits = 0;
    // Each pass handles one run: bits 1 1 1 0 0 print as a run of 3 from bit 0 and a run of 2 from
    // bit 3. The end is exclusive and at least start + 1, so the loop always moves on.
    for (UINT32 start = 0; start < bits;) {
        const bool value = ChunkBitSet(lun, start);
        UINT32 end = start + 1;
        // The bound is tested first, so no bit past the bitmap is read.
        while (end < bits && ChunkBitSet(lun, end) == value) {
            ++end;
        }
        // A run from chunk 3 up to but not including 5, at 0x100 sectors per chunk, covers CAT
        // sectors 0x300 to 0x4FF. The widening comes before the multiplication so that large
        // tables do not overflow 32 bits.
        const UINT64 first = static_cast<UINT64>(start) * numberOfSectorsPerChunk;
        const UINT64 last = static_cast<UINT64>(end) * numberOfSectorsPerChunk - 1;
        os << "    ChunkBit=" << Hex{start, 5} << " numChk=" << Hex{end - start, 5} << " init=" << (value ? 1 : 0)
           << " CLT(zIdx,sec):";
        sectorPair(os, first, last, sectorsPerCATZone)
            << " HLBA=" << Hex{first * hlbaPerSector, 10} << "-" << Hex{last * hlbaPerSector, 0} << std::endl;
        setBits += value ? end - start : 0;
        start = end;
    }
    os << "  numChunksBitsInitialized = " << setBits << std::endl
       << "  numChunksBitsForLun      = " << needed << std::endl
       << "  numChunksBitsInBitmap    = " << bits << std::endl
       << "  PercentChunksInit        = " << setBits * 100 / needed << "%" << std::endl;
    if (!verbose) {
        return;
    }
    // Rounded up, so a partly used zone counts: 5 chunks at 4 per zone make 2 zones.
    const UINT64 zones = (needed + chunksPerZone - 1) / chunksPerZone;
    os << "  Zones for LUN " << lun << "  numZones=" << zones << std::endl;
    const UINT64 lbasPerZone = static_cast<UINT64>(kEntries) * sectorsPerCATZone * sectorsPerCluster;
    // The list stops at 128 zones to limit the output, and at maxCATZones to keep the index within
    // the LUN's zone list.
    for (UINT32 i = 0; i < std::min<UINT64>(zones, 128) && i < maxCATZones; ++i) {
        const UINT64 firstLba = i * lbasPerZone;
        UINT64 lastLba = firstLba + lbasPerZone - 1;
        UINT64 lastSector = sectorsPerCATZone;
        // Only the zone in which the LUN ends is cut short. The sector is found by taking the
        // cluster of maxLba, subtracting the clusters of the zones before this one, and dividing
        // by the entries per sector.
        if (maxLba < lastLba) {
            lastLba = maxLba;
            lastSector =
                (maxLba / sectorsPerCluster - static_cast<UINT64>(i) * kEntries * sectorsPerCATZone) / kEntries;
        }
        os << "    zone[" << i << "]=" << zoneLists[lun][i] << " CLT(zIdx,sec):";
        zoneSector(os, i, 0) << "-";
        zoneSector(os, i, lastSector) << " HLBA=" << Hex{firstLba, 0} << "-" << Hex{lastLba, 0} << std::endl;
    }
    os << "  chunksPerZone              =" << chunksPerZone << std::endl
       << "  numberOfSectorsPerChunk    =" << numberOfSectorsPerChunk << std::endl
       << "  numberOfCATEntriesPerSector=" << entriesPerSector << std::endl
       << "  numberOfSectorsPerZone     =" << sectorsPerCATZone << std::endl;
}

// Walks an address down the table step by step, from sector to cluster, to CAT sector and entry,
// to chunk, and to CAT zone, printing each result. It reads the table but changes nothing, and it
// does not compare the HLBA with the LUN's end.
void CATLookupTable::HlbaInfoCommand(UINT32 lun, UINT64 hlba, bool adjust, std::ostream& os)
{
    if (lun > catNeighbours().HighestLun()) {
        os << "Invalid LUN (must be at most " << catNeighbours().HighestLun() << ")" << std::endl;
        return;
    }
    // The test above uses the host's highest LUN; this one guards the zone list index below, which
    // is bound by the table's size.
    QV_ASSERT(lun < MAX_LUNS);
    UINT64 h = hlba;
    if (adjust) {
        h = catLbaAlignment().AdjustedLba(lun, hlba);
        os << "Alignment-adjusting host HLBA " << Hex{hlba, 16} << " to IXO HLBA " << Hex{h, 16} << std::endl;
    } else {
        os << "Assuming HLBA " << Hex{hlba, 16} << " is already alignment-adjusted" << std::endl;
    }
    // At least 1, so that a table whose geometry is not yet set does not cause a division by zero.
    const UINT64 perCluster = std::max<UINT64>(sectorsPerCluster, 1);
    // With 0x80 sectors per cluster, HLBA 0x12345 is cluster 0x246, sector 0x45 within it.
    const UINT64 c = h / perCluster;
    const UINT64 s = c / kEntries;
    os << "HLBA " << Hex{h, 16} << " => HLBAinClusters " << Hex{c, 16} << ", sector " << Hex{h % perCluster, 16} << " ("
       << Hex{perCluster, 16} << " sectors per cluster)" << std::endl;
    os << "HLBAinClusters " << Hex{c, 16} << " => CLT sector " << Hex{s, 16} << ", entry " << Hex{c % kEntries, 16}
       << " (" << Hex{kEntries, 8} << " entries per CLT sector)" << std::endl;
    // At the first sector of a chunk the distance to the next chunk is the whole chunk size, never
    // 0.
    const UINT64 inChunk = s % numberOfSectorsPerChunk;
    os << "CLT sector " << Hex{s, 16} << " => CLT chunk " << Hex{s / numberOfSectorsPerChunk, 16} << ", sector "
       << Hex{inChunk, 16} << ", " << Hex{numberOfSectorsPerChunk - inChunk, 16} << " sectors to next chunk ("
       << Hex{numberOfSectorsPerChunk, 8} << " sectors per chunk)" << std::endl;
    const UINT64 perZone = std::max<UINT32>(sectorsPerCATZone, 1);
    const UINT64 z = s / perZone;
    os << "CLT sector " << Hex{s, 16} << " => CAT zoneIdx " << Hex{z, 16} << ", sector " << Hex{s % perZone, 16} << " ("
       << Hex{sectorsPerCATZone, 8} << " sectors per zone)" << std::endl;
    // This has to come before the lookup in the zone list: a large HLBA can give an index beyond
    // it, and the list itself may be null.
    if (z >= maxCATZones || zoneLists[lun] == nullptr) {
        os << "WARNING: CAT ZoneIdx " << Hex{z, 16} << " invalid (numberOfCATZones = " << Hex{maxCATZones, 8} << ")"
           << std::endl;
    } else if (zoneLists[lun][z] != 0) {
        os << "CAT zoneIdx " << Hex{z, 16} << " => CLT zone " << Hex{zoneLists[lun][z], 8} << " (LUN " << lun << ")"
           << std::endl;
    } else {
        os << "WARNING: No CLT zone for CAT zoneIdx " << Hex{z, 16} << std::endl;
    }
}

namespace {

// The reclaim and zeroing timings in the accumulator the reports print.
PerfAccumulator asPerfAccumulator(const CATLookupTable::TimingAccumulator& timing)
{
    // The histogram is copied bucket by bucket into the other type, so a difference in size would
    // overrun it or leave buckets unfilled.
    static_assert(CATLookupTable::TimingAccumulator::kBuckets == kAccumulatorBuckets);
    PerfAccumulator out;
    out.mSamples = timing.samples;
    out.mTotal = timing.total;
    out.mMin = timing.smallest;
    out.mMax = timing.largest;
    std::copy(std::begin(timing.histogram), std::end(timing.histogram), std::begin(out.mBuckets));
    return out;
}

// Each line of the accumulator's report two columns in.
void dumpIndented(std::ostream& os, const CATLookupTable::TimingAccumulator& timing, bool chart)
{
    // The report is first written to a string, since the accumulator prints several lines at once
    // and each needs its own indent.
    std::ostringstream text;
    asPerfAccumulator(timing).Dump(text, chart, 2);
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
        os << "  " << line << std::endl;
    }
}

} // namespace

// A reset takes precedence: it clears both timings and prints nothing, so the figures have to be
// read beforehand. The summary leaves out the charts.
void CATLookupTable::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    if (reset) {
        chunkZeroTimes = TimingAccumulator{};
        reclaimTimes = TimingAccumulator{};
        return;
    }
    os << "CLT Chunk Zeroing timings:" << std::endl;
    dumpIndented(os, chunkZeroTimes, !summary);
    os << "CLT::ClusterRangeReclaim() OnProc timings:" << std::endl;
    dumpIndented(os, reclaimTimes, !summary);
}

namespace {

int reportLunsConCom(int, char**, std::ostream& out)
{
    table().reportLuns(out);
    return 0;
}

int DumpCltChunkCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << "Usage : ixo dumpcltchunk all   [verbose]  --> dump for all luns" << std::endl
            << "Usage : ixo dumpcltchunk <LUN> [verbose]  --> dump for a single luns" << std::endl
            << "verbose will list zones used for CLT" << std::endl;
        return 0;
    }
    // Compares only the length of the keyword, so "verbose2" passes and "verb" does not; "all"
    // below is matched in the same way.
    const bool verbose = argc > 2 && std::strncmp(argv[2], "verbose", std::strlen("verbose")) == 0;
    const UINT32 highest = catNeighbours().HighestLun();
    if (std::strncmp(argv[1], "all", std::strlen("all")) == 0) {
        for (UINT32 lun = 0; lun <= lastListedLun(); ++lun) {
            table().reportCltChunks(out, lun, verbose);
            out << std::endl;
        }
        return 0;
    }
    const UINT32 lun = lunNumber(argv[1]);
    // lunNumber turns oversized input into 0xFFFFFFFF instead of cutting it to 32 bits, so such a
    // number is refused here and does not pass for a small LUN.
    if (lun > highest) {
        out << "maxLun is " << highest << " !!!" << std::endl;
        return 0;
    }
    table().reportCltChunks(out, lun, verbose);
    out << std::endl;
    return 0;
}

int HlbaInfoCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 3 && argc != 4) {
        return -1;
    }
    const bool adjust = argc == 4;
    // A fourth word other than "adjust" is refused rather than ignored, as the result would
    // otherwise be for the wrong kind of address.
    if (adjust && std::strncmp(argv[3], "adjust", std::strlen("adjust")) != 0) {
        return -1;
    }
    table().HlbaInfoCommand(lunNumber(argv[1]), number(argv[2]), adjust, out);
    return 0;
}

int maxCatmMetacheckErrorCommandHandler(int argc, char** argv, std::ostream& out)
{
    // A reference to the table's own field, so the assignment below takes effect at once.
    UINT32& limit = table().maxCATMerror;
    if (argc == 1) {
        out << "current maxCATMerror = " << limit << std::endl;
        return 0;
    }
    if (argc > 2) {
        return -1;
    }
    // Read unsigned, so "-1" wraps to the largest value: no limit.
    limit = static_cast<UINT32>(std::strtoul(argv[1], nullptr, 10));
    out << "maxCATMerror set to " << limit << std::endl;
    return 0;
}

// The CAT sectors of [lba, lba + count) of a LUN in use, the count cut at
// the LUN's last sector; false (reported) for a LUN not in use or an LBA
// beyond its end, which would get CAT zones that nothing accounts for.
bool clearableRange(std::ostream& out, UINT32 lun, UINT64 lba, UINT64& count)
{
    CATLookupTable& clt = table();
    // The number is checked first, so HasLunBeenUsed is never asked about a LUN outside the table.
    if (lun >= CATLookupTable::MAX_LUNS || !clt.HasLunBeenUsed(lun, true)) {
        out << "LUN " << lun << " is not in use; nothing cleared" << std::endl;
        return false;
    }
    const UINT64 maxLba = clt.GetMaxLbaSupported(lun);
    if (lba > maxLba) {
        out << "LBA " << Hex{lba, 16} << " lies beyond the LUN's maximum LBA " << Hex{maxLba, 16} << "; nothing cleared"
            << std::endl;
        return false;
    }
    // The caller computes lba + count - 1, which for 0 would fall before the start of the range.
    if (count == 0) {
        out << "No sectors requested; nothing cleared" << std::endl;
        return false;
    }
    // Since lba is at most maxLba here, the subtraction cannot wrap, whereas lba + count could for
    // a huge count. A maximum of 99, an LBA of 90 and a count of 50 leave 10 sectors.
    if (count > maxLba + 1 - lba) {
        count = maxLba + 1 - lba;
        out << "Too many sectors requested; limiting request to " << count << " sectors" << std::endl;
    }
    return true;
}

// Creates and initialises the CAT sectors of `sectors` sectors from sector
// `first` of CAT zone `zone` on, zone by zone, in one transaction under
// rCLTLock; the first failure.
StatusCode clearSectors(std::ostream& out, UINT32 lun, UINT32 zone, UINT32 first, UINT64 sectors)
{
    CATLookupTable& clt = table();
    const UINT32 perZone = clt.sectorsPerCATZone;
    IOTracker iot(IOTracker::WRITE);
    StatusCode status = StatusCode::Success;
    {
        // The lock's block takes in the commit and closes before the yield, which would give
        // waiting tasks nothing if the lock were still held.
        ReentrantLockObject::LockInstance hold(&clt.rCLTLock);
        // The first piece runs to the end of its zone, later ones start at sector 0. With 100
        // sectors per zone, first 90 and 130 sectors, the pieces are 10, 100 and 20 in three
        // successive zones; a piece of 0 ends the loop.
        for (UINT64 piece = std::min<UINT64>(sectors, perZone - first); piece > 0 && status.ok();
             piece = std::min<UINT64>(sectors, perZone)) {
            // A zone must exist before it can be cleaned, and a slot of 0 means it does not. A
            // failure here leaves the loop but still reaches the commit below.
            if (clt.zoneLists[lun][zone] == 0) {
                out << "Creating CLT zone " << zone << std::endl;
                status = clt.CreateCATZone(lun, zone, iot);
                if (status.failed()) {
                    break;
                }
            }
            // The second sector printed is the first one not cleared.
            out << "Clearing CLT zone " << zone << " from sector " << Hex{first, 8} << " to sector "
                << Hex{first + piece, 8} << std::endl;
            status = clt.CleanCATZone(lun, zone, first, static_cast<UINT32>(piece), iot);
            sectors -= piece;
            ++zone;
            first = 0;
        }
        // Commits after a failure too, so the zones finished before it are not left in an open
        // transaction. An earlier failure is reported in preference to the commit's own result.
        const StatusCode committed = iot.commit();
        status = status.ok() ? committed : status;
    }
    (void)vx::taskDelay(0); // a yield: host I/O waited for the lock
    return status;
}

int ClearCLTCommandHandler(int argc, char** argv, std::ostream& out)
{
    // Comes before the address arithmetic, which divides by the geometry of the table.
    if (!systemDiskPackLoaded()) {
        out << "No disk pack loaded." << std::endl;
        return -1;
    }
    if (argc < 3 || argc > 4) {
        out << "You must specify the LUN, LBA & number of sectors" << std::endl
            << "clearclt <LUN> <LBA> [<numSectors>=1]" << std::endl;
        return -1;
    }
    const UINT32 lun = lunNumber(argv[1]);
    const UINT64 lba = number(argv[2]);
    UINT64 count = argc == 4 ? number(argv[3]) : 1;
    if (!clearableRange(out, lun, lba, count)) {
        return 0;
    }
    CATLookupTable& clt = table();
    // Turns the LBA into a place in the table: the cluster gives the CAT zone and the entry within
    // that zone, and the entry gives the CAT sector at which clearing starts.
    const UINT64 cluster = lba / clt.sectorsPerCluster;
    const UINT64 inZone = cluster % clt.clustersPerCATZone;
    const auto zone = static_cast<UINT32>(cluster / clt.clustersPerCATZone);
    const auto first = static_cast<UINT32>(inZone / kEntries);
    // Every cluster the range touches, from the first one's entry on.
    const UINT64 clusters = (lba + count - 1) / clt.sectorsPerCluster - cluster + 1;
    // Whole CAT sectors are cleared, so the start's offset in its sector counts too. With 128
    // entries per sector, entry 300 of a zone is entry 44 of sector 2; 100 clusters from there
    // need (44 + 100 + 127) / 128 = 2 sectors. Neighbouring entries in those sectors are therefore
    // covered as well.
    const UINT64 sectors = (inZone % kEntries + clusters + kEntries - 1) / kEntries;
    StatusCode status;
    {
        // The changed priority lasts only for this block, so the result below is printed at the
        // caller's own.
        ScopedTaskPriority priority(kClearPriority);
        status = clearSectors(out, lun, zone, first, sectors);
    }
    // The command returns 0 even when clearing failed; the printed status is the only sign of it.
    out << "CLT cleared. Status code " << status << std::endl;
    return 0;
}

// These commands are built during static initialisation and must not touch the table then; their
// handlers fetch it when they run.
ConsoleCommand clearCltCommand("clearclt",
                               "ensure a section of the CLT has been initialized. Takes LUN, LBA and numSectors",
                               ClearCLTCommandHandler, "", false);
ConsoleCommand maxCatmErrorCommand("maxCATMerror", "set maximum number of errors before CATM metacheck bails out",
                                   maxCatmMetacheckErrorCommandHandler,
                                   "usage: maxTransSets [<maxCATMerror>]\n\n Set to -1 to remove any limit\n", true);
ConsoleCommand dumpCltChunkCommand("dumpcltchunk", "dumps clt chunkmap for each LUN", DumpCltChunkCommandHandler, "",
                                   false);
ConsoleCommand hlbaInfoCommand("hlbainfo", "Compute properties of a host logical block address", HlbaInfoCommandHandler,
                               "Compute some properties of a host logical block address (\"HLBA\").\n"
                               "Usage is ixo hlbainfo <LUN> <HLBA> [adjust], where the HLBA is given in \n"
                               "sectors, and specifying 'adjust' means that the input HLBA should be \n"
                               "alignment-adjusted from host addresses to IXO addresses.\n",
                               true);

} // namespace

void CATLookupTable::RegisterReportLuns()
{
    // Never destroyed: the console may still list it while the process exits.
    static ConsoleCommand* const command =
        new ConsoleCommand("reportLuns", "report configured LUNs", reportLunsConCom, "", false);
    (void)command;
}
