// The CAT lookup table's checks: Validate, on the header sector the load
// has just read, and the two consistency checks the developer console and
// the system's load and unload run. The external check walks every
// initialised CAT chunk of every LUN through the zone metadata cache and
// reconciles the entries with the cluster allocator; the internal check
// compares the CAT sectors the cache holds with the disk.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kSectorBytes = 512;
// Versions at which Validate branches: 1 is lifted to 2 without a checksum test, 2 to 4 go
// straight to the upgrade, and 5 has its header image rebuilt first.
constexpr UINT16 kVersionOne = 1;
constexpr UINT16 kVersionTwo = 2;
constexpr UINT16 kVersionFive = 5;
// The external check rests one tick after this many sectors.
constexpr UINT32 kSectorsPerRest = 96;
// ... and notes the LBA reached every this many chunks.
constexpr UINT32 kChunksPerLbaNote = 5;

// The entry's hash key and its tick, as the messages print them.
UINT16 hashValue(const CATEntry& entry)
{
    // The tick is shifted above the key's byte: key 3 with tick 2 gives 3 + 256 * 2 = 515.
    return static_cast<UINT16>(entry.GetHashKey() + 256 * entry.GetScavengerTick());
}

// Both checks ask this of mapped entries only: the external one after testing for a non-zero zone,
// the internal one after IsUnmapped. An unallocated entry's key is not judged.
bool goodHash(const CATEntry& entry)
{
    return entry.GetHashKey() == CATEntry::Allocated || entry.GetHashKey() == CATEntry::MovedByDcm;
}

// A check's first fault, kept however many follow.
class FirstFault {
public:
    // Recording a success changes nothing, and a second failure is dropped: after CLT_BadHash and
    // then CLT_InvalidRecord the result stays CLT_BadHash. Counting errors is left to the caller.
    void Record(StatusCode status)
    {
        if (mResult.ok() && status.failed()) {
            mResult = status;
        }
    }
    StatusCode Result() const { return mResult; }

private:
    StatusCode mResult = StatusCode::Success;
};

} // namespace

// Tests identity first, then the checksum, then the need for an upgrade, and returns at the first
// failure. When an upgrade is due, the result is that of upgradeZone0metadata, so Success then
// means that the LUN areas have been converted too.
StatusCode CATLookupTable::Validate()
{
    CATZoneInfoHeader& header = Header();
    if (std::memcmp(header.signature, signature, kSignatureBytes) != 0) {
        return StatusCode::BadSignature;
    }
    // The area behind the header holds one LUN area per LUN, so a pack written for another count
    // does not match this build's layout; it is refused, not converted.
    if (header.maxLuns != MAX_LUNS) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "Error: CLT: mismatched LUN topology, pack max = " << header.maxLuns << " build max = " << MAX_LUNS
            << std::endl;
        return StatusCode::LayoutMismatch;
    }
    // Has to stay ahead of CheckHeaderCRC, the first step here to compute a checksum.
    InitCRC();
    // LiftVersionOne sets the version in memory to 2, so the same call then meets the range test
    // below and goes on to the upgrade.
    if (header.version == kVersionOne) {
        LiftVersionOne();
    } else if (const StatusCode status = CheckHeaderCRC(); status.failed()) {
        return status;
    }
    TRACE(CLTTraceAllInfo) << " pCATZoneInfoHeader->chunksPerZone is " << header.chunksPerZone << std::endl;
    if (header.version == kVersionFive) {
        TRACE(CLTTraceAllInfo) << "Starting to copy CATM header " << std::endl;
        (void)CopyHeaders(); // it only rebuilds the image, and cannot fail
        return upgradeZone0metadata();
    }
    // The mark is tested as well as the version because phase one writes the current version
    // together with it. After an interruption the version alone would look finished, and the LUN
    // areas would be used unconverted.
    if ((header.version >= kVersionTwo && header.version < kVersionFive) ||
        (header.flags & CATZoneInfoHeader::CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS) != 0) {
        TRACE(CLTTraceAllInfo) << "We need to go through the CLT upgrade now" << std::endl;
        return upgradeZone0metadata();
    }
    return StatusCode::Success;
}

