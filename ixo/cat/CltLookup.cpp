// The CAT lookup: the CAT sectors of a host range locked in the zone
// metadata cache and their entries copied out, with the CAT zones a write
// touches created and their chunks initialised first; CAT zone creation and
// the initialisation of whole LUNs.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/CatSectorCursor.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/regionmanager/RegionLayouts.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"
#include "platform/vx/taskLib.h"

namespace {

// GetCATEntry turns a host range into a LookupPlan and carries it through three steps:
// PrepareZones settles which sectors exist, and on a write makes those that do not; LockSectors
// locks them, rounded out to native sectors, as one window; CopyOut copies the entries. Where a
// read finds nothing initialised, the caller gets zeroed entries instead of an error. rCLTLock
// covers the zone lists and bitmaps while they are checked and changed, and is given up before the
// range locks are taken. After a successful lookup the locks stay held until ReleaseLocks runs.
// EnsureLUNsInit creates zones ahead of need through the same CreateCATZone.
constexpr UINT32 kSectorBytes = 512;
constexpr UINT32 kEntriesPerSector = CATLookupTable::kCatEntriesPerSector;

// The cache's natural length for a read of `sectors` CAT sectors.
UINT32 naturalLength(UINT32 sectors) { return sectors < 5 ? 8 : 64; }

// Multiples of the cache reads' alignment, a power of two (1 or 8): masks,
// not divisions, on every lookup.
UINT32 alignDown(UINT32 value, UINT32 unit) { return value & ~(unit - 1); }

// With a unit of 8, 13 becomes (13 + 7) & ~7 = 16, and 16 stays 16.
UINT32 roundUp(UINT32 value, UINT32 unit) { return alignDown(value + unit - 1, unit); }

// The host cluster of an LBA; a cluster of a power of two sectors, as every
// pack has, is a shift instead of a 64-bit division.
UINT64 clusterOf(UINT64 hlba, UINT32 sectorsPerCluster)
{
    return std::has_single_bit(sectorsPerCluster) ? hlba >> std::countr_zero(sectorsPerCluster)
                                                  : hlba / sectorsPerCluster;
}

} // namespace

// What one lookup touches and what it copies. The first part lies in CAT
// zone z from sector s for ns sectors; a crossing range continues in z + 1
// for s2 sectors. A read copies up to two pieces, the first zone's and the
// second's, each from where its sectors start in the window.
struct CATLookupTable::LookupPlan {
    UINT32 lun;
    UINT32 n;
    bool write;
    UINT32 z = 0;
    UINT32 s = 0;
    // The entry within sector s at which the range begins.
    UINT32 e = 0;
    UINT32 ns = 0;
    UINT32 s2 = 0;
    bool crosses = false;
    // These two turn false only on reads, when the part's zone is missing or not all of its
    // sectors are initialised. A write creates what is missing or fails.
    bool firstPresent = true;
    bool secondPresent = true;
    // Entries of the range in the first zone.
    UINT32 firstZoneEntries = 0;
    // The first zone's piece: buffer entries [first, first + count), from
    // entry `entryInSector` of sector s.
    UINT32 first = 0;
    UINT32 count = 0;
    UINT32 entryInSector = 0;
    // The sector at which the locked window starts: s rounded down to a native sector, or s itself
    // when no sector of the first zone is read.
    UINT32 aligned = 0;
    // Bytes of the window over the first zone's sectors.
    UINT32 firstWindowBytes = 0;
};

