#include "ixo/diskpack/CapacityMeter.h"

#include <cstdio>
#include <sstream>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/DudNeighbours.h"
#include "ixo/diskpack/DudTraces.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/TimeDumper.h"

WatermarkStatus nextWatermarkStatus(const WatermarkInputs& in)
{
    using D = DiskUtilizationDaemon;
    UINT32 status = in.status;
    if ((status & D::kNoRedundancy) != 0 && !in.selfMirrored && !in.degraded) {
        status &= ~D::kNoRedundancy;
    }
    if ((status & D::kHighWatermark) != 0 && in.scaled < in.high) {
        status &= ~D::kHighWatermark;
    }
    if ((status & D::kLowWatermark) != 0 && in.scaled < in.low) {
        status &= ~D::kLowWatermark;
    }
    if (in.scaled >= in.high) {
        status |= D::kHighWatermark;
    } else if (in.scaled >= in.low) {
        status |= D::kLowWatermark;
    }
    const bool changed = status != in.status;
    if (in.notProtected) {
        status |= D::kNoRedundancy;
    }
    return {status, changed || in.notProtected};
}

UINT32 meterValue(UINT32 scaled, bool nightMode) { return nightMode ? 0 : scaled / 100; }

std::string percentText(UINT64 hundredths)
{
    char text[32];
    (void)snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(hundredths / 100),
                   static_cast<unsigned long long>(hundredths % 100));
    return text;
}

std::string sizeText(UINT64 bytes)
{
    std::ostringstream text;
    SizeDumper(bytes).dump(text, 2);
    return text.str();
}

UINT64 usedPercent(UINT64 freeBytes, UINT64 usedBytes)
{
    const UINT64 total = freeBytes + usedBytes;
    return total == 0 ? 0 : usedBytes * 10000 / total;
}

namespace {

constexpr UINT16 kDualRedundancy = 0x4000;

void traceCrossings(UINT32 before, UINT32 after, UINT32 scaled)
{
    using D = DiskUtilizationDaemon;
    const UINT32 cleared = before & ~after;
    const UINT32 raised = after & ~before;
    if ((cleared & D::kHighWatermark) != 0) {
        TRACE(DUDTraceVrbmFlow) << "DUD:below HIGH water mark at " << scaled << std::endl;
    }
    if ((cleared & D::kLowWatermark) != 0) {
        TRACE(DUDTraceVrbmFlow) << "DUD:below LOW water mark at " << scaled << std::endl;
    }
    if ((raised & D::kHighWatermark) != 0) {
        TRACE(DUDTraceVrbmFlow) << "DUD:trigger HIGH water mark at " << scaled << std::endl;
    }
    if ((raised & D::kLowWatermark) != 0) {
        TRACE(DUDTraceVrbmFlow) << "DUD:trigger LOW water mark at " << scaled << std::endl;
    }
}

bool dualRedundancyOnTwoDisks()
{
    if ((dudNeighbours().ZoneTableFlags() & kDualRedundancy) == 0) {
        return false;
    }
    IOTracker iot(IOTracker::iotType(0));
    return DiskPackManager::GetInstance()->getNumberOfAvailableDisks(iot) <= 2;
}

} // namespace

void DiskUtilizationDaemon::SetLEDs(UINT32 percent, bool forceMeter)
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    if (!mDiskPackLoaded) {
        return;
    }
    const UINT32 scaled = mScaleFactor * percent;
    TRACE(DUDTraceVrbhFlow) << "DUD percentage = " << scaled
                            << "/100, Self mirrored=" << (mbSelfMirrored ? "true" : "false") << ", Status=" << std::hex
                            << mWatermarkStatus << std::dec << std::endl;
    const bool notProtected = mbSelfMirrored || mbDegraded || dualRedundancyOnTwoDisks();
    const WatermarkStatus next = nextWatermarkStatus(
        {mWatermarkStatus, scaled, mLowWatermark, mHighWatermark, mbSelfMirrored, mbDegraded, notProtected});
    traceCrossings(mWatermarkStatus, next.status, scaled);
    mWatermarkStatus = next.status;
    if (next.post) {
        TRACE(DUDTraceVrbhFlow) << "DUD:post event = 0x" << std::hex << mWatermarkStatus << std::dec << std::endl;
        (void)EventManager::GetInstance()->NewEvent(CAPACITY_STATUS_EVENT, true,
                                                    static_cast<unsigned long>(mWatermarkStatus)); // the bus's concern
    }
    if (mManageCapacityLEDs || forceMeter) {
        sendMeter(meterValue(scaled, dudNeighbours().NightMode()));
    }
}

void DiskUtilizationDaemon::StartManagingCapacityLEDs()
{
    if (!mManageCapacityLEDs) {
        TRACE(DUDTraceVrblFlow) << "Capacity meter LEDs now under the control of the array" << std::endl;
        mManageCapacityLEDs = true;
    }
}

void DiskUtilizationDaemon::StopManagingCapacityLEDs()
{
    if (!mManageCapacityLEDs) {
        return;
    }
    if (!mbShowCapacityHostView) {
        TRACE(DUDTraceVrblFlow) << "Capacity meter LEDs now under the control of the GUI" << std::endl;
        WakeDUD();
    }
    mManageCapacityLEDs = false;
}

void DiskUtilizationDaemon::displayArrayCapacity()
{
    if (mbShowCapacityHostView) {
        TRACE(DUDTraceVrblFlow) << "Capacity LEDs will display IXO values" << std::endl;
    }
    mbShowCapacityHostView = false;
}

void DiskUtilizationDaemon::PostEventCapacity()
{
    CalculateCapacity(nullptr);
    UINT64 freeBytes = 0;
    UINT64 usedBytes = 0;
    UINT64 unprotectedBytes = 0;
    (void)GetArrayCapacityInfo(freeBytes, usedBytes, unprotectedBytes); // without a pack all stay 0
    const UINT64 used = usedPercent(freeBytes, usedBytes);
    std::ostringstream line;
    line << "Capacity: Free=" << sizeText(freeBytes) << "(" << percentText(10000 - used) << "%), "
         << "Used=" << sizeText(usedBytes) << "(" << percentText(used) << "%), "
         << "Total=" << sizeText(freeBytes + usedBytes) << ", "
         << "Unprotected=" << sizeText(unprotectedBytes) << ".";
    if (EventLogManager* log = systemEventLogs().eventLog; log != nullptr) {
        log->PostEvent(line);
    }
}
