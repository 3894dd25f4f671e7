#include "kernel/services/hibernationBringDown.h"

#include <cstdio>
#include <cstring>

#include "kernel/board/boardLeds.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/board/pmuControl.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/board/pmuVariables.h"
#include "kernel/board/scuttle.h"
#include "kernel/board/thermalMonitor.h"
#include "kernel/services/crashLogs.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationHeader.h"
#include "kernel/services/hibernationRegions.h"
#include "kernel/services/hostTransports.h"
#include "kernel/services/rebootReason.h"
#include "platform/board/socHal.h"
#include "platform/vx/dosFsLib.h"
#include "platform/vx/pmLib.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

int forceCPUTemp = 0;
_Vx_ticks_t tickArmageddon = 0;
_Vx_ticks_t tickSnooze = 0;
int rtpKilled = 0;

namespace {

constexpr int kTooHotCelsius = 104;
constexpr int kReportedWhenTooHot = 100;
constexpr int kDeadlineMarginSeconds = 4;
constexpr int kSnoozeSeconds = 15;
constexpr int kSettleTicks = 20;
constexpr int kHundredths = 100;
constexpr int kOverseeDelay = 4500; // hundredths of a second
constexpr int kSnoozeDelay = 1500;
constexpr int kRebootSnoozeDelay = 300;
constexpr const char* kProcessImage = "runixo.vxe";
constexpr const char* kAcLossReason = "Shutdown because of loss of AC power";
constexpr int kMaxProcesses = 64;
constexpr int kErrorLedColour = 3;

bool isRunTime(UINT32 request) { return (request & kHibRequestRunTime) != 0; }
bool isStartupRetry(UINT32 request) { return (request & kHibRequestStartupRetry) != 0; }

int cpuTemperature()
{
    if (forceCPUTemp != 0) {
        return forceCPUTemp;
    }
    return bspCpuCoreTempRead();
}

void errorLeds()
{
    bspSetAllDriveLEDColors(kErrorLedColour);
    bspSetCapacityLEDs(kAllCapacitySegments, kAllCapacitySegments);
}

// The PMU steps are best effort: the reset comes regardless.
[[noreturn]] void rebootUnit()
{
    (void)pmuShutdownAbort();
    (void)pmuSnoozeDelay(kRebootSnoozeDelay);
    (void)pmuSnooze();
    vx::mvBoardReset(0);
}

[[noreturn]] void rebootAfterFault()
{
    printf("\nSystem Hibernation: bringDownReason = RTP faulted - let system reboot after coredump completed\n");
    errorLeds();
    rebootUnit();
}

void batterySwitchLater(int on)
{
    vx::taskDelay(kSettleTicks);
    bspPsramBattery(on);
}

void invalidateArena()
{
    printf("\nSystem Hibernation: Invalidating PM arena.\n");
    (void)vx::pmInvalidate(); // an arena already untrusted is as good
}

void announce(UINT32 request)
{
    printf("AClossHib: %s, Flag: 0x%02X, bringDownReason: %d, hibHdr.clean: %s\n", AClossHib != 0 ? "TRUE" : "FALSE",
           unsigned(request), bringDownReason, hibHdr.clean != 0 ? "TRUE" : "FALSE");
    ShowBattery();
    if (AClossHib != 0) {
        (void)pmuVoltageShow(); // each shows its own failure
        (void)pmuTempShow();
    }
}

void stopProcessFirst(UINT32 request)
{
    if (!isRunTime(request) || hibHdr.clean != 0) {
        return;
    }
    // The host must not reach the process while it stops.
    hostTransportsDisconnect();
    printf("Bringing down RTP...\n");
    bringDownRTP();
    printf("Hibernation has stopped RTP\n");
}

// A bring-down that is neither a loss of mains nor a start-up retry; it
// returns only for those that go on to the save.
void orderlyBringDown(UINT32 request)
{
    (void)drCopyToFlash(0, nullptr, 0, 0); // the bring-down goes on without its crash log
    drDrainDLB();
    if (bringDownReason == kBringDownReasonForceDown && hibHdr.clean == 1) {
        printf("System Hibernation: forceDown\n");
        invalidateArena();
        printf("\nSystem Hibernation: Turning Battery OFF\n");
        batterySwitchLater(0);
        (void)pmuShutdownNow(); // it prints its own failure
        return;
    }
    if (bringDownReason == kBringDownReasonOverTemp) {
        printf("System Hibernation: overtemp\n");
        return;
    }
    if (bringDownReason == kBringDownReasonRedundancyLoss) {
        printf("System Hibernation: bringDownReason = loss of redundancy\n");
        errorLeds();
        rebootUnit();
    }
    if (request == kHibRequestRtpFault) {
        rebootAfterFault();
    }
    if (bringDownReason == kBringDownReasonForceDown) {
        printf("System Hibernation: bringDownReason = forceDown\n");
        errorLeds();
        return;
    }
    printf("System Hibernation: bringDownReason = other (%d)\n", bringDownReason);
    errorLeds();
    rebootUnit();
}

void armDeadline()
{
    int remaining = pmuShutdownTimerRemaining();
    if (remaining < 0) {
        printf("\nPMU Shutdown Timer:  NOT currently running\n");
        printf("Asking the PMU to Start a Timer to OverWatch Hibernation\n");
        (void)pmuSnoozeDelay(kOverseeDelay); // an unheard request shows as a timer still not running
        (void)pmuSnooze();
        remaining = pmuShutdownTimerRemaining();
        if (remaining < 0) {
            printf("PMU Shutdown Timer:  NOT currently running ... Still!! (Proceeding at Risk)\n");
        }
    }
    (void)pmuSnoozeDelay(kSnoozeDelay); // without it the PMU keeps its own extension
    tickSnooze = _Vx_ticks_t(kSnoozeSeconds * vx::sysClkRateGet());
    if (remaining < 0) {
        tickArmageddon = 0;
        return;
    }
    _Vx_ticks_t ticks = _Vx_ticks_t(remaining * vx::sysClkRateGet() / kHundredths);
    tickArmageddon = vx::tickGet() + ticks;
    printf("PMU Shutdown Timer: %2d.%2d seconds (%d sysTicks) Remaining\n", remaining / kHundredths,
           remaining % kHundredths, int(ticks));
}

// Saves the journal memory when the header says it is live; the mask of
// regions that failed. The header mutex is not waited on past its second:
// the power will not wait either.
UINT32 saveJournalMemory()
{
    HibHdrLock lock;
    printf("HIB: hibernate header is marked %s \n", hibHdr.clean == 1 ? "CLEAN" : "DIRTY");
    UINT32 failed = hibHdr.clean == 0 ? bspHibernateRecordUpdate(bspHibCheckClock) : 0;
    bspHibCheckClock();
    (void)hibHdrWrite(); // it prints its own failure; the battery decides below
    return failed;
}

void batteryByOutcome(UINT32 failed)
{
    if (failed == 0) {
        invalidateArena();
        printf("\nSystem Hibernation: Stache Success --> Turning Battery OFF\n");
        batterySwitchLater(0);
        return;
    }
    printf("\nSystem Hibernation: Stache Failure --> Turning Battery ON\n");
    batterySwitchLater(1);
}

int finish(UINT32 request)
{
    if (bringDownReason != kBringDownReasonOverTemp) {
        printf("System Hibernation: Sending SYS_RESET Signal to PMU\n");
    }
    vx::taskDelay(kSettleTicks);
    if (bringDownReason == kBringDownReasonForceDown) {
        printf("System Hibernation: forceDown\n");
        (void)pmuShutdownNow(); // it prints its own failure
        printf("\nSystem Hibernation Completes...\n");
        return 0;
    }
    if (bringDownReason == kBringDownReasonOverTemp) {
        printf("System Hibernation: overtemp\n");
        (void)pmuShutdownAbort(); // the halt follows whether the PMU heard it or not
        printf("System hibernation completed - halting...\n");
        for (;;) {
            vx::taskDelay(vx::sysClkRateGet());
        }
    }
    if (request == kHibRequestRtpFault) {
        rebootAfterFault();
    }
    printf("System Hibernation: bringDownReason = other, via reboot()\n");
    rebootUnit();
}

} // namespace

