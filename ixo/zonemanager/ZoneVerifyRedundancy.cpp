// Redundancy verification: a zone range read once as stored and once
// rebuilt from its redundancy, and the two compared. A copy that cannot be
// read is handed to a background patch; the check itself repairs nothing.
// The stored side is read from the data copy's own regions: mirrors read
// in place answer from whichever copy's disk has the shorter queue, which
// may be the very copy the comparison is made with.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneColumns.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonemanager/ZonePieces.h"
#include "ixo/zonemanager/ZoneRequest.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using Family = Entry::Family;
using Bytes = std::vector<UINT8>;

constexpr unsigned kAttempts = 3;
constexpr UINT32 kDataCopy = 0;
constexpr UINT32 kRedundantCopy = 1;
// The dump around a difference: from this many bytes before its word, for
// at most this many bytes.
constexpr size_t kDumpLead = 0x3FC;
constexpr size_t kDumpBytes = 0x1200;
// Ticks the report is left to reach the console before the caller goes on.
constexpr int kReportPauseTicks = 240;
constexpr const char* kRule = "================================";

// How one of the two reads of an attempt ended.
enum class ReadOutcome { kRead, kFailed, kUnusable };

struct CopyRead {
    bool inPlace;
    UINT32 dataCopy;
    const char* errorFormat;
    const char* unusableText;
};

constexpr CopyRead kOriginal{true, kDataCopy,
                             "%s:%u Error reading original data, Zone=%u Offset=%u, initiating repair\n",
                             "%s:%u Region unusable reading original data - returning success ...\n"};
constexpr CopyRead kReconstructed{false, kRedundantCopy,
                                  "%s:%u Error reading reconstructed data, Zone=%u Offset=%u, initiating repair\n",
                                  "%s:%u Region unusable reconstructing data - returning success ...\n"};

// The first differing 32-bit word of two equal-length buffers.
struct Difference {
    size_t position;
    UINT32 original;
    UINT32 redundant;
};

bool firstDifference(const Bytes& original, const Bytes& redundant, Difference& found)
{
    for (size_t at = 0; at + sizeof(UINT32) <= original.size(); at += sizeof(UINT32)) {
        UINT32 a = 0;
        UINT32 b = 0;
        std::memcpy(&a, original.data() + at, sizeof a);
        std::memcpy(&b, redundant.data() + at, sizeof b);
        if (a != b) {
            found = {at, a, b};
            return true;
        }
    }
    return false;
}

void dumpAround(const char* title, const Bytes& buffer, size_t position)
{
    const size_t from = position > kDumpLead ? position - kDumpLead : 0;
    const size_t length = std::min(kDumpBytes, buffer.size() - from);
    std::cout << title << std::endl;
    hexDump(buffer.data() + from, length, std::cout);
}

// One copy's place line; false when its region cannot be calculated.
bool printPlace(const char* title, const Entry& entry, unsigned long offset, bool redundant)
{
    unsigned int slot = 0;
    const StatusCode calculated =
        redundant ? entry.CalculatePrimaryRedundancyRegion(offset, slot) : entry.CalculateDataRegion(offset, slot);
    if (calculated.failed()) {
        return false;
    }
    UINT64 lba = 0;
    const UINT16 ld = entry.mLogicalDisk[slot];
    const UINT32 region = entry.mRegionNumber[slot];
    if (RegionManager::GetInstance()->GetLBA(lba, ld, region, offset % SystemDrivePackInfo.mRegionSize).ok()) {
        coutTrace << title << ld << ", RegionNumber = " << region << ", LBA = " << lba << std::endl;
    }
    return true;
}

StatusCode lookupShared(ZoneManager& manager, unsigned long zone, Entry& entry, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&manager.m_zone_table_lock, iot);
    return manager.GetZoneTable().LookupZone(zone, entry);
}

// Whether the in-place read of the family may take its bytes from a
// redundant copy.
bool readsAnyCopy(Family family)
{
    return family == Family::Mirrored || family == Family::Mirrored3 || family == Family::MStripe ||
           family == Family::M3Stripe;
}

