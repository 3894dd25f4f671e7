// Finding, loading and repairing the zone table: the copies' locations come
// from the pack identity, the newest generation wins, a copy's entries are
// read (and converted from older layouts) through the region metadata
// cache, and copies that fail their check are rebuilt on other disks.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/DiskSelection.h"
#include "ixo/zonetable/ZoneInfoLayouts.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTableWindow.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Header = ZoneTable::ZoneInfoStructureHeader;
using Entry = ZoneTable::ZoneTableEntry;

// The entry array is read in pieces of this many bytes.
constexpr UINT32 kReadChunk = 8192;
// Free regions a repaired copy asks of its disk: one more than the
// reserve that zone allocation keeps.
constexpr UINT16 kRepairMinFree = 25;

// The copies' order in the repair passes and, for each, the other two
// copies whose disks it avoids (the first is the first fall-back).
constexpr unsigned int kRepairOrder[3] = {2, 0, 1};
// Both avoid tables are indexed by copy number, not by position in kRepairOrder, although the
// numbers look alike. Replacing the tertiary (copy 2) reads entry 2 of each, so it avoids the
// secondary's disk (1) first and then the primary's (0). No copy may list itself, or a repair
// would steer away from the disk of the copy it is replacing instead of a surviving one.
constexpr unsigned int kAvoidFirst[3] = {2, 0, 1};
constexpr unsigned int kAvoidSecond[3] = {1, 2, 0};

// Repair results of WriteZIS that show the copy written.
bool ShowsWritten(unsigned int copy, StatusCode status)
{
    // One row for each copy, holding success and the codes that blame only the other copies.
    // ZM_BadTertiaryZIS therefore counts as written for copy 0 or 1 but not for copy 2. A new code
    // for bad copies has to be added to each row whose copy it does not name.
    static constexpr StatusCode::Code kWritten[3][4] = {
        {StatusCode::Success, StatusCode::ZM_BadSecondaryZIS, StatusCode::ZM_BadTertiaryZIS,
         StatusCode::ZM_BadSecondaryAndTertiaryZIS},
        {StatusCode::Success, StatusCode::ZM_BadPrimaryZIS, StatusCode::ZM_BadTertiaryZIS,
         StatusCode::ZM_BadPrimaryAndTertiaryZIS},
        {StatusCode::Success, StatusCode::ZM_BadPrimaryZIS, StatusCode::ZM_BadSecondaryZIS,
         StatusCode::ZM_BadPrimaryAndSecondaryZIS},
    };
    // A status outside the row, including a failure unrelated to any copy, is taken as not
    // written, and ReplaceCopy then gives the new region back.
    return std::find(std::begin(kWritten[copy]), std::end(kWritten[copy]), status.value) != std::end(kWritten[copy]);
}

// Decodes a header block found on disk and says which layout version it
// has; false, traced as an error, for a version the readers do not know.
bool DecodeFoundHeader(const UINT8* block, zis::HeaderFields& fields)
{
    // The version is traced before the result is looked at, so the trace shows it for unsupported
    // layouts too.
    const bool known = zis::DecodeHeader(block, fields);
    coutTrace << "Found ZIS layout version " << fields.version << std::endl;
    if (!known) {
        tracef(zoneTraceErrorFlow, "%s:%u Unsupported ZIS version number = %u\n", __FILE__, __LINE__, fields.version);
    }
    return known;
}

// Reads a copy's 4 KiB header block into `block`.
StatusCode ReadHeaderBlock(unsigned short ld, unsigned long region, unsigned long offset,
                           std::array<UINT8, Header::kBlockSize>& block, IOTracker& iot)
{
    DataWindow window(Header::kBlockSize, 0, Header::kBlockSize);
    // The cache fills the window, not the caller's block, so the bytes are copied out below once
    // the lookup has succeeded. On failure the block is left untouched and must not be read.
    StatusCode status = storageSystem().RegionMetaDataCache()->ReadThroughCache(
        ld, static_cast<UINT32>(region), static_cast<UINT32>(offset), window, iot);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Error during cache lookup of ZIS - %s\n", __FILE__, __LINE__,
               status.Dump().c_str());
        return status;
    }
    DataBuffer target{Header::kBlockSize, block.data()};
    (void)window.Read(target); // copying between memories cannot fail
    return status;
}

} // namespace

// Gate in front of the decoding done for a load: the generation and the header fields are taken
// only from a block that has passed here. A read failure keeps its own status, while a block that
// was read but does not validate becomes BadMetadata.
StatusCode ZoneTable::ReadValidHeader(unsigned short ld, unsigned long region, unsigned long offset,
                                      std::array<UINT8, 4096>& block, IOTracker& iot)
{
    StatusCode status = ReadHeaderBlock(ld, region, offset, block, iot);
    if (status.failed()) {
        return status;
    }
    if (!ValidateZIS(reinterpret_cast<Header*>(block.data()))) {
        tracef(zoneTraceErrorFlow, "%s:%u ZIS invalid\n", __FILE__, __LINE__);
        return StatusCode::BadMetadata;
    }
    return StatusCode::Success;
}

