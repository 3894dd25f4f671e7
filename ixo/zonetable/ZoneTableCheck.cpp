// The zone table's consistency check of one on-disk copy against the table
// in memory and the region manager's view of the regions, the load's check
// of the three copies and their repair, and the dump of the table. The
// load's check looks at the table zone by zone, the lock held only for each
// zone's comparison, so that a filled pack's load never holds it for long.
#include <algorithm>
#include <array>
#include <ostream>
#include <sstream>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonetable/ZoneInfoLayouts.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTableWindow.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Header = ZoneTable::ZoneInfoStructureHeader;
using Entry = ZoneTable::ZoneTableEntry;

// The check reads the copy's entries through a window of this many bytes.
constexpr UINT32 kCheckWindow = 8192;
// Five seconds, compared with ticks turned into microseconds in ProgressPause.
constexpr UINT64 kProgressMicroseconds = 5000000;
// The zones whose recovery blocks the load's check reads in one batch:
// about thirty blocks a zone, all of them in flight at once.
constexpr size_t kBlockCheckZones = 4;

// One header field the check compares: its label, memory and disk values.
struct FieldCheck {
    // The label is printed in the report and also compared by CompareHeader to pick out the zone
    // count, so the text "number of Zones" has to stay the same in both places.
    const char* label;
    UINT32 memory;
    UINT32 disk;
};

// A list that cannot be fetched counts as the disk being absent, so CheckHeader then reports the
// copy as on a missing disk and reads nothing from it.
bool DiskAvailable(UINT16 ld, IOTracker& iot)
{
    std::vector<UINT16> available;
    if (DiskPackManager::GetInstance()->getAvailableDiskList(available, iot).failed()) {
        return false;
    }
    return std::find(available.begin(), available.end(), ld) != available.end();
}

// The caller's exclusive hold of the lock, given up while it lives and
// taken again when it goes; a thread without one gives up nothing.
class LoadHoldGivenUp {
public:
    // Whether there is an exclusive hold is settled before anything is released, because the
    // destructor can no longer ask the lock: by then this thread does not own it. A shared hold is
    // left as it is.
    explicit LoadHoldGivenUp(ExtendingLockObject& lock) : mLock(lock), mGivenUp(lock.OwnsLock() && lock.isExclusive())
    {
        if (mGivenUp) {
            mLock.LockRelease();
        }
    }
    ~LoadHoldGivenUp()
    {
        if (mGivenUp) {
            static_cast<void>(mLock.LockExclusive()); // waits for the lock; fails only for a lock destroyed
        }
    }
    // A copy would release or retake the same hold twice.
    LoadHoldGivenUp(const LoadHoldGivenUp&) = delete;
    LoadHoldGivenUp& operator=(const LoadHoldGivenUp&) = delete;

private:
    ExtendingLockObject& mLock;
    bool mGivenUp;
};

} // namespace

// Compares the header decoded from disk with the table in memory and stops at the first
// difference. The caller needs the table lock held, since the fields in memory are read one after
// another and must belong to one state of the table.
StatusCode ZoneTable::CompareHeader(const zis::HeaderFields& disk, std::ostream& out) const
{
    // The list is built in the order in which differences are reported. The tertiary disk and
    // region join it only when the header has them; for a header without them a comparison would
    // set the table's third location against fields the copy does not carry.
    std::vector<FieldCheck> checks = {
        {"primary disk", mCopyLD[0], disk.disks[0]},
        {"secondary disk", mCopyLD[1], disk.disks[1]},
    };
    if (disk.hasTertiary) {
        checks.push_back({"tertiary disk", mCopyLD[2], disk.disks[2]});
    }
    checks.push_back({"primary Region", mCopyRegion[0], disk.regions[0]});
    checks.push_back({"secondary Region", mCopyRegion[1], disk.regions[1]});
    if (disk.hasTertiary) {
        checks.push_back({"tertiary Region", mCopyRegion[2], disk.regions[2]});
    }
    checks.push_back({"table offset", mTableOffset, disk.tableOffset});
    checks.push_back({"number of Zones", static_cast<UINT32>(m_number_entries), disk.entryCount});
    for (const FieldCheck& check : checks) {
        if (check.memory != check.disk) {
            out << "ZIS read from disk different to memory copy (" << check.label << ")" << std::endl;
            // The two values are printed for the zone count alone, and only for headers with a
            // tertiary copy. For 100 zones in memory and 98 on disk, the second line reads "Memory
            // value = 100, disk value = 98".
            if (disk.hasTertiary && std::string_view(check.label) == "number of Zones") {
                out << "Memory value = " << check.memory << ", disk value = " << check.disk << std::endl;
            }
            return StatusCode::BadMetadata;
        }
    }
    // Versions 2 to 4 carry no generation to compare.
    if (disk.version >= 5 && disk.generation != mGeneration) {
        out << "ZIS read from disk different to memory copy (generation number - disk: " << disk.generation
            << " memory: " << mGeneration << ")" << std::endl;
        return StatusCode::BadMetadata;
    }
    // The option flags are compared only for headers with a tertiary copy, and only in the low 16
    // bits of mFlags, the width of the disk value.
    if (disk.hasTertiary && disk.flags != static_cast<UINT16>(mFlags)) {
        out << "ZIS read from disk different to memory copy (option flags)" << std::endl;
        return StatusCode::BadMetadata;
    }
    return StatusCode::Success;
}

