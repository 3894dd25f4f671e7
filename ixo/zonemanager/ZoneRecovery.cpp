// A zone range's data taken from its redundancy instead of its data copy:
// the other copy of mirrors, every column of a single-parity stripe rebuilt
// from the other columns and the parity, each column of a mirrored stripe
// read from its mirror, and dual-parity stripes handed to their recovery.
#include <algorithm>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneColumns.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonemanager/ZoneRequest.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;
using Family = Entry::Family;
using CalculateRegion = StatusCode (Entry::*)(unsigned long, unsigned int&) const;

// The rebuild of one piece tests its end first; its region boundary is
// tested after the stripe's transaction type.
constexpr ZoneRequestChecks kReconstructedReadChecks{
    .overflowFirst = true,
    .overflowed =
        [](UINT64 offset, UINT64 end) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneOverflow: reconstructed data read start=%u, end=%u\n", __FILE__,
                   __LINE__, static_cast<unsigned int>(offset), static_cast<unsigned int>(end));
        },
};

// Serves the unstriped families. The calculate argument picks the region to read and dataCopy
// names the copy to patch, so the two must match: the primary calculation goes with 1, the
// secondary with 2.
StatusCode readCopy(Entry& entry, unsigned long offset, DataWindow& window, CalculateRegion calculate,
                    unsigned int dataCopy, IOTracker& iot)
{
    const unsigned long zone = entry.mZoneNumber;
    unsigned int slot = 0;
    StatusCode rc = (entry.*calculate)(offset, slot);
    // A failed slot calculation skips the read but nothing after it: its status is traced and
    // leads to a patch request just as a read error does.
    if (rc.ok()) {
        // The offset counts from the start of the zone while the read needs a position inside one
        // region, hence the modulo. With regions of 1000 units, zone offset 2300 reads at 300 in
        // the region that calculate chose.
        rc = RegionManager::GetInstance()->ReadData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                                    offset % SystemDrivePackInfo.mRegionSize, window, iot);
    }
    // A missing disk goes back without a trace or a patch request; the caller may still try
    // another copy.
    if (rc.ok() || rc.value == StatusCode::DiskNotPresent) {
        return rc;
    }
    // One tracef call serves all three formats, so each must take the same arguments in the same
    // order: file, line, zone, offset, status.
    const char* text = entry.GetRedundancyType() != Entry::Mirrored3
                           ? "%s:%u ReadReconstructedData: Error reading from Zone %lu, offset %lu - %s\n"
                       : dataCopy == 1 ? "%s:%u ReadReconstructedData: Error reading PrimaryRedundant data from Zone "
                                         "%lu, offset %lu - %s\n"
                                       : "%s:%u ReadReconstructedData: Error reading SecondaryRedundant data from Zone "
                                         "%lu, offset %lu - %s\n";
    tracef(zoneTraceErrorFlow, text, __FILE__, static_cast<unsigned>(__LINE__), zone, offset, rc.Dump().c_str());
    // The patch only schedules a rebuild; the read's own status is returned.
    (void)zoneRelayout().InitiateBackgroundPatch(zone, offset, dataCopy, iot);
    return rc;
}

// Splits the range into its column windows and rebuilds each non-empty one.
StatusCode recoverStripeColumns(ZoneManager& manager, Entry& entry, unsigned long offset, DataWindow& window,
                                IOTracker& iot)
{
    // This width includes the parity columns. RecoverHStripeBlock takes them off again to find the
    // number of data columns, so passing the data width here would shift every slot it computes.
    const unsigned int n = entry.GetStripeWidth();
    return zonecolumns::ForEachDataColumn(
        manager, entry, offset, window, [&](DataWindow& column, unsigned long start, unsigned long) {
            // HStripe and PQStripe share one rebuild, which tells them apart by DualRedundancy.
            // The start argument is the zone offset of this column's own data, not of the whole
            // request.
            return entry.GetFamily() == Family::DRStripe
                       ? manager.RecoverDRStripeBlockPrimary(column, n, entry, start, iot)
                       : manager.RecoverHStripeBlock(column, n, entry, start, iot);
        });
}

