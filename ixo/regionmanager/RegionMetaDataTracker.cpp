/*
 * Caches metadata sectors that live in regions of a logical disk, and adds a diagnostics dump and
 * an rmdump console command on top of that cache. Reads and writes share one path: turn region and
 * byte offset into a region-space sector, lock and fill that range, run a copy step on it, then
 * unlock. The two overrides at the end work the other way, turning a cached sector back into a
 * region and offset for the region manager. Both directions depend on the loaded pack's region
 * size, so they agree only while that size stays the same.
 */
#include "ixo/regionmanager/RegionMetaDataTracker.h"

#include <ios>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/StorageSystem.h"

namespace {

Trace RMDTTraceEntry("rmdtracker", "vrbh", "entry", false);
Trace RMDTTraceExit("rmdtracker", "vrbh", "entry", false);
Trace RMDTTraceRead("rmdtracker", "vrbl", "read", false);
Trace RMDTTraceWrite("rmdtracker", "vrbl", "write", false);
Trace RMDTTraceError("rmdtracker", "error", "flow", true);

constexpr unsigned int kDiagnosticsRating = 55;
constexpr UINT64 kDumpDefaultSectors = 1;

// Looked up on every call instead of being kept, so the result follows the pack that is loaded at
// that moment.
UINT32 packRegionSize() { return SystemDrivePackInfo.mRegionSize; }

void RMDTrackerDiags(std::ostream& os)
{
    os << "These are the diags for the RMDT Cache" << std::endl;
    // The cache is null until start-up makes it; the diagnostics then consist of the heading
    // alone.
    RegionMetaDataTracker* tracker = storageSystem().RegionMetaDataCache();
    if (tracker != nullptr) {
        tracker->Dump(os, false, ~0ul);
    }
}

DiagnosticHandler RMDTrackerDiagnosticsHandler(RMDTrackerDiags, "RMDTracker", kDiagnosticsRating);

// Returns the failure code so that a command can print the usage and fail in a single return
// statement.
int rmdumpUsage(std::ostream& out)
{
    out << "You must specify the logical disk, region number, sector & number of sectors. "
        << "Specify 'fromdisk' to skip the cache. "
        << "rmdump <LD> <RegionNumber> <Sector> [<numSectors>=" << kDumpDefaultSectors << "] [fromdisk]" << std::endl;
    return -1;
}

int rmdumpCommand(int argc, char** argv, std::ostream& out)
{
    if (!systemDiskPackLoaded()) {
        out << "No disk pack loaded." << std::endl;
        return -1;
    }
    // argc counts the command name too: "rmdump 2 7 0 4 fromdisk" has argc 6 and gives 5 words.
    const int words = argc - 1;
    UINT64 ld = 0;
    UINT64 region = 0;
    UINT64 sector = 0;
    UINT64 count = kDumpDefaultSectors;
    // The word count is tested first so that argv is never read past its end. The limits protect
    // the narrowing casts below: the disk must fit 16 bits, the region 32 bits, and the sector's
    // byte offset 32 bits. With 512-byte sectors the highest sector accepted is 8388607, whose
    // offset 4294966784 still fits.
    if (words < 3 || words > 5 || !MetaDataTracker::ParseNumber(argv[1], ld) || ld > 0xFFFF ||
        !MetaDataTracker::ParseNumber(argv[2], region) || region > 0xFFFFFFFF ||
        !MetaDataTracker::ParseNumber(argv[3], sector) || sector > 0xFFFFFFFF / kSectorSize ||
        (words >= 4 && !MetaDataTracker::ParseNumber(argv[4], count))) {
        return rmdumpUsage(out);
    }
    RegionMetaDataTracker* tracker = storageSystem().RegionMetaDataCache();
    if (tracker == nullptr || !tracker->CheckDumpCount(count, out)) {
        return -1;
    }
    // The keyword counts only as the fifth word, so it needs an explicit sector count before it.
    const bool fromDisk = words == 5 && MetaDataTracker::IsFromDisk(argv[5]);
    // The address is worked out for the message and to stop on a place that can't be mapped; the
    // dump itself goes by region-space sector.
    UINT64 lba = 0;
    if (RegionManager::GetInstance()
            ->GetLBA(lba, static_cast<UINT16>(ld), static_cast<UINT32>(region),
                     static_cast<UINT32>(sector * kSectorSize))
            .failed()) {
        out << "Can't calculate valid RM LBA" << std::endl;
        return 0;
    }
    // The sector range is printed in hex with an inclusive end: sector 16 with count 4 shows as
    // 10-13.
    out << "Reading Logical Disk " << ld << " Region " << region << " Sector " << std::hex << sector << "-"
        << sector + count - 1 << " (" << std::dec << count << " sectors) "
        << " DLBA = " << std::hex << lba << " " << std::dec << (fromDisk ? "via cache (and invalidate) " : "via cache ")
        << std::endl;
    // The cache is addressed by region-space sector, so the sector within the region is added to
    // the region's first one.
    const UINT64 base =
        RegionMetaDataTracker::RegionSpaceSector(static_cast<UINT32>(region), 0, packRegionSize()) + sector;
    return tracker->DumpSectors(static_cast<unsigned long>(ld), base, count, fromDisk, out);
}

ConsoleCommand rmdumpConsoleCommand("rmdump", "read designated Disk, Region, Sector number and numSectors",
                                    rmdumpCommand, "", false);

} // namespace

