/*
 * Keeps two per-pool bit arrays in memory and mirrors them to the metadata zone through the zone
 * metadata cache. Initialize must come first: it records the metadata zone and the lock, then
 * either creates zeroed arrays and writes them or loads stored ones, and both paths fix the length
 * and pool offset that later I/O uses. The setters check the zone, flip one bit in memory and pass
 * the enclosing sector down through the save helpers to one shared write routine. The cluster
 * pool's own entry points at the end supply its pool number and lock.
 */
#include "ixo/clustermanager/ZoneSpaceBitmap.h"

#include <cstring>
#include <ostream>

#include "ixo/clustermanager/CMMetaData.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterManagerTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

// The 512-byte sector of a bitmap that holds a zone's bit.
UINT32 sectorStart(UINT32 zone) { return ZoneSpaceBitmap::kSectorBytes * (zone / ZoneSpaceBitmap::kZonesPerSector); }

// Zone 5003 gives 5003 % 8 = 3, so the mask is 0x08, applied to byte 625.
UINT8 maskOf(UINT32 zone) { return static_cast<UINT8>(1U << (zone % 8)); }

void traceDump(const char* what, const UINT8* bitmap, UINT32 length)
{
    // Leaving early spares a walk over the whole array, 32,768 bytes for a new bitmap, when the
    // trace is off.
    if (!CMTraceVRBHSpace.IsOn()) {
        return;
    }
    TRACE(CMTraceVRBHSpace) << what << std::endl;
    for (UINT32 i = 0; i < length; ++i) {
        tracef(CMTraceVRBHSpace, "%02x%s", bitmap[i], (i + 1) % 32 == 0 ? "\n" : " ");
    }
}

} // namespace

ZoneSpaceBitmap::~ZoneSpaceBitmap() { Free(); }

// Can be called repeatedly, since delete[] accepts null and both pointers are cleared. Zeroing the
// length makes ZoneCount() 0, so the checked lookups then refuse every zone instead of reading
// through a null pointer.
void ZoneSpaceBitmap::Free()
{
    delete[] m_zone_bitmap;
    delete[] m_space_bitmap;
    m_zone_bitmap = nullptr;
    m_space_bitmap = nullptr;
    m_bitmap_length = 0;
}

StatusCode ZoneSpaceBitmap::Initialize(UINT32 pool, CMMetaData* metadata, bool create, ExtendingLockObject& lock)
{
    m_metadata = metadata;
    // Stored before Load runs, because the load helpers assert ownership through this pointer.
    m_zonespace_bitmap_lock = &lock;
    m_zone_bitmap_writes = m_zone_bitmap_reads = m_space_bitmap_writes = m_space_bitmap_reads = 0;
    m_zones_to_zero = m_zones_from_zero = 0;
    if (!metadata->mIsInitialized) {
        CM_TRACE_ERROR << "Unable to get the zone and offset for our metadata! Status: "
                       << StatusCode(StatusCode::DiskPackNotLoaded) << std::endl;
        return StatusCode::DiskPackNotLoaded;
    }
    m_metadata_zone = metadata->mMetaDataZone;
    const UINT32 base = metadata->mMetaDataLocation + CMMetaData::cisMaxSize;
    // Held until return, so it covers the whole create or load, including the replacement of the
    // arrays.
    const ExtendingLockObject::ExclusiveLockInstance held(&lock);
    if (!create) {
        return Load(base, pool);
    }
    IOTracker iot(IOTracker::WRITE);
    // Create is evaluated first, as an argument, so both bitmap writes have been issued on iot by
    // the time commitAfter gets their status.
    return commitAfter(iot, Create(base, pool, iot));
}