// Reads just enough of a copy to rank it against the others, without touching the loaded table.
// The output is written only on success, so a caller that traces it after a failure must set it
// beforehand.
StatusCode ZoneTable::ReadZISGeneration(unsigned short ld, unsigned long region, unsigned long offset,
                                        unsigned long& generation, IOTracker& iot)
{
    std::array<UINT8, Header::kBlockSize> block;
    StatusCode status = ReadValidHeader(ld, region, offset, block, iot);
    if (status.failed()) {
        return status;
    }
    UINT32 value = 0;
    if (!zis::GenerationOf(block.data(), value)) {
        tracef(zoneTraceErrorFlow, "%s:%u Unsupported ZIS version number = %u\n", __FILE__, __LINE__,
               reinterpret_cast<Header*>(block.data())->mVersion.Get());
        return StatusCode::BadMetadata;
    }
    generation = value;
    return StatusCode::Success;
}

// Puts the table back to empty and then applies the flash settings that switch on dual redundancy.
// ReadZISAndTable runs it before each attempt, so it must leave nothing behind that depends on a
// previous load.
void ZoneTable::UnloadZoneTable()
{
    // Swapping with a temporary releases the deque's storage as well, which clear() need not do.
    std::deque<ZoneTableEntry>().swap(m_entries);
    m_number_entries = 0;
    mZonesInUse = 0;
    mBulkZonesInUse = 0;
    mInitializedZonesInUse = 0;
    mBulkInitializedZonesInUse = 0;
    for (unsigned int copy = 0; copy < 2; ++copy) {
        mCopyLD[copy] = 0;
        mCopyRegion[copy] = 0;
    }
    mTableOffset = 0;
    mFlags = 0;
    mVersion = 0;
    m_zone_table_loaded = false;

    // The flash settings are looked at after mFlags has been zeroed, since they add a bit to it. A
    // setting that cannot be read counts as off.
    FlashConfigData* flash = FlashConfigData::GetInstance();
    unsigned long ddrMode = 0;
    if (flash->GetValueUint32(FlashConfigData::DDRMode, ddrMode).ok() && ddrMode != 0) {
        coutTrace << "Enabling Dual Disk Redundancy since flash flag is set" << std::endl;
        mFlags |= kDualRedundantZones;
        // This setting is taken once and then cleared, whereas demo mode below stays set and
        // applies on each unload. A failure to clear is traced and otherwise ignored, so the
        // setting would be taken again next time.
        if (flash->SetValueUint32(FlashConfigData::DDRMode, 0).failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Failed to clear the ddrmode flash setting\n", __FILE__, __LINE__);
        }
    }
    unsigned long demoMode = 0;
    if (flash->GetValueUint32(FlashConfigData::DemoMode, demoMode).ok() && demoMode != 0) {
        coutTrace << "Enabling Dual Disk Redundancy since Demo Mode is enabled" << std::endl;
        mFlags |= kDualRedundantZones;
    }
}

StatusCode ZoneTable::ReadZISAndTable(unsigned short ld, unsigned long region, unsigned long offset, IOTracker& iot)
{
    // An earlier attempt may have stopped halfway through its entries. Emptying the table first
    // keeps those entries from mixing with the ones of this copy.
    UnloadZoneTable();
    std::array<UINT8, Header::kBlockSize> block;
    StatusCode status = ReadValidHeader(ld, region, offset, block, iot);
    if (status.failed()) {
        return status;
    }
    zis::HeaderFields fields;
    if (!DecodeFoundHeader(block.data(), fields)) {
        return StatusCode::BadMetadata;
    }
    // The header fields go into the table before the entries are read, and a failure further down
    // does not undo them. The caller has to treat the table as unusable unless this method
    // succeeds.
    TakeHeaderFields(fields);
    coutTrace << "Loading ZoneTable from disk; zonesOnDisk=" << fields.entryCount << std::endl;

    // Regions that the entries claim on each disk. It is filled only when the table is writable,
    // because CheckEntryRegions is skipped in read-only mode.
    UINT32 tally[kMaxLogicalDisks] = {};
    status = ReadEntries(ld, static_cast<UINT32>(region), fields, tally, iot);
    if (status.failed()) {
        return status;
    }
    coutTrace << "ZoneTable load from disk complete" << std::endl;
    // Read-only mode ends here: an older layout stays as it is on disk and is used in its
    // converted form in memory.
    if (mReadOnly) {
        return StatusCode::Success;
    }
    // The comparison only writes traces, so a mismatch does not fail the load.
    ReportRegionTally(tally, iot);
    if (fields.version == Header::kVersion) {
        return StatusCode::Success;
    }
    // If the rewrite fails, this copy counts as not loaded even though its entries were read, and
    // LoadZoneTable goes on to the next candidate.
    return RewriteConvertedTable(fields);
}

void ZoneTable::TakeHeaderFields(const zis::HeaderFields& fields)
{
    const unsigned int copies = fields.hasTertiary ? 3 : 2;
    for (unsigned int copy = 0; copy < copies; ++copy) {
        mCopyLD[copy] = fields.disks[copy];
        mCopyRegion[copy] = fields.regions[copy];
    }
    mTableOffset = fields.tableOffset;
    mFlags = fields.flags;
    mVersion = fields.version;
    mGeneration = fields.generation;
    // The zone size is not a member of the table but a setting shared through SystemDrivePackInfo,
    // so loading a header changes it for other users of that object too.
    SystemDrivePackInfo.SetZoneSize(fields.zoneSize);
}