constexpr ZoneRequestChecks kDataCopyChecks{
    .overflowed =
        [](UINT64, UINT64 end) {
            tracef(zoneTraceErrorFlow, "ZoneOverflow: read end=%u\n", static_cast<unsigned>(end));
        },
    .regionBoundary = true,
};

StatusCode readDataRegion(const Entry& entry, unsigned long offset, unsigned long regionOffset, DataWindow& window,
                          IOTracker& iot)
{
    unsigned int slot = 0;
    const StatusCode located = entry.CalculateDataRegion(offset, slot);
    if (located.failed()) {
        return located;
    }
    return RegionManager::GetInstance()->ReadData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                                  static_cast<UINT32>(regionOffset), window, iot);
}

// One region-boundary piece of a mirror family from its data regions: a
// mirror's one region, or each column of a mirrored stripe from its own.
StatusCode readDataPiece(ZoneManager& manager, const Entry& entry, unsigned long at, DataWindow& piece, IOTracker& iot)
{
    if (entry.GetFamily() == Family::Mirrored || entry.GetFamily() == Family::Mirrored3) {
        return readDataRegion(entry, at, at % SystemDrivePackInfo.mRegionSize, piece, iot);
    }
    return zonecolumns::ForEachDataColumn(manager, entry, at, piece,
                                          [&](DataWindow& column, unsigned long start, unsigned long regionOffset) {
                                              return readDataRegion(entry, start, regionOffset, column, iot);
                                          });
}

// The range of a mirror family as its data copy holds it, cut at region
// boundaries, each piece under its stripe lock.
StatusCode readDataCopy(ZoneManager& manager, unsigned long zone, unsigned long start, DataWindow& window,
                        IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&manager.m_zone_table_lock, iot);
    Entry entry;
    const StatusCode checked =
        manager.CheckZoneRequest(zone, start, window.GetLength(), ZoneManager::ZMIOUnchecked, kDataCopyChecks, entry);
    if (checked.failed()) {
        return checked;
    }
    return ForEachRegionBoundaryPiece(start, window.GetLength(), entry.GetRegionBoundary(),
                                      [&](unsigned long at, unsigned long n, unsigned) {
                                          DataWindow piece(window, at - start, n);
                                          ZoneManager::StripeLockArray* lock = nullptr;
                                          const StatusCode locked = manager.LockStripe(zone, at, n, lock, iot);
                                          if (locked.failed()) {
                                              return locked;
                                          }
                                          const StatusCode read = readDataPiece(manager, entry, at, piece, iot);
                                          const StatusCode unlocked = manager.UnlockStripe(zone, lock, iot);
                                          return read.failed() ? read : unlocked;
                                      });
}

// The range as stored: a mirror family's data copy itself, or, with its
// disk missing (no data copy to compare), whichever copy the in-place read
// finds.
StatusCode readStored(ZoneManager& manager, unsigned long zone, unsigned long start, Family family, DataWindow& window,
                      IOTracker& iot)
{
    if (readsAnyCopy(family)) {
        const StatusCode read = readDataCopy(manager, zone, start, window, iot);
        if (read.value != StatusCode::DiskNotPresent) {
            return read;
        }
    }
    return manager.ReadDataDirect(zone, start, window, iot, true);
}

// One copy of the range into `bytes`; a failure is traced and, unless the
// disk is missing, the copy's patch is queued.
ReadOutcome readCopy(ZoneManager& manager, const CopyRead& copy, unsigned long zone, unsigned long start, Family family,
                     Bytes& bytes, IOTracker& iot)
{
    DataWindow window(bytes.size(), 0, bytes.size());
    const StatusCode read = copy.inPlace ? readStored(manager, zone, start, family, window, iot)
                                         : manager.ReadDataDirect(zone, start, window, iot, false);
    if (read.ok()) {
        DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
        (void)window.Read(buffer); // out of a window of the buffer's own length
        return ReadOutcome::kRead;
    }
    tracef(zoneTraceErrorFlow, copy.errorFormat, __FILE__, __LINE__, static_cast<unsigned>(zone),
           static_cast<unsigned>(start));
    if (read.value == StatusCode::ZM_UnusableRegion) {
        tracef(zoneTraceErrorFlow, copy.unusableText, __FILE__, __LINE__);
        return ReadOutcome::kUnusable;
    }
    if (read.value != StatusCode::DiskNotPresent) {
        // The patch only schedules a rebuild; the comparison goes on.
        (void)zoneRelayout().InitiateBackgroundPatch(zone, start, copy.dataCopy, iot);
    }
    return ReadOutcome::kFailed;
}

