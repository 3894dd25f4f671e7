// The zone information structure: the header block at the start of each
// copy's region and the entry array behind it, written through the region
// metadata cache so that a later read of the copy never meets a stale
// cached block.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonetable/ZoneInfoLayouts.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Header = ZoneTable::ZoneInfoStructureHeader;

// The whole-table writer's unit of read-modify-write.
constexpr UINT32 kTableChunk = 32768;

// Injection points of the whole-table writer, by copy.
constexpr UINT32 kWriteFailPoint[3] = {0, 1, 6};

// Takes the header by value, so zeroing the checksum field leaves the caller's header alone. The
// field must be 0 while the sum runs, as the sum cannot include itself. The header's own length
// field says how many bytes are summed, capped at the structure's size so that a larger stored
// length cannot run past the copy.
UINT32 HeaderCRC(Header header)
{
    header.mCRC.Set(0);
    InitCRC();
    return GetCRC(&header, std::min<UINT32>(header.mHeaderLength.Get(), sizeof header));
}

// The copies are bits 0, 1 and 2 of the index: primary and tertiary written without the secondary
// gives 1 | 4 = 5, ZM_BadSecondaryZIS. A copy that WriteZIS was told to leave out is false here
// too and is reported like a failed one.
StatusCode WriteStatus(const bool (&written)[3])
{
    static const StatusCode::Code byMask[8] = {
        StatusCode::WriteError,                    // none: nothing reached a disk
        StatusCode::ZM_BadSecondaryAndTertiaryZIS, // P
        StatusCode::ZM_BadPrimaryAndTertiaryZIS,   // S
        StatusCode::ZM_BadTertiaryZIS,             // P S
        StatusCode::ZM_BadPrimaryAndSecondaryZIS,  // T
        StatusCode::ZM_BadSecondaryZIS,            // P T
        StatusCode::ZM_BadPrimaryZIS,              // S T
        StatusCode::Success,                       // P S T
    };
    return byMask[(written[0] ? 1 : 0) | (written[1] ? 2 : 0) | (written[2] ? 4 : 0)];
}

} // namespace

bool ZoneTable::ValidateZIS(ZoneInfoStructureHeader* header)
{
    if (header->mMagic1.Get() != Header::kMagic1 || header->mMagic2.Get() != Header::kMagic2) {
        tracef(zoneTraceErrorFlow, "%s:%u Bad signature\n", __FILE__, __LINE__);
        return false;
    }
    InitCRC();
    const UINT32 stored = header->mCRC.Get();
    // A stored 0 is taken as no checksum, so the magic numbers alone decide.
    if (stored == 0) {
        return true;
    }
    const UINT32 actual = HeaderCRC(*header);
    if (actual != stored) {
        tracef(zoneTraceErrorFlow, "%s:%u ZIS: Bad Checksum, actual 0x%08x stored 0x%08x\n", __FILE__, __LINE__, actual,
               stored);
        return false;
    }
    return true;
}

// Writes one and the same block to the selected copies, so they share a generation; a copy left
// out or failed keeps its older one and can be told apart by it. The block names the locations of
// all three copies. No lock is taken here; the two mode setters hold m_zone_table_lock exclusively
// around the call.
StatusCode ZoneTable::WriteZIS(bool updatePackIdentity, IOTracker& iot, bool primary, bool secondary, bool tertiary)
{
    // The wrap skips 0: 0xFFFFFFFF is followed by 1, which IsNewer still counts as newer because
    // the difference is 2. The step is not undone when the writes fail, so a generation that
    // reached some copies is not used again for other contents.
    mGeneration = mGeneration + 1 == 0 ? 1 : mGeneration + 1;
    mVersion = Header::kVersion;

    DataWindow block(Header::kBlockSize, 0, Header::kBlockSize);
    block.ZeroInit();
    Header header{};
    header.mMagic1.Set(Header::kMagic1);
    header.mMagic2.Set(Header::kMagic2);
    header.mHeaderLength.Set(Header::kLength);
    header.mVersion.Set(Header::kVersion);
    header.mGeneration.Set(mGeneration);
    header.mFlags.Set(static_cast<UINT16>(mFlags));
    header.mPrimaryLD.Set(mCopyLD[0]);
    header.mSecondaryLD.Set(mCopyLD[1]);
    header.mTertiaryLD.Set(mCopyLD[2]);
    header.mPrimaryRegion.Set(mCopyRegion[0]);
    header.mSecondaryRegion.Set(mCopyRegion[1]);
    header.mTertiaryRegion.Set(mCopyRegion[2]);
    header.mTableOffset.Set(mTableOffset);
    header.mEntryCount.Set(static_cast<UINT32>(m_number_entries));
    header.mZoneSize.Set(SystemDrivePackInfo.mZoneSize);
    // Comes last because the sum covers the fields set above, and the length among them decides
    // how many bytes are summed.
    header.mCRC.Set(HeaderCRC(header));
    DataBuffer source{sizeof header, reinterpret_cast<UINT8*>(&header)};
    (void)block.Write(source, 0, sizeof header); // copying between memories cannot fail

    const bool selected[3] = {primary, secondary, tertiary};
    bool written[3] = {false, false, false};
    for (unsigned int copy = 0; copy < 3; ++copy) {
        if (selected[copy]) {
            written[copy] = WriteZISCopy(copy, block, updatePackIdentity, iot);
        }
    }
    return WriteStatus(written);
}

