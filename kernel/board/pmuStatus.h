// What the PMU reports: its firmware version, its state and battery-backup
// counters, temperatures, voltages and shutdown state, read over the PMU
// link and shown on the console, and the wrappers the storage process's
// PMU system call uses.
#pragma once

#include "abi/pmuRecords.h"

using zelko::abi::_pmuStateInfo;
using zelko::abi::_pmuTempInfo;
using zelko::abi::_pmuVersionInfo;
using zelko::abi::_pmuVoltageInfo;
using zelko::abi::PMUSTATEINFO;
using zelko::abi::PMUTEMPINFO;

// State flags.
constexpr UINT16 kPmuStateDramValid = 0x2;
constexpr UINT16 kPmuStateAcFailure = 0x10;
constexpr UINT16 kPmuStatePowerSwitch = 0x20;

// The version this kernel requires: failsafe 2, version 1.0.122.
constexpr int kPmuRequiredFailsafe = 2;
constexpr int kPmuRequiredMajor = 1;
constexpr int kPmuRequiredMinor = 0;
constexpr int kPmuRequiredMaint = 122;

constexpr size_t kPmuVerStringSize = 80;
extern char PMU_Ver_String[kPmuVerStringSize];
// Bits OR-ed into every state read (2 when a reprogram was skipped to
// protect the journal memory).
extern int DramValidFlag;

struct _pmuShutReason {
    UINT8 ShutDownStatus;
    UINT8 ShutDownReason;
    UINT16 ShutDownCount; // hundredths of a second to shutdown
};
using PmuShutReason_t = _pmuShutReason;

// Drive slots in the PMU's temperature report: 4, 5 or 8 by platform.
int pmuTempSlotCount();
BOOL pmuPlatformIs8Slot();

// 0, or the request's negative result.
int pmuVersionGet(_pmuVersionInfo* version);
int pmuVersionPairGet(_pmuVersionInfo* current, _pmuVersionInfo* required);
int getPmuVersion(_pmuVersionInfo* version);
// Each tries up to `attempts` times; 0 or -1.
[[nodiscard]] int getPmuVersions(_pmuVersionInfo* current, _pmuVersionInfo* required, int attempts);
const char* pmuVersionString(const _pmuVersionInfo* version);
int pmuVersionShow();

// 0 or -1.
int pmuStateGet(PMUSTATEINFO* state);
// The low byte of the state flags; 0 or -1.
[[nodiscard]] int getPmuStateFlags(UINT8* flags);
[[nodiscard]] int getPmuState(_pmuStateInfo* state, int attempts);
void pmuStateDisplay(const PMUSTATEINFO* state);
int pmuStateShow();
// 1 when the journal memory lost its content and must be wiped, else 0.
int bspWipePSRAMOnBootup();

int pmuTempsGet(PMUTEMPINFO* temps);
[[nodiscard]] int getPmuTemps(_pmuTempInfo* temps, int attempts);
void pmuTempDisplay(const PMUTEMPINFO* temps);
int pmuTempShow();
int pmuTempSensorShow();

// The rail (AC) and battery voltages in millivolts, each when asked for; 0.
int pmuVoltageGet(INT32* ac, INT32* battery);
int pmuVoltageShow();
// A voltage read as the shows print it ("12.034V"), or "unknown" for one
// the PMU did not answer (a failed query reads negative).
struct PmuVoltageText {
    char text[16];
};
PmuVoltageText pmuVoltageText(INT32 millivolts);

int pmuShutdownReason(PmuShutReason_t* reason);
void pmuShutdownReasonDisplay(const PmuShutReason_t* reason);
int pmuShutdownReasonShow();