// On success the range locks are held and catEntriesInProgress is set, and Complete has to follow.
// On failure no range lock is left held.
StatusCode CATLookupTable::GetCATEntry(CATEntries& entries, UINT32 lun, UINT64 hlba, UINT32 numberOfCATEntries,
                                       UINT32 ioType, IOTracker& iot)
{
    IXO_ASSERT("numberOfCATEntries", numberOfCATEntries >= 1 && numberOfCATEntries <= kMaxCATEntries);
    IXO_ASSERT("lun < MAX_LUNS", lun < MAX_LUNS);
    // The context and the range locks ask for the calling core once.
    const IdleMonitor::CallingCoreScope core;
    const CLTContext context(lun, hlba, numberOfCATEntries, entries, iot.getID());
    LookupPlan plan{lun, numberOfCATEntries, ioType == CLT_WRITE};
    if (catZoneInfoData == nullptr) {
        // No pack: no LUN has CAT zones.
        return StatusCode::CLT_ZoneIndexOutOfRange;
    }
    const UINT64 cluster = clusterOf(hlba, sectorsPerCluster);
    const UINT64 zoneIndex = cluster / clustersPerCATZone;
    {
        ReentrantLockObject::LockInstance hold(&rCLTLock);
        if (!ZoneIndexValid(lun, zoneIndex)) {
            return StatusCode::CLT_ZoneIndexOutOfRange;
        }
        const auto inZone = static_cast<UINT32>(cluster - zoneIndex * clustersPerCATZone);
        plan.z = static_cast<UINT32>(zoneIndex);
        plan.s = inZone / kEntriesPerSector;
        plan.e = inZone % kEntriesPerSector;
        // Sectors touched, rounded up from the start of sector s. If a sector held 32 entries, 5
        // entries from entry 30 would give (30 + 5 + 31) / 32 = 2.
        plan.ns = (plan.e + plan.n + kEntriesPerSector - 1) / kEntriesPerSector;
        // Zone creation and chunk cleaning go into a write tracker of their own, apart from the
        // caller's iot, and are settled before any sector is locked. It stays null when nothing
        // has to be made, which spares the usual lookup a commit.
        std::unique_ptr<IOTracker> staged;
        StatusCode status = PrepareZones(plan, staged);
        // Also runs when PrepareZones failed half-way, so the staged work is settled with that
        // status rather than left open.
        if (staged != nullptr) {
            status = commitAfter(*staged, status);
        }
        if (status.failed()) {
            return status;
        }
        entries.lun = lun;
        entries.clt2Size = plan.s2 * kSectorBytes;
        entries.nsectors = plan.ns;
        entries.catSector = plan.s;
        entries.cat_zone = plan.z;
        entries.catEntriesCrossZones = plan.crosses;
    }
    PlanCopy(entries, plan);
    if (const StatusCode locked = LockSectors(entries, plan, iot); locked.failed()) {
        return locked;
    }
    CopyOut(entries, plan);
    entries.catEntriesInProgress = true;
    return StatusCode::Success;
}

// Both limits count: the LUN's record says how many zones it may use, and maxCATZones is what its
// list holds.
bool CATLookupTable::ZoneIndexValid(UINT32 lun, UINT64 zoneIndex)
{
    return catZoneInfoData != nullptr && zoneIndex < NumberOfZones(lun) && zoneIndex < maxCATZones;
}

// Splits the range at the end of a zone. With 1000 sectors per zone, 5 sectors from 998 become 2
// in this zone and 3 from sector 0 of the next. The plan has room for one such crossing.
StatusCode CATLookupTable::PrepareZones(LookupPlan& plan, std::unique_ptr<IOTracker>& staged)
{
    if (plan.s + plan.ns > sectorsPerCATZone) {
        plan.crosses = true;
        plan.s2 = plan.s + plan.ns - sectorsPerCATZone;
        plan.ns -= plan.s2;
        // The second zone is dealt with first, so a write that runs past the LUN's last zone fails
        // before the first zone is created for it. A read there goes on and finds zeroes.
        if (!ZoneIndexValid(plan.lun, plan.z + 1ull)) {
            // No CAT zone there to create, nor entries to read.
            if (plan.write) {
                return StatusCode::CLT_ZoneIndexOutOfRange;
            }
            plan.secondPresent = false;
        } else if (const StatusCode status = PreparePart(plan, plan.z + 1, 0, plan.s2, plan.secondPresent, staged);
                   status.failed()) {
            return status;
        }
    }
    plan.firstZoneEntries = kEntriesPerSector * plan.ns - plan.e;
    return PreparePart(plan, plan.z, plan.s, plan.ns, plan.firstPresent, staged);
}

