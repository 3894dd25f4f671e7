// The system manager's own record in zone 0 of the loaded pack (how the
// previous run ended: mount and battery state, and the transactional tier),
// the ordered unload of the whole pack and the read-only load used to
// inspect a pack without replaying or writing anything.
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <sstream>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/DebugClass.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/CopyManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/system/SystemCommands.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// The stored record; everything after it up to kSavedStateBytes is zero.
struct SavedStateRecord {
    UINT32 signature;
    UINT32 version;
    UINT32 mountState;
    UINT32 batState;
    UINT32 transTierMode; // version 2 only
    UINT32 transTierSize; // version 2 only
};
static_assert(sizeof(SavedStateRecord) == 24);
static_assert(offsetof(SavedStateRecord, version) == 4 && offsetof(SavedStateRecord, mountState) == 8 &&
              offsetof(SavedStateRecord, batState) == 12 && offsetof(SavedStateRecord, transTierMode) == 16 &&
              offsetof(SavedStateRecord, transTierSize) == 20);

constexpr UINT32 kSavedStateBytes = SystemManager::kSavedStateBufferSize;
constexpr unsigned long kSavedStateSectors = kSavedStateBytes / kSectorSize;
constexpr UINT32 kFirstVersion = 1;
constexpr UINT32 kLogicalTier = 0;
// The entry's name: seven characters and the terminator.
constexpr char kEntryName[8] = {'S', 'M', '-', 'Z', '0', 'I', 'T', '\0'};
static_assert(sizeof kEntryName == sizeof(Zone0UserInfo::userSignature));

bool isSavedStateEntry(const Zone0UserInfo& entry)
{
    return memcmp(entry.userSignature, kEntryName, sizeof kEntryName) == 0;
}

void postEvent(const SystemManager& manager, const std::ostringstream& text)
{
    if (manager.mEventLog != nullptr) {
        manager.mEventLog->PostEvent(text);
    }
}

// One unload step: its failure text is printed and the unload stops.
bool unloaded(StatusCode status, const char* failure)
{
    if (status.ok()) {
        return true;
    }
    coutTrace << failure << std::endl;
    return false;
}

template <class Manager>
StatusCode unloadOf(Manager* manager)
{
    return static_cast<ManagerBase*>(manager)->UnloadDiskPack();
}

} // namespace

bool SystemManager::loadSavedState()
{
    std::lock_guard<std::mutex> serialised(mSavedStateLock);
    mMountState = UNKNOWN;
    mBatState = NO_IDEA;
    Zone0UserInfo* entry = Zone0InfoTable::GetInstance().GetEntry(kSavedStateZ0Entry);
    if (!isSavedStateEntry(*entry)) {
        coutTrace << "SM: No Z0IT!" << std::endl;
        return true;
    }
    memset(mSavedStateBuffer, 0, kSavedStateBufferSize);
    StatusCode status;
    {
        IOTracker iot(IOTracker::READ);
        status = pMetaDataTracker->ReadThroughCache(mSavedStateBuffer, kSavedStateSectors, entry->zone,
                                                    entry->startOffset, iot);
    }
    if (status.failed()) {
        coutTrace << "SM::loadSavedState: FAILURE: ERROR READING ZONE0, " << status << std::endl;
        return false;
    }
    SavedStateRecord record;
    memcpy(&record, mSavedStateBuffer, sizeof record);
    if (record.signature != kSavedStateSignature ||
        (record.version != kFirstVersion && record.version != kSavedStateVersion)) {
        std::ostringstream text;
        text << "SM::loadSavedState: FAILURE: Zone0 content weird, sig = 0x" << std::hex << record.signature
             << ", ver = 0x" << record.version;
        postEvent(*this, text);
        return false;
    }
    mMountState = record.mountState;
    mBatState = record.batState;
    if (record.version == kSavedStateVersion) {
        transTierMode = record.transTierMode;
        transTierSize = record.transTierSize;
    } else {
        transTierMode = kLogicalTier;
        transTierSize = defaultTransTierSize;
    }
    return true;
}

