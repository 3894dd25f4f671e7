// Zone writes: every copy of a mirrored zone, whole stripe lines of a
// parity zone (the untouched rest of a partly written line is read in
// place, so fresh parity covers the true contents of every column), all
// regions of a piece in one parallel request with a serial pass as the
// fallback, the lines of a parity zone with a member gone as one atomic set
// of the metadata journal; and the flush of the disks that hold a zone.
#include <algorithm>
#include <functional>
#include <iomanip>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/DRStripeSolver.h"
#include "ixo/zonemanager/XORWindow.h"
#include "ixo/zonemanager/ZoneColumns.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonemanager/ZoneRequest.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

// What makes a piece count as not written at all.
constexpr UINT32 kPieceNotWritten = 100;

using Family = Entry::Family;

UINT32 tolerance(const Entry& entry) { return entry.DualRedundancy() ? 2 : 1; }

// A write of whole sectors inside the zone, cut at the region boundary.
constexpr ZoneRequestChecks kWriteChecks{
    .lookupFailed =
        [](const StatusCode& status) {
            tracef(zoneTraceErrorFlow, "%s:%u Zone lookup failure - %s\n", __FILE__, __LINE__, status.Dump().c_str());
        },
    .overflowed =
        [](UINT64, UINT64 end) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneOverflow: write end=%u, zone size=%u\n", __FILE__, __LINE__,
                   static_cast<unsigned int>(end), SystemDrivePackInfo.mZoneSize);
        },
    .partialSectors =
        [](unsigned long zone, unsigned long offset, unsigned long length) {
            tracef(zoneTraceErrorFlow, "%s:%u Write of zone %lu not in whole sectors: offset %lu, length %lu\n",
                   __FILE__, __LINE__, zone, offset, length);
        },
    .regionBoundary = true,
};

// The write of one piece to its regions, which tests its end first.
constexpr ZoneRequestChecks kRegionWriteChecks{
    .overflowFirst = true,
    .lookupFailed =
        [](const StatusCode& status) {
            tracef(zoneTraceErrorFlow, "%s:%u WriteRegionData: lookup failed - %s\n", __FILE__, __LINE__,
                   status.Dump().c_str());
        },
    .overflowed =
        [](UINT64 offset, UINT64 end) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneOverflow: redundant data write start=%u, end=%u\n", __FILE__,
                   __LINE__, static_cast<unsigned int>(offset), static_cast<unsigned int>(end));
        },
};

} // namespace

namespace {

// One region write of a piece: a copy, a stripe column or a parity.
struct CopyWrite {
    // The placement's result: the copy is written only when it is Success.
    StatusCode placed;
    unsigned int slot = 0;
    unsigned long regionOffset = 0;
    DataWindow window;
    unsigned int dataCopy = 0;
    // The zone offset a patch of this copy names.
    unsigned long patchOffset = 0;
    // The serial pass's trace of a failed write.
    const char* errorText = "%s:%u WriteRegionData error on Zone %lu, offset %lu - %s\n";
};

// The region writes of one piece, in the order of the serial pass.
class WritePlan {
public:
    static constexpr unsigned int kCopiesMax = 12;

    enum Kind { Mirrors, MirroredStripe, ParityStripe };

    WritePlan(ZoneManager& manager, const Entry& entry, unsigned long offset, unsigned long length, Kind kind,
              unsigned int tolerated)
        : mManager(manager), mEntry(entry), mOffset(offset), mLength(length), mKind(kind), mTolerated(tolerated)
    {
    }

    CopyWrite& Add(StatusCode placed, unsigned int slot, unsigned long regionOffset, DataWindow& window,
                   unsigned int dataCopy, unsigned long patchOffset)
    {
        CopyWrite& copy = mCopies[mCount++];
        copy.placed = placed;
        copy.slot = slot;
        copy.regionOffset = regionOffset;
        copy.window = window;
        copy.dataCopy = dataCopy;
        copy.patchOffset = patchOffset;
        return copy;
    }

    // The parallel attempt, then (after beforeSerial, when given) the
    // serial pass when it does not settle the piece.
    void Write(IOTracker& iot, UINT32& failures, const std::function<void()>& beforeSerial = nullptr)
    {
        if (WriteParallel(iot, failures)) {
            return;
        }
        if (beforeSerial) {
            beforeSerial();
        }
        WriteSerially(iot, failures);
    }

