// The PMU's variables, selected by name ("X" and the name) or by address,
// then read (stepping on or back if asked) or written with an op character
// from "=@~x": decimal, hexadecimal, and their forms for byte-sized
// values. On top of them: the general word, the system flags, the PMU's
// GPIO ports, the temperatures, set points and thresholds given to or read
// from the PMU, and the LED and fan PWM settings.
#pragma once

#include "platform/vx/vxTypes.h"

// General word bits.
constexpr int kPmuGenFollowDdrReset = 0x1000;
constexpr int kPmuGenVrmEnable = 0x2;
constexpr int kPmuGenFanManual = 0x8;
constexpr int kPmuGenSkipOverTempMask = 0xF00;
// System flags: running on DC (battery) power.
constexpr int kPmuSysFlagOnBattery = 0x40;
constexpr int kPmuRandomAddress = 0x190;

extern volatile int GenWordRMWInProgress;

// Step: 1 steps to the next variable after a read, -1 to the previous.
int pmuVarAddr(int address, int alternate);
int pmuVarDo(const char* name, int value, int write, int alternate, int hex, int step);
int pmuGet(const char* name, int alternate, int hex);
int pmuGetInc(const char* name, int alternate, int hex);
int pmuGetDec(const char* name, int alternate, int hex);
int pmuSet(const char* name, int value, int alternate, int hex);
int pmuAddrSet(int address, int alternate);
int pmuLocationGet(int address, int alternate, int hex);
int pmuLocationSet(int address, int value, int alternate, int hex);

int pmuGenWordGet();
int pmuGenWordSet(int value);
int pmuGenWordMaskSet(int bits);
int pmuGenWordMaskClr(int bits);
// Writes (old AND NOT mask) OR (value AND mask) when the masked bits
// differ; the word read back.
int pmuGenWordRMW(int mask, int value);
int pmuSysFlagGet();
// Ports 1 to 4; the address of a port, -1 for another number.
int pmuGPIOPortAddress(int port);
int pmuGPIOPortGet(int port);
int pmuRndGet();

int pmuPWMCmd(const char* letters, int flags, int value);
// Letters and "."; -1 when no number came back.
int pmuPWMCmdGet(const char* command);
int pmuLEDDefault(int value);
int pmuLEDTarget(int value);
int pmuLEDActual(int value);
int pmuFanDefault(int value);
int pmuFanTarget(int value);
int pmuFanActual(int value);
int pmuLEDDefaultGet();
int pmuLEDTargetGet();
int pmuLEDActualGet();
int pmuFanDefaultGet();
int pmuFanTargetGet();
int pmuFanActualGet();
int sendPmuFailureCmd(int ignored);

int pmuTempDisk();
int pmuTempCPU();
int pmuTempPMU();
int pmuSetPointDisk();
int pmuSetPointCPU();
int pmuSetPointPMU();
int pmuWarnThreshDisk();
int pmuWarnThreshCPU();
int pmuWarnThreshPMU();
int pmuTempDiskGive(int value);
int pmuTempCPUGive(int value);
int pmuTempPMUGive(int value);
int pmuSetPointDiskGive(int value);
int pmuSetPointCPUGive(int value);
int pmuSetPointPMUGive(int value);
int pmuWarnThreshDiskGive(int value);
int pmuWarnThreshCPUGive(int value);
int pmuWarnThreshPMUGive(int value);
// The next raw sensor reading; the first when `first`.
int pmuTempSensorGet(int first);