// The version changes in memory whatever becomes of the write, since Validate picks its next step
// from it. The header sector and the version in the zone-0 directory share one transaction, so
// that they change together.
void CATLookupTable::LiftVersionOne()
{
    std::ostringstream text;
    // The event names the current version although the header is only set to 2, because Validate
    // carries on to the full upgrade right after this step.
    text << "CLT: update version number from " << kVersionOne << " to " << kZone0Version;
    PostCltEvent(text);
    CATZoneInfoHeader& header = Header();
    IOTracker iot(IOTracker::WRITE);
    header.version = kVersionTwo;
    // CheckHeaderCRC takes its checksum over this many bytes, so the size is set before the header
    // is written.
    header.size = CATZoneInfoHeader::kDefinedBytes;
    // Unwritten, the next load finds version 1 and lifts it again; the
    // upgrade that follows rewrites the whole header either way.
    (void)WriteCATZoneHeaderData(iot);
    (void)Zone0InfoTable::GetInstance().UpdateVersionNumber(zone0Index, kVersionTwo, iot);
    (void)iot.commit();
}

// Compares the stored checksum with one taken over the first header.size bytes. The size test must
// come before GetCRC, which would otherwise read beyond the sector. On either outcome the header
// is left as it was found.
StatusCode CATLookupTable::CheckHeaderCRC()
{
    CATZoneInfoHeader& header = Header();
    // A size beyond the sector is no header's: the checksum cannot match.
    if (header.size > kHeaderBytes) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "CLT: BAD checksum, header size " << header.size << std::endl;
        return StatusCode::BadMetadataCRC;
    }
    const UINT32 stored = header.CRC;
    // The field counts as zero in its own checksum, so it is cleared for the calculation and put
    // back at once, before either return.
    header.CRC = 0;
    const UINT32 computed = GetCRC(&header, header.size);
    header.CRC = stored;
    if (computed != stored) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "CLT: BAD checksum, actual " << HexPrint{computed, 2} << " stored " << HexPrint{stored, 2} << std::endl;
        return StatusCode::BadMetadataCRC;
    }
    TRACE(CLTTraceAllInfo) << "CLT: GOOD checksum, actual " << HexPrint{computed, 2} << " stored "
                           << HexPrint{stored, 2} << std::endl;
    return StatusCode::Success;
}

namespace {

// One run of the external check: its counts, its first fault and the zone
// last found valid, which spares a zone-table lookup for runs of entries in
// one zone.
class ExternalCheck {
public:
    // One factor of the span is widened first because the product can pass 32 bits: 2048 sectors a
    // cluster times 4194304 clusters is 2^33.
    ExternalCheck(CATLookupTable& table, std::ostream& os)
        : mTable(table), mOs(os), mZones(*ZoneManager::GetInstance()), mCache(*table.pMetaDataTracker),
          mZoneSpan(UINT64{table.sectorsPerCluster} * table.clustersPerCATZone)
    {
    }

    // False when the error limit ended the check.
    bool CheckLun(UINT32 lun);
    // For a run that reached the last LUN; after an abort the number of allocated entries is
    // partial and would not compare.
    void Summary();
    StatusCode Result() const { return mFault.Result(); }

private:
    // The CAT zone at `index` of the LUN from `lba` on; false when the
    // error limit ended the check.
    bool CheckCatZone(UINT32 lun, UINT32 index, UINT32 zone, UINT64& lba);
    bool ChunkInitialized(UINT32 lun, UINT32 index, UINT32 sector) const;
    // One group of sectors looked up and its entries checked.
    void CheckGroup(UINT32 zone, UINT32 sector, UINT64 lba);
    void CheckEntry(const CATEntry& entry, UINT64 lba);
    // A limit of 10 lets ten errors pass and trips on the eleventh.
    bool OverLimit() const { return mErrored > mTable.maxCATMerror; }

