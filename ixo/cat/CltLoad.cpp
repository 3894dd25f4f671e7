// The CAT lookup table's pack load and LUN creation. The load takes the
// pack's geometry, checks (and when older, upgrades) the header of the
// Zone-0 area, reads the LUN areas and makes sure the zone table marks every
// CAT zone mirror-only metadata owned by its LUN; createLun gives a new LUN
// its record.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/cat/LunDelete.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0Links.h"
#include "platform/vx/taskLib.h"

namespace {

// Loading runs in a fixed order: geometry first, because the bitmap and buffer sizes follow from
// it, then a check of the header alone in a small temporary buffer, then the full image with its
// LUN areas, and last the marks on the CAT zones. diskPackLoaded is set only at the very end, and
// createLun refuses to work before that. Header() and zoneLists are views of the loaded state that
// both the load and createLun change in place and then write out. In lunInfo, a record whose
// numberOfZones is 0 is a free LUN.
constexpr size_t kImageAlignment = 32;
// What createLun adds to a new LUN's maximum LBA, as the CAT manager's load does.
constexpr UINT64 kCreateMargin = 128;
// 2^31 sectors of 512 bytes are 2^40 bytes.
constexpr UINT64 kSectorsPerTiB = 1ull << 31;

// Streaming a null char pointer is undefined behaviour, so a task without a name yields an empty
// string.
const char* taskNameSelf()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return name != nullptr ? name : "";
}

// The zones of one kind of fix-up the load made, posted when there are any.
class ZoneListEvent {
public:
    explicit ZoneListEvent(const char* title) { mText << title; }
    void Add(UINT32 number)
    {
        mText << number << ' ';
        mEmpty = false;
    }
    void Post() const
    {
        if (!mEmpty) {
            CATLookupTable::PostCltEvent(mText);
        }
    }

private:
    std::ostringstream mText;
    bool mEmpty = true;
};

} // namespace

// Succeeds without loading anything and leaves diskPackLoaded as it is; the load proper is the
// overload that takes a margin.
StatusCode CATLookupTable::LoadDiskPack() { return StatusCode::Success; }

// Without an event log the text is dropped, and the caller is not told.
void CATLookupTable::PostCltEvent(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
}

// The result is at least 1, even for a maximum LBA of 0, so a LUN that createLun makes never looks
// like a free record.
UINT64 CATLookupTable::CATZonesFor(UINT64 maxLba) const
{
    const UINT64 clustersPerGiB = (1u << 30) / mClusterSize;
    // Whole TiB, rounded up without overflowing near 2^64.
    const UINT64 tib = maxLba / kSectorsPerTiB + (maxLba % kSectorsPerTiB != 0 ? 1 : 0);
    // clustersPerGiB * tib is the cluster count divided by 1024, hence the same division of the
    // zone's size, which must be at least 1024 clusters. With 4096-byte clusters, 1048576 clusters
    // per zone and a maximum LBA of 2^31 + 1, tib is 2 and the result is 262144 * 2 / 1024 + 1 =
    // 513. The added zone covers what the division cuts off.
    return clustersPerGiB * tib / (clustersPerCATZone / 1024) + 1;
}

// May run only while no pack is loaded. margin is added to the maximum LBA of every LUN in memory;
// the headers keep the plain value. An error leaves diskPackLoaded false.
StatusCode CATLookupTable::LoadDiskPack(UINT32 margin)
{
    QV_ASSERT(diskPackLoaded == false);
    pClusterManager = ClusterManager::GetInstance();
    pMetaDataTracker = zone0Links().MetaDataCache();
    // The records and the per-LUN arrays hold no more.
    maxLuns = std::min(catNeighbours().MaxLuns(), MAX_LUNS);
    // A count of 0 means the disk gives none, and a default is chosen. This must be settled before
    // SetGeometry, since the sizes used by the later steps depend on it.
    UINT32 chunks = ReadCATZoneChunksPerZone();
    TRACE(CLTTraceAllInfo) << "ChunksPerZone on disk: " << chunks << std::endl;
    if (chunks == 0) {
        chunks = DefaultChunksPerZone();
    }
    SetGeometry(chunks);
    TRACE(CLTTraceAllInfo) << "[" << taskNameSelf() << "] "
                           << "number of CAT zones = " << HexPrint{maxCATZones, 2}
                           << "; sizeof(ZoneNumber)=" << HexPrint{sizeof(UINT32), 2} << std::endl;
    TRACE(CLTTraceAllInfo) << "[" << taskNameSelf() << "] "
                           << "chunk mapSize = " << HexPrint{BitmapBytes(), 2}
                           << " (maxCATZones = " << HexPrint{maxCATZones, 2}
                           << "; chunksPerZone=" << HexPrint{chunksPerZone, 2} << std::endl;
    if (const StatusCode status = LoadHeader(); status.failed()) {
        return status;
    }
    if (const StatusCode status = LoadLunAreas(margin); status.failed()) {
        return status;
    }
    LunDelete::GetInstance()->LoadDiskPack();
    // The zone lists have to be in memory by now, because the marking walks them.
    MarkCATZones();
    diskPackLoaded = true;
    return StatusCode::Success;
}

