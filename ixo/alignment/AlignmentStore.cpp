// The alignment tables on the pack: the Zone-0 area's header and LUN
// slots, their two layouts, the migration of the first and the cache of
// stored records that pack load drains partition by partition.
#include <algorithm>
#include <cstring>
#include <ostream>

#include "ixo/alignment/AlignmentManager.h"
#include "ixo/alignment/AlignmentTraces.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

using Store = AlignmentManager::OnDiskStore;

const UINT8 Store::Zone0Signature[8] = {'T', 'I', '0', 'Z', '-', 'M', 'A', 0};

namespace {

constexpr UINT32 kSector = 512;

// Version 2: a packed range and its adjustment.
struct V2Record {
    PackedLbaRange range;
    LE32 adjustment;
};
static_assert(sizeof(V2Record) == 20 && offsetof(V2Record, adjustment) == 16);

// Version 1: three 32-bit fields.
struct V1Record {
    LE32 start;
    LE32 numBlocks;
    LE32 adjustment;
};
static_assert(sizeof(V1Record) == 12 && offsetof(V1Record, numBlocks) == 4 && offsetof(V1Record, adjustment) == 8);

constexpr UINT32 kV2SlotBytes = 2560;
constexpr UINT32 kV1SlotBytes = 1536;
static_assert(kV2SlotBytes / sizeof(V2Record) == Store::kMaxRecords);
static_assert(kV1SlotBytes / sizeof(V1Record) == Store::kMaxRecords);
static_assert(Store::kHeaderBytes + Store::kMaxLuns * kV2SlotBytes == Store::kStoreBytes);

UINT32 managerLuns() { return AlignmentManager::GetInstance()->mNumLuns; }

// Up to 128 records, to the first of 0 blocks.
template <class Record, class Decode>
void decodeSlot(const std::vector<UINT8>& slot, AlignmentManager::AdjustmentTable& table, Decode decode)
{
    for (UINT32 i = 0; i < Store::kMaxRecords; ++i) {
        Record stored;
        memcpy(&stored, slot.data() + i * sizeof(Record), sizeof(Record));
        const AlignmentManager::AdjustmentRecord record = decode(stored);
        if (record.lbaRange.numBlocks == 0) {
            return;
        }
        TRACE(csTraceVrbmFlow) << "ReadIntoCache"
                               << " loading record lba " << record.lbaRange.start << " num blocks "
                               << record.lbaRange.numBlocks << "\n";
        table.records.push_back(record);
    }
}

// The records that fit the slot, in order; false when some did not.
template <class Record, class Encode>
bool encodeSlot(const AlignmentManager::AdjustmentTable& table, std::vector<UINT8>& slot, Encode encode)
{
    const size_t kept = std::min<size_t>(table.records.size(), Store::kMaxRecords);
    for (size_t i = 0; i < kept; ++i) {
        const Record stored = encode(i, table.records[i]);
        memcpy(slot.data() + i * sizeof(Record), &stored, sizeof(Record));
    }
    return kept == table.records.size();
}

// A slot status, after the slot's own write; a table too long for its
// slot loses its last records on the pack, which is reported.
StatusCode slotStatus(UINT32 lun, size_t records, bool whole, StatusCode written)
{
    if (written.failed() || whole) {
        return written;
    }
    TRACE(csTraceAllError) << "AM::ODS::WriteToStore lun " << std::dec << lun << " holds " << records
                           << " records; only " << Store::kMaxRecords << " stored" << std::endl;
    return StatusCode::CS_OnDiskMetadataOutOfSpace;
}

} // namespace

const Store::Layout Store::TableReaderDefault::kLayout{"AM::ODS::RdrDef::", kV2SlotBytes, Store::kMaxLuns};
const Store::Layout Store::TableReaderV1::kLayout{"AM::ODS::RdrV1::", kV1SlotBytes, Store::kV1Luns};

// ---- the header

void Store::Signature::Set()
{
    memset(text, 0, sizeof text);
    memcpy(text, ExpectedSignature, strlen(ExpectedSignature));
}

bool Store::Signature::Matches() const { return strncmp(text, ExpectedSignature, sizeof text) == 0; }

