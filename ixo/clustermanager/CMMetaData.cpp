/*
 * Loads, checks, creates, upgrades and rewrites the cluster manager's header, keeping one copy in
 * memory and one in zone 0. IsInitialized drives loading: it finds the section through the Zone-0
 * info table, decodes the first sector by version, and keeps the result if the checks pass. A
 * version-1 header passes through a one-transaction upgrade that moves its cluster bitmaps into a
 * zone of their own. For a pack without a header, SetClusterBitmapSize must come before
 * InitialCreate, and segment zones are then added one at a time. Changes to the header reach the
 * disk through WriteCis, which writes wherever mMetaDataZone and mMetaDataLocation point at that
 * moment.
 */
#include "ixo/clustermanager/CMMetaData.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "ixo/clustermanager/CMMetaDataLayout.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

using cmlayout::kSectorBytes;

// The cluster bitmaps of a version-1 section move in pieces of this size.
constexpr UINT32 kCopyPieceBytes = 65536;
// Counted in pieces: the first progress line comes after 100 * 65,536 = 6,553,600 bytes.
constexpr UINT32 kCopyTraceEvery = 100;

Zone0InfoTable& table() { return Zone0InfoTable::GetInstance(); }

// The length is given in bytes but passed on in sectors, and the division drops a remainder, so
// callers must pass whole sectors. The size checks on the header are what guarantee this for the
// bitmap reads.
StatusCode readBytes(void* buffer, UINT32 length, UINT32 zone, UINT32 offset, IOTracker& iot)
{
    return zoneMetaDataCache().ReadThroughCache(buffer, length / kSectorBytes, zone, offset, iot);
}

// Takes whole sectors, as readBytes does. The write belongs to the caller's tracker, and
// committing is left to the caller.
StatusCode writeBytes(const void* buffer, UINT32 length, UINT32 zone, UINT32 offset, IOTracker& iot)
{
    return zoneMetaDataCache().WriteThroughCache(buffer, length / kSectorBytes, zone, offset, iot);
}

// A refused header: nothing of it is kept.
StatusCode refuse(const char* why, UINT32 value)
{
    CM_TRACE_ERROR << why << value << std::endl;
    return StatusCode::BadMetadata;
}

// Writes through the zone manager as metadata, not through the zone-metadata cache that readBytes
// and writeBytes use. The window spans exactly `length` bytes from its own byte 0. The const_cast
// is there because DataBuffer takes a mutable pointer.
StatusCode writeZone(UINT32 zone, UINT32 offset, const UINT8* bytes, UINT32 length, IOTracker& iot)
{
    DataWindow window(length, 0, length);
    DataBuffer buffer{length, const_cast<UINT8*>(bytes)};
    if (const StatusCode status = window.Write(buffer); status.failed()) {
        return status;
    }
    return ZoneManager::GetInstance()->WriteData(zone, offset, window, iot, ZoneManager::ZMIOMetadata);
}

// The version-1 cluster bitmaps, `total` bytes from `from` in zone
// `fromZone`, to byte 0 onwards of `toZone`; the last piece may be short.
void copyClusterBitmaps(UINT32 fromZone, UINT32 from, UINT64 total, UINT32 toZone, IOTracker& iot)
{
    std::vector<UINT8> piece(kCopyPieceBytes);
    UINT32 pieces = 0;
    // The step is the piece's size after the resize, so the loop ends exactly at `total`. For
    // 163,840 bytes the pieces are 65,536, 65,536 and 32,768. CheckV1 has bounded `total` by the
    // 32-bit section length, so the casts of `done` lose nothing.
    for (UINT64 done = 0; done < total; done += piece.size()) {
        piece.resize(static_cast<size_t>(std::min<UINT64>(kCopyPieceBytes, total - done)));
        const UINT32 length = static_cast<UINT32>(piece.size());
        if (readBytes(piece.data(), length, fromZone, static_cast<UINT32>(from + done), iot).failed()) {
            CM_TRACE_ERROR << "Unable to read V1 Cluster bitmap from old Z0IT section" << std::endl;
            IXO_ASSERT("!\"V1 cluster bitmap read\"", false);
        }
        if (writeZone(toZone, static_cast<UINT32>(done), piece.data(), length, iot).failed()) {
            CM_TRACE_ERROR << "Unable to write V1 ZoneSpace bitmap to new Z0IT section" << std::endl;
            IXO_ASSERT("!\"V1 cluster bitmap write\"", false);
        }
        if (++pieces % kCopyTraceEvery == 0) {
            TRACE(CMTraceAllInfo) << "Copied Clusterbitmap bitmap upto " << done + length << std::endl;
        }
    }
    TRACE(CMTraceAllInfo) << "Completed copy of Clusterbitmap bitmap upto " << total << std::endl;
}

} // namespace

