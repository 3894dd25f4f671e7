// Which logical disks the pack cannot lose, as the zone manager counts
// them, and the reboot when one of them is missing: the unit does not go on
// with data it can no longer rebuild.
#include <optional>
#include <sstream>

#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/diskpack/PackSystem.h"
#include "ixo/diskpack/PackZones.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ManualPerfSampler.h"
#include "ixo/foundation/PerfSampling.h"
#include "ixo/metajournal/J2Manager.h"

namespace {

// Builds a bitmap of the logical disks whose loss the pack could not survive and reboots when one
// of them is absent. updateCriticalDiskMap turns the disk list into candidates, lets criticalDisks
// choose among them, and has rebootIfCriticalMissing act before the new map goes into
// mCriticalDiskMap. When the map changed, criticalSlots translates it to slot bits for J2.
// rebootIfCritical later reads the stored map, so its answer is as current as the last update. Bit
// n stands for logical disk n, except in the slot mask, where it stands for slot n.
constexpr int kUserEventRequiredDriveMissing = 228;
// Recomputations longer than this, elapsed or on the processor, are reported.
constexpr UINT32 kLongUpdateUs = 10'000'000;

// The report of a critical disk found missing, ahead of the reboot.
void reportCriticalMissing(const std::string& text)
{
    postPackEvent(text);
    TRACE(dpmTraceAllInfo) << text << std::endl;
}

// Holds the DIS lock shared unless the caller holds the locks already.
class CriticalMapHold {
public:
    CriticalMapHold(ExtendingLockObject& lock, bool locksHeld, IOTracker& iot)
    {
        // When the caller has the locks the optional stays empty, so nothing is taken here and
        // nothing is released at the end of the scope.
        if (!locksHeld) {
            mHold.emplace(lock, iot);
        }
    }

private:
    std::optional<DisReadHold> mHold;
};

} // namespace

// With locksHeld the caller must own both the zone table lock and the DIS lock; without it the DIS
// lock is taken shared for single steps only and is free between them.
void DiskPackManager::updateCriticalDiskMap(IOTracker& iot, bool locksHeld, bool useCache,
                                            BgSched::BackgroundProcess* bgp)
{
    ManualPerfSamplerLimitForcedGeneric<PerfAccumulator> elapsed(
        &mTimings[kCriticalMapTimings],
        "Long DiskPackManager::updateCriticalDiskMap() detected, duration = ", kLongUpdateUs, 0);
    elapsed.start();
    // Processor time is sampled apart from elapsed time, because waiting for locks or disks
    // lengthens only the latter.
    const UINT64 onProcStart = getOnProcTime(0);
    if (locksHeld) {
        IXO_ASSERT("zm.OwnsZoneTableLock()", packZones().OwnsZoneTableLock());
        IXO_ASSERT("diskInfo.globalDISLock.OwnsLock()", mDis.globalDISLock.OwnsLock());
    }
    std::vector<UINT16> lds;
    (void)getTotalDiskList(lds, iot, locksHeld); // an injected failure leaves no candidate
    // Logical disks 0, 2 and 5 give 1 + 4 + 32 = 0x25. An empty list leaves the mask at 0 and
    // gives the reboot check nothing to visit.
    UINT32 candidates = 0;
    for (UINT16 ld : lds) {
        candidates |= 1U << ld;
    }
    const UINT32 critical = criticalDisks(candidates, locksHeld, useCache, iot, bgp);
    rebootIfCriticalMissing(lds, critical, locksHeld, iot);
    UINT32 previous = 0;
    {
        CriticalMapHold hold(mDis.globalDISLock, locksHeld, iot);
        // Storing and fetching the old value in one step means that concurrent updates each
        // compare against the map they really replaced.
        previous = mCriticalDiskMap.exchange(critical);
    }
    if (previous != critical) {
        TRACE(dpmTraceVrblFlow) << "DPM::updateCriticalDiskMap: Critical disk map has changed, new = 0x" << std::hex
                                << critical << std::dec << std::endl;
        // The hold above has ended, so criticalSlots takes its own when the caller has none.
        const UINT32 slots = criticalSlots(critical, locksHeld, iot);
        TRACE(dpmTraceVrblFlow) << "DPM::updateCriticalDiskMap: telling J2 that slots 0x" << std::hex << slots
                                << std::dec << " are critical" << std::endl;
        J2Manager::GetInstance()->updateCriticalDiskMap(slots);
    }
    (void)elapsed.stop(); // a long run has been reported
    const UINT64 onProcUs = ticksToUs(getOnProcTime(0) - onProcStart);
    mTimings[kCriticalMapOnProcTimings].Add(perfSampleUs(onProcUs));
    if (onProcUs > kLongUpdateUs) {
        perfReportSlowOperation("Long DiskPackManager::updateCriticalDiskMap() OnProc time detected, duration = ", "",
                                onProcUs, "");
    }
}

