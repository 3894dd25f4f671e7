#include "kernel/board/pmuInit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/board/boardIdentification.h"
#include "kernel/board/bspTaskShow.h"
#include "kernel/board/pmuControl.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuReprogram.h"
#include "kernel/board/pmuVariables.h"
#include "kernel/board/thermalMonitor.h"
#include "platform/vx/sysLib.h"

signed char PMU_DiskTempDelta_T2[5] = {7, 1, -2, -4, -4};
signed char PMU_DiskTempDelta_T3[5] = {4, 4, 4, 1, 0};
signed char PMU_DiskTempDelta_Nubo[4] = {-20, -20, -20, -20};
signed char PMU_DiskTempDelta_Varnett[4] = {0, 0, 1, 1};
signed char PMU_DiskTempDelta_Balosk[8] = {0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr int kBarWidth = 100;
constexpr int kHibernateTimer = 6000;
constexpr int kLedDefault = 25;
constexpr int kSkipBitsDurako = 0x900;
constexpr int kSkipBitsTolvenPixol = 0x400;
constexpr int kPixolSlot7Delta = -30;
constexpr int k8SlotDiskCritical = 65;

void starLine()
{
    for (int i = 0; i < kBarWidth; ++i) {
        putchar('*');
    }
    putchar('\n');
}

void warningBox(const char* format, int a = 0, int b = 0)
{
    starLine();
    printf(format, a, b);
    starLine();
}

const char* buildName(int boardVersion) { return boardVersion == 0 ? "EVT" : boardVersion == 1 ? "DVT" : "MVT"; }

bool memoryNeedsProtecting()
{
    PMUSTATEINFO state{};
    if (pmuStateGet(&state) != 0) {
        printf("pmuStateGet() Failed - defaulting to reprogramming PMU\n");
        return false;
    }
    if ((state.StateFlags & kPmuStateDramValid) == 0) {
        return false;
    }
    warningBox("**** WARNING: Skipping PMU reprogram since DRAM needs protecting ****\n");
    DramValidFlag = kPmuStateDramValid;
    return true;
}

// The selected variable, read or written (after a select or a step).
int selectedGet() { return pmuVarDo(nullptr, 0, 0, 0, 0, 0); }
int selectedSet(int value) { return pmuVarDo(nullptr, value, 1, 0, 0, 0); }

void bootOnBattDefault()
{
    int value = selectedGet();
    if (value != 1) {
        printf("\tChanging PMU BootOnBatt Counter DEFAULT from %d to %d\n", value, 1);
        (void)selectedSet(1);
        value = selectedGet();
    }
    printf("\tPMU BootOnBatt Counter DEFAULT is now %d\n", value);
}

void bootOnBattActual()
{
    int value = pmuGet("B", 0, 0);
    if (value != 1 && !pmuRunningOnBattery()) {
        printf("\tChanging PMU BootOnBatt Counter ACTUAL from %d to %d\n", value, 1);
        (void)pmuSet("B", 1, 0, 0);
        value = pmuGet("B", 0, 0);
    }
    printf("\tPMU BootOnBatt Counter ACTUAL is now %d\n", value);
}

struct DeltaTable {
    const signed char* entries;
    int count;
};

DeltaTable deltaTableFor(signed char* pixol)
{
    if (opTypeIsGlimmerto()) {
        return {PMU_DiskTempDelta_T3, 5};
    }
    if (opTypeIsDurako()) {
        return {PMU_DiskTempDelta_Nubo, 4};
    }
    if (opTypeIsMirosk()) {
        return {PMU_DiskTempDelta_Varnett, 4};
    }
    if (opTypeIsBalosk() || opTypeIsCindralo()) {
        return {PMU_DiskTempDelta_Balosk, 8};
    }
    if (opTypeIsPixol()) {
        memcpy(pixol, PMU_DiskTempDelta_Balosk, sizeof(PMU_DiskTempDelta_Balosk));
        if (getOXBoardStuffingNumber() < 4) {
            pixol[7] = kPixolSlot7Delta;
            printf("Set temp deltas for 8-Slot (slot 7 workaround enabled)\n");
        } else {
            printf("Set temp deltas for 8-Slot (slot 7 workaround disabled)\n");
        }
        return {pixol, 8};
    }
    return {PMU_DiskTempDelta_T2, 5};
}

int cpuSetPointFor()
{
    if (opTypeIsGlimmerto()) {
        return 64;
    }
    if (opTypeIsDurako()) {
        return 90;
    }
    return opTypeIsTolven() || opTypeIsPixol() ? 88 : 0;
}

int pmuSetPointFor()
{
    if (opTypeIsDurako()) {
        return 44;
    }
    return opTypeIsTolven() || opTypeIsPixol() ? 99 : 0;
}

// The deltas are byte-sized hexadecimal variables, one per slot from "D".
void deltasWrite(const DeltaTable& table)
{
    printf("PMU Disk Temp Deltas:  ");
    int value = pmuGet("D", 1, 1);
    for (int i = 0; i < table.count; ++i) {
        if (static_cast<signed char>(value) != table.entries[i]) {
            (void)pmuVarDo(nullptr, table.entries[i] & 0xFF, 1, 1, 1, 0); // the read back shows it
        }
        int back = pmuVarDo(nullptr, 0, 0, 1, 1, 1);
        printf("%3d, ", static_cast<signed char>(back));
        value = pmuVarDo(nullptr, 0, 0, 1, 1, 0);
    }
    printf("\n");
}

int skipBitsFor()
{
    if (opTypeIsDurako()) {
        return kSkipBitsDurako;
    }
    return opTypeIsTolven() || opTypeIsPixol() ? kSkipBitsTolvenPixol : 0;
}

void fanSpeedsFor(int manual, int* def, int* current)
{
    if (manual != 0) {
        *def = *current = 31;
    } else if (opTypeIsDurako()) {
        *def = 15;
        *current = 23;
    } else if (opTypeIsTolven()) {
        *def = 10;
        *current = 1;
    } else {
        *def = *current = 1;
    }
}

} // namespace

