#include "kernel/board/thermalMonitor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kernel/base/rtpEvent.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/bringDown.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/board/pmuVariables.h"
#include "platform/board/regBus.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/tickLib.h"

int gOverTempNotReported = 0;
ThermMonThresh TmThreshDisk = {"Disk", 0, 56, 55, 53};
ThermMonThresh TmThreshCPU = {"CPU", 0, 104, 101, 95};
ThermMonThresh TmThreshPMU = {"PMU", 0, 84, 82, 78};
zelko::abi::PMUTEMPINFO ThermMonTempInfo = {};
int ThermMonPollPeriod = 20;
int ThermMonDebug = kThermDebugDisplay;
SEM_ID ThermMonWakeUp = nullptr;
int BSP_CpuCoreTempRegRead_Errata = 1;
int BSP_CpuCoreTempRegRead_MismatchTolerance = 2;
int BSP_CpuCoreTempRegRead_MismatchCount = 0;

namespace {

constexpr UINT32 kThermalRegister = 0xD00184C4;
constexpr UINT32 kThermalSensorShift = 1;
constexpr UINT32 kThermalSensorMask = 0x1FF;
constexpr int kTempReadTries = 5;

ThermMonThresh* subjectOf(int subject)
{
    switch (subject) {
    case kThermSubjectDisk:
        return &TmThreshDisk;
    case kThermSubjectCPU:
        return &TmThreshCPU;
    case kThermSubjectPMU:
        return &TmThreshPMU;
    default:
        return nullptr;
    }
}

void subjectsPrint()
{
    printf("Unknown <subject>: %d==Disk, %d==CPU, %d==PMU\n", kThermSubjectDisk, kThermSubjectCPU, kThermSubjectPMU);
}

void threshPrint(const ThermMonThresh& t)
{
    printf("Temperature Thresholds for %-4s:  Interest==%3u, Warning==%3u, Critical==%3u -- Override==%s\n", t.pDescr,
           t.interest, t.warning, t.critical, t.override != 0 ? "ON" : "OFF");
}

void trace(int bit, const char* text)
{
    if ((ThermMonDebug & bit) != 0) {
        printf("%s", text);
    }
}

UINT32 thermalRegisterRead()
{
    vx::write32(kThermalRegister, vx::read32(kThermalRegister) & ~1u);
    return vx::read32(kThermalRegister);
}

UINT32 sensorOf(UINT32 reg) { return (reg >> kThermalSensorShift) & kThermalSensorMask; }

// Two reads that agree, within the tolerance, up to five times.
UINT32 thermalRegisterReadAgreed()
{
    UINT32 first = 0;
    UINT32 second = 0;
    for (int i = 0; i < kTempReadTries; ++i) {
        first = thermalRegisterRead();
        second = thermalRegisterRead();
        int apart = abs(static_cast<int>(sensorOf(first)) - static_cast<int>(sensorOf(second)));
        if (first == second || apart <= BSP_CpuCoreTempRegRead_MismatchTolerance) {
            return second;
        }
        ++BSP_CpuCoreTempRegRead_MismatchCount;
    }
    printf("Persistent CPU Core Temp Reg Read Mismatch (0x%08x != 0x%08x) (MismatchCount == %d)\n", first, second,
           BSP_CpuCoreTempRegRead_MismatchCount);
    return second;
}

void thermUpdate()
{
    trace(kThermDebugSteps, "Thermal Monitor About to Update Thermal State\n");
    (void)pmuTempCPUGive(bspCpuCoreTempRead()); // the PMU keeps the last one given
    zelko::abi::PMUTEMPINFO report{};
    if (pmuTempsGet(&report) == 0) {
        ThermMonTempInfo = report;
    }
}

int thermEvaluate()
{
    trace(kThermDebugSteps, "Thermal Monitor About to Evaluate Thermal State\n");
    if (bspIsOverTemp() != 0) {
        printf("ALERT: Thermal Monitor Notes that PMU is Signalling ****OVERTEMP****\n");
    }
    int levels = bspThermLevel(TmThreshDisk, ThermMonTempInfo.CurMaxTemp) |
                 bspThermLevel(TmThreshCPU, ThermMonTempInfo.TempSen0) |
                 bspThermLevel(TmThreshPMU, ThermMonTempInfo.TempSen1);
    if (levels != 0 || (ThermMonDebug & kThermDebugDisplay) != 0) {
        bspThermDisplay();
        ThermMonDebug &= ~kThermDebugDisplay;
    }
    return levels;
}

// True while the monitor should go on.
bool thermWait()
{
    int seconds = ThermMonPollPeriod < 1 ? 1 : ThermMonPollPeriod;
    int ticks = seconds * vx::sysClkRateGet();
    if ((ThermMonDebug & kThermDebugWaits) != 0) {
        printf("Thermal Monitor About to PEND w/ TMO==%d\n", ticks);
    }
    if (vx::semTake(ThermMonWakeUp, ticks) == OK || errno == vx::S_objLib_OBJ_TIMEOUT) {
        return true;
    }
    printf("Thermal Monitor Will Terminate Due to Signal Sem Error: 0x%08x\n", static_cast<unsigned>(errno));
    return false;
}

void platformSettings()
{
    if (opTypeIsDurako()) {
        TmThreshDisk.interest = 83;
        TmThreshDisk.warning = 85;
        TmThreshDisk.critical = 86;
        TmThreshDisk.override = 1;
    }
    if (opTypeIsTolven() || opTypeIsPixol()) {
        TmThreshPMU.interest = TmThreshPMU.warning = TmThreshPMU.critical = 99;
        TmThreshPMU.override = 1;
    }
}

} // namespace