StatusCode ZoneSpaceBitmap::Create(UINT32 base, UINT32 pool, IOTracker& iot)
{
    TRACE(CMTraceAllInfo) << "Creating new zone and space bitmaps." << std::endl;
    // Releases arrays left by an earlier Initialize, which the allocations below would otherwise
    // leak.
    Free();
    m_bitmap_length = kNewBitmapLength;
    // Each pool takes two bitmaps' worth of bytes. With a length of 32,768, pool 1 starts at base
    // + 65,536 and its space bitmap at base + 98,304.
    m_pool_offset = base + 2 * m_bitmap_length * pool;
    TRACE(CMTraceVRBLPool) << "ZoneOffset for ClusterPool " << pool << " is " << base << std::endl;
    TRACE(CMTraceVRBLPool) << "ZoneOffset for ClusterPool " << pool << " adjusted to " << m_pool_offset << std::endl;
    TRACE(CMTraceVRBLPool) << "Creating zone bitmap of size: " << m_bitmap_length << " bytes." << std::endl;
    // The trailing () zeroes the array, so a new pool owns no zones; without it, indeterminate
    // bytes would be written out.
    m_zone_bitmap = new UINT8[m_bitmap_length]();
    if (const StatusCode status = SaveZoneBitmap(iot, 0, m_bitmap_length); status.failed()) {
        CM_TRACE_ERROR << "Unable to create the zone bitmap: Status: " << status
                       << " Deleting zone bitmap and giving up." << std::endl;
        Free();
        return status;
    }
    TRACE(CMTraceVRBLPool) << "Creating space bitmap of size: " << m_bitmap_length << " bytes." << std::endl;
    m_space_bitmap = new UINT8[m_bitmap_length]();
    if (const StatusCode status = SaveSpaceBitmap(iot, 0, m_bitmap_length); status.failed()) {
        CM_TRACE_ERROR << "Unable to create the space bitmap: Status: " << status
                       << " Deleting zone and space bitmaps and giving up." << std::endl;
        // Drops the zone bitmap as well, so a failed create leaves neither array nor a nonzero
        // length behind.
        Free();
        return status;
    }
    return StatusCode::Success;
}

StatusCode ZoneSpaceBitmap::Load(UINT32 base, UINT32 pool)
{
    TRACE(CMTraceAllInfo) << "Loading existing zone and space bitmaps." << std::endl;
    Free();
    TRACE(CMTraceVRBLPool) << "Total metadata size = " << m_metadata->mCis.zoneSpaceBitmapSize << std::endl;
    // The stored size covers both bitmaps of one pool, so 65,536 gives 32,768 bytes each. The
    // length has to be set before the allocations and reads below, which all depend on it.
    m_bitmap_length = m_metadata->mCis.zoneSpaceBitmapSize / 2;
    m_pool_offset = base + 2 * m_bitmap_length * pool;
    IOTracker iot(IOTracker::READ);
    // Left uninitialized because the read fills it; if the read fails, the array is freed before
    // anything looks at it.
    m_zone_bitmap = new UINT8[m_bitmap_length];
    if (const StatusCode status = LoadZoneBitmap(iot); status.failed()) {
        CM_TRACE_ERROR << "Unable to load zone bitmap. Status: " << status << ". Deleting zone bitmap and giving up."
                       << std::endl;
        Free();
        return status;
    }
    traceDump("Zone bitmap: ", m_zone_bitmap, m_bitmap_length);
    m_space_bitmap = new UINT8[m_bitmap_length];
    if (const StatusCode status = LoadSpaceBitmap(iot); status.failed()) {
        CM_TRACE_ERROR << "Unable to load space bitmap. Status: " << status
                       << ". Deleting zone and space bitmaps and giving up." << std::endl;
        Free();
        return status;
    }
    traceDump("Space bitmap: ", m_space_bitmap, m_bitmap_length);
    return StatusCode::Success;
}

StatusCode ZoneSpaceBitmap::LoadZoneBitmap(IOTracker& iot)
{
    IXO_ASSERT("m_zonespace_bitmap_lock.OwnsLock()", m_zonespace_bitmap_lock->OwnsLock());
    // Counted before the read, so failed attempts are included.
    ++m_zone_bitmap_reads;
    return LoadZoneSpaceBitmap(m_zone_bitmap, m_pool_offset, iot);
}

StatusCode ZoneSpaceBitmap::LoadSpaceBitmap(IOTracker& iot)
{
    IXO_ASSERT("m_zonespace_bitmap_lock.OwnsLock()", m_zonespace_bitmap_lock->OwnsLock());
    ++m_space_bitmap_reads;
    return LoadZoneSpaceBitmap(m_space_bitmap, m_pool_offset + m_bitmap_length, iot);
}

