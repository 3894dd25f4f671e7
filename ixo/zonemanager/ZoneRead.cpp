// Zone reads: requests cut at region boundaries, each piece read in place
// under its stripe lock, or rebuilt from the zone's redundancy.
#include <algorithm>
#include <cstring>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneColumns.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonemanager/ZonePieces.h"
#include "ixo/zonemanager/ZoneRequest.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

// The largest unsigned long, so that std::min in CreateVerticalWindows takes the first real offset
// over it. A column the request does not touch keeps this value; users must skip such a column by
// its empty window before they use its offset.
constexpr unsigned long kNoRegionOffset = ~0UL;
// Sizes the column arrays on the stack. AddColumnReads and CreateVerticalWindows index them up to
// the data width without testing it, so their callers must first refuse an entry with more columns
// than this.
constexpr unsigned int kMaxColumns = ZoneManager::kStripeColumnsMax;
constexpr unsigned int kMaxCopies = 3;
constexpr UINT32 kDataCopy = 0;

RegionManager* regions() { return RegionManager::GetInstance(); }

// A read of whole sectors inside the zone, cut at the region boundary.
constexpr ZoneRequestChecks kReadChecks{
    .overflowed =
        [](UINT64, UINT64 end) {
            tracef(zoneTraceErrorFlow, "ZoneOverflow: read end=%u\n", static_cast<unsigned>(end));
        },
    .partialSectors =
        [](unsigned long zone, unsigned long offset, unsigned long length) {
            tracef(zoneTraceErrorFlow, "Read of zone %lu not in whole sectors: offset %lu, length %lu\n", zone, offset,
                   length);
        },
    .regionBoundary = true,
};

// The in-place read of one piece, which tests its end first.
constexpr ZoneRequestChecks kOriginalReadChecks{
    .overflowFirst = true,
    .overflowed =
        [](UINT64 offset, UINT64 end) {
            tracef(zoneTraceErrorFlow, "ZoneOverflow: original data read start=%u, end=%u\n",
                   static_cast<unsigned>(offset), static_cast<unsigned>(end));
        },
};

// The request holds a pointer to the window, so the window must outlive the read. The status
// starts as Success because ReadStripeLinesParallel looks at each request's own status after a
// failed batch to learn which columns are lost.
_IORequest Request(const Entry& entry, unsigned int slot, unsigned long regionOffset, DataWindow* window)
{
    _IORequest request{};
    request.ld = entry.mLogicalDisk[slot];
    request.region = entry.mRegionNumber[slot];
    request.regionOffset = static_cast<UINT32>(regionOffset);
    request.window = window;
    request.status = StatusCode::Success;
    return request;
}

// The copies a mirrored type keeps of each block: data, primary and, for
// three-copy types, secondary redundancy.
unsigned int MirrorCopies(Entry::Family family)
{
    // Meant for mirrored families only: whatever is not one of the two three-copy families counts
    // as two copies. The result must stay within kMaxCopies, which sizes the request arrays.
    return family == Entry::Family::Mirrored3 || family == Entry::Family::M3Stripe ? 3 : 2;
}

// The region slot of copy `copy` (0 data, 1 primary, 2 secondary) of the
// block at the zone offset.
StatusCode CopySlot(const Entry& entry, unsigned int copy, unsigned long offset, unsigned int& slot)
{
    switch (copy) {
    case 0:
        return entry.CalculateDataRegion(offset, slot);
    case 1:
        return entry.CalculatePrimaryRedundancyRegion(offset, slot);
    default:
        return entry.CalculateSecondaryRedundancyRegion(offset, slot);
    }
}

} // namespace

// Holds the zone-table lock shared over the whole read, so the entry cannot change under an
// exclusive holder between pieces. With no stripe locks passed on, ReadDataNoLock takes and
// releases one for each piece.
StatusCode ZoneManager::ReadData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                 ZMIOType type)
{
    PerfAccumulator& timing = mTimings[iot.isMeta() ? kReadMetaTimings : kReadUserTimings];
    // Taken before the lock, so the recorded time includes the wait for the zone table. Failed
    // reads are recorded as well, since nothing returns early from here on.
    const UINT64 start = getTimebase();
    StatusCode result = StatusCode::Success;
    {
        ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
        if (window.GetLength() < kSmallIOLimit) {
            m_zone_table.IncIOCount(zone);
        }
        result = ReadDataNoLock(zone, offset, window, iot, nullptr, type);
    }
    const UINT64 elapsed = ticksToUs(getTimebase() - start);
    mReadStats.record(window.GetLength(), elapsed);
    // The accumulator is given 32 bits. An elapsed time of 5,000,000,000 us is added as
    // 4,294,967,295 instead of wrapping round to a small number.
    timing.Add(static_cast<UINT32>(std::min<UINT64>(elapsed, 0xFFFFFFFF)));
    return result;
}

