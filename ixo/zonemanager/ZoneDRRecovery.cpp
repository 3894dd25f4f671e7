// Rebuilding data of DRStripe zones that cannot be read in place: one lost
// column from the row parity alone, two from the row and diagonal parity
// of whole super stripe lines, read here or handed in by a parallel read.
#include <algorithm>

#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/DRStripeSolver.h"
#include "ixo/zonemanager/ZoneColumns.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

// Zone data the secondary recovery reads per column batch, at most.
constexpr unsigned long kSecondaryBatchBytes = 1048576;

// Regions one column contributes to the zone. Slots are grouped by column, so column c owns slots
// c * regionsPerColumn(d) onwards, one per region row; with 12 data regions and a data width of 4,
// column 2 starts at slot 6. Row parity is column d and diagonal parity column d + 1.
unsigned long regionsPerColumn(unsigned int dataWidth) { return ZoneTable::kRegionsPerZoneData / dataWidth; }

// Reads one real column of a batch into its buffer; false when the column
// is lost (no region, or a failed read, which asks for a patch unless the
// disk is gone).
bool readSecondaryColumn(ZoneTable::ZoneTableEntry& entry, UINT32 stripeWidth, unsigned int column, unsigned long row,
                         unsigned long regionOffset, DataWindow& buffer, unsigned long length, UINT32 zoneOffset,
                         IOTracker& iot)
{
    const unsigned int d = stripeWidth - 2;
    const unsigned int slot = static_cast<unsigned int>(column * regionsPerColumn(d) + row);
    const UINT16 ld = entry.mLogicalDisk[slot];
    const UINT32 region = entry.mRegionNumber[slot];
    // Region number 0 marks an empty slot. It counts as a lost column, but no patch is asked for,
    // unlike a read that fails.
    if (region == 0) {
        TRACE(zoneTraceVRBMDR) << "Skipping bad Region at index " << slot << std::endl;
        return false;
    }
    // The last batch of a run can be shorter than the buffer, so only its first length bytes are
    // read into.
    DataWindow into(buffer, 0, length);
    tracef(zoneTraceVRBLDR, "RM read: disk=%u, region=%u, offset=%u, length=%u\n", ld, region,
           static_cast<unsigned int>(regionOffset), static_cast<unsigned int>(length));
    const StatusCode rc = RegionManager::GetInstance()->ReadData(ld, region, regionOffset, into, iot);
    if (rc.ok()) {
        return true;
    }
    const unsigned int paddedWidth = DRStripeSolver::PaddedWidth(stripeWidth);
    // The message and the patch choice below use the padded numbering, in which the zero columns
    // come first. For a stripe width of 5 padded to 6, real column 3 (row parity) becomes 4.
    const unsigned int padded = column + paddedWidth - stripeWidth;
    tracef(zoneTraceVRBHDR, "RecoverDRStripeBlockSecondary: Reading stripe block %u of %u failed - %s\n", padded,
           paddedWidth, rc.Dump().c_str());
    tracef(zoneTraceVRBHDR, "LD: %d, RN: %u, RegOffset: %u\n", ld, region, static_cast<unsigned int>(regionOffset));
    if (rc.value != StatusCode::DiskNotPresent) {
        tracef(zoneTraceErrorFlow,
               "%s:%u RecoverDRStripeBlockSecondary: Error reading from Zone %lu, offset %lu - %s\n", __FILE__,
               __LINE__, static_cast<unsigned long>(entry.mZoneNumber), static_cast<unsigned long>(zoneOffset),
               rc.Dump().c_str());
        // The patch is told which part failed: 0 for data, 1 for row parity, 2 for diagonal
        // parity, the last two padded columns being the parities.
        const unsigned int copy = padded < paddedWidth - 2 ? 0 : (padded == paddedWidth - 2 ? 1 : 2);
        // The patch only schedules a rebuild; the recovery goes on without it.
        (void)zoneRelayout().InitiateBackgroundPatch(entry.mZoneNumber, zoneOffset, copy, iot);
    }
    return false;
}

} // namespace

