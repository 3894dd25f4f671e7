#include "kernel/board/pmuStatus.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "kernel/board/boardIdentification.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuNumbers.h"
#include "kernel/board/pmuVariables.h"

char PMU_Ver_String[kPmuVerStringSize] = "";
int DramValidFlag = 0;

namespace {

constexpr int kStateAnswerSize = 64;
// The decimal fields of the state answer start at its 8th character.
constexpr int kStateDecimalOffset = 7;
constexpr int kShutdownDecimalOffset = 7;
constexpr int kTempFieldsMax = 4 + zelko::abi::kPmuTempSlots + 2;

const char* const kStateNames[] = {"POWER_OFF",  "POWER_OFF_DELAY",  "IN_ACTIVE", "POWER_WAIT_VRM",
                                   "POWER_GOOD", "RELEASE_POWER_SW", "NORMAL",    "SHUTDOWN_WAIT"};

const char* stateName(unsigned state) { return state < std::size(kStateNames) ? kStateNames[state] : "UNKNOWN"; }

template <typename Record>
int attemptsOf(int (*get)(Record*), Record* record, int attempts)
{
    for (int i = 0; i < (attempts > 0 ? attempts : 1); ++i) {
        if (get(record) == 0) {
            return 0;
        }
    }
    return -1;
}

void backupLine(const char* label, UINT32 minutes)
{
    printf("  %s = %03u:%02u (hhh:mm)\n", label, minutes / 60, minutes % 60);
}

const char* hotness(UINT8 status, UINT8 hotBit)
{
    if ((status & 0x20) != 0 && hotBit == 0x10) {
        return "Critically  Hot (RED ALERT!)";
    }
    return (status & hotBit) != 0 ? "Dangerously Hot (YELLOW ALERT!)" : "Within Tolerances";
}

// The state answer's two parts.
bool stateFill(PMUSTATEINFO* state, const char* answer, int length)
{
    int flags = 0;
    int times[6];
    if (parsePmuRespHex(answer, length, &flags, 1) != 1 || length <= kStateDecimalOffset ||
        parsePmuRespDec(answer + kStateDecimalOffset, length - kStateDecimalOffset, times, 6) != 6) {
        return false;
    }
    state->StateFlags = static_cast<UINT16>(flags | DramValidFlag);
    state->ActiveMin = static_cast<UINT32>(times[0]);
    state->ActiveSec = static_cast<UINT8>(times[1]);
    state->ActiveMsec = static_cast<UINT8>(times[2]);
    state->BackupPrev = static_cast<UINT32>(times[3]);
    state->BackupMax = static_cast<UINT32>(times[4]);
    state->BackupAccum = static_cast<UINT32>(times[5]);
    return true;
}

bool countersFill(PMUSTATEINFO* state, const char* answer, int length)
{
    int c[6];
    if (parsePmuRespDec(answer, length, c, 6) != 6) {
        return false;
    }
    state->ActiveCycles = static_cast<UINT16>(c[0]);
    state->BackupCycles = static_cast<UINT16>(c[1]);
    state->BkupCompCycles = static_cast<UINT16>(c[2]);
    state->BkupFailedCycles = static_cast<UINT16>(c[3]);
    state->BkupFlagCycles = static_cast<UINT16>(c[4]);
    state->PowerCycles = static_cast<UINT16>(c[5]);
    return true;
}

} // namespace

BOOL pmuPlatformIs8Slot() { return opTypeIsBalosk() || opTypeIsCindralo() || opTypeIsPixol() ? TRUE : FALSE; }

int pmuTempSlotCount()
{
    if (opTypeIsDurako() || opTypeIsMirosk()) {
        return 4;
    }
    return pmuPlatformIs8Slot() ? 8 : 5;
}

int pmuVersionGet(_pmuVersionInfo* version)
{
    char answer[kPmuReplySize];
    int result = pmuInfoRequest('V', answer, sizeof(answer));
    if (result < 1) {
        return result < 0 ? result : -1;
    }
    int fields[3];
    if (parsePmuRespHex(answer, result, fields, 3) != 3) {
        return -1;
    }
    version->VerMajor = static_cast<INT8>(fields[0]);
    version->VerMinor = static_cast<INT8>(fields[1]);
    version->VerFailsafe = static_cast<INT8>(fields[2] >> 12);
    version->VerMaint = static_cast<INT16>(fields[2] % 4096);
    return 0;
}