// The lock it does without is the zone-table lock, which ReadData takes before calling. Stripe
// locks are still taken here unless the caller passes `locks`, which must then hold one entry per
// piece in piece order. With a boundary of 1 MB, a read of 2 MB at 1.5 MB makes pieces of 0.5, 1
// and 0.5 MB and so uses locks[0] to locks[2].
StatusCode ZoneManager::ReadDataNoLock(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                       StripeLockArray** locks, ZMIOType type)
{
    const unsigned long length = window.GetLength();
    ZMReadDataContext context(zone, offset, length);
    TRACE(zoneTraceVRBLSizes) << "ReadDataNoLock: Zone=" << zone << ", offset=" << std::hex << offset << std::dec
                              << ", length=" << length << ", transID=" << iot.getID() << std::endl;
    Entry entry;
    const StatusCode checked = CheckZoneRequest(zone, offset, length, type, kReadChecks, entry);
    if (checked.failed()) {
        return checked;
    }
    const UINT64 boundary = entry.GetRegionBoundary();
    UpdateUserIOSeekDistance(iot, zone, offset, length, static_cast<unsigned long>(boundary));
    return ForEachRegionBoundaryPiece(offset, length, boundary, [&](unsigned long at, unsigned long n, unsigned j) {
        // `at` is a zone offset, while the window begins at the request's offset, hence the
        // subtraction. In the 1.5 MB example the second piece starts at zone offset 2 MB and at
        // 0.5 MB into the window.
        DataWindow piece(window, at - offset, n);
        StripeLockArray* lock = locks != nullptr ? locks[j] : nullptr;
        // Locks the caller passed in stay the caller's: they are neither taken nor released here.
        // Only a lock taken by this branch is given back after the read.
        if (locks == nullptr) {
            const StatusCode locked = LockStripe(zone, at, n, lock, iot);
            if (locked.failed()) {
                tracef(zoneTraceErrorFlow, "%s:%u LockStripe failed error = %s\n", __FILE__, __LINE__,
                       locked.Dump().c_str());
                // Ends the walk. Pieces before this one have already been read into the window, so
                // after a failure the window may be partly filled.
                return locked;
            }
        }
        // Both read methods take zone and offset by non-const reference. They get copies, set
        // afresh before the second attempt, so that the unlock and the traces below still see the
        // piece's own values.
        unsigned long pieceZone = zone;
        unsigned long pieceOffset = at;
        StatusCode read = ReadOriginalData(pieceZone, pieceOffset, piece, iot);
        // Any failure leads to the rebuild, not only a missing disk. From here on `read` holds the
        // rebuild's status; the first error is not returned, and the caller sees a failure only
        // when both attempts fail.
        if (read.failed()) {
            pieceZone = zone;
            pieceOffset = at;
            read = ReadReconstructedData(pieceZone, pieceOffset, piece, iot);
            if (read.failed()) {
                tracef(zoneTraceErrorFlow, "%s:%u ReadRedundant error on Zone %lu, offset %lu - %s\n", __FILE__,
                       __LINE__, zone, at, read.Dump().c_str());
                tracef(zoneTraceErrorFlow, "%s:%u ReadDataNoLock: Double read failure - unrecoverable\n", __FILE__,
                       __LINE__);
                TRACE(zoneTraceErrorFlow) << entry << std::endl;
            }
        }
        // Reached after a failed read too, so that the stripe does not stay locked. An unlock
        // error is returned only when the read succeeded; otherwise the read's error is the one
        // the caller gets.
        if (locks == nullptr) {
            const StatusCode unlocked = UnlockStripe(zone, lock, iot);
            if (unlocked.failed()) {
                tracef(zoneTraceErrorFlow, "%s:%u UnlockStripe failed error = %s\n", __FILE__, __LINE__,
                       unlocked.Dump().c_str());
                if (read.ok()) {
                    return unlocked;
                }
            }
        }
        return read;
    });
}

// Runs exactly one of the two read paths, chosen by `inPlace`, and does not fall back to the
// other, so the caller learns whether that path works. It takes the zone-table lock and the stripe
// locks itself, and leaves the read timings and seek statistics alone.
StatusCode ZoneManager::ReadDataDirect(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                       bool inPlace)
{
    const unsigned long length = window.GetLength();
    ZMReadDataContext context(zone, offset, length);
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    if (length < kSmallIOLimit) {
        m_zone_table.IncIOCount(zone);
    }
    Entry entry;
    const StatusCode checked = CheckZoneRequest(zone, offset, length, ZMIOUnchecked, kReadChecks, entry);
    if (checked.failed()) {
        return checked;
    }
    const UINT64 boundary = entry.GetRegionBoundary();
    return ForEachRegionBoundaryPiece(offset, length, boundary, [&](unsigned long at, unsigned long n, unsigned) {
        DataWindow piece(window, at - offset, n);
        StripeLockArray* lock = nullptr;
        const StatusCode locked = LockStripe(zone, at, n, lock, iot);
        if (locked.failed()) {
            return locked;
        }
        unsigned long pieceZone = zone;
        unsigned long pieceOffset = at;
        const StatusCode read = inPlace ? ReadOriginalData(pieceZone, pieceOffset, piece, iot)
                                        : ReadReconstructedData(pieceZone, pieceOffset, piece, iot);
        if (read.failed()) {
            if (inPlace) {
                tracef(zoneTraceErrorFlow, "%s:%u ReadOriginal error on Zone %lu, offset %lu\n", __FILE__, __LINE__,
                       zone, at);
            } else {
                tracef(zoneTraceErrorFlow, "%s:%u ReadRedundant error on Zone %lu, offset %lu - %s\n", __FILE__,
                       __LINE__, zone, at, read.Dump().c_str());
            }
            TRACE(zoneTraceErrorFlow) << entry << std::endl;
        }
        // The stripe is unlocked whatever the read returned. A read error takes precedence, and an
        // unlock error after a good read still fails the request and stops the walk.
        const StatusCode unlocked = UnlockStripe(zone, lock, iot);
        return read.failed() ? read : unlocked;
    });
}