// Rebuilds one column's run by XORing the other data columns with row parity; diagonal parity is
// not read. The region row is worked out once, from the start of the run, so the run has to stay
// within one region. Any missing region or failed step hands the whole request to
// RecoverDRStripeBlockSecondary, which can bear a second lost column.
StatusCode ZoneManager::RecoverDRStripeBlockPrimary(DataWindow& result, UINT32 stripeWidth,
                                                    ZoneTable::ZoneTableEntry& entry, UINT32 zoneOffset, IOTracker& iot)
{
    // With two regions lost, row parity alone may not be enough, so the reads below are skipped
    // rather than started and thrown away.
    if (entry.IsDoubleDegraded()) {
        TRACE(zoneTraceVRBHDR) << "Zone " << entry.mZoneNumber
                               << " is DoubleDegraded, switching straight to using RecoverDRStripeBlockSecondary"
                               << std::endl;
        return RecoverDRStripeBlockSecondary(result, stripeWidth, entry, zoneOffset, iot);
    }
    const unsigned long b = entry.mStripeBlockSize;
    const unsigned int d = stripeWidth - 2;
    const unsigned long g = entry.GetRegionBoundary();
    // Worked example for the position, with b = 64K, d = 4 and zoneOffset = 600K inside the first
    // region row: block 9 gives column 1, and two full stripe lines lie before it, so regionOffset
    // is 2 * 64K + 24K = 152K. The same offset applies in each column's region.
    const unsigned int wanted = static_cast<unsigned int>((zoneOffset / b) % d);
    const unsigned long row = zoneOffset / g;
    const unsigned long regionOffset = ((zoneOffset % g) / (d * b)) * b + zoneOffset % b;
    const unsigned long length = result.GetLength();
    DataWindow scratch(length, 0, length);
    bool first = true;
    // The bound is inclusive because column d, the row parity, takes part in the XOR.
    for (unsigned int c = 0; c <= d; ++c) {
        if (c == wanted) {
            continue;
        }
        const unsigned int slot = static_cast<unsigned int>(c * regionsPerColumn(d) + row);
        if (entry.mRegionNumber[slot] == 0) {
            return RecoverDRStripeBlockSecondary(result, stripeWidth, entry, zoneOffset, iot);
        }
        // The first surviving column is read straight into result, which needs no zeroing and
        // saves one XOR. A flag tracks this instead of c == 0, since column 0 may be the wanted
        // one.
        DataWindow& into = first ? result : scratch;
        StatusCode rc = RegionManager::GetInstance()->ReadData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                                               regionOffset, into, iot);
        if (rc.ok() && !first) {
            rc = result.XOR(scratch);
        }
        if (rc.failed()) {
            tracef(zoneTraceVRBHDR,
                   first ? "RecoverDRStripeBlockPrimary: Reading stripe block %u of %u into result window failed - %s\n"
                         : "RecoverDRStripeBlockPrimary: Reading stripe block %u of %u into temp window failed - %s\n",
                   c, d, rc.Dump().c_str());
            tracef(zoneTraceVRBHDR, "LD: %d, RN: %u, RegOffset: %lu Length: %lu\n", entry.mLogicalDisk[slot],
                   entry.mRegionNumber[slot], regionOffset, length);
            // A disk that is gone cannot be patched in place, so only other errors ask for a
            // rebuild. The copy is 1 for row parity and 0 for data; 2 cannot arise here.
            if (rc.value != StatusCode::DiskNotPresent) {
                tracef(zoneTraceErrorFlow,
                       "%s:%u RecoverDRStripeBlockPrimary: Error reading from Zone %lu, offset %lu - %s\n", __FILE__,
                       __LINE__, static_cast<unsigned long>(entry.mZoneNumber), static_cast<unsigned long>(zoneOffset),
                       rc.Dump().c_str());
                (void)zoneRelayout().InitiateBackgroundPatch(entry.mZoneNumber, zoneOffset, c == d ? 1 : 0, iot);
            }
            // A partial XOR may be left in result. That does no harm, as the secondary recovery
            // treats the wanted column as lost and solves for it afresh.
            return RecoverDRStripeBlockSecondary(result, stripeWidth, entry, zoneOffset, iot);
        }
        first = false;
    }
    return StatusCode::Success;
}