// entry is looked at only after the table lookup succeeded, as the order of the tests ensures. A
// missing or empty entry, or one that is not an older accepted version, gets the system default.
UINT32 CATLookupTable::DefaultChunksPerZone()
{
    // A legacy header without the field was written with the legacy count,
    // which the upgrade stores: the area is sized for what it will hold.
    Zone0UserInfo* entry = nullptr;
    if (GetCLTZone0InfoTable(false, entry).ok() && entry->length != 0 && VersionAccepted(entry->version) &&
        entry->version < kZone0Version) {
        return kLegacyChunksPerZone;
    }
    TRACE(CLTTraceAllInfo) << "ChunksPerZone using system default: " << kDefaultChunksPerZone << std::endl;
    return kDefaultChunksPerZone;
}

StatusCode CATLookupTable::LoadHeader()
{
    FreeCATZoneInfoData();
    // A buffer for the header alone takes the place of the full image, so that the header can be
    // read and validated before memory for all LUN areas is claimed. It is freed again on success
    // and on failure; AllocateCATZoneInfoData then makes the real one.
    catZoneInfoData = static_cast<UINT8*>(std::aligned_alloc(kImageAlignment, kHeaderBytes));
    if (catZoneInfoData == nullptr) {
        return StatusCode::InternalError;
    }
    std::memset(catZoneInfoData, 0, kHeaderBytes);
    StatusCode status;
    {
        IOTracker iot(IOTracker::READ);
        status = ReadCATZoneInfoHeader(iot);
    }
    if (status.ok()) {
        status = Validate();
        // Only a header never written gets this far with another signature.
        if (status.value == StatusCode::BadSignature) {
            status = StatusCode::Success;
        } else if (status.failed()) {
            TRACE(CLTTraceErrorFlow) << "Error: CLT: invalid CLT: " << status << std::endl;
        }
    }
    FreeCATZoneInfoData();
    return status;
}

// Runs after LoadHeader has accepted the header. It replaces the temporary buffer with the full
// image and fills it from disk.
StatusCode CATLookupTable::LoadLunAreas(UINT32 margin)
{
    const StatusCode allocated = AllocateCATZoneInfoData();
    TRACE(CLTTraceAllInfo) << "Info: CLT: allocating " << catZoneInfoDataSize << " bytes for zone/chunk maps"
                           << " at address " << hex(catZoneInfoData) << ", each LUN uses " << catZoneInfoLunSize
                           << " bytes on disk; "
                           << "maxCATZones: " << maxCATZones << "; mapSize: " << BitmapBytes() << std::endl;
    if (allocated.failed()) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "Error: CLT: failed to allocated " << catZoneInfoDataSize << " bytes for zone/chunk maps" << std::endl;
        return StatusCode::InternalError;
    }
    TRACE(CLTTraceAllInfo) << "Info: CLT: reading CLT Zone0 data" << std::endl;
    StatusCode status;
    {
        IOTracker iot(IOTracker::READ);
        status = ReadCATZoneInfoData(iot);
    }
    if (status.failed()) {
        return status;
    }
    // MaxAddressableLba is a copy in memory with the margin included; FindCATEntryRuns takes its
    // ends from it.
    for (UINT32 lun = 0; lun < maxLuns; ++lun) {
        MaxAddressableLba[lun] = Header().MaxLba(lun) + margin;
    }
    return StatusCode::Success;
}

// Repairs rather than checks: marks already in place are left alone, so a repeated load changes
// only what is still missing. It returns no status, and the load succeeds whatever happens here.
void CATLookupTable::MarkCATZones()
{
    ZoneListEvent mirrorOnly("CLT: upgrade zones to MirrorOnly : ");
    ZoneListEvent metadata("CLT: upgrade zones to Metadata : ");
    ZoneListEvent recovery("CLT: Wrote recovery sectors for LUN : ");
    CATZoneInfoHeader& header = Header();
    // Taken once before the loop, so that one load treats all zones alike.
    const bool ownershipWritten = (header.flags & CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN) != 0;
    ZoneManager& zones = *ZoneManager::GetInstance();
    const UINT32 luns = header.maxLuns < maxLuns ? header.maxLuns : maxLuns;
    for (UINT32 lun = 0; lun < luns; ++lun) {
        // A record never counts more zones than its list holds.
        const UINT32 count =
            header.lunInfo[lun].numberOfZones < maxCATZones ? header.lunInfo[lun].numberOfZones : maxCATZones;
        for (UINT32 index = 0; index < count; ++index) {
            const UINT32 zone = zoneLists[lun][index];
            // A slot of 0 is a zone not created yet; GetCATEntry makes it at the first write that
            // touches it.
            if (zone == 0) {
                continue;
            }
            // Each zone has its own tracker and commit, so the marks of one zone do not wait for
            // those of the next.
            IOTracker iot(IOTracker::WRITE);
            // A failed mark is not reported: the next load tries it again.
            if (!zones.IsMirrorOnly(zone, iot)) {
                (void)zones.SetMirrorOnly(zone, iot, true);
                mirrorOnly.Add(zone);
            }
            if (!zones.IsMetadata(zone, iot)) {
                (void)zones.SetMetadata(zone, iot, true);
                metadata.Add(zone);
            }
            if (!ownershipWritten) {
                (void)SetCATZoneOwner(zone, lun, index, iot);
                // Index 0 occurs once per LUN, which keeps the LUN from being listed again for
                // each of its zones.
                if (index == 0) {
                    recovery.Add(lun);
                }
            }
            (void)iot.commit(); // as the marks: the next load tries again
        }
    }
    if (!ownershipWritten) {
        // Set only after the loop. Written earlier, it would make a load that follows an
        // interrupted one skip zones that have no ownership record yet.
        header.flags |= CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN;
        IOTracker iot(IOTracker::WRITE);
        // Unwritten, the flag is found clear at the next load, which writes
        // the same records again.
        (void)WriteCATZoneHeaderData(iot);
        (void)iot.commit();
    }
    mirrorOnly.Post();
    metadata.Post();
    recovery.Post();
}