int bspThermLevel(const ThermMonThresh& t, UINT32 reading)
{
    int level = (t.critical <= reading ? kThermCritical : 0) | (t.warning <= reading ? kThermWarning : 0) |
                (t.interest <= reading ? kThermInterest : 0);
    if (level == 0) {
        return 0;
    }
    const char* text = (level & kThermCritical) != 0  ? "CRITICAL!!!"
                       : (level & kThermWarning) != 0 ? "TOO WARM!"
                                                      : "of Interest";
    printf("ALERT: %-4s Temp is %s\n", t.pDescr, text);
    if (t.override == 0) {
        return level;
    }
    printf(" NOTE: %-4s OverTemp Report is currently Suppressed\n", t.pDescr);
    if ((t.override & 0x1000) != 0) {
        ThermMonDebug |= kThermDebugDisplay;
    }
    return 0;
}

int reportOverTempToRtp()
{
    printf("System over temperature.\n");
    gOverTempNotReported = rtpEventReport(RTP_EVENT_OVER_TEMPERATURE, "Sending OverTemp Message to RTP\n",
                                          "Message queue not ready yet, save overtemp status.\n");
    return gOverTempNotReported != 0 ? -1 : 0;
}

void bspThermCritical()
{
    if (flagRtpStatus() == kRtpStatusReady) {
        printf("Thermal Monitor: Reporting Over-Temp to RTP\n");
        reportOverTempToRtp();
        if (gOverTempNotReported == 0) {
            return;
        }
    }
    printf("Thermal Monitor: RTP does not appear to be Active ... Initiating Hibernation\n");
    bringDownRunTime(kBringDownReasonOverTemp);
}

void bspThermInit()
{
    printf("\n\n  ***** Initializing the Kernel's Thermal Monitor *****\n");
    if (ThermMonWakeUp == nullptr) {
        ThermMonWakeUp = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    }
    if (ThermMonWakeUp == nullptr) {
        printf("CANNOT Create Thermal Monitor Signal Sem ... Proceeding at Risk\n");
    }
    platformSettings();
    (void)bspThermSpawn(); // a monitor that did not start is printed by the spawn
}

