// The kernel's thermal monitor, task tThermMon: every poll period (or when
// woken) it gives the PMU the SoC's junction temperature, reads the PMU's
// temperature report and rates three readings (hottest disk, CPU core, PMU
// core) against their thresholds. A critical reading is reported to a
// running storage process, or else brings the unit down for over
// temperature.
#pragma once

#include "abi/pmuRecords.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/vxTypes.h"

struct ThermMonThresh {
    const char* pDescr;
    UINT32 override; // non-zero suppresses reports; bit 0x1000 also asks for a display
    UINT32 critical;
    UINT32 warning;
    UINT32 interest;
};

// Subjects and level bits.
constexpr int kThermSubjectDisk = 0;
constexpr int kThermSubjectCPU = 1;
constexpr int kThermSubjectPMU = 2;
constexpr int kThermCritical = 0x4;
constexpr int kThermWarning = 0x2;
constexpr int kThermInterest = 0x1;

// Debug bits.
constexpr int kThermDebugSteps = 0x10;
constexpr int kThermDebugWaits = 0x100;
constexpr int kThermDebugDisplay = 0x1000;
constexpr int kThermDebugRaw = 0x2000;

constexpr int kThermMonPriority = 98;
constexpr size_t kThermMonStack = 4096;

// Set when the unit was found over temperature before the storage process
// could be told.
extern int gOverTempNotReported;
extern ThermMonThresh TmThreshDisk;
extern ThermMonThresh TmThreshCPU;
extern ThermMonThresh TmThreshPMU;
extern zelko::abi::PMUTEMPINFO ThermMonTempInfo;
extern int ThermMonPollPeriod;
extern int ThermMonDebug;
extern SEM_ID ThermMonWakeUp;
extern int BSP_CpuCoreTempRegRead_Errata;
extern int BSP_CpuCoreTempRegRead_MismatchTolerance;
extern int BSP_CpuCoreTempRegRead_MismatchCount;

// Tells the process (event 2); 0 when posted, else -1 with
// gOverTempNotReported set for a re-send.
int reportOverTempToRtp();

void bspThermInit();
TASK_ID bspThermSpawn();
int bspThermMonThresh(int value, int subject, int typeBits);
int bspThermMonOverride(int value, int subject);
void bspThermMonNudge();
void bspThermMonTest();
void bspThermMonShow();
void bspThermMonKill();
// One update and one evaluation: the OR of the three levels.
int bspThermCheck();
void bspThermDisplay();
void bspThermEntry();

// The level of a reading: critical, warning and interest bits, each when
// the reading reaches that threshold; 0 when the subject's reports are
// suppressed.
int bspThermLevel(const ThermMonThresh& thresh, UINT32 reading);
// What a critical evaluation does: tell the running process, or bring the
// unit down.
void bspThermCritical();

int bspCpuCoreTempRead();
void bspCpuCoreTempShow();
int bspCpuCoreTempCalib();