RegionMetaDataTracker::RegionMetaDataTracker() : MetaDataTracker("lRMDTLock", kBlocks, kBlockSize)
{
    TRACE(RMDTTraceEntry) << "<<RegionMetaDataTracker " << std::endl;
}

RegionMetaDataTracker::~RegionMetaDataTracker() { TRACE(RMDTTraceEntry) << "<<~RegionMetaDataTracker " << std::endl; }

std::ostream& RegionMetaDataTracker::Dump(std::ostream& os, bool verbose, unsigned long set)
{
    return MetaDataTracker::Dump(os, verbose, set);
}

// The region is widened before multiplying because the product can pass 32 bits: region 5000 of 1
// MiB regions starts at byte 5242880000. With the same region size, region 3 and offset 1024 give
// (3145728 + 1024) / 512 = 6146. The division drops any part of a sector.
UINT64 RegionMetaDataTracker::RegionSpaceSector(UINT32 region, UINT64 offset, UINT32 regionSize)
{
    return (UINT64{region} * regionSize + offset) / kSectorSize;
}

// Inverse of RegionSpaceSector for sector-aligned offsets: sector 6146 with 1 MiB regions is byte
// 3146752, hence region 3, offset 1024. regionSize must not be zero, as it is the divisor.
RegionMetaDataTracker::RegionPlace RegionMetaDataTracker::PlaceOf(UINT64 sector, UINT32 regionSize)
{
    const UINT64 byte = sector * kSectorSize;
    return {static_cast<UINT32>(byte / regionSize), static_cast<UINT32>(byte % regionSize)};
}

StatusCode RegionMetaDataTracker::ReadThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window,
                                                   IOTracker& iot)
{
    return IOThroughCache(ld, region, offset, window, iot, &RegionMetaDataTracker::ReadFromCTOToWindow);
}

StatusCode RegionMetaDataTracker::WriteThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window,
                                                    IOTracker& iot)
{
    return IOThroughCache(ld, region, offset, window, iot, &RegionMetaDataTracker::WriteFromWindowToCTO);
}

StatusCode RegionMetaDataTracker::IOThroughCache(UINT16 ld, UINT32 region, UINT32 offset, DataWindow& window,
                                                 IOTracker& iot, CopyStep copy)
{
    // Without a loaded pack there is no region size to address by.
    if (packRegionSize() == 0) {
        return StatusCode::DiskPackNotLoaded;
    }
    const UINT64 count = window.GetLength() / kSectorSize;
    // Partial sectors would be copied past the locked range's end.
    if (window.GetLength() % kSectorSize != 0) {
        return StatusCode::CACHE_InvalidLength;
    }
    // Tested after the remainder, so a 100-byte window, which also has a count of 0, is refused
    // and only a truly empty one succeeds without locking.
    if (count == 0) {
        return StatusCode::Success;
    }
    const UINT64 sector = RegionSpaceSector(region, offset, packRegionSize());
    CacheTrackerObject* cto = nullptr;
    const StatusCode status = LockAndFill(ld, sector, count, cto, iot);
    // Here cto has not been handed to the copy step, and this path does not unlock.
    if (status.failed()) {
        return status;
    }
    // The status is held instead of returned at once, so the range is unlocked whether or not the
    // copy succeeds.
    const StatusCode copied = (this->*copy)(cto, window, iot);
    UnlockRange(cto, false);
    return copied;
}