StatusCode ZoneSpaceBitmap::LoadZoneSpaceBitmap(UINT8* buffer, UINT32 offset, IOTracker& iot)
{
    IXO_ASSERT("m_zonespace_bitmap_lock.OwnsLock()", m_zonespace_bitmap_lock->OwnsLock());
    return zoneMetaDataCache().ReadThroughCache(buffer, m_bitmap_length / kSectorBytes, m_metadata_zone, offset, iot);
}

// Leaves bit untouched on failure, so callers must test the status before using it. With a length
// of 32,768, zone 262,143 is the last accepted and 262,144 is refused.
StatusCode ZoneSpaceBitmap::CheckedBit(const UINT8* bitmap, UINT32 zone, bool& bit) const
{
    if (zone >= ZoneCount()) {
        tracef(CMTraceErrorFlow, "Specified Zone %u past bitmap end (%u)\n", zone, m_bitmap_length - 1);
        return StatusCode::CM_InvalidZoneNumber;
    }
    bit = bitOf(bitmap, zone);
    return StatusCode::Success;
}

StatusCode ZoneSpaceBitmap::GetZoneBitmapState(UINT32 zone, bool& owned) const
{
    return CheckedBit(m_zone_bitmap, zone, owned);
}

StatusCode ZoneSpaceBitmap::GetSpaceBitmapState(UINT32 zone, bool& hasSpace) const
{
    return CheckedBit(m_space_bitmap, zone, hasSpace);
}

StatusCode ZoneSpaceBitmap::SetZoneBitmapState(UINT32 zone, bool owned, IOTracker& iot)
{
    // A separate variable of the type passed to CheckZoneValid, so zone itself keeps the caller's
    // value for the indexing below.
    unsigned long checked = zone;
    if (const StatusCode status = ZoneManager::GetInstance()->CheckZoneValid(checked, iot); status.failed()) {
        tracef(CMTraceErrorFlow, "SetZoneBitmapState: Invalid ZoneNumber %u\n", zone);
        return status;
    }
    // Only the range check matters here; the bit read is discarded. It must precede the indexing,
    // which has no bounds check of its own.
    if (bool bit = false; CheckedBit(m_zone_bitmap, zone, bit).failed()) {
        return StatusCode::CM_InvalidZoneNumber;
    }
    UINT8& byte = m_zone_bitmap[zone / 8];
    const UINT8 old = byte;
    const UINT8 mask = maskOf(zone);
    // For zone 5003, claiming it when byte 625 already has 0x08 set, or releasing it when that bit
    // is clear, lands here.
    if ((old & mask) == (owned ? mask : 0)) {
        CM_TRACE_ERROR << "Zone " << zone << " already has zone bitmap state " << owned << std::endl;
        IXO_ASSERT_CMP("(old & mask)", old & mask, !=, "(allocated << (zone % 8))", owned ? mask : 0);
    }
    byte = owned ? (old | mask) : (old & ~mask);
    // Reached with equal bytes only if execution continues past the assertion above; there is then
    // nothing to write.
    if (byte == old) {
        return StatusCode::Success;
    }
    // Zone 5003 lies in the second sector: 5003 / 4096 = 1, so bytes 512 to 1023 are written.
    const StatusCode status = SaveZoneBitmap(iot, sectorStart(zone), kSectorBytes);
    if (status.failed()) {
        tracef(CMTraceErrorFlow, "Could not save zone bitmap for zone %u setting %u\n", zone, owned ? 1U : 0U);
        // The old byte must be back in memory before the second save, which writes the sector from
        // the array. That save also adds to the write count.
        byte = old;
        (void)SaveZoneBitmap(iot, sectorStart(zone), kSectorBytes); // the first failure is the one reported
    }
    return status;
}