namespace {

// A failed read of the data copy at zone offset `at`, unless its disk is
// missing, is traced and asks for a background patch of that copy.
inline void PatchFailedDataRead(const StatusCode& result, unsigned long zone, UINT64 at, IOTracker& iot)
{
    if (result.ok() || result.value == StatusCode::DiskNotPresent) {
        return;
    }
    tracef(zoneTraceErrorFlow, "%s:%u ReadOriginalData: Error reading from Zone %lu, offset %lu - %s\n", __FILE__,
           __LINE__, zone, static_cast<unsigned long>(at), result.Dump().c_str());
    (void)zoneRelayout().InitiateBackgroundPatch(zone, at, kDataCopy, iot); // the read failed
}

// The read of the data copy's bytes at zone offset `at` from their data
// region, `regionOffset` into it; a data region that cannot be located
// fails the read like the disk would.
inline StatusCode ReadDataColumn(const Entry& entry, unsigned long zone, UINT64 at, unsigned long regionOffset,
                                 DataWindow& window, IOTracker& iot)
{
    unsigned int slot = 0;
    StatusCode result = entry.CalculateDataRegion(static_cast<unsigned long>(at), slot);
    if (result.ok()) {
        result = regions()->ReadData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                     static_cast<UINT32>(regionOffset), window, iot);
    }
    // Covers both ways to fail, a region that could not be located and a read that the region
    // manager failed. ReadStripeColumnsSerially does not use this method because it asks for a
    // patch in the second case only.
    PatchFailedDataRead(result, zone, at, iot);
    return result;
}

// The in-place read of the block's data region alone.
StatusCode ReadDataRegion(const Entry& entry, unsigned long zone, unsigned long offset, DataWindow& window,
                          IOTracker& iot)
{
    // Without striping, zone data runs straight through a region, so the remainder is the place in
    // it: with regions of 1,000,000 bytes, offset 2,500,000 lies 500,000 into its region. One
    // region is read, so the range must not run past that region's end.
    return ReadDataColumn(entry, zone, offset, offset % SystemDrivePackInfo.mRegionSize, window, iot);
}

// The warning of a fastest read that goes on serially.
void FastestReadWarning(const char* text, unsigned long zone, unsigned long offset, unsigned long length,
                        const StatusCode* status)
{
    // The statements here write one line between them, and only the last ends it. `text` has to
    // end in "zone = ", because the zone number follows it directly.
    TRACE(zoneTraceErrorFlow) << threadPrefix << text << zone << ", offset = " << offset << ", length = " << length;
    if (status != nullptr) {
        TRACE(zoneTraceErrorFlow) << ", error = " << *status;
    }
    TRACE(zoneTraceErrorFlow) << ", executing this read serially" << std::endl;
}

} // namespace

// Offers every copy to ReadDataFastest, and if that fails or a copy cannot be located, reads the
// data copy alone. The other copies are not tried one by one here; ReadDataNoLock turns to
// ReadReconstructedData when this fails.
StatusCode ZoneManager::ReadMirroredData(const Entry& entry, unsigned long zone, unsigned long offset,
                                         DataWindow& window, IOTracker& iot)
{
    const unsigned int copies = MirrorCopies(entry.GetFamily());
    const unsigned long inRegion = offset % SystemDrivePackInfo.mRegionSize;
    _IORequest requests[kMaxCopies];
    StatusCode located = StatusCode::Success;
    // Every copy has the same offset in its region and the same target window, so the requests
    // differ only in disk and region. If a lookup fails, the request built from that slot is never
    // sent, because `located` rules out the batch below.
    for (unsigned int copy = 0; copy < copies && located.ok(); ++copy) {
        unsigned int slot = 0;
        located = CopySlot(entry, copy, offset, slot);
        requests[copy] = Request(entry, slot, inRegion, &window);
    }
    if (located.failed()) {
        FastestReadWarning("Warning, failed to calculate region during fastest ZM::ReadOriginalData, zone = ", zone,
                           offset, window.GetLength(), nullptr);
    } else {
        const StatusCode fastest = regions()->ReadDataFastest(requests, copies, iot);
        if (fastest.ok()) {
            return fastest;
        }
        FastestReadWarning(fastest.value == StatusCode::DiskNotPresent
                               ? "Warning, unexpected DiskNotPresent during Fastest ZM::ReadOriginalData, zone = "
                               : "Error during Fastest ZM::ReadOriginalData, zone = ",
                           zone, offset, window.GetLength(), &fastest);
    }
    if (entry.GetRedundancyType() == Entry::Mirrored) {
        DumpSerialIOData("Dumping data for serial read from zone ", zone, offset, window);
    }
    TRACE(zoneTraceVRBMFlow) << "ReadOriginalData: do single mirrored read" << std::endl;
    return ReadDataRegion(entry, zone, offset, window, iot);
}

