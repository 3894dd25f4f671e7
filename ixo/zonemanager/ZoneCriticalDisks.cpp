// Critical disks: the disks the pack cannot lose, found by walking the zone
// table (a zone that would become unreadable, a SelfMirrored zone's disk)
// and by where the zone-table copies lie. The same walk can refresh the
// cached zone counts and the set of disks in use.
#include <algorithm>
#include <optional>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

constexpr UINT16 kExaminedDisks = ZoneTable::kMaxLogicalDisks;
constexpr UINT32 kExaminableSet = (1u << kExaminedDisks) - 1;
constexpr unsigned int kCopies = 3;
// Only a pack of this many disks has nowhere left to put another region.
constexpr UINT32 kFullPackDisks = 6;
constexpr UINT64 kPacingMicroseconds = 500000;

UINT32 DiskBit(UINT16 ld) { return ld < kExaminedDisks ? 1u << ld : 0; }

// The disks that hold a region of the entry.
UINT32 DisksOfEntry(const Entry& entry)
{
    UINT32 disks = 0;
    const UINT32 slots = std::min(entry.GetRegionCount(), ZoneTable::kMaxRegionSlots);
    for (UINT32 slot = 0; slot < slots; ++slot) {
        disks |= DiskBit(entry.mLogicalDisk[slot]);
    }
    return disks;
}

// The counts a counting walk saves, over the zones in use.
struct ZoneCounts {
    UINT32 transactional = 0;
    UINT32 metadata = 0;
    UINT32 fastMetadata = 0;
    UINT32 degraded = 0;
    UINT32 doubleDegraded = 0;
    UINT32 selfMirrored = 0;
    UINT32 mirrorOnly = 0;

    void Add(const Entry& entry)
    {
        transactional += entry.Transactional() ? 1 : 0;
        metadata += entry.Metadata() ? 1 : 0;
        fastMetadata += entry.Metadata() && entry.Transactional() ? 1 : 0;
        degraded += entry.IsDegraded() ? 1 : 0;
        doubleDegraded += entry.IsDoubleDegraded() ? 1 : 0;
        selfMirrored += entry.GetRedundancyType() == Entry::SelfMirrored ? 1 : 0;
        mirrorOnly += entry.MirrorOnly() && (entry.Metadata() || entry.Transactional()) ? 1 : 0;
    }
};

// Adds a call's elapsed and on-processor time to the accumulators on
// every return.
class WalkTiming {
public:
    WalkTiming(PerfAccumulator& elapsed, PerfAccumulator& onProc)
        : mElapsed(elapsed), mOnProc(onProc), mOnProcStart(getOnProcTime(0))
    {
    }
    ~WalkTiming() { mOnProc.Add(static_cast<UINT32>(ticksToUs(getOnProcTime(0) - mOnProcStart))); }
    WalkTiming(const WalkTiming&) = delete;
    WalkTiming& operator=(const WalkTiming&) = delete;

private:
    PerfSample mElapsed;
    PerfAccumulator& mOnProc;
    UINT64 mOnProcStart;
};

// Lets other threads of the walker's priority run once per pacing
// interval, and charges the walk to its background process.
class WalkPacer {
public:
    explicit WalkPacer(BgSched::BackgroundProcess* process) : mProcess(process), mIntervalStart(getTimebase()) {}

    void Pace()
    {
        if (mProcess != nullptr) {
            BgSched::GetInstance()->accountOnProcTime(mProcess);
        }
        const UINT64 now = getTimebase();
        if (now - mIntervalStart >= IntervalTicks()) {
            (void)vx::taskDelay(1); // a sleep that fails only shortens the pause
            mIntervalStart = getTimebase();
        }
    }

private:
    static UINT64 IntervalTicks()
    {
        static const UINT64 ticks = [] {
            (void)getTimebase(); // learns the frequency
            return kPacingMicroseconds * timebase_us();
        }();
        return ticks;
    }

    BgSched::BackgroundProcess* mProcess;
    UINT64 mIntervalStart;
};

} // namespace