void SystemManager::saveState() const
{
    // Standby, resume and the tiering evaluation save from their own
    // threads: one record at a time, each built from one reading of the
    // members, so that no save sees another's half-written buffer.
    std::lock_guard<std::mutex> serialised(mSavedStateLock);
    Zone0InfoTable& table = Zone0InfoTable::GetInstance();
    IOTracker iot(IOTracker::WRITE);
    Zone0UserInfo* entry = table.GetEntry(kSavedStateZ0Entry);
    if (!isSavedStateEntry(*entry)) {
        smTraceVRBMFlow << "SM::saveState: alloc zone0 area" << std::endl;
        const Zone0UserInfo created =
            *table.CreateEntry(kSavedStateZ0Entry, kSavedStateVersion, kSavedStateBytes, kEntryName, iot);
        *entry = created;
        // Unused: no room in zone 0, or the table not written. Writing now
        // would land on the table itself.
        if (entry->length == 0) {
            std::ostringstream text;
            text << "SM::saveState: FAILED TO WRITE TO ZONE 0, " << StatusCode(StatusCode::OutOfSpace);
            postEvent(*this, text);
            (void)iot.commit(); // nothing was written
            return;
        }
    }
    const SavedStateRecord record{kSavedStateSignature, kSavedStateVersion, mMountState, mBatState,
                                  transTierMode,        transTierSize};
    std::array<UINT8, kSavedStateBytes> buffer{};
    memcpy(buffer.data(), &record, sizeof record);
    const StatusCode status =
        pMetaDataTracker->WriteThroughCache(buffer.data(), kSavedStateSectors, entry->zone, entry->startOffset, iot);
    if (status.failed()) {
        // A later save allocates the entry again.
        (void)table.EraseEntry(kSavedStateZ0Entry, iot); // the failure is posted either way
        std::ostringstream text;
        text << "SM::saveState: FAILED TO WRITE TO ZONE 0, " << status;
        postEvent(*this, text);
    }
    (void)iot.setFlushFlag(); // the commit below reports its own failures
    (void)iot.commit();
}

bool SystemManager::UnloadDiskPack()
{
    if (!mDiskPackLoaded) {
        return false;
    }
    (void)mJ2Manager->forceFlush(false); // what cannot be flushed stays in the journal
    // A pack whose metadata fails the check must not be written back as if
    // it were sound: the check's report says what is wrong. A range another
    // thread was writing back meanwhile (an event posted) can show its older
    // disk copy: a failed check is run once more, a second later.
    // The parsers wait at a zone boundary meanwhile: a parse holds bitmap
    // ranges and pool locks that the checks read.
    mClusterManager->HaltParsers();
    bool passed = mDebug->intConsistencyCheck(coutTrace, false, nullptr);
    if (!passed) {
        (void)vx::taskDelay(vx::sysClkRateGet());
        passed = mDebug->intConsistencyCheck(coutTrace, false, nullptr);
    }
    mClusterManager->ResumeParsers();
    IXO_ASSERT("passed", passed);
    // TODO(layout): DataScrubber::UnloadDiskPack ("DataScrubber UnloadDiskPack failed").
    if (!unloaded(HRManager::GetInstance()->UnloadDiskPack(), "HRManager UnloadDiskPack failed")) {
        return false;
    }
    (void)BFCPackProduction::GetInstance()->UnloadDiskPack(); // the page caches' failure does not stop the unload
    (void)static_cast<ManagerBase*>(CopyManager::GetInstance())->UnloadDiskPack(); // it holds nothing of the pack
    if (!unloaded(unloadOf(DiskUtilizationDaemon::GetInstance()), "DiskUtilizationDaemon UnloadDiskPack failed")) {
        return false;
    }
    // TODO(hostapp): HAManager::UnloadDiskPack ("HostAppManager UnloadDiskPack failed").
    if (!unloaded(SystemPolicy::GetInstance()->UnloadDiskPack(), "SystemPolicy UnloadDiskPack failed")) {
        return false;
    }
    // TODO(reclaim): ClusterScavenger::UnloadDiskPack ("Cluster Scavenger UnloadDiskPack failed").
    if (!unloaded(ScavengerTicker::GetInstance()->UnloadDiskPack(), "Scavenger Ticker UnloadDiskPack failed") ||
        !unloaded(unloadOf(mCATManager), "CatManager UnloadDiskPack failed") ||
        !unloaded(unloadOf(mClusterManager), "ClusterManager UnloadDiskPack failed")) {
        return false;
    }
    if (!unloaded(unloadOf(ErrorPolicy::GetInstance()), "EPM UnloadDiskPack failed") ||
        !unloaded(mEventLog->UnloadDiskPack(), "EventLogManager UnloadDiskPack failed") ||
        !unloaded(mUserEventLog->UnloadDiskPack(), "UserEventLogManager UnloadDiskPack failed") ||
        !unloaded(mDiskLog->UnloadDiskPack(), "DiskLogManager UnloadDiskPack failed")) {
        return false;
    }
    // A cleanly unloaded pack reads as stopped from standby, journal memory on.
    mMountState = STANDBY;
    mBatState = ON;
    saveState();
    // From here the pack's Zone-0 table is gone: nothing saves the state.
    mZone0Ready = false;
    if (!unloaded(unloadOf(mZone0InfoTable), "Zone0InfoTable UnloadDiskPack failed") ||
        !unloaded(unloadOf(mZoneManager), "ZoneManager UnloadDiskPack failed") ||
        !unloaded(unloadOf(mRegionManager), "RegionManager UnloadDiskPack failed")) {
        return false;
    }
    if (!unloaded(unloadOf(DiskPackManager::GetInstance()), "DiskPackManager UnloadDiskPack failed")) {
        return false;
    }
    coutTrace << "DiskPackManager UnloadDiskPack passed" << std::endl;
    if (!unloaded(mJ2Manager->UnloadDiskPack(), "J2Manager UnloadDiskPack failed")) {
        return false;
    }
    coutTrace << "J2Manager UnloadDiskPack passed" << std::endl;
    if (!unloaded(unloadOf(mDiskManager), "DiskManager UnloadDiskPack failed")) {
        return false;
    }
    mDiskPackLoaded = false;
    coutTrace << "UnloadDiskPack completed" << std::endl;
    return true;
}