int pmuVersionPairGet(_pmuVersionInfo* current, _pmuVersionInfo* required)
{
    *required = {kPmuRequiredFailsafe, kPmuRequiredMajor, kPmuRequiredMinor, kPmuRequiredMaint};
    int result = pmuVersionGet(current);
    if (result == 0) {
        (void)flagPmuDetectedSet(1); // it answers the value it set
    }
    return result;
}

int getPmuVersion(_pmuVersionInfo* version) { return pmuVersionGet(version) == 0 ? 0 : -1; }

int getPmuVersions(_pmuVersionInfo* current, _pmuVersionInfo* required, int attempts)
{
    for (int i = 0; i < (attempts > 0 ? attempts : 1); ++i) {
        if (pmuVersionPairGet(current, required) == 0) {
            return 0;
        }
    }
    return -1;
}

const char* pmuVersionString(const _pmuVersionInfo* v)
{
    int maint = static_cast<UINT16>(v->VerMaint);
    char text[2 * kPmuVerStringSize];
    if (v->VerMajor == 0 && v->VerMinor == 0) {
        snprintf(text, sizeof(text), "PMU Version: %d.%d.0x%04x, Failsafe Version %x (Variant 0x%03x)", v->VerMajor,
                 v->VerMinor, maint, static_cast<unsigned>(v->VerFailsafe), maint);
    } else {
        snprintf(text, sizeof(text), "PMU Version: %d.%d.0x%04x, Download Version %d (Variant %d) [Failsafe Ver %d]",
                 v->VerMajor, v->VerMinor, maint, maint & 0xFF, (maint >> 8) & 0xF, v->VerFailsafe);
    }
    strncpy(PMU_Ver_String, text, sizeof(PMU_Ver_String) - 1);
    PMU_Ver_String[sizeof(PMU_Ver_String) - 1] = '\0';
    return PMU_Ver_String;
}

int pmuVersionShow()
{
    _pmuVersionInfo v{};
    if (pmuVersionGet(&v) != 0) {
        printf("...pmuVersionGet() Failed\n");
        return -1;
    }
    printf("%s\n", pmuVersionString(&v));
    return 0;
}

int pmuStateGet(PMUSTATEINFO* state)
{
    char answer[kStateAnswerSize];
    int result = pmuInfoRequest('Y', answer, sizeof(answer));
    bool ok = result > 0 && stateFill(state, answer, result);
    if (ok) {
        result = pmuInfoRequest('B', answer, sizeof(answer));
        ok = result > 0 && countersFill(state, answer, result);
    }
    if (!ok) {
        printf("Failed to write State/BattStat command to the PMU\n");
        return -1;
    }
    return 0;
}

// A PMU that does not answer vouches for nothing: the memory is wiped.
int bspWipePSRAMOnBootup()
{
    PMUSTATEINFO state{};
    if (pmuStateGet(&state) != 0) {
        return 1;
    }
    return (state.StateFlags & kPmuStateDramValid) == 0 ? 1 : 0;
}

int getPmuStateFlags(UINT8* flags)
{
    PMUSTATEINFO state{};
    if (pmuStateGet(&state) != 0) {
        return -1;
    }
    *flags = static_cast<UINT8>(state.StateFlags & 0xFF);
    return 0;
}

int getPmuState(_pmuStateInfo* state, int attempts) { return attemptsOf(pmuStateGet, state, attempts); }