// Once a header is loaded or created, the answer comes from memory. Otherwise a failed or empty
// load resets the whole object, because LoadHeader fills in fields before it has checked them.
// That reset also clears a size given to SetClusterBitmapSize, so the size must be set after this
// call and before InitialCreate.
StatusCode CMMetaData::IsInitialized(bool& initialized)
{
    if (mIsInitialized) {
        initialized = true;
        return StatusCode::Success;
    }
    const StatusCode status = LoadHeader(initialized);
    if (status.failed() || !initialized) {
        Reset();
        initialized = false;
    }
    return status;
}

// Separates two outcomes: no section at all gives Success with `initialized` false, while a
// section that cannot be used gives a failure. A caller can therefore tell a pack that needs a new
// header from one whose header must not be replaced.
StatusCode CMMetaData::LoadHeader(bool& initialized)
{
    initialized = false;
    const Zone0UserInfo& entry = *table().GetEntry(kZone0Entry);
    if (memcmp(entry.userSignature, cmlayout::kSignature, sizeof cmlayout::kSignature) != 0 ||
        entry.version != kEntryVersion) {
        TRACE(CMTraceAllInfo) << "Metadata not initialized ..." << std::endl;
        return StatusCode::Success;
    }
    mMetaDataZone = entry.zone;
    mMetaDataLocation = entry.startOffset;
    // The table's length, not a size stored in the header, bounds the section in the checks that
    // follow.
    const UINT32 sectionLength = entry.length;
    UINT8 sector[kSectorBytes];
    IOTracker iot(IOTracker::READ);
    StatusCode status = readBytes(sector, kSectorBytes, mMetaDataZone, mMetaDataLocation, iot);
    if (status.failed()) {
        return status;
    }
    // Only the part common to both versions is read here, to pick the record type. The sector is
    // copied into records with memcpy because a byte array has no alignment guarantee for them.
    cmlayout::CisCommon common;
    memcpy(&common, sector, sizeof common);
    switch (common.cisVersion.Get()) {
    case kCisVersion: {
        TRACE(CMTraceAllInfo) << "ClusterManager loading V2 metadata" << std::endl;
        cmlayout::CisV2 record;
        memcpy(&record, sector, sizeof record);
        mCis = cmlayout::Decode(record);
        // The count is checked first because CheckSegments uses it to index the segment array.
        status = CheckSegmentCount();
        if (status.ok()) {
            status = CheckZoneSpaceBitmapSize(sectionLength);
        }
        break;
    }
    case kV1CisVersion:
        status = UpgradeFromV1(sector, sectionLength);
        break;
    default:
        return refuse("ClusterManager found unsupported metadata version ", common.cisVersion.Get());
    }
    // An upgraded header takes this check too, since the upgrade leaves version-2 contents in
    // mCis.
    if (status.ok()) {
        status = CheckSegments();
    }
    if (status.ok()) {
        mIsInitialized = true;
        initialized = true;
    }
    return status;
}

// More segments than the bitmaps may use cannot be loaded, nor upgraded.
StatusCode CMMetaData::CheckSegmentCount() const
{
    if (mCis.zoneBitmapSegmentCount > NUM_CM_BITMAP_ZONES) {
        return refuse("zoneBitmapSegmentCount is > than NUM_CM_BITMAP_ZONES ", mCis.zoneBitmapSegmentCount);
    }
    return StatusCode::Success;
}