StatusCode SystemManager::LoadDiskPackReadOnly()
{
    if (mDiskPackLoaded || mReadOnlyPackLoaded) {
        return StatusCode::InternalError;
    }
    coutTrace << "RegionManager LoadDiskPackReadOnly called" << std::endl;
    const StatusCode regions = mRegionManager->LoadDiskPackReadOnly();
    if (regions.failed()) {
        coutTrace << "RegionManager LoadDiskPackReadOnly failed" << std::endl;
        return regions.value == StatusCode::RM_NoDisks ? StatusCode::RM_NoDisks : StatusCode::DiskPackNotLoaded;
    }
    coutTrace << "RegionManager LoadDiskPackReadOnly passed" << std::endl;
    MetaDataTracker::FlushMadeCache(pRegionMetaDataTracker, "pRegionMetaDataTracker");
    coutTrace << "ZoneManager LoadDiskPackReadOnly called" << std::endl;
    if (mZoneManager->LoadDiskPackReadOnly().failed()) {
        coutTrace << "ZoneManager LoadDiskPackReadOnly failed" << std::endl;
        (void)unloadOf(mRegionManager); // the read-only load has failed either way
        return StatusCode::DiskPackNotLoaded;
    }
    mReadOnlyPackLoaded = true;
    coutTrace << "ZoneManager LoadDiskPackReadOnly passed" << std::endl;
    return StatusCode::Success;
}

StatusCode SystemManager::UnloadDiskPackReadOnly()
{
    if (mDiskPackLoaded) {
        return StatusCode::InternalError;
    }
    if (!mReadOnlyPackLoaded) {
        return StatusCode::DiskPackNotLoaded;
    }
    coutTrace << "ZoneManager UnloadDiskPackReadOnly called" << std::endl;
    coutTrace << (unloadOf(mZoneManager).ok() ? "ZoneManager UnloadDiskPackReadOnly passed"
                                              : "ZoneManager UnloadDiskPackReadOnly failed")
              << std::endl;
    coutTrace << "RegionManager UnloadDiskPackReadOnly called" << std::endl;
    coutTrace << (unloadOf(mRegionManager).ok() ? "RegionManager UnloadDiskPackReadOnly passed"
                                                : "RegionManager UnloadDiskPackReadOnly failed")
              << std::endl;
    mReadOnlyPackLoaded = false;
    return StatusCode::Success;
}