// One column from mirror dataCopy (1 the first, 2 the second); a failure
// other than a missing disk asks for a patch of that mirror.
StatusCode readMirrorColumn(Entry& entry, unsigned long o, DataWindow& column, unsigned long regionOffset,
                            unsigned int dataCopy, IOTracker& iot)
{
    const unsigned long zone = entry.mZoneNumber;
    unsigned int slot = 0;
    StatusCode rc = dataCopy == 1 ? entry.CalculatePrimaryRedundancyRegion(o, slot)
                                  : entry.CalculateSecondaryRedundancyRegion(o, slot);
    if (rc.failed()) {
        if (dataCopy == 2) {
            tracef(zoneTraceErrorFlow,
                   "%s:%u ReadReconstructedData failed - Region marked as unusable, ZoneOffset=%lu, "
                   "regionArrayIndex=%u\n",
                   __FILE__, __LINE__, o, slot);
        }
    } else {
        // The region offset comes from the caller, not from o: o is the start of a stripe block,
        // while the column window may begin inside that block.
        rc = RegionManager::GetInstance()->ReadData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot], regionOffset,
                                                    column, iot);
        if (rc.ok()) {
            return rc;
        }
    }
    // Reached after a failed calculation as well as a failed read, so an unusable region also
    // leads to a patch request.
    if (rc.value != StatusCode::DiskNotPresent) {
        // The patch only schedules a rebuild; the read's own status is returned.
        (void)zoneRelayout().InitiateBackgroundPatch(zone, o, dataCopy, iot);
    }
    tracef(zoneTraceErrorFlow, "%s:%u ReadReconstructedData: Error reading from Zone %lu, offset %lu - %s\n", __FILE__,
           __LINE__, zone, o, rc.Dump().c_str());
    return rc;
}

// True when every column came from its first mirror in one request. A
// failure falls back to serial reads for this request only: a single bad
// disk does not end parallel reads of every zone.
bool readMirrorColumnsParallel(Entry& entry, unsigned long offset, DataWindow* columns,
                               const unsigned long* regionOffsets, IOTracker& iot)
{
    TRACE(zoneTraceVRBMFlow) << "ReadReconstructedData: Stepping through windows to do parallel reads" << std::endl;
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned long line = d * entry.mStripeBlockSize;
    _IORequest requests[zonecolumns::kColumnsMax];
    UINT32 count = 0;
    for (unsigned int c = 0; c < d; ++c) {
        // Empty columns get no request, so the requests are packed by count and their index can
        // differ from the column number.
        if (columns[c].GetLength() == 0) {
            continue;
        }
        unsigned int slot = 0;
        // Start of column c's block in the stripe line that holds offset; it serves to find the
        // slot. With d = 4 and blocks of 64 KB a line is 256 KB, so offset 300 KB and c = 2 give
        // 256 + 128 = 384 KB.
        const unsigned long o = (offset / line) * line + c * entry.mStripeBlockSize;
        if (entry.CalculatePrimaryRedundancyRegion(o, slot).failed()) {
            TRACE(zoneTraceErrorFlow) << threadPrefix
                                      << "Warning, failed to calculate region during parallel "
                                         "ZM::ReadReconstructedData, zone = "
                                      << entry.mZoneNumber << ", offset = " << offset << ", falling back to serial IOs"
                                      << std::endl;
            // Nothing has been issued yet, since the requests go out together after the loop, so
            // the serial path can start from scratch.
            return false;
        }
        // Cleared first so that fields not set below do not carry stack garbage into the request.
        requests[count] = {};
        requests[count].ld = entry.mLogicalDisk[slot];
        requests[count].region = entry.mRegionNumber[slot];
        requests[count].regionOffset = static_cast<UINT32>(regionOffsets[c]);
        requests[count].window = &columns[c];
        requests[count].status = StatusCode::Success;
        ++count;
    }
    const StatusCode rc = RegionManager::GetInstance()->ReadDataParallel(requests, count, iot);
    if (rc.ok()) {
        return true;
    }
    // Too long a scatter-gather list is a limit on the combined request, not a disk error, so it
    // goes to the info trace. The smaller serial reads may still succeed.
    if (rc.value == StatusCode::DM_SGLTooLong) {
        TRACE(zoneTraceAllInfo) << threadPrefix << "ZM:INFO: SGL too long during ZM::ReadReconstructedData, zone = "
                                << entry.mZoneNumber << ", executing this write serially" << std::endl;
    } else {
        TRACE(zoneTraceErrorFlow) << threadPrefix
                                  << "Error during Parallel ZM::ReadReconstructedData, zone = " << entry.mZoneNumber
                                  << ", offset = " << offset << ", error = " << rc.Dump()
                                  << ", falling back to serial IOs" << std::endl;
    }
    // No patch is requested here. The serial pass reads every non-empty column again, and
    // readMirrorColumn asks for the patch if a column fails there too.
    return false;
}