// Walks the entry array by computing each entry's byte position from its index and the entry size
// of the version found on disk. The window fetches the array in chunks and hands back entries in
// the current form. The first bad entry ends the load, leaving the earlier ones in m_entries.
StatusCode ZoneTable::ReadEntries(unsigned short ld, UINT32 region, const zis::HeaderFields& fields,
                                  UINT32 (&tally)[kMaxLogicalDisks], IOTracker& iot)
{
    const UINT32 entrySize = zis::EntrySize(fields.version);
    const UINT32 regionSize = SystemDrivePackInfo.mRegionSize;
    ZoneTableWindow chunk(ld, region, fields.version, kReadChunk);
    for (UINT32 index = 0; index < fields.entryCount; ++index) {
        // The product is formed in 64 bits so that a corrupt, huge entry count cannot wrap round
        // and slip under the limit below. With a table offset of 4096 and entries of 200 bytes,
        // index 3 starts at 4696.
        const UINT64 at = fields.tableOffset + static_cast<UINT64>(index) * entrySize;
        // The whole entry has to fit, not just its first byte. In a region of 5000 bytes, an entry
        // of 200 bytes at 4896 would end at 5096 and is refused.
        if (at + entrySize > regionSize) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneTableEntry %u lies past the end of its region\n", __FILE__, __LINE__,
                   index);
            return StatusCode::BadMetadata;
        }
        ZoneTableEntry entry;
        StatusCode status = chunk.ReadEntry(at, entry, iot);
        if (status.failed()) {
            return status;
        }
        status = LoadEntry(index, entry, tally, iot);
        if (status.failed()) {
            return status;
        }
    }
    return StatusCode::Success;
}

// Checks the redundancy type before the entry is added and its regions afterwards, since the
// region check may alter the stored entry. Any failure makes the whole copy unloadable, not just
// this one zone.
StatusCode ZoneTable::LoadEntry(UINT32 index, const ZoneTableEntry& entry, UINT32 (&tally)[kMaxLogicalDisks],
                                IOTracker& iot)
{
    const UINT32 type = entry.mRedundancyType;
    // This test has to come first, because the type is used below as an index into
    // RedundancyOrder. NotSet itself is a legal value here but is kept away from that lookup.
    if (type > Entry::NotSet) {
        TRACE(zoneTraceErrorFlow) << "ZoneTableEntry for Zone " << entry.mZoneNumber
                                  << " has out of range redundancy type: " << type << std::endl
                                  << entry << std::endl;
        return StatusCode::BadMetadata;
    }
    // The dropped types are those ranked from type 3 to type 6 in RedundancyOrder. The range is
    // one of ranks, not of type numbers, so reordering that table changes which zones are refused.
    if (type != Entry::NotSet && RedundancyOrder[type] >= RedundancyOrder[3] &&
        RedundancyOrder[type] <= RedundancyOrder[6]) {
        TRACE(zoneTraceErrorFlow) << "ReadZISAndTable: Zone " << index << " has a RedundancyType of ";
        Entry::DecodeRedundancyType(zoneTraceErrorFlow, entry.GetRedundancyType());
        TRACE(zoneTraceErrorFlow) << " which is no longer supported" << std::endl;
        return StatusCode::BadMetadata;
    }
    if (type == Entry::DRStripe10) {
        TRACE(zoneTraceErrorFlow) << "ReadZISAndTable: Zone " << index
                                  << " has a RedundancyType of DRStripe10 which is not supported" << std::endl;
        return StatusCode::BadMetadata;
    }
    StatusCode status = AddEntry(entry);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Error during adding ZoneTableEntry - %s\n", __FILE__, __LINE__,
               status.Dump().c_str());
        return status;
    }
    if (!mReadOnly) {
        // The stored entry is passed, not the argument, because the check may zero one of its
        // region slots and that change has to stay in the table. It relies on AddEntry having
        // placed the new entry last.
        status = CheckEntryRegions(m_entries.back(), tally, iot);
        if (status.failed()) {
            return status;
        }
    }
    // The flag is kept for metadata and transactional zones and for zone 1, and is dropped from
    // other zones in use. This changes the entry in memory and, unlike the region check above,
    // also happens in read-only mode.
    ZoneTableEntry& stored = m_entries.back();
    if (stored.InUse() && stored.MirrorOnly() && !stored.Metadata() && !stored.Transactional() &&
        stored.mZoneNumber != 1) {
        coutTrace << "Removing MirrorOnly flag from ZoneNumber " << stored.mZoneNumber << std::endl;
        stored.SetMirrorOnly(false);
    }
    return StatusCode::Success;
}