// Succeeds at once when the zone exists and its sectors are initialised. Otherwise a read only
// notes the absence, while a write creates the zone if need be and then cleans the sectors, in
// that order because the cleaning needs a zone to work on.
StatusCode CATLookupTable::PreparePart(LookupPlan& plan, UINT32 zoneIndex, UINT32 firstSector, UINT32 sectors,
                                       bool& present, std::unique_ptr<IOTracker>& staged)
{
    const UINT32 lastSector = firstSector + sectors - 1;
    const bool exists = zoneLists[plan.lun][zoneIndex] != 0;
    if (exists && SectorsInitialized(plan.lun, zoneIndex, firstSector, lastSector)) {
        return StatusCode::Success;
    }
    if (!plan.write) {
        present = false;
        return StatusCode::Success;
    }
    if (staged == nullptr) {
        staged = std::make_unique<IOTracker>(IOTracker::WRITE);
    }
    if (!exists) {
        if (const StatusCode created = CreateCATZone(plan.lun, zoneIndex, *staged); created.failed()) {
            return created;
        }
    }
    return CleanCATZone(plan.lun, zoneIndex, firstSector, sectors, *staged);
}

// Lays out the plain case first, in which the whole range is copied, and narrows it only if the
// first part is absent.
void CATLookupTable::PlanCopy(CATEntries& entries, LookupPlan& plan)
{
    plan.first = 0;
    plan.count = plan.crosses ? plan.firstZoneEntries : plan.n;
    plan.entryInSector = plan.e;
    if (plan.firstPresent && plan.secondPresent) {
        return;
    }
    // The whole buffer is cleared, since CopyOut fills just the pieces that have sectors; the
    // other entries would keep what the caller had in them.
    for (UINT32 i = 0; i < plan.n; ++i) {
        std::memset(entries.Entry(i).bytes, 0, CATEntry::kBytes);
    }
    if (!plan.firstPresent) {
        NarrowFirstPart(plan);
    }
}

// Only reads get here. The first part can still be half present, when it spans two chunks and one
// of them is initialised; this finds that half and shrinks sectors and buffer range together, so
// that they keep matching.
void CATLookupTable::NarrowFirstPart(LookupPlan& plan)
{
    const UINT32 lastSector = plan.s + plan.ns - 1;
    const bool exists = zoneLists[plan.lun][plan.z] != 0;
    const UINT32 k1 = ChunkBit(plan.z, plan.s);
    const UINT32 k2 = ChunkBit(plan.z, lastSector);
    const bool k1Set = exists && ChunkBitSet(plan.lun, k1);
    const bool k2Set = exists && ChunkBitSet(plan.lun, k2);
    const UINT32 k2Sector = (k2 - plan.z * chunksPerZone) * numberOfSectorsPerChunk;
    // The first zone's piece ends here.
    const UINT32 pieceEnd = plan.crosses ? plan.firstZoneEntries : plan.n;
    if (!k1Set && k2Set && k1 != k2) {
        // Only the last chunk's sectors are read; the entries before stay 0.
        plan.first = std::min(kEntriesPerSector * (k2Sector - plan.s) - plan.e, plan.n);
        plan.ns -= k2Sector - plan.s;
        plan.s = k2Sector;
        plan.entryInSector = 0;
    } else if (!k1Set) {
        // Neither chunk is initialised, or there is no zone. first moves to the end of the piece,
        // so the count below comes out as 0, and ns of 0 keeps LockSectors away from the zone.
        plan.first = std::min(plan.firstZoneEntries, plan.n);
        plan.ns = 0;
        plan.entryInSector = 0;
    } else {
        // The first chunk only: the sectors from the last chunk's first stay 0.
        plan.ns = k2Sector - plan.s;
        // The kept sectors may hold more entries than the piece has left, hence the minimum.
        plan.count = std::min(kEntriesPerSector * plan.ns - plan.e, pieceEnd);
        return;
    }
    plan.count = pieceEnd - plan.first;
}