UINT32 ZoneManager::AreDisksCritical(UINT32 disks, bool stopAtFirst, bool report, bool updateCounts, IOTracker& iot,
                                     BgSched::BackgroundProcess* process)
{
    WalkTiming timing(mTimings[kAreDisksCriticalTimings], mTimings[kAreDisksCriticalOnProcTimings]);
    const bool ownsLock = m_zone_table_lock.OwnsLock();
    const UINT32 examined = disks & kExaminableSet;
    UINT32 copyCritical = 0;
    for (UINT16 ld = 0; ld < kExaminedDisks; ++ld) {
        if ((examined & DiskBit(ld)) == 0 || !IsZisCriticalDisk(ld, report, iot)) {
            continue;
        }
        if (stopAtFirst) {
            return DiskBit(ld);
        }
        copyCritical |= DiskBit(ld);
    }
    UINT32 critical = 0;
    UINT32 inUse = 0;
    ZoneCounts counts;
    WalkPacer pacer(process);
    for (unsigned long zone = 0; zone < m_zone_table.GetNumberEntries(); ++zone) {
        if (zone == 1) {
            continue; // zone one's regions belong to some other zone's relayout
        }
        pacer.Pace();
        std::optional<ExtendingLockObject::SharedLockInstance> hold;
        if (!ownsLock) {
            hold.emplace(&m_zone_table_lock, iot);
        }
        if (m_zone_table.CheckZoneValid(zone).failed()) {
            continue;
        }
        Entry entry;
        const StatusCode found = m_zone_table.LookupZone(zone, entry);
        if (found.failed()) {
            tracef(zoneTraceErrorFlow, "%s:%u Error during Zone lookup for Zone %u - %s\n", __FILE__, __LINE__,
                   static_cast<UINT32>(zone), found.Dump().c_str());
            continue;
        }
        if (critical != examined) {
            critical |= AreDisksCriticalForZone(entry, examined, report, iot);
        }
        if (updateCounts) {
            if (inUse != examined) {
                inUse |= DisksOfEntry(entry);
            }
            if (entry.InUse()) {
                counts.Add(entry);
            }
        }
        hold.reset();
        if (stopAtFirst && critical != 0) {
            return critical; // cut short: the cached set stays as it was
        }
        if (!updateCounts && critical == examined) {
            break;
        }
    }
    // Only the examined disks were judged: the others keep their bits.
    UINT32 cached = mCriticalDisks.load();
    while (!mCriticalDisks.compare_exchange_weak(cached, (cached & ~examined) | critical)) {}
    if (updateCounts) {
        SaveSimpleCachedZoneCounts(counts.transactional, counts.metadata, counts.fastMetadata, counts.degraded,
                                   counts.doubleDegraded, counts.selfMirrored, counts.mirrorOnly);
        mInUseDisks.store(inUse);
    }
    const UINT32 result = critical | copyCritical;
    TRACE(zoneTraceVRBLFlow) << threadPrefix << "AreDisksCritical: in-use disks = 0x" << std::hex << mInUseDisks.load()
                             << "; critical disks = 0x" << result << std::dec << std::endl;
    return result;
}

UINT32 ZoneManager::AreDisksCriticalForZone(const ZoneTable::ZoneTableEntry& entry, UINT32 disks, bool report,
                                            IOTracker& iot)
{
    // A disk the zone does not use is never critical for it.
    const UINT32 used = DisksOfEntry(entry) & disks & kExaminableSet;
    // Both copies of a SelfMirrored zone's data lie on its one disk.
    const UINT32 selfMirrored = entry.GetRedundancyType() == Entry::SelfMirrored ? used : 0;
    UINT32 degraded = 0;
    for (UINT16 ld = 0; ld < kExaminedDisks; ++ld) {
        if ((used & DiskBit(ld)) != 0 && entry.DiskIsCritical(ld, iot)) {
            degraded |= DiskBit(ld);
        }
    }
    if (report) {
        for (UINT16 ld = 0; ld < kExaminedDisks; ++ld) {
            if ((selfMirrored & DiskBit(ld)) != 0) {
                tracef(zoneTraceErrorFlow,
                       "%s:%u LogicalDisk %u is deemed Critical since it contains SelfMirrored Zones\n", __FILE__,
                       __LINE__, ld);
            }
            if ((degraded & DiskBit(ld)) != 0) {
                tracef(zoneTraceErrorFlow, "%s:%u LogicalDisk %u is deemed Critical since it contains Degraded Zones\n",
                       __FILE__, __LINE__, ld);
            }
            if (((selfMirrored | degraded) & DiskBit(ld)) != 0) {
                TRACE(zoneTraceErrorFlow) << entry << std::endl;
            }
        }
    }
    return selfMirrored | degraded;
}