// Each column of a mirrored stripe from its first mirror, all in one
// parallel request while parallel I/O is allowed, else one by one.
StatusCode readMirroredStripeColumns(ZoneManager& manager, Entry& entry, unsigned long offset, DataWindow& window,
                                     IOTracker& iot)
{
    const unsigned int d = entry.GetStripeDataWidth();
    DataWindow columns[zonecolumns::kColumnsMax];
    unsigned long regionOffsets[zonecolumns::kColumnsMax];
    const StatusCode split = manager.CreateVerticalWindows(columns, regionOffsets, window, offset, d, entry);
    if (split.failed()) {
        return split;
    }
    // Any failure of the parallel attempt drops through to the serial loop, which refills all
    // columns, including those the parallel request may already have filled.
    if (manager.ParallelIOsAllowed() && readMirrorColumnsParallel(entry, offset, columns, regionOffsets, iot)) {
        return StatusCode::Success;
    }
    TRACE(zoneTraceVRBMFlow) << "ReadReconstructedData: Stepping through windows to do serial reads" << std::endl;
    const unsigned long line = d * entry.mStripeBlockSize;
    for (unsigned int c = 0; c < d; ++c) {
        if (columns[c].GetLength() == 0) {
            continue;
        }
        const unsigned long o = (offset / line) * line + c * entry.mStripeBlockSize;
        StatusCode rc = readMirrorColumn(entry, o, columns[c], regionOffsets[c], 1, iot);
        // The second mirror is tried after any failure of the first, a missing disk included, and
        // its status then replaces the first one's. Without dual redundancy the first failure ends
        // the read.
        if (rc.failed() && entry.DualRedundancy()) {
            rc = readMirrorColumn(entry, o, columns[c], regionOffsets[c], 2, iot);
        }
        if (rc.failed()) {
            // Columns before this one are already filled, so on failure the caller's window may
            // hold partial data.
            return rc;
        }
    }
    return StatusCode::Success;
}

} // namespace

// Checks the request, then dispatches on the zone's family. The helpers rely on the entry obtained
// here and on the region boundary test below, so both must come before the switch.
StatusCode ZoneManager::ReadReconstructedData(unsigned long& zone, unsigned long& offset, DataWindow& window,
                                              IOTracker& iot)
{
    Entry entry;
    StatusCode rc = CheckZoneRequest(zone, offset, window.GetLength(), ZMIOUnchecked, kReconstructedReadChecks, entry);
    if (rc.failed()) {
        return rc;
    }
    const Family family = entry.GetFamily();
    // Parity rebuilds are not expected for metadata I/O; mirrored families carry no such
    // restriction.
    if (Entry::IsParityStripe(family)) {
        IXO_ASSERT("!iot.isMeta()", !iot.isMeta());
    }
    // RecoverHStripeBlock takes the offset modulo this boundary, so a zero would divide by zero
    // there. Unstriped families skip the test because their path uses the region size instead.
    if (Entry::IsStriped(family) && entry.GetRegionBoundary() == 0) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone %lu: regionBoundary = 0\n", __FILE__, __LINE__, zone);
        return StatusCode::BadMetadata;
    }
    switch (family) {
    case Family::None:
    case Family::SelfMirrored:
    case Family::Mirrored:
        rc = readCopy(entry, offset, window, &Entry::CalculatePrimaryRedundancyRegion, 1, iot);
        break;
    case Family::Mirrored3:
        rc = readCopy(entry, offset, window, &Entry::CalculatePrimaryRedundancyRegion, 1, iot);
        // The secondary copy is read after any failure of the primary, and the status returned is
        // then the secondary's. A failed primary read may already have requested its own patch.
        if (rc.failed()) {
            rc = readCopy(entry, offset, window, &Entry::CalculateSecondaryRedundancyRegion, 2, iot);
        }
        break;
    case Family::HStripe:
    case Family::PQStripe:
    case Family::DRStripe:
        rc = recoverStripeColumns(*this, entry, offset, window, iot);
        break;
    case Family::MStripe:
    case Family::M3Stripe:
        rc = readMirroredStripeColumns(*this, entry, offset, window, iot);
        break;
    case Family::Unsupported:
        rc = StatusCode::UnsupportedZoneType;
        break;
    }
    if (rc.ok()) {
        TRACE(zoneTraceVRBHData) << zonecolumns::BufferStart{"ReadReconstructedData Read buffer start", window};
    }
    return rc;
}

