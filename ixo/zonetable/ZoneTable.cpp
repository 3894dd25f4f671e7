/*
 * Keeps the zone entries in memory, indexed by zone number, and carries a changed entry out to the
 * three disk copies. Existing entries are changed through ReplaceEntry, which moves the in-use
 * counters along with the entry. UpdateZoneTableEntry changes memory first, then the entry's bytes
 * in each copy, then on request the recovery blocks of the zone's regions, and calls WriteZIS
 * last. InsertEntry, AddEntry and UpdateZoneTableEntryInMemory write no copy of the table. Apart
 * from the constructor, no method here takes the table lock itself.
 */
#include "ixo/zonetable/ZoneTable.h"

#include <array>
#include <cstring>
#include <ostream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

// A point is known by its position here, counted from 0: kPrimaryBad is 2, the WriteRange points
// are 4 and 5. A new point belongs at the end, since one put in the middle would shift the numbers
// behind it.
constexpr ErrorInjection::PointText kApiPoints[] = {
    {"ZoneTable0.WriteFail", "Writes to Zone Table (ZIS) 0 fail"},
    {"ZoneTable1.WriteFail", "Writes to Zone Table (ZIS) 1 fail"},
    {"ZoneTable0.Bad", "Forces the primary ZIS to be relocated"},
    {"ZoneTable1.Bad", "Forces the secondary ZIS to be relocated"},
    {"ZoneTable0.WriteRangeFail", "Calls to WriteRange on the Primary ZIS fail"},
    {"ZoneTable1.WriteRangeFail", "Calls to WriteRange on the Secondary ZIS fail"},
    {"ZoneTable2.WriteFail", "Writes to Zone Table (ZIS) 2 fail"},
};

using Entry = ZoneTable::ZoneTableEntry;

// A bulk zone is an in-use zone without the transactional flag; a free entry is neither bulk nor
// initialized, whatever its other flags say.
bool InUseBulk(const Entry& e) { return e.InUse() && !e.Transactional(); }
bool InUseInitialized(const Entry& e) { return e.InUse() && e.Preinitialized(); }
bool InUseBulkInitialized(const Entry& e) { return InUseInitialized(e) && !e.Transactional(); }

// Adds one when `holds` is true of the new entry only, takes one away when
// it is true of the old entry only.
template <class Pred>
void Adjust(UINT32& counter, const Entry& newEntry, const Entry& oldEntry, Pred holds)
{
    // Both entries are judged before the counter moves. When the answer is the same for both, the
    // counter stays, so storing an entry again unchanged does not count it twice.
    const bool now = holds(newEntry);
    const bool before = holds(oldEntry);
    if (now && !before) {
        ++counter;
    } else if (before && !now) {
        --counter;
    }
}

} // namespace

ZoneTable::ZoneTable()
{
    // UnloadZoneTable changes the table, and changes are made under the exclusive lock, even here.
    ExtendingLockObject::ExclusiveLockInstance hold(&m_zone_table_lock);
    UnloadZoneTable();
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
}

ZoneTable::~ZoneTable() = default;

// Hands out free entries as well as those in use; only the range is checked. The caller gets a
// copy, and its entry is left untouched on failure.
StatusCode ZoneTable::RawLookupZone(unsigned long zone, ZoneTableEntry& entry) const
{
    if (!InRange(zone)) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone Number %lu out of bounds\n", __FILE__, __LINE__, zone);
        return StatusCode::InvalidZoneNumber;
    }
    entry = m_entries[zone];
    return StatusCode::Success;
}

// Unlike RawLookupZone this refuses a free entry, with the same status as a number past the end of
// the table; only the trace tells the two apart.
StatusCode ZoneTable::LookupZone(const unsigned long& zone, ZoneTableEntry& entry) const
{
    if (!InRange(zone)) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone Number %lu out of bounds\n", __FILE__, __LINE__, zone);
        return StatusCode::InvalidZoneNumber;
    }
    if (!m_entries[zone].InUse()) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone Number %lu not currently in use\n", __FILE__, __LINE__, zone);
        return StatusCode::InvalidZoneNumber;
    }
    entry = m_entries[zone];
    return StatusCode::Success;
}

