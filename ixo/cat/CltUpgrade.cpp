// The upgrade of the CAT lookup table's Zone-0 area from the layouts of
// older firmware (versions 1 to 5) to the current one. Phase one saves the
// old LUN areas verbatim in a temporary entry, "trgiMTLC", whose version
// records the layout they were written in, and recreates the table's entry
// at its new size under a header marked upgrade-in-progress; the conversion
// then rewrites the LUN areas from the saved copy and clears the mark. An
// interruption between the two is resumed from the saved copy at the next
// load, with the same old layout, so that it writes the same area.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

constexpr UINT32 kTempIndex = 19;
constexpr char kTempSignature[] = "trgiMTLC";
constexpr UINT32 kPieceBytes = 65536;
constexpr UINT32 kSectorBytes = 512;
constexpr UINT64 kSectorsPerTiB = 1ull << 31;
// Old zone lists were long enough for 16 TiB.
constexpr UINT64 kOldListTiB = 16;

UINT64 roundUpToSector(UINT64 bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes; }

// Where an older firmware left its LUN areas.
struct OldLayout {
    // The version the area had before the upgrade began ("migrateCatm").
    UINT32 fromVersion;
    UINT64 numCATZones;
    UINT64 numZones;
    // Zone-list entries in each old LUN area, the chunk bitmap behind them.
    UINT64 listEntries;
    UINT32 mapSize;
    UINT32 stride;
    UINT32 area;
};

bool holdsTemporaryCopy(const Zone0UserInfo& entry)
{
    return entry.length != 0 && std::memcmp(entry.userSignature, kTempSignature, sizeof entry.userSignature) == 0;
}

// The old layout for a header of `headerVersion` whose LUN areas were
// written as `fromVersion` lays them out.
OldLayout oldLayout(const CATLookupTable& table, UINT32 headerVersion, UINT32 fromVersion)
{
    const CATZoneInfoHeader& header = const_cast<CATLookupTable&>(table).Header();
    OldLayout layout{};
    layout.fromVersion = fromVersion;
    layout.numCATZones = table.CATZonesFor(header.MaxLba(0));
    layout.numZones = headerVersion == CATLookupTable::kZone0Version ? table.maxCATZones
                                                                     : table.CATZonesFor(kOldListTiB * kSectorsPerTiB);
    layout.mapSize = static_cast<UINT32>(layout.numZones * header.chunksPerZone / 8);
    const UINT64 unpadded = layout.mapSize + 4 * layout.numZones;
    if (fromVersion == 2) {
        layout.listEntries = layout.numCATZones;
        layout.stride = static_cast<UINT32>(layout.mapSize + 4 * layout.numCATZones);
    } else {
        layout.listEntries = layout.numZones;
        layout.stride = static_cast<UINT32>(roundUpToSector(unpadded));
    }
    // Room for every LUN's stride, which may exceed the LUNs' unpadded
    // areas rounded up once.
    layout.area = static_cast<UINT32>(roundUpToSector(header.maxLuns * std::max<UINT64>(unpadded, layout.stride)));
    return layout;
}

// `bytes` from `data` to the entry from `offset`, each piece in a
// transaction of its own, committed at once; the first failure.
StatusCode writePieces(ZoneMetaDataTracker& cache, const UINT8* data, UINT32 bytes, const Zone0UserInfo& entry,
                       UINT32 offset)
{
    for (UINT32 done = 0; done < bytes; done += kPieceBytes) {
        const UINT32 piece = std::min(kPieceBytes, bytes - done);
        IOTracker iot(IOTracker::WRITE);
        StatusCode status = cache.WriteThroughCache(data + done, piece / kSectorBytes, entry.zone,
                                                    entry.startOffset + offset + done, iot);
        if (status.ok()) {
            status = iot.commit();
        }
        if (status.failed()) {
            return status;
        }
    }
    return StatusCode::Success;
}

StatusCode readArea(ZoneMetaDataTracker& cache, UINT8* data, UINT32 bytes, const Zone0UserInfo& entry, UINT32 offset)
{
    IOTracker iot(IOTracker::READ);
    return cache.ReadThroughCache(data, bytes / kSectorBytes, entry.zone, entry.startOffset + offset, iot);
}