bool ZoneManager::IsZisCriticalDisk(UINT16 ld, bool report, IOTracker& iot)
{
    for (unsigned int copy = 0; copy < kCopies; ++copy) {
        if (m_zone_table.GetCopyDisk(copy) != ld) {
            continue;
        }
        std::vector<UINT16> missing;
        (void)DiskPackManager::GetInstance()->getMissingDiskList(missing, iot); // unanswered: nothing missing
        const UINT16 sister1 = m_zone_table.GetCopyDisk((copy + 1) % kCopies);
        const UINT16 sister2 = m_zone_table.GetCopyDisk((copy + 2) % kCopies);
        unsigned int lost = 0;
        for (const UINT16 gone : missing) {
            lost += (gone == sister1 ? 1 : 0) + (gone == sister2 ? 1 : 0);
        }
        if (lost >= 2) {
            if (report) {
                tracef(zoneTraceErrorFlow,
                       "%s:%u LogicalDisk %u is deemed Critical as it contains the only remaining ZoneTable\n",
                       __FILE__, __LINE__, ld);
            }
            return true;
        }
    }
    return false;
}

bool ZoneManager::IsCriticalDisk(UINT16 ld, bool report, IOTracker& iot, bool useCache,
                                 BgSched::BackgroundProcess* process)
{
    if (useCache) {
        return IsZisCriticalDisk(ld, report, iot) || (GetCachedCriticalDisksForZones() & DiskBit(ld)) != 0;
    }
    return AreDisksCritical(DiskBit(ld), true, report, false, iot, process) != 0;
}

bool ZoneManager::AllOtherDisksCritical(UINT16 ld, IOTracker& iot)
{
    DiskPackManager* pack = DiskPackManager::GetInstance();
    if (pack->getNumberOfAvailableDisks(iot) != kFullPackDisks || IsCriticalDisk(ld, false, iot, false, nullptr)) {
        return false;
    }
    std::vector<UINT16> available;
    (void)pack->getAvailableDiskList(available, iot); // unanswered: no other disk to ask about
    for (const UINT16 other : available) {
        if (other != ld && !IsCriticalDisk(other, false, iot, true, nullptr)) {
            return false;
        }
    }
    return true;
}

bool ZoneManager::AllSlotsWouldBeCritical(const ZoneTable::ZoneTableEntry& entry, UINT32 slot, IOTracker& iot)
{
    IXO_ASSERT("slot < kMaxRegionSlots", slot < ZoneTable::kMaxRegionSlots);
    if (slot >= ZoneTable::kMaxRegionSlots) {
        return false;
    }
    const UINT16 ld = entry.mLogicalDisk[slot];
    DiskPackManager* pack = DiskPackManager::GetInstance();
    if (!IsCriticalDisk(ld, false, iot, false, nullptr) || pack->getNumberOfAvailableDisks(iot) != kFullPackDisks) {
        return false;
    }
    const UINT32 zoneDisks = DisksOfEntry(entry);
    std::vector<UINT16> available;
    (void)pack->getAvailableDiskList(available, iot); // unanswered: no other disk to ask about
    for (const UINT16 other : available) {
        if (other == ld || IsCriticalDisk(other, false, iot, true, nullptr) || (zoneDisks & DiskBit(other)) != 0) {
            continue;
        }
        return false; // a disk the zone could still move to
    }
    return true;
}