// Solves for the wanted column with both parities, so one more column may be lost besides it. The
// solver works on whole super stripe lines, so the run is widened to such lines, the surviving
// columns are read in batches, and each line is solved on its own. As in the primary recovery, the
// run must lie within one region row.
StatusCode ZoneManager::RecoverDRStripeBlockSecondary(DataWindow& result, UINT32 stripeWidth,
                                                      ZoneTable::ZoneTableEntry& entry, UINT32 zoneOffset,
                                                      IOTracker& iot)
{
    tracef(zoneTraceVRBHDR, "RecoverDRStripeBlockSecondary called for Zone %lu, ZoneOffset %lu, length %lu\n",
           static_cast<unsigned long>(entry.mZoneNumber), static_cast<unsigned long>(zoneOffset), result.GetLength());
    const unsigned int width = DRStripeSolver::PaddedWidth(stripeWidth);
    // A padded width of 0 means the solver has no layout for this stripe width.
    if (width == 0) {
        return StatusCode::UnsupportedZoneType;
    }
    if (width != stripeWidth) {
        TRACE(zoneTraceVRBHDR) << "RecoverDRStripeBlockSecondary called for DRStripe" << stripeWidth
                               << " Zone, padding stripeWidth to " << width << std::endl;
    }
    const DRStripeSolver solver(width);
    const unsigned int rows = solver.Rows();
    // Narrow stripes are widened with leading columns of zeros, which add nothing to parity. Real
    // column c therefore sits at c + padding from here on, and wanted is already shifted.
    const unsigned int padding = width - stripeWidth;
    const unsigned int d = stripeWidth - 2;
    const unsigned long b = entry.mStripeBlockSize;
    const unsigned long g = entry.GetRegionBoundary();
    const unsigned long row = zoneOffset / g;
    const unsigned int wanted = static_cast<unsigned int>((zoneOffset / b) % d) + padding;
    // One column's share of a super stripe line, in bytes; zoneLine is the zone data that the same
    // line covers over all d data columns.
    const unsigned long columnLine = rows * b;
    const unsigned long zoneLine = columnLine * d;

    // The wanted column's run, widened to whole super stripe lines.
    const unsigned long lead = ((zoneOffset / (d * b)) % rows) * b + zoneOffset % b;
    // With b = 64K, d = 4, rows = 4, zoneOffset = 600K and an 8K result, lead is 2 * 64K + 24K =
    // 152K. Lead plus length is 160K, which rounds up to a widened run of 256K and leaves a trail
    // of 96K.
    const unsigned long widened = (lead + result.GetLength() + columnLine - 1) / columnLine * columnLine;
    const unsigned long trail = widened - lead - result.GetLength();
    TRACE(zoneTraceVRBMDR) << "Data missing from start of SuperStripe line = " << lead << std::endl;
    TRACE(zoneTraceVRBMDR) << "Data missing from end of SuperStripe line = " << trail << std::endl;
    DataWindow working;
    if (lead > 0) {
        DataWindow head(lead, 0, lead);
        working.add(head);
    }
    // The caller's window sits between the two scratch pieces, so the solver's output for the
    // requested bytes lands in it without a final copy.
    working.add(result);
    if (trail > 0) {
        DataWindow tail(trail, 0, trail);
        working.add(tail);
    }

    // At least one line per batch, even when a line holds more than the batch limit; otherwise the
    // buffers would have no length. With b = 16K, d = 4 and rows = 4 a line is 256K of zone data,
    // so a batch is 4 lines and each column buffer 256K.
    const unsigned long linesPerBatch = std::max(1ul, kSecondaryBatchBytes / zoneLine);
    const unsigned long diskWindowSize = linesPerBatch * columnLine;
    DataWindow buffers[DRStripeSolver::kWidthMax];
    for (unsigned int c = 0; c < width; ++c) {
        if (c < padding) {
            // Padding columns share the zeroed window and are never read from disk. The wanted
            // column gets no buffer at all, because its blocks come from working.
            buffers[c] = zonecolumns::ZeroColumn(*GetZeroedWindow(), diskWindowSize);
        } else if (c != wanted) {
            buffers[c] = DataWindow(diskWindowSize, 0, diskWindowSize);
        }
    }

    // Reads every surviving column of the batch at `at`; the count of lost
    // columns, the wanted one included.
    DRStripeSolver::Presence batch;
    auto readBatch = [&](unsigned long lineZoneOffset, unsigned long length) {
        // The division drops the part of the offset inside a line, so an unaligned zoneOffset
        // still reads from the line's start. With zoneLine = 1024K and columnLine = 256K, 600K
        // gives 0 and the next line, 1624K, gives 256K. This matches lead as long as a region row
        // holds a whole number of super stripe lines.
        const unsigned long regionOffset = ((lineZoneOffset % g) / zoneLine) * columnLine;
        unsigned int lost = 0;
        // Reading stops at the third loss, since two parities cannot make up for it. The later
        // columns then keep stale presence marks, which is why the caller must not solve after a
        // count above 2.
        for (unsigned int c = 0; c < width && lost <= 2; ++c) {
            const bool present =
                c != wanted && (c < padding || readSecondaryColumn(entry, stripeWidth, c - padding, row, regionOffset,
                                                                   buffers[c], length, zoneOffset, iot));
            // Presence is set anew for each batch, so a column that failed in one batch can still
            // serve in the next.
            batch.SetColumn(c, rows, present);
            lost += present ? 0 : 1;
        }
        return lost;
    };

    StatusCode status = StatusCode::Success;
    unsigned long lineZoneOffset = zoneOffset;
    unsigned long batchStart = 0;
    unsigned long batchLength = 0;
    // The two positions move in step: one columnLine along the wanted column equals one zoneLine
    // of zone data.
    for (unsigned long at = 0; at < working.GetLength(); at += columnLine, lineZoneOffset += zoneLine) {
        if (at >= batchStart + batchLength) {
            batchStart = at;
            batchLength = std::min(diskWindowSize, working.GetLength() - at);
            if (readBatch(lineZoneOffset, batchLength) > 2) {
                TRACE(zoneTraceErrorFlow)
                    << "RecoverDRStripeBlockSecondary: Too many read errors, recovery failed" << std::endl;
                status = StatusCode::InternalError;
                break;
            }
        }
        DataWindow columns[DRStripeSolver::kWidthMax];
        for (unsigned int c = 0; c < width; ++c) {
            // The wanted column is indexed from the start of the run, the others from the start of
            // the batch, because their buffers are reused by each batch.
            columns[c] =
                c == wanted ? DataWindow(working, at, columnLine) : DataWindow(buffers[c], at - batchStart, columnLine);
        }
        // Each line gets its own copy of the batch's marks, so anything the solver changes while
        // solving one line does not carry over to the next.
        DRStripeSolver::Presence line = batch;
        if (!solver.SolveLine(columns, line, b, zoneTraceVRBLDR, "")) {
            TRACE(zoneTraceErrorFlow) << "RecoverDRStripeBlockSecondary: blocks missing, but not able to recover any - "
                                         "should never get here!"
                                      << std::endl;
            // The remaining lines are still attempted, but status is never set back, so one
            // unsolved line fails the whole call.
            status = StatusCode::InternalError;
        }
    }
    TRACE(zoneTraceVRBHDR) << "Recovery process complete, returnStatus=" << status.Dump() << std::endl;
    return status;
}