std::ostream& errorLine(unsigned line) { return cltErrorLine(CLTTraceErrorFlow, __FILE__, line); }

void traceMigratedHeader(const CATZoneInfoHeader& header, UINT32 luns)
{
    if (!CLTTraceAllInfo.IsOn()) {
        return;
    }
    std::ostringstream text;
    text << "Migrated CLT zone 0 info header:" << '\n'
         << "signature: " << std::string(reinterpret_cast<const char*>(header.signature), sizeof header.signature)
         << " size: " << header.size << " version: " << header.version << " maxLuns: " << header.maxLuns << " flags: 0x"
         << std::hex << header.flags << std::dec << " chunksPerZone: " << header.chunksPerZone << " CRC: " << header.CRC
         << " nextIdentifier: " << header.nextIdentifier << '\n';
    for (UINT32 lun = 0; lun < luns; ++lun) {
        const CATLunInfo& record = header.lunInfo[lun];
        text << "Lun " << lun << " - numberOfZones: " << record.numberOfZones << " flags: 0x" << std::hex
             << unsigned{record.flags} << std::dec << " reserved: " << unsigned{record.reserved[0]} << ", "
             << unsigned{record.reserved[1]} << ", " << unsigned{record.reserved[2]}
             << " lunNumber: " << record.lunNumber << " maxLbaSupportedLow: 0x" << std::hex << record.maxLbaSupportedLow
             << " maxLbaHigh: 0x" << header.maxLbaHigh[lun] << std::dec << " identifier: " << header.identifier[lun]
             << '\n';
    }
    CLTTraceAllInfo << text.str() << std::flush;
}

// Phase one: the old LUN areas saved in the temporary entry, the table's
// entry recreated at its new size and its header marked, all in one
// transaction that nothing commits on a failure.
StatusCode saveOldAreas(CATLookupTable& table, UINT8* old, const OldLayout& layout)
{
    TRACE(CLTTraceAllInfo) << "CLT: Start writing updated CLT header to Zone 0." << std::endl;
    Zone0InfoTable& directory = Zone0InfoTable::GetInstance();
    ZoneMetaDataTracker& cache = *table.pMetaDataTracker;
    IOTracker update(IOTracker::WRITE);
    // A copy left by an earlier attempt is not this run's.
    if (directory.GetEntry(kTempIndex)->length != 0 && directory.EraseEntry(kTempIndex, update).failed()) {
        errorLine(__LINE__) << "CLT: upgrade can't erase temporary zone0 user area!" << std::endl;
        return StatusCode::InternalError;
    }
    const Zone0UserInfo& temp =
        *directory.CreateEntry(kTempIndex, layout.fromVersion, layout.area, kTempSignature, update);
    if (temp.length < layout.area) {
        errorLine(__LINE__) << "CLT: upgrade can't create temporary zone0 user area!" << std::endl;
        return StatusCode::OutOfSpace;
    }
    if (const StatusCode status =
            readArea(cache, old, layout.area, *directory.GetEntry(table.zone0Index), kSectorBytes);
        status.failed()) {
        errorLine(__LINE__) << "CLT: can't read CLT ... can't continue!" << std::endl;
        return status;
    }
    if (const StatusCode status = writePieces(cache, old, layout.area, temp, 0); status.failed()) {
        errorLine(__LINE__) << "CLT: can't write backup CLT chunk ... can't continue!" << std::endl;
        return status;
    }
    if (directory.EraseEntry(table.zone0Index, update).failed()) {
        errorLine(__LINE__) << "CLT: can't erase CLT zone0 user area!" << std::endl;
        return StatusCode::InternalError;
    }
    const Zone0UserInfo& entry = *directory.CreateEntry(table.zone0Index, CATLookupTable::kZone0Version,
                                                        table.catZoneInfoDataSize, table.signature, update);
    if (entry.length < table.catZoneInfoDataSize) {
        errorLine(__LINE__) << "CLT: upgrade can't create new CLT zone0 user area!" << std::endl;
        return StatusCode::OutOfSpace;
    }
    CATZoneInfoHeader& header = table.Header();
    header.flags |= CATZoneInfoHeader::CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS;
    header.version = CATLookupTable::kZone0Version;
    if (table.WriteCATZoneHeaderData(update).failed()) {
        errorLine(__LINE__) << "CLT: upgrade can't write new CLT upgrade header zone0 user area!" << std::endl;
        return StatusCode::InternalError;
    }
    if (const StatusCode status = update.commit(); status.failed()) {
        return status;
    }
    TRACE(CLTTraceAllInfo) << "CLT: Upgrading the header in Z0IT is done " << std::endl;
    return StatusCode::Success;
}