    void WriteSerially(IOTracker& iot, UINT32& failures);

private:
    // True when the parallel write settles the piece.
    bool WriteParallel(IOTracker& iot, UINT32& failures);
    // After a parallel write that found disks missing.
    bool SettleMissing(const _IORequest* requests, UINT32 count, UINT32& failures);
    // Streams "<zone>, offset = <offset>, length = <length>" of the piece.
    struct PieceText {
        const WritePlan& plan;
    };
    friend std::ostream& operator<<(std::ostream& os, PieceText piece)
    {
        return os << piece.plan.mEntry.mZoneNumber << ", offset = " << piece.plan.mOffset
                  << ", length = " << piece.plan.mLength;
    }
    PieceText Piece() const { return {*this}; }
    void Patch(const CopyWrite& copy, IOTracker& iot) const
    {
        // The patch only schedules a rebuild; the failure is counted either way.
        (void)zoneRelayout().InitiateBackgroundPatch(mEntry.mZoneNumber, copy.patchOffset, copy.dataCopy, iot);
    }

    ZoneManager& mManager;
    const Entry& mEntry;
    unsigned long mOffset;
    unsigned long mLength;
    Kind mKind;
    // Requests that may find their disk missing without a serial pass.
    unsigned int mTolerated;
    CopyWrite mCopies[kCopiesMax];
    unsigned int mCount = 0;
};

bool WritePlan::WriteParallel(IOTracker& iot, UINT32& failures)
{
    _IORequest requests[kCopiesMax];
    UINT32 count = 0;
    for (unsigned int i = 0; i < mCount; ++i) {
        const CopyWrite& copy = mCopies[i];
        if (copy.placed.failed()) {
            if (mKind == MirroredStripe) {
                TRACE(zoneTraceErrorFlow)
                    << threadPrefix
                    << "Warning, failed to calculate region during parallel ZM::WriteRegionData, zone = "
                    << mEntry.mZoneNumber << ", offset = " << mOffset << ", error = " << copy.placed.Dump()
                    << ", executing this write serially" << std::endl;
                return false;
            }
            ++failures;
            continue;
        }
        requests[count] = {};
        requests[count].ld = mEntry.mLogicalDisk[copy.slot];
        requests[count].region = mEntry.mRegionNumber[copy.slot];
        requests[count].regionOffset = static_cast<UINT32>(copy.regionOffset);
        requests[count].window = &mCopies[i].window;
        requests[count].status = StatusCode::Success;
        tracef(zoneTraceVRBLFlow, "Add parallel write request %lu: disk=%u, region=%u, offset=%u, length=%u\n",
               static_cast<unsigned long>(count), requests[count].ld, requests[count].region,
               requests[count].regionOffset, static_cast<unsigned int>(copy.window.GetLength()));
        ++count;
    }
    if (count == 0) {
        return true;
    }
    if (mKind != Mirrors) {
        TRACE(zoneTraceVRBMFlow) << "WriteRegionData: Stepping through windows to do parallel writes" << std::endl;
    }
    const StatusCode rc = RegionManager::GetInstance()->WriteDataParallel(requests, count, iot);
    switch (rc.value) {
    case StatusCode::Success:
        return true;
    case StatusCode::DM_SGLTooLong:
        TRACE(zoneTraceAllInfo) << threadPrefix
                                << "ZM:INFO: SGL too long during ZM::WriteRegionData, zone = " << Piece() << std::endl;
        return false;
    case StatusCode::DiskNotPresent:
        return SettleMissing(requests, count, failures);
    default:
        TRACE(zoneTraceErrorFlow) << threadPrefix << "Error during Parallel ZM::WriteRegionData, zone = " << Piece()
                                  << ", error = " << rc.Dump() << std::endl;
        return false;
    }
}

bool WritePlan::SettleMissing(const _IORequest* requests, UINT32 count, UINT32& failures)
{
    unsigned int missing = 0;
    int unexpected = -1;
    for (UINT32 i = 0; i < count; ++i) {
        const StatusCode status = requests[i].status;
        if (status.value == StatusCode::DiskNotPresent) {
            ++failures;
            ++missing;
            if (unexpected < 0 && !mManager.IsDiskExpectedMissing(requests[i].ld)) {
                unexpected = requests[i].ld;
            }
        } else if (status.failed()) {
            TRACE(zoneTraceErrorFlow) << threadPrefix << "Error returned by RM::WriteDataParallel, request = " << i
                                      << ", zone = " << Piece() << ", error = " << status.Dump() << std::endl;
            return false;
        }
    }
    const unsigned int limit = mKind == Mirrors ? count - 1 : mTolerated;
    if (missing == 0 || missing > limit || mEntry.mZoneNumber == 1) {
        if (mKind == Mirrors) {
            TRACE(zoneTraceErrorFlow) << threadPrefix << "Error during Parallel ZM::WriteRegionData, zone = " << Piece()
                                      << ", error = " << StatusCode(StatusCode::DiskNotPresent).Dump()
                                      << ", executing this write serially" << std::endl;
        } else {
            TRACE(zoneTraceErrorFlow) << threadPrefix << "Warning, " << missing
                                      << " windows missing during Parallel ZM::WriteRegionData, zone = " << Piece()
                                      << ", executing this write serially" << std::endl;
        }
        return false;
    }
    if (unexpected >= 0) {
        mManager.UpdateMissingDiskList(true);
        TRACE(zoneTraceErrorFlow) << threadPrefix
                                  << "Warning, unexpected disk missing during Parallel ZM::WriteRegionData, LD = "
                                  << unexpected << ", zone = " << Piece()
                                  << ", updated missing disk list and executing this write serially" << std::endl;
        return false;
    }
    return true;
}

void WritePlan::WriteSerially(IOTracker& iot, UINT32& failures)
{
    TRACE(zoneTraceVRBMFlow) << (mKind == Mirrors ? "WriteRegionData: Doing serial writes"
                                                  : "WriteRegionData: Stepping through windows to do serial writes")
                             << std::endl;
    failures = 0;
    for (unsigned int i = 0; i < mCount; ++i) {
        CopyWrite& copy = mCopies[i];
        if (copy.placed.failed()) {
            ++failures;
            if (mKind == MirroredStripe) {
                Patch(copy, iot);
            }
            continue;
        }
        const StatusCode rc = RegionManager::GetInstance()->WriteData(
            mEntry.mLogicalDisk[copy.slot], mEntry.mRegionNumber[copy.slot], copy.regionOffset, copy.window, iot);
        if (rc.ok()) {
            continue;
        }
        ++failures;
        if (rc.value != StatusCode::DiskNotPresent) {
            tracef(zoneTraceErrorFlow, copy.errorText, __FILE__, static_cast<unsigned>(__LINE__),
                   static_cast<unsigned long>(mEntry.mZoneNumber), copy.patchOffset, rc.Dump().c_str());
            Patch(copy, iot);
        }
    }
}

// A zone without redundancy: its one copy, or nothing written.
void writeUnprotected(const Entry& entry, unsigned long offset, DataWindow& window, IOTracker& iot, UINT32& failures)
{
    unsigned int slot = 0;
    StatusCode rc = entry.CalculateDataRegion(offset, slot);
    if (rc.ok()) {
        rc = RegionManager::GetInstance()->WriteData(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                                     offset % SystemDrivePackInfo.mRegionSize, window, iot);
    }
    if (rc.ok()) {
        return;
    }
    failures += kPieceNotWritten;
    if (rc.value != StatusCode::DiskNotPresent) {
        tracef(zoneTraceErrorFlow, "%s:%u WriteRegionData error on Zone %lu, offset %lu - %s\n", __FILE__, __LINE__,
               static_cast<unsigned long>(entry.mZoneNumber), offset, rc.Dump().c_str());
    }
}

// SelfMirrored one copy after the other; Mirrored and Mirrored3 all copies
// at once.
void writeMirrors(ZoneManager& manager, const Entry& entry, unsigned long offset, DataWindow& window, IOTracker& iot,
                  UINT32& failures)
{
    const Entry::RedundancyType type = entry.GetRedundancyType();
    const unsigned long regionOffset = offset % SystemDrivePackInfo.mRegionSize;
    WritePlan plan(manager, entry, offset, window.GetLength(), WritePlan::Mirrors, 0);
    unsigned int slot = 0;
    StatusCode placed = entry.CalculateDataRegion(offset, slot);
    plan.Add(placed, slot, regionOffset, window, 0, offset).errorText =
        "%s:%u WriteRegionData original error on Zone %lu, offset %lu - %s\n";
    placed = entry.CalculatePrimaryRedundancyRegion(offset, slot);
    plan.Add(placed, slot, regionOffset, window, 1, offset).errorText =
        type == Entry::Mirrored3 ? "%s:%u WriteRegionData primary redundant error on Zone %lu, offset %lu - %s\n"
                                 : "%s:%u WriteRegionData redundant error on Zone %lu, offset %lu - %s\n";
    if (type == Entry::Mirrored3) {
        placed = entry.CalculateSecondaryRedundancyRegion(offset, slot);
        plan.Add(placed, slot, regionOffset, window, 2, offset).errorText =
            "%s:%u WriteRegionData secondary redundant error on Zone %lu, offset %lu - %s\n";
    }
    if (type == Entry::SelfMirrored) {
        plan.WriteSerially(iot, failures);
    } else {
        plan.Write(iot, failures);
    }
}

// The in-place read of one end of the lines a write covers in part.
bool readLineEnd(ZoneManager& manager, unsigned long zone, unsigned long at, DataWindow& end, IOTracker& iot,
                 const char* failure)
{
    const StatusCode rc = manager.ReadOriginalData(zone, at, end, iot);
    if (rc.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u WriteRegionData %s fill-in failed - %s\n", __FILE__, __LINE__, failure,
               rc.Dump().c_str());
    }
    return rc.ok();
}