// Rebuilds one data column by XOR of all the others and the primary parity. The range in out must
// lie in one region per column; it may span several stripe lines, because consecutive blocks of a
// column are adjacent in its region.
StatusCode ZoneManager::RecoverHStripeBlock(DataWindow& out, unsigned int stripeWidth, Entry& entry,
                                            unsigned long offset, IOTracker& iot) const
{
    const unsigned long length = out.GetLength();
    DataWindow scratch(length, 0, length);
    const bool dual = entry.DualRedundancy();
    // For dual parity the last column, the second parity, is left out, as XOR needs just the
    // primary one. A dual stripe of width 6 gives columns = 5 and d = 4, the same as a
    // single-parity stripe of width 5.
    const unsigned int columns = dual ? stripeWidth - 1 : stripeWidth;
    const unsigned int d = columns - 1;
    // Slots are grouped by column, k to each, and row picks the region within the group. With d =
    // 4 and k = 2, column 3 in row 1 is slot 7, and the parity column starts at slot 8.
    const unsigned long k = ZoneTable::kRegionsPerZoneData / d;
    const unsigned long b = entry.mStripeBlockSize;
    const unsigned long row = offset / (SystemDrivePackInfo.mRegionSize * d);
    // With b = 64 KB, d = 4 and offset 600 KB, below the region boundary, block 9 falls in column
    // 9 % 4 = 1. Two full lines lie before it, so regionOffset is 2 * 64 + 24 = 152 KB. The
    // surviving columns are read at that same region offset.
    const unsigned int wanted = static_cast<unsigned int>((offset / b) % d);
    const unsigned long regionOffset = b * ((offset % entry.GetRegionBoundary()) / (b * d)) + offset % b;
    bool first = true;
    for (unsigned int c = 0; c < columns; ++c) {
        if (c == wanted) {
            TRACE(zoneTraceVRBMFlow) << "Skipping recovery index " << c << std::endl;
            continue;
        }
        const unsigned int slot = static_cast<unsigned int>(c * k + row);
        // Region number 0 marks a slot with no region to read. XOR needs every other column, so
        // one gap ends the rebuild.
        if (entry.mRegionNumber[slot] == 0) {
            return dual ? StatusCode::UnsupportedZoneType : StatusCode::ZM_UnusableRegion;
        }
        // The first surviving column is read straight into out, which seeds the XOR without
        // clearing the buffer; later ones go through scratch. After an error out may hold a
        // partial XOR, not usable data.
        DataWindow& into = first ? out : scratch;
        StatusCode rc = RegionManager::GetInstance()->ReadData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                                               regionOffset, into, iot);
        if (rc.failed()) {
            if (rc.value != StatusCode::DiskNotPresent) {
                tracef(zoneTraceErrorFlow, "%s:%u RecoverHStripeBlock: Error reading from Zone %lu, offset %lu - %s\n",
                       __FILE__, __LINE__, static_cast<unsigned long>(entry.mZoneNumber), offset, rc.Dump().c_str());
                // The patch only schedules a rebuild; the read's own status is returned.
                (void)zoneRelayout().InitiateBackgroundPatch(entry.mZoneNumber, offset, c == d ? 1 : 0, iot);
            }
            tracef(zoneTraceVRBMFlow,
                   dual ? "RecoverHStripeBlock: PQ: Reading stripe block %u of %u into temp window failed - %s\n"
                        : "RecoverHStripeBlock: Reading stripe block %u of %u into temp window failed - %s\n",
                   c, d, rc.Dump().c_str());
            tracef(zoneTraceVRBMFlow, "LD: %d, RN: %u, RegOffset: %u\n", entry.mLogicalDisk[slot],
                   entry.mRegionNumber[slot], static_cast<unsigned int>(regionOffset));
            // P and Q recovery is not offered on this platform: a PQStripe
            // zone with a second loss cannot be read.
            return dual ? StatusCode::UnsupportedZoneType : rc;
        }
        if (!first) {
            rc = out.XOR(scratch);
            if (rc.failed()) {
                return rc;
            }
        }
        first = false;
    }
    return StatusCode::Success;
}