// The report after the last differing attempt: where the two copies lie
// and the bytes around the difference; false when it stopped at a copy
// whose region cannot be calculated.
bool reportFailure(ZoneManager& manager, unsigned long zone, unsigned long start, const Bytes& original,
                   const Bytes& redundant, const Difference& difference, IOTracker& iot)
{
    coutTrace << kRule << std::endl
              << "**VerifyRedundancy Data comparison failed**\n"
              << std::endl
              << "Zone = " << zone << ", Buffer ZoneOffset = " << start << std::endl
              << "Position = " << difference.position << ", original = " << HexPrint{difference.original, 2}
              << ", redundant = " << HexPrint{difference.redundant, 2} << std::endl;
    Entry entry;
    if (lookupShared(manager, zone, entry, iot).ok()) {
        if (!printPlace("Original  LogicalDisk = ", entry, start, false) ||
            !printPlace("Redundant LogicalDisk = ", entry, start, true)) {
            return false;
        }
    }
    coutTrace << kRule << std::endl;
    dumpAround("ORIGINAL DATA:", original, difference.position);
    dumpAround("REDUNDANT DATA:", redundant, difference.position);
    return true;
}

} // namespace

StatusCode ZoneManager::VerifyRedundancy(unsigned long& zone, unsigned long start, unsigned long end,
                                         StripeLockArray* /*locks*/, IOTracker& iot)
{
    if (CheckZoneValid(zone, iot).failed() || iot.isMeta()) {
        return StatusCode::Success;
    }
    Entry entry;
    const StatusCode looked = lookupShared(*this, zone, entry, iot);
    if (looked.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Verify Data for Zone %u failed due to Lookup failure - %s\n", __FILE__,
               __LINE__, static_cast<unsigned>(zone), looked.Dump().c_str());
        return looked;
    }
    if (end <= start) {
        return StatusCode::Success;
    }
    Bytes original(end - start);
    Bytes redundant(end - start);
    Difference difference{};
    for (unsigned retriesLeft = kAttempts; retriesLeft-- > 0;) {
        const ReadOutcome stored = readCopy(*this, kOriginal, zone, start, entry.GetFamily(), original, iot);
        if (stored == ReadOutcome::kUnusable) {
            return StatusCode::Success;
        }
        const ReadOutcome rebuilt = readCopy(*this, kReconstructed, zone, start, entry.GetFamily(), redundant, iot);
        if (rebuilt == ReadOutcome::kUnusable) {
            return StatusCode::Success;
        }
        if (stored == ReadOutcome::kFailed && rebuilt == ReadOutcome::kFailed) {
            tracef(zoneTraceErrorFlow, "%s:%u Double failure - Failed Region (Data comparison impossible)\n", __FILE__,
                   __LINE__);
            return StatusCode::Success;
        }
        if (!firstDifference(original, redundant, difference)) {
            return StatusCode::Success;
        }
        coutTrace << "**VerifyRedundancy Data comparison failed** original = " << HexPrint{difference.original, 2}
                  << ", redundant = " << HexPrint{difference.redundant, 2} << " Retries left = " << retriesLeft
                  << std::endl
                  << "**Zone = " << zone << ", Buffer ZoneOffset = " << start << std::endl;
    }
    if (reportFailure(*this, zone, start, original, redundant, difference, iot)) {
        (void)vx::taskDelay(kReportPauseTicks); // a pause, nothing to fail
    }
    return StatusCode::VerifyFailure;
}

StatusCode ZoneManager::LockAndVerifyRedundancy(unsigned long zone, unsigned long start, unsigned long end,
                                                StripeLockArray* locks, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    return VerifyRedundancy(zone, start, end, locks, iot);
}