// The rest of the lines [start, end) around the caller's window at
// `offset`: the head [start, offset) and the tail from the window's end,
// either empty, fresh windows placed around the caller's in `lines` and
// filled by readLineEnds.
struct LineEnds {
    DataWindow head;
    DataWindow tail;
    unsigned long tailStart;
};

LineEnds placeLineEnds(unsigned long start, unsigned long offset, unsigned long end, DataWindow& window,
                       DataWindow& lines)
{
    LineEnds ends;
    ends.tailStart = offset + window.GetLength();
    tracef(zoneTraceVRBMFlow, "WriteRegionData: zoneOffset from %lu to %lu, startComplete=%lu, endComplete=%lu\n",
           offset, ends.tailStart, static_cast<unsigned long>(offset == start),
           static_cast<unsigned long>(ends.tailStart == end));
    if (offset > start) {
        ends.head = DataWindow(offset - start, 0, offset - start);
        lines.add(ends.head);
    }
    lines.add(window);
    if (ends.tailStart < end) {
        ends.tail = DataWindow(end - ends.tailStart, 0, end - ends.tailStart);
        lines.add(ends.tail);
    }
    return ends;
}

// The ends read in place, at once when they can be, with `meanwhile` run
// while the disks read them; otherwise one after the other, `meanwhile`
// not run.
bool readLineEnds(ZoneManager& manager, unsigned long zone, unsigned long start, LineEnds& ends, IOTracker& iot,
                  const std::function<void()>& meanwhile)
{
    const bool headWanted = ends.head.GetLength() != 0;
    const bool tailWanted = ends.tail.GetLength() != 0;
    if (!headWanted && !tailWanted) {
        return true;
    }
    if (manager.ReadLineEnds(zone, start, ends.head, ends.tailStart, ends.tail, iot, meanwhile).ok()) {
        return true;
    }
    return (!headWanted || readLineEnd(manager, zone, start, ends.head, iot, "start")) &&
           (!tailWanted || readLineEnd(manager, zone, ends.tailStart, ends.tail, iot, "end"));
}

