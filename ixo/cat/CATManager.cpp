#include "ixo/cat/CATManager.h"

#include <sstream>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"

Trace CATMTraceVRBHFlow("catmanager", "vrbh", "flow", false);
Trace CATMTraceVRBMFlow("catmanager", "vrbm", "flow", false);
Trace CATMTraceVRBLFlow("catmanager", "vrbl", "flow", false);
Trace CATMTraceUNMAPFlow("catmanager", "unmap", "flow", false);
Trace CATMTraceErrorFlow("catmanager", "error", "flow", true);
Trace CATMTraceInfoFlow("catmanager", "info", "flow", true);

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"ClusterRangeAllocate.OOR", "ClusterRangeAllocate returns LBA out-of-range"},
    {"ClusterRangeCheck.OOR", "ClusterRangeCheck returns LBA out-of-range"},
    {"CATM.Test", "CATM test point"},
};

// The lookup table's Zone-0 entry.
constexpr UINT32 kLookupTableEntry = 3;
constexpr const char* kLookupTableSignature = "CATLooku";

constexpr const char* kTimingTitles[CATManager::kTimingCount] = {
    "CATM ReadData timings:",
    "CATM ReadData OnProc timings:",
    "CATM ReadAhead timings:",
    "CATM ReadAhead OnProc timings:",
    "CATM WriteData timings:",
    "CATM WriteData OnProc timings:",
    "CATM ClusterRangePopulate OnProc timings:",
};

unsigned long long minuteOfTimebase()
{
    (void)getTimebase(); // learns the time base's frequency
    return 60 * kMicrosecondsPerSecond * timebase_us();
}

unsigned long maxLunSizeSetting()
{
    unsigned long tib = catm::kMaxLunSizeTiB;
    (void)FlashConfigData::GetInstance()->GetValueUint32(catm::kMaxLunSizeKey, tib); // absent: the default stays
    return tib;
}

StatusCode writeTable(catm::Table& table, const Zone0UserInfo& entry, IOTracker& iot)
{
    return zoneMetaDataCache().WriteThroughCache(table.bytes, catm::kTableSectors, entry.zone, entry.startOffset, iot);
}

Zone0InfoTable& zone0() { return Zone0InfoTable::GetInstance(); }

bool entryCreated(const Zone0UserInfo& entry) { return entry.startOffset != 0; }

} // namespace

CATManager* CATManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static CATManager* instance = new CATManager;
    return instance;
}

CATManager::CATManager()
    : mReadStats("CATMread", "CATManager read I/Os", false, *PerfLog::GetInstance()),
      mReadAheadStats("CATMreadahead", "CATManager readahead I/Os", false, *PerfLog::GetInstance()),
      mWriteStats("CATMwrite", "CATManager write I/Os", false, *PerfLog::GetInstance()),
      mWarnLimiter(minuteOfTimebase()), mTable(std::make_unique<catm::Table>())
{
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
}

StatusCode CATManager::Initialize() { return mLookupTable.Initialize(kLookupTableEntry, kLookupTableSignature); }

StatusCode CATManager::LoadDiskPack()
{
    StatusCode status = Load();
    if (status.failed()) {
        tracef(CATMTraceErrorFlow, "%s:%u CATManager::LoadDiskPack: CATM.LoadDiskPack failed ... \n", __FILE__,
               __LINE__);
        return status;
    }
    status = mLookupTable.LoadDiskPack(kLunMargin);
    if (status.failed()) {
        tracef(CATMTraceErrorFlow, "%s:%u CATManager::LoadDiskPack: CLT.LoadDiskPack failed ... \n", __FILE__,
               __LINE__);
        return status;
    }
    mLoaded = true;
    return StatusCode::Success;
}

StatusCode CATManager::UnloadDiskPack()
{
    (void)mLookupTable.UnloadDiskPack(); // the manager unloads whatever the table answers
    mLoaded = false;
    return StatusCode::Success;
}

StatusCode CATManager::internalConsistencyCheck(std::ostream& os) { return mLookupTable.internalConsistencyCheck(os); }

StatusCode CATManager::externalConsistencyCheck(std::ostream& os) { return mLookupTable.externalConsistencyCheck(os); }

StatusCode CATManager::Load()
{
    Zone0UserInfo entry{};
    StatusCode status;
    if (!FindEntry(entry, status)) {
        return status;
    }
    if (entry.version != catm::kVersion && entry.version != catm::kOldVersion) {
        tracef(CATMTraceErrorFlow,
               "%s:%u Incorrect CATM Zone 0 entry version found. Versions expected: %u or %u. Version found: %u\n",
               __FILE__, __LINE__, catm::kVersion, catm::kOldVersion, entry.version);
        return StatusCode::BadMetadata;
    }
    status = ReadTable(entry);
    if (status.failed()) {
        coutTrace << "Unable to read our metadata from Zone 0: " << status << ". Aborting" << std::endl;
        return status;
    }
    if (Validate().value == StatusCode::BadMetadataCRC) {
        tracef(CATMTraceErrorFlow, "%s:%u CATM invalid\n", __FILE__, __LINE__);
        return StatusCode::BadMetadataCRC;
    }
    if (catm::NeverWritten(*mTable)) {
        // A fresh table may only be written while the disks are cleared;
        // any other pack whose table was lost does not load.
        if (!storageSystem().ClearDiskRequested()) {
            tracef(CATMTraceErrorFlow, "%s:%u CATM table was never written\n", __FILE__, __LINE__);
            return StatusCode::BadSignature;
        }
        InitializeCATM(false);
    }
    const UINT64 maxLba = catm::MaxLba(*mTable);
    SystemDrivePackInfo.SetMaxDefaultLBA(maxLba);
    PostDefaultLunSize(maxLba);
    return StatusCode::Success;
}