// A resumed upgrade: the saved old LUN areas read back.
StatusCode readSavedAreas(CATLookupTable& table, UINT8* old, const OldLayout& layout)
{
    TRACE(CLTTraceAllInfo) << " CLT: Following the upgrade path since upgrade flag is set " << std::endl;
    const Zone0UserInfo& temp = *Zone0InfoTable::GetInstance().GetEntry(kTempIndex);
    if (!holdsTemporaryCopy(temp) || temp.length < layout.area) {
        errorLine(__LINE__) << "CLT: upgrade has started but z0ittmp is bad ... can't continue!" << std::endl;
        return StatusCode::CorruptedZone0Entry;
    }
    if (const StatusCode status = readArea(*table.pMetaDataTracker, old, layout.area, temp, 0); status.failed()) {
        errorLine(__LINE__) << "CLT:upgrade: can't read saved CLT ... can't continue!" << std::endl;
        return status;
    }
    return StatusCode::Success;
}

// One LUN's old area converted into its new place.
void convertLun(CATLookupTable& table, UINT32 lun, const UINT8* old, UINT8* fresh, const OldLayout& layout)
{
    CATZoneInfoHeader& header = table.Header();
    CATLunInfo& record = header.lunInfo[lun];
    const UINT8* from = old + static_cast<size_t>(lun) * layout.stride;
    UINT8* to = fresh + static_cast<size_t>(lun) * table.catZoneInfoLunSize;
    const size_t listBytes = layout.listEntries * 4;
    std::memcpy(to, from, listBytes);
    UINT32 firstZone = 0;
    for (UINT64 index = 0; index < std::min(layout.numCATZones, layout.listEntries) && firstZone == 0; ++index) {
        std::memcpy(&firstZone, to + index * 4, sizeof firstZone);
    }
    if (firstZone == 0) {
        TRACE(CLTTraceAllInfo) << "Lun " << lun << " is not in use; zeroing numberOfZones (was " << record.numberOfZones
                               << ")" << std::endl;
        record.numberOfZones = 0;
    } else {
        TRACE(CLTTraceAllInfo) << "LUN " << lun << " is in use; first CAT zone = " << firstZone << std::endl;
    }
    TRACE(CLTTraceAllInfo) << "Copying chunk map list for lun " << lun << std::endl;
    std::memcpy(to + static_cast<size_t>(table.maxCATZones) * 4, from + listBytes, layout.mapSize);
    if (layout.fromVersion <= 4) {
        header.identifier[lun] = header.nextIdentifier++;
        record.flags = 0;
        std::memset(record.reserved, 0, sizeof record.reserved);
    }
}