// P (and Q) over the full lines: the row parity for HStripe, row and
// diagonal parity over the padded columns for DRStripe; P+Q for PQStripe
// is not offered on this platform.
bool computeParity(Family family, DataWindow* columns, unsigned int paddedCount, unsigned int d, DataWindow& p,
                   DataWindow& q, unsigned long b)
{
    DataWindow* sources[zonecolumns::kColumnsMax + 2];
    for (unsigned int c = 0; c < paddedCount; ++c) {
        sources[c] = &columns[c];
    }
    StatusCode rc;
    if (family == Family::HStripe) {
        rc = p.XOR(sources, d);
        if (rc.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u WriteRegionData XOR failed, error = %s\n", __FILE__, __LINE__,
                   rc.Dump().c_str());
        }
    } else if (family == Family::PQStripe) {
        rc = pqWindows(sources, p, q, d, 0, static_cast<unsigned int>(p.GetLength()));
        if (rc.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u WriteRegionData P+Q failed, error = %s\n", __FILE__, __LINE__,
                   rc.Dump().c_str());
        }
    } else {
        rc = p.XOR2D(q, sources, paddedCount, b);
        if (rc.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u WriteRegionData XOR2D operation failed, error = %s\n", __FILE__, __LINE__,
                   rc.Dump().c_str());
        }
    }
    return rc.ok();
}

// The most bytes (sources and parity) one XOR call over whole lines moves:
// the engine works a request this short on the calling task, where a
// longer one waits for the engine's own thread to wake, twice the wake-ups
// for a caller that waits for it anyway.
constexpr unsigned long kParityRunBytesMost = 1ul << 20;

