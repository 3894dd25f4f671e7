// The board's SoC GPIO lines: plain register access, the multi-purpose pin
// table that start-up programs and checks, the input lines (PMU panic,
// power-down request, over temperature, clear-disk button, mSATA module,
// USB cable), the standby request, the journal memory's backup battery
// switch and the few USB 3 and PSRAM calls that do nothing on this board.
// GPIO n is bit n mod 32 of group n / 32.
#pragma once

#include "platform/vx/vxTypes.h"

// 32-bit register access; the masked write stores (old & ~mask) | (value & mask).
UINT32 oxaRegRead(UINT32 address);
UINT32 oxaRegReadMask(UINT32 address, UINT32 mask);
void oxaRegWrite(UINT32 address, UINT32 value);
void oxaRegWriteMask(UINT32 address, UINT32 mask, UINT32 value);
// No effect on this board; 0.
int bspAccessRegister(void* record);

// 1 when any bit of `mask` is set in the group's data-in register.
int bspGetGPIO(UINT32 group, UINT32 mask);
// The same on the output-enable register (a set bit is an input).
int bspGetGPIOCtrl(UINT32 group, UINT32 mask);
// Drives the masked outputs high (level non-zero) or low; 0.
int bspSetGPIO(UINT32 group, UINT32 mask, int level);

// One row of the pin table: an MPP pin, its function, direction and level.
struct GppInitEntry {
    UINT32 bitMask;
    UINT32 controlSetReg; // output enable set: makes the pin an input
    UINT32 controlClrReg; // output enable clear: makes it an output
    UINT32 outputSetReg;
    UINT32 outputClrReg;
    UINT32 defaultValue;
    UINT32 type;
    UINT32 mppIndex;
    UINT32 mppConfigValue;
};
constexpr UINT32 kGppInput = 1;
constexpr UINT32 kGppOutput = 2;
constexpr int kGppInitRows = 43; // MPP 24 to 66
extern const GppInitEntry bspGppInitTbl[kGppInitRows];

// Programs every row's MPP function, direction and default level.
void bspInitGpp();
// 1 when every row is as programmed, else 0 (each mismatch printed).
int bspCheckGPIOPins();
// The SoC stepping printed; 1 (A0), 2 (B0) or what the SoC says.
int bspCPUChipRevShow();

// Input lines.
int bspIsBatteryPanicState();         // GPIO 32 low, whatever its polarity
int bspGetClearDiskButtonState();     // GPIO 65 low: 1 while pressed
int bspIsMsataPresent();              // GPIO 56 low
int bspIsOverTemp();                  // GPIO 57
int bspGetOverTempPanicState();       // GPIO 57
int bspIsPowerDownReq();              // GPIO 40
int bspGetUsbDetected(int* detected); // GPIO 53; 0

// The PMU's standby request line (GPIO 30).
void bspSBReq(int level);

// USB 3 and PSRAM mode calls: fixed answers on this board.
int bspGetUsb3Speed();
// "eSata" for 0, "USB2" for 1, "USB3" for 2, else "".
const char* bspGetUsb3String(int speed);
int bspSetUsb3Enable(int enable);
int bspSetPsramAsyncMode();
int bspSetPsramSyncMode();
int bspSetSataIOBits(UINT32 bits);
int bspGetSataIOBit(UINT32 info, int* out); // out = 1; 0

// The journal memory's backup battery (GPIO 31).
extern int gBatteryBackupStatus;
// Switches the battery (GPIO 31 made an output first); 0.
int bspPsramBattery(int on);
// Battery on or off for the journal memory, and the switch told.
void bspEnablePsramBattery();
void bspDisablePsramBattery();
// Told of each switch by the two above (1 on, 0 off); implemented above the
// board by the hibernation header, which marks what is to be kept.
void batterySwitched(int on);
void ShowBattery();
void SetBatteryOn();
void SetBatteryOff();
// Whether this boot found the journal memory kept by its battery.
int bspBootedWithBattery_SetValueTo(int value);
int bspBootedWithBatteryOn();
// Whether the unit runs on its battery now.
BOOL bspRunningOnBattery();