    CATLookupTable& mTable;
    std::ostream& mOs;
    ZoneManager& mZones;
    ZoneMetaDataTracker& mCache;
    // Host sectors whose entries one CAT zone holds.
    const UINT64 mZoneSpan;
    FirstFault mFault;
    // Zero while no zone is known to be good. A run of entries in zone 7 costs one CheckZoneValid
    // call: the first sets this to 7 and the others match it.
    UINT32 mValidZone = 0;
    // Faulty entries plus groups that could not be read; an entry with several faults adds one.
    UINT32 mErrored = 0;
    // Counts entries, for Summary to set against the allocator's own cluster counts.
    UINT32 mAllocated = 0;
};

// Walks the LUN by host LBA rather than by list index, so that messages can name the address. The
// loop has no step of its own: an unassigned zone adds mZoneSpan here, and CheckCatZone moves lba
// on through its reference.
bool ExternalCheck::CheckLun(UINT32 lun)
{
    const UINT64 end = mTable.Header().MaxLba(lun);
    for (UINT64 lba = 0; lba < end;) {
        // With a span of 8192 sectors, LBA 16384 gives index 2.
        const UINT64 index = lba / mZoneSpan;
        // Nothing of the LUN lies beyond its zone list.
        if (index >= mTable.maxCATZones) {
            return true;
        }
        const UINT32 zone = mTable.zoneLists[lun][index];
        if (zone == 0) {
            // Near the top of the 64-bit range the sum would wrap to a small LBA and the walk
            // would begin again, so a wrap is taken as the end of the LUN.
            if (lba + mZoneSpan < lba) {
                return true;
            }
            lba += mZoneSpan;
            continue;
        }
        {
            IOTracker iot(IOTracker::READ);
            // An invalid zone ends this LUN but not the check: true lets the next LUN go on. The
            // fault is recorded, yet adds nothing towards the error limit.
            if (const StatusCode status = mZones.CheckZoneValid(zone, iot); status.failed()) {
                mOs << "Error: CLT zone entry " << index << " set to invalid zone " << zone
                    << " LBA = " << HexPrint{lba, 4} << std::endl;
                mFault.Record(status);
                return true;
            }
        }
        mOs << "LUN#" << mTable.Header().lunInfo[lun].lunNumber << " CLT#" << index << " checking zone " << zone
            << " LBA = " << HexPrint{lba, 4} << " " << std::endl;
        if (!CheckCatZone(lun, static_cast<UINT32>(index), zone, lba)) {
            return false;
        }
    }
    return true;
}

// The chunks of all the LUN's CAT zones are numbered in one sequence and kept as bits in 32-bit
// words. With 100 chunks a zone, chunk 5 of index 2 is bit 205, which is bit 13 of word 6. A
// number past the last zone's chunks counts as uninitialised, which keeps the read inside the
// bitmap.
bool ExternalCheck::ChunkInitialized(UINT32 lun, UINT32 index, UINT32 sector) const
{
    // The chunk as the lookup numbers it.
    const UINT64 bit = UINT64{index} * CATLookupTable::chunksPerZone + sector / CATLookupTable::numberOfSectorsPerChunk;
    if (bit >= UINT64{CATLookupTable::chunksPerZone} * mTable.maxCATZones) {
        return false;
    }
    return (mTable.chunkBitmaps[lun][bit / 32] >> (bit % 32) & 1) != 0;
}

// Goes through the zone chunk by chunk, and through each initialised chunk in groups of
// sectorsPerNativeSector. The caller's lba is kept in step with the sector reached, so each group
// is checked against the host address it maps.
bool ExternalCheck::CheckCatZone(UINT32 lun, UINT32 index, UINT32 zone, UINT64& lba)
{
    const UINT32 chunkSectors = CATLookupTable::numberOfSectorsPerChunk;
    const UINT32 groupSectors = CATLookupTable::sectorsPerNativeSector;
    const UINT64 sectorLbas = UINT64{mTable.entriesPerSector} * mTable.sectorsPerCluster;
    UINT32 chunksChecked = 0;
    for (UINT32 sector = 0; sector < mTable.sectorsPerCATZone; sector += chunkSectors) {
        // The last chunk may be short: with 1000 sectors in chunks of 128, the eighth chunk starts
        // at 896 and has 104.
        const UINT32 sectors = std::min(chunkSectors, mTable.sectorsPerCATZone - sector);
        // An uninitialised chunk is not read, but lba still moves past it, or the chunks after it
        // would be reported at the wrong addresses. With 64 entries a sector and 128 host sectors
        // a cluster, 128 sectors skipped add 128 * 8192 = 1048576.
        if (!ChunkInitialized(lun, index, sector)) {
            lba += sectors * sectorLbas;
            continue;
        }
        {
            // The whole chunk in the cache at once rather than group by group.
            IOTracker iot(IOTracker::READ);
            CacheTrackerObject* cto = nullptr;
            // A failure is not reported here, since CheckGroup looks the same sectors up again and
            // records it. The range is unlocked at once, so that the chunk is not held through the
            // rests below.
            if (mCache.LockAndLookupRange(zone, sector, sectors, cto, iot, 0, true, true, false, 0).ok()) {
                mCache.UnlockRange(cto, false);
            }
        }
        if (chunksChecked != 0) {
            mOs << ":" << std::flush;
            // The counter holds the chunks already checked in this zone, so the address is noted
            // before the sixth, the eleventh and so on.
            if (chunksChecked % kChunksPerLbaNote == 0) {
                mOs << "lba=" << HexPrint{lba, 4} << std::endl;
            }
        }
        ++chunksChecked;
        for (UINT32 done = 0; done < sectors; done += groupSectors) {
            // A chunk's first group has a rest before it too, as done is then 0; with groups of 8
            // sectors the next ones come at 96 and 192.
            if (done % kSectorsPerRest == 0) {
                mOs << "." << std::flush;
                (void)vx::taskDelay(1); // a rest for host I/O, however long it lasts
            }
            CheckGroup(zone, sector + done, lba);
            const UINT64 next = lba + groupSectors * sectorLbas;
            if (next < lba) {
                mOs << " COMPLETE" << std::endl;
                lba = next;
                return true;
            }
            lba = next;
            // Tested once a group, after CheckGroup has released its lock, so a group is reported
            // in full even when the limit is passed in the middle of it.
            if (OverLimit()) {
                mOs << std::endl << " Aborted - error count exceeds " << mTable.maxCATMerror << std::endl;
                return false;
            }
        }
    }
    mOs << " COMPLETE" << std::endl;
    return true;
}

// Holds the range lock from the lookup to the last entry, then releases it. A group that cannot be
// looked up or copied counts as one error, however many entries it has.
void ExternalCheck::CheckGroup(UINT32 zone, UINT32 sector, UINT64 lba)
{
    const UINT32 sectors = CATLookupTable::sectorsPerNativeSector;
    IOTracker iot(IOTracker::READ);
    CacheTrackerObject* cto = nullptr;
    const StatusCode status = mCache.LockAndLookupRange(zone, sector, sectors, cto, iot, 0, true, true, false, 0);
    if (status.failed()) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "extConstCheck: failed to read zone " << zone << " offset " << sector << " (status = " << status << ")"
            << std::endl;
        mFault.Record(status);
        ++mErrored;
        return;
    }
    std::unique_ptr<UINT8[]> bytes(new UINT8[sectors * kSectorBytes]);
    DataBuffer copy{sectors * kSectorBytes, bytes.get()};
    // The entries are judged under the range lock, which keeps host
    // lookups of the sectors waiting for one group at most.
    const StatusCode read = cto->mWindow.Read(copy);
    if (read.failed()) {
        mFault.Record(read);
        ++mErrored;
    }
    // A failed copy skips the loop through its condition instead of returning early, so that the
    // range is still unlocked below.
    for (UINT32 s = 0; read.ok() && s < sectors; ++s) {
        for (UINT32 e = 0; e < mTable.entriesPerSector; ++e) {
            CATEntry entry;
            // Entries are packed from the start of each sector and never cross into the next,
            // hence an offset made of the sector's start plus e entries.
            std::memcpy(entry.bytes, bytes.get() + s * kSectorBytes + e * CATEntry::kBytes, CATEntry::kBytes);
            // Each entry maps one cluster. With 64 entries a sector and 128 host sectors a
            // cluster, entry 3 of sector 1 stands for lba + (64 + 3) * 128 = lba + 8576.
            CheckEntry(entry, lba + (UINT64{s} * mTable.entriesPerSector + e) * mTable.sectorsPerCluster);
        }
    }
    mCache.UnlockRange(cto, false);
}