// Runs under the lock the caller already has. Once the table is loaded that hold must be shared,
// because ProgressPause may release it and take it back as shared; a caller must therefore expect
// that the table can have changed on return.
StatusCode ZoneTable::ConsistencyCheck(unsigned int copy, std::ostream& out, bool skipRecoveryBlocks)
{
    IXO_ASSERT("m_zone_table_lock.OwnsLock()", m_zone_table_lock.OwnsLock());
    IXO_ASSERT("!m_zone_table_loaded || !m_zone_table_lock.isExclusive()",
               !m_zone_table_loaded || !m_zone_table_lock.isExclusiveLocked());
    // The copies and the recovery blocks are read from the disks: what the
    // journal holds goes there first, or the check finds (and a repair
    // rewrites) copies that are merely behind it.
    (void)J2Manager::GetInstance()->forceFlush(false); // a flush that fails has reported why
    return CheckCopy(copy, out, skipRecoveryBlocks, CheckHold::Caller);
}

// The table lock as a check of a copy holds it: the caller's hold
// throughout, or a shared hold of the check's own around each look at the
// table in memory.
class ZoneTable::HeldForCheck {
public:
    // With CheckHold::Caller this object does nothing, so the same code serves both ways of
    // holding the lock. With CheckHold::EachZone the thread must not already have the lock
    // exclusively, which is why CheckAndRepairCopies gives its hold up first.
    HeldForCheck(ExtendingLockObject& lock, CheckHold hold) : mLock(lock), mOwn(hold == CheckHold::EachZone)
    {
        if (mOwn) {
            mLock.LockShared();
        }
    }
    ~HeldForCheck()
    {
        if (mOwn) {
            mLock.LockRelease();
        }
    }
    HeldForCheck(const HeldForCheck&) = delete;
    HeldForCheck& operator=(const HeldForCheck&) = delete;

private:
    ExtendingLockObject& mLock;
    bool mOwn;
};