namespace {

// The zone offset of column c's first byte in a request [start, end) of a
// stripe of lines of `line` bytes and blocks of `block` bytes.
UINT64 ColumnStart(UINT64 start, UINT64 end, unsigned int c, UINT64 block, UINT64 line)
{
    // Capped at the request's end, so that a column beginning beyond it does not yield an offset
    // outside the request. Such a column has an empty window, and the callers skip it before they
    // ask for its start.
    return std::min<UINT64>(zonecolumns::ColumnStart(static_cast<unsigned long>(start),
                                                     static_cast<unsigned long>(line),
                                                     static_cast<unsigned long>(block), c),
                            end);
}

// Appends a read of each non-empty data column of [offset, offset + the
// window's length) to `requests`, the column windows in `columns`;
// NotExecuted for a column without a region (the serial read rebuilds it).
StatusCode AddColumnReads(ZoneManager& manager, const Entry& entry, unsigned long offset, DataWindow& window,
                          DataWindow* columns, _IORequest* requests, unsigned int& count)
{
    // `count` is added to and not reset, which lets ReadLineEnds gather two ranges into one batch.
    // The requests point into `columns`, so the caller must keep that array until the read is
    // over. After a failure the requests already appended remain, and the caller has to drop the
    // batch.
    const unsigned int d = entry.GetStripeDataWidth();
    const UINT64 block = entry.mStripeBlockSize;
    const UINT64 end = static_cast<UINT64>(offset) + window.GetLength();
    unsigned long regionOffsets[kMaxColumns];
    const StatusCode built = manager.CreateVerticalWindows(columns, regionOffsets, window, offset, d, entry);
    if (built.failed()) {
        return built;
    }
    for (unsigned int c = 0; c < d; ++c) {
        // Empty columns add no request, so a short range gives fewer than d requests, and a
        // request's index then need not be its column number.
        if (columns[c].GetLength() == 0) {
            continue;
        }
        unsigned int slot = 0;
        // One lookup at the column's first byte serves the whole column, because the range lies
        // within one row of regions and a column stays in a single region there.
        if (entry.CalculateDataRegion(ColumnStart(offset, end, c, block, d * block), slot).failed()) {
            return StatusCode::NotExecuted;
        }
        requests[count++] = Request(entry, slot, regionOffsets[c], &columns[c]);
    }
    return StatusCode::Success;
}

} // namespace

// Sends one request per column and copy in one batch. If the batch cannot be built or fails, it
// reads the data copy column by column with the same windows. Nothing is rebuilt here; an error
// makes ReadDataNoLock try the redundancy for the whole piece.
StatusCode ZoneManager::ReadMirroredStripeData(const Entry& entry, unsigned long zone, unsigned long offset,
                                               DataWindow& window, IOTracker& iot)
{
    const UINT64 boundary = entry.GetRegionBoundary();
    if (boundary == 0) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone %lu: regionBoundary = 0\n", __FILE__, __LINE__, zone);
        return StatusCode::BadMetadata;
    }
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned int copies = MirrorCopies(entry.GetFamily());
    // Must come before the arrays below are filled, since they hold kMaxColumns columns. A width
    // of 0 would also make the line size 0, which ColumnStart is given.
    if (d == 0 || d > kMaxColumns) {
        return StatusCode::UnsupportedZoneType;
    }
    DataWindow columns[kMaxColumns];
    unsigned long regionOffsets[kMaxColumns];
    const StatusCode built = CreateVerticalWindows(columns, regionOffsets, window, offset, d, entry);
    if (built.failed()) {
        return built;
    }
    const UINT64 block = entry.mStripeBlockSize;
    const UINT64 end = static_cast<UINT64>(offset) + window.GetLength();
    _IORequest requests[kMaxColumns * kMaxCopies];
    unsigned int used = 0;
    bool located = true;
    for (unsigned int c = 0; c < d && located; ++c) {
        if (columns[c].GetLength() == 0) {
            continue;
        }
        const UINT64 first = ColumnStart(offset, end, c, block, d * block);
        // The copies of a column stand next to each other, and ReadDataFastestParallel is told the
        // group size. With two copies and four non-empty columns there are eight requests, and the
        // third column has numbers 4 and 5.
        for (unsigned int copy = 0; copy < copies; ++copy) {
            unsigned int slot = 0;
            // After the first failure `located` stays false and no further slot is looked up. The
            // requests built from then on are only fillers, as the batch is not sent.
            located = located && CopySlot(entry, copy, first, slot).ok();
            requests[used++] = Request(entry, slot, regionOffsets[c], &columns[c]);
        }
    }
    if (!located) {
        TRACE(zoneTraceErrorFlow) << threadPrefix
                                  << "Warning, failed to calculate region during fastest parallel ZM::ReadOriginalData"
                                  << std::endl;
    } else {
        const StatusCode fastest = regions()->ReadDataFastestParallel(requests, used, copies, iot);
        if (fastest.ok()) {
            return fastest;
        }
        // The wording alone depends on the status. An SGL that is too long is reported as
        // information and not as an error, and all three cases go on to the column reads below.
        const char* text = fastest.value == StatusCode::DM_SGLTooLong
                               ? "ZM:INFO: SGL too long during ZM::ReadOriginalData, zone = "
                           : fastest.value == StatusCode::DiskNotPresent
                               ? "Warning, unexpected DiskNotPresent during Fastest ZM::ReadOriginalData, zone = "
                               : "Error during Fastest Parallel ZM::ReadOriginalData, zone = ";
        FastestReadWarning(text, zone, offset, window.GetLength(), &fastest);
    }
    // Column by column from the data regions.
    for (unsigned int c = 0; c < d; ++c) {
        if (columns[c].GetLength() == 0) {
            continue;
        }
        const UINT64 first = ColumnStart(offset, end, c, block, d * block);
        // The first column that fails ends the read. A failure other than a missing disk has by
        // then been traced and a background patch requested inside ReadDataColumn.
        const StatusCode result = ReadDataColumn(entry, zone, first, regionOffsets[c], columns[c], iot);
        if (result.failed()) {
            return result;
        }
    }
    return StatusCode::Success;
}