// Takes the lowest free record, fills it in the image and writes it out. No CAT zone is allocated
// here; numberOfZones only says how many slots of the zone list may be used.
StatusCode CATLookupTable::createLun(UINT32& lun, UINT64 maxLba, UINT16 uniqueId, IOTracker& iot, bool, bool backup)
{
    ReentrantLockObject::LockInstance hold(&rCLTLock);
    // Until a free record is found, lun holds maxLuns, one past the highest usable number.
    lun = maxLuns;
    if (!diskPackLoaded) {
        return StatusCode::DiskPackNotLoaded;
    }
    CATZoneInfoHeader& header = Header();
    UINT32 free = 0;
    while (free < maxLuns && header.lunInfo[free].numberOfZones != 0) {
        ++free;
    }
    if (free == maxLuns) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__) << "CLT:createLun: No free LUNS" << std::endl;
        return StatusCode::NoMoreLuns;
    }
    const UINT64 zones = CATZonesFor(maxLba);
    if (zones > maxCATZones) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "CLT:createLun: maximum LBA " << HexPrint{maxLba, 4} << " needs " << zones << " CAT zones, more than "
            << maxCATZones << std::endl;
        return StatusCode::CATM_LBAOutOfRange;
    }
    lun = free;
    CATLunInfo& record = header.lunInfo[lun];
    header.SetMaxLba(lun, maxLba);
    MaxAddressableLba[lun] = maxLba + kCreateMargin;
    record.numberOfZones = static_cast<UINT32>(zones);
    record.flags =
        backup ? CATLunInfo::CAT_LUNINFO_FLAG_BACKUP_LUN | CATLunInfo::CAT_LUNINFO_FLAG_DISABLE_SCAVENGING : 0;
    // An id of 0 asks for one to be assigned. The advanced nextIdentifier sits in the header and
    // is written with it below.
    if (uniqueId == 0) {
        uniqueId = header.nextIdentifier++;
        TRACE(CLTTraceVRBHFlow) << "CLT:createLun: No uniqueID supplied, allocated the value of " << uniqueId
                                << std::endl;
    }
    header.identifier[lun] = uniqueId;
    if (const StatusCode status = WriteNewLunArea(lun, iot); status.failed()) {
        // Makes the record free again in memory, so the next createLun can take it.
        record.numberOfZones = 0;
        header.SetMaxLba(lun, SystemDrivePackInfo.mMaxDefaultLBA);
        return status;
    }
    BFCInterface* cache = BFCPackProduction::GetInstance()->GetBFC(BFCInterface::hlbat);
    // The page cache makes the set again when it first caches the LUN.
    (void)cache->CreateSet(lun, maxLba * 512, iot);
    return StatusCode::Success;
}

// Clears the zone list and the chunk bitmap behind it in one go, so the new LUN starts with no
// zone and no initialised chunk. The area is written before the header that counts its zones, and
// if that fails the header is not written.
StatusCode CATLookupTable::WriteNewLunArea(UINT32 lun, IOTracker& iot)
{
    const UINT32 bytes = maxCATZones * 4 + BitmapBytes();
    std::memset(zoneLists[lun], 0, bytes);
    // Rounds up to whole units: with a unit of 512 bytes, 4100 bytes take (4100 + 511) / 512 = 9.
    const UINT32 sectors = (bytes + kHeaderBytes - 1) / kHeaderBytes;
    if (const StatusCode status = WriteCATZoneInfoData(reinterpret_cast<const UINT8*>(zoneLists[lun]), sectors, iot);
        status.failed()) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "CLT:createLun: failed to write CLT zone list, aborting create: " << status << std::endl;
        return status;
    }
    if (const StatusCode status = WriteCATZoneHeaderData(iot); status.failed()) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "CLT:createLun: header write failed, aborting create: " << status << std::endl;
        return status;
    }
    return StatusCode::Success;
}