void Store::Signature::Dump(std::ostream& os) const { os << std::string(text, strnlen(text, sizeof text)); }

void Store::OnDiskHeader::Dump(std::ostream& os) const
{
    os << "Metadata Header info --" << std::endl << "signature is ";
    signature.Dump(os);
    os << ", expected signature is " << Signature::ExpectedSignature << "\n"
       << "version is " << std::dec << version.Get() << "\n";
}

// ---- the slot readers

UINT32 Store::TableReaderBase::SlotOffset(UINT32 lun) const
{
    return mZone0Info->startOffset + kHeaderBytes + mLayout.slotBytes * lun;
}

StatusCode Store::TableReaderBase::ReadSlot(UINT32 lun, std::vector<UINT8>& slot) const
{
    if (lun >= mLayout.luns) {
        TRACE(csTraceAllError) << " error reading alignment table for lun " << std::dec << lun << " from disk"
                               << std::endl;
        return StatusCode::InvalidLun;
    }
    const UINT32 offset = SlotOffset(lun);
    TRACE(csTraceVrbmFlow) << mLayout.prefix << "ReadIntoCache"
                           << " lun " << std::dec << lun << " offset " << offset / kSector << " blocks" << std::endl;
    slot.assign(mLayout.slotBytes, 0);
    IOTracker iot(IOTracker::READ);
    const StatusCode status =
        mTracker->ReadThroughCache(slot.data(), mLayout.slotBytes / kSector, mZone0Info->zone, offset, iot);
    if (status.failed()) {
        TRACE(csTraceAllError) << " error reading alignment table for lun " << std::dec << lun << " from disk"
                               << std::endl;
    }
    return status;
}

StatusCode Store::TableReaderBase::WriteSlot(UINT32 lun, const std::vector<UINT8>& slot, IOTracker& iot) const
{
    if (lun >= mLayout.luns) {
        TRACE(csTraceAllError) << " error writing alignment table for lun " << std::dec << lun << " back to disk"
                               << std::endl;
        return StatusCode::InvalidLun;
    }
    const UINT32 offset = SlotOffset(lun);
    TRACE(csTraceVrbmFlow) << mLayout.prefix << "WriteToStore"
                           << " lun " << std::dec << lun << " offset " << offset / kSector << " blocks" << std::endl;
    const StatusCode status =
        mTracker->WriteThroughCache(slot.data(), mLayout.slotBytes / kSector, mZone0Info->zone, offset, iot);
    if (status.failed()) {
        TRACE(csTraceAllError) << " error writing alignment table for lun " << std::dec << lun << " back to disk"
                               << std::endl;
    }
    return status;
}

StatusCode Store::TableReaderDefault::ReadIntoCache(UINT32 lun, AdjustmentTable& table) const
{
    std::vector<UINT8> slot;
    const StatusCode status = ReadSlot(lun, slot);
    if (status.ok()) {
        decodeSlot<V2Record>(slot, table, [](const V2Record& r) {
            return AdjustmentRecord{LbaRange(r.range), r.adjustment.Get()};
        });
    }
    return status;
}

StatusCode Store::TableReaderDefault::WriteToStore(UINT32 lun, const AdjustmentTable& table, IOTracker& iot) const
{
    std::vector<UINT8> slot(kV2SlotBytes, 0);
    const bool whole = encodeSlot<V2Record>(table, slot, [](size_t, const AdjustmentRecord& r) {
        V2Record stored;
        stored.range = r.lbaRange;
        stored.adjustment.Set(r.adjustment);
        return stored;
    });
    return slotStatus(lun, table.records.size(), whole, WriteSlot(lun, slot, iot));
}

StatusCode Store::TableReaderDefault::InitialiseStore() const
{
    const std::vector<UINT8> empty(kV2SlotBytes, 0);
    StatusCode worst = StatusCode::Success;
    for (UINT32 lun = 0; lun < std::min(managerLuns(), kMaxLuns); ++lun) {
        TRACE(csTraceVrbmFlow) << mLayout.prefix << "InitialiseStore"
                               << " lun " << std::dec << lun << " offset " << SlotOffset(lun) / kSector << " blocks"
                               << std::endl;
        IOTracker iot(IOTracker::WRITE);
        const StatusCode status = commitAfter(iot, WriteSlot(lun, empty, iot));
        if (status.failed()) {
            worst = status;
        }
    }
    return worst;
}

