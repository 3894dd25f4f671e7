/*
 * Connects the generic range cache of MetaDataTracker to the zones' data. A cached read or write
 * turns its byte offset into a sector and hands over to the base, which comes back through
 * ReadRangeNotPresent for missing ranges and WriteBackRange for changed ones; these turn sectors
 * into byte offsets again and call zoneData(). ClearZoneSection goes round the cache, writing
 * zeros straight to the zone, and therefore drops the cached section before and after. Zone
 * transfers here run through timedTransfer, which feeds the statistics that PerfInfo prints or
 * empties.
 */
#include "ixo/zonetable/ZoneMetaDataTracker.h"

#include <algorithm>
#include <ios>
#include <ostream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonetable/ZmdtSnapshot.h"
#include "ixo/zonetable/ZoneData.h"
#include "ixo/zonetable/ZoneMetaDataTrackerTraces.h"

namespace {

const MetaDataTracker::Traces kTraces{zmdtTraceRead, zmdtTraceWrite, zmdtTraceError};

// Runs one zone transfer of `sectors` sectors, its duration into `timings`
// whatever the result and, when it succeeds, its size into `sizes`.
template <class Sizes, class Transfer>
StatusCode timedTransfer(PerfAccumulator& timings, Sizes& sizes, UINT64 sectors, const Transfer& transfer)
{
    ManualPerfSamplerForcedGeneric<PerfAccumulator> sampler(&timings);
    sampler.start();
    const StatusCode status = transfer();
    sampler.stop();
    if (status.ok()) {
        sizes.Add(sectors);
    }
    return status;
}

void traceAligned(Trace& trace, const MetaDataTracker::AlignedRange& aligned)
{
    TRACE(trace) << "alignedSectorOffset " << aligned.sector << " alignedSectorCount " << aligned.count << std::endl;
}

} // namespace

// The pool is 32768 blocks of 4096 bytes, 128 MiB.
ZoneMetaDataTracker::ZoneMetaDataTracker() : MetaDataTracker("lZMDTLock", "/ZMDT", kBlocks, kBlockSize, kPoolAttributes)
{
}

void ZoneMetaDataTracker::Initialize()
{
    mSnapThreadId = SpawnZmdtSnapThread();
    // A negative id is what tells that the thread did not start.
    const int zmdtThreadCreateStatus = mSnapThreadId < 0 ? -1 : 0;
    QV_ASSERT(zmdtThreadCreateStatus == 0);
}

// FillRange supplies the window and the callback fills it from the zone. The range's base is a
// sector number while the zone layer takes bytes: base 8 becomes offset 4096.
StatusCode ZoneMetaDataTracker::ReadRangeNotPresent(unsigned long zone, CacheRangeObject& cro, IOTracker& io, bool)
{
    CROContext context("ReadRangeNotPresent(zoneMetaData)", &cro);
    const auto offset = static_cast<unsigned long>(cro.mCoveredBase * kSectorSize);
    // Set inside the callback, where the window's length is at hand; the trace shows 0 when
    // FillRange ends without calling it.
    UINT64 sectors = 0;
    const StatusCode status = FillRange(cro, io, true, [&](DataWindow& window) {
        sectors = window.GetLength() / kSectorSize;
        return timedTransfer(mReadDataTimings, mReadDataSizes, sectors,
                             [&] { return zoneData().ReadMetadata(zone, offset, window, io); });
    });
    TRACE(zmdtTraceRW) << threadPrefix << "ZM::ReadData() z=" << zone << " off=0x" << std::hex << offset << std::dec
                       << " len=" << sectors << " status=" << status << std::endl;
    return status;
}