// Checks the header first, then walks the entries by what the header says. Success means either
// that all checks passed or that the walk was cut short by a change to the table; only the first
// prints the "All checks passed" line and the region tally.
StatusCode ZoneTable::CheckCopy(unsigned int copy, std::ostream& out, bool skipRecoveryBlocks, CheckHold hold)
{
    IOTracker iot(IOTracker::READ);
    UINT16 ld = 0;
    UINT32 region = 0;
    zis::HeaderFields disk;
    UINT32 generation = 0;
    {
        // The copy's location, the header comparison and the generation are taken under one hold,
        // so the generation kept for the walk is that of the table the header was compared with.
        // The scope ends before the walk, which takes its own holds under CheckHold::EachZone.
        HeldForCheck held(m_zone_table_lock, hold);
        // A copy number above 2 does not index the location arrays.
        ld = copy < 3 ? mCopyLD[copy] : 0;
        region = copy < 3 ? mCopyRegion[copy] : 0;
        const StatusCode status = CheckHeader(copy, ld, region, disk, out, iot);
        if (status.failed()) {
            return status;
        }
        generation = mGeneration;
    }
    out << "Checking ZoneTable copy #" << copy << " (ZIS version=" << disk.version
        << "; zisNumberOfZones=" << disk.entryCount << ")" << std::endl;

    // Regions counted per logical disk, filled by CompareEntry from the entries in memory.
    UINT32 tally[kMaxLogicalDisks] = {};
    // Recovery blocks belong to the zones' regions and not to a copy of the table, so they are
    // read along with copy 0 and not again for copies 1 and 2.
    const bool readRecoveryBlocks =
        !skipRecoveryBlocks && copy == 0 && RegionManager::GetInstance()->RecoveryRegionsEnabled();
    EntryWalk walk{ld, region, hold, generation, readRecoveryBlocks};
    bool cutShort = false;
    const StatusCode status = CheckEntries(walk, disk, tally, cutShort, out, iot);
    if (status.failed() || cutShort) {
        // A table that changed under the check is judged by the next one.
        return status;
    }
    out << "All checks passed OK for copy #" << copy << " ZIS/ZoneTable" << std::endl;
    ReportRegionTally(tally, iot);
    return StatusCode::Success;
}

// Each step depends on the one before: the disk must be there to be read, the block must be valid
// to be decoded, and its version must be known before its fields mean anything to CompareHeader.
StatusCode ZoneTable::CheckHeader(unsigned int copy, UINT16 ld, UINT32 region, zis::HeaderFields& disk,
                                  std::ostream& out, IOTracker& iot)
{
    if (!DiskAvailable(ld, iot)) {
        out << "Copy of the ZIS is on missing disk " << ld << std::endl;
        tracef(zoneTraceErrorFlow, "%s:%u Copy of the ZIS is on missing disk %u\n", __FILE__, __LINE__, ld);
        return StatusCode::BadMetadata;
    }
    out << "Checking copy #" << copy << " ZIS @ location: Disk=" << ld << ", Region=" << region << ", Offset=" << 0
        << std::endl;

    std::array<UINT8, Header::kBlockSize> block;
    const StatusCode status = ReadValidHeader(ld, region, 0, block, iot);
    // Only a block that was read but found invalid gets this line. Other failures go back to the
    // caller as they are, with nothing added to the output.
    if (status.value == StatusCode::BadMetadata) {
        out << "ZIS read from disk invalid" << std::endl;
    }
    if (status.failed()) {
        return status;
    }
    if (!zis::DecodeHeader(block.data(), disk)) {
        tracef(zoneTraceErrorFlow, "%s:%u Unsupported ZIS version number = %u\n", __FILE__, __LINE__, disk.version);
        out << "ZIS read from disk is a version unsupported by the ConsistencyCheck code" << std::endl;
        return StatusCode::BadMetadata;
    }
    return CompareHeader(disk, out);
}

// Walks the copy's entries in zone order and stops at the first failed entry or when cut short.
// Recovery blocks have no say in the status: CheckRecoveryBlocks only reports, so a copy can pass
// while its zones' blocks show findings.
StatusCode ZoneTable::CheckEntries(const EntryWalk& walk, const zis::HeaderFields& disk,
                                   UINT32 (&tally)[kMaxLogicalDisks], bool& cutShort, std::ostream& out, IOTracker& iot)
{
    ZoneTableWindow window(walk.ld, walk.region, disk.version, kCheckWindow);
    UINT64 lastProgress = getTimebase();
    // In-use zones whose recovery blocks are still to be read: read for a
    // few zones at a time, from the copies taken, so that a scan of many
    // zones neither holds the table nor waits for one block at a time.
    std::vector<ZoneTableEntry> pending;
    StatusCode status = StatusCode::Success;
    // The header matched the table, so the copy holds its number of entries.
    for (unsigned long zone = 0; zone < disk.entryCount && status.ok() && !cutShort; ++zone) {
        // Filled by CompareEntry's lookup only for a zone the copy shows in use; otherwise it
        // stays as constructed.
        ZoneTableEntry memory;
        // What this zone has to say is collected apart, because blocks of earlier zones may still
        // be pending. If zones 4 and 5 are pending when zone 6 fails, the findings for 4 and 5 are
        // written first and then the failure of 6.
        std::ostringstream said;
        status = CheckEntryAt(walk, disk, window, zone, lastProgress, memory, tally, cutShort, said, iot);
        if (!said.view().empty()) {
            // What earlier zones' blocks show is reported first.
            CheckRecoveryBlocks(pending, out, iot);
            out << said.view();
        }
        // A copy of the entry is kept, so the later block check does not need the table or its
        // lock.
        if (status.ok() && !cutShort && walk.readRecoveryBlocks && memory.InUse()) {
            pending.push_back(memory);
        }
        // Entries are added one at a time and the list is emptied here, so testing for equality is
        // enough: it never grows past kBlockCheckZones.
        if (pending.size() == kBlockCheckZones) {
            CheckRecoveryBlocks(pending, out, iot);
        }
    }
    // The last batch is usually not full: with ten zones in use and nothing reported, two batches
    // of four leave two zones for this call. It also serves a walk that ended early.
    CheckRecoveryBlocks(pending, out, iot);
    return status;
}