// Compares each region that an entry names with the region manager's own record and counts it for
// its disk. Zone 1 is treated leniently: a region it has lost is struck from the entry, where any
// other zone would fail the load.
StatusCode ZoneTable::CheckEntryRegions(ZoneTableEntry& entry, UINT32 (&tally)[kMaxLogicalDisks], IOTracker& iot)
{
    RegionManager* rm = RegionManager::GetInstance();
    // The slot arrays have a fixed length, so the count given by the entry is capped before it is
    // used as a loop bound.
    const UINT32 slots = std::min(entry.GetRegionCount(), kMaxRegionSlots);
    for (UINT32 slot = 0; slot < slots; ++slot) {
        const UINT16 ld = entry.mLogicalDisk[slot];
        const UINT32 region = entry.mRegionNumber[slot];
        // Region 0 marks an empty slot. Its disk number is not looked at, so it may hold anything.
        if (region == 0) {
            continue;
        }
        // The disk number comes from disk and indexes the tally, so it must be checked before the
        // count below.
        if (ld >= kMaxLogicalDisks) {
            TRACE(zoneTraceErrorFlow) << "ZoneTableEntry for Zone " << entry.mZoneNumber
                                      << " has out of range Region LD: " << ld << std::endl
                                      << entry << std::endl;
            return StatusCode::BadMetadata;
        }
        // Counted before the allocation check, so a slot that zone 1 loses below still appears in
        // the tally for its disk.
        ++tally[ld];
        bool allocated = true;
        // Only a clear answer of "not allocated" counts against the entry. If the region manager
        // cannot answer, the region is given the benefit of the doubt and the load goes on.
        if (rm->IsAllocated(ld, region, allocated, iot).failed() || allocated) {
            continue;
        }
        TRACE(zoneTraceErrorFlow) << "ZoneTableEntry for Zone " << entry.mZoneNumber << " using Region LD:" << ld
                                  << " RN:" << region << " which RM reports as unallocated";
        if (entry.mZoneNumber == 1) {
            TRACE(zoneTraceErrorFlow) << ". Ignore it." << std::endl;
            entry.mRegionNumber[slot] = 0;
            continue;
        }
        TRACE(zoneTraceErrorFlow) << std::endl << entry << std::endl;
        return StatusCode::BadMetadata;
    }
    return StatusCode::Success;
}

// Cross-checks the tally against the region manager and the cache pack, disk by disk, for the
// trace alone. Disks that cannot be queried are skipped, and without a list of present disks
// nothing is reported.
void ZoneTable::ReportRegionTally(const UINT32 (&tally)[kMaxLogicalDisks], IOTracker& iot)
{
    std::vector<UINT16> present;
    if (DiskPackManager::GetInstance()->getPresentDiskList(present, iot).failed()) {
        return;
    }
    BFCAllocationMap cacheRegions;
    BFCPackProduction::GetInstance()->ReportAllocations(cacheRegions);
    RegionManager* rm = RegionManager::GetInstance();
    for (UINT16 ld : present) {
        UINT32 available = 0;
        UINT32 free = 0;
        if (ld >= kMaxLogicalDisks || rm->GetAvailableRegionCount(ld, available, iot).failed() ||
            rm->GetFreeRegionCount(ld, free, iot).failed()) {
            continue;
        }
        UINT32 cache = 0;
        // The allocation map is grouped by type and then by disk, so the disk's share is summed
        // over the types. A type with nothing on this disk adds 0.
        for (const auto& [type, disks] : cacheRegions) {
            auto it = disks.find(ld);
            cache += it != disks.end() ? it->second : 0;
        }
        // What is neither free nor held by the cache should belong to zones. With 1000 regions
        // available, 200 free and 50 in the cache, 750 are expected, and a tally of 748 is traced
        // as a mismatch.
        const UINT32 expected = available - free - cache;
        coutTrace << "Regions in use on LogicalDisk " << ld;
        if (tally[ld] == expected) {
            coutTrace << " matches at " << tally[ld] << " Regions (";
        } else {
            coutTrace << " MISMATCH: ZM = " << tally[ld] << " RM = " << expected << " (";
        }
        coutTrace << available << " available, " << free << " free, " << cache << " BFC)" << std::endl;
    }
}

StatusCode ZoneTable::RewriteConvertedTable(const zis::HeaderFields& fields)
{
    coutTrace << "ZoneTable format changed - writing out updated format" << std::endl;
    // The repair writes and allocates, so it runs under a write tracker of its own and not under
    // the caller's, which belongs to the load.
    IOTracker iot(IOTracker::WRITE);
    // With all three marked bad, RepairZoneTable places and writes each copy afresh, so the old
    // copies are not overwritten in place.
    bool good[3] = {false, false, false};
    // The old copies are healthy, only of an older layout: they are freed
    // once replaced, not charged to their disks as bad regions.
    StatusCode status = RepairZoneTable(good[0], good[1], good[2], false, iot);
    if (status.ok()) {
        // The old locations are taken from the decoded header, because by now the members name the
        // new copies. If the repair failed nothing is freed, as an old copy may still be the only
        // good one.
        const unsigned int oldCopies = fields.hasTertiary ? 3 : 2;
        for (unsigned int copy = 0; copy < oldCopies; ++copy) {
            FreeOldCopy(fields.disks[copy], fields.regions[copy], iot);
        }
    }
    // The tracker is committed even after a failed repair, and the repair's own error is then the
    // one returned. A commit failure is reported only if everything before it worked.
    StatusCode committed = iot.commit();
    if (status.ok()) {
        status = committed;
    }
    if (status.failed()) {
        TRACE(zoneTraceErrorFlow) << "Error during update/relocation of ZoneTable: " << status << std::endl;
    }
    return status;
}

void ZoneTable::FreeOldCopy(UINT16 ld, UINT32 region, IOTracker& iot)
{
    for (unsigned int copy = 0; copy < 3; ++copy) {
        // A region that a current copy occupies must not be freed, or the live table could be
        // handed out for other use. Region 0 means that no location was recorded.
        if (region == 0 || (mCopyLD[copy] == ld && mCopyRegion[copy] == region)) {
            return;
        }
    }
    const UINT32 regions[1] = {region};
    StatusCode status = RegionManager::GetInstance()->FreeRegions(ld, 1, regions, iot);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to free the old ZIS region LD:RN %u:%u - %s\n", __FILE__, __LINE__, ld,
               region, status.Dump().c_str());
    }
}