// The row parity of lines [first, last) of the data columns alone, each
// line one stripe block of every column, in runs of lines that each move
// at most kParityRunBytesMost.
bool lineParity(DataWindow* data, unsigned int d, DataWindow& p, unsigned long b, unsigned long first,
                unsigned long last)
{
    const unsigned long run = std::max(1ul, kParityRunBytesMost / ((d + 1) * b));
    for (unsigned long at = first; at < last; at += run) {
        const unsigned long lines = std::min(run, last - at);
        DataWindow parts[zonecolumns::kColumnsMax + 2];
        for (unsigned int c = 0; c < d; ++c) {
            parts[c] = DataWindow(data[c], at * b, lines * b);
        }
        DataWindow part(p, at * b, lines * b);
        DataWindow unused;
        if (!computeParity(Family::HStripe, parts, d, d, part, unused, b)) {
            return false;
        }
    }
    return true;
}

// The stripe statistics of a write to a parity zone: lines written, and
// the lines it writes only part of.
void countStripeWrite(ZoneManager& manager, const Entry& entry, unsigned long offset, unsigned long length)
{
    if (!Entry::IsParityStripe(entry.GetFamily()) || entry.mZoneNumber == 1) {
        return;
    }
    const unsigned long unit =
        entry.UsesSuperStripe() ? entry.GetSuperStripeLineSize() : entry.mStripeBlockSize * entry.GetStripeDataWidth();
    if (unit == 0) {
        return;
    }
    const UINT64 end = static_cast<UINT64>(offset) + length;
    UINT64 partial = offset % unit != 0 ? 1 : 0;
    if (length > unit && end % unit != 0) {
        ++partial;
    }
    manager.mReadModifyWriteCount += partial;
    manager.mStripeWriteCount += 1;
    manager.mStripeLinesWritten += end / unit - offset / unit + 1;
}

// Each column of a mirrored stripe with all its copies.
void writeMirroredStripe(ZoneManager& manager, const Entry& entry, unsigned long offset, DataWindow& window,
                         IOTracker& iot, UINT32& failures)
{
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned long b = entry.mStripeBlockSize;
    const unsigned int copies = entry.GetStripeWidth() / d;
    DataWindow columns[zonecolumns::kColumnsMax];
    unsigned long regionOffsets[zonecolumns::kColumnsMax];
    if (manager.CreateVerticalWindows(columns, regionOffsets, window, offset, d, entry).failed()) {
        failures += kPieceNotWritten;
        return;
    }
    WritePlan plan(manager, entry, offset, window.GetLength(), WritePlan::MirroredStripe, copies - 1);
    const unsigned long lineStart = (offset / (d * b)) * (d * b);
    for (unsigned int c = 0; c < d; ++c) {
        if (columns[c].GetLength() == 0) {
            continue;
        }
        const unsigned long o = lineStart + c * b;
        unsigned int slot = 0;
        StatusCode placed = entry.CalculateDataRegion(o, slot);
        plan.Add(placed, slot, regionOffsets[c], columns[c], 0, o);
        placed = entry.CalculatePrimaryRedundancyRegion(o, slot);
        plan.Add(placed, slot, regionOffsets[c], columns[c], 1, o);
        if (entry.DualRedundancy()) {
            placed = entry.CalculateSecondaryRedundancyRegion(o, slot);
            plan.Add(placed, slot, regionOffsets[c], columns[c], 2, o);
        }
    }
    plan.Write(iot, failures, [&] {
        manager.DumpSerialIOData("Dumping data for serial write to zone ", entry.mZoneNumber, offset, window);
    });
}

// The longest column an atomic set takes: well within one slot's room in
// the metadata journal, whose commit of a larger set would stop the process.
constexpr unsigned long kAtomicColumnMost = 4ul << 20;

// A member of the zone on a missing disk, or given up.
bool memberGone(const Entry& entry, IOTracker& iot)
{
    if (entry.HasUnusableRegions()) {
        return true;
    }
    std::vector<UINT16> missing;
    // An unanswered list counts as no disk missing, as the zone health does.
    (void)DiskPackManager::GetInstance()->getMissingDiskList(missing, iot);
    for (unsigned int slot = 0; slot < entry.GetRegionCount(); ++slot) {
        if (std::find(missing.begin(), missing.end(), entry.mLogicalDisk[slot]) != missing.end()) {
            return true;
        }
    }
    return false;
}