// The same test as LookupZone, but without a trace or a copy of the entry.
StatusCode ZoneTable::CheckZoneValid(const unsigned long& zone) const
{
    return InRange(zone) && m_entries[zone].InUse() ? StatusCode::Success : StatusCode::InvalidZoneNumber;
}

// Every bit of the mask must be set, not just one: with flags 0x04 and mask 0x14 the result of the
// AND is 0x04, so the answer is false. A mask of 0 is true for any zone in use.
bool ZoneTable::compareZoneFlags(const unsigned long& zone, UINT32 mask) const
{
    return InRange(zone) && m_entries[zone].InUse() && (m_entries[zone].mFlags & mask) == mask;
}

// A table without zone 1 has no working entry, so none with regions.
bool ZoneTable::ZoneOneHasRegions() const { return InRange(1) && m_entries[1].HasRegions(); }

// Each counter moves by at most one per call. A zone going from flags 0x0C to 0x4C becomes
// transactional, so the two bulk counters drop by one while the in-use and initialized counters
// stay.
void ZoneTable::UpdateZoneTableCounts(const ZoneTableEntry& newEntry, const ZoneTableEntry& oldEntry)
{
    Adjust(mZonesInUse, newEntry, oldEntry, [](const Entry& e) { return e.InUse(); });
    Adjust(mBulkZonesInUse, newEntry, oldEntry, InUseBulk);
    Adjust(mInitializedZonesInUse, newEntry, oldEntry, InUseInitialized);
    Adjust(mBulkInitializedZonesInUse, newEntry, oldEntry, InUseBulkInitialized);
}

void ZoneTable::ReplaceEntry(unsigned long zone, const ZoneTableEntry& entry)
{
    // The counters must be adjusted before the assignment, because they are worked out from the
    // old entry that it overwrites. The zone number is not checked here; callers make sure that it
    // is in range.
    UpdateZoneTableCounts(entry, m_entries[zone]);
    m_entries[zone] = entry;
}

StatusCode ZoneTable::UpdateZoneTableEntryInMemory(const unsigned long& zone, const ZoneTableEntry& entry)
{
    if (!InRange(zone)) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone Number out of bounds\n", __FILE__, __LINE__);
        return StatusCode::InvalidZoneNumber;
    }
    ReplaceEntry(zone, entry);
    return StatusCode::Success;
}

void ZoneTable::ReuseEntry(unsigned long zone, ZoneTableEntry& entry)
{
    // Also tells the caller which zone number its entry was given.
    entry.mZoneNumber = zone;
    ReplaceEntry(zone, entry);
    TRACE(zoneTraceVRBHFlow) << m_entries[entry.mZoneNumber];
}

