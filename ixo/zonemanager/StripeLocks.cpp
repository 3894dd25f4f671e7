// Stripe locks: range locks in the region metadata tracker over the stripe
// lines a request of a parity zone touches.
#include "ixo/zonemanager/StripeLocks.h"

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonemanager/ZonePieces.h"
#include "ixo/zonemanager/ZoneRequest.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

// LockStripe copies this into a local variable, because the priority calls take the address of a
// modifiable int.
constexpr int kLockStripePriority = 116;

// The lock and unlock of a request's pieces; they tell the end in 64 and
// in 32 bits.
constexpr ZoneRequestChecks kLockChecks{
    .overflowed =
        [](UINT64, UINT64 end) {
            tracef(zoneTraceErrorFlow, "ZoneOverflow: lock end=%llu\n", static_cast<unsigned long long>(end));
        },
    .regionBoundary = true,
};
// For an end of 4294967312 (2^32 + 16) the lock message shows the full number and this one shows
// 16.
constexpr ZoneRequestChecks kUnlockChecks{
    .overflowed =
        [](UINT64, UINT64 end) {
            tracef(zoneTraceErrorFlow, "ZoneOverflow: lock end=%u\n", static_cast<unsigned>(end));
        },
    .regionBoundary = true,
};

// Zero stays zero, which LineOffsets relies on to tell an end that falls on a region boundary.
UINT64 RoundUpDiv(UINT64 value, UINT64 unit) { return (value + unit - 1) / unit; }

// Region offsets of the first and the end of the locked lines; 0 for the
// end means the request ends on a region boundary.
void LineOffsets(const Entry& entry, UINT64 offset, UINT64 end, UINT64 boundary, UINT64& first, UINT64& last)
{
    const UINT64 block = entry.mStripeBlockSize;
    const UINT64 parities = entry.DualRedundancy() ? 2 : 1;
    const UINT64 line = (entry.GetStripeWidth() - parities) * block;
    first = ((offset % boundary) / line) * block;
    last = RoundUpDiv(end % boundary, line) * block;
}

void SuperStripeOffsets(const Entry& entry, UINT64 offset, UINT64 end, UINT64 boundary, UINT64& first, UINT64& last)
{
    const UINT64 block = entry.mStripeBlockSize;
    const UINT64 superLine = entry.GetSuperStripeLineSize();
    const UINT64 line = entry.GetStripeDataWidth() * block;
    const UINT64 start = (offset / superLine) * superLine;
    const UINT64 stop = RoundUpDiv(end, superLine) * superLine;
    first = (((start % boundary) / line) * block / line) * line;
    last = (((stop % boundary) / line) * block / line) * line;
}

} // namespace

// Mirrored and plain types have no parity line to keep consistent and need no lock. There is no
// default case: Unsupported, and a value outside the enumeration, both reach the final return.
StripeLockKind StripeLockKindOf(Entry::RedundancyType type)
{
    switch (Entry::FamilyOf(type)) {
    case Entry::Family::None:
    case Entry::Family::SelfMirrored:
    case Entry::Family::Mirrored:
    case Entry::Family::Mirrored3:
    case Entry::Family::MStripe:
    case Entry::Family::M3Stripe:
        return StripeLockKind::None;
    case Entry::Family::HStripe:
    case Entry::Family::PQStripe:
        return StripeLockKind::Lines;
    case Entry::Family::DRStripe:
        return StripeLockKind::SuperStripes;
    case Entry::Family::Unsupported:
        break;
    }
    return StripeLockKind::Unsupported;
}