// Builds the window in the order first zone, then second, which CopyOut and Update rely on for
// their offsets. Both pointers start out null so that a release after an error touches only locks
// that were obtained.
StatusCode CATLookupTable::LockSectors(CATEntries& entries, LookupPlan& plan, IOTracker& iot)
{
    entries.pCacheTrackerObject = nullptr;
    entries.pCacheTrackerObject2 = nullptr;
    plan.aligned = plan.s;
    if (plan.ns > 0) {
        plan.aligned = alignDown(plan.s, sectorsPerNativeSector);
        // With 8 sectors per native sector, 4 sectors from 14 start at 8 and need 6 + 4 = 10,
        // rounded up to 16. That is more than the natural length of 8, so 64 is asked for.
        const UINT32 alignedLen = roundUp(plan.s - plan.aligned + plan.ns, sectorsPerNativeSector);
        const UINT32 natural = alignedLen > naturalLength(plan.ns) ? 64 : naturalLength(plan.ns);
        TRACE(CLTTraceDebugFlow) << __FILE__ << ":" << __LINE__ << " catSector " << plan.s << " aligned "
                                 << plan.aligned << " len " << plan.ns << " alignedLen " << alignedLen
                                 << " naturalLength " << natural << std::endl;
        const StatusCode status =
            Tracker().LockAndLookupRange(zoneLists[plan.lun][plan.z], plan.aligned, alignedLen,
                                         entries.pCacheTrackerObject, iot, natural, true, true, false, 0);
        if (status.failed()) {
            entries.pCacheTrackerObject = nullptr;
            return status;
        }
        entries.catEntryWindow.add(entries.pCacheTrackerObject->mWindow);
        // The second zone's sectors follow these in the window, so this is the offset at which its
        // piece begins. It stays 0 when the first zone is not read.
        plan.firstWindowBytes = alignedLen * kSectorBytes;
    }
    if (plan.crosses && plan.secondPresent) {
        // The second part begins at sector 0, which is aligned already, so only its length is
        // rounded.
        const UINT32 length = roundUp(plan.s2, sectorsPerNativeSector);
        const StatusCode status =
            Tracker().LockAndLookupRange(zoneLists[plan.lun][plan.z + 1], 0, length, entries.pCacheTrackerObject2, iot,
                                         naturalLength(plan.s2), true, true, false, 0);
        if (status.failed()) {
            entries.pCacheTrackerObject2 = nullptr;
            // The first zone's lock is already held and would otherwise stay so, since the caller
            // gets an error and has nothing to complete.
            ReleaseLocks(entries);
            return status;
        }
        entries.catEntryWindow.add(entries.pCacheTrackerObject2->mWindow);
    }
    return StatusCode::Success;
}

// Works with one lock, two or none, and clears the pointers so that a second call does not unlock
// a range twice. The window is emptied too, as it refers to the ranges just given up.
void CATLookupTable::ReleaseLocks(CATEntries& entries)
{
    if (entries.pCacheTrackerObject != nullptr) {
        Tracker().UnlockRange(entries.pCacheTrackerObject, false);
        entries.pCacheTrackerObject = nullptr;
    }
    if (entries.pCacheTrackerObject2 != nullptr) {
        Tracker().UnlockRange(entries.pCacheTrackerObject2, false);
        entries.pCacheTrackerObject2 = nullptr;
    }
    entries.catEntryWindow.Reset();
}

