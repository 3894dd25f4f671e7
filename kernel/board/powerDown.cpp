#include "kernel/board/powerDown.h"

#include <cstdio>

#include "kernel/base/rtpEvent.h"
#include "kernel/board/bringDown.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/board/scuttle.h"
#include "kernel/board/sysDelay.h"
#include "kernel/board/thermalMonitor.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/intLib.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"

int gPanicReported = 0;
int gPowerDownNotReported = 0;

namespace {

constexpr int kOverTempCompleteDelayTicks = 20;
constexpr int kRebootDelayMs = 10;
// GPIO 32, the PMU's panic line (active low): group 1, bit 0.
constexpr UINT32 kPanicGroup = 1;
constexpr UINT32 kPanicMask = 0x1;
// The other GPIO causes that a panic silences.
constexpr int kPanicSilencedCauses[] = {58, 64, 62};

void causeDisable(int cause) { vx::vxGppIntDisable(cause); }

void overTempBringDown()
{
    bspThermMonNudge();
    bringDownRunTime(kBringDownReasonOverTemp);
    drDrainDLB();
    causeDisable(kPowerDownRequestCause);
}

void panicActOn()
{
    printf("ISR: PMU is Signalling PANIC\n");
    gPanicReported = 1;
    printf("Disabling all un-Needed Interrupts (Notably: PMU Panic/PowerDownReq)\n");
    bspGPIOInterruptSetup(0);
    bspDisableDeviceInterrupts();
    for (int cause : kPanicSilencedCauses) {
        causeDisable(cause);
    }
    bringDownAcLoss();
}

} // namespace

int bspPowerDown()
{
    bringDownRunTime(kBringDownReasonNone); // an orderly power-down, asked for
    return 0;
}

int bspForceSystemShutdown()
{
    causeDisable(kPowerDownRequestCause);
    bringDownRunTime(kBringDownReasonForceDown);
    return 0;
}

int bspSetOverTempComplete(int)
{
    printf("%s ... !\n", "bspSetOverTempComplete");
    vx::taskDelay(kOverTempCompleteDelayTicks);
    bringDownRunTime(kBringDownReasonOverTemp);
    return 0;
}

void handlePowerFailure()
{
    printf("AC Failure ... Instigating Hibernation Mode\n");
    bringDownAcLoss();
}

int reportPowerDownToRtp()
{
    gPowerDownNotReported = rtpEventReport(RTP_EVENT_POWER_DOWN_REQUEST, "Sending PowerDown Message to RTP\n",
                                           "Message queue not ready yet, save power down status.\n");
    return gPowerDownNotReported != 0 ? -1 : 0;
}

int bspPowerDownRequestQuery(PmuShutReason_t* reason) { return pmuShutdownReason(reason); }

void bspSystemShutdown(int) {}

void bspHardReset() {}

void bspSoftReset() {}

void bspReboot()
{
    printf("Now reboot....\n");
    sysMsDelay(kRebootDelayMs);
    vx::reboot(vx::BOOT_QUICK_AUTOBOOT);
}

int bspIsSystemImageUpgradeAllowed() { return 1; }

void isrPanicBit()
{
    printf("ISR: PMU Panic\n");
    // Armed with inverted polarity: data in reads 1 while the line is low.
    if (bspGetGPIO(kPanicGroup, kPanicMask) != 0) {
        panicActOn();
    } else {
        printf("ISR: PMU is Signalling PANIC, but MSP430_PANIC GPIO is not asserted!\n");
    }
    causeDisable(kPanicCause);
}

void isrPowerDownBit()
{
    printf("ISR: PMU PowerDownReq\n");
    if (bspIsOverTemp() != 0) {
        isrStatusBit();
    } else if (bspIsPowerDownReq() != 0 && gPanicReported == 0) {
        if (flagRtpStatus() != kRtpStatusReady) {
            printf("RTP does not appear to be Active ... Initiating Hibernation\n");
            bringDownRunTime(kBringDownReasonForceDown);
        } else {
            printf("ISR: Reporting Power-Down Request to RTP\n");
            (void)reportPowerDownToRtp(); // a failed post is kept in its flag
        }
    }
    causeDisable(kPowerDownRequestCause);
}

void isrStatusBit()
{
    printf("ISR: PMU Over-Temp\n");
    if (bspIsOverTemp() != 0) {
        overTempBringDown();
    }
    causeDisable(kOverTempCause);
}