StatusCode CalculateStripeLockRange(const Entry& entry, UINT32 offset, UINT32 length, UINT32 regionSize,
                                    StripeLockRange& range)
{
    const StripeLockKind kind = StripeLockKindOf(entry.GetRedundancyType());
    if (kind != StripeLockKind::Lines && kind != StripeLockKind::SuperStripes) {
        return StatusCode::UnsupportedZoneType;
    }
    unsigned int slot = 0;
    const StatusCode located = entry.CalculatePrimaryRedundancyRegion(offset, slot);
    // An unusable region is accepted because the lock needs just its set and region number as a
    // common place to meet; no data is read or written here.
    if (located.failed() && located.value != StatusCode::ZM_UnusableRegion) {
        return located;
    }
    const UINT64 boundary = entry.GetRegionBoundary();
    // Both offset calculations divide by the boundary, so zero has to be turned away first.
    if (boundary == 0) {
        return StatusCode::BadMetadata;
    }
    UINT64 first = 0;
    UINT64 last = 0;
    // Added in 64 bits, since a 32-bit offset plus length can pass 4 GB.
    const UINT64 end = static_cast<UINT64>(offset) + length;
    if (kind == StripeLockKind::Lines) {
        LineOffsets(entry, offset, end, boundary, first, last);
    } else {
        SuperStripeOffsets(entry, offset, end, boundary, first, last);
    }
    // An end on the region boundary is 0 after the modulo, yet it means the whole rest of the
    // region. Without this the end would lie before the start and the block count would wrap.
    if (last == 0) {
        last = regionSize;
    }
    // Widened before multiplying, as a region number times the region size can exceed 32 bits.
    const UINT64 regionStart = static_cast<UINT64>(entry.mRegionNumber[slot]) * regionSize;
    range.set = entry.mLogicalDisk[slot];
    range.region = entry.mRegionNumber[slot];
    range.regionOffsetFirst = static_cast<UINT32>(first);
    range.regionOffsetLast = static_cast<UINT32>(last);
    range.firstBlock = (regionStart + first) / kSectorSize;
    range.blockCount = static_cast<UINT32>((regionStart + last) / kSectorSize - range.firstBlock);
    return StatusCode::Success;
}

// Locks the stripes of one piece, which must not cross a region boundary. The array is allocated
// only once a range is known, and then belongs to the caller until UnlockStripe deletes it. For
// types without locks, and for failures before that point, locks is left as it came in, so the
// caller must set it to null first. There is a single exit so that the priority bracket is closed
// on each path.
StatusCode ZoneManager::LockStripe(unsigned long zone, unsigned long offset, unsigned long length,
                                   StripeLockArray*& locks, IOTracker& iot)
{
    int priority = kLockStripePriority;
    vxworks_code_path_priority_start(&priority);
    Entry entry;
    StatusCode result = m_zone_table.LookupZone(zone, entry);
    if (result.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u LockStripe: ZoneLookup Failed - %s\n", __FILE__, __LINE__,
               result.Dump().c_str());
    } else if (StripeLockKindOf(entry.GetRedundancyType()) == StripeLockKind::None) {
        result = StatusCode::Success;
    } else if (StripeLockKindOf(entry.GetRedundancyType()) == StripeLockKind::Unsupported) {
        result = StatusCode::UnsupportedZoneType;
    } else {
        StripeLockRange range{};
        result = CalculateStripeLockRange(entry, static_cast<UINT32>(offset), static_cast<UINT32>(length),
                                          SystemDrivePackInfo.mRegionSize, range);
        // Logged here because the range calculation sees the zone entry but not the zone number.
        if (result.value == StatusCode::BadMetadata) {
            tracef(zoneTraceErrorFlow, "%s:%u Zone %lu: regionBoundary = 0\n", __FILE__, __LINE__, zone);
        } else if (result.ok()) {
            // Only entry 0 is used, whatever the stripe's width.
            locks = new StripeLockArray(1);
            (*locks)[0] = nullptr;
            result = mStripeLockTracker->LockRange(range.set, range.firstBlock, range.blockCount, (*locks)[0], iot, 0,
                                                   true, true, 0);
            if (result.failed()) {
                tracef(zoneTraceErrorFlow,
                       "%s:%u LockStripe locking failed range: LD=%u, region=%lu, regionOffsetFirst=%lu, "
                       "regionOffsetLast=%lu, rangeLength=%lu - %s\n",
                       __FILE__, __LINE__, range.set, static_cast<unsigned long>(range.region),
                       static_cast<unsigned long>(range.regionOffsetFirst),
                       static_cast<unsigned long>(range.regionOffsetLast), static_cast<unsigned long>(range.blockCount),
                       result.Dump().c_str());
                tracef(zoneTraceErrorFlow,
                       "%s:%u LockStripe locking failed range: zoneOffset=%lu, length=%lu, regionBoundary=%lu\n",
                       __FILE__, __LINE__, offset, length, static_cast<unsigned long>(entry.GetRegionBoundary()));
                // Nothing is held: the caller gets no array to release.
                delete locks;
                locks = nullptr;
            }
        }
    }
    vxworks_code_path_priority_end(&priority);
    return result;
}