// With a member gone, a line keeps that member's data only as its parity: a
// power loss that kept some of the line's new columns and parity on the
// disks and lost the rest would leave the member rebuilt wrong, and the
// write journal's replay, which rebuilds it from the same mismatch, could
// not tell. So the line's writes go as one atomic set of the metadata
// journal, laid on the disks and flushed before the stripe lock is let go
// (reads do not look into that journal): after a power loss the line is
// either all old or, replayed from the journal, all new.
void writeAtomically(WritePlan& plan, IOTracker& iot, UINT32& failures)
{
    IOTracker set(IOTracker::WRITE);
    if (set.set == nullptr) {
        plan.Write(iot, failures); // no metadata journal to take it
        return;
    }
    set.mFlags |= IOTracker::kMeta;
    plan.Write(set, failures);
    (void)set.setFlushFlag(); // fails only without a set
    const StatusCode committed = set.commit();
    if (committed.failed()) {
        TRACE(zoneTraceErrorFlow) << threadPrefix << "Journalled write of a degraded line failed to commit, error = "
                                  << committed.Dump() << std::endl;
        failures += kPieceNotWritten;
    }
}

void writeParityStripe(ZoneManager& manager, const Entry& entry, unsigned long offset, DataWindow& window,
                       IOTracker& iot, UINT32& failures);

// A write longer than one atomic set takes, cut at whole lines (each line
// is rebuilt from itself alone): the piece counts its worst part.
void writeInAtomicChunks(ZoneManager& manager, const Entry& entry, unsigned long offset, DataWindow& window,
                         IOTracker& iot, UINT32& failures, unsigned long chunk)
{
    UINT32 worst = 0;
    const unsigned long last = offset + window.GetLength();
    for (unsigned long at = offset; at < last;) {
        const unsigned long to = std::min(last, (at / chunk + 1) * chunk);
        DataWindow part(window, at - offset, to - at);
        UINT32 partFailures = 0;
        writeParityStripe(manager, entry, at, part, iot, partFailures);
        worst = std::max(worst, partFailures);
        at = to;
    }
    failures += worst;
}

// Whole stripe lines of a parity zone: the rest of partly written lines
// read in place, fresh parity over the full lines, every column and parity
// written together.
void writeParityStripe(ZoneManager& manager, const Entry& entry, unsigned long offset, DataWindow& window,
                       IOTracker& iot, UINT32& failures)
{
    IXO_ASSERT("!iot.isMeta()", !iot.isMeta());
    const Family family = entry.GetFamily();
    const bool dr = family == Family::DRStripe;
    const unsigned int n = entry.GetStripeWidth();
    const unsigned int parities = family == Family::HStripe ? 1 : 2;
    const unsigned int d = n - parities;
    const unsigned long b = entry.mStripeBlockSize;
    const unsigned long boundary = entry.GetRegionBoundary();
    const unsigned long unit = dr ? entry.GetSuperStripeLineSize() : d * b;
    if (boundary == 0 || unit == 0) {
        failures += kPieceNotWritten;
        return;
    }
    const unsigned long start = offset / unit * unit;
    const unsigned long end = (offset + window.GetLength() + unit - 1) / unit * unit;
    const bool gone = memberGone(entry, iot);
    const unsigned long chunk = kAtomicColumnMost * d / unit * unit;
    if (gone && end - start > chunk) {
        writeInAtomicChunks(manager, entry, offset, window, iot, failures, chunk);
        return;
    }
    // Padding columns (zeros) first, then the data columns, then P and Q.
    const unsigned int padding = dr ? DRStripeSolver::PaddedWidth(n) - n : 0;
    const unsigned long columnLength = (end - start) / d;
    DataWindow columns[zonecolumns::kColumnsMax + 2];
    DataWindow* data = columns + padding;
    for (unsigned int c = 0; c < padding; ++c) {
        columns[c] = zonecolumns::ZeroColumn(*manager.GetZeroedWindow(), columnLength);
    }
    DataWindow lines;
    LineEnds ends = placeLineEnds(start, offset, end, window, lines);
    lines.buildStripeWindows(0, b, (end - start) / b, data, d, 0);
    DataWindow p(columnLength, 0, columnLength);
    DataWindow q;
    if (parities == 2) {
        q = DataWindow(columnLength, 0, columnLength);
    }
    // HStripe: the parity of the lines the caller's window covers whole
    // needs nothing from the disks, so it is taken while they read the ends.
    const unsigned long lineCount = (end - start) / unit;
    const unsigned long firstWhole = ends.head.GetLength() != 0 ? 1 : 0;
    const unsigned long lastWhole = std::max(firstWhole, lineCount - (ends.tail.GetLength() != 0 ? 1 : 0));
    bool wholeDone = false;
    std::function<void()> wholeLines;
    if (family == Family::HStripe) {
        wholeLines = [&] { wholeDone = lineParity(data, d, p, b, firstWhole, lastWhole); };
    }
    if (!readLineEnds(manager, entry.mZoneNumber, start, ends, iot, wholeLines)) {
        failures += kPieceNotWritten;
        return;
    }
    const bool parityTaken =
        wholeDone ? lineParity(data, d, p, b, 0, firstWhole) && lineParity(data, d, p, b, lastWhole, lineCount)
                  : computeParity(family, columns, padding + d, d, p, q, b);
    if (!parityTaken) {
        failures += kPieceNotWritten;
        return;
    }

    const unsigned long regionOffset = ((start % boundary) / (d * b)) * b;
    WritePlan plan(manager, entry, offset, window.GetLength(), WritePlan::ParityStripe, parities);
    unsigned int slot = 0;
    auto addData = [&] {
        for (unsigned int i = 0; i < d; ++i) {
            const StatusCode placed = entry.CalculateDataRegion(start + i * b, slot);
            plan.Add(placed, slot, regionOffset, data[i], 0, start + i * b);
        }
    };
    auto addParity = [&] {
        const unsigned long at = dr ? start : offset;
        StatusCode placed = entry.CalculatePrimaryRedundancyRegion(start, slot);
        plan.Add(placed, slot, regionOffset, p, 1, at);
        if (parities == 2) {
            placed = entry.CalculateSecondaryRedundancyRegion(start, slot);
            plan.Add(placed, slot, regionOffset, q, 2, at).errorText =
                dr ? "%s:%u WriteRegionData error on Zone %lu, offset %lu - %s\n"
                   : "%s:%u WriteRegionData Q write error on Zone %lu, offset %lu - %s\n";
        }
    };
    // The serial pass writes HStripe and PQStripe parity first, DRStripe data first.
    if (dr) {
        addData();
        addParity();
    } else {
        addParity();
        addData();
    }
    if (gone) {
        writeAtomically(plan, iot, failures);
    } else {
        plan.Write(iot, failures);
    }
}

} // namespace