// Splits a range that runs across the stripe into one window per data column, with the offset in
// the region where each begins. Take blocks of 4 KB, d = 3 and 35 KB at offset 6 KB: the head
// gives 2 KB to column 1 and 4 KB to column 2, two whole lines follow, and the tail gives 4 KB to
// column 0 and 1 KB to column 1. The region offsets come out as 4, 2 and 0 KB.
StatusCode ZoneManager::CreateVerticalWindows(DataWindow* columns, unsigned long* regionOffsets, DataWindow& window,
                                              unsigned long offset, unsigned int d, const Entry& entry)
{
    const UINT64 block = entry.mStripeBlockSize;
    for (unsigned int c = 0; c < d; ++c) {
        regionOffsets[c] = kNoRegionOffset;
    }
    // Guards the divisions by `block` and `line` below. The offsets have been filled by now, so
    // they hold kNoRegionOffset even when this fails.
    if (d == 0 || block == 0) {
        return StatusCode::BadMetadata;
    }
    const UINT64 line = d * block;
    // The zone data one row of regions holds: for dual-redundancy types a
    // whole number of super stripe lines, which may be less than d regions.
    const UINT64 rowOfRegions = entry.GetRegionBoundary();
    if (rowOfRegions == 0) {
        return StatusCode::BadMetadata;
    }
    // Added in 64 bits, so that the sum does not wrap where unsigned long has 32 bits.
    const UINT64 end = static_cast<UINT64>(offset) + window.GetLength();
    // Whole lines before `at` in its row of regions each put one block into the column's region,
    // and the place within the block is added. At 6 KB in the example that is 0 * 4 + 2 = 2 KB, at
    // 12 KB it is 1 * 4 + 0 = 4 KB. A range crossing into the next row would start again at 0, so
    // callers must keep to one row.
    auto regionOffsetOf = [&](UINT64 at) { return ((at % rowOfRegions) / line) * block + at % block; };
    auto addBlocks = [&](UINT64& at, UINT64 stop) {
        while (at < stop) {
            const UINT64 n = std::min(stop, (at / block + 1) * block) - at;
            const unsigned int c = static_cast<unsigned int>((at % line) / block);
            DataWindow piece(window, static_cast<unsigned long>(at - offset), static_cast<unsigned long>(n));
            columns[c].add(piece);
            // A column can get several pieces, and its window begins at the lowest of them. The
            // pieces follow each other without a gap in the region, so this one offset describes
            // the whole column.
            regionOffsets[c] = std::min<unsigned long>(regionOffsets[c], regionOffsetOf(at));
            at += n;
        }
    };
    UINT64 at = offset;
    // Takes the blocks before the first line boundary. On an aligned offset it does nothing; a
    // range that ends before the boundary is used up here, and the two steps below find nothing
    // left.
    addBlocks(at, std::min(end, ((at + line - 1) / line) * line));
    const UINT64 lines = (end - at) / line;
    if (lines > 0) {
        // The whole lines go in with a single call, counted in blocks: two lines of three columns
        // make six. Head pieces have to be added before this and tail pieces after it, so that
        // each column's window stays in region order.
        window.buildStripeWindows(static_cast<unsigned long>(at - offset), static_cast<unsigned long>(block),
                                  static_cast<unsigned long>(lines * d), columns, d, 0);
        for (unsigned int c = 0; c < d; ++c) {
            // `at` is the start of a line, so this offset is the same for every column. The
            // minimum keeps the lower offset of a column that the head has already touched.
            regionOffsets[c] = std::min<unsigned long>(regionOffsets[c], regionOffsetOf(at));
        }
        at += lines * line;
    }
    addBlocks(at, end);
    return StatusCode::Success;
}

// Compares each user read with the one before it and feeds the crossing, jump and distance
// counters. Metadata reads are left out and do not replace the remembered position either; a
// boundary of 0 is refused because it is divided by below.
void ZoneManager::UpdateUserIOSeekDistance(IOTracker& iot, unsigned long zone, unsigned long offset,
                                           unsigned long length, unsigned long regionBoundary)
{
    if (iot.isMeta() || regionBoundary == 0) {
        return;
    }
    const UINT32 previousZone = mPreviousIOZone.exchange(static_cast<UINT32>(zone));
    const UINT64 previousOffset = mPreviousIOOffset.exchange(static_cast<UINT32>(offset));
    const UINT64 previousLength = mPreviousIOLength.exchange(static_cast<UINT32>(length));
    const UINT64 previousEnd = previousOffset + previousLength;
    const UINT64 boundary = regionBoundary;
    const bool sameZone = previousZone == zone;
    if (!sameZone) {
        // A change of zone counts as a zone crossing and not as a region crossing too. In the same
        // zone the previous read's last byte is what counts: with a boundary of 1000, a read from
        // 1000 after one that ended at 1000 is a region crossing, since 999 / 1000 is 0 and 1000 /
        // 1000 is 1. The test for a previous end above 0 keeps the subtraction from wrapping.
        mZoneCrossings.Add(1);
    } else if (previousEnd > 0 && (previousEnd - 1) / boundary == offset / boundary) {
        if (offset < previousEnd) {
            mBackwardsJumps.Add(1);
        }
    } else {
        mRegionCrossings.Add(1);
    }
    // Counts a read that itself spans a boundary, once however many it spans. The test for a
    // length above 0 comes first because the last byte is found by subtracting 1.
    if (length > 0 && offset / boundary != (static_cast<UINT64>(offset) + length - 1) / boundary) {
        mRegionCrossings.Add(1);
    }
    // The gap between the previous end and this start, in either direction, so a sequential read
    // has distance 0. A read in another zone counts as a whole zone's size.
    const UINT64 distance =
        sameZone ? (offset > previousEnd ? offset - previousEnd : previousEnd - offset) : SystemDrivePackInfo.mZoneSize;
    mSeekDistances.Add(distance / kSectorSize);
}

