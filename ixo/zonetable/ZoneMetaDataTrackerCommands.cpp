// The zone metadata cache's console commands, "zmdump" (sectors of a zone
// through the cache, or from the disks with "fromdisk") and "purgeZMDT"
// (the cache's unused entries freed), and its diagnostic handler
// "ZMDTracker". Each reaches the system manager's cache.
#include <iostream>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

constexpr unsigned int kDiagnosticsRating = 55;
constexpr UINT64 kDumpDefaultSectors = 1;

// This can be null, so each caller in this group tests the result before using the cache.
ZoneMetaDataTracker* cache() { return storageSystem().ZoneMetaDataCache(); }

void ZMDTrackerDiags(std::ostream& os)
{
    os << "These are the diags for the ZMDT Cache" << std::endl;
    if (ZoneMetaDataTracker* tracker = cache(); tracker != nullptr) {
        tracker->Dump(os, false, ~0ul);
    }
}

DiagnosticHandler ZMDTrackerDiagnosticsHandler(ZMDTrackerDiags, "ZMDTracker", kDiagnosticsRating);

// True means the command must stop. The reason is then already in the reply, so the caller only
// has to return -1.
bool refusedWithoutPack(std::ostream& out)
{
    if (systemDiskPackLoaded()) {
        return false;
    }
    out << "No disk pack loaded." << std::endl;
    return true;
}

int zmdumpUsage(std::ostream& out)
{
    out << "You must specify the zone, sector & number of sectors. "
        << "Specify 'fromdisk' to skip the cache. "
        << "zmdump <Zone> <Sector> [<numSectors>=" << kDumpDefaultSectors << "] [fromdisk]" << std::endl;
    return -1;
}

int zmdumpCommand(int argc, char** argv, std::ostream& out)
{
    if (refusedWithoutPack(out)) {
        return -1;
    }
    // argv[0] is not an operand: "zmdump 5 0 8 fromdisk" arrives with argc 5 and has 4 words.
    const int words = argc - 1;
    UINT64 zone = 0;
    UINT64 sector = 0;
    UINT64 count = kDumpDefaultSectors;
    // The tests run left to right, so argv[1] and argv[2] are read only once two words are known
    // to be there, and argv[3] only with a third. The limit on the zone keeps it within 32 bits,
    // so the cast to unsigned long below loses nothing. "fromdisk" counts only as the fourth word,
    // after an explicit sector count.
    if (words < 2 || words > 4 || !MetaDataTracker::ParseNumber(argv[1], zone) || zone > 0xFFFFFFFF ||
        !MetaDataTracker::ParseNumber(argv[2], sector) ||
        (words >= 3 && !MetaDataTracker::ParseNumber(argv[3], count))) {
        return zmdumpUsage(out);
    }
    ZoneMetaDataTracker* tracker = cache();
    if (tracker == nullptr || !tracker->CheckDumpCount(count, out)) {
        return -1;
    }
    const bool fromDisk = words == 4 && MetaDataTracker::IsFromDisk(argv[4]);
    // The sector range is inclusive and in hexadecimal, the count in decimal: sector 16 with count
    // 8 prints as "10-17 (8 sectors)".
    out << "Reading Zone " << zone << " Sector " << std::hex << sector << "-" << sector + count - 1 << std::dec << " ("
        << count << " sectors) " << (fromDisk ? "via cache (and invalidate) " : "via cache ") << std::endl;
    return tracker->DumpSectors(static_cast<unsigned long>(zone), sector, count, fromDisk, out);
}

ConsoleCommand zmdumpConsoleCommand("zmdump", "read designated Zone, Sector number and numSectors", zmdumpCommand, "",
                                    false);

int purgeZMDTCommand(int, char**, std::ostream& out)
{
    ZoneMetaDataTracker* tracker = cache();
    // A missing pack is explained in the reply; a missing cache ends the command with -1 and no
    // text.
    if (refusedWithoutPack(out) || tracker == nullptr) {
        return -1;
    }
    // On the process's standard output, not in the command's reply.
    tracker->Dump(std::cout, false, ~0ul);
    // Done between two dumps, so that the output shows the cache before and after.
    tracker->FreeUnusedEntries();
    tracker->Dump(std::cout, false, ~0ul);
    return 0;
}

ConsoleCommand purgeZMDTConsoleCommand("purgeZMDT", "Purge all unused entries from the ZMDT cache", purgeZMDTCommand,
                                       "", false);

} // namespace