// The tests do not stop at the first fault: one entry can print several messages, while FirstFault
// keeps the earliest status of the run.
void ExternalCheck::CheckEntry(const CATEntry& entry, UINT64 lba)
{
    const UINT32 zone = entry.GetZoneNumber();
    const UINT32 cluster = entry.GetClusterNumber();
    bool faulty = false;
    // A bad zone is not remembered, so the next entry that names it is looked up and reported
    // again at its own LBA.
    if (zone != mValidZone) {
        IOTracker iot(IOTracker::READ);
        if (const StatusCode status = mZones.CheckZoneValid(zone, iot); status.ok()) {
            mValidZone = zone;
        } else {
            mOs << std::endl
                << " CLT entry bad zone value (CLT entry for LBA = " << HexPrint{lba, 4} << " zoneNumber = " << zone
                << ")" << std::endl;
            mValidZone = 0;
            mFault.Record(status);
            faulty = true;
        }
    }
    // Zone 0 marks an unallocated entry, whose cluster number must then be 0 as well.
    if (zone == 0 && cluster != 0) {
        mOs << std::endl
            << " Unallocated CLT entry with invalid cluster number (CLT entry for LBA = " << HexPrint{lba, 4}
            << " zoneNumber = " << zone << " clusterNumber = " << HexPrint{cluster, 2} << ")" << std::endl;
        mFault.Record(StatusCode::CLT_InvalidRecord);
        faulty = true;
    }
    if (zone != 0) {
        bool allocated = false;
        IOTracker iot(IOTracker::READ);
        // Gives two answers: the status tells whether the allocator recognises the cluster, and
        // allocated is looked at only when it does.
        const StatusCode state = mTable.pClusterManager->GetClusterState(zone, cluster, allocated, iot);
        if (state.failed()) {
            mOs << std::endl
                << " CLT entry using cluster unrecognized by CM (CLT entry for LBA = " << HexPrint{lba, 4}
                << " zoneNumber = " << zone << " clusterNumber = " << HexPrint{cluster, 2} << ")"
                << " error: " << state << std::endl;
            mFault.Record(state);
            faulty = true;
        } else if (!allocated) {
            mOs << std::endl
                << " CLT entry using cluster not allocated by CM (CLT entry for LBA = " << HexPrint{lba, 4}
                << " zoneNumber = " << zone << " clusterNumber = " << HexPrint{cluster, 2} << ")" << std::endl;
            mFault.Record(StatusCode::CLT_InvalidRecord);
            faulty = true;
        }
        bool hashIsResult = false;
        if (!goodHash(entry)) {
            mOs << std::endl
                << " CLT entry bad hash value (CLT entry for LBA = " << HexPrint{lba, 4} << " zoneNumber = " << zone
                << " clusterNumber = " << HexPrint{cluster, 2} << " hash = " << hashValue(entry) << ")" << std::endl;
            hashIsResult = mFault.Result().ok();
            mFault.Record(StatusCode::CLT_BadHash);
            faulty = true;
        }
        if (state.ok() && allocated && !hashIsResult) {
            ++mAllocated;
        }
    }
    // Raised once here rather than at each message, so that the limit applies to entries and not
    // to messages.
    if (faulty) {
        ++mErrored;
    }
}