namespace {

// Injection points the entry update consults.
constexpr UINT32 kPrimaryBad = 2;
constexpr UINT32 kPrimaryWriteRangeFail = 4;
constexpr UINT32 kOtherWriteRangeFail = 5;

constexpr UINT32 kCopyBlock = 4096;

// Where one entry lies in a copy's region: the 4 KiB block it starts in,
// the buffer that covers it (one block, or two when it crosses into the
// next) and its place in that buffer.
struct EntrySpan {
    UINT32 blockStart;
    UINT32 bufferSize;
    UINT32 inBuffer;
};

EntrySpan SpanOf(unsigned long zone, UINT32 tableOffset)
{
    // For example, with table offset 4096, zone 8 lies at 8 * 456 + 4096 = 7744: block start 4096,
    // place in the buffer 3648. As 3648 + 456 = 4104 passes the block's end, the buffer takes two
    // blocks, 8192 bytes. Zone 0 starts its block and needs only one.
    const UINT64 place = static_cast<UINT64>(zone) * ZoneTable::kEntrySize + tableOffset;
    EntrySpan span;
    span.blockStart = static_cast<UINT32>(place - place % kCopyBlock);
    span.inBuffer = static_cast<UINT32>(place - span.blockStart);
    span.bufferSize = span.inBuffer + ZoneTable::kEntrySize > kCopyBlock ? 2 * kCopyBlock : kCopyBlock;
    return span;
}

// The entry as a copy stores it, the statistics left as the copy has them.
void StoreEntry(UINT8* at, const Entry& entry)
{
    Entry stored;
    // Copied into a local entry, as the place in the byte buffer need not be aligned for one.
    std::memcpy(static_cast<void*>(&stored), at, sizeof(Entry));
    const UINT32 timestamp = stored.LastWrittenTimestamp;
    const UINT32 smallIOs = stored.GetSmallIOCount();
    // This overwrites the whole record, so the copy's timestamp and small-IO count are saved
    // before it and put back after it.
    stored = entry;
    stored.mFlags = entry.mFlags & Entry::DefinedFlags;
    stored.LastWrittenTimestamp = timestamp;
    stored.SetSmallIOCount(smallIOs);
    std::memcpy(at, static_cast<const void*>(&stored), sizeof(Entry));
}

// The zone recovery record of one region of the zone.
RecoveryBlock::_ZISRecovery ZoneRecord(const Entry& entry, unsigned int slot, const void* ownership)
{
    RecoveryBlock::_ZISRecovery record;
    // Fields that are not set below, and the owner when no ownership is given, are stored as zeros
    // instead of leftover stack bytes.
    std::memset(&record, 0, sizeof(record));
    if (ownership != nullptr) {
        std::memcpy(&record.zoneOwner, ownership, sizeof(record.zoneOwner));
    }
    record.zoneNumber.Set(entry.mZoneNumber);
    record.arrayIndex.Set(static_cast<UINT16>(slot));
    record.zoneFlags.Set(entry.mFlags);
    record.redundancyType.Set(entry.mRedundancyType);
    // RecordOwnership raises the generation only after its last slot, so it does not itself change
    // the number between the records of one update.
    record.recoveryGeneration.Set(RegionManager::GetInstance()->GetRecoveryGeneration());
    record.stripeBlockSize.Set(entry.mStripeBlockSize);
    return record;
}

} // namespace

// Rewrites the entry's bytes in one copy through the region metadata cache.
bool ZoneTable::UpdateCopy(unsigned int copy, unsigned long zone, const ZoneTableEntry& entry, IOTracker& iot)
{
    // The entry shares its blocks with neighbouring entries, so the blocks are read, changed in
    // one place and written back whole.
    const EntrySpan span = SpanOf(zone, mTableOffset);
    bool injected = false;
    if (copy == 0 && mErrorInjection.apiErrorInject(kPrimaryBad, StatusCode::ReadError, injected).failed()) {
        return false;
    }
    RegionMetaDataTracker* cache = storageSystem().RegionMetaDataCache();
    const UINT16 ld = mCopyLD[copy];
    const UINT32 region = mCopyRegion[copy];
    // Region 0 holds the region manager's own metadata, never a copy: a
    // copy without a place is not written over it.
    if (region == 0) {
        return false;
    }
    DataWindow window(span.bufferSize, 0, span.bufferSize);
    // A failed read ends the update of this copy before anything is written, as the neighbours'
    // bytes would otherwise be lost.
    if (cache->ReadThroughCache(ld, region, span.blockStart, window, iot).failed()) {
        return false;
    }
    std::array<UINT8, 2 * kCopyBlock> bytes;
    DataBuffer buffer{span.bufferSize, bytes.data()};
    static_cast<void>(window.Read(buffer));
    StoreEntry(bytes.data() + span.inBuffer, entry);
    static_cast<void>(window.Write(buffer));
    const StatusCode status = cache->WriteThroughCache(ld, region, span.blockStart, window, iot);
    // The write has been made by now; an injected error only replaces its status. Copies 1 and 2
    // share one injection point.
    const StatusCode forced = mErrorInjection.apiErrorInject(copy == 0 ? kPrimaryWriteRangeFail : kOtherWriteRangeFail,
                                                             StatusCode::WriteError, injected);
    return (injected ? forced : status).ok();
}

