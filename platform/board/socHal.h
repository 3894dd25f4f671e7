// The SoC vendor's board-support library as far as the board-support code
// calls it: controller and board-environment set-up, the clocks, the
// board's name and SoC model, the address windows of the SPI flash and
// PCIe port 0's memory, GPIO
// direction and polarity, the board reset and the board's print routine.
// (The TWSI, SPI flash, timer and interrupt-connection parts of the library
// have headers of their own.)
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

using MV_STATUS = int;
constexpr MV_STATUS MV_OK = 0;
constexpr MV_STATUS MV_FAIL = 1;
constexpr MV_STATUS MV_BAD_PARAM = 2;

// A CPU address-decoding window.
struct MV_CPU_DEC_WIN {
    UINT32 baseLow;
    UINT32 baseHigh;
    UINT32 size;
    BOOL enable;
};

namespace vx {

constexpr UINT32 kSocTclkHz = 250000000;
constexpr UINT32 kSocFixedClockHz = 25000000;
constexpr UINT32 kSocSysClkHz = 666666667;
constexpr UINT32 kSocL2ClkHz = 666666667;
constexpr UINT32 kSocPclkHz = 1333333333;
constexpr UINT16 kSocModel = 0x7846;

// The address windows of the SPI flash and of PCI Express port 0's memory.
constexpr int kMvSpiFlashWindow = 30;
constexpr UINT32 kSpiFlashWindowBase = 0xD4000000;
constexpr int kMvPex0MemWindow = 4;

// The simulated SoC comes out of reset with its address windows, DRAM
// interface and units set up: the set-up steps have nothing to program and
// report success.
void mvBoardEnvInit();
MV_STATUS mvCtrlInit();
MV_STATUS mvCtrlInit2();
MV_STATUS mvCpuIfDramInit();

UINT32 mvBoardTclkGet();
UINT32 mvBoardSysClkGet();
UINT32 mvCpuL2ClkGet();
UINT32 mvCpuPclkGet();
UINT16 mvCtrlModelGet();
// Copies the board's name, always terminated within `size` bytes.
void mvBoardNameGet(char* name, size_t size);

MV_STATUS mvCpuIfTargetWinGet(int target, MV_CPU_DEC_WIN* window);

// GPIO group (0-2) direction (a set bit makes the pin an input) and input
// polarity (a set bit inverts the pin as data-in reports it), for the pins
// in `mask`.
MV_STATUS mvGppTypeSet(UINT32 group, UINT32 mask, UINT32 value);
MV_STATUS mvGppPolaritySet(UINT32 group, UINT32 mask, UINT32 value);

// Resets the board; the type is the caller's record only. During a reboot
// the boot monitor then starts warm with the reboot's start type.
[[noreturn]] void mvBoardReset(int type);

int mvOsVxwPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Memory that devices reach, with its bus address in `phyAddr`; null when
// there is none. `osHandle` and `memHandle` are the caller's bookkeeping.
void* mvOsIoUncachedMalloc(void* osHandle, UINT32 size, UINT32* phyAddr, void** memHandle);
void mvOsIoUncachedFree(void* osHandle, UINT32 size, UINT32 phyAddr, void* address, void* memHandle);

} // namespace vx