// True when the header is written and, if asked for, its location is recorded. The location is
// recorded only after the header is there, so the pack identity is not pointed at a region whose
// header write failed.
bool ZoneTable::WriteZISCopy(unsigned int copy, DataWindow& block, bool updatePackIdentity, IOTracker& iot)
{
    const UINT16 ld = mCopyLD[copy];
    const UINT32 region = mCopyRegion[copy];
    TRACE(zoneTraceVRBMFlow) << "Write back " << zis::CopyName(copy) << " ZIS to cache " << std::endl;
    StatusCode status = storageSystem().RegionMetaDataCache()->WriteThroughCache(ld, region, 0, block, iot);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Error during cache WriteRange of %s ZIS; LD:RN %u:%u - %s\n", __FILE__,
               __LINE__, zis::CopyName(copy), ld, region, status.Dump().c_str());
        return false;
    }
    RegionManager* rm = RegionManager::GetInstance();
    // A failed recovery block is traced but does not change the copy's result.
    if (rm->RecoveryRegionsEnabled()) {
        status = rm->WriteRecoveryBlock(ld, region, RecoveryBlock::ZIS, nullptr, nullptr, iot);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u ZIS WriteRecoveryBlock failed - %s\n", __FILE__, __LINE__,
                   status.Dump().c_str());
        }
    }
    if (!updatePackIdentity) {
        return true;
    }
    DiskPackManager* dpm = DiskPackManager::GetInstance();
    UINT16 recordedLd = 0;
    UINT32 recordedRegion = 0;
    // A location never recorded reads as an error; it is simply different.
    (void)dpm->getZMInfo(copy, recordedLd, recordedRegion, iot);
    if (recordedLd == ld && recordedRegion == region) {
        return true;
    }
    status = dpm->setZMInfo(copy, ld, region, iot);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u Failed to set %s ZIS - %s\n", __FILE__, __LINE__, zis::CopyNameLower(copy),
               status.Dump().c_str());
        return false;
    }
    return true;
}

// Reads a chunk, puts the entries into it and writes it back. Reading first preserves the bytes
// around the entries, since a chunk can start and end in the middle of one. A failure returns at
// once, with the earlier chunks already written.
StatusCode ZoneTable::WriteZoneTable(unsigned int copy, IOTracker& iot)
{
    if (copy > 2) {
        tracef(zoneTraceErrorFlow, "%s:%u WriteZoneTable - unknown dataCopy %u\n", __FILE__, __LINE__, copy);
        return StatusCode::InternalError;
    }
    const UINT16 ld = mCopyLD[copy];
    const UINT32 region = mCopyRegion[copy];
    RegionManager* rm = RegionManager::GetInstance();
    if (m_number_entries == 0) {
        return rm->Flush(ld, iot);
    }
    RegionMetaDataTracker* rmdt = storageSystem().RegionMetaDataCache();
    const UINT32 regionSize = SystemDrivePackInfo.mRegionSize;
    unsigned long next = 0;
    while (next < m_number_entries) {
        const UINT32 first = mTableOffset + static_cast<UINT32>(next) * kEntrySize;
        // Rounding down to a block lets successive chunks overlap. If an entry starts right at the
        // chunk's start, 71 entries of 456 bytes end at 32376; the 72nd would end at 32832, past
        // 32768, so it opens the next chunk, which starts at the block boundary at or before it.
        const UINT32 chunkStart = first / Header::kBlockSize * Header::kBlockSize;
        // The chunk never reaches past the region; an entry that would is a
        // table too big for its region.
        const UINT32 chunkLength = std::min(kTableChunk, regionSize - std::min(regionSize, chunkStart));
        // Passing this test also guarantees that the loop below places at least one entry, so the
        // outer loop advances.
        if (first + kEntrySize > chunkStart + chunkLength) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneTable write failed - entry %lu lies past the end of the region\n",
                   __FILE__, __LINE__, next);
            return StatusCode::InternalError;
        }
        DataWindow chunk(chunkLength, 0, chunkLength);
        StatusCode status = rmdt->ReadThroughCache(ld, region, chunkStart, chunk, iot);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneTable read failed - %s\n", __FILE__, __LINE__, status.Dump().c_str());
            return status;
        }
        std::vector<UINT8> bytes(chunkLength);
        DataBuffer buffer{chunkLength, bytes.data()};
        (void)chunk.Read(buffer); // copying between memories cannot fail
        for (; next < m_number_entries; ++next) {
            const UINT32 at = mTableOffset + static_cast<UINT32>(next) * kEntrySize - chunkStart;
            if (at + kEntrySize > chunkLength) {
                break;
            }
            // Masking a copy keeps undefined flag bits off the disk without changing the entry in
            // memory.
            ZoneTableEntry record(m_entries[next]);
            record.mFlags &= ZoneTableEntry::DefinedFlags;
            std::memcpy(bytes.data() + at, static_cast<const void*>(&record), kEntrySize);
        }
        (void)chunk.Write(buffer); // copying between memories cannot fail
        status = rmdt->WriteThroughCache(ld, region, chunkStart, chunk, iot);
        // Injection is asked for only while entries remain, after a chunk has been written, so it
        // leaves a partly written table; a table that fits one chunk never meets it.
        if (status.ok() && next < m_number_entries) {
            bool injected = false;
            status = mErrorInjection.apiErrorInject(kWriteFailPoint[copy], StatusCode::WriteError, injected);
        }
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u ZoneTable write failed - %s\n", __FILE__, __LINE__,
                   status.Dump().c_str());
            return status;
        }
    }
    return rm->Flush(ld, iot);
}

