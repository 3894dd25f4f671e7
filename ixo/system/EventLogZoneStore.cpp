/*
 * Serves the event logs by handing each request to the singleton that owns the data: table calls
 * go to the Zone-0 table, sector calls to the metadata cache, and whole-zone writes and flushes to
 * their managers. The store keeps no state of its own. WriteLocked and ReadLocked do more than
 * forward: they lock a sector range, copy through its window, and release the range before
 * returning.
 */
#include "ixo/system/EventLogZoneStore.h"

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

// The lock flags every metadata tracker looks ranges up with.
constexpr unsigned long kLookupAlignment = 0;
// These four name the bare positional arguments in lockRange. The two trim flags are adjacent
// bools, so exchanging them would still compile.
constexpr bool kRestartOnConflict = true;
constexpr bool kTrimAfterLookup = true;
constexpr bool kTrimBeforeLookup = false;
constexpr unsigned long kMaxFragments = 0;

// The pointer is fetched from the system manager on each call and dereferenced at once, so the
// tracker has to exist before any cached call is made.
ZoneMetaDataTracker& cache() { return *SystemManager::GetInstance()->pMetaDataTracker; }

Zone0InfoTable& table() { return Zone0InfoTable::GetInstance(); }

// Used for found and for newly created entries alike, so both reach the logs in the same shape.
EventLogStore::Entry entryOf(const Zone0UserInfo& info)
{
    // The braces fill Entry by position, so this order has to follow the one Entry declares.
    return {info.zone, info.startOffset, info.length, info.version};
}

// The range locked in the cache, or null after a failed lookup, which is traced.
CacheTrackerObject* lockRange(unsigned long zone, UINT64 startSector, UINT32 sectors, IOTracker& iot,
                              StatusCode& status)
{
    CacheTrackerObject* cto = nullptr;
    status = cache().LockAndLookupRange(zone, startSector, sectors, cto, iot, kLookupAlignment, kRestartOnConflict,
                                        kTrimAfterLookup, kTrimBeforeLookup, kMaxFragments);
    // The cause leaves through `status`, while the null return tells the caller that it holds no
    // lock and must not unlock.
    if (status.failed()) {
        ELTraceErrorFlow << __FILE__ << ":" << __LINE__ << " Error during cache lookup" << std::endl;
        return nullptr;
    }
    return cto;
}

// Counterpart of lockRange, called once for each range that it returned as non-null.
void unlockRange(CacheTrackerObject* cto)
{
    ELTraceVRBLFlow << "Unlocking data chunk in cache" << std::endl;
    cache().UnlockRange(cto, false);
}

} // namespace

// The static local is initialised once even when several threads make the first call together.
EventLogZoneStore& EventLogZoneStore::GetInstance()
{
    // Never destroyed: a log may still reach it while the process exits.
    static EventLogZoneStore* store = new EventLogZoneStore;
    return *store;
}

EventLogStore::Entry EventLogZoneStore::GetEntry(unsigned long id) { return entryOf(*table().GetEntry(id)); }

StatusCode EventLogZoneStore::EraseEntry(unsigned long id, IOTracker& iot) { return table().EraseEntry(id, iot); }

EventLogStore::Entry EventLogZoneStore::CreateEntry(unsigned long id, UINT32 version, UINT32 length,
                                                    const char* signature, IOTracker& iot)
{
    return entryOf(*table().CreateEntry(id, version, length, signature, iot));
}

StatusCode EventLogZoneStore::LoadTableReadOnly() { return table().LoadDiskPack(true); }

StatusCode EventLogZoneStore::UnloadTable() { return table().UnloadDiskPack(); }

StatusCode EventLogZoneStore::ReadThroughCache(void* buffer, unsigned long sectors, unsigned long zone,
                                               unsigned long offset, IOTracker& iot)
{
    return cache().ReadThroughCache(buffer, sectors, zone, offset, iot);
}

StatusCode EventLogZoneStore::WriteThroughCache(const void* buffer, unsigned long sectors, unsigned long zone,
                                                unsigned long offset, IOTracker& iot)
{
    return cache().WriteThroughCache(buffer, sectors, zone, offset, iot);
}

// Replaces `length` units at `skip` inside the locked range and leaves the rest of the window as
// the lookup delivered it. `skip` plus `length` must fit in the range: skip 16 with length 100
// touches positions 16 to 115.
StatusCode EventLogZoneStore::WriteLocked(const void* buffer, unsigned long length, unsigned long zone,
                                          UINT64 startSector, UINT32 sectors, unsigned long skip, IOTracker& iot)
{
    StatusCode status = StatusCode::Success;
    CacheTrackerObject* cto = lockRange(zone, startSector, sectors, iot, status);
    if (cto == nullptr) {
        return status;
    }
    CopyIntoWindow(cto->mWindow, skip, buffer, length);
    // The status is kept rather than returned here, so the range is unlocked after a failed write
    // too.
    status = cache().WriteRange(*cto, iot);
    unlockRange(cto);
    return status;
}

StatusCode EventLogZoneStore::ReadLocked(void* buffer, unsigned long length, unsigned long zone, UINT64 startSector,
                                         UINT32 sectors, unsigned long skip, IOTracker& iot)
{
    StatusCode status = StatusCode::Success;
    CacheTrackerObject* cto = lockRange(zone, startSector, sectors, iot, status);
    if (cto == nullptr) {
        return status;
    }
    // The copy has to finish before the unlock, since the window is ours only while the range is
    // locked.
    CopyFromWindow(cto->mWindow, skip, buffer, length);
    unlockRange(cto);
    // Only the lookup reports a status on this path; the copy and the unlock give none.
    return StatusCode::Success;
}

StatusCode EventLogZoneStore::ClearSectors(unsigned long zone, UINT64 startSector, unsigned long sectors,
                                           IOTracker& iot)
{
    return cache().ClearZoneSection(zone, startSector, sectors, iot, true);
}

StatusCode EventLogZoneStore::WriteZone(unsigned long zone, unsigned long offset, DataWindow& data, IOTracker& iot)
{
    // Goes straight to the zone manager and takes no range lock here, unlike WriteLocked.
    return ZoneManager::GetInstance()->WriteData(zone, offset, data, iot, ZoneManager::ZMIOUnchecked);
}

StatusCode EventLogZoneStore::FlushDisks(IOTracker& iot) { return DiskPackManager::GetInstance()->flushDisks(iot); }