// The pools' bitmaps are read and written whole sectors at a time, each
// pool's pair inside the section.
StatusCode CMMetaData::CheckZoneSpaceBitmapSize(UINT32 sectionLength) const
{
    const UINT32 size = mCis.zoneSpaceBitmapSize;
    if (size == 0 || size % (2 * kSectorBytes) != 0 || cisMaxSize + UINT64{kPoolCount} * size > sectionLength) {
        return refuse("ClusterManager found unusable zoneSpaceBitmapSize ", size);
    }
    return StatusCode::Success;
}

// Requires each segment to start at byte 0 and hold the same number of bitmaps, which GetMaxZones
// relies on when it multiplies. A header with no segments passes, as one does right after
// InitialCreate. An mZoneBitmapCount that is already set is kept, and the segments must match it.
StatusCode CMMetaData::CheckSegments()
{
    if (mCis.zoneBitmapSegmentCount == 0) {
        return StatusCode::Success;
    }
    if (mZoneBitmapCount == 0) {
        mZoneBitmapCount = mCis.zoneBitmapSegments[0].bitmapCount;
    }
    if (mZoneBitmapCount == 0) {
        return refuse("ClusterManager found bitmap segments of bitmapCount ", 0);
    }
    for (UINT32 i = 0; i < mCis.zoneBitmapSegmentCount; ++i) {
        const Segment& segment = mCis.zoneBitmapSegments[i];
        if (segment.offset != 0) {
            CM_TRACE_ERROR << "We do not expect the CMbitmap offset to be non-zero" << std::endl;
            // The condition is false only in lab mode, so the assertion fires there; elsewhere the
            // header is refused by the return below.
            IXO_ASSERT("!InLabMode() || segment.offset == 0", InLabMode() == 0);
            return StatusCode::BadMetadata;
        }
        if (segment.bitmapCount != mZoneBitmapCount) {
            CM_TRACE_ERROR << "Bitmap count is not equal to MaxZonesPerSegment!" << std::endl;
            IXO_ASSERT("!InLabMode() || segment.bitmapCount == mZoneBitmapCount", InLabMode() == 0);
            return StatusCode::BadMetadata;
        }
    }
    return StatusCode::Success;
}

// Everything that could refuse the upgrade is checked before anything is
// written: afterwards the old section is gone and a failure is fatal.
StatusCode CMMetaData::CheckV1(UINT32 sectionLength) const
{
    if (const StatusCode status = CheckSegmentCount(); status.failed()) {
        return status;
    }
    if (mCis.zoneSpaceBitmapSize != kV1ZoneSpaceBitmapSize) {
        return refuse("ClusterManager cannot upgrade V1 metadata with zoneSpaceBitmapSize ", mCis.zoneSpaceBitmapSize);
    }
    if (mCis.zoneBitmapSegmentCount == 0) {
        return refuse("ClusterManager cannot upgrade V1 metadata with zoneBitmapSegmentCount ", 0);
    }
    if (mZoneBitmapCount == 0) {
        return refuse("ClusterManager cannot upgrade V1 metadata with bitmapCount ", 0);
    }
    // Whole sectors per bitmap make the total whole sectors as well, which the copy through
    // readBytes needs.
    if (mCis.clusterBitmapSize == 0 || mCis.clusterBitmapSize % kSectorBytes != 0) {
        return refuse("ClusterManager cannot upgrade V1 metadata with clusterBitmapSize ", mCis.clusterBitmapSize);
    }
    // The cluster bitmaps are copied from inside the old section.
    const UINT64 clusterBitmapBytes = UINT64{mZoneBitmapCount} * mCis.clusterBitmapSize;
    // The cluster bitmaps start 16,384 + 32,768 = 49,152 bytes into the section. Their total is a
    // 64-bit product, so a large zone count cannot wrap round and appear to fit.
    if (cisMaxSize + mCis.zoneSpaceBitmapSize + clusterBitmapBytes > sectionLength) {
        return refuse("ClusterManager cannot upgrade V1 metadata whose cluster bitmaps end past its section: zones ",
                      mZoneBitmapCount);
    }
    return StatusCode::Success;
}