void pmuStateDisplay(const PMUSTATEINFO* s)
{
    printf(" Total = %u:%u in %u cycles\n\n", s->BackupAccum / 600, s->BackupAccum / 10 % 60, s->BackupCycles);
    if ((s->StateFlags & kPmuStateAcFailure) != 0) {
        printf("PMU reports AC Power Failure\n");
    } else if ((s->StateFlags & kPmuStatePowerSwitch) != 0) {
        printf("PMU reports Power Switch Shutdown\n");
    }
    unsigned machine = s->StateFlags >> 8;
    printf("PMU state machine current state is '%s' [0x%02x]\n", stateName(machine), machine);
    printf("PMU reports the DRAM data was %sVALID at bootup [0x%x]\n",
           (s->StateFlags & kPmuStateDramValid) != 0 ? "" : "IN", s->StateFlags);
    UINT32 m = s->ActiveMin;
    printf("Accumulated Up-time = %u days: %u hours: %u minutes: %u.%03u seconds\n", m / 1440, m / 60 % 24, m % 60,
           s->ActiveSec, s->ActiveMsec);
    printf("  (%u Active cycles, %u Power cycles)\n", s->ActiveCycles, s->PowerCycles);
    backupLine("Latest battery backup time     ", s->BackupPrev);
    backupLine("Longest battery backup time    ", s->BackupMax);
    backupLine("Accumulated battery backup time", s->BackupAccum);
    printf("  (%u Backup cycles, %u Completed cycles, %u Failed cycles, %u Backup flags)\n", s->BackupCycles,
           s->BkupCompCycles, s->BkupFailedCycles, s->BkupFlagCycles);
}

int pmuStateShow()
{
    PMUSTATEINFO state{};
    if (pmuStateGet(&state) != 0) {
        printf(".. pmuStateGet() Failed\n");
        return -1;
    }
    pmuStateDisplay(&state);
    return 0;
}

int pmuTempsGet(PMUTEMPINFO* t)
{
    char answer[kPmuDebugReplySize];
    int result = pmuInfoRequest('D', answer, sizeof(answer));
    if (result < 1) {
        printf("Failed to write Temp command to the PMU\n");
        (void)pmuFlush();
        return -1;
    }
    int slots = pmuTempSlotCount();
    int f[kTempFieldsMax];
    if (parsePmuRespDec(answer, result, f, 4 + slots + 2) < 0) {
        return -1;
    }
    *t = {};
    t->CurMaxTemp = static_cast<UINT8>(f[0]);
    t->CurAvgTemp = static_cast<UINT8>(f[1]);
    t->CurFanSpeed = static_cast<UINT8>(f[2]);
    t->CurSample = static_cast<UINT32>(f[3]);
    for (int i = 0; i < slots; ++i) {
        t->TempSlot[i] = static_cast<UINT8>(f[4 + i]);
    }
    t->TempSen0 = static_cast<UINT8>(f[4 + slots]);
    t->TempSen1 = static_cast<UINT8>(f[5 + slots]);
    if (pmuPlatformIs8Slot() && getOXBoardStuffingNumber() <= 3) {
        int sum = 0;
        for (int i = 0; i < 7; ++i) {
            sum += t->TempSlot[i];
        }
        t->CurAvgTemp = static_cast<UINT8>(sum / 7);
    }
    return 0;
}

int getPmuTemps(_pmuTempInfo* temps, int attempts) { return attemptsOf(pmuTempsGet, temps, attempts); }

void pmuTempDisplay(const PMUTEMPINFO* t)
{
    printf("Max Disk Temp: %2d C, Ave Disk Temp: %2d C, Fan Speed = %2d, Sampling Period = %2d sec\n  ", t->CurMaxTemp,
           t->CurAvgTemp, t->CurFanSpeed, static_cast<int>(t->CurSample));
    for (int i = 0; i < zelko::abi::kPmuTempSlots; ++i) {
        printf("Slot %d: %2d C, ", i, t->TempSlot[i]);
        if (i == 3) {
            printf("\n  ");
        }
    }
    printf("\n  CPU Core Temp: %2d C, PMU Core Temp = %2d C\n", t->TempSen0, t->TempSen1);
}

int pmuTempShow()
{
    PMUTEMPINFO t{};
    if (pmuTempsGet(&t) != 0) {
        printf(".. pmuTempsGet() Failed\n");
        return -1;
    }
    pmuTempDisplay(&t);
    return 0;
}

int pmuTempSensorShow()
{
    int count = opTypeIsDurako() || opTypeIsMirosk() ? 4 : pmuPlatformIs8Slot() ? 8 : 5;
    int readings[8];
    for (int i = 0; i < count; ++i) {
        readings[i] = pmuTempSensorGet(i == 0);
        printf(".");
    }
    printf("PMU Raw Temp Sensor Readings: ");
    for (int i = 0; i < count; ++i) {
        printf("#%d==%2dC ", i, readings[i]);
    }
    printf("\n");
    return 0;
}