// The three flags are both input and output: a false one asks for a replacement, and it turns true
// once that copy is written. Each pass retries only the copies still bad, so a copy that succeeded
// is not moved again.
StatusCode ZoneTable::RepairZoneTable(bool& primaryGood, bool& secondaryGood, bool& tertiaryGood, bool countBadRegion,
                                      IOTracker& iot)
{
    bool* good[3] = {&primaryGood, &secondaryGood, &tertiaryGood};
    constexpr int kPasses = 3;
    for (int pass = 0; pass < kPasses; ++pass) {
        if (primaryGood && secondaryGood && tertiaryGood) {
            return StatusCode::Success;
        }
        for (unsigned int copy : kRepairOrder) {
            if (!*good[copy]) {
                *good[copy] = ReplaceCopy(copy, countBadRegion, iot);
            }
        }
    }
    // The test inside the loop runs at the start of a pass, so a repair completed by the last pass
    // is noticed only here.
    if (primaryGood && secondaryGood && tertiaryGood) {
        return StatusCode::Success;
    }
    tracef(zoneTraceErrorFlow, "%s:%u RepairZoneTable failed after max retries reached\n", __FILE__, __LINE__);
    return StatusCode::ZM_ZoneTableRepairFailed;
}

// Moves one copy to a newly allocated region and writes the table and then its header there. On
// success the members keep the new location; on failure they hold the old one again and the new
// region is given back. The old region is not freed here: RewriteConvertedTable does that itself
// after a conversion.
bool ZoneTable::ReplaceCopy(unsigned int copy, bool countBadRegion, IOTracker& iot)
{
    coutTrace << zis::CopyName(copy) << " ZIS bad, reallocating" << std::endl;
    // Kept for two uses: to restore the members if writing fails, and to charge the bad region to
    // the disk that held it.
    const UINT16 oldLd = mCopyLD[copy];
    const UINT32 oldRegion = mCopyRegion[copy];
    const UINT16 avoid1 = mCopyLD[kAvoidFirst[copy]];
    const UINT16 avoid2 = mCopyLD[kAvoidSecond[copy]];
    UINT16 ld = 0;
    // The strict attempt comes first: a preferred disk that still has kRepairMinFree regions free.
    // Only if none is found does the second attempt accept a less suitable disk with a single free
    // region, as a badly placed copy is better than a missing one.
    StatusCode status = SelectDiskWithPreference(ld, avoid1, avoid2, false, kRepairMinFree, iot);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow,
               "%s:%u Couldn't allocate a new %s ZIS outside of the reserve on a preferred disk - %s. Trying again on "
               "a non-preferred disk or within the reserve.\n",
               __FILE__, __LINE__, zis::CopyNameLower(copy), status.Dump().c_str());
        status = SelectDiskWithPreference(ld, avoid1, avoid2, true, 1, iot);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Failed to allocate a new %s ZIS - %s\n", __FILE__, __LINE__,
                   zis::CopyNameLower(copy), status.Dump().c_str());
            return false;
        }
        tracef(zoneTraceErrorFlow, "%s:%u Allocating a new %s ZIS (possibly within the reserve) on disk: %u.\n",
               __FILE__, __LINE__, zis::CopyNameLower(copy), ld);
    }
    RegionManager* rm = RegionManager::GetInstance();
    UINT32 region = 0;
    // Up to this point the members are unchanged, so the failure returns above and just below have
    // nothing to restore.
    status = rm->AllocateRegions(ld, 1, &region, true, iot);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to get a region to store the %s ZIS on LD %u - %s\n", __FILE__,
               __LINE__, zis::CopyNameLower(copy), ld, status.Dump().c_str());
        return false;
    }
    // The new location must be recorded before writing, because WriteZoneTable is told only the
    // copy number and not where to write.
    mCopyLD[copy] = ld;
    mCopyRegion[copy] = region;
    coutTrace << "Starting to copy the " << zis::CopyNameLower(copy) << " ZoneTable to LD:RN " << ld << ":" << region
              << std::endl;
    status = WriteZoneTable(copy, iot);
    coutTrace << "Finished copying the " << zis::CopyNameLower(copy) << " ZoneTable - " << status << std::endl;
    if (status.ok()) {
        // The header is written after the entries, so it does not announce a table that has not
        // been written yet.
        status = WriteZIS(true, iot, true, true, true);
        // WriteZIS may fail because of another copy that is still bad. Such a status is a success
        // for this one, as the other copy gets its own turn in RepairZoneTable.
        if (ShowsWritten(copy, status)) {
            if (countBadRegion) {
                // The count goes to the disk that held the bad copy, not to the new one. Failing
                // to record it does not undo a good repair.
                StatusCode counted = rm->IncrementBadRegionCount(oldLd, iot);
                if (counted.failed()) {
                    TRACE(zoneTraceErrorFlow) << "RepairZoneTable: IncrementBadRegionCount for LD " << oldLd
                                              << " failed - " << counted << ", ignoring" << std::endl;
                }
            }
            return true;
        }
    }
    tracef(zoneTraceErrorFlow, "%s:%u Failed to write new %s ZoneTable and ZIS: %s; freeing LD:RN %u:%u\n", __FILE__,
           __LINE__, zis::CopyNameLower(copy), status.Dump().c_str(), ld, region);
    const UINT32 regions[1] = {region};
    StatusCode freed = rm->FreeRegions(ld, 1, regions, iot);
    if (freed.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to free LD:RN %u:%u - %s\n", __FILE__, __LINE__, ld, region,
               freed.Dump().c_str());
    }
    mCopyLD[copy] = oldLd;
    mCopyRegion[copy] = oldRegion;
    return false;
}