StatusCode ZoneManager::WriteData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                  ZMIOType type)
{
    PerfAccumulator& timings = mTimings[iot.isMeta() ? kWriteMetaTimings : kWriteUserTimings];
    const UINT64 started = getTimebase();
    StatusCode rc;
    {
        ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
        if (window.GetLength() < kSmallIOLimit) {
            m_zone_table.IncIOCount(zone);
        }
        rc = WriteDataNoLock(zone, offset, window, iot, nullptr, type);
    }
    const UINT64 elapsed = ticksToUs(getTimebase() - started);
    mWriteStats.record(window.GetLength(), elapsed);
    timings.Add(static_cast<UINT32>(elapsed));
    return rc;
}

StatusCode ZoneManager::WriteDataNoLock(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                        StripeLockArray** locks, ZMIOType type)
{
    ZMWriteDataContext context(zone, offset, window.GetLength());
    TRACE(zoneTraceVRBLSizes) << "WriteDataNoLock: Zone=" << zone << ", offset=" << offset
                              << ", length=" << window.GetLength() << "(" << (iot.isMeta() ? "metadata" : "userdata")
                              << "), transID=" << iot.getID() << std::endl;
    if (m_zone_table.IsReadOnly()) {
        TRACE(zoneTraceErrorFlow) << "WriteDataNoLock: ZoneManager in read only mode - returning error" << std::endl;
        return StatusCode::ReadOnlyMode;
    }
    Entry entry;
    StatusCode rc = CheckZoneRequest(zone, offset, window.GetLength(), type, kWriteChecks, entry);
    if (rc.failed()) {
        return rc;
    }
    const UINT64 end = static_cast<UINT64>(offset) + window.GetLength();
    const unsigned long boundary = entry.GetRegionBoundary();
    UpdateUserIOSeekDistance(iot, zone, offset, window.GetLength(), boundary);
    countStripeWrite(*this, entry, offset, window.GetLength());

    StatusCode result = StatusCode::Success;
    unsigned long position = offset;
    for (unsigned int j = 0; position < end; ++j) {
        const unsigned long n = std::min<UINT64>(end - position, boundary - position % boundary);
        DataWindow piece(window, position - offset, n);
        ZoneRelayout::AvoidRepairOverlapInstance interlock(zone, position, piece);
        StripeLockArray* own = nullptr;
        StripeLockArray*& lock = locks != nullptr ? locks[j] : own;
        if (locks == nullptr) {
            rc = LockStripe(zone, position, n, lock, iot);
            if (rc.failed()) {
                tracef(zoneTraceErrorFlow, "%s:%u LockStripe failed error = %s\n", __FILE__, __LINE__,
                       rc.Dump().c_str());
                return rc;
            }
        }
        TRACE(zoneTraceVRBHData) << zonecolumns::BufferStart{"Source Write buffer start", piece};
        UINT32 failures = 0;
        WriteRegionData(zone, position, piece, iot, failures);
        m_zone_table.SetLastWrittenTimestamp(zone, static_cast<UINT32>(getTimeSecond()));
        if (failures > tolerance(entry)) {
            tracef(zoneTraceErrorFlow, "%s:%u Too many write failures (%u): Unrecoverable WriteError\n", __FILE__,
                   __LINE__, failures);
            TRACE(zoneTraceErrorFlow) << entry << std::endl;
            result = StatusCode::WriteError;
        }
        if (locks == nullptr) {
            rc = UnlockStripe(zone, lock, iot);
            if (rc.failed()) {
                tracef(zoneTraceErrorFlow, "%s:%u UnlockStripe failed error = %s\n", __FILE__, __LINE__,
                       rc.Dump().c_str());
                return rc;
            }
        }
        rc = zoneRelayout().UpdateRepairData(zone, position, piece, iot);
        if (rc.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u UpdateRepairData failed with error code %s\n", __FILE__, __LINE__,
                   rc.Dump().c_str());
            result = rc;
        }
        position += n;
    }
    return result;
}

