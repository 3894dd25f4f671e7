// The disks' write caches flushed when metadata must be durable. The set
// flush retries every tick until each disk of the set has confirmed, maps
// the logical disks again on every attempt (an expunged disk drops out, one
// that came back elsewhere is flushed there) and power-cycles a slot that
// stays not present. It gives up after kFlushGiveUpSeconds: on the event
// thread the expunge that would take a failing disk out of the set waits
// for it to return.
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr UINT32 kFlushPoint = 8;
// A failing slot is warned about on every this many attempts.
constexpr UINT32 kWarningInterval = 60;
constexpr UINT32 kPowerCycleSeconds = 5;

DiskManager& disks()
{
    static DiskManager* const manager = DiskManager::GetInstance();
    return *manager;
}

UINT32 ticksOf(UINT32 seconds) { return seconds * static_cast<UINT32>(cached_sysclk_rate_get()); }

UINT32 now() { return static_cast<UINT32>(vx::tickGet()); }

} // namespace

StatusCode DiskPackManager::flush(UINT16 ld, IOTracker& iot) const
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::flush: LD #" << ld << std::endl;
    if (const StatusCode injected = injectedError(kFlushPoint, StatusCode::DiskNotPresent); injected.failed()) {
        return injected;
    }
    DisReadHold hold(mDis.globalDISLock, iot);
    const DIS::LogicalDiskContainer* container = presentContainer(ld);
    if (container == nullptr) {
        return StatusCode::DiskNotPresent;
    }
    const StatusCode result = disks().Flush(container->slot);
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::flush:" << std::endl;
    return result;
}

StatusCode DiskPackManager::flushDisks(IOTracker& iot) const { return flushSpecificDisks(0xFFFFFFFF, iot); }

StatusCode DiskPackManager::flushSpecificDisks(UINT32 ldBitmap, IOTracker& iot) const
{
    TRACE(dpmTraceVrbmFlow) << "DPM::flushSpecificDisks:" << std::endl;
    const UINT32 start = now();
    UINT32 lastPowerCycle = start;
    for (UINT32 attempt = 0;; ++attempt) {
        StatusCode statuses[kSlotCount];
        std::fill(std::begin(statuses), std::end(statuses), StatusCode::LastStatusCode);
        UINT16 ldOfSlot[kSlotCount] = {};
        const UINT32 slots = flushSlots(ldBitmap, ldOfSlot, iot);
        if (disks().FlushSpecificDrives(slots, statuses).ok()) {
            TRACE(dpmTraceVrbmFlow) << "DPM::flushSpecificDisks:" << std::endl;
            return StatusCode::Success;
        }
        const StatusCode failure = retryFailedSlots(slots, ldOfSlot, statuses, attempt, lastPowerCycle, iot);
        if (now() - start >= ticksOf(kFlushGiveUpSeconds)) {
            TRACE(dpmTraceAllError) << "DPM::flushSpecificDisks: giving up after " << attempt + 1
                                    << " attempts, slot disk bitmap 0x" << std::hex << slots << std::dec
                                    << ", status = " << failure << std::endl;
            return failure;
        }
        (void)vx::taskDelay(1); // a shorter wait only retries sooner
    }
}

UINT32 DiskPackManager::flushSlots(UINT32 ldBitmap, UINT16 (&ldOfSlot)[kSlotCount], IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    UINT32 slots = 0;
    for (UINT16 ld = 0; ld < DIS::maxLogicalDisks; ++ld) {
        if ((ldBitmap & (1U << ld)) == 0) {
            continue;
        }
        const DIS::LogicalDiskContainer* container = presentContainer(ld);
        if (container == nullptr) {
            rebootIfCritical(ld);
            continue;
        }
        slots |= 1U << container->slot;
        ldOfSlot[container->slot] = ld;
    }
    return slots;
}

StatusCode DiskPackManager::retryFailedSlots(UINT32 slots, const UINT16 (&ldOfSlot)[kSlotCount],
                                             const StatusCode (&statuses)[kSlotCount], UINT32 attempt,
                                             UINT32& lastPowerCycle, IOTracker& iot) const
{
    StatusCode failure = StatusCode::Success;
    for (UINT16 slot = 0; slot < kSlotCount; ++slot) {
        if ((slots & (1U << slot)) == 0 || statuses[slot].ok()) {
            continue;
        }
        failure = statuses[slot];
        if (attempt % kWarningInterval == 0) {
            TRACE(dpmTraceAllInfo) << "Warning, failed to flush logical disk " << ldOfSlot[slot]
                                   << ", status = " << statuses[slot] << ", slot disk bitmap " << std::hex << slots
                                   << std::dec << " - retrying." << std::endl;
        }
        if (statuses[slot].value != StatusCode::DiskNotPresent) {
            continue;
        }
        {
            DisReadHold hold(mDis.globalDISLock, iot);
            rebootIfCritical(ldOfSlot[slot]);
        }
        if (now() - lastPowerCycle > ticksOf(kPowerCycleSeconds)) {
            TRACE(dpmTraceAllInfo) << "[" << selfThreadName() << "] flushSpecificDisks: power-cycling slot " << slot
                                   << " because of persistent DiskNotPresent" << std::endl;
            (void)disks().SlotPowerCycleAsync(slot); // always Success: the power manager takes it from here
            lastPowerCycle = now();
        }
    }
    return failure;
}