// Collects the copies' locations, ranks the copies by generation and loads the first newest one
// that reads cleanly, from primary to tertiary. With no location at all it may create a new table.
// A writable table then has its copies checked, and m_zone_table_loaded is set only if that
// succeeds.
StatusCode ZoneTable::LoadZoneTable(IOTracker& iot)
{
    coutTrace << "ZoneTable read-only status is " << (mReadOnly ? "true" : "false") << std::endl;
    DiskPackManager* dpm = DiskPackManager::GetInstance();
    std::array<bool, 3> available{};
    // The locations are also held in locals because each load attempt resets or overwrites the
    // members. Without these, a failed primary would spoil the locations needed to try the others.
    UINT16 disks[3] = {};
    UINT32 regions[3] = {};
    for (unsigned int copy = 0; copy < 3; ++copy) {
        UINT16 ld = 0;
        UINT32 region = 0;
        StatusCode status = dpm->getZMInfo(copy, ld, region, iot);
        mCopyLD[copy] = disks[copy] = ld;
        mCopyRegion[copy] = regions[copy] = region;
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u %sZIS not available from RegionManager - %s\n", __FILE__, __LINE__,
                   zis::CopyName(copy), status.Dump().c_str());
            continue;
        }
        coutTrace << "LoadZoneTable: got " << zis::CopyName(copy) << " location (" << ld << ":" << region << ")"
                  << std::endl;
        // A copy on such a disk is passed over like one without a location. If that leaves no
        // copy, the method takes the path that creates a new table.
        if (dpm->isHardCacheDisk(ld, iot)) {
            coutTrace << "LoadZoneTable: " << zis::CopyName(copy) << " ZIS is on hard cache disk, so it's obsolete"
                      << std::endl;
            continue;
        }
        available[copy] = true;
    }
    // True if some copy has a usable location, whether or not it can be read. This separates a
    // pack with damaged copies, which is refused, from one with no copies, where a new table may
    // be created.
    const bool anyAvailable = available[0] || available[1] || available[2];

    // An empty value means that the generation could not be read, which differs from a generation
    // of 0.
    std::array<std::optional<UINT32>, 3> generations;
    for (unsigned int copy = 0; copy < 3; ++copy) {
        if (!available[copy]) {
            continue;
        }
        unsigned long generation = 0;
        StatusCode status = ReadZISGeneration(disks[copy], regions[copy], 0, generation, iot);
        if (status.ok()) {
            generations[copy] = static_cast<UINT32>(generation);
        } else {
            tracef(zoneTraceErrorFlow, "%s:%u %sZIS generation unavailable - %s\n", __FILE__, __LINE__,
                   zis::CopyName(copy), status.Dump().c_str());
        }
        coutTrace << "LoadZoneTable: " << zis::CopyName(copy) << " generation number is " << generation << std::endl;
    }
    // Locations exist but none leads to a valid header. The load stops here, so damaged copies
    // never lead to the creation of an empty table over existing zones.
    if (anyAvailable && !generations[0] && !generations[1] && !generations[2]) {
        tracef(zoneTraceErrorFlow, "%s:%u No copy of the ZIS produced a good generation number\n", __FILE__, __LINE__);
        return StatusCode::BadMetadata;
    }
    const std::array<bool, 3> candidates = ChooseCandidates(generations);

    bool loaded = false;
    static const char* const kUnable[3] = {"Unable to load PrimaryZIS", "Unable to load SecondaryZIS",
                                           "Failed to load PrimaryZIS and SecondaryZIS but TertiaryZIS not available"};
    // Stops at the first copy that loads. A copy of an older generation is not tried even when the
    // newest ones fail, since its entries could be out of date.
    for (unsigned int copy = 0; copy < 3 && anyAvailable && !loaded; ++copy) {
        loaded = candidates[copy] && LoadCopy(copy, disks[copy], regions[copy], iot);
        // A tertiary that was a candidate and failed leaves only the
        // closing line below.
        if (!loaded && (copy < 2 || !candidates[copy])) {
            tracef(zoneTraceErrorFlow, "%s:%u %s\n", __FILE__, __LINE__, kUnable[copy]);
        }
    }
    if (anyAvailable && !loaded) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to load any copy of the ZIS\n", __FILE__, __LINE__);
        return StatusCode::BadMetadata;
    }
    // Creating and repairing both write to the disks, so read-only mode has to return before
    // either of them.
    if (mReadOnly) {
        if (anyAvailable) {
            return StatusCode::Success;
        }
        tracef(zoneTraceErrorFlow,
               "%s:%u No ZIS locations available from RegionManager, cannot create in read-only mode\n", __FILE__,
               __LINE__);
        return StatusCode::BadMetadata;
    }
    if (!anyAvailable) {
        StatusCode status = CreateZoneTable();
        if (status.failed()) {
            return status;
        }
    }
    // Runs after a load and after a creation alike, so a copy that was missing, stale or not
    // written is dealt with before the table counts as loaded.
    StatusCode status = CheckAndRepairCopies();
    if (status.ok()) {
        m_zone_table_loaded = true;
    }
    return status;
}