// Copies the pieces and records where they came from. firstCATEntry (in the caller's buffer) and
// catEntryOffset (in the window) must name the same entry, because Update copies back from one to
// the other.
void CATLookupTable::CopyOut(CATEntries& entries, const LookupPlan& plan)
{
    entries.catEntryOffset = kEntriesPerSector * (plan.s - plan.aligned) + plan.entryInSector;
    UINT32 copied = plan.ns > 0 ? plan.count : 0;
    if (copied > 0) {
        const UINT32 offset = kSectorBytes * (plan.s - plan.aligned) + CATEntry::kBytes * plan.entryInSector;
        CopyPiece(entries, plan.first, copied, offset);
    }
    // With no first piece, the buffer range starts at the second zone's entries. catEntryOffset is
    // 0 then, as the window holds that zone alone.
    entries.firstCATEntry = copied > 0 ? plan.first : plan.firstZoneEntries;
    if (plan.crosses && plan.secondPresent) {
        // What is left of the n entries once the first zone has had its share.
        const UINT32 secondCount = plan.n - plan.firstZoneEntries;
        CopyPiece(entries, plan.firstZoneEntries, secondCount, plan.firstWindowBytes);
        copied = plan.firstZoneEntries + secondCount - entries.firstCATEntry;
    }
    entries.numCATEntries = copied;
}

void CATLookupTable::CopyPiece(CATEntries& entries, UINT32 first, UINT32 count, UINT32 windowOffset)
{
    CatSectorCursor(entries, windowOffset).CopyOut(&entries.Entry(first), count);
}

// Needs rCLTLock held, as it changes the zone list. The new zone has no cleaned sectors yet; on
// the write path PreparePart sees to that next.
StatusCode CATLookupTable::CreateCATZone(UINT32 lun, UINT32 zoneIndex, IOTracker& iot)
{
    UINT32 zone = 0;
    const StatusCode allocated = ZoneManager::GetInstance()->AllocateMetadataZone(zone, iot, false);
    if (allocated.failed()) {
        TRACE(CLTTraceErrorFlow) << "Error: Creating a new CAT zone failed" << std::endl;
        return allocated;
    }
    // The slot is filled before WriteZoneListSlot, which writes the sector straight from the
    // image.
    zoneLists[lun][zoneIndex] = zone;
    StatusCode status = SetCATZoneOwner(zone, lun, zoneIndex, iot);
    if (status.ok()) {
        status = WriteZoneListSlot(lun, zoneIndex, iot);
    }
    if (status.failed()) {
        // Neither the zone list nor the zone's allocation outlives the failure.
        zoneLists[lun][zoneIndex] = 0;
        (void)ZoneManager::GetInstance()->DeallocateZone(zone, iot); // the creation's failure is the result
        return status;
    }
    const UINT64 firstLba = static_cast<UINT64>(zoneIndex) * clustersPerCATZone * sectorsPerCluster;
    const UINT64 nextLba = firstLba + static_cast<UINT64>(clustersPerCATZone) * sectorsPerCluster;
    std::ostringstream text;
    text << "CLT: created CAT zone " << zoneIndex << "(ZN:" << zone << ") for LUN " << lun << " (covers LBA range "
         << HexPrint{firstLba, 4} << " - " << HexPrint{nextLba - 1, 4} << ")";
    if (EventLogManager* log = systemEventLogs().eventLog; log != nullptr) {
        log->PostEvent(text);
    }
    return StatusCode::Success;
}

// Records the zone's index in its LUN and the LUN. MarkCATZones writes the same record for zones
// that lack it.
StatusCode CATLookupTable::SetCATZoneOwner(UINT32 zone, UINT32 lun, UINT32 zoneIndex, IOTracker& iot)
{
    RecoveryBlock::_ZISRecovery::_ZoneOwnership owner{};
    owner.owner.Set(RecoveryBlock::_ZISRecovery::_ZoneOwnership::CATM);
    owner.words[0].Set(zoneIndex);
    owner.words[1].Set(lun);
    return ZoneManager::GetInstance()->SetZoneOwnership(zone, owner, iot);
}

StatusCode CATLookupTable::WriteZoneListSlot(UINT32 lun, UINT32 zoneIndex, IOTracker& iot)
{
    // The slot's distance from the start of the image is also its place in the area on disk, so
    // the sectors around it can be written alone. A slot at byte 1030 lies in sector 2, and one
    // sector is written; the second bound covers a slot that reaches into the next sector.
    const auto offset = static_cast<UINT32>(reinterpret_cast<UINT8*>(&zoneLists[lun][zoneIndex]) - catZoneInfoData);
    const UINT32 sector = offset / kSectorBytes;
    const UINT32 lastSector = (offset + sizeof(UINT32) - 1) / kSectorBytes;
    return WriteCATZoneInfoData(catZoneInfoData + sector * kSectorBytes, lastSector - sector + 1, iot);
}