int pmuVerNeedsUpgrade(const _pmuVersionInfo* v, const char* build, int major, int minor, int maint, int failsafe)
{
    int pmuMaint = static_cast<UINT16>(v->VerMaint);
    if (major <= v->VerMajor && minor <= v->VerMinor && (pmuMaint & 0xFF) >= maint) {
        printf("PMU is up to date for this %s board.\n", build);
        return 0;
    }
    printf("PMU needs to be updated to %s version %d.%d.0x%04x\n", build, major, minor, maint);
    if (failsafe <= v->VerFailsafe) {
        printf("This %s Board will be rebooted to upgrade PMU from ver %d.%d.0x%x%03x\n", build, v->VerMajor,
               v->VerMinor, static_cast<unsigned>(v->VerFailsafe), static_cast<unsigned>(pmuMaint));
        return 1;
    }
    warningBox("**** WARNING: Skipping PMU reprogram since Failsafe version %d doesn't match %d ****\n", v->VerFailsafe,
               failsafe);
    return 0;
}

int sendPmuVerCmd()
{
    _pmuVersionInfo v{};
    if (pmuVersionGet(&v) != 0) {
        printf("...pmuVersionGet() Failed\n");
        return -1;
    }
    printf("%s\n", pmuVersionString(&v));
    printf("Considering an Update to the PMU ... \n");
    if (v.VerMajor == 0 && v.VerMinor == 0) {
        warningBox("**** WARNING: PMU is currently running in FAILSAFE mode - limited functionality until it is "
                   "reprogrammed ****\n");
        printf("Unit will be reprogrammed and rebooted due to PMU in Failsafe mode\n");
        return pmuReprogram(1);
    }
    int boardVersion = getOXBoardVersionNumber();
    if (boardVersion < 0) {
        printf(" can not determine the board type [%d]\n", boardVersion);
        return 0;
    }
    if (pmuVerNeedsUpgrade(&v, buildName(boardVersion), kPmuRequiredMajor, kPmuRequiredMinor, kPmuRequiredMaint,
                           kPmuRequiredFailsafe) == 0 ||
        memoryNeedsProtecting()) {
        return 0;
    }
    return pmuReprogram(1);
}

void pmuPowerTypeCheck()
{
    int flags = pmuSysFlagGet();
    bool battery = flags >= 0 && (flags & kPmuSysFlagOnBattery) != 0;
    if (battery) {
        printf("\t%sPMU is Running on %s Power %s\n", "******", "DC", "!!!!!! X-{");
    } else {
        printf("\t%sPMU is Running on %s Power %s\n", "", "AC", ":-)");
    }
    PMU_RunningOnBattery = battery ? 1 : 0;
}