// Works one way only: a request to disable is reported and returns before the flag, the generation
// or a header is touched.
void ZoneTable::SetUseSelfmirrored(bool enabled)
{
    coutTrace << "ZoneManager use of self-mirrored Zones is being " << (enabled ? "enabled" : "disabled") << std::endl;
    if (!enabled) {
        // Nothing turns self-mirrored zones off again.
        reportUnaryAssertion(__FILE__, __LINE__, __func__, "enabled");
        return;
    }
    IOTracker iot(IOTracker::WRITE);
    {
        // One hold of the lock spans the flag change and the header write, so no other holder
        // comes between them. It ends before the commit.
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
        mFlags |= kSelfMirroredZones;
        StatusCode status = WriteZIS(false, iot, true, true, true);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u ZISWrite failed - %s\n", __FILE__, __LINE__, status.Dump().c_str());
        }
    }
    (void)iot.commit(); // the header writes are already traced; the flag holds in memory
}

void ZoneTable::SetDualRedundancyMode(bool enabled)
{
    coutTrace << "ZoneManager use of dual-redundant Zones is being " << (enabled ? "enabled" : "disabled") << std::endl;
    IOTracker iot(IOTracker::WRITE);
    {
        ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
        mFlags = enabled ? (mFlags | kDualRedundantZones) : (mFlags & ~kDualRedundantZones);
        StatusCode status = WriteZIS(false, iot, true, true, true);
        if (status.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u ZISWrite failed - %s\n", __FILE__, __LINE__, status.Dump().c_str());
        }
    }
    (void)iot.commit(); // the header writes are already traced; the flag holds in memory
    // The lock is released and the flag has its new value by now, so the requests below follow the
    // mode change. They are made even when a header write failed.
    std::ostringstream text;
    text << "ZoneManager: " << (enabled ? "Enabling" : "Disabling") << " use of dual-redundant Zones";
    baseHooks().postEvent(text.str().c_str());
    storageSystem().EvaluateTieringMode();
    zoneRelayout().InitiateBackgroundRepair();
    BFCPackProduction::GetInstance()->ScheduleRebuild();
}

// Removes unused entries from the end only, since an entry's index sets its place on disk and a
// removal in the middle would shift those behind it. With ten entries, 6 in use and 7 to 9 unused,
// three go and the count becomes 7. Only the header is rewritten, with the smaller count.
StatusCode ZoneTable::TrimZoneTable(IOTracker& iot)
{
    if (m_number_entries == 0) {
        tracef(zoneTraceErrorFlow, "%s:%u TrimZoneTable: ZoneTable already empty\n", __FILE__, __LINE__);
        return StatusCode::Success;
    }
    // Zones 0 and 1 are never trimmed.
    constexpr unsigned long kKeptZones = 2;
    unsigned long removed = 0;
    // Relies on m_number_entries matching the size of m_entries, and lowers both together.
    while (m_number_entries > kKeptZones && !m_entries.back().InUse()) {
        m_entries.pop_back();
        --m_number_entries;
        ++removed;
    }
    // Without a change no header is written and the generation stays as it is.
    if (removed == 0) {
        return StatusCode::Success;
    }
    coutTrace << "TrimZoneTable: Trimmed " << removed << " entries from the ZoneTable" << std::endl;
    StatusCode status = WriteZIS(false, iot, true, true, true);
    // A failed write does not bring the entries back; the caller gets the status and the table in
    // memory stays trimmed.
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u ZISWrite failed - %s\n", __FILE__, __LINE__, status.Dump().c_str());
    }
    return status;
}