namespace {

// " 03, 07": the logical disks of the set, two digits each.
struct DiskList {
    // Bit n stands for logical disk n.
    UINT32 disks;
};

std::ostream& operator<<(std::ostream& os, DiskList list)
{
    // Starts as a blank to part the first number from the caller's label, then becomes a comma.
    // Bits 3 and 7, mask 0x88, print as " 03, 07"; an empty set prints nothing.
    const char* separator = " ";
    for (unsigned int ld = 0; ld < 32; ++ld) {
        if ((list.disks & (1u << ld)) != 0) {
            os << separator << (ld < 10 ? "0" : "") << ld;
            separator = ", ";
        }
    }
    return os;
}

void ParallelReadLine(const char* text, unsigned long zone, unsigned long offset, unsigned long length)
{
    TRACE(zoneTraceErrorFlow) << threadPrefix << text << zone << ", offset = " << offset << ", length = " << length
                              << std::endl;
}

} // namespace

// Plans the read by what is missing. With all data columns present it reads just the requested
// bytes; otherwise it widens the range to whole lines, so that parity can rebuild the lost columns
// in the same batch. Any failure of the parallel read leads to ReadStripeColumnsSerially on the
// original range.
StatusCode ZoneManager::ReadParityStripeData(const Entry& constEntry, unsigned long zone, unsigned long offset,
                                             DataWindow& window, IOTracker& iot)
{
    IXO_ASSERT("!iot.isMeta()", !iot.isMeta());
    Entry entry = constEntry;
    const bool dr = entry.UsesSuperStripe();
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned long length = window.GetLength();
    if (d == 0 || d > kMaxColumns) {
        return StatusCode::UnsupportedZoneType;
    }
    const UINT64 line = d * static_cast<UINT64>(entry.mStripeBlockSize);
    bool parityPresent = true;
    // Also reports through `parityPresent`, which counts as one more loss in the choice of unit
    // below and helps to decide whether the secondary parity is read.
    const unsigned int missing = NumMissingStripeDataDisks(parityPresent, entry, d, offset, length);
    if (missing > 0 && entry.GetFamily() == Entry::Family::PQStripe) {
        // Rebuilding PQStripe data is not supported here: refused, never guessed.
        tracef(zoneTraceErrorFlow, "%s:%u Unsupported redundancy type (%u)\n", __FILE__, __LINE__,
               static_cast<unsigned>(entry.GetRedundancyType()));
        return StatusCode::UnsupportedZoneType;
    }
    if (missing > 0) {
        // Whole lines (super stripe lines when two columns must be rebuilt),
        // with the parity, so that the missing columns can be rebuilt.
        const bool twoLost = missing + (parityPresent ? 0 : 1) >= 2;
        const UINT64 unit = dr && twoLost ? entry.GetSuperStripeLineSize() : line;
        const UINT64 end = static_cast<UINT64>(offset) + length;
        // With a unit of 12 KB, a read of 20 KB at 6 KB ends at 26 KB: head is 6 and tail is (12 -
        // 2) % 12 = 10, which makes 36 KB from offset 0. The outer remainder turns a full unit
        // into 0 when the end is already aligned.
        const UINT64 head = offset % unit;
        const UINT64 tail = (unit - end % unit) % unit;
        DataWindow wide;
        DataWindow headWindow(head, 0, head);
        DataWindow tailWindow(tail, 0, tail);
        if (head > 0) {
            TRACE(zoneTraceVRBMFlow) << "Adding alignment to head of window, length = " << head << std::endl;
            wide.add(headWindow);
        }
        // The order of the three adds is the order in the zone. The caller's window sits between
        // the paddings, so its bytes are read or rebuilt into place, while the padding is dropped
        // on return.
        wide.add(window);
        if (tail > 0) {
            TRACE(zoneTraceVRBMFlow) << "Adding alignment to tail of window, length = " << tail << std::endl;
            wide.add(tailWindow);
        }
        const StatusCode parallel = ReadStripeLinesParallel(entry, zone, static_cast<unsigned long>(offset - head),
                                                            wide, iot, true, parityPresent, missing);
        if (parallel.ok()) {
            return parallel;
        }
    } else {
        const StatusCode parallel =
            ReadStripeLinesParallel(entry, zone, offset, window, iot, false, parityPresent, missing);
        if (parallel.ok()) {
            return parallel;
        }
    }
    // Takes the caller's own offset and window and not the widened ones. Columns that the parallel
    // attempt has already filled are read again.
    return ReadStripeColumnsSerially(entry, zone, offset, window, iot);
}