UINT32 DiskPackManager::criticalDisks(UINT32 candidates, bool locksHeld, bool useCache, IOTracker& iot,
                                      BgSched::BackgroundProcess* bgp) const
{
    PackZones& zones = packZones();
    if (!useCache) {
        // The fourth argument is true exactly when the caller does not hold the locks.
        return zones.AreDisksCritical(candidates, false, false, !locksHeld, iot, bgp);
    }
    // Candidates 0x0F with a cached mask of 0x13 give 0x03: bit 4 is no candidate and drops out.
    UINT32 critical = candidates & zones.GetCachedCriticalDisksForZones();
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        // This answer can only add candidates to the cached mask, never remove one.
        if ((candidates & (1U << ld)) != 0 && zones.IsZisCriticalDisk(ld, false, iot)) {
            critical |= 1U << ld;
        }
    }
    return critical;
}

void DiskPackManager::rebootIfCriticalMissing(const std::vector<UINT16>& lds, UINT32 critical, bool locksHeld,
                                              IOTracker& iot) const
{
    for (UINT16 ld : lds) {
        if ((critical & (1U << ld)) == 0) {
            continue;
        }
        TRACE(dpmTraceVrbmFlow) << "DPM::updateCriticalDiskMap:  LD #" << ld << " CRITICAL" << std::endl;
        UINT16 slot = 0;
        const StatusCode found = locksHeld ? getSlotNumLocked(ld, slot, iot, false) : getSlotNum(ld, slot, iot, false);
        // Only DiskNotPresent leads to the reboot; with another status the loop goes on to the
        // next disk.
        if (found.value == StatusCode::DiskNotPresent) {
            std::ostringstream text;
            text << "DPM::updateCriticalDiskMap: LD #" << ld << " is CRITICAL and missing, REBOOTING";
            reportCriticalMissing(text.str());
            packSystem().nonViableDiskPack("DPM update crit");
        }
    }
}

UINT32 DiskPackManager::criticalSlots(UINT32 critical, bool locksHeld, IOTracker& iot) const
{
    CriticalMapHold hold(mDis.globalDISLock, locksHeld, iot);
    UINT32 slots = 0;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        const DIS::LogicalDiskContainer* container = presentContainer(ld);
        // A critical disk without a present container has no slot to report and adds no bit.
        if ((critical & (1U << ld)) == 0 || container == nullptr) {
            continue;
        }
        // Logical disk 0 in slot 4 and logical disk 1 in slot 2 give 0x10 | 0x04 = 0x14.
        slots |= 1U << container->slot;
        TRACE(dpmTraceVrbmFlow) << "DPM::updateCriticalDiskMap: LD #" << ld << " in slot " << container->slot
                                << " is critical" << std::endl;
    }
    return slots;
}

// The caller must own the DIS lock and pass a number below maxLogicalDisks, which also bounds the
// shift. A disk whose bit is clear in the stored map returns without effect.
void DiskPackManager::rebootIfCritical(UINT16 ld) const
{
    IXO_ASSERT("diskInfo.globalDISLock.OwnsLock()", mDis.globalDISLock.OwnsLock());
    IXO_ASSERT_CMP("ldNo", ld, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    if ((mCriticalDiskMap.load() & (1U << ld)) == 0) {
        return;
    }
    std::ostringstream text;
    text << "DPM::rebootIfCritical: LD #" << ld << " IS CRITICAL AND MISSING REBOOTING";
    reportCriticalMissing(text.str());
    // The user event and the reason are recorded ahead of the last call, since nothing after it
    // can be counted on to run.
    postPackUserEvent(kUserEventRequiredDriveMissing);
    baseHooks().recordRebootReason("redundancy loss");
    packSystem().nonViableDiskPack("DPM");
}