// A failed record is traced and the remaining slots are still tried; the caller is not told.
void ZoneTable::RecordOwnership(const ZoneTableEntry& entry, const void* ownership, IOTracker& iot)
{
    RegionManager* regions = RegionManager::GetInstance();
    if (!regions->RecoveryRegionsEnabled()) {
        return;
    }
    // Keeps the walk inside the entry's slot arrays, whatever region count the entry reports.
    const UINT32 used = std::min(entry.GetRegionCount(), kMaxRegionSlots);
    for (unsigned int slot = 0; slot < used; ++slot) {
        if (entry.mRegionNumber[slot] == 0) {
            continue;
        }
        const RecoveryBlock::_ZISRecovery record = ZoneRecord(entry, slot, ownership);
        const StatusCode status = regions->WriteRecoveryBlock(entry.mLogicalDisk[slot], entry.mRegionNumber[slot],
                                                              RecoveryBlock::ZONE, &record, nullptr, iot);
        // A disk that is not present is passed over without a trace; other failures are logged.
        if (status.failed() && status.value != StatusCode::DiskNotPresent) {
            tracef(zoneTraceErrorFlow, "%s:%u ZIS WriteRecoveryBlock failed for Region %u:%lu - %s\n", __FILE__,
                   __LINE__, entry.mLogicalDisk[slot], static_cast<unsigned long>(entry.mRegionNumber[slot]),
                   status.Dump().c_str());
        }
    }
    regions->IncrementRecoveryGeneration(iot);
}

StatusCode ZoneTable::UpdateZoneTableEntry(const unsigned long& zone, const ZoneTableEntry& entry, bool recordOwnership,
                                           IOTracker& iot, const void* ownership)
{
    if (mReadOnly) {
        tracef(zoneTraceErrorFlow, "%s:%u UpdateZoneTableEntry: ZoneManager in read only mode - returning error\n",
               __FILE__, __LINE__);
        return StatusCode::ReadOnlyMode;
    }
    if (!InRange(zone)) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone Number out of bounds\n", __FILE__, __LINE__);
        return StatusCode::InvalidZoneNumber;
    }
    const EntrySpan span = SpanOf(zone, mTableOffset);
    // Summed in 64 bits, so that a block near the top of the 32-bit range cannot wrap and pass the
    // size check.
    const UINT64 spanEnd = static_cast<UINT64>(span.blockStart) + span.bufferSize;
    if (spanEnd >= SystemDrivePackInfo.mRegionSize) {
        // A table this long no longer fits its copies' regions: nothing is written past them.
        IXO_ASSERT_CMP("roundedOffset + zoneTableBufferSize", spanEnd, <, "(SystemDrivePackInfo.mRegionSize)",
                       static_cast<UINT64>(SystemDrivePackInfo.mRegionSize));
        return StatusCode::OutOfSpace;
    }
    // Kept as a full copy, since the slot itself is about to be overwritten and may have to be
    // restored.
    const ZoneTableEntry previous = m_entries[zone];
    ReplaceEntry(zone, entry);
    bool updated[3] = {false, false, false};
    for (unsigned int copy = 0; copy < 3; ++copy) {
        // All three copies are tried even after one fails. A single success is enough to go on.
        updated[copy] = UpdateCopy(copy, zone, m_entries[zone], iot);
    }
    if (!updated[0] && !updated[1] && !updated[2]) {
        // No copy holds the change: the table keeps what the disks still say.
        ReplaceEntry(zone, previous);
        return StatusCode::WriteError;
    }
    if (recordOwnership) {
        RecordOwnership(m_entries[zone], ownership, iot);
    }
    // WriteZIS is told which copies took the entry, so this has to follow the copy updates.
    const StatusCode status = WriteZIS(false, iot, updated[0], updated[1], updated[2]);
    // A status naming one or two bad copies counts as success, since that leaves at least one of
    // the three. For any other failure the caller gets the error, but memory keeps the new entry,
    // because at least one copy already holds it.
    switch (status.value) {
    case StatusCode::Success:
    case StatusCode::ZM_BadPrimaryZIS:
    case StatusCode::ZM_BadSecondaryZIS:
    case StatusCode::ZM_BadTertiaryZIS:
    case StatusCode::ZM_BadPrimaryAndSecondaryZIS:
    case StatusCode::ZM_BadSecondaryAndTertiaryZIS:
    case StatusCode::ZM_BadPrimaryAndTertiaryZIS:
        // The bad copies are repaired by the table's load and checks.
        return StatusCode::Success;
    default:
        tracef(zoneTraceErrorFlow, "%s:%u ZISWrite failed - %s (but at least one copy was updated)\n", __FILE__,
               __LINE__, status.Dump().c_str());
        return status;
    }
}

