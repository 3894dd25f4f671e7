/*
 * Keeps one fixed 87-byte record per LUN in a Zone-0 area and a copy of the records in a map.
 * LoadDiskPack has to run first: it settles mEntry and mHeader, on which every later offset and
 * index check rests. A read holds mLock shared and takes the record from the map or from the two
 * sectors around it. A write holds mLock exclusively, changes the record inside those sectors,
 * raises the used count when the index is above it, and touches the map only after success. The
 * private helpers take no lock themselves; those that move sectors rely on their caller's hold.
 */
#include "ixo/zonetable/LunInfoManager.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/Trace.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

namespace {

Trace lunInfoTraceVRBHFlow("luninfo", "vrbh", "flow", false);
Trace lunInfoTraceVRBMFlow("luninfo", "vrbm", "flow", false);
Trace lunInfoTraceVRBLFlow("luninfo", "vrbl", "flow", false);
Trace lunInfoTraceErrorFlow("luninfo", "error", "flow", true);

// Exactly 8 characters with no terminator, so it is copied and compared by sizeof and must not be
// handed to a function that expects a C string.
constexpr char kSignature[8] = {'L', 'U', 'N', '-', 'I', 'n', 'f', 'o'};
constexpr unsigned long kSectorBytes = 512;
constexpr unsigned long kLockLevel = 38;

// A function sees only its own __LINE__, so each caller passes its own to make the prefix point at
// the place that failed.
std::ostream& errorLine(int line) { return lunInfoTraceErrorFlow << "LunInfoManager:" << line << " "; }

// Stops at the field's size when no terminator is found. CustomName ends at byte 70, where
// ChapSecret begins, so an unbounded read of a name that fills its 65 bytes would run on into the
// secret and print it.
std::string textOf(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The printout of a record wherever one is printed: the secret only as set or not.
void printRecord(std::ostream& os, unsigned short index, const LunInfoRecord& record)
{
    const std::string name = textOf(record.CustomName, sizeof record.CustomName);
    // The first byte alone decides: a secret that starts with a null byte counts as unset.
    const bool secretSet = record.ChapSecret[0] != '\0';
    os << "  Record index " << index << std::endl
       << "    TargetNodeID           : " << record.TargetNodeID.Get() << std::endl
       << "    Custom Name            : " << (name.empty() ? "UNSET" : name) << std::endl
       << "    CHAP Password          : " << (secretSet ? "*****" : "UNSET") << std::endl
       << "    EnforceSingleInitiator : " << (record.EnforceSingleInitiator != 0 ? "Enabled" : "Disabled") << std::endl
       << "    PLUN                   : " << record.PLUN.Get() << std::endl;
}

void traceEntry(const char* what, const Zone0UserInfo& entry)
{
    TRACE(lunInfoTraceVRBLFlow) << "LunInfoManager zone0InfoTable: " << what << " @ zone=" << entry.zone
                                << ", offset=" << entry.startOffset << ", size=" << entry.length
                                << ", version=" << entry.version << std::endl;
}

} // namespace

// The instance is built at the first call, with an all-zero entry and header that stand until
// LoadDiskPack fills them.
LunInfoManager& LunInfoManager::GetInstance()
{
    static LunInfoManager instance;
    return instance;
}

LunInfoManager::LunInfoManager() : mLock("lLunInfoLock", kLockLevel) {}

// The field is zeroed in a copy, so the sum comes out the same whether the header is being built
// or already carries its CRC, and the caller's header stays as it was. All 512 bytes count, the
// unused tail included.
UINT32 LunInfoManager::HeaderCRC(const LunInfoHeader& header)
{
    LunInfoHeader copy = header;
    copy.crc.Set(0);
    return GetCRC(&copy, sizeof copy);
}

StatusCode LunInfoManager::LoadDiskPack()
{
    {
        LockObject::ExclusiveLockInstance hold(&mLock);
        mEntry = *Zone0InfoTable::GetInstance().GetEntry(kZone0Entry);
        // Records of a pack loaded earlier must not answer for this one; if the load fails below,
        // the map stays empty.
        mCache.clear();
        // A table entry of length 0 means the pack has no such area yet. Both branches leave
        // mHeader set on success, which FillCache needs for its loop bound.
        const StatusCode status = mEntry.length == 0 ? CreateArea() : CheckStoredHeader();
        if (status.failed()) {
            return status;
        }
        FillCache();
    }
    // Runs after the exclusive hold has ended, because a dump with records goes through
    // ReadRecord, which takes mLock itself.
    Dump(coutTrace, true);
    return StatusCode::Success;
}

// Works in a fixed order: table entry, wipe, header. The wipe and the header write both find the
// area through mEntry, and a wipe after the header would take the header with it.
StatusCode LunInfoManager::CreateArea()
{
    coutTrace << "LunInfoManager zone0InfoTable does not exist - creating" << std::endl;
    StatusCode status = createZone0Area(kZone0Entry, kEntryVersion, kEntryLength, kSignature, mEntry);
    if (status.failed()) {
        errorLine(__LINE__) << "LunInfoManager: creating the Zone0 area failed, status=" << status << std::endl;
        return status;
    }
    TRACE(lunInfoTraceVRBHFlow) << "LunInfoManager: Wiping of Zone0 area" << std::endl;
    status = wipeZone0Area(mEntry);
    if (status.failed()) {
        errorLine(__LINE__) << "LunInfoManager: Wiping of Zone0 area failed, status=" << status << std::endl;
        return status;
    }
    TRACE(lunInfoTraceVRBHFlow) << "LunInfoManager: Building Zone0 header" << std::endl;
    // Value-initialised, so usedRecordCount and the 490 tail bytes are 0 before the CRC is taken
    // over them.
    LunInfoHeader header{};
    memcpy(header.signature, kSignature, sizeof header.signature);
    header.version.Set(LunInfoHeader::kVersion);
    header.maxRecordCount.Set(LunInfoHeader::kMaxRecordCount);
    // Set last: a field changed after this would no longer match the sum, and CheckStoredHeader
    // would refuse the area at the next load.
    header.crc.Set(HeaderCRC(header));
    TRACE(lunInfoTraceVRBHFlow) << "LunInfoManager: Writing Zone0 header" << std::endl;
    {
        IOTracker iot(IOTracker::WRITE);
        status = commitAfter(iot, WriteHeader(header, iot));
    }
    if (status.failed()) {
        errorLine(__LINE__) << "LunInfoManager: Init of Zone0 header failed, status=" << status << std::endl;
        return status;
    }
    // Memory takes the header only once its write and commit have succeeded.
    mHeader = header;
    traceEntry("created", mEntry);
    return StatusCode::Success;
}

// Tests signature, then CRC, then version, and returns at the first mismatch, so a foreign sector
// is reported as BadMetadata and a damaged header with the right signature as BadMetadataCRC. The
// version tested is the one in the Zone-0 table entry.
StatusCode LunInfoManager::CheckStoredHeader()
{
    traceEntry("stored", mEntry);
    StatusCode status;
    {
        IOTracker iot(IOTracker::READ);
        status = zoneMetaDataCache().ReadThroughCache(&mHeader, 1, mEntry.zone, mEntry.startOffset, iot);
    }
    if (status.failed()) {
        errorLine(__LINE__) << "LunInfoManager: Read of Zone0 header failed, status=" << status << std::endl;
        return status;
    }
    TRACE(lunInfoTraceVRBHFlow) << "LunInfoManager: Checking Signature in Zone0 header" << std::endl;
    if (memcmp(mHeader.signature, kSignature, sizeof kSignature) != 0) {
        errorLine(__LINE__) << "LunInfoManager: Signature in Zone0 header bad" << std::endl;
        // Header only: LoadDiskPack still holds mLock exclusively here, and printing the records
        // would ask for it again.
        Dump(coutTrace, false);
        return StatusCode::BadMetadata;
    }
    TRACE(lunInfoTraceVRBHFlow) << "LunInfoManager: Checking CRC in Zone0 header" << std::endl;
    if (HeaderCRC(mHeader) != mHeader.crc.Get()) {
        errorLine(__LINE__) << "LunInfoManager: CRC in Zone0 header bad" << std::endl;
        Dump(coutTrace, false);
        return StatusCode::BadMetadataCRC;
    }
    TRACE(lunInfoTraceVRBHFlow) << "LunInfoManager: Checking Version in Zone0 header" << std::endl;
    if (mEntry.version != kEntryVersion) {
        errorLine(__LINE__) << "LunInfoManager: zone0InfoTable unexpected version: " << mEntry.version << std::endl;
        Dump(coutTrace, false);
        return StatusCode::BadMetadata;
    }
    return StatusCode::Success;
}

// A record that can't be read is traced and left out, and the load still succeeds; a later
// ReadRecord for it misses the map and tries the area again. It uses ReadFromArea rather than
// ReadRecord because the caller already holds mLock.
void LunInfoManager::FillCache()
{
    // The used count is the highest index, not a number of records, hence <=. A new area with
    // count 0 still has record 0 read.
    for (UINT32 index = 0; index <= GetUsedRecordCount(); ++index) {
        const auto lun = static_cast<unsigned short>(index);
        LunInfoRecord record{};
        StatusCode status = CheckReadIndex(lun);
        if (status.ok()) {
            status = ReadFromArea(lun, record);
        }
        if (status.failed()) {
            coutTrace << "Filling LUNInfo cache:  Failed to read record index " << index << std::endl;
            continue;
        }
        mCache[lun] = record;
    }
}

// The integer division rounds down to a sector start. With the area at offset 0, record 5 begins
// at byte 947 and this gives 512, leaving the record 435 bytes into the buffer.
unsigned long LunInfoManager::RecordSectorOffset(unsigned short index) const
{
    return RecordOffset(index) / kSectorBytes * kSectorBytes;
}

// Record 1 lies 512 + 87 = 599 bytes into the area. The highest index, 16, starts at 1904 and ends
// before 1991, within the 2049 bytes of kEntryLength.
unsigned long LunInfoManager::RecordOffset(unsigned short index) const
{
    return mEntry.startOffset + kHeaderBytes + sizeof(LunInfoRecord) * index;
}

StatusCode LunInfoManager::CheckReadIndex(unsigned short index) const
{
    if (index > GetMaxRecordCount()) {
        errorLine(__LINE__) << "LunInfoManager: Reading record index " << index << " beyond max record of "
                            << GetMaxRecordCount() << std::endl;
        return StatusCode::InternalError;
    }
    // Only traced: an index above the used count but not above the maximum is still read, and the
    // caller gets whatever the area holds there.
    if (index > GetUsedRecordCount()) {
        errorLine(__LINE__) << "LunInfoManager: Reading record index " << index << " beyond top used record of "
                            << GetUsedRecordCount() << std::endl;
    }
    return StatusCode::Success;
}

// Two sectors are enough for any index: a record starts at most 511 bytes into the first and is 87
// long, so it ends by byte 598 of 1024. Record 5, at 435, spills 10 bytes into the second.
StatusCode LunInfoManager::ReadRecordSectors(unsigned short index, UINT8* sectors, IOTracker& iot) const
{
    return zoneMetaDataCache().ReadThroughCache(sectors, kRecordSectors, mEntry.zone, RecordSectorOffset(index), iot);
}

// Runs under mLock, held exclusively by LoadDiskPack or shared by ReadRecord. `record` is left
// untouched when the read fails.
StatusCode LunInfoManager::ReadFromArea(unsigned short index, LunInfoRecord& record) const
{
    std::vector<UINT8> sectors(kRecordSectors * kSectorBytes);
    StatusCode status;
    {
        IOTracker iot(IOTracker::READ);
        status = ReadRecordSectors(index, sectors.data(), iot);
    }
    if (status.failed()) {
        errorLine(__LINE__) << "LunInfoManager: Read of record failed, status=" << status << std::endl;
        return status;
    }
    memcpy(&record, sectors.data() + (RecordOffset(index) - RecordSectorOffset(index)), sizeof record);
    if (lunInfoTraceVRBHFlow.IsOn()) {
        printRecord(lunInfoTraceVRBHFlow, index, record);
    }
    return StatusCode::Success;
}

StatusCode LunInfoManager::ReadRecord(unsigned short index, LunInfoRecord& record, bool useCache) const
{
    TRACE(lunInfoTraceVRBLFlow) << "LunInfoManager: Reading record index " << index << std::endl;
    const StatusCode status = CheckReadIndex(index);
    if (status.failed()) {
        return status;
    }
    // Held over the area's read too: until the journal pins what a write
    // put in the cache, a read between a write and its commit could fill
    // the cache with the disk's older sectors, which the next write of the
    // same sector would then put back.
    LockObject::SharedLockInstance hold(&mLock);
    if (useCache) {
        const auto cached = mCache.find(index);
        if (cached != mCache.end()) {
            record = cached->second;
            return StatusCode::Success;
        }
    }
    // What is read here is not added to the map: the lock is only shared, and other readers may be
    // searching the map at the same moment.
    return ReadFromArea(index, record);
}

// Only puts the sector on the caller's tracker; the caller must pass that tracker to commitAfter,
// as CreateArea and WriteRecordLocked do.
StatusCode LunInfoManager::WriteHeader(const LunInfoHeader& header, IOTracker& iot) const
{
    return zoneMetaDataCache().WriteThroughCache(&header, 1, mEntry.zone, mEntry.startOffset, iot);
}

StatusCode LunInfoManager::WriteRecord(unsigned short index, LunInfoRecord& record)
{
    TRACE(lunInfoTraceVRBLFlow) << "LunInfoManager: Writing record index " << index << std::endl;
    std::cout << "LunInfoManager: Writing record index " << index << std::endl;
    if (index > GetMaxRecordCount()) {
        errorLine(__LINE__) << "LunInfoManager: Writing record index " << index << " beyond max record of "
                            << GetMaxRecordCount() << std::endl;
        return StatusCode::InternalError;
    }
    // Records share sectors: each read-change-write of two sectors, and the
    // header's raise with it, runs alone.
    LockObject::ExclusiveLockInstance hold(&mLock);
    const StatusCode status = WriteRecordLocked(index, record);
    if (status.failed()) {
        return status;
    }
    if (lunInfoTraceVRBHFlow.IsOn()) {
        printRecord(lunInfoTraceVRBHFlow, index, record);
    }
    printRecord(std::cout, index, record);
    // Reached only after a successful commit, so after a failed write a cached read still returns
    // the record from before it.
    mCache[index] = record;
    return StatusCode::Success;
}

// The record and the raised header commit in one transaction, the header
// written first: whatever fails, no record on disk lies beyond the count
// the header on disk gives, and the count in memory is the one on disk.
StatusCode LunInfoManager::WriteRecordLocked(unsigned short index, const LunInfoRecord& record)
{
    IOTracker iot(IOTracker::WRITE);
    std::vector<UINT8> sectors(kRecordSectors * kSectorBytes);
    // The two sectors also carry neighbouring records, which must go back unchanged. Around record
    // 5, with the area on a sector boundary, they hold records 0 to 10 whole and the start of 11.
    StatusCode status = ReadRecordSectors(index, sectors.data(), iot);
    if (status.failed()) {
        errorLine(__LINE__) << "LunInfoManager: Read-before-write of record failed, status=" << status << std::endl;
        return commitAfter(iot, status);
    }
    // Writing index 7 when the count is 3 raises it to 7, so 4 to 6 are read and dumped from then
    // on although nobody wrote them. Rewriting index 2 leaves the header sector alone.
    if (index > GetUsedRecordCount()) {
        TRACE(lunInfoTraceVRBMFlow) << "LunInfoManager: Updating usedRecordCount from " << GetUsedRecordCount()
                                    << " to " << index << std::endl;
        LunInfoHeader raised = mHeader;
        raised.usedRecordCount.Set(index);
        // Follows the new count, which the CRC covers.
        raised.crc.Set(HeaderCRC(raised));
        status = WriteHeader(raised, iot);
        if (status.failed()) {
            errorLine(__LINE__) << "LunInfoManager: Update of Zone0 header failed, status=" << status << std::endl;
            return commitAfter(iot, status);
        }
        mHeader = raised;
    }
    memcpy(sectors.data() + (RecordOffset(index) - RecordSectorOffset(index)), &record, sizeof record);
    status = zoneMetaDataCache().WriteThroughCache(sectors.data(), kRecordSectors, mEntry.zone,
                                                   RecordSectorOffset(index), iot);
    if (status.failed()) {
        errorLine(__LINE__) << "LunInfoManager: Write of record failed, status=" << status << std::endl;
    }
    // Every way out of this method, failures included, hands the tracker and the status so far to
    // commitAfter.
    return commitAfter(iot, status);
}

// Takes no lock of its own. Each record is read under a separate shared hold inside ReadRecord, so
// a writer may come in between two records, and a caller must not hold mLock when it asks for
// records.
void LunInfoManager::Dump(std::ostream& os, bool withRecords) const
{
    os << mHeader;
    if (!withRecords) {
        return;
    }
    os << std::endl << "LunInfoManager records:" << std::endl << std::string(23, '-') << std::endl;
    for (UINT32 index = 0; index <= GetUsedRecordCount(); ++index) {
        const auto lun = static_cast<unsigned short>(index);
        LunInfoRecord record{};
        if (ReadRecord(lun, record, true).failed()) {
            os << "  Failed to read record index " << index << std::endl;
        } else if (record.TargetNodeID.Get() == 0) {
            os << "  Record index " << index << " is unused" << std::endl;
        } else {
            printRecord(os, lun, record);
        }
    }
}

std::ostream& operator<<(std::ostream& os, const LunInfoHeader& header)
{
    // The signature has no terminator, so its length is given explicitly; streaming the array
    // itself would run past its 8 bytes.
    return os << "LunInfoManager header:" << std::endl
              << std::string(22, '-') << std::endl
              << "Signature       : " << std::string(header.signature, sizeof header.signature) << std::endl
              << "Version         : " << header.version.Get() << std::endl
              << "Checksum        : " << header.crc.Get() << std::endl
              << "MaxRecordCount  : " << header.maxRecordCount.Get() << std::endl
              << "UsedRecordCount : " << header.usedRecordCount.Get() << std::endl;
}

namespace {

int dumpLunInfoCommand(int, char**, std::ostream& out)
{
    LunInfoManager::GetInstance().Dump(out, true);
    return 0;
}

ConsoleCommand dumpLunInfo("dumpLunInfo", "Show LUNInfo records", dumpLunInfoCommand, "", false);

} // namespace