StatusCode RegionMetaDataTracker::ReadFromCTOToWindow(CacheTrackerObject* cto, DataWindow& window, IOTracker&)
{
    cto->mWindow.Read(window, 0, 0, window.GetLength());
    return StatusCode::Success;
}

StatusCode RegionMetaDataTracker::WriteFromWindowToCTO(CacheTrackerObject* cto, DataWindow& window, IOTracker& iot)
{
    // The cached bytes must be replaced first, since WriteRange is given only the cache object and
    // never sees the caller's window.
    cto->mWindow.Write(window, 0, 0, window.GetLength());
    return WriteRange(*cto, iot);
}

StatusCode RegionMetaDataTracker::ReadRangeNotPresent(unsigned long ld, CacheRangeObject& cro, IOTracker& io, bool)
{
    TRACE(RMDTTraceEntry) << "RegionMetaDataTracker::ReadRangeNotPresent" << std::endl;
    const UINT64 base = cro.mCoveredBase;
    TRACE(RMDTTraceRead) << "ReadRangeNotPresent: range [" << base << ", " << base + cro.mCoveredLength
                         << ") not present ";
    CROContext context("ReadRangeNotPresent(RegionMetaData)", &cro);
    // Narrowing loses nothing for disks that come through IOThroughCache, which takes 16 bits, or
    // rmdump, which rejects larger numbers.
    const auto disk = static_cast<UINT16>(ld);
    const RegionPlace place = PlaceOf(base, packRegionSize());
    // The lambda captures locals by reference, so it may run only during this call. It reads from
    // the place of the range's covered base into the window it is handed.
    const StatusCode status = FillRange(cro, io, false, [&](DataWindow& window) {
        TRACE(RMDTTraceRead) << "ReadRangeNotPresent: LogicalDisk=" << disk << ", RegionNumber=" << place.region
                             << ", RegionOffset" << place.offset << std::endl;
        return RegionManager::GetInstance()->ReadData(disk, place.region, place.offset, window, io);
    });
    TRACE(RMDTTraceExit) << "RegionMetaDataTracker::ReadRangeNotPresent" << std::endl;
    return status;
}

StatusCode RegionMetaDataTracker::WriteBackRange(unsigned long ld, UINT64 base, unsigned long length,
                                                 CacheTrackerObject& cto, IOTracker& io)
{
    TRACE(RMDTTraceEntry) << "RegionMetaDataTracker::WriteBackRange" << std::endl
                          << "RegionMetaDataTracker::WriteBackRangeInternal" << std::endl;
    TRACE(RMDTTraceWrite) << "Write back range [" << base << "," << base + length - 1 << ") ("
                          << "metadata"
                          << ")" << std::endl;
    CTOContext context("WriteBackRange(RegionMetaData)", &cto);
    const auto disk = static_cast<UINT16>(ld);
    const RegionPlace place = PlaceOf(base, packRegionSize());
    TRACE(RMDTTraceWrite) << "WriteBackRange: LogicalDisk=" << disk << ", RegionNumber=" << place.region
                          << ", RegionOffset" << place.offset << std::endl
                          << "Forking metaIOT for transaction id 0x" << std::hex << io.getID() << std::dec << std::endl;
    // The region write uses the child tracker passed to the lambda, not io, which keeps it in the
    // forked metadata transaction. The amount written comes from the window; length serves only
    // the trace.
    const StatusCode status = WriteBackAsMetaData(cto, io, [&](DataWindow& window, IOTracker& child) {
        return RegionManager::GetInstance()->WriteData(disk, place.region, place.offset, window, child);
    });
    TRACE(RMDTTraceExit) << "RegionMetaDataTracker::WriteBackRange" << std::endl;
    return status;
}