// Rebuilds the section in a fixed order: save the old zone and space bitmaps in memory, erase the
// table entry, copy the cluster bitmaps to a new zone, create the larger section, then write the
// bitmaps and last the header. All of it shares one tracker, committed at the end. Failures up to
// and including the erase return a status; after it, failed allocations, copies and writes assert.
StatusCode CMMetaData::UpgradeFromV1(const UINT8* sector, UINT32 sectionLength)
{
    TRACE(CMTraceAllInfo) << "Loading V1 metadata" << std::endl;
    TRACE(CMTraceAllInfo) << "ClusterManager upgrading from V1 metadata" << std::endl;
    cmlayout::CisV1 record;
    memcpy(&record, sector, sizeof record);
    mCis = cmlayout::Decode(record);
    if (mZoneBitmapCount == 0 && mCis.zoneBitmapSegmentCount != 0) {
        mZoneBitmapCount = mCis.zoneBitmapSegments[0].bitmapCount;
    }
    const UINT64 clusterBitmapBytes = UINT64{mZoneBitmapCount} * mCis.clusterBitmapSize;
    TRACE(CMTraceAllInfo) << "diskCIS->zoneSpaceBitmapSize: " << mCis.zoneSpaceBitmapSize
                          << " diskCIS->clusterBitmapSize: " << mCis.clusterBitmapSize
                          << " Total number of zones: " << mZoneBitmapCount
                          << " Total cluster bitmap size: " << clusterBitmapBytes
                          << " diskCIS->zoneBitmapSegmentCount: " << mCis.zoneBitmapSegmentCount << std::endl;
    // Changed in memory only at this point; the disk keeps version 1 until WriteCis runs below. If
    // a check refuses the upgrade, IsInitialized resets the object.
    mCis.cisVersion = kCisVersion;
    mCis.cisSecondVersion = kCisVersion;
    if (const StatusCode status = CheckV1(sectionLength); status.failed()) {
        return status;
    }

    // The old bitmaps are read first: the new section may be placed over them.
    const UINT32 half = mCis.zoneSpaceBitmapSize / 2;
    // The old positions are taken now because mMetaDataZone, mMetaDataLocation and
    // zoneSpaceBitmapSize all change further down, and GetZ0ClusterBitmapOffset computes from the
    // last two.
    const UINT32 oldZone = mMetaDataZone;
    const UINT32 oldBitmaps = mMetaDataLocation + cisMaxSize;
    const UINT32 oldClusterBitmaps = GetZ0ClusterBitmapOffset();
    std::vector<UINT8> oldZoneSpace(mCis.zoneSpaceBitmapSize);
    IOTracker iot(IOTracker::WRITE);
    if (const StatusCode status = readBytes(oldZoneSpace.data(), mCis.zoneSpaceBitmapSize, oldZone, oldBitmaps, iot);
        status.failed()) {
        CM_TRACE_ERROR << "Unable to read V1 ZoneSpace bitmap from old Z0IT section" << std::endl;
        return status;
    }

    TRACE(CMTraceAllInfo) << "Deleting old V1 Z0IT section" << std::endl;
    if (const StatusCode status = table().EraseEntry(kZone0Entry, iot); status.failed()) {
        CM_TRACE_ERROR << "Unable to delete old V1 Z0IT section" << std::endl;
        return status;
    }

    TRACE(CMTraceAllInfo) << "Now migrate the Cluster bitmap" << std::endl;
    UINT32 segmentZone = 0;
    if (CMClusterBitmapManager::NewSegmentZone(0, segmentZone, iot).failed()) {
        CM_TRACE_ERROR << "Unable to allocate zone for new cluster bitmap" << std::endl;
        IXO_ASSERT("!\"zone for the cluster bitmap\"", false);
    }
    TRACE(CMTraceAllInfo) << "Now migrate the Cluster bitmap to zone: " << segmentZone << std::endl;
    // Reads the old section's bytes after its entry is gone, so it must finish before anything is
    // written to the new section, which may overlap them.
    copyClusterBitmaps(oldZone, oldClusterBitmaps, clusterBitmapBytes, segmentZone, iot);

    TRACE(CMTraceAllInfo) << "Allocating Z0IT section for V2 metadata" << std::endl;
    // 16,384 + 4 * 32,768 = 147,456 bytes, the same size InitialCreate gives a new pack: the
    // factor 4 is twice the bitmap size for each of two pools.
    const UINT32 size = cisMaxSize + 4 * mCis.zoneSpaceBitmapSize;
    const Zone0UserInfo& entry = *table().CreateEntry(kZone0Entry, kEntryVersion, size, cmlayout::kSignature, iot);
    IXO_ASSERT_CMP("info.length", entry.length, ==, "cisSize", size);
    // WriteCis below writes to this position, so it must already name the new section.
    mMetaDataZone = entry.zone;
    mMetaDataLocation = entry.startOffset;

    // Each bitmap of the pool doubles, its new half free; TRANS's are new.
    TRACE(CMTraceAllInfo) << "Copying old ZoneSpace bitmaps to new Z0IT section" << std::endl;
    // The vector starts zeroed, and a zero bit means free. With `half` = 16,384, the old zone
    // bitmap lands at byte 0 and the old space bitmap at 32,768. Bytes 16,384 to 32,767 and 49,152
    // to 65,535 stay zero as the new halves, and 65,536 to 131,071 as the second pool.
    std::vector<UINT8> bitmaps(size - cisMaxSize);
    std::copy_n(oldZoneSpace.begin(), half, bitmaps.begin());
    std::copy_n(oldZoneSpace.begin() + half, half, bitmaps.begin() + 2 * half);
    const UINT32 newBitmaps = mMetaDataLocation + cisMaxSize;
    TRACE(CMTraceAllInfo) << "Copying ZoneSpace bitmap from " << oldBitmaps << " to " << newBitmaps << std::endl;
    if (writeBytes(bitmaps.data(), static_cast<UINT32>(bitmaps.size()), mMetaDataZone, newBitmaps, iot).failed()) {
        CM_TRACE_ERROR << "Unable to write V1 ZoneSpace bitmap to new Z0IT section" << std::endl;
        IXO_ASSERT("!\"V1 zone-space bitmap write\"", false);
    }

    TRACE(CMTraceAllInfo) << "Now save the new zone information in the header" << std::endl;
    // Offset 0 matches copyClusterBitmaps, which writes from the zone's first byte, and
    // CheckSegments accepts no other.
    mCis.zoneBitmapSegments[0] = {segmentZone, 0, mZoneBitmapCount};
    // Doubled only now, since the section size and the old offsets above were computed from the
    // version-1 value.
    mCis.zoneSpaceBitmapSize *= 2;
    mCis.cisSize = size;
    if (WriteCis(iot).failed()) {
        CM_TRACE_ERROR << "Unable to write V2 CIS to new Z0IT section" << std::endl;
        IXO_ASSERT("!\"V2 CIS write\"", false);
    }
    // A failed flush is logged and does not stop the upgrade; the status returned is that of the
    // commit.
    if (const StatusCode flushed = DiskPackManager::GetInstance()->flushDisks(iot); flushed.failed()) {
        CM_TRACE_ERROR << "Flushing the disks after the upgrade failed: " << flushed << std::endl;
    }
    const StatusCode committed = iot.commit();
    TRACE(CMTraceAllInfo) << "ClusterManager upgraded to V2 metadata" << std::endl;
    return committed;
}