// Handles one zone: reads its entry from the copy, then compares it with the table. A change
// noticed on the way sets cutShort and returns Success, since the copy has not been shown to be
// wrong.
StatusCode ZoneTable::CheckEntryAt(const EntryWalk& walk, const zis::HeaderFields& disk, ZoneTableWindow& window,
                                   unsigned long zone, UINT64& lastProgress, ZoneTableEntry& memory,
                                   UINT32 (&tally)[kMaxLogicalDisks], bool& cutShort, std::ostream& out, IOTracker& iot)
{
    // Only a hold that spans the whole walk needs pausing. Under CheckHold::EachZone writers can
    // get in between zones, and no progress lines are written.
    if (walk.hold == CheckHold::Caller && ProgressPause(zone, lastProgress, out)) {
        cutShort = true;
        return StatusCode::Success;
    }
    const UINT32 entrySize = zis::EntrySize(disk.version);
    // Widened before multiplying so that the offset is worked out in 64 bits. With a table offset
    // of 1000 and entries of 100 bytes, zone 3 starts at 1300 and needs a region of at least 1400
    // bytes; an entry ending exactly at the region's end still passes.
    const UINT64 at = disk.tableOffset + static_cast<UINT64>(zone) * entrySize;
    if (at + entrySize > SystemDrivePackInfo.mRegionSize) {
        out << "ZoneTableEntry read from disk not at correct offset for Zone " << zone << " (Zone number)" << std::endl;
        return StatusCode::BadMetadata;
    }
    ZoneTableEntry onDisk;
    // The entry is read before the lock is taken below, so under CheckHold::EachZone the table is
    // not held while the window waits for the disk.
    const StatusCode status = window.ReadEntry(at, onDisk, iot);
    if (status.failed()) {
        return status;
    }
    HeldForCheck held(m_zone_table_lock, walk.hold);
    // Tested under the hold and before the comparison. An entry from the copy and one from a table
    // that has since moved on could differ without either being wrong, so the walk ends here
    // instead of reporting a mismatch.
    if (walk.hold == CheckHold::EachZone && mGeneration != walk.generation) {
        out << "ZIS changed (from generation " << walk.generation << " to " << mGeneration
            << ") during ZoneTable::ConsistencyCheck(); returning" << std::endl;
        cutShort = true;
        return StatusCode::Success;
    }
    return CompareEntry(zone, onDisk, memory, tally, out, iot);
}