// Does no reads itself: columns and primary must already hold the surviving data and the row
// parity. It validates the request and leaves the XOR to RebuildFromRowParity.
StatusCode ZoneManager::RecoverHStripeBlockWithData(DataWindow* columns, DataWindow& primary, DataWindow&,
                                                    unsigned int stripeWidth, Entry& entry, unsigned long offset,
                                                    unsigned long length, unsigned int* missing,
                                                    unsigned int numMissing, IOTracker&) const
{
    // Both entries of missing are printed whatever numMissing says, so the caller must pass an
    // array of at least two.
    TRACE(zoneTraceVRBHPQ) << "RecoverHStripeBlockWithData called for Zone " << entry.mZoneNumber << ", ZoneOffset "
                           << offset << ", length " << length << ", number of missing windows = " << numMissing << " ["
                           << missing[0] << ", " << missing[1] << "]" << std::endl;
    const unsigned int d = entry.DualRedundancy() ? stripeWidth - 2 : stripeWidth - 1;
    const unsigned long line = d * entry.mStripeBlockSize;
    // Whole stripe lines are required. With a line of 256 KB, offset 512 KB and length 256 KB
    // pass, while offset 300 KB is refused.
    if (offset % line != 0 || length % line != 0) {
        TRACE(zoneTraceErrorFlow) << "Error, parallel read is not stripe-aligned, stripeLineSize=" << line << std::endl;
        return StatusCode::InternalError;
    }
    // Data columns are 0 to d - 1 and the primary parity is d. The first missing index must be a
    // data column; the second may also be the parity.
    if (numMissing >= 1 && missing[0] > d - 1) {
        TRACE(zoneTraceErrorFlow) << "Error, first missing window is not data:" << missing[0] << std::endl;
        return StatusCode::InternalError;
    }
    if (numMissing == 2 && missing[1] > d) {
        TRACE(zoneTraceErrorFlow) << "Error, second missing window is not data or primary parity:" << missing[1]
                                  << std::endl;
        return StatusCode::InternalError;
    }
    // One row parity can restore one column. Two losses, even with valid indexes, end here as
    // DiskNotPresent, and so does a count of zero.
    if (numMissing != 1) {
        TRACE(zoneTraceErrorFlow) << "RecoverHStripeBlockWithData: Error, number of missing windows = " << numMissing
                                  << std::endl;
        return StatusCode::DiskNotPresent;
    }
    return zonecolumns::RebuildFromRowParity(columns, primary, d, missing[0], zoneTraceVRBHPQ);
}

// Returns how many data columns sit on missing disks, or 0 if the range touches none of them. Once
// one is touched, the untouched missing ones count too, since a rebuild needs every other column.
// A lost parity is reported through parityPresent alone, whatever the range.
unsigned int ZoneManager::NumMissingStripeDataDisks(bool& parityPresent, Entry& entry, unsigned int d,
                                                    unsigned long offset, unsigned long length)
{
    parityPresent = true;
    // Loaded once, so the whole loop judges the columns against one snapshot of the mask even if
    // it changes meanwhile.
    const UINT32 missingDisks = mMissingDisks.load();
    if (missingDisks == 0) {
        return 0;
    }
    const unsigned long b = entry.mStripeBlockSize;
    const unsigned int first = static_cast<unsigned int>((offset % (b * d)) / b);
    // The last byte, not the end, decides the column, so a range ending on a block edge does not
    // count the next block. With b = 64, d = 4, offset 192 and length 128, first is 3 and last is
    // (319 % 256) / 64 = 0.
    const unsigned int last = static_cast<unsigned int>(((offset + length - 1) % (b * d)) / b);
    const unsigned long k = ZoneTable::kRegionsPerZoneData / d;
    unsigned int missing = 0;
    bool touched = false;
    // Runs to d inclusive to cover the primary parity column; a second parity is not looked at.
    for (unsigned int c = 0; c <= d; ++c) {
        const UINT16 ld = entry.mLogicalDisk[c * k];
        if ((missingDisks >> ld & 1) == 0) {
            continue;
        }
        TRACE(zoneTraceVRBHDR) << threadPrefix << "Missing logical disk = " << ld << ", index = " << c << std::endl;
        if (c == d) {
            parityPresent = false;
            continue;
        }
        ++missing;
        // When last is below first the range wraps into the next stripe line: first = 3 and last =
        // 0 touch columns 3 and 0, but not 1 and 2.
        const bool inRange = last < first ? (c >= first || c <= last) : (c >= first && c <= last);
        // A range longer than d - 1 blocks touches every column, which first and last alone can
        // hide. With b = 64 and d = 4, offset 200 and length 250 give 3 for both, yet all four
        // columns are read.
        touched = touched || (d - 1) * b < length || inRange;
    }
    return touched ? missing : 0;
}