// The new LUN areas written from the old ones, then the header unmarked
// and the temporary entry erased.
StatusCode convert(CATLookupTable& table, const UINT8* old, const OldLayout& layout)
{
    const UINT32 freshBytes = table.catZoneInfoDataSize - kSectorBytes;
    std::unique_ptr<UINT8[]> fresh(new (std::nothrow) UINT8[freshBytes]());
    if (!fresh) {
        errorLine(__LINE__) << "CLT: upgrade can't allocate buffer for new CLT LUN and chunk map.!" << std::endl;
        return StatusCode::OutOfSpace;
    }
    CATZoneInfoHeader& header = table.Header();
    if (layout.fromVersion <= 4) {
        header.nextIdentifier = CATLookupTable::kFirstIdentifier;
    }
    TRACE(CLTTraceAllInfo) << " numCATZones = " << layout.numCATZones << " oldSpacePerLun= " << layout.stride
                           << " spacePerLun=" << table.catZoneInfoLunSize << " mapSize = " << layout.mapSize
                           << " migrateCatm = " << layout.fromVersion << std::endl;
    for (UINT32 lun = 0; lun < table.maxLuns; ++lun) {
        convertLun(table, lun, old, fresh.get(), layout);
    }
    traceMigratedHeader(header, table.maxLuns);
    Zone0InfoTable& directory = Zone0InfoTable::GetInstance();
    if (const StatusCode status = writePieces(*table.pMetaDataTracker, fresh.get(), freshBytes,
                                              *directory.GetEntry(table.zone0Index), kSectorBytes);
        status.failed()) {
        errorLine(__LINE__) << "CLT:upgrade: can't write new CLT chunk ... can't continue!" << std::endl;
        return status;
    }
    IOTracker finish(IOTracker::WRITE);
    header.flags &= ~CATZoneInfoHeader::CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS;
    if (table.WriteCATZoneHeaderData(finish).failed()) {
        errorLine(__LINE__) << "CLT: upgrade can't write new CLT header zone0 user area!" << std::endl;
        return StatusCode::InternalError;
    }
    if (directory.EraseEntry(kTempIndex, finish).failed()) {
        errorLine(__LINE__) << "CLT: upgrade can't erase temporary zone0 user area!" << std::endl;
    }
    (void)finish.setFlushFlag(); // a commit without the flush is durable all the same, only later
    if (const StatusCode status = finish.commit(); status.failed()) {
        return status;
    }
    std::ostringstream text;
    text << "CLT: Successfully upgraded zone0 for CLT header v" << CATLookupTable::kZone0Version;
    CATLookupTable::PostCltEvent(text);
    return StatusCode::Success;
}

} // namespace

StatusCode CATLookupTable::upgradeZone0metadata()
{
    CATZoneInfoHeader& header = Header();
    if (header.chunksPerZone == 0) {
        header.chunksPerZone = kLegacyChunksPerZone;
        TRACE(CLTTraceAllInfo) << "CLT: upgrading LUN and chunk map; default legacy chunks per zone: "
                               << kLegacyChunksPerZone << std::endl;
    } else {
        TRACE(CLTTraceAllInfo) << "CLT: upgrading LUN and chunk map; chunks per zone: " << header.chunksPerZone
                               << std::endl;
    }
    const bool resumed = (header.flags & CATZoneInfoHeader::CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS) != 0;
    // Phase one set the header to the current version and recorded the
    // version the area had before in the temporary entry.
    UINT32 headerVersion = header.version;
    UINT32 fromVersion = onDiskVersion;
    const UINT32 recorded = Zone0InfoTable::GetInstance().GetEntry(kTempIndex)->version;
    if (resumed && recorded >= 1 && recorded < kZone0Version) {
        fromVersion = recorded;
        headerVersion = std::max<UINT32>(recorded, 2);
    }
    const OldLayout layout = oldLayout(*this, headerVersion, fromVersion);
    TRACE(CLTTraceAllInfo) << "CLT: numCATZones=" << layout.numCATZones << " maxLuns=" << header.maxLuns
                           << " numLuns=" << header.maxLuns << " numZones=" << layout.numZones
                           << " maxCATZones=" << maxCATZones << " mapSize=" << layout.mapSize << std::endl;
    // The load sized the new area with the class-wide count: the bitmaps
    // convert bit for bit only with the same.
    if (header.chunksPerZone != chunksPerZone || layout.listEntries > maxCATZones) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "CLT: upgrade: old layout (chunksPerZone " << header.chunksPerZone << ", " << layout.listEntries
            << " zone-list entries) does not fit the new one" << std::endl;
        return StatusCode::CorruptedZone0Entry;
    }
    std::unique_ptr<UINT8[]> old(new (std::nothrow) UINT8[layout.area]);
    if (!old) {
        cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__)
            << "CLT: upgrade can't allocate buffer for old CLT LUN and chunk map.!" << std::endl;
        return StatusCode::OutOfSpace;
    }
    const StatusCode saved =
        resumed ? readSavedAreas(*this, old.get(), layout) : saveOldAreas(*this, old.get(), layout);
    if (saved.failed()) {
        return saved;
    }
    return convert(*this, old.get(), layout);
}