// Returns true only if the table changed while the lock was let go, which tells the caller to end
// the walk. Any position in the table worked out before this call must be treated as old when it
// returns true.
bool ZoneTable::ProgressPause(unsigned long zone, UINT64& lastProgress, std::ostream& out)
{
    const UINT64 now = getTimebase();
    if (ticksToUs(now - lastProgress) < kProgressMicroseconds) {
        return false;
    }
    // Restarting from now spaces the lines by at least the interval, however long a single zone
    // took.
    lastProgress = now;
    out << "ZoneTable::ConsistencyCheck() progress indicator: " << zone << " zones checked so far." << std::endl;
    // During the load the caller's hold may be exclusive, and the release and shared lock below
    // would hand back a weaker one. Progress is reported but the lock stays.
    if (!m_zone_table_loaded) {
        return false;
    }
    // Writers are not held off for the length of a whole scan.
    out << "Dropping and re-acquiring shared zone table lock." << std::endl;
    // Read while the lock is still held, so a writer that gets in between the release and the new
    // hold shows up as a different generation.
    const UINT32 before = mGeneration;
    m_zone_table_lock.LockRelease();
    m_zone_table_lock.LockShared();
    if (mGeneration == before) {
        return false;
    }
    out << "ZIS changed (from generation " << before << " to " << mGeneration
        << ") during ZoneTable::ConsistencyCheck(); returning" << std::endl;
    return true;
}

// Needs the table lock held for the lookup and, on success for a zone in use, leaves the entry
// from the table in memory for the caller. Disk fields are compared first; the region manager is
// asked only once both entries agree.
StatusCode ZoneTable::CompareEntry(unsigned long zone, const ZoneTableEntry& onDisk, ZoneTableEntry& memory,
                                   UINT32 (&tally)[kMaxLogicalDisks], std::ostream& out, IOTracker& iot)
{
    if (!onDisk.InUse()) {
        return StatusCode::Success;
    }
    // Catches an entry written into the wrong place: if the entry at position 7 says it is zone 9,
    // the copy is bad even though the entry itself may be well formed.
    if (onDisk.mZoneNumber != zone) {
        out << "ZoneTableEntry read from disk not at correct offset for Zone " << zone << " (Zone number)" << std::endl
            << "Offset in table indicates zone number: " << zone << " Disk copy:" << onDisk.mZoneNumber << std::endl;
        return StatusCode::BadMetadata;
    }
    StatusCode status = LookupZone(zone, memory);
    if (status.failed()) {
        out << "Lookup of Zone " << zone << " failed" << std::endl;
        return status;
    }
    // Writes the difference and yields BadMetadata, so a caller can report and return in one
    // statement.
    auto differs = [&](const char* what, UINT32 inMemory, UINT32 inDisk) {
        out << "ZoneTableEntry read from disk different to memory copy for Zone " << zone << what << std::endl
            << "Memory copy:" << inMemory << "  Disk copy:" << inDisk << std::endl;
        return StatusCode::BadMetadata;
    };
    if (memory.mRedundancyType != onDisk.mRedundancyType) {
        return differs(" (redundancy)", memory.mRedundancyType, onDisk.mRedundancyType);
    }
    // The disk entry's number already equals its position, so this tests that the table in memory
    // also holds zone's own entry there.
    if (memory.mZoneNumber != onDisk.mZoneNumber) {
        return differs(" (Zone number)", memory.mZoneNumber, onDisk.mZoneNumber);
    }
    // The region count comes from the entry, so it is capped to keep the slot within the entry's
    // arrays.
    const UINT32 slots = std::min(memory.GetRegionCount(), kMaxRegionSlots);
    for (UINT32 slot = 0; slot < slots; ++slot) {
        if (memory.mLogicalDisk[slot] != onDisk.mLogicalDisk[slot]) {
            return differs(" (logicaldisk)", memory.mLogicalDisk[slot], onDisk.mLogicalDisk[slot]);
        }
        if (memory.mRegionNumber[slot] != onDisk.mRegionNumber[slot]) {
            return differs(" (Region)", memory.mRegionNumber[slot], onDisk.mRegionNumber[slot]);
        }
    }
    RegionManager* rm = RegionManager::GetInstance();
    for (UINT32 slot = 0; slot < slots; ++slot) {
        const UINT16 ld = memory.mLogicalDisk[slot];
        const UINT32 region = memory.mRegionNumber[slot];
        // Region number 0 stands for a slot without a region; it is neither counted nor looked up.
        if (region == 0) {
            continue;
        }
        // A disk number outside the tally is left uncounted, but its region is still checked
        // below.
        if (ld < kMaxLogicalDisks) {
            ++tally[ld];
        }
        // Only a definite answer of "not allocated" fails the copy. If the region manager cannot
        // answer, the region is passed over.
        bool allocated = true;
        if (rm->IsAllocated(ld, region, allocated, iot).ok() && !allocated) {
            out << "ZoneTableEntry using Region LD:" << ld << " RN:" << region << " which RM reports as unallocated"
                << std::endl;
            return StatusCode::BadMetadata;
        }
    }
    return StatusCode::Success;
}