StatusCode ZoneTable::InsertEntry(ZoneTableEntry& entry, IOTracker& iot)
{
    if (mReadOnly) {
        tracef(zoneTraceErrorFlow, "%s:%u InsertEntry: ZoneManager in read only mode - returning error\n", __FILE__,
               __LINE__);
        return StatusCode::ReadOnlyMode;
    }
    // When every entry is in use there is no free one to look for. Otherwise the lowest free entry
    // without regions is taken, so the table grows only when no entry can be reused.
    if (mZonesInUse < m_number_entries) {
        for (unsigned long zone = 0; zone < m_number_entries; ++zone) {
            if (!m_entries[zone].InUse() && !m_entries[zone].HasRegions()) {
                ReuseEntry(zone, entry);
                return StatusCode::Success;
            }
        }
    }
    // A free entry that still holds regions, from a zone whose
    // initialisation never ran: its regions go back first. An in-use entry
    // is never taken, whatever its initialisation flags say.
    for (unsigned long zone = 0; zone < m_number_entries; ++zone) {
        const ZoneTableEntry& stored = m_entries[zone];
        if (stored.InUse() || stored.InitComplete() || stored.Initializing()) {
            continue;
        }
        if (stored.HasRegions()) {
            // The entry is replaced whatever the region manager answers; a
            // region it failed to free stays allocated, not lost to a zone.
            static_cast<void>(stored.FreeAllRegions(iot));
        }
        ReuseEntry(zone, entry);
        return StatusCode::Success;
    }
    // Zone numbers are positions counted from 0, so the new number is the entry count before it is
    // raised: a table of 5 entries gives the new zone number 5.
    entry.mZoneNumber = m_number_entries;
    ++m_number_entries;
    m_entries.push_back(entry);
    // There is no old entry to compare with, so a default-constructed one takes its place.
    UpdateZoneTableCounts(entry, ZoneTableEntry());
    TRACE(zoneTraceVRBHFlow) << m_entries[entry.mZoneNumber];
    return StatusCode::Success;
}

StatusCode ZoneTable::AddEntry(const ZoneTableEntry& entry)
{
    // Entries must arrive in zone order without gaps, because the number is also the position.
    // With 5 entries only number 5 is accepted; 4 or 6 gives BadMetadata and leaves the table and
    // its counters as they were. InsertEntry, in contrast, chooses the number itself.
    if (entry.mZoneNumber != m_number_entries) {
        TRACE(zoneTraceErrorFlow) << "ZoneTable.cpp"
                                  << ":" << __LINE__ << " "
                                  << "Error adding entry:" << std::endl
                                  << entry;
        return StatusCode::BadMetadata;
    }
    m_number_entries = entry.mZoneNumber + 1;
    UpdateZoneTableCounts(entry, ZoneTableEntry());
    TRACE(zoneTraceVRBHFlow) << entry;
    m_entries.push_back(entry);
    return StatusCode::Success;
}