std::array<bool, 3> ZoneTable::ChooseCandidates(const std::array<std::optional<UINT32>, 3>& generations)
{
    // The first test is needed because three empty values also compare equal, and copies without a
    // known generation must not be called matching.
    if (generations[0] && generations[0] == generations[1] && generations[1] == generations[2]) {
        coutTrace << "LoadZoneTable: all generation numbers match" << std::endl;
        return {true, true, true};
    }
    // With generations 7, 7 and 6 the primary and secondary stay candidates and the tertiary is
    // traced as too old. A copy without a generation gets no trace line here.
    const std::array<bool, 3> newest = zis::NewestCopies(generations);
    for (unsigned int copy = 0; copy < 3; ++copy) {
        if (generations[copy]) {
            coutTrace << "LoadZoneTable: " << zis::CopyName(copy) << " generation number "
                      << (newest[copy] ? "is newest" : "too old - not loading") << std::endl;
        }
    }
    return newest;
}

bool ZoneTable::LoadCopy(unsigned int copy, UINT16 ld, UINT32 region, IOTracker& iot)
{
    coutTrace << zis::CopyName(copy) << "ZIS: Disk=" << ld << ", Region=" << region << ", Offset=" << 0 << std::endl;
    return ReadZISAndTable(ld, region, 0, iot).ok();
}

StatusCode ZoneTable::CreateZoneTable()
{
    if (!storageSystem().ClearDiskRequested()) {
        // A pack without any copy of its zone table that nobody asked to
        // clear has lost its metadata: refuse it rather than lay a new
        // empty table over its zones.
        tracef(zoneTraceErrorFlow, "%s:%u No ZIS locations available and no clearing of the disks requested\n",
               __FILE__, __LINE__);
        return StatusCode::BadMetadata;
    }
    IOTracker iot(IOTracker::WRITE);
    coutTrace << "No valid ZIS found - creating" << std::endl;
    // The zone size follows from the region size, and ReportFoundZIS divides by the same factor to
    // get back to regions.
    SystemDrivePackInfo.SetZoneSize(kRegionsPerZoneData * SystemDrivePackInfo.mRegionSize);
    mTableOffset = kDefaultTableOffset;
    // The copies need their locations before WriteZIS can run, because it takes no locations of
    // its own and has to find them in the members.
    StatusCode status = PlaceNewCopies(iot);
    if (status.failed()) {
        StatusCode committed = iot.commit();
        (void)committed; // the placement's failure is the one reported
        return status;
    }
    status = WriteZIS(true, iot, true, true, true);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to write back one or more copies of the ZIS - %s\n", __FILE__,
               __LINE__, status.Dump().c_str());
    }
    // A failed header write is only traced, so the commit decides the result. LoadZoneTable checks
    // the copies straight afterwards.
    return iot.commit();
}

StatusCode ZoneTable::PlaceNewCopies(IOTracker& iot)
{
    RegionManager* rm = RegionManager::GetInstance();
    // The order matters: each turn avoids the disks recorded by the turns before it, so the copies
    // must be placed in ascending order.
    for (unsigned int copy = 0; copy < 3; ++copy) {
        UINT16 ld = 0;
        // The secondary avoids the primary's disk and the tertiary's
        // recorded one; the tertiary the secondary's and the primary's.
        StatusCode status = copy == 0   ? SelectDisk(ld, 1, iot)
                            : copy == 1 ? SelectDiskWithPreference(ld, mCopyLD[0], mCopyLD[2], true, 1, iot)
                                        : SelectDiskWithPreference(ld, mCopyLD[1], mCopyLD[0], true, 1, iot);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u No space to allocate a new %s ZIS - failed init - %s\n", __FILE__,
                   __LINE__, zis::CopyNameLower(copy), status.Dump().c_str());
            return status;
        }
        UINT32 region = 0;
        status = rm->AllocateRegions(ld, 1, &region, true, iot);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Failed to get a region to store the %s ZIS - %s\n", __FILE__, __LINE__,
                   zis::CopyNameLower(copy), status.Dump().c_str());
            return status;
        }
        // Recorded at once, not after the loop, because the next copy reads mCopyLD to choose a
        // different disk.
        mCopyLD[copy] = ld;
        mCopyRegion[copy] = region;
    }
    return StatusCode::Success;
}

