// The snapshot of the zone metadata cache's hot set: the ranges on its
// pool's prefer-retain list, kept as two lists with a header each in a
// Zone-0 area ("ZMDTSnap", entry 17), written hourly by the thread
// "tZMDTSnap" and read back into the cache at pack load. A new list always
// replaces the older header's list and then that header, so a torn write
// leaves the previous snapshot newest.
//
// The area, in bytes from its start: header 0 at 0, header 1 at 512, list
// 0 at 0x400 and list 1 at 0x800400, each of 262,144 entries of 8 bytes.
//
// The operations are the zone metadata cache's (ZoneMetaDataTracker.h):
// ZmdtSnapshot.cpp, ZmdtSnapThread.cpp; the console's "snapZmdt" in
// ZmdtSnapCommands.cpp. All of them hold zmdtSnapLock (HotZoneTable.h).
#pragma once

#include <ostream>

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/rangecache/ZmdtSnapRecords.h"
#include "ixo/scheduler/BgSched.h"

class IOTracker;
class ZoneMetaDataTracker;

namespace zmdtsnap {

constexpr UINT32 kEntryIndex = 17;
constexpr UINT32 kVersion = 1;
// Asked of the Zone-0 info table, which rounds it up to 0x1001000.
constexpr UINT32 kAreaBytes = 0x1000400;
constexpr UINT8 kSignature[8] = {'Z', 'M', 'D', 'T', 'S', 'n', 'a', 'p'};
constexpr UINT32 kHeaders = 2;
constexpr UINT32 kMaxEntries = 0x40000;
constexpr UINT32 kEntrySize = sizeof(ZmdtSnapEntry);
constexpr UINT32 kListBytes = kMaxEntries * kEntrySize;
constexpr UINT32 kListBase[kHeaders] = {0x400, 0x800400};
// A new area's generations: header 0 is the older, so list 0 comes first.
constexpr UINT32 kFirstGeneration[kHeaders] = {2, 3};
// Lists move in units of this many bytes, each in its own transaction.
constexpr UINT32 kUnitBytes = 65536;
// The thread's period, and how often it looks whether a snapshot is due.
constexpr UINT32 kSnapPeriodSeconds = 3600;
constexpr UINT32 kPassSeconds = 30;
constexpr int kThreadPriority = 203;

} // namespace zmdtsnap

// Process-wide state of the snapshot, under zmdtSnapLock. Pausing clears
// the switch and stops periodic and console snapshots alike.
extern bool bZmdtSnapPeriodic;
// The list buffer (kMaxEntries entries), made on first use and kept.
extern ZmdtSnapEntry* zmdtSnapBuffer;
// Set while the hot-zone hints walk the buffer: they let go of the lock
// between entries, and another snapshot must not build into it meanwhile.
extern bool zmdtSnapBufferBusy;

// The thread "tZMDTSnap" (priority 203): the snapshot loop of the system's
// zone metadata cache. Started once, by the first call (the cache's
// Initialize); its id, or -1 when it could not be made.
int SpawnZmdtSnapThread();
int ZMDTSnapThread();

// The list as console lines, oldest first: "zone:offset:length" in decimal.
// False when it holds no entry.
bool ShowZmdtSnapLruList(std::ostream& os, const ZmdtSnapEntry* buffer, const ZmdtSnapInfoHeader& header);
void ShowZmdtSnapCRO(std::ostream& os, UINT32 zone, UINT32 offset, UINT32 length);
// The first entry, oldest first, of the zone whose range holds the sector.
bool LookupZmdtSnapLruList(const ZmdtSnapEntry* buffer, const ZmdtSnapInfoHeader& header, UINT32 zone, UINT32 sector);
bool LookupZmdtSnapCRO(UINT32 zone, UINT32 sector, UINT32 entryZone, UINT32 entrySector, UINT32 entryLength);

// What the snapshot asks of the layers above the zone table. The system
// manager registers its answers when the process image loads
// (ixo/system/SystemZmdtSnapLinks.cpp); the defaults are those of a
// program without it: no cache, no zone to read, no host request.
class ZmdtSnapSystem {
public:
    virtual ~ZmdtSnapSystem() = default;

    // The zone metadata cache the system manager made, or null.
    virtual ZoneMetaDataTracker* ZoneMetaDataCache() { return nullptr; }
    // The system manager lets background threads run.
    virtual bool BackgroundThreadsAllowed() { return true; }
    // The host requests received since start.
    virtual UINT32 HostRequestCount() { return 0; }
    // A zone the zone manager knows, and whether it holds metadata.
    virtual bool ZoneValid(UINT32, IOTracker&) { return false; }
    virtual bool ZoneHoldsMetadata(UINT32, IOTracker&) { return false; }
    // Every pass of the thread: the zone temperatures cooled and saved.
    virtual void UpdateZoneTemperatures() {}
};

inline ZmdtSnapSystem& zmdtSnapSystem() { return Registered<ZmdtSnapSystem>::Get(); }

// The hot-zone hints that each snapshot drives, and the console's "hot"
// answer. The hints register them; without them a snapshot drives nothing
// and "hot" answers -1.
class ZmdtSnapHints {
public:
    virtual ~ZmdtSnapHints() = default;

    // Over the list just built (and written, or not); with zmdtSnapLock
    // held and zmdtSnapBufferBusy set, the lock released and taken again
    // between entries. The process may be null.
    virtual StatusCode PopulateBFCAndTargetDefrag(BgSched::BackgroundProcess*, ZmdtSnapEntry*, ZmdtSnapInfoHeader*)
    {
        return StatusCode::Success;
    }
    // "snapZmdt hot": the hottest metadata zones.
    virtual int Hot(int, char**, std::ostream&) { return -1; }
};

inline ZmdtSnapHints& zmdtSnapHints() { return Registered<ZmdtSnapHints>::Get(); }
