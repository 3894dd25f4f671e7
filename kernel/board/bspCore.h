// The board support core of the Armada XP controller board: the model
// text, the memory top, the reset path, polled console output, interrupt
// masking, the DRAM unit's drain setting, and the small hooks the
// operating system asks of every board.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

// Room for the whole text (the board name makes it longer than 80).
constexpr int kSysModelSize = 128;
// The top 1600 KiB of DRAM stay outside the operating system's memory.
constexpr UINT32 kSysReservedTop = 1638400;
constexpr int kSocInterruptSources = 116;

extern char sysModelStr[kSysModelSize];
// The DRAM found at start-up.
extern UINT32 sdramSize;
// Polled printing is available (set by the hardware set-up).
extern int printf_ok;

const char* sysModel();
const char* sysBspRev();
char* sysPhysMemTop();
char* sysMemTop();

// Drains the DRAM unit and resets the board; the start type is ignored.
[[noreturn]] void sysToMonitor(int startType);

int sysProcNumGet();
void sysProcNumSet(int procNum);
int isBootrom();
int usrNetworkInit2();
void fppShowInit();
int mvConsoleTtyGet();
// The board adds no serial channels of its own.
void* bspSerialChanGet(int channel);

// Hooks that do nothing on this board.
void interCoreSetTime();
void ReportDateAndFeatures();
int setPCIBurstSize(UINT32 burstSize);

// Masks every interrupt source at the SoC's interrupt controller.
void maskAllInt();
// The DRAM unit's DLB setting, and its drain before a reset or hibernation.
void drConfigDLB();
void drDrainDLB();

// Sets serial channels 0 to 3 to 115200 baud.
void sysPrintPollInit();
// Polled output of length characters on a serial channel (a carriage
// return after each line feed), once printing is available; 0.
int sysPrintfPoll(const char* text, size_t length, int channel);
// Prints through the SoC support library's print routine; 0.
int sysLogPoll(const char* format, _Vx_usr_arg_t a1 = 0, _Vx_usr_arg_t a2 = 0, _Vx_usr_arg_t a3 = 0,
               _Vx_usr_arg_t a4 = 0, _Vx_usr_arg_t a5 = 0, _Vx_usr_arg_t a6 = 0);