// Does the same rebuild without reading, on windows that a parallel read has already filled: d
// data windows plus p and q, each holding length / d bytes. Entries in missing use real column
// numbers, 0 to d - 1 for data and d for row parity, with a data column first. The array needs two
// elements even when one column is missing, because the trace prints both.
StatusCode ZoneManager::RecoverDRStripeBlockWithData(DataWindow* dataWindows, DataWindow& p, DataWindow& q,
                                                     UINT32 stripeWidth, ZoneTable::ZoneTableEntry& entry,
                                                     UINT32 zoneOffset, UINT32 length, unsigned int* missing,
                                                     unsigned int numMissing, IOTracker&)
{
    TRACE(zoneTraceVRBHDR) << "RecoverDRStripeBlockWithData called for Zone " << entry.mZoneNumber << ", ZoneOffset "
                           << zoneOffset << ", length " << length << ", number of missing windows = " << numMissing
                           << " [" << missing[0] << ", " << missing[1] << "]" << std::endl;
    const unsigned int width = DRStripeSolver::PaddedWidth(stripeWidth);
    if (width == 0) {
        return StatusCode::UnsupportedZoneType;
    }
    if (width != stripeWidth) {
        TRACE(zoneTraceVRBHDR) << "DRStripe" << stripeWidth << " Zone, padding stripeWidth to " << width << std::endl;
    }
    const unsigned int d = stripeWidth - 2;
    const unsigned long b = entry.mStripeBlockSize;
    // Offset and length must cover whole stripe lines, so that every window holds the same rows.
    if (zoneOffset % (d * b) != 0 || length % (d * b) != 0) {
        TRACE(zoneTraceErrorFlow) << "Error, parallel read is not stripe-aligned, stripeLineSize=" << d * b
                                  << std::endl;
        return StatusCode::InternalError;
    }
    if (numMissing >= 1 && missing[0] >= d) {
        TRACE(zoneTraceErrorFlow) << "Error, first missing window is not data:" << missing[0] << std::endl;
        return StatusCode::InternalError;
    }
    // A single lost data column needs row parity only, so stripe alignment is enough and the super
    // stripe check further down does not apply.
    if (numMissing == 1) {
        return zonecolumns::RebuildFromRowParity(dataWindows, p, d, missing[0], zoneTraceVRBHDR);
    }
    // Zero missing windows ends here too, as does three or more.
    if (numMissing != 2) {
        TRACE(zoneTraceErrorFlow) << "RecoverDRStripeBlockWithData: Error, number of missing windows = " << numMissing
                                  << std::endl;
        return StatusCode::DiskNotPresent;
    }
    // Lost diagonal parity, column d + 1, is refused here; a data column lost along with it can be
    // rebuilt from row parity as a single missing window.
    if (missing[1] > d) {
        TRACE(zoneTraceErrorFlow) << "Error, second missing window is not data or primary parity:" << missing[1]
                                  << std::endl;
        return StatusCode::InternalError;
    }
    const DRStripeSolver solver(width);
    const unsigned int rows = solver.Rows();
    const unsigned int padding = width - stripeWidth;
    const unsigned long superLine = rows * d * b;
    // The diagonals run through all rows of a super stripe line, so a partial line cannot be
    // solved. With b = 64K, d = 4 and rows = 4 the alignment is 1024K.
    if (zoneOffset % superLine != 0 || length % superLine != 0) {
        TRACE(zoneTraceErrorFlow)
            << "Error, secondary recovery not possible as read is not superstripe aligned; offset = " << zoneOffset
            << ", length = " << length << ", alignment = " << superLine << std::endl;
        return StatusCode::InternalError;
    }
    const unsigned long columnLine = rows * b;
    StatusCode status = StatusCode::Success;
    // The step is per column while length counts zone data, hence the division: 2048K over 4 data
    // columns is 512K per window, or two steps of 256K.
    for (unsigned long at = 0; at < length / d; at += columnLine) {
        DataWindow columns[DRStripeSolver::kWidthMax];
        DRStripeSolver::Presence present;
        for (unsigned int c = 0; c < width; ++c) {
            if (c < padding) {
                columns[c] = zonecolumns::ZeroColumn(*GetZeroedWindow(), columnLine);
            } else if (c < rows) {
                // Stripe width 5 padded to 6 has rows = 4 and padding = 1: column 0 is zeros, 1 to
                // 3 are data windows 0 to 2, 4 is p and 5 is q.
                columns[c] = DataWindow(dataWindows[c - padding], at, columnLine);
            } else {
                columns[c] = DataWindow(c == rows ? p : q, at, columnLine);
            }
            // The missing numbers are real columns, so they are shifted by the padding before the
            // comparison.
            present.SetColumn(c, rows, c != missing[0] + padding && c != missing[1] + padding);
        }
        if (!solver.SolveLine(columns, present, b, zoneTraceVRBLDR, "P: ")) {
            TRACE(zoneTraceErrorFlow)
                << "RecoverDRStripeBlockWithData: blocks missing, but not able to recover any - should "
                   "never get here!"
                << std::endl;
            status = StatusCode::InternalError;
        }
    }
    return status;
}