// Reads the data columns in one batch, with parity if asked, and rebuilds the lost ones when the
// batch holds enough to do so. With `withParity` the offset and length must be whole lines. A
// failure is not final: ReadParityStripeData goes on serially.
StatusCode ZoneManager::ReadStripeLinesParallel(Entry& entry, unsigned long zone, unsigned long offset,
                                                DataWindow& window, IOTracker& iot, bool withParity, bool parityPresent,
                                                unsigned int missing)
{
    const bool dr = entry.UsesSuperStripe();
    const unsigned int n = entry.GetStripeWidth();
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned int k = n - d;
    const unsigned long length = window.GetLength();
    const UINT64 block = entry.mStripeBlockSize;
    const UINT64 line = d * block;
    DataWindow columns[kMaxColumns];
    _IORequest requests[kMaxColumns + 2];
    unsigned int count = 0;
    const StatusCode added = AddColumnReads(*this, entry, offset, window, columns, requests, count);
    if (added.failed()) {
        return added;
    }
    // The parity columns, for whole lines only.
    const unsigned long parityLength = static_cast<unsigned long>(length / d);
    // Parity has one block per line. For 36 KB at offset 24 KB with d = 3 and blocks of 4 KB, each
    // parity window is 12 KB long and begins (24 / 12) * 4 = 8 KB into its region.
    const unsigned long parityOffset =
        static_cast<unsigned long>(((offset % entry.GetRegionBoundary()) / line) * block);
    DataWindow primary;
    DataWindow secondary;
    // The second parity is read only if the first cannot be enough: two data columns are gone, or
    // `parityPresent` is false. For a single lost column it is left out, and the batch then has d
    // + 1 requests.
    const bool needSecondary = withParity && k == 2 && (missing == 2 || !parityPresent);
    if (withParity) {
        primary = DataWindow(parityLength, 0, parityLength);
    }
    if (needSecondary) {
        secondary = DataWindow(parityLength, 0, parityLength);
    }
    if (withParity) {
        unsigned int slot = 0;
        if (entry.CalculatePrimaryRedundancyRegion(offset, slot).failed()) {
            return StatusCode::NotExecuted;
        }
        // Parity must follow the data. Over whole lines no data column is empty, so requests 0 to
        // d - 1 are the columns, d is the primary and d + 1 the secondary; the recovery below gets
        // these indexes as the lost columns.
        requests[count++] = Request(entry, slot, parityOffset, &primary);
        if (needSecondary) {
            if (entry.CalculateSecondaryRedundancyRegion(offset, slot).failed()) {
                return StatusCode::NotExecuted;
            }
            requests[count++] = Request(entry, slot, parityOffset, &secondary);
        }
    }
    const StatusCode status = regions()->ReadDataParallel(requests, count, iot);
    if (status.ok()) {
        return status;
    }
    if (status.value == StatusCode::DM_SGLTooLong) {
        ParallelReadLine("ZM:INFO: SGL too long during ZM::ReadOriginalData, zone = ", zone, offset, length);
        return status;
    }
    // Only these two statuses can mean that the stripe is merely short of a disk. Any other ends
    // the attempt before the single requests are looked at.
    if (status.value != StatusCode::DiskNotPresent && status.value != StatusCode::NotExecuted) {
        ParallelReadLine("Error returned by RM::ReadDataParallel, zone = ", zone, offset, length);
        return status;
    }
    unsigned int lost[2] = {0, 0};
    unsigned int m = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const StatusCode& own = requests[i].status;
        if (own.value == StatusCode::DiskNotPresent) {
            // `m` goes on counting beyond k while `lost` is filled no further, so the array is not
            // overrun and the test below can still tell that too many are gone.
            if (m < k) {
                lost[m] = i;
            }
            ++m;
        } else if (own.failed()) {
            // A rebuild needs every remaining column, so one request that failed for another
            // reason than a missing disk rules it out.
            TRACE(zoneTraceErrorFlow) << threadPrefix << "Error returned by RM::ReadDataParallel, request = " << i
                                      << ", zone = " << zone << ", offset = " << offset << ", length = " << length
                                      << ", error = " << own << std::endl;
            return own;
        }
    }
    if (m == 0 || m > k) {
        TRACE(zoneTraceErrorFlow) << threadPrefix << "Error, " << m
                                  << " windows missing during Parallel ZM::ReadOriginalData, zone = " << zone
                                  << ", offset = " << offset << ", length = " << length << std::endl;
        return StatusCode::DiskNotPresent;
    }
    // The batch must match the loss: one lost needs all data plus the primary, two lost need the
    // full stripe. With d = 4 and n = 6, a lost column 1 and primary give lost = {1, 4} and need
    // six requests. One loss out of six requests fits neither case and is left to the serial read.
    if ((m == 1 && count == d + 1) || (m == 2 && count == n)) {
        // The surviving columns are already in their windows. The lost ones are rebuilt into
        // theirs, which are parts of `window`, so on success the caller's range is complete.
        const StatusCode rebuilt =
            dr ? RecoverDRStripeBlockWithData(columns, primary, secondary, n, entry, static_cast<UINT32>(offset),
                                              static_cast<UINT32>(length), lost, m, iot)
               : RecoverHStripeBlockWithData(columns, primary, secondary, n, entry, offset, length, lost, m, iot);
        if (rebuilt.failed()) {
            ParallelReadLine("Error, couldn't recover during Parallel ZM::ReadOriginalData, zone = ", zone, offset,
                             length);
        }
        return rebuilt;
    }
    // More or fewer disks were missing than the batch was planned for, as when a disk goes during
    // a read without parity. The list is brought up to date before it is printed, and the status
    // returned sends the caller to the serial read.
    UpdateMissingDiskList(true);
    TRACE(zoneTraceErrorFlow) << threadPrefix
                              << "Warning, incorrect number of windows read during Parallel ZM::ReadOriginalData, "
                              << "zone = " << zone << ", offset = " << offset << ", length = " << length
                              << ", missing = " << m << ", expected = " << missing << ", stripe width = " << n
                              << ", LD:" << DiskList{mMissingDisks.load()}
                              << ", updated missing disk list and executing this read serially" << std::endl;
    return StatusCode::DiskNotPresent;
}