bool CATManager::FindEntry(Zone0UserInfo& entry, StatusCode& status)
{
    entry = *zone0().GetEntry(catm::kZone0Entry);
    if (entryCreated(entry)) {
        return true;
    }
    // Only a pack being built may be without the entry.
    if (!storageSystem().ClearDiskRequested()) {
        tracef(CATMTraceErrorFlow, "%s:%u CATM Zone 0 entry not found\n", __FILE__, __LINE__);
        status = StatusCode::CorruptedZone0Entry;
        return false;
    }
    InitializeCATM(true);
    entry = *zone0().GetEntry(catm::kZone0Entry);
    if (!entryCreated(entry)) {
        // Zone 0 had no room for the area.
        status = StatusCode::OutOfSpace;
        return false;
    }
    return true;
}

StatusCode CATManager::ReadTable(const Zone0UserInfo& entry)
{
    IOTracker iot(IOTracker::READ);
    return zoneMetaDataCache().ReadThroughCache(mTable->bytes, catm::kTableSectors, entry.zone, entry.startOffset, iot);
}

StatusCode CATManager::Validate()
{
    if (!catm::SignatureValid(*mTable)) {
        return StatusCode::BadSignature;
    }
    InitCRC();
    if (mTable->header.version.Get() == catm::kOldVersion) {
        UpgradeTable();
        return StatusCode::Success;
    }
    const UINT32 computed = catm::ComputeCrc(*mTable);
    const UINT32 stored = mTable->header.crc.Get();
    if (computed != stored) {
        tracef(CATMTraceErrorFlow, "%s:%u CATM: Bad checksum, actual 0x%08x stored 0x%08x\n", __FILE__, __LINE__,
               computed, stored);
        return StatusCode::BadMetadataCRC;
    }
    return StatusCode::Success;
}

void CATManager::UpgradeTable()
{
    std::ostringstream event;
    event << "CATM: update version number from " << catm::kOldVersion << " to " << catm::kVersion;
    baseHooks().postEvent(event.str().c_str());
    IOTracker iot(IOTracker::WRITE);
    mTable->header.version.Set(catm::kVersion);
    const Zone0UserInfo entry = *zone0().GetEntry(catm::kZone0Entry);
    catm::Seal(*mTable);
    // The table in memory is already current; a failed rewrite leaves
    // version 1 on the disks, upgraded again at the next load.
    (void)writeTable(*mTable, entry, iot);
    (void)zone0().UpdateVersionNumber(catm::kZone0Entry, catm::kVersion, iot);
    (void)iot.commit();
}

void CATManager::InitializeCATM(bool create)
{
    IXO_ASSERT("SystemManager::GetInstance()->clearDiskRequested()", storageSystem().ClearDiskRequested());
    catm::Format(*mTable, catm::DefaultMaxLba(maxLunSizeSetting()));
    IOTracker iot(IOTracker::WRITE);
    if (create) {
        // No room leaves the entry unused, which the caller finds.
        (void)zone0().CreateEntry(catm::kZone0Entry, catm::kVersion, catm::kTableBytes, catm::kSignature, iot);
    }
    const Zone0UserInfo entry = *zone0().GetEntry(catm::kZone0Entry);
    InitCRC();
    catm::Seal(*mTable);
    if (entryCreated(entry)) {
        // A table that did not reach the disks is written again by the
        // next clear-disk load, which finds it never written.
        (void)writeTable(*mTable, entry, iot);
    }
    (void)iot.commit();
}

void CATManager::PostDefaultLunSize(UINT64 maxLba) { baseHooks().postEvent(catm::DefaultLunSizeEvent(maxLba).c_str()); }

StatusCode CATManager::CATEntryComplete(CATEntries& entries, IOTracker& iot, bool update)
{
    return mLookupTable.Complete(entries, iot, update);
}

void CATManager::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    for (unsigned timing = 0; timing < kTimingCount; ++timing) {
        if (reset) {
            mTimings[timing].Reset();
        } else {
            os << kTimingTitles[timing] << std::endl;
            mTimings[timing].Dump(os, !summary, 2);
        }
    }
    // TODO(cat): mLookupTable.PerfInfo(os, summary, reset).
}

namespace {

CATLookupTable* lookupTable() { return &CATManager::GetInstance()->GetCATLookupTable(); }

// The console's error injection reaches the API points of the manager as
// "catm" and of its lookup table as "clt"; the consistency battery reaches
// the manager as "catm".
ErrorInjectionModule errorInjectionModule("catm", apiInterpreter<CATManager::GetInstance>, nullptr);
ErrorInjectionModule lookupInjectionModule("clt", apiInterpreter<lookupTable>, nullptr);
ConsistencyCheck consistencyCheck("catm", managerCheck<CATManager::GetInstance>);

} // namespace