// Reads the blocks of all the zones given in one request, then checks each against its entry. The
// list is empty on return, ready for the next batch.
void ZoneTable::CheckRecoveryBlocks(std::vector<ZoneTableEntry>& zones, std::ostream& out, IOTracker& iot)
{
    std::vector<RegionManager::RegionRef> regions;
    for (const ZoneTableEntry& entry : zones) {
        const UINT32 slots = std::min(entry.GetRegionCount(), kMaxRegionSlots);
        for (UINT32 slot = 0; slot < slots; ++slot) {
            if (entry.mRegionNumber[slot] != 0) {
                regions.push_back({entry.mLogicalDisk[slot], entry.mRegionNumber[slot]});
            }
        }
    }
    // Reached with an empty list as well, which lets CheckEntries call this without testing first.
    if (regions.empty()) {
        zones.clear();
        return;
    }
    std::vector<RecoveryBlock> blocks;
    std::vector<StatusCode> read;
    RegionManager::GetInstance()->ReadRecoveryBlocks(regions, blocks, read, iot);
    // The results line up with the list of regions, not with slots, so this loop must skip the
    // same empty slots as the one above. For a zone with regions 5, 0 and 7, slot 0 takes result 0
    // and slot 2 takes result 1; counting the empty slot would pair every later block with the
    // wrong entry.
    size_t next = 0;
    for (const ZoneTableEntry& entry : zones) {
        const UINT32 slots = std::min(entry.GetRegionCount(), kMaxRegionSlots);
        for (UINT32 slot = 0; slot < slots; ++slot) {
            if (entry.mRegionNumber[slot] != 0) {
                CheckRecoveryBlock(entry, slot, blocks[next], read[next], out, iot);
                ++next;
            }
        }
    }
    zones.clear();
}

// Returns Success when the three copies pass, or when repair could not finish but at least one
// copy was good. The caller's exclusive hold is not kept throughout, so nothing read from the
// table before the call can be relied on after it.
StatusCode ZoneTable::CheckAndRepairCopies()
{
    // The load's exclusive hold is given up for the check: a filled pack's
    // recovery blocks take minutes to read, far past what the lock's other
    // users (and the deadlock watchdog) wait.
    LoadHoldGivenUp givenUp(m_zone_table_lock);
    // All three copies are checked even after one fails, because the repair needs to know which
    // are good. A check cut short by a change to the table returns Success and so counts as good.
    bool good[3];
    for (unsigned int copy = 0; copy < 3; ++copy) {
        good[copy] = CheckCopy(copy, coutTrace, false, CheckHold::EachZone).ok();
    }
    if (good[0] && good[1] && good[2]) {
        return StatusCode::Success;
    }
    // Declared after givenUp and therefore destroyed before it: this hold is released first, and
    // only then is the caller's taken again.
    ExtendingLockObject::ExclusiveLockInstance hold(&m_zone_table_lock);
    IOTracker iot(IOTracker::WRITE);
    StatusCode status = RepairZoneTable(good[0], good[1], good[2], true, iot);
    // Committed whatever the repair returned, since it may have written some copies before
    // failing. A failed commit is traced and does not alter the status returned.
    StatusCode committed = iot.commit();
    if (committed.failed()) {
        // What the repair wrote may be lost; the good copies still hold the table.
        tracef(zoneTraceErrorFlow, "%s:%u Commit of the ZoneTable repair failed - %s\n", __FILE__, __LINE__,
               committed.Dump().c_str());
    }
    // With no good copy at all the failure is passed on.
    if (status.value == StatusCode::ZM_ZoneTableRepairFailed && (good[0] || good[1] || good[2])) {
        // The table loaded; the copies still bad are repaired later.
        return StatusCode::Success;
    }
    return status;
}

