// The PMU's part of kernel start-up: the link, the firmware version check
// (which may download new PMU firmware and reset the board), and the
// settings written into the PMU at every boot: power type, self-refresh,
// per-platform disk temperature deltas and set points, LED and fan PWM
// defaults.
#pragma once

#include "kernel/board/pmuStatus.h"

// Per-slot disk temperature deltas.
extern signed char PMU_DiskTempDelta_T2[5];
extern signed char PMU_DiskTempDelta_T3[5];
extern signed char PMU_DiskTempDelta_Nubo[4];
extern signed char PMU_DiskTempDelta_Varnett[4];
extern signed char PMU_DiskTempDelta_Balosk[8];

void sysPmuInit();
// Reads the version and reprograms a PMU that needs it; 0 or -1 (a
// reprogram that succeeds does not return: the PMU resets the board).
int sendPmuVerCmd();
// 1 when the PMU should be reprogrammed, else 0.
int pmuVerNeedsUpgrade(const _pmuVersionInfo* version, const char* build, int major, int minor, int maint,
                       int failsafe);
void pmuPowerTypeCheck();
void pmuSelfRefreshConfigCheck();
void pmuThermalConfig(int skipBits);
void pmuDefaultLEDSettings();
void pmuDefaultFanSettings(int manual);
void pmuDebugCheck();
void pmuBoardTypeValidate();