// Handles each column by itself: it is read from its region and, if that fails, rebuilt alone from
// the rest of its stripe. One bad column therefore does not cost the others, and no widened range
// is needed.
StatusCode ZoneManager::ReadStripeColumnsSerially(Entry& entry, unsigned long zone, unsigned long offset,
                                                  DataWindow& window, IOTracker& iot)
{
    TRACE(zoneTraceVRBMFlow) << "ReadOriginalData: Stepping through windows to do serial reads" << std::endl;
    const bool dr = entry.UsesSuperStripe();
    const unsigned int n = entry.GetStripeWidth();
    const unsigned int d = entry.GetStripeDataWidth();
    const UINT64 block = entry.mStripeBlockSize;
    const UINT64 end = static_cast<UINT64>(offset) + window.GetLength();
    DataWindow columns[kMaxColumns];
    unsigned long regionOffsets[kMaxColumns];
    const StatusCode built = CreateVerticalWindows(columns, regionOffsets, window, offset, d, entry);
    if (built.failed()) {
        return built;
    }
    for (unsigned int c = 0; c < d; ++c) {
        if (columns[c].GetLength() == 0) {
            continue;
        }
        const UINT64 first = ColumnStart(offset, end, c, block, d * block);
        unsigned int slot = 0;
        // A column whose region cannot be located is rebuilt without a patch.
        StatusCode result = entry.CalculateDataRegion(first, slot);
        if (result.ok()) {
            result = regions()->ReadData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                         static_cast<UINT32>(regionOffsets[c]), columns[c], iot);
            // Called after every read, as it does nothing for a good one or a missing disk. It
            // comes before the rebuild, because `result` still holds the error that the patch is
            // for.
            PatchFailedDataRead(result, zone, first, iot);
        }
        // Takes in a region that could not be located, a failed read and a missing disk alike.
        // `first` tells the recovery where in the zone the column's window begins; the first
        // rebuild that fails ends the whole read.
        if (result.failed()) {
            const StatusCode rebuilt =
                dr ? RecoverDRStripeBlockPrimary(columns[c], n, entry, static_cast<UINT32>(first), iot)
                   : RecoverHStripeBlock(columns[c], n, entry, first, iot);
            if (rebuilt.failed()) {
                return rebuilt;
            }
        }
    }
    return StatusCode::Success;
}

// Looks the entry up and picks the read for its family. The result need not come from the data
// copy: mirrored families may be served by any copy, and parity families may rebuild lost columns.
// Both callers here pass one region-boundary piece with its stripe locked, and the range must not
// exceed such a piece.
StatusCode ZoneManager::ReadOriginalData(unsigned long& zone, unsigned long& offset, DataWindow& window, IOTracker& iot)
{
    Entry entry;
    const StatusCode checked =
        CheckZoneRequest(zone, offset, window.GetLength(), ZMIOUnchecked, kOriginalReadChecks, entry);
    if (checked.failed()) {
        return checked;
    }
    StatusCode result = StatusCode::Success;
    switch (entry.GetFamily()) {
    case Entry::Family::None:
    case Entry::Family::SelfMirrored:
        result = ReadDataRegion(entry, zone, offset, window, iot);
        break;
    case Entry::Family::Mirrored:
    case Entry::Family::Mirrored3:
        result = ReadMirroredData(entry, zone, offset, window, iot);
        break;
    case Entry::Family::MStripe:
    case Entry::Family::M3Stripe:
        result = ReadMirroredStripeData(entry, zone, offset, window, iot);
        break;
    case Entry::Family::HStripe:
    case Entry::Family::PQStripe:
    case Entry::Family::DRStripe:
        result = ReadParityStripeData(entry, zone, offset, window, iot);
        break;
    case Entry::Family::Unsupported:
        tracef(zoneTraceErrorFlow, "%s:%u Unsupported redundancy type (%u)\n", __FILE__, __LINE__,
               static_cast<unsigned>(entry.GetRedundancyType()));
        return StatusCode::UnsupportedZoneType;
    }
    // Reached after a failed read as well, so the traced bytes mean something only if the read
    // succeeded. The early returns above skip it.
    TRACE(zoneTraceVRBHData) << zonecolumns::BufferStart{"OriginalData Read buffer start", window};
    return result;
}

// Reads two separate ranges of one parity-striped zone in a single batch and hands `meanwhile` on
// to it. NotExecuted from the checks here means that nothing was read and `meanwhile` was not
// called, so the caller has to do both itself. No lock is taken and nothing is rebuilt or retried.
StatusCode ZoneManager::ReadLineEnds(unsigned long zone, unsigned long headOffset, DataWindow& head,
                                     unsigned long tailOffset, DataWindow& tail, IOTracker& iot,
                                     const std::function<void()>& meanwhile)
{
    Entry entry;
    // A missing disk may leave an end to rebuild: that is ReadOriginalData's.
    if (mMissingDisks.load() != 0 ||
        CheckZoneRequest(zone, headOffset, tailOffset + tail.GetLength() - headOffset, ZMIOUnchecked,
                         kOriginalReadChecks, entry)
            .failed() ||
        !Entry::IsParityStripe(entry.GetFamily()) || entry.GetStripeDataWidth() > kMaxColumns) {
        return StatusCode::NotExecuted;
    }
    // Each end has its own set of column windows, because the requests of both point into them
    // until the batch is done.
    DataWindow columns[2][kMaxColumns];
    _IORequest requests[2 * kMaxColumns];
    unsigned int count = 0;
    DataWindow* ends[2] = {&head, &tail};
    const unsigned long offsets[2] = {headOffset, tailOffset};
    for (unsigned int e = 0; e < 2; ++e) {
        // An empty end is passed over, so a range aligned at one side still gets its other end
        // read. If either end cannot be turned into requests, neither is read.
        if (ends[e]->GetLength() != 0 &&
            AddColumnReads(*this, entry, offsets[e], *ends[e], columns[e], requests, count).failed()) {
            return StatusCode::NotExecuted;
        }
    }
    // Nothing to read, or more requests than DiskManager::kSlotCount. The two ends together can
    // need up to twice the data width: three columns in the head and two in the tail make five.
    if (count == 0 || count > DiskManager::kSlotCount) {
        return StatusCode::NotExecuted;
    }
    return regions()->ReadDataParallel(requests, count, iot, meanwhile);
}