StatusCode ZoneSpaceBitmap::SetSpaceBitmapState(UINT32 zone, bool hasSpace, IOTracker& iot)
{
    unsigned long checked = zone;
    if (const StatusCode status = ZoneManager::GetInstance()->CheckZoneValid(checked, iot); status.failed()) {
        tracef(CMTraceErrorFlow, "SetSpaceBitmapState Invalid ZoneNumber %u\n", zone);
        return status;
    }
    if (bool bit = false; CheckedBit(m_space_bitmap, zone, bit).failed()) {
        return StatusCode::CM_InvalidZoneNumber;
    }
    UINT8& byte = m_space_bitmap[zone / 8];
    const UINT8 old = byte;
    const UINT8 mask = maskOf(zone);
    byte = hasSpace ? (old | mask) : (old & ~mask);
    // Unlike ownership, repeating the current state is accepted here: it costs no write and
    // changes no counter.
    if (byte == old) {
        return StatusCode::Success;
    }
    // Counts real transitions only, and before the save, so a change whose write fails is still
    // counted.
    ++(hasSpace ? m_zones_from_zero : m_zones_to_zero);
    return SaveSpaceBitmap(iot, sectorStart(zone), kSectorBytes);
}

// start is a byte offset within the bitmap, added to both the memory address and the zone offset
// so the two stay aligned.
StatusCode ZoneSpaceBitmap::SaveZoneBitmap(IOTracker& iot, UINT32 start, UINT32 length)
{
    ++m_zone_bitmap_writes;
    return SaveZoneSpaceBitmap(m_zone_bitmap + start, m_pool_offset + start, length, iot);
}

StatusCode ZoneSpaceBitmap::SaveSpaceBitmap(IOTracker& iot, UINT32 start, UINT32 length)
{
    ++m_space_bitmap_writes;
    // The extra m_bitmap_length skips the zone bitmap, which sits directly in front.
    return SaveZoneSpaceBitmap(m_space_bitmap + start, m_pool_offset + m_bitmap_length + start, length, iot);
}

StatusCode ZoneSpaceBitmap::SaveZoneSpaceBitmap(const UINT8* buffer, UINT32 offset, UINT32 length, IOTracker& iot)
{
    TRACE(CMTraceVRBHSpace) << "Writing ZoneSpace bitmap through cache from ZoneNumber " << m_metadata_zone
                            << " startSector " << offset / kSectorBytes << " sectorCount " << length / kSectorBytes
                            << std::endl;
    // The cache takes a sector count but a byte offset. The division drops any remainder, so
    // length must be a multiple of 512: 700 would write just one sector.
    return zoneMetaDataCache().WriteThroughCache(buffer, length / kSectorBytes, m_metadata_zone, offset, iot);
}

// The counts run from the latest Initialize, which resets them.
std::ostream& operator<<(std::ostream& os, const ZoneSpaceBitmap& bitmap)
{
    os << "Zone bitmap length  = " << bitmap.BitmapLength() << std::endl;
    os << "Zone bitmap reads   = " << bitmap.m_zone_bitmap_reads << std::endl;
    os << "Zone bitmap writes  = " << bitmap.m_zone_bitmap_writes << std::endl;
    os << "Space bitmap reads  = " << bitmap.m_space_bitmap_reads << std::endl;
    os << "Space bitmap writes = " << bitmap.m_space_bitmap_writes << std::endl;
    os << "Zones go to zero    = " << bitmap.m_zones_to_zero << std::endl;
    os << "Zones go from zero  = " << bitmap.m_zones_from_zero << std::endl;
    return os;
}

// No range check or lock: the caller must pass a zone below ZoneCount(), with the bitmaps loaded.
bool ClusterManager::ClusterPool::GetSpaceBitmapState(UINT32 zone) const { return m_zonespace_bitmap.SpaceBit(zone); }

StatusCode ClusterManager::ClusterPool::InitializeZoneSpaceBitmap(CMMetaData* metadata, bool create)
{
    return m_zonespace_bitmap.Initialize(m_pool_number, metadata, create, m_zonespace_bitmap_lock);
}

void ClusterManager::ClusterPool::FreeZoneSpaceBitmap()
{
    // Free takes no lock itself, so it is acquired here to keep the arrays from vanishing under
    // another holder.
    const ExtendingLockObject::ExclusiveLockInstance held(&m_zonespace_bitmap_lock);
    m_zonespace_bitmap.Free();
}