// Sets the entries counted against the clusters allocated in the bulk and transaction pools
// together. A difference prints a warning only; the check's status stays as it was.
void ExternalCheck::Summary()
{
    const UINT64 inCm = mTable.pClusterManager->GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL) +
                        mTable.pClusterManager->GetAllocatedClusterCount(ClusterManager::CM_TRANS_POOL);
    mOs << "Allocated entries in CLT: " << HexPrint{mAllocated, 2} << " errored CLT entries: " << mErrored << std::endl;
    mOs << "Allocated clusters in CM: " << HexPrint{inCm, 4} << std::endl;
    if (inCm != mAllocated) {
        mOs << "**** WARNING: Allocated cluster count mismatch between CATM and CM ****" << std::endl;
    }
}

} // namespace

namespace {

// One cached range of a CAT zone as the internal check found it.
struct CachedRange {
    // In sectors from the start of the zone; CheckRange multiplies it by 512 for the disk read.
    UINT64 base;
    UINT32 sectors;
    // Serves only the message about a difference between cache and disk.
    UINT64 storeOffset;
};

// The zone's cached ranges in the cache's order, up to the first that is
// going or holds no data.
std::vector<CachedRange> cachedRanges(ZoneMetaDataTracker& cache, UINT32 zone)
{
    std::vector<CachedRange> ranges;
    // The hold lasts until the function returns. The ranges are copied out as plain values, so the
    // checks can take range locks and read the disk without it, and must allow for a range that
    // has gone since.
    CacheRangeTracker::SetHold hold(cache, zone);
    for (CacheRangeTracker::CacheRangeObject& cro : hold.Set().mCroList) {
        if (cro.mDeleted || cro.pStore == nullptr) {
            break;
        }
        ranges.push_back({cro.GetRangeBase(), cro.mCoveredLength,
                          cro.StoreOffsetOf(cro.GetRangeBase(), CacheRangeTracker::kElementSize)});
    }
    return ranges;
}

// One run of the internal check: its first fault and its error count.
class InternalCheck {
public:
    // Takes the same zone manager and metadata cache as the external check, but keeps no last
    // valid zone: each entry's zone is looked up anew.
    InternalCheck(CATLookupTable& table, std::ostream& os)
        : mTable(table), mOs(os), mZones(*ZoneManager::GetInstance()), mCache(*table.pMetaDataTracker)
    {
    }