// The length comes from the tracker's window, not from the unnamed argument. The write must use
// the child tracker that WriteBackAsMetaData passes in, not io, because the child is the one
// marked as metadata.
StatusCode ZoneMetaDataTracker::WriteBackRange(unsigned long zone, UINT64 base, unsigned long, CacheTrackerObject& cto,
                                               IOTracker& io)
{
    CTOContext context("WriteBackRange(zoneMetaData)", &cto);
    const auto offset = static_cast<unsigned long>(base * kSectorSize);
    const UINT64 sectors = cto.mWindow.GetLength() / kSectorSize;
    const StatusCode status = WriteBackAsMetaData(cto, io, [&](DataWindow& window, IOTracker& child) {
        return timedTransfer(mWriteDataTimings, mWriteDataSizes, sectors,
                             [&] { return zoneData().WriteMetadata(zone, offset, window, child); });
    });
    TRACE(zmdtTraceRW) << threadPrefix << "ZM::WriteData() z=" << zone << " off=0x" << std::hex << offset << std::dec
                       << " len=" << sectors << " status=" << status << std::endl;
    return status;
}

StatusCode ZoneMetaDataTracker::ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned long zone,
                                                 unsigned long offset, IOTracker& iot)
{
    // The division drops the part of the offset inside a sector: offset 5000 gives sector 9, whose
    // 4 KiB unit is sectors 8 to 15. A request for two sectors there still fills only two sectors
    // of the buffer.
    const UINT64 sector = offset / kSectorSize;
    TRACE(zmdtTraceRead) << "Reading data through cache from Zone " << zone << " offset " << offset << " sectorCount "
                         << sectorCount << std::endl;
    traceAligned(zmdtTraceRead, Align(sector, sectorCount));
    return ReadAligned(buffer, sectorCount, zone, sector, iot, kTraces);
}

StatusCode ZoneMetaDataTracker::WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned long zone,
                                                  unsigned long offset, IOTracker& iot)
{
    const UINT64 sector = offset / kSectorSize;
    TRACE(zmdtTraceWrite) << "Writing data through cache from Zone " << zone << " offset " << offset << " sectorCount "
                          << sectorCount << std::endl;
    const AlignedRange aligned = Align(sector, sectorCount);
    // Affects the trace alone. WriteAligned gets the sector and count as requested; for sectors 9
    // and 10 the rest of the unit, 8 and 11 to 15, must be in the cache before the whole unit can
    // go back.
    if (!aligned.Covers(sector, sectorCount)) {
        traceAligned(zmdtTraceWrite, aligned);
    }
    return WriteAligned(buffer, sectorCount, zone, sector, true, iot, kTraces);
}