// Compares one region's recovery block with the zone entry that owns the region. Unlike the header
// and entry comparisons it does not stop at the first difference, so one block can give several
// lines.
void ZoneTable::CheckRecoveryBlock(const ZoneTableEntry& entry, UINT32 slot, const RecoveryBlock& block,
                                   StatusCode status, std::ostream& out, IOTracker& iot)
{
    const UINT16 ld = entry.mLogicalDisk[slot];
    const UINT32 region = entry.mRegionNumber[slot];
    // An absent disk is passed over without a line; other read failures are reported.
    if (status.value == StatusCode::DiskNotPresent) {
        return;
    }
    if (status.failed()) {
        out << "Unable to read RecoveryBlock for LD:" << ld << " RN:" << region << std::endl;
        return;
    }
    // Without the signature the other fields cannot be taken as a recovery block's, so nothing
    // more is compared.
    if (block.signature.Get() != RecoveryBlock::kSignature) {
        return;
    }
    auto finding = [&]() -> std::ostream& { return out << "RecoveryBlock for LD:" << ld << " RN:" << region; };
    // The checksum is computed with its own field set to zero, so that is done on a copy; the
    // block itself keeps the recorded value for the comparison and the message.
    RecoveryBlock unsummed = block;
    unsummed.crc.Set(0);
    // Needed before the sum is computed; it stands next to its use so that no caller has to
    // remember it.
    InitCRC();
    const UINT32 actual = GetCRC(&unsummed, sizeof unsummed);
    if (actual != block.crc.Get()) {
        // Puts the stream's format back after the switch to hexadecimal. The disk and region
        // numbers are written before the switch and stay decimal, as do the findings that follow.
        FormatSaver saver(out);
        finding() << std::hex << " Checksum validation FAILED (expected = " << block.crc.Get()
                  << ", actual = " << actual << ")" << std::endl;
    }
    const DiskPackId pack = DiskPackManager::GetInstance()->getDiskPackId(iot);
    const DiskPackId recorded(block.diskPackId[0].Get(), block.diskPackId[1].Get());
    if (recorded != pack) {
        finding() << " reports DiskPackID " << recorded << " rather than " << pack << std::endl;
    }
    if (block.logicalDisk.Get() != ld) {
        finding() << " reports LogicalDisk " << block.logicalDisk.Get() << " rather than " << ld << std::endl;
    }
    if (block.regionSize.Get() != SystemDrivePackInfo.mRegionSize) {
        finding() << " reports RegionSize " << block.regionSize.Get() << " rather than "
                  << SystemDrivePackInfo.mRegionSize << std::endl;
    }
    if (block.regionType.Get() != RecoveryBlock::ZONE) {
        finding() << " reports region type " << block.regionType.Get() << " rather than " << RecoveryBlock::ZONE
                  << std::endl;
    }
    if (block.zis.zoneNumber.Get() != entry.mZoneNumber) {
        finding() << " reports Zone " << block.zis.zoneNumber.Get() << " rather than " << entry.mZoneNumber
                  << std::endl;
    }
    // A block records its region's place within the zone. The block of the region in slot 1 must
    // say 1, so swapped regions show up here even when the zone number is right.
    if (block.zis.arrayIndex.Get() != slot) {
        finding() << " reports index " << block.zis.arrayIndex.Get() << " rather than " << slot << std::endl;
    }
    if (block.zis.zoneFlags.Get() != entry.mFlags) {
        finding() << " reports mismatched flags" << std::endl;
    }
    if (block.zis.redundancyType.Get() != entry.mRedundancyType) {
        finding() << " reports redundancy " << block.zis.redundancyType.Get() << " rather than "
                  << entry.mRedundancyType << std::endl;
    }
}

namespace {

// The owner comes from a block on disk and can hold any value, so it is checked against the list
// first: 2 gives "CATM", while 6 is past the end and gives "unknown".
const char* OwnerName(UINT32 owner)
{
    static const char* const kOwners[] = {"None", "Z0IT", "CATM", "CM", "BFC", "CMBitmap"};
    return owner < std::size(kOwners) ? kOwners[owner] : "unknown";
}

} // namespace

