/*
 * Finds the sectors that hold a zone's cluster bits: the zone number picks a segment, which is a
 * metadata zone of its own, and an index in it, and each index owns one stride of bytes there.
 * Initialize has to come first, as it sets the header pointer and the stride and, for an existing
 * pack, loads the segment table and creates missing segments. The header and the table in memory
 * both record the segments, and a new one enters the header first. Zone lookups are checked
 * against both counts, while GetClusterRange maps sectors back to clusters.
 */
#include "ixo/clustermanager/ClusterBitmaps.h"

#include <ostream>
#include <sstream>

#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

constexpr UINT32 kBitmapZones = CMMetaData::NUM_CM_BITMAP_ZONES;

void postToEventLog(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
}

} // namespace

StatusCode CMClusterBitmapManager::Initialize(CMMetaData* header, bool create)
{
    // Clears mMetaData as well, so the header is set after it. With `create` the table stays
    // empty, and InitialCreate has to fill it.
    Reset();
    mMetaData = header;
    if (const StatusCode status = SetGeometry(); status.failed()) {
        return status;
    }
    return create ? StatusCode::Success : LoadSegments();
}

StatusCode CMClusterBitmapManager::SetGeometry()
{
    const UINT32 clusters = SystemDrivePackInfo.GetZoneSize() / SystemDrivePackInfo.GetClusterSize();
    // One bit per cluster, rounded up to bytes and then to sectors. With 512-byte sectors, 32768
    // clusters give 4096 bytes and are accepted; 32770 give 4097 bytes, a stride of 4608, and are
    // refused below.
    mZoneBitmapBits = (clusters + 7) / 8 * 8;
    mZoneBitmapBytes = mZoneBitmapBits / 8;
    mZoneBitmapStride = (mZoneBitmapBytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
    // A window of whole 4 KiB units must stay inside one zone's bitmap.
    if (mZoneBitmapStride % kWindowBytes != 0) {
        CM_TRACE_ERROR << "Cluster bitmap stride " << mZoneBitmapStride << " of " << clusters
                       << " clusters a zone is no multiple of " << kWindowBytes << " bytes" << std::endl;
        return StatusCode::BadMetadata;
    }
    return StatusCode::Success;
}

StatusCode CMClusterBitmapManager::LoadSegments()
{
    const UINT32 count = mMetaData->mCis.zoneBitmapSegmentCount;
    IXO_ASSERT_CMP("zoneBitmapSegmentCount", count, !=, "0", 0U);
    if (InLabMode()) {
        IXO_ASSERT_CMP("zoneBitmapSegmentCount", count, <=, "NUM_CM_BITMAP_ZONES", kBitmapZones);
    }
    // Has to be refused before the loop, which writes one entry of mZoneBitmapSegments per counted
    // segment.
    if (count > kBitmapZones) {
        CM_TRACE_ERROR << "zoneBitmapSegmentCount is > than NUM_CM_BITMAP_ZONES " << count << std::endl;
        return StatusCode::BadMetadata;
    }
    mClusterBitmapSegmentCount = count;
    for (UINT32 i = 0; i < count; ++i) {
        CMMetaData::Segment& segment = mZoneBitmapSegments[i];
        mMetaData->GetClusterBitmapSegmentZone(i, segment.zone, segment.offset, segment.bitmapCount);
    }
    // Its failure does not fail the load: the segments already recorded still serve, and FindIndex
    // turns down zones beyond them.
    AllocateMissingSegments();
    TRACE(CMTraceAllInfo) << "We now have " << mClusterBitmapSegmentCount << " CM bitmap zones" << std::endl;
    return StatusCode::Success;
}

// A pack that records fewer segments gets the others now, each in a
// transaction of its own; after a failure the rest wait for the next load.
void CMClusterBitmapManager::AllocateMissingSegments()
{
    // The count is raised by allocateClusterBitmapSegmentZone itself; that, or the return on
    // failure, is what ends the loop.
    while (mClusterBitmapSegmentCount < kBitmapZones) {
        const UINT32 segment = mClusterBitmapSegmentCount;
        IOTracker iot(IOTracker::WRITE);
        const StatusCode status = commitAfter(iot, allocateClusterBitmapSegmentZone(segment, iot));
        if (status.failed()) {
            TRACE(CMTraceAllInfo) << "Failed to create segment " << segment << ". Stop now and try in next reboot."
                                  << std::endl;
            return;
        }
        TRACE(CMTraceAllInfo) << "Allocated segment " << segment << " for CM bitmap" << std::endl;
    }
}

StatusCode CMClusterBitmapManager::InitialCreate(bool inMemoryOnly)
{
    if (inMemoryOnly) {
        // Only the counts are set, with no zone behind them. Like the loop below, which numbers
        // segments from 0, this expects the count to be 0, as Initialize with `create` leaves it.
        mClusterBitmapSegmentCount += kBitmapZones;
        mMetaData->mCis.zoneBitmapSegmentCount = mClusterBitmapSegmentCount;
        return StatusCode::Success;
    }
    for (UINT32 segment = 0; segment < kBitmapZones; ++segment) {
        IOTracker iot(IOTracker::WRITE);
        const StatusCode status = commitAfter(iot, allocateClusterBitmapSegmentZone(segment, iot));
        if (status.failed()) {
            if (InLabMode()) {
                IXO_ASSERT("!\"cluster bitmap segment zone\"", false);
            }
            return status;
        }
    }
    return StatusCode::Success;
}

StatusCode CMClusterBitmapManager::NewSegmentZone(UINT32 segment, UINT32& zone, IOTracker& iot)
{
    ZoneManager* zones = ZoneManager::GetInstance();
    if (const StatusCode status = zones->AllocateMetadataZone(zone, iot, false); status.failed()) {
        return status;
    }
    RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
    owner.owner.Set(kSegmentOwnerKind);
    // Ties the zone to its place in the segment table.
    owner.words[0].Set(segment);
    // The zone serves without the records below; a failure is only reported.
    if (const StatusCode status = zones->SetZoneOwnership(zone, owner, iot); status.failed()) {
        CM_TRACE_ERROR << "Recording the owner of bitmap segment zone " << zone << " failed: " << status << std::endl;
    }
    if (const StatusCode status = zones->SetTransactional(zone, iot, true); status.failed()) {
        CM_TRACE_ERROR << "Marking bitmap segment zone " << zone << " transactional failed: " << status << std::endl;
    }
    return StatusCode::Success;
}

StatusCode CMClusterBitmapManager::allocateClusterBitmapSegmentZone(UINT32 segment, IOTracker& iot)
{
    // Guards the write to mZoneBitmapSegments further down. Both callers pass the current segment
    // count, so the entry written is the one that the raised count then covers.
    if (segment >= kBitmapZones) {
        if (InLabMode()) {
            IXO_ASSERT_CMP("segment", segment, <, "NUM_CM_BITMAP_ZONES", kBitmapZones);
        }
        CM_TRACE_ERROR << "Can not have segment >= than NUM_CM_BITMAP_ZONES " << segment << std::endl;
        return StatusCode::BadMetadata;
    }
    UINT32 zone = 0;
    if (const StatusCode status = NewSegmentZone(segment, zone, iot); status.failed()) {
        return status;
    }
    const UINT32 count = mMetaData->GetMaxZonesPerSegment();
    if (const StatusCode status = mMetaData->AddClusterBitmapSegmentZone(zone, 0, count, iot); status.failed()) {
        // Not recorded anywhere: the zone goes back.
        (void)ZoneManager::GetInstance()->DeallocateZone(zone, iot); // the refusal is the failure reported
        return status;
    }
    // Reached only after the header took the segment, so a refusal above leaves the count and the
    // table untouched.
    ++mClusterBitmapSegmentCount;
    mZoneBitmapSegments[segment] = {zone, 0, count};
    std::ostringstream event;
    event << "Allocating Zone " << zone << " for Cluster BitMap";
    postToEventLog(event);
    TRACE(CMTraceSpecFlow) << "Allocated bitmap segment " << segment << " zone " << zone << " for " << count << " zones"
                           << std::endl;
    return StatusCode::Success;
}

// Leaves no header pointer from before, so nothing that asks the header for its limits may be
// called until Initialize has run.
void CMClusterBitmapManager::Reset() { *this = CMClusterBitmapManager{}; }

StatusCode CMClusterBitmapManager::FindIndex(UINT32 zone, UINT32& segment, UINT32& index) const
{
    const UINT32 perSegment = GetMaxZonesPerSegment();
    // Multiplied in 64 bits, as the product may not fit in 32. With 1000 zones per segment, zone
    // 2345 is index 345 of segment 2; if the header records only two segments, 2345 >= 2000 makes
    // it an invalid zone.
    if (UINT64{zone} >= UINT64{perSegment} * mMetaData->mCis.zoneBitmapSegmentCount) {
        return StatusCode::InvalidZoneNumber;
    }
    segment = zone / perSegment;
    if (segment >= mClusterBitmapSegmentCount) {
        if (InLabMode()) {
            IXO_ASSERT_CMP("segment", segment, <, "mClusterBitmapSegmentCount", mClusterBitmapSegmentCount);
        }
        return StatusCode::BadMetadata;
    }
    index = zone - segment * perSegment;
    return StatusCode::Success;
}

StatusCode CMClusterBitmapManager::GetByteOffsetInBitmap(UINT32 zone, UINT32 sector, UINT32& byteOffset) const
{
    if (zone / GetMaxZonesPerSegment() >= mClusterBitmapSegmentCount) {
        return StatusCode::BadMetadata;
    }
    // A sector from GetClusterBitmapRange already counts from the start of the segment's zone, so
    // `zone` serves only for the check above.
    byteOffset = sector * kSectorBytes;
    return StatusCode::Success;
}

StatusCode CMClusterBitmapManager::GetClusterBitmapRange(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster,
                                                         UINT32& cbmZone, UINT32& cbmStartSector, UINT32& sectorCount,
                                                         bool widen) const
{
    UINT32 segment = 0;
    UINT32 index = 0;
    if (const StatusCode status = FindIndex(zone, segment, index); status.failed()) {
        return status;
    }
    cbmZone = mZoneBitmapSegments[segment].zone;
    const UINT32 base = index * (mZoneBitmapStride / kSectorBytes);
    UINT32 start = base + firstCluster / kClustersPerSector;
    const UINT32 end = base + lastCluster / kClustersPerSector;
    IXO_ASSERT_CMP("startSector", start, <=, "endSector", end);
    UINT32 count = end - start + 1;
    if (widen) {
        // Worked out before `start` is rounded down, because it needs the original position. With
        // eight sectors to a window, sectors 13 to 17 give (5 + 4 + 8) / 8 * 8 = 16 from sector 8,
        // that is 8 to 23. SetGeometry made the stride a multiple of the window, so this stays
        // inside the zone's own bitmap.
        count = ((start % kWindowSectors) + (end - start) + kWindowSectors) / kWindowSectors * kWindowSectors;
        start = start / kWindowSectors * kWindowSectors;
    }
    cbmStartSector = start;
    sectorCount = count;
    return StatusCode::Success;
}

StatusCode CMClusterBitmapManager::GetClusterBitmapRange(const ClusterRun& run, UINT32& cbmZone, UINT32& cbmStartSector,
                                                         UINT32& sectorCount, bool widen) const
{
    // The last cluster is inclusive, so the run must hold at least one cluster; with none, the end
    // would fall before the start.
    return GetClusterBitmapRange(run.startCluster.zone, run.startCluster.cluster,
                                 run.startCluster.cluster + run.numberOfClusters - 1, cbmZone, cbmStartSector,
                                 sectorCount, widen);
}

void CMClusterBitmapManager::GetClusterRange(UINT32 cbmZone, UINT32 startSector, UINT32 endSector, ClusterRun& first,
                                             ClusterRun& last) const
{
    UINT32 segment = 0;
    while (segment < mClusterBitmapSegmentCount && mZoneBitmapSegments[segment].zone != cbmZone) {
        ++segment;
    }
    IXO_ASSERT_CMP("segment", segment, <, "mClusterBitmapSegmentCount", mClusterBitmapSegmentCount);
    const UINT32 zoneBase = segment * GetMaxZonesPerSegment();
    const UINT64 startByte = UINT64{startSector} * kSectorBytes;
    first.startCluster.zone = zoneBase + static_cast<UINT32>(startByte / mZoneBitmapStride);
    first.startCluster.cluster = static_cast<UINT32>(startByte % mZoneBitmapStride) * 8;
    first.numberOfClusters = 1;
    const UINT64 endByte = UINT64{endSector} * kSectorBytes;
    // endSector is exclusive, and the - 1 keeps an end on a stride boundary in its own zone. With
    // a stride of 4096 and 512-byte sectors, sectors 8 to 16 give index 1 for both ends and
    // clusters 0 to 32767. The last cluster follows from the stride, so it can lie beyond the
    // clusters the zone really has.
    const UINT32 lastIndex = static_cast<UINT32>((endByte - 1) / mZoneBitmapStride);
    IXO_ASSERT_CMP("last zone", zoneBase + lastIndex, ==, "first zone", first.startCluster.zone);
    last.startCluster.zone = first.startCluster.zone;
    last.startCluster.cluster = static_cast<UINT32>(endByte - UINT64{lastIndex} * mZoneBitmapStride) * 8 - 1;
    last.numberOfClusters = 1;
}

void CMClusterBitmapManager::GetBitmapLocation(UINT32 zone, std::ostream& os) const
{
    UINT32 segment = 0;
    UINT32 index = 0;
    if (const StatusCode status = FindIndex(zone, segment, index); status.failed()) {
        // The reason goes to the stream in place of the location, as the caller gets no status.
        os << "Unable to get cluster bitmap location: " << status << std::endl;
        return;
    }
    os << "The cluster bitmap for zone " << zone << " resides at zone:offset " << mZoneBitmapSegments[segment].zone
       << ":" << index * mZoneBitmapStride << std::endl;
}

UINT32 CMClusterBitmapManager::GetMaxZonesPerSegment() const { return mMetaData->GetMaxZonesPerSegment(); }

UINT32 CMClusterBitmapManager::GetMaxZones() const
{
    const UINT32 zones = mMetaData->GetMaxZones();
    IXO_ASSERT_CMP("GetMaxZones", zones, >, "0", 0U);
    return zones;
}