    // False when the error limit ended the check.
    bool CheckLun(UINT32 lun);
    StatusCode Result() const { return mFault.Result(); }

private:
    // False only when the error limit ended the check; a range that cannot be read gives true, and
    // the next one follows.
    bool CheckRange(UINT32 lun, UINT32 index, UINT32 zone, const CachedRange& range);
    // The cached copy, under the range lock, which waits out a writer
    // that holds the range; false when the range cannot be looked up.
    bool ReadCached(UINT32 zone, const CachedRange& range, UINT8* bytes);
    bool CheckEntries(UINT32 lun, UINT32 index, const CachedRange& range, const UINT8* bytes);
    void CheckEntry(const CATEntry& entry, UINT32 at);
    // Called for each fault, so one entry can add several: a bad hash on an unallocated cluster
    // adds two here, but one in the external check.
    void Count() { ++mErrors; }
    // Once the count exceeds the limit: the notice, and true.
    bool Aborted()
    {
        // The count has to pass the limit, not just reach it; with a limit of 0 the first error
        // ends the check.
        if (mErrors <= mTable.maxCATMerror) {
            return false;
        }
        mOs << std::endl << "Aborted - error count exceeds " << mTable.maxCATMerror << std::endl;
        return true;
    }

    CATLookupTable& mTable;
    std::ostream& mOs;
    ZoneManager& mZones;
    ZoneMetaDataTracker& mCache;
    FirstFault mFault;
    UINT32 mErrors = 0;
};

// Goes by list index up to maxCATZones and not numberOfZones, so that an entry left beyond the
// recorded count is found as well.
bool InternalCheck::CheckLun(UINT32 lun)
{
    const CATLunInfo& record = mTable.Header().lunInfo[lun];
    for (UINT32 index = 0; index < mTable.maxCATZones; ++index) {
        const UINT32 zone = mTable.zoneLists[lun][index];
        if (zone == 0) {
            continue;
        }
        // Indexes run below the count.
        if (index >= record.numberOfZones) {
            mOs << "Error: LUN " << lun << " CLT zone entry " << index << " greater than numberOfzones "
                << record.numberOfZones << std::endl;
        }
        {
            IOTracker iot(IOTracker::READ);
            // As in the external check, an invalid zone ends this LUN only, with its status
            // recorded.
            if (const StatusCode status = mZones.CheckZoneValid(zone, iot); status.failed()) {
                mOs << "Error: LUN " << record.lunNumber << " CLT zone entry " << index << " set to invalid zone "
                    << zone << std::endl;
                mFault.Record(status);
                return true;
            }
        }
        const std::vector<CachedRange> ranges = cachedRanges(mCache, zone);
        // With nothing of the zone in the cache there is nothing to compare, and no line is
        // printed for it.
        if (ranges.empty()) {
            continue;
        }
        mOs << "LUN#" << record.lunNumber << " CLT#" << index << " checking zone " << zone;
        for (const CachedRange& range : ranges) {
            // Read again before each range, so a flag raised during the check stops the zone at
            // its next range.
            if (LockObjectBase::bypass) {
                break;
            }
            if (!CheckRange(lun, index, zone, range)) {
                return false;
            }
        }
        mOs << " COMPLETE" << std::endl;
    }
    return true;
}

// The caller's buffer must have room for range.sectors * 512 bytes. It is filled before the
// unlock, so it stays valid whatever the cache does with the range afterwards.
bool InternalCheck::ReadCached(UINT32 zone, const CachedRange& range, UINT8* bytes)
{
    IOTracker iot(IOTracker::READ);
    CacheTrackerObject* cto = nullptr;
    if (mCache.LockAndLookupRange(zone, range.base, range.sectors, cto, iot, 0, true, true, false, 0).failed()) {
        return false;
    }
    DataBuffer copy{range.sectors * kSectorBytes, bytes};
    const bool read = cto->mWindow.Read(copy).ok();
    // Reached when the copy failed too, so that each successful lookup is matched by one unlock.
    mCache.UnlockRange(cto, false);
    return read;
}

// Reads the range twice, from the cache and then from the zone itself, compares the two byte by
// byte, and has the entries of the disk copy checked.
bool InternalCheck::CheckRange(UINT32 lun, UINT32 index, UINT32 zone, const CachedRange& range)
{
    const UINT32 bytes = range.sectors * kSectorBytes;
    const UINT64 start = range.base * kSectorBytes;
    std::vector<UINT8> cached(bytes);
    // The list of ranges was taken earlier, so one may no longer be available; it is passed over
    // without a message.
    if (!ReadCached(zone, range, cached.data())) {
        return true;
    }
    std::vector<UINT8> disk(bytes);
    {
        DataWindow window(bytes, 0, bytes);
        IOTracker iot(IOTracker::READ);
        StatusCode status =
            mZones.ReadData(zone, static_cast<unsigned long>(start), window, iot, ZoneManager::ZMIOUnchecked);
        DataBuffer copy{bytes, disk.data()};
        if (status.ok()) {
            status = window.Read(copy);
        }
        // A failed disk read is recorded but not counted towards the limit, and ends this range
        // only.
        if (status.failed()) {
            mOs << " ERROR: reading CAT entries failed" << std::endl;
            mFault.Record(status);
            return true;
        }
    }
    // The whole range yields one message and one status, however many bytes differ. The difference
    // is not counted as an error, and the entries are checked all the same.
    if (cached != disk) {
        mOs << " ERROR CAT entries on disk != cache (zone,rangestart,offset,size)=(" << zone << ","
            << HexPrint{start, 2} << "," << range.storeOffset << "," << bytes << ")"
            << " ERROR: cache != disk" << std::endl
            << "DISK COPY" << std::endl
            << "CACHE COPY" << std::endl;
        mFault.Record(StatusCode::CLT_CachedDataNotConsistent);
    }
    return CheckEntries(lun, index, range, disk.data());
}

// Steps through the range by byte offset, one entry at a time, and ends early at the first
// uninitialised chunk or when the limit is passed.
bool InternalCheck::CheckEntries(UINT32 lun, UINT32 index, const CachedRange& range, const UINT8* bytes)
{
    const UINT32 size = range.sectors * kSectorBytes;
    const UINT32 entryRoom = mTable.entriesPerSector * CATEntry::kBytes;
    for (UINT32 at = 0; at < size;) {
        CATEntry entry;
        std::memcpy(entry.bytes, bytes + at, CATEntry::kBytes);
        CheckEntry(entry, at);
        at += CATEntry::kBytes;
        // Skips the unused tail of a sector. If 85 entries of 6 bytes took 510 bytes, offset 510
        // would move to 512. When the entries fill the sector exactly, the remainder is never
        // equal to entryRoom and nothing is skipped.
        if (at % kSectorBytes == entryRoom) {
            at += kSectorBytes - entryRoom;
        }
        // The chunk as the lookup numbers it.
        const UINT64 sector = range.base + at / kSectorBytes;
        const UINT64 chunk = sector / CATLookupTable::numberOfSectorsPerChunk;
        const UINT64 bit = UINT64{index} * CATLookupTable::chunksPerZone + chunk;
        // Looks ahead to the entry the next pass would read. Testing at < size first keeps the
        // bitmap from being asked about the sector after the range. An uninitialised chunk is no
        // fault, so the result is true and the next range follows.
        if (at < size && (mTable.chunkBitmaps[lun][bit / 32] >> (bit % 32) & 1) == 0) {
            mOs << " Reached uninitialized section of CLT (catZone,currentOffset,rgnOffset)=(" << index << ","
                << HexPrint{range.base * kSectorBytes + at, 2} << "," << chunk << ")" << std::endl;
            return true;
        }
        // Tested after each entry, where the external check tests after each group.
        if (Aborted()) {
            return false;
        }
    }
    return true;
}

// Has no LBA to print: the index in its messages is the byte offset within the range, not the
// entry's number.
void InternalCheck::CheckEntry(const CATEntry& entry, UINT32 at)
{
    const UINT32 zone = entry.GetZoneNumber();
    const UINT32 cluster = entry.GetClusterNumber();
    {
        IOTracker iot(IOTracker::READ);
        if (const StatusCode status = mZones.CheckZoneValid(zone, iot); status.failed()) {
            mOs << " CLT entry bad zone value (index = " << at << " zoneNumber = " << zone << ")" << std::endl;
            Count();
            mFault.Record(status);
        }
    }
    // An unmapped entry carries no key to judge, hence the test before goodHash.
    if (!entry.IsUnmapped() && !goodHash(entry)) {
        mOs << " CLT entry bad hash value (index = " << at << " hash = " << hashValue(entry) << ")" << std::endl;
        Count();
        mFault.Record(StatusCode::CLT_BadHash);
    }
    if (zone == 0 && cluster != 0) {
        mOs << " Unallocated CLT entry with invalid cluster number (index = " << at << " zoneNumber = " << zone
            << " clusterNumber = " << HexPrint{cluster, 2} << ")" << std::endl;
        Count();
        mFault.Record(StatusCode::CLT_InvalidRecord);
    }
    // An unallocated entry names no cluster, so the allocator is not asked about it.
    if (zone == 0) {
        return;
    }
    bool allocated = false;
    IOTracker iot(IOTracker::READ);
    if (const StatusCode status = mTable.pClusterManager->GetClusterState(zone, cluster, allocated, iot);
        status.failed()) {
        if (mFault.Result().ok()) {
            Count();
        }
        mFault.Record(status);
        return;
    }
    if (!allocated) {
        mOs << " CLT entry with unallocated cluster (index = " << at << " zoneNumber = " << zone
            << " clusterNumber = " << HexPrint{cluster, 2} << ")" << std::endl;
        Count();
        mFault.Record(StatusCode::CLT_InvalidRecord);
    }
}

} // namespace