int bspHibernate(UINT32 request)
{
    PmuBoundedWait bounded;
    announce(request);
    stopProcessFirst(request);
    const bool powerStaysOff =
        bringDownReason == kBringDownReasonForceDown || bringDownReason == kBringDownReasonOverTemp;
    (void)bspScuttle(powerStaysOff ? 0 : 1);
    if (AClossHib == 0 && !isStartupRetry(request)) {
        orderlyBringDown(request);
    }
    if (AClossHib != 0) {
        errorLeds();
        (void)setRebootReason(kAcLossReason); // the bring-down goes on without it
    }
    printf("\nDisabling all un-Needed Interrupts (Notably: PMU Panic/PowerDownReq)\n");
    (void)bspGPIOInterruptSetup(0); // it prints each source it could not disconnect
    armDeadline();
    bspHibCheckClock();
    if (isStartupRetry(request)) {
        HibFailByFiat = 0;
    }
    UINT32 failed = saveJournalMemory();
    (void)drCopyToFlash(0, nullptr, 0, 0);
    (void)vx::bd0Unmount(); // nothing is written to the flash disk after this
    if ((HibFailByFiat & kHibFailAll) != 0) {
        failed = (1u << kHibSavedRegionCount) - 1;
    }
    batteryByOutcome(failed);
    if (isStartupRetry(request)) {
        printf("System Hibernation: Asking the PMU to Pay Attention to Battery State\n");
        (void)sendPmuCpuAwake(); // it logs its own exchange
    }
    (void)pmuTempCPUGive(cpuTemperature());
    (void)pmuTempShow();
    return finish(request);
}