void ZoneManager::WriteRegionData(unsigned long zone, unsigned long offset, DataWindow& window, IOTracker& iot,
                                  UINT32& failures)
{
    TRACE(zoneTraceVRBHData) << zonecolumns::BufferStart{"Data Write buffer start", window};
    Entry entry;
    if (CheckZoneRequest(zone, offset, window.GetLength(), ZMIOUnchecked, kRegionWriteChecks, entry).failed()) {
        failures += kPieceNotWritten;
        return;
    }
    switch (entry.GetFamily()) {
    case Family::None:
        writeUnprotected(entry, offset, window, iot, failures);
        return;
    case Family::SelfMirrored:
    case Family::Mirrored:
    case Family::Mirrored3:
        writeMirrors(*this, entry, offset, window, iot, failures);
        return;
    case Family::MStripe:
    case Family::M3Stripe:
        writeMirroredStripe(*this, entry, offset, window, iot, failures);
        return;
    case Family::HStripe:
    case Family::PQStripe:
    case Family::DRStripe:
        writeParityStripe(*this, entry, offset, window, iot, failures);
        return;
    case Family::Unsupported:
        break;
    }
    tracef(zoneTraceErrorFlow, "%s:%u Unsupported redundancy type (%u)\n", __FILE__, __LINE__,
           static_cast<unsigned int>(entry.GetRedundancyType()));
    failures += kPieceNotWritten;
}

// The host's bytes reach crash logs and uploads through the error trace,
// so they are dumped in the development lab only.
void ZoneManager::DumpSerialIOData(const char* text, unsigned long zone, unsigned long offset, DataWindow& window)
{
    if (!InLabMode()) {
        return;
    }
    ReentrantLockObject::LockInstance hold(&mWarningLock);
    if (!mWarnLimiter.warnNowDefault()) {
        return;
    }
    TRACE(zoneTraceErrorFlow) << text << zone << ", offset " << offset << std::endl;
    DataWindow head(window, 0, std::min(window.GetLength(), 512ul));
    head.Dump(zoneTraceErrorFlow);
}

StatusCode ZoneManager::FlushZone(unsigned long zone, IOTracker& iot) const
{
    Entry entry;
    {
        ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
        const StatusCode rc = m_zone_table.LookupZone(zone, entry);
        if (rc.failed()) {
            TRACE(zoneTraceErrorFlow) << "FlushZone: LookupZone failed " << rc.Dump() << std::endl;
            return rc;
        }
    }
    UINT32 disks = 0;
    for (unsigned int slot = 0; slot < entry.GetRegionCount(); ++slot) {
        disks |= 1u << entry.mLogicalDisk[slot];
    }
    TRACE(zoneTraceVRBMFlow) << "FlushZone: Calling DiskPackManager flush with logical disk bitmap 0x" << std::hex
                             << disks << std::dec << std::endl;
    return DiskPackManager::GetInstance()->flushSpecificDisks(disks, iot);
}