StatusCode Store::TableReaderV1::ReadIntoCache(UINT32 lun, AdjustmentTable& table) const
{
    std::vector<UINT8> slot;
    const StatusCode status = ReadSlot(lun, slot);
    if (status.ok()) {
        decodeSlot<V1Record>(slot, table, [](const V1Record& r) {
            return AdjustmentRecord{LbaRange(r.start.Get(), r.numBlocks.Get()), r.adjustment.Get()};
        });
    }
    return status;
}

StatusCode Store::TableReaderV1::WriteToStore(UINT32 lun, const AdjustmentTable& table, IOTracker& iot) const
{
    std::vector<UINT8> slot(kV1SlotBytes, 0);
    const bool whole = encodeSlot<V1Record>(table, slot, [](size_t i, const AdjustmentRecord& r) {
        TRACE(csTraceVrbmFlow) << "WriteToStore"
                               << " copying back record " << std::dec << i << ": lba " << r.lbaRange.start
                               << " num blocks " << r.lbaRange.numBlocks << " adj " << r.adjustment << "\n";
        LbaRange32 narrow;
        narrow = r.lbaRange;
        V1Record stored;
        stored.start.Set(narrow.start);
        stored.numBlocks.Set(narrow.numBlocks);
        stored.adjustment.Set(r.adjustment);
        return stored;
    });
    return slotStatus(lun, table.records.size(), whole, WriteSlot(lun, slot, iot));
}

// ---- the store

Store::OnDiskStore() : onDiskHeader{}, mZone0InfoTable(&Zone0InfoTable::GetInstance()), zone0Info{} {}

StatusCode Store::ReadHeader(IOTracker& iot)
{
    return zoneMetaDataCache().ReadThroughCache(&onDiskHeader, 1, zone0Info.zone, zone0Info.startOffset, iot);
}

StatusCode Store::WriteHeader(IOTracker& iot)
{
    onDiskHeader = OnDiskHeader{};
    onDiskHeader.signature.Set();
    onDiskHeader.version.Set(kCurrentVersion);
    return zoneMetaDataCache().WriteThroughCache(&onDiskHeader, 1, zone0Info.zone, zone0Info.startOffset, iot);
}

StatusCode Store::FillCache()
{
    TRACE(csTraceVrbmFlow) << "AM::ODS::LDP found ";
    mReader = std::make_unique<TableReaderDefault>(zone0Info, zoneMetaDataCache());
    StatusCode last = StatusCode::Success;
    // LUNs past the store's slots keep empty caches.
    for (UINT32 lun = 0; lun < std::min<size_t>(cache.size(), kMaxLuns); ++lun) {
        const StatusCode status = mReader->ReadIntoCache(lun, cache[lun]);
        if (status.failed()) {
            last = status;
        }
    }
    return last;
}

StatusCode Store::CreateStore(IOTracker& iot)
{
    TRACE(csTraceVrbmFlow) << "AM::ODS::LDP: writing new header" << std::endl;
    auto reader = std::make_unique<TableReaderDefault>(zone0Info, zoneMetaDataCache());
    const StatusCode tables = reader->InitialiseStore();
    mReader = std::move(reader);
    iot.setWrite();
    // The header last: a store whose creation stopped short has none yet.
    const StatusCode header = WriteHeader(iot);
    (void)iot.commit(); // the writes' own statuses are the answer
    if (header.failed()) {
        TRACE(csTraceAllError) << "error writing AM::ODS::LDP: hdr status " << header << std::endl;
        return header;
    }
    if (tables.failed()) {
        TRACE(csTraceAllError) << "error writing AM::ODS::LDP: worst table status " << tables << std::endl;
        return tables;
    }
    return StatusCode::Success;
}