// Needs the cluster bitmap size set beforehand. It records no segment zones and leaves
// mZoneBitmapCount as it is. With `minimal` the object counts as initialized without any disk
// access, so a later IsInitialized answers true from memory.
StatusCode CMMetaData::InitialCreate(bool minimal)
{
    IXO_ASSERT_CMP("mCis.clusterBitmapSize", mCis.clusterBitmapSize, >, "0", 0U);
    mCis.zoneSpaceBitmapSize = kNewZoneSpaceBitmapSize;
    TRACE(CMTraceAllInfo) << "Creating Z0 Entry with cisMaxSize = " << cisMaxSize
                          << " bytes, ClusterPool count = " << kPoolCount
                          << ", zoneSpaceBitmapSize = " << mCis.zoneSpaceBitmapSize
                          << " bytes, clusterBitmapSize = " << mCis.clusterBitmapSize << " bytes" << std::endl;
    // 2 * 65,536 + 16,384 = 147,456 bytes.
    const UINT32 size = kPoolCount * mCis.zoneSpaceBitmapSize + cisMaxSize;
    if (minimal) {
        mMetaDataZone = 0;
        mMetaDataLocation = 0;
        FillNewCis(size);
        mIsInitialized = true;
        return StatusCode::Success;
    }
    IOTracker iot(IOTracker::WRITE);
    TRACE(CMTraceAllInfo) << "Creating new Z0IE entry and cluster bitmaps area." << std::endl;
    const Zone0UserInfo& entry = *table().CreateEntry(kZone0Entry, kEntryVersion, size, cmlayout::kSignature, iot);
    IXO_ASSERT_CMP("info.length", entry.length, ==, "cisSize", size);
    mMetaDataZone = entry.zone;
    mMetaDataLocation = entry.startOffset;
    FillNewCis(size);
    // mIsInitialized is set only when commitAfter reports success, so after a failure the next
    // IsInitialized goes back to the Zone-0 table instead of trusting the fields filled in here.
    const StatusCode written = WriteCis(iot);
    if (written.failed()) {
        (void)table().EraseEntry(kZone0Entry, iot); // the write's failure is the one reported
        CM_TRACE_ERROR << "Unable to write mCis to Zone 0 CIS metadata area." << std::endl;
    }
    const StatusCode status = commitAfter(iot, written);
    if (status.ok()) {
        mIsInitialized = true;
    }
    return status;
}