TASK_ID bspThermSpawn()
{
    printf("   ***** Spawning the Kernel's Thermal Monitor *****\n");
    return vx::taskSpawn("tThermMon", kThermMonPriority, 0, kThermMonStack, reinterpret_cast<FUNCPTR>(bspThermEntry));
}

int bspThermMonThresh(int value, int subject, int typeBits)
{
    ThermMonThresh* t = subjectOf(subject);
    if (t == nullptr) {
        printf("Usage: %s <Thresh> <subject> <type>\n", "bspThermMonThresh");
        subjectsPrint();
        printf("For <type>: 0x%02x==Critical, 0x%02x==Warning, 0x%02x==Interest\n", kThermCritical, kThermWarning,
               kThermInterest);
        return 0;
    }
    static const struct {
        int bit;
        const char* name;
        UINT32 ThermMonThresh::*field;
    } kTypes[] = {{kThermCritical, "Critical", &ThermMonThresh::critical},
                  {kThermWarning, "Warning", &ThermMonThresh::warning},
                  {kThermInterest, "Interest", &ThermMonThresh::interest}};
    for (const auto& type : kTypes) {
        if ((typeBits & type.bit) != 0 && value >= 1 && value <= 255) {
            printf("\tSetting Temperature %s Threshold for %s from %u to %d\n", type.name, t->pDescr, t->*type.field,
                   value);
            t->*type.field = static_cast<UINT32>(value);
        }
    }
    threshPrint(*t);
    return 0;
}

int bspThermMonOverride(int value, int subject)
{
    ThermMonThresh* t = subjectOf(subject);
    if (t == nullptr) {
        printf("Usage: %s <val> <subject>\n", "bspThermMonOverride");
        subjectsPrint();
        return 0;
    }
    t->override = static_cast<UINT32>(value);
    threshPrint(*t);
    return 0;
}

void bspThermMonNudge()
{
    if (ThermMonWakeUp != nullptr) {
        (void)vx::semGive(ThermMonWakeUp); // a monitor already woken is as good
    }
}

void bspThermMonTest()
{
    ThermMonDebug |= kThermDebugDisplay;
    bspThermMonNudge();
}

void bspThermMonShow() { bspThermMonTest(); }

void bspThermMonKill()
{
    printf("Attempting to Shutdown the Thermal Monitor\n");
    printf("Deleting Thermal Monitor Signal Sem ... \n");
    SEM_ID sem = ThermMonWakeUp;
    ThermMonWakeUp = nullptr;
    (void)vx::semDelete(sem); // the monitor ends at its next wait
}

int bspThermCheck()
{
    trace(kThermDebugSteps, "Thermal Monitor About to Check Thermal State\n");
    thermUpdate();
    return thermEvaluate();
}

void bspThermDisplay()
{
    pmuTempDisplay(&ThermMonTempInfo);
    bspCpuCoreTempShow();
    threshPrint(TmThreshDisk);
    threshPrint(TmThreshCPU);
    threshPrint(TmThreshPMU);
    if ((ThermMonDebug & kThermDebugRaw) != 0) {
        (void)pmuTempSensorShow();
    }
}

void bspThermEntry()
{
    printf("   ***** Executing Auxilliary Task for the Kernel's Thermal Monitor *****\n");
    do {
        if ((bspThermCheck() & kThermCritical) != 0) {
            bspThermCritical();
        }
    } while (thermWait());
}

int bspCpuCoreTempRead()
{
    UINT32 reg = BSP_CpuCoreTempRegRead_Errata != 0 ? thermalRegisterReadAgreed() : thermalRegisterRead();
    return (3153000 - 10000 * static_cast<int>(sensorOf(reg))) / 13825;
}

void bspCpuCoreTempShow() { printf("Junction Temperature (Tj) = %d C\n", bspCpuCoreTempRead()); }

int bspCpuCoreTempCalib() { return 0; }
