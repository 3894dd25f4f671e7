/*
 * Hands the debug service and the event logs their ways of reaching the system manager and the
 * host-facing managers. Loading the image constructs one static object, whose constructor calls
 * installSystemHooks; that registers the state queries, the log finder, the zone store, the host
 * answers and the journal and scanner callbacks. The two cache checks are static objects of their
 * own. The callbacks look up their manager when they run, so registering them reads no manager's
 * state, and an answer given early in start-up may differ from a later one.
 */
#include "ixo/system/SystemHooks.h"

#include "ixo/cat/CATMScanner.h"
#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/EventLogHost.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/system/EventLogZoneStore.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

SystemManager& systemManager() { return *SystemManager::GetInstance(); }

// Lambdas without captures, so the table can be a compile-time constant; the flags are read afresh
// at each query.
constexpr SystemStateQueries kStateQueries{
    .diskPackLoaded = [] { return systemManager().mDiskPackLoaded; },
    .readOnlyMode = [] { return systemManager().mReadOnlyMode; },
    .hostReadOnlyMode = [] { return systemManager().mHostReadOnly; },
};

// The event logs' questions, answered by the host request manager, the host
// management manager and the calendar.
class EventLogHostAnswers final : public EventLogHost {
public:
    StatusCode GetSerialNumber(char* buffer, unsigned long size) override
    {
        return HRManager::GetInstance()->getSerialNumber(buffer, size);
    }
    StatusCode GetPMUFlagsState(int& flags) override { return HRManager::GetInstance()->getPMUFlagsState(flags); }
    StatusCode GetPlatformType(unsigned long& type) override { return HAManager::GetInstance()->GetPlatformType(type); }
    StatusCode GetPlatformName(const char** name) override { return HAManager::GetInstance()->GetPlatformName(name); }
    StatusCode RegisterBootAlarm(unsigned long source, unsigned long seconds) override
    {
        return CalServ::GetInstance()->registerAlarm(source, CalServ::ONE_SHOT_SINGLE_BOOT, seconds);
    }
    bool IsAlarmExpired(unsigned long source) override { return CalServ::GetInstance()->isAlarmExpired(source); }
};

// Initialised at compile time, so the object is ready whatever order the static constructors run
// in.
constinit EventLogHostAnswers eventLogHostAnswers;

// A cache start-up has not made is nothing to check.
StatusCode checkCache(CacheRangeTracker* cache, std::ostream& os, bool verbose)
{
    // The tracker pointer is read at each run of the check, so a cache made after registration is
    // still found.
    return cache != nullptr ? cache->internalConsistencyCheck(os, verbose) : StatusCode::Success;
}

// The consistency battery reaches the system manager's host LBA and
// zone-metadata caches as "hlbat" and "zmdt".
ConsistencyCheck hostLbaCacheCheck("hlbat", [](std::ostream& os, bool verbose) {
    return checkCache(systemManager().pHostLbaCacheTracker, os, verbose);
});
ConsistencyCheck zoneMetaDataCacheCheck("zmdt", [](std::ostream& os, bool verbose) {
    return checkCache(systemManager().pMetaDataTracker, os, verbose);
});

void flushMetadataJournal()
{
    (void)J2Manager::GetInstance()->forceFlush(false); // the checks read what reached the disks either way
}

// Without its thread the scanner touches nothing and is not paused.
void pauseCatScanner()
{
    // Asked of the class, not of an instance, so the question alone does not make a scanner.
    if (CATMScanner::ThreadStarted()) {
        (void)CATMScanner::GetInstance()->PauseCATMScanner();
    }
}

void resumeCatScanner()
{
    if (CATMScanner::ThreadStarted()) {
        BgSched::GetInstance()->resume(CATMScanner::GetInstance()->Process());
    }
}

SystemEventLogs findEventLogs()
{
    // The log pointers are fetched per call, since at installation they may not be set yet.
    return {systemManager().mEventLog, systemManager().mUserEventLog, systemManager().mDiskLog};
}

} // namespace

void installSystemHooks()
{
    SetSystemStateQueries(kStateQueries);
    SetSystemEventLogsFinder(findEventLogs);
    SetEventLogStore(&EventLogZoneStore::GetInstance());
    SetEventLogHost(&eventLogHostAnswers);
    ConsistencyCheck::SetJournalFlush(flushMetadataJournal);
    ConsistencyCheck::SetScannerPause(pauseCatScanner, resumeCatScanner);
}

namespace {

class Installation {
public:
    Installation() { installSystemHooks(); }
};

Installation installation;

} // namespace