// Leaves zoneSpaceBitmapSize and clusterBitmapSize alone; InitialCreate has made sure both are
// set.
void CMMetaData::FillNewCis(UINT32 size)
{
    memcpy(mCis.cisSignature, cmlayout::kSignature, sizeof mCis.cisSignature);
    mCis.cisChecksum = 0;
    mCis.cisSize = size;
    mCis.cisVersion = kCisVersion;
    mCis.cisSecondVersion = kCisVersion;
    mCis.zoneBitmapSegmentCount = 0;
}

// The caller commits `iot`. The offset must be 0 and the bitmap count equal to that of the other
// segments, or CheckSegments refuses the header at its next load.
StatusCode CMMetaData::AddClusterBitmapSegmentZone(UINT32 zone, UINT32 offset, UINT32 bitmapCount, IOTracker& iot)
{
    if (InLabMode()) {
        // A count of exactly 4 passes this assertion and is turned away with BadMetadata below;
        // only a count beyond the limit asserts.
        IXO_ASSERT_CMP("mCis.zoneBitmapSegmentCount", mCis.zoneBitmapSegmentCount, <=, "NUM_CM_BITMAP_ZONES",
                       NUM_CM_BITMAP_ZONES);
    }
    if (mCis.zoneBitmapSegmentCount >= NUM_CM_BITMAP_ZONES) {
        CM_TRACE_ERROR << "zoneBitmapSegmentCount is > than NUM_CM_BITMAP_ZONES or MAX_BITMAP_SEGMENT_COUNT"
                       << std::endl;
        return StatusCode::BadMetadata;
    }
    // The segment joins the list in memory before the header is written, so a failed write would
    // leave memory ahead of the disk; it asserts instead of returning.
    mCis.zoneBitmapSegments[mCis.zoneBitmapSegmentCount++] = {zone, offset, bitmapCount};
    if (WriteCis(iot).failed()) {
        CM_TRACE_ERROR << "Unable to write mCis to Zone 0 CIS metadata area." << std::endl;
        IXO_ASSERT("!\"CIS write\"", false);
    }
    return StatusCode::Success;
}

// Rewrites the full sector from mCis. The buffer is zeroed first so that the bytes behind the
// record are defined.
StatusCode CMMetaData::WriteCis(IOTracker& iot) const
{
    UINT8 sector[kSectorBytes] = {};
    const cmlayout::CisV2 record = cmlayout::Encode(mCis);
    memcpy(sector, &record, sizeof record);
    return writeBytes(sector, kSectorBytes, mMetaDataZone, mMetaDataLocation, iot);
}

void CMMetaData::GetClusterBitmapSegmentZone(UINT32 index, UINT32& zone, UINT32& offset, UINT32& bitmapCount) const
{
    IXO_ASSERT_CMP("index", index, <, "mCis.zoneBitmapSegmentCount", mCis.zoneBitmapSegmentCount);
    const Segment& segment = mCis.zoneBitmapSegments[index];
    zone = segment.zone;
    offset = segment.offset;
    bitmapCount = segment.bitmapCount;
}