int pmuVoltageGet(INT32* ac, INT32* battery)
{
    if (ac != nullptr) {
        *ac = pmuGet("a", 0, 0);
    }
    if (battery != nullptr) {
        *battery = pmuGet("v", 0, 0);
    }
    return 0;
}

int pmuVoltageShow()
{
    INT32 ac = 0;
    INT32 battery = 0;
    (void)pmuVoltageGet(&ac, &battery); // always 0
    const char* doubt = ac < -999 || ac > 999 ? "unknown, probably <= " : "";
    printf("PMU Reports Voltages:  (AC == %2d.%03dV)    (Batt == %s%2d.%03dV)\n", ac / 1000, ac % 1000, doubt,
           battery / 1000, battery % 1000);
    return 0;
}

PmuVoltageText pmuVoltageText(INT32 millivolts)
{
    PmuVoltageText shown{};
    if (millivolts < 0) {
        snprintf(shown.text, sizeof(shown.text), "unknown");
    } else {
        snprintf(shown.text, sizeof(shown.text), "%2d.%03dV", int(millivolts / 1000), int(millivolts % 1000));
    }
    return shown;
}

int pmuShutdownReason(PmuShutReason_t* reason)
{
    char answer[kPmuReplySize];
    int result = pmuInfoRequest('R', answer, sizeof(answer));
    int word = 0;
    int count = 0;
    if (result < 1 || parsePmuRespHex(answer, result, &word, 1) != 1 || result <= kShutdownDecimalOffset ||
        parsePmuRespDec(answer + kShutdownDecimalOffset, result - kShutdownDecimalOffset, &count, 1) != 1) {
        printf("Failed to write State command to the PMU\n");
        return -1;
    }
    reason->ShutDownStatus = static_cast<UINT8>(word & 0xFF);
    reason->ShutDownReason = static_cast<UINT8>(word >> 8 & 0xFF);
    reason->ShutDownCount = static_cast<UINT16>(count);
    return 0;
}

void pmuShutdownReasonDisplay(const PmuShutReason_t* r)
{
    UINT8 s = r->ShutDownStatus;
    printf("PMU Shutdown Status: 0x%02x\n", s);
    printf("\tPMU Shutdown %s Pending!\n", (s & 0x01) != 0 ? "IS" : "IS NOT");
    if ((s & 0x01) != 0) {
        printf("\tPMU Shutdown in %3d.%02d Seconds\n", r->ShutDownCount / 100, r->ShutDownCount % 100);
    }
    printf("\tPMU Shutdown Reasons are %s\n", (s & 0x02) != 0 ? "(Partially) Disabled" : "Fully Enabled");
    printf("\tDisk Array Temp is %s\n", hotness(s, 0x04));
    printf("\tCPU Core Temp   is %s\n", hotness(s, 0x08));
    printf("\tPMU Core Temp   is %s\n", hotness(s, 0x10));
    printf("PMU Shutdown Reason: 0x%02x\n", r->ShutDownReason);
    static const struct {
        UINT8 bit;
        const char* text;
    } kReasons[] = {{0x01, "\tPMU Core is OverTemp\n"},   {0x04, "\tCPU Core is OverTemp\n"},
                    {0x02, "\tDisk Array is OverTemp\n"}, {0x10, "\tPowerSwitch Shutdown\n"},
                    {0x20, "\tCPU Requested Shutdown\n"}, {0x40, "\tPMU Watchdog Shutdown\n"},
                    {0x80, "\tAC PowerFail Shutdown\n"}};
    for (const auto& reason : kReasons) {
        if ((r->ShutDownReason & reason.bit) != 0) {
            printf("%s", reason.text);
        }
    }
}

int pmuShutdownReasonShow()
{
    PmuShutReason_t r{};
    if (pmuShutdownReason(&r) != 0) {
        printf("%s Failed\n", "pmuShutdownReasonShow");
        return -1;
    }
    pmuShutdownReasonDisplay(&r);
    return 0;
}