// Writes the totals, and with all set also each entry and its owner. The owners are read from the
// recovery blocks through the region manager, so a full dump can cost far more than the totals.
std::ostream& ZoneTable::Dump(std::ostream& os, bool all) const
{
    const UINT64 bytes = static_cast<UINT64>(m_number_entries) * kEntrySize;
    os << std::endl << "ZoneTable : " << std::endl;
    os << " Number of Entries created : " << m_number_entries << std::endl
       << " Number of Entries in use  : " << mZonesInUse << std::endl
       << " Number of Bulk Ents in use: " << mBulkZonesInUse << std::endl
       << " Number of Entries Init'd  : " << mInitializedZonesInUse << std::endl
       << " Number of Bulk Ents Init'd: " << mBulkInitializedZonesInUse << std::endl
       << " Zone Table size (deque)   : " << m_entries.size() << std::endl
       << " Entry size (mem)          : " << kEntrySize << std::endl
       << " Approx. table size (mem)  : " << bytes << " (";
    // SizeDumper writes the readable size to the stream itself and hands the stream back, so the
    // output carries on from its result instead of taking it as an operand.
    SizeDumper(bytes).dump(os, 2) << ")" << std::endl
                                  << " Entry size (disk)         : " << kEntrySize << std::endl
                                  << " Total table size (disk)   : " << bytes << " (";
    SizeDumper(bytes).dump(os, 2) << ")" << std::endl
                                  << " Primary ZIS disk          : " << mCopyLD[0] << std::endl
                                  << " Primary ZIS region        : " << mCopyRegion[0] << std::endl
                                  << " Secondary ZIS disk        : " << mCopyLD[1] << std::endl
                                  << " Secondary ZIS region      : " << mCopyRegion[1] << std::endl
                                  << " Tertiary ZIS disk         : " << mCopyLD[2] << std::endl
                                  << " Tertiary ZIS region       : " << mCopyRegion[2] << std::endl
                                  << " Table offset into region  : " << mTableOffset << std::endl
                                  << " Use of self-mirroring     : "
                                  << ((mFlags & kSelfMirroredZones) != 0 ? "On" : "Off") << std::endl
                                  << " Use of dual-redundancy    : "
                                  << ((mFlags & kDualRedundantZones) != 0 ? "On" : "Off") << std::endl
                                  << " Zone Size                 : " << SystemDrivePackInfo.mZoneSize << std::endl
                                  << " Zone Table version        : " << mVersion << std::endl
                                  << " Zone Table generation     : " << mGeneration << std::endl
                                  << std::endl;
    if (!all) {
        return os;
    }
    for (const ZoneTableEntry& entry : m_entries) {
        os << entry << std::endl;
        DumpZoneOwner(os, entry);
    }
    return os;
}

// The first region whose ownership can be read names the owner, and the other regions are expected
// to agree. Regions that cannot be read are skipped, and if none can be read nothing is printed.
void ZoneTable::DumpZoneOwner(std::ostream& os, const ZoneTableEntry& entry) const
{
    IOTracker iot(IOTracker::READ);
    RegionManager* rm = RegionManager::GetInstance();
    const UINT32 slots = std::min(entry.GetRegionCount(), kMaxRegionSlots);
    // Left empty until a record has been read, because 0 is itself an owner value ("None") and
    // could not mark "not yet known".
    std::optional<UINT32> owner;
    for (UINT32 slot = 0; slot < slots; ++slot) {
        if (entry.mRegionNumber[slot] == 0) {
            continue;
        }
        RecoveryBlock::_ZISRecovery::_ZoneOwnership record{};
        if (rm->GetZoneOwnership(entry.mLogicalDisk[slot], entry.mRegionNumber[slot], record, iot).failed()) {
            continue;
        }
        if (!owner) {
            owner = record.owner.Get();
            os << "  Zone owner from region " << slot << " recovery block: " << OwnerName(*owner) << std::endl;
        } else if (record.owner.Get() != *owner) {
            // One disagreement ends the zone's output. For owners 2, 2 and 3 the dump names CATM
            // from region 0, is silent on region 1 and reports region 2 with [3].
            os << "  Error: Zone owner different for region " << slot << " [" << record.owner.Get() << "]" << std::endl;
            return;
        }
    }
}