// Releases what LockStripe took and frees the array. The zone is looked up first, so an unknown
// zone fails even when no lock is held.
StatusCode ZoneManager::UnlockStripe(unsigned long zone, StripeLockArray*& locks, IOTracker&)
{
    Entry entry;
    const StatusCode found = m_zone_table.LookupZone(zone, entry);
    if (found.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u UnlockStripe: ZoneLookup Failed - %s\n", __FILE__, __LINE__,
               found.Dump().c_str());
        return found;
    }
    // Null is the normal case for types that take no lock, so it counts as success.
    if (locks == nullptr) {
        return StatusCode::Success;
    }
    TRACE(zoneTraceVRBHLocking) << threadPrefix << "UnlockStripe" << std::endl;
    mStripeLockTracker->UnlockRange((*locks)[0], false);
    delete locks;
    // Clearing the caller's pointer makes a second unlock do nothing instead of freeing the array
    // twice.
    locks = nullptr;
    return StatusCode::Success;
}

// Cuts the request at region boundaries, because a lock range can describe only one region, and
// locks each piece into the entry of locks with the same index. The caller provides one entry for
// each piece and passes the same zone, offset and length to UnlockStripes, so that the indexes
// match again.
StatusCode ZoneManager::LockStripes(unsigned long zone, unsigned long offset, unsigned long length,
                                    StripeLockArray** locks, IOTracker& iot)
{
    Entry entry;
    const StatusCode checked = CheckZoneRequest(zone, offset, length, ZMIOUnchecked, kLockChecks, entry);
    if (checked.failed()) {
        return checked;
    }
    const UINT64 boundary = entry.GetRegionBoundary();
    unsigned int taken = 0;
    const StatusCode result =
        ForEachRegionBoundaryPiece(offset, length, boundary, [&](unsigned long at, unsigned long n, unsigned int j) {
            // Cleared before the attempt, so that the entry is null unless LockStripe really holds
            // a range.
            locks[j] = nullptr;
            const StatusCode locked = LockStripe(zone, at, n, locks[j], iot);
            if (locked.failed()) {
                tracef(zoneTraceErrorFlow, "%s:%u LockStripes - LockStripe failed error = %s\n", __FILE__, __LINE__,
                       locked.Dump().c_str());
            } else {
                // Counts a piece that needed no lock as well; its entry is null and the release
                // below passes over it.
                taken = j + 1;
            }
            return locked;
        });
    if (result.failed()) {
        // All or nothing: the pieces already locked are released again.
        for (unsigned int j = 0; j < taken; ++j) {
            (void)UnlockStripe(zone, locks[j], iot); // the zone was just looked up
        }
    }
    return result;
}

// Walks the same pieces as LockStripes and releases each by its index. Entries are null afterwards
// where the unlock succeeded, and a failure is logged and handed back to the piece loop.
StatusCode ZoneManager::UnlockStripes(unsigned long zone, unsigned long offset, unsigned long length,
                                      StripeLockArray** locks, IOTracker& iot)
{
    Entry entry;
    const StatusCode checked = CheckZoneRequest(zone, offset, length, ZMIOUnchecked, kUnlockChecks, entry);
    if (checked.failed()) {
        return checked;
    }
    const UINT64 boundary = entry.GetRegionBoundary();
    return ForEachRegionBoundaryPiece(offset, length, boundary, [&](unsigned long, unsigned long, unsigned int j) {
        const StatusCode unlocked = UnlockStripe(zone, locks[j], iot);
        if (unlocked.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u UnlockStripes - UnlockStripe failed error = %s\n", __FILE__, __LINE__,
                   unlocked.Dump().c_str());
        }
        return unlocked;
    });
}