StatusCode Store::LoadDiskPack()
{
    cache.assign(managerLuns(), AdjustmentTable(1));
    zone0Info = *mZone0InfoTable->GetEntry(kZone0Entry);
    TRACE(csTraceVrbmFlow) << "AM::ODS::LDP: zone0Info start byte " << std::dec << zone0Info.startOffset
                           << " start block " << zone0Info.startOffset / kSector << " len " << zone0Info.length << "\n";
    IOTracker iot(IOTracker::READ);
    const bool ours = memcmp(zone0Info.userSignature, Zone0Signature, sizeof Zone0Signature) == 0;
    if (zone0Info.length == 0) {
        TRACE(csTraceVrbmFlow) << "AM::ODS::LDP: Z0 signature and version not recognised, creating record ("
                               << kStoreBytes << " bytes)" << std::endl;
        iot.setWrite();
        zone0Info = *mZone0InfoTable->CreateEntry(kZone0Entry, kZone0Version, kStoreBytes, Zone0Signature, iot);
        if (zone0Info.length == 0) {
            // No room in zone 0: the area would lie over the table itself.
            TRACE(csTraceAllError) << "AM::ODS::LDP: no room for the store in zone 0" << std::endl;
            return commitAfter(iot, StatusCode::OutOfSpace);
        }
        return CreateStore(iot);
    }
    // Another owner's area, or another version of ours, holds adjustments
    // of data already written: the load stops rather than forget them.
    if (!ours || zone0Info.version != kZone0Version) {
        TRACE(csTraceAllError) << "AM::ODS::LDP: Z0 entry " << kZone0Entry << " version " << zone0Info.version
                               << " is not this store's" << std::endl;
        return StatusCode::BadMetadata;
    }
    TRACE(csTraceVrbmFlow) << "AM::ODS::LDP: Z0 signature and version recognised on disk" << std::endl;
    const StatusCode read = ReadHeader(iot);
    if (read.failed()) {
        TRACE(csTraceAllError) << "error reading AM::onDiskHeader: code " << read << std::endl;
        return read;
    }
    if (!onDiskHeader.signature.Matches()) {
        const auto* bytes = reinterpret_cast<const UINT8*>(&onDiskHeader);
        // A blank header is a creation cut short: it stored nothing yet.
        if (std::all_of(bytes, bytes + sizeof onDiskHeader, [](UINT8 b) { return b == 0; })) {
            iot.setWrite();
            return CreateStore(iot);
        }
        TRACE(csTraceAllError) << "AM::ODS::LDP: signature of header is not correct" << std::endl;
        return StatusCode::BadMetadata;
    }
    const UINT32 version = onDiskHeader.version.Get();
    if (version == 1) {
        const StatusCode migrated = MigrateV1Meta2V2Meta();
        if (migrated.failed()) {
            return migrated;
        }
    } else if (version == kCurrentVersion) {
        TRACE(csTraceVrbmFlow) << "AM::ODS::LDP: signature and version of AM header ok" << std::endl;
    } else {
        TRACE(csTraceAllError) << "AM::ODS::LDP: version of header found on pack (" << version << ") is not supported"
                               << std::endl;
        return StatusCode::BadMetadata;
    }
    return FillCache();
}