void pmuSelfRefreshConfigCheck()
{
    int word = pmuGenWordGet();
    if ((word & kPmuGenFollowDdrReset) == 0) {
        printf("This Castellandro PMU is NOT configured for Early-Follow of DDR3 Reset...Fixing\n");
        word = pmuGenWordMaskSet(kPmuGenFollowDdrReset);
    } else {
        printf("This Castellandro PMU is configured for Early-Follow of DDR3 Reset\n");
    }
    printf("This Castellandro Board Supports Self-Refresh only with VRM_EN\n");
    if ((word & kPmuGenVrmEnable) == 0) {
        (void)pmuGenWordMaskSet(kPmuGenVrmEnable); // shown by the read below
    }
    word = pmuGetInc("w", 0, 1);
    printf("\t...PMU will %s VRM_EN during a reboot/shutdown cycle.\n",
           (word & kPmuGenVrmEnable) != 0 ? "ENABLE" : "DISABLE");
    bootOnBattDefault();
    bootOnBattActual();
}

void pmuThermalConfig(int skipBits)
{
    signed char pixol[8];
    DeltaTable table = deltaTableFor(pixol);
    if (int cpu = cpuSetPointFor(); cpu != 0) {
        (void)pmuSetPointCPUGive(cpu);
    }
    deltasWrite(table);
    if (skipBits >= 0) {
        int word = pmuGenWordRMW(kPmuGenSkipOverTempMask, skipBits);
        printf("PMU Skip-OverTemp Setting: 0x%04x\n", static_cast<unsigned>(word & kPmuGenSkipOverTempMask));
    }
    if (int setPoint = pmuSetPointFor(); setPoint != 0) {
        (void)pmuSetPointPMUGive(setPoint);
    }
}

void pmuDefaultLEDSettings()
{
    if (pmuLEDDefaultGet() != kLedDefault) {
        (void)pmuLEDDefault(kLedDefault);
    }
    (void)pmuLEDTarget(kLedDefault);
    printf("PMU LED Dimming: Default==%2d, Current==%2d\n", pmuLEDDefaultGet(), pmuLEDTargetGet());
}

void pmuDefaultFanSettings(int manual)
{
    (void)(manual != 0 ? pmuGenWordMaskSet(kPmuGenFanManual) : pmuGenWordMaskClr(kPmuGenFanManual));
    printf("PMU Fan Speed AutoAdjust has been %s\n", manual != 0 ? "DISABLED" : "ENABLED");
    int def = 0;
    int current = 0;
    fanSpeedsFor(manual, &def, &current);
    if (pmuFanDefaultGet() != def) {
        (void)pmuFanDefault(def);
    }
    (void)pmuFanTarget(current);
    printf("PMU Fan Speed: Default==%2d, Current==%2d\n", pmuFanDefaultGet(), pmuFanTargetGet());
}

void pmuDebugCheck()
{
    PmuShutReason_t reason{};
    if (pmuShutdownReason(&reason) == 0) {
        pmuShutdownReasonDisplay(&reason);
        if ((reason.ShutDownStatus & 0x01) != 0) {
            (void)pmuShutdownAbort();
        }
    }
    (void)pmuCmdGeneric("Y", 1);
    (void)pmuCmdGeneric("B", 1);
    (void)pmuStateShow();
    (void)pmuVoltageShow();
}

void pmuBoardTypeValidate()
{
    for (int port = 1; port <= 4; ++port) {
        printf("\n    Reading 0x%02x from PMU GPIO Port %d [ @0x%04x ]%s", pmuGPIOPortGet(port), port,
               pmuGPIOPortAddress(port), port == 4 ? "\n" : "");
    }
}

void sysPmuInit()
{
    prBar();
    printf("Initializing PMU...\n");
    (void)pmuSemCreate(); // it prints its own failure
    if (pmuFlush() != 0) {
        printf("PMU Flush Failed - errno = 0x%08x ... Proceeding antyway!\n", static_cast<unsigned>(errno));
    }
    prBar();
    printf("Reading PMU Version...\n");
    (void)sendPmuVerCmd(); // a PMU that cannot be read or updated is used as it is
    prBar();
    if ((vx::sysBootParams().flags & kBootFlagPmuQuiet) != 0) {
        (void)pmuThermalAbort(2);
    }
    (void)pmuSet("h", kHibernateTimer, 0, 0);
    pmuBoardTypeValidate();
    pmuPowerTypeCheck();
    prBar();
    pmuSelfRefreshConfigCheck();
    prBar();
    pmuThermalConfig(skipBitsFor());
    prBar();
    pmuDebugCheck();
    pmuDefaultLEDSettings();
    pmuDefaultFanSettings(0);
    if (pmuPlatformIs8Slot()) {
        (void)bspThermMonThresh(k8SlotDiskCritical, kThermSubjectDisk, kThermCritical);
    }
    printf("PMU Init Done\n");
    prBar();
}