// Assigning a fresh object also covers fields added later. With mIsInitialized false again, the
// next IsInitialized reads the disk, and SetClusterBitmapSize may be called once more.
void CMMetaData::Reset() { *this = CMMetaData{}; }

// Valid once a load has taken the count from a segment or the public field has been set; before
// that it asserts.
UINT32 CMMetaData::GetMaxZonesPerSegment() const
{
    IXO_ASSERT_CMP("mZoneBitmapCount", mZoneBitmapCount, >, "0", 0U);
    return mZoneBitmapCount;
}

UINT32 CMMetaData::GetClusterBitmapSegmentCount() const
{
    IXO_ASSERT_CMP("mCis.zoneBitmapSegmentCount", mCis.zoneBitmapSegmentCount, !=, "0", 0U);
    return mCis.zoneBitmapSegmentCount;
}

// Reads the segment count directly, so with no segments the result is 0 and
// GetClusterBitmapSegmentCount's assertion is not involved. Four segments of 32,760 zones give
// 131,040.
UINT32 CMMetaData::GetMaxZones() const { return GetMaxZonesPerSegment() * mCis.zoneBitmapSegmentCount; }

// Meaningful for the version-1 layout, where the cluster bitmaps follow the single pool's bitmaps.
// In a version-2 section the same sum lands on the second pool's bitmaps.
UINT32 CMMetaData::GetZ0ClusterBitmapOffset() const
{
    IXO_ASSERT_CMP("mMetaDataLocation + cisMaxSize", mMetaDataLocation + cisMaxSize, >, "0", 0U);
    IXO_ASSERT_CMP("mCis.zoneSpaceBitmapSize", mCis.zoneSpaceBitmapSize, >, "0", 0U);
    return mMetaDataLocation + cisMaxSize + mCis.zoneSpaceBitmapSize;
}

// Accepted once per header: the size must still be 0, as it is in a new or reset object.
void CMMetaData::SetClusterBitmapSize(UINT32 size)
{
    IXO_ASSERT_CMP("mCis.clusterBitmapSize", mCis.clusterBitmapSize, ==, "0", 0U);
    mCis.clusterBitmapSize = size;
}

std::ostream& operator<<(std::ostream& os, const CMMetaData& metadata)
{
    const FormatSaver saved(os);
    const CMMetaData::Cis& cis = metadata.mCis;
    UINT64 signature = 0;
    // Goes from the last byte to the first, so the first byte ends up lowest: stored bytes 01 02
    // followed by six zeros print as 0x201.
    for (size_t i = sizeof cis.cisSignature; i-- > 0;) {
        signature = signature << 8 | cis.cisSignature[i];
    }
    os << "header.cisSignature    = 0x" << std::hex << std::nouppercase << signature << std::endl;
    os << "header.cisChecksum     = 0x" << cis.cisChecksum << std::dec << std::endl;
    // Prints a value in both bases, 65,536 as "65536 (0x10000)", and leaves the stream in decimal
    // for the next field.
    const auto both = [&os](UINT32 value) -> std::ostream& {
        return os << std::dec << value << " (0x" << std::hex << value << ")" << std::dec;
    };
    os << "header.cisSize         = ";
    both(cis.cisSize) << std::endl;
    os << "header.cisVersion      = " << cis.cisVersion << std::endl;
    os << "zoneSpaceBitmapSize    = ";
    both(cis.zoneSpaceBitmapSize) << std::endl;
    os << "clusterBitmapSize      = ";
    both(cis.clusterBitmapSize) << std::endl;
    os << "zoneBitmapSegmentCount = " << cis.zoneBitmapSegmentCount << std::endl;
    os << "ZoneBitmapSegments: zone/offset/bitmapCount" << std::endl;
    // Capped at the array's 10 entries, because a header can be printed whose count has not been
    // checked: a count of 12 is shown as 12 but lists 10 segments.
    const UINT32 shown = std::min(cis.zoneBitmapSegmentCount, CMMetaData::MAX_BITMAP_SEGMENT_COUNT);
    for (UINT32 i = 0; i < shown; ++i) {
        const CMMetaData::Segment& segment = cis.zoneBitmapSegments[i];
        os << "                  : " << segment.zone << "/" << segment.offset << "/" << segment.bitmapCount
           << std::endl;
    }
    return os;
}