int bspHibCheckClock()
{
    int temp = cpuTemperature();
    if (temp >= kTooHotCelsius) {
        (void)pmuTempCPUGive(kReportedWhenTooHot);
        printf("CPU temperature is %dC - disabling rebooting on battery and forcing shutdown.\n", temp);
        (void)pmuSet("B", 0, 0, 0);
        (void)pmuShutdownNow(); // it prints its own failure
    }
    const _Vx_ticks_t margin = _Vx_ticks_t(kDeadlineMarginSeconds * vx::sysClkRateGet());
    // Unsigned: a deadline already passed is never extended.
    if (tickArmageddon != 0 && tickArmageddon - vx::tickGet() < margin) {
        (void)pmuSnooze(); // the deadline moves regardless: the save is worth the risk
        tickArmageddon += tickSnooze;
        printf("Adding %d Ticks to the Hibernation Deadline (%d Ticks now remaining)\n", int(tickSnooze),
               int(tickArmageddon - vx::tickGet()));
    }
    return temp;
}

void bringDownRTP()
{
    RTP_ID ids[kMaxProcesses];
    int count = vx::rtpIdListGet(ids, kMaxProcesses);
    RTP_ID found = 0;
    for (int i = 0; i < count && found == 0; ++i) {
        vx::RTP_DESC desc{};
        if (vx::rtpInfoGet(ids[i], &desc) != OK || desc.state == vx::RTP_STATE_ENDED || desc.pathName == nullptr) {
            continue;
        }
        if (strstr(desc.pathName, kProcessImage) != nullptr) {
            found = ids[i];
        }
    }
    if (found != 0) {
        (void)vx::rtpTaskAllStop(found); // a process that ended meanwhile is stopped as well
    } else {
        printf("***** ERROR : RTP ID was not found !! \n");
    }
    rtpKilled = 1;
}