StatusCode Store::MigrateV1Meta2V2Meta()
{
    coutTrace << "AM::ODS::"
              << "MigrateV1Meta2V2Meta"
              << "\n";
    std::vector<AdjustmentTable> tables(kV1Luns, AdjustmentTable(1));
    StatusCode read = StatusCode::Success;
    {
        const TableReaderV1 v1(zone0Info, zoneMetaDataCache());
        for (UINT32 lun = 0; lun < kV1Luns; ++lun) {
            TRACE(csTraceVrbmFlow) << "MigrateV1Meta2V2Meta"
                                   << " read lun " << lun << " from disk" << std::endl;
            const StatusCode status = v1.ReadIntoCache(lun, tables[lun]);
            if (status.failed()) {
                read = status;
            }
        }
    }
    if (read.failed()) {
        TRACE(csTraceAllError) << "AM::ODS::"
                               << "MigrateV1Meta2V2Meta"
                               << " couldnt load V1 data from disk, status code " << read << "\n";
        return read;
    }
    IOTracker iot(IOTracker::WRITE);
    // Every write goes straight to the disks; the transaction is committed
    // on failure too, so that it ends.
    const auto failed = [&iot](const char* what, StatusCode status) {
        TRACE(csTraceAllError) << "AM::ODS::"
                               << "MigrateV1Meta2V2Meta" << what << status << "\n";
        return commitAfter(iot, status);
    };
    const StatusCode erased = mZone0InfoTable->EraseEntry(kZone0Entry, iot);
    TRACE(csTraceVrbmFlow) << "MigrateV1Meta2V2Meta"
                           << " delete entry from Z0IT" << std::endl;
    if (erased.failed()) {
        return failed(" couldnt erase Z0IT entry, status code ", erased);
    }
    zone0Info = *mZone0InfoTable->CreateEntry(kZone0Entry, kZone0Version, kStoreBytes, Zone0Signature, iot);
    TRACE(csTraceVrbmFlow) << "MigrateV1Meta2V2Meta"
                           << " recreate Z0IT entry" << std::endl;
    if (zone0Info.length == 0) {
        return failed(" couldnt recreate Z0IT entry, status code ", StatusCode::OutOfSpace);
    }
    const StatusCode header = WriteHeader(iot);
    TRACE(csTraceVrbmFlow) << "MigrateV1Meta2V2Meta"
                           << " write header back to disk" << std::endl;
    if (header.failed()) {
        return failed(" error writing new header, status code ", header);
    }
    const TableReaderDefault v2(zone0Info, zoneMetaDataCache());
    StatusCode written = StatusCode::Success;
    for (UINT32 lun = 0; lun < kV1Luns; ++lun) {
        TRACE(csTraceVrbmFlow) << "MigrateV1Meta2V2Meta"
                               << " write lun " << lun << " (data) to disk" << std::endl;
        const StatusCode status = v2.WriteToStore(lun, tables[lun], iot);
        if (status.failed()) {
            written = status;
        }
    }
    if (written.failed()) {
        return failed(" error writing V2 metadata to disk, status code ", written);
    }
    const AdjustmentTable empty(1);
    for (UINT32 lun = kV1Luns; lun < kMaxLuns; ++lun) {
        TRACE(csTraceVrbmFlow) << "MigrateV1Meta2V2Meta"
                               << " write lun " << lun << " (empty) to disk" << std::endl;
        const StatusCode status = v2.WriteToStore(lun, empty, iot);
        if (status.failed()) {
            written = status;
        }
    }
    if (written.failed()) {
        return failed(" error writing blank tables to disk, status code ", written);
    }
    (void)iot.commit(); // every write above went to the disks and succeeded
    return StatusCode::Success;
}

bool Store::GetFromCache(UINT32 lun, const UINT64& lba, AdjustmentRecord& record)
{
    if (lun >= cache.size()) {
        return false;
    }
    AdjustmentTable& table = cache[lun];
    const auto found = table.ByStart(lba);
    if (found == table.records.end() || found->lbaRange.start != lba) {
        return false;
    }
    record = *found;
    table.records.erase(found);
    return true;
}

void Store::Dump(std::ostream& os) const
{
    const auto chars = [&os](const UINT8* bytes) {
        for (size_t i = 0; i < sizeof Zone0Signature; ++i) {
            os << static_cast<char>(bytes[i]);
        }
    };
    os << "OnDiskStore metadata:" << std::endl << "Zone 0 info --" << std::endl << "Z0 signature expected ";
    chars(Zone0Signature);
    os << "   "
       << "Z0 signature found ";
    chars(zone0Info.userSignature);
    os << std::endl
       << std::dec << "Z0 version expected " << kZone0Version << "\n"
       << "Z0 version found " << zone0Info.version << "\n"
       << "min bytes required in Z0 " << kStoreBytes << "\n"
       << "actual bytes in Z0 " << zone0Info.length << "\n"
       << "start offset " << zone0Info.startOffset << "\n"
       << "zone number " << zone0Info.zone << "\n";
    onDiskHeader.Dump(os);
    os << "Max Supported Luns " << kMaxLuns << "\n";
}