// The zone and the range are checked before anything else, so a refused call has changed neither
// the cache nor the disks. The returns behind the assertions matter wherever an assertion lets
// execution go on.
StatusCode ZoneMetaDataTracker::ClearZoneSection(unsigned long zone, UINT64 startSector, unsigned long sectorCount,
                                                 IOTracker& iot, bool flush)
{
    const StatusCode valid = zoneData().CheckZoneValid(zone, iot);
    if (valid.failed()) {
        TRACE(zmdtTraceError) << threadPrefix << "ZoneMetaDataTracker::ClearZoneSection:: Zone sent is Invalid " << zone
                              << std::endl;
        IXO_ASSERT("zone valid", valid.ok());
        return valid;
    }
    const UINT64 zoneSectors = SystemDrivePackInfo.mZoneSize / kSectorSize;
    // A section that ends exactly at the zone's end passes.
    if (startSector + sectorCount > zoneSectors) {
        TRACE(zmdtTraceError) << threadPrefix
                              << "ZoneMetaDataTracker::ClearZoneSection:: Range is invalid. Start= " << startSector
                              << "NumSectors= " << sectorCount << "Zone = " << zone << std::endl;
        QV_ASSERT_CMP(startSector + sectorCount, <=, zoneSectors);
        return StatusCode::ZoneOverflow;
    }
    // The drop waits until the journal has spilled every range of the
    // section it still pins (committed, not yet on the disks), so no older
    // journalled write of the section lands over the zeros later; a range
    // of a transaction newer than the caller's stays, in the cache and on
    // the disks alike.
    StatusCode result = dropSection(zone, startSector, sectorCount, iot);
    DataWindow* zeros = zoneData().ZeroedWindow();
    IXO_ASSERT("zoneData().ZeroedWindow()", zeros != nullptr);
    if (zeros == nullptr) {
        return StatusCode::NotExecuted;
    }
    // One window of zeros serves the whole section, so its length limits a chunk. With a limit of
    // 1024 sectors, for example, 2500 sectors would go out as 1024, 1024 and 452.
    const unsigned long chunkLimit = zeros->GetLength() / kSectorSize;
    UINT64 sector = startSector;
    for (unsigned long remaining = sectorCount; remaining > 0;) {
        const unsigned long chunk = std::min(remaining, chunkLimit);
        const auto offset = static_cast<unsigned long>(sector * kSectorSize);
        // Taken from the start of the zeros for each chunk; only the target offset moves.
        DataWindow piece(*zeros, 0, chunk * kSectorSize);
        // The caller's tracker as it is: whether the zeros are journalled is the caller's choice.
        result = timedTransfer(mClearZoneTimings, mClearZoneSizes, chunk,
                               [&] { return zoneData().WriteMetadata(zone, offset, piece, iot); });
        TRACE(zmdtTraceRW) << threadPrefix << "ZM::WriteData()-ClearZone z=" << zone << " off=0x" << std::hex << offset
                           << std::dec << " len=" << chunk * kSectorSize << " status=" << result << std::endl;
        // Stops at the first failed chunk; the earlier ones are not restored here.
        if (result.failed()) {
            TRACE(zmdtTraceError) << "Clearing zone - write failed" << std::endl;
            return result;
        }
        sector += chunk;
        remaining -= chunk;
    }
    // A single flush after the last chunk serves the whole section.
    if (flush) {
        const StatusCode flushed = zoneData().FlushZone(zone, iot);
        TRACE(zmdtTraceRW) << threadPrefix << "ZM::FlushZone()-ClearZone z=" << zone << " status=" << flushed
                           << std::endl;
        if (flushed.failed()) {
            TRACE(zmdtTraceError) << "Clearing zone - flush failed" << std::endl;
            return flushed;
        }
    } else if (result.failed()) {
        return result;
    }
    // Whatever was read into the cache while the zeros went out.
    return dropSection(zone, startSector, sectorCount, iot);
}

// Serves both drops of ClearZoneSection. Narrowing the count to 32 bits relies on that method
// having checked it against the zone's sector count.
StatusCode ZoneMetaDataTracker::dropSection(unsigned long zone, UINT64 startSector, unsigned long sectorCount,
                                            IOTracker& iot)
{
    // An empty section holds nothing to drop; the base refuses an empty range.
    if (sectorCount == 0) {
        return StatusCode::Success;
    }
    return InvalidateRange(zone, startSector, static_cast<UINT32>(sectorCount), iot);
}

void ZoneMetaDataTracker::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    if (reset) {
        // The three timings share a type and go through one list; the sizes do not, as the clear
        // sizes are a DataAccumulator and the other two LinearAccumulators.
        for (PerfAccumulator* timings : {&mClearZoneTimings, &mReadDataTimings, &mWriteDataTimings}) {
            timings->Reset();
        }
        mClearZoneSizes.Reset();
        mReadDataSizes.Reset();
        mWriteDataSizes.Reset();
        return;
    }
    const auto timings = [&](const char* heading, const PerfAccumulator& accumulator) {
        os << std::endl << heading << std::endl;
        accumulator.Dump(os, !summary, 2);
    };
    // Generic in its accumulator because of those two size types, whose Dump is called without the
    // third argument that the timings take.
    const auto sizes = [&](const char* heading, const auto& accumulator) {
        os << std::endl << heading << std::endl;
        accumulator.Dump(os, !summary);
    };
    timings("ZMDT ClearZone timings:", mClearZoneTimings);
    sizes("ZMDT ClearZone Sizes in sectors:", mClearZoneSizes);
    timings("ZMDT ReadData timings:", mReadDataTimings);
    sizes("ZMDT ReadData Sizes in sectors:", mReadDataSizes);
    timings("ZMDT WriteData timings:", mWriteDataTimings);
    sizes("ZMDT WriteData Sizes in sectors:", mWriteDataSizes);
}