// Creates the missing CAT zones of LUNs 0 to lastLun without initialising their chunks. A failure
// does not stop it: the remaining zones are still tried, and the first error is returned.
StatusCode CATLookupTable::EnsureLUNsInit(UINT32 lastLun)
{
    if (lastLun >= catNeighbours().MaxLuns() || lastLun >= MAX_LUNS) {
        return StatusCode::InternalError;
    }
    StatusCode first = StatusCode::Success;
    ReentrantLockObject::LockInstance hold(&rCLTLock);
    // The pointer is tested again for each LUN because the lock is dropped inside the loop and the
    // image may be gone afterwards.
    for (UINT32 lun = 0; lun <= lastLun && catZoneInfoData != nullptr; ++lun) {
        const UINT32 zones = std::min(NumberOfZones(lun), maxCATZones);
        for (UINT32 zoneIndex = 0; zoneIndex < zones; ++zoneIndex) {
            if (zoneLists[lun][zoneIndex] != 0) {
                continue;
            }
            IOTracker iot(IOTracker::WRITE);
            const StatusCode status = commitAfter(iot, CreateCATZone(lun, zoneIndex, iot));
            if (first.ok()) {
                first = status;
            }
            // Host lookups go on meanwhile.
            rCLTLock.LockRelease();
            vx::taskDelay(1);
            rCLTLock.Lock();
        }
    }
    return first;
}

// Returns false, with zone untouched, when no CAT zone covers the address yet. It creates nothing.
bool CATLookupTable::CltZoneForHlba(UINT32 lun, UINT64 hlba, UINT32& zone)
{
    IXO_ASSERT("lun < MAX_LUNS", lun < MAX_LUNS);
    if (lun > catNeighbours().HighestLun() || catZoneInfoData == nullptr) {
        return false;
    }
    const UINT64 zoneIndex = hlba / sectorsPerCluster / clustersPerCATZone;
    if (zoneIndex >= maxCATZones || zoneLists[lun][zoneIndex] == 0) {
        return false;
    }
    zone = zoneLists[lun][zoneIndex];
    return true;
}

// sectorCount must be at least 1, or the last sector would come before the first.
bool CATLookupTable::IsChunkInitialized(UINT32 lun, UINT32 firstSector, UINT32 sectorCount, UINT32 zoneIndex)
{
    return SectorsInitialized(lun, zoneIndex, firstSector, firstSector + sectorCount - 1);
}

// A diagnostic check: details go to the console before the assertion, so that they are out even if
// it stops the program.
void CATLookupTable::AssertEntryZoneValid(const CATEntry& entry, const char* from, UINT32 index, UINT32 lun,
                                          UINT64 hlba, UINT32 numSectors)
{
    // Finishes the line that the caller has begun on the stream, so both messages end with the
    // same details.
    const auto where = [&](std::ostream& os) -> std::ostream& {
        return os << " for CAT entry " << entry << " from " << from << " index " << index << " (if known: LUN " << lun
                  << " HLBA " << hlba << " numSectors " << numSectors << ")" << std::endl;
    };
    unsigned long zone = entry.GetZoneNumber();
    IOTracker iot(IOTracker::READ);
    const StatusCode valid = ZoneManager::GetInstance()->CheckZoneValid(zone, iot);
    if (valid.failed()) {
        where(std::cout << "CAT entry zone validity check failed on zone " << zone << " with " << valid);
        IXO_ASSERT("CheckZoneValid", valid.ok());
    }
    // Clusters are numbered from 0 within a zone, so a number equal to the clusters per zone is
    // already out of range.
    if (entry.GetClusterNumber() >= mZoneSize / mClusterSize) {
        where(std::cout << "CAT entry had bad cluster number " << entry.GetClusterNumber());
        IXO_ASSERT("cluster number < zone size / cluster size", false);
    }
}