// Searches the available disks sector by sector for the header's two magic numbers, without
// relying on the locations the pack has recorded. It only traces what it finds and leaves the
// table's state alone. The first read or capacity error ends the whole search, including the disks
// not yet visited.
StatusCode ZoneTable::FindZIS()
{
    constexpr UINT32 kPieceBytes = 65536;
    constexpr UINT64 kProgressEvery = 1000000;
    IOTracker iot(IOTracker::READ);
    DiskPackManager* dpm = DiskPackManager::GetInstance();
    std::vector<UINT16> disks;
    StatusCode status = dpm->getAvailableDiskList(disks, iot);
    std::vector<UINT8> piece(kPieceBytes);
    for (UINT16 ld : disks) {
        coutTrace << "FindZIS: Searching for ZIS on LD#" << ld << std::endl;
        UINT64 capacity = 0;
        status = dpm->getCapacity(ld, &capacity, iot);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u FindZIS: Error getting disk capacity - %s\n", __FILE__, __LINE__,
                   status.Dump().c_str());
            return status;
        }
        // The position counts sectors while the piece size is in bytes, hence the division.
        for (UINT64 lba = 0; lba < capacity; lba += kPieceBytes / kSectorSize) {
            // The last piece is cut to what is left of the disk. With sectors of 512 bytes a piece
            // covers 128 of them, so a disk of 300 sectors is read as 128, 128 and 44, the last
            // being 22528 bytes.
            const UINT32 bytes = static_cast<UINT32>(std::min<UINT64>(kPieceBytes, (capacity - lba) * kSectorSize));
            DataWindow window(bytes, 0, bytes);
            status = dpm->readData(ld, window, lba, iot);
            if (status.failed()) {
                tracef(zoneTraceErrorFlow, "%s:%u FindZIS: Error reading from disk - %s\n", __FILE__, __LINE__,
                       status.Dump().c_str());
                return status;
            }
            DataBuffer target{bytes, piece.data()};
            (void)window.Read(target); // copying between memories cannot fail
            // Each sector start is tested, because the search assumes nothing about where regions
            // begin.
            for (UINT32 at = 0; at < bytes; at += kSectorSize) {
                const UINT64 sector = lba + at / kSectorSize;
                if (sector % kProgressEvery == 0) {
                    coutTrace << "FindZIS: checking lba " << sector << std::endl;
                }
                const auto* words = reinterpret_cast<const Header*>(piece.data() + at);
                if (words->mMagic1.Get() != Header::kMagic1 || words->mMagic2.Get() != Header::kMagic2) {
                    continue;
                }
                // The header block is longer than the magic numbers and may run past the end of
                // this piece, so it is read again from the disk by its sector.
                status = ReportFoundZIS(ld, sector, iot);
                if (status.failed()) {
                    return status;
                }
            }
        }
    }
    return status;
}

// Reads the whole header block at a sector whose magic numbers matched and traces its contents.
// Only a read error is returned as a failure, so a chance match or a damaged header does not stop
// the search.
StatusCode ZoneTable::ReportFoundZIS(UINT16 ld, UINT64 sector, IOTracker& iot)
{
    coutTrace << "FindZIS: Found possible ZIS on LD#" << ld << " at LBA " << sector << std::endl;
    DataWindow window(Header::kBlockSize, 0, Header::kBlockSize);
    StatusCode status = DiskPackManager::GetInstance()->readData(ld, window, sector, iot);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u FindZIS: Error reading whole ZIS from disk - %s\n", __FILE__, __LINE__,
               status.Dump().c_str());
        return status;
    }
    std::array<UINT8, Header::kBlockSize> block;
    DataBuffer target{Header::kBlockSize, block.data()};
    (void)window.Read(target); // copying between memories cannot fail
    // The verdict is only traced. The fields are printed for a block that failed as well, so they
    // are worth no more than the line above them says.
    const bool valid = ValidateZIS(reinterpret_cast<Header*>(block.data()));
    coutTrace << "ZIS validation " << (valid ? "PASSED" : "FAILED") << std::endl;
    zis::HeaderFields fields;
    // An unknown layout cannot be printed, but it returns success so that FindZIS moves on to the
    // next sector.
    if (!DecodeFoundHeader(block.data(), fields)) {
        return StatusCode::Success;
    }
    coutTrace << "ZoneTable : " << std::endl
              << " Primary ZIS disk          : " << fields.disks[0] << std::endl
              << " Primary ZIS region        : " << fields.regions[0] << std::endl
              << " Secondary ZIS disk        : " << fields.disks[1] << std::endl
              << " Secondary ZIS region      : " << fields.regions[1] << std::endl;
    if (fields.hasTertiary) {
        coutTrace << " Tertiary ZIS disk         : " << fields.disks[2] << std::endl
                  << " Tertiary ZIS region       : " << fields.regions[2] << std::endl;
    }
    coutTrace << " Table offset into region  : " << fields.tableOffset << std::endl
              << " Use of self-mirroring     : " << ((fields.flags & kSelfMirroredZones) != 0 ? "On" : "Off")
              << std::endl;
    // The dual-redundancy flag is shown from layout version 8 on and the generation from version 5
    // on; for older headers the lines are left out instead of showing a value without meaning.
    if (fields.version >= 8) {
        coutTrace << " Use of dual-redundancy    : " << ((fields.flags & kDualRedundantZones) != 0 ? "On" : "Off")
                  << std::endl;
    }
    coutTrace << " Zone Table version        : " << fields.version << std::endl;
    if (fields.version >= 5) {
        coutTrace << " Zone Table generation     : " << fields.generation << std::endl;
    }
    // Where the sector lies when regions hold zone size / 24 bytes, without
    // or with one pad sector per region.
    const UINT64 regionSectors = fields.zoneSize / (kRegionsPerZoneData * kSectorSize);
    // With 1000 sectors in a region, sector 5005 is region 5 by either reckoning, but it is
    // exactly the start of region 5 only if each region carries a pad sector. Sector 5000 gives
    // region 5 without padding and region 4 with it.
    coutTrace << " ZoneTableEntry Count      : " << fields.entryCount << std::endl
              << " Zone Size                 : " << fields.zoneSize << std::endl
              << " RegionNumber (Pad = 0)    : " << (regionSectors != 0 ? sector / regionSectors : 0) << std::endl
              << " RegionNumber (Pad = 1)    : " << sector / (regionSectors + 1) << std::endl;
    return StatusCode::Success;
}