// An abort has no status of its own: each error counted is also recorded, so the result is then
// the first fault found.
StatusCode CATLookupTable::internalConsistencyCheck(std::ostream& os)
{
    if (!diskPackLoaded) {
        return StatusCode::DiskPackNotLoaded;
    }
    // The zones then hold everything committed.
    (void)J2Manager::GetInstance()->forceFlush(false); // an unflushed journal shows as a difference
    InternalCheck check(*this, os);
    // The LUN number indexes the header's records as well as the table's lists and bitmaps, so the
    // smaller count bounds the walk.
    const UINT32 luns = std::min(Header().maxLuns, maxLuns);
    for (UINT32 lun = 0; lun < luns; ++lun) {
        if (!check.CheckLun(lun)) {
            break;
        }
    }
    return check.Result();
}

// Needs no journal flush first, since it reads the entries through the cache and compares nothing
// with the disk.
StatusCode CATLookupTable::externalConsistencyCheck(std::ostream& os)
{
    if (!diskPackLoaded) {
        return StatusCode::DiskPackNotLoaded;
    }
    ExternalCheck check(*this, os);
    const UINT32 luns = std::min(Header().maxLuns, maxLuns);
    for (UINT32 lun = 0; lun < luns; ++lun) {
        if (!check.CheckLun(lun)) {
            // Leaves without the summary: with LUNs still unread, the counts would differ from the
            // allocator's even on a sound table.
            return check.Result();
        }
    }
    check.Summary();
    return check.Result();
}
