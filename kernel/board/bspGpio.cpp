/*
 * Maps a GPIO number to its group, bit mask and registers, and builds the board's pin handling on
 * that mapping. One constant pin table feeds both bspInitGpp, which writes it to the SoC, and
 * bspCheckGPIOPins, which reads the registers back against it. The input helpers and the battery
 * switch go through the same group registers. The battery state is kept in plain variables beside
 * the pin, so it reflects the last switch made through this code.
 */
#include "kernel/board/bspGpio.h"

#include <cstdio>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/bspShell.h"
#include "kernel/board/pmuControl.h"
#include "platform/board/regBus.h"

int gBatteryBackupStatus = 0;

namespace {

constexpr UINT32 kSocBase = 0xD0000000;
constexpr UINT32 kGpioGroups = 3;

// Holds register addresses, not values. The separate set and clear registers change just the pins
// whose bits are written, so no read of the old value is needed.
struct GpioGroupRegisters {
    UINT32 outputEnable;
    UINT32 inputPolarity;
    UINT32 dataIn;
    UINT32 outputEnableSet;
    UINT32 outputEnableClear;
    UINT32 dataOutSet;
    UINT32 dataOutClear;
};

// Written out as a table because the groups are not laid out alike: the output enable set register
// lies 0x24 after output enable in groups 0 and 1, but 0x20 after it in group 2.
constexpr GpioGroupRegisters kGroups[kGpioGroups] = {
    {kSocBase + 0x18104, kSocBase + 0x1810C, kSocBase + 0x18110, kSocBase + 0x18128, kSocBase + 0x1812C,
     kSocBase + 0x18130, kSocBase + 0x18134},
    {kSocBase + 0x18144, kSocBase + 0x1814C, kSocBase + 0x18150, kSocBase + 0x18168, kSocBase + 0x1816C,
     kSocBase + 0x18170, kSocBase + 0x18174},
    {kSocBase + 0x18184, kSocBase + 0x1818C, kSocBase + 0x18190, kSocBase + 0x181A4, kSocBase + 0x181A8,
     kSocBase + 0x181AC, kSocBase + 0x181B0},
};

// MPP n's function: the 4-bit field n mod 8 of the register at 0x18000 + 4 x (n / 8).
constexpr UINT32 mppRegister(UINT32 mpp) { return kSocBase + 0x18000 + 4 * (mpp / 8); }
// MPP 35, for example, is in the register at offset 0x18010 (35 / 8 = 4) with shift 12 (35 mod 8 =
// 3, times 4 bits).
constexpr UINT32 mppShift(UINT32 mpp) { return 4 * (mpp % 8); }
constexpr UINT32 kMppFunctionMask = 0xF;

constexpr UINT32 groupOf(int gpio) { return UINT32(gpio) / 32; }
// GPIO 57 gives group 1 and bit 25, so the mask is 0x2000000.
constexpr UINT32 maskOf(int gpio) { return 1u << (UINT32(gpio) % 32); }

int gpioIn(int gpio) { return bspGetGPIO(groupOf(gpio), maskOf(gpio)); }

// The pin's level: data in reads it inverted while its polarity bit is set,
// as arming an active-low interrupt sets it.
int gpioLevel(int gpio)
{
    bool inverted = (vx::read32(kGroups[groupOf(gpio)].inputPolarity) & maskOf(gpio)) != 0;
    // The inequality undoes the inversion: a low pin with its polarity bit set reads 1 in data in,
    // 1 equals inverted, and the result is 0.
    return (gpioIn(gpio) != 0) != inverted ? 1 : 0;
}

constexpr int kPanicGpio = 32;
constexpr int kClearDiskButtonGpio = 65;
constexpr int kMsataPresentGpio = 56;
constexpr int kOverTempGpio = 57;
constexpr int kPowerDownReqGpio = 40;
constexpr int kUsbDetectedGpio = 53;
constexpr int kStandbyRequestGpio = 30;
constexpr int kBatteryGpio = 31;
constexpr int kPowerLedBit1Gpio = 35;

// The digit in In4 and Fn1 is the MPP function, while in Out0 and Out1 it is the start level of an
// output with function 0.
enum Row { In, In4, Out0, Out1, Fn1 };

constexpr GppInitEntry row(int gpio, Row kind)
{
    // Everything but the kind follows from the pin number. row(49, Out1) yields group 1's
    // registers, mask 0x20000, default level 1, type output and function 0. An Fn1 row counts as
    // an output with default level 0.
    UINT32 g = groupOf(gpio);
    bool input = kind == In || kind == In4;
    UINT32 function = kind == In4 ? 4 : kind == Fn1 ? 1 : 0;
    return {maskOf(gpio),
            kGroups[g].outputEnableSet,
            kGroups[g].outputEnableClear,
            kGroups[g].dataOutSet,
            kGroups[g].dataOutClear,
            kind == Out1 ? 1u : 0u,
            input ? kGppInput : kGppOutput,
            UINT32(gpio),
            function};
}

// The outputs whose level the check leaves alone: pins given to another
// function, and the mSATA power, which the drive power code drives.
bool levelUnchecked(UINT32 gpio) { return (gpio >= 36 && gpio <= 39) || (gpio >= 42 && gpio <= 45) || gpio == 66; }

// The battery and power LED bit 1 are on while the unit runs.
UINT32 expectedLevel(const GppInitEntry& e)
{
    // The table gives both pins level 0, so right after bspInitGpp they differ from what is
    // expected here. GPIO 31 matches once bspPsramBattery has switched the battery on.
    return e.mppIndex == kBatteryGpio || e.mppIndex == kPowerLedBit1Gpio ? 1 : e.defaultValue;
}

UINT32 groupOfRow(const GppInitEntry& e) { return groupOf(int(e.mppIndex)); }

bool checkRow(const GppInitEntry& e)
{
    // Collects the result instead of returning at the first mismatch, so one pass prints the
    // function, direction and level errors of the pin.
    bool ok = true;
    UINT32 function =
        oxaRegReadMask(mppRegister(e.mppIndex), kMppFunctionMask << mppShift(e.mppIndex)) >> mppShift(e.mppIndex);
    if (function != e.mppConfigValue) {
        OxaPrintf("bspCheckGPIOPins: ERROR, GPIO MPP %d config (%d) != expected (%d)\n", int(e.mppIndex), int(function),
                  int(e.mppConfigValue));
        ok = false;
    }
    int input = bspGetGPIOCtrl(groupOfRow(e), e.bitMask);
    // A set output enable bit means input, hence 1 for an input row. The message below calls this
    // direction polarity.
    int expectedInput = e.type == kGppInput ? 1 : 0;
    if (input != expectedInput) {
        OxaPrintf("bspCheckGPIOPins: ERROR, GPIO %d polarity (%d) != expected (%d)\n", int(e.mppIndex), input,
                  expectedInput);
        ok = false;
    }
    // An input's level is set from outside the SoC, so there is nothing in the table to hold it
    // against.
    if (e.type == kGppOutput && !levelUnchecked(e.mppIndex)) {
        int level = bspGetGPIO(groupOfRow(e), e.bitMask);
        if (UINT32(level) != expectedLevel(e)) {
            OxaPrintf("bspCheckGPIOPins: ERROR, GPIO %d output value (%d) != expected (%d)\n", int(e.mppIndex), level,
                      int(expectedLevel(e)));
            ok = false;
        }
    }
    return ok;
}

int BSP_BootedWithBatteryOn = 0;

// The variable exists for its initialiser, which adds the shell commands while this file's statics
// are set up, without a call from start-up code.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"ShowBattery", shellRoutine(ShowBattery), nullptr, "Show the battery backup",
         "Whether the journal "
         "memory's backup battery is on.",
         "%s"},
        {"SetBatteryOn", shellRoutine(SetBatteryOn), nullptr, "Battery backup on",
         "Switch the journal memory's "
         "backup battery on.",
         "%s"},
        {"SetBatteryOff", shellRoutine(SetBatteryOff), nullptr, "Battery backup off",
         "Switch the journal memory's "
         "backup battery off.",
         "%s"},
        {"bspCheckGPIOPins", shellRoutine(bspCheckGPIOPins), nullptr, "Check the GPIO pins",
         "Compare every pin with the pin table.", "%s"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    return true;
}();

} // namespace

const GppInitEntry bspGppInitTbl[kGppInitRows] = {
    row(24, In),   row(25, Out0), row(26, Out0), row(27, In),   row(28, Out0), row(29, In),  row(30, Out0),
    row(31, Out0), row(32, In),   row(33, In4),  row(34, Out0), row(35, Out0), row(36, Fn1), row(37, Fn1),
    row(38, Fn1),  row(39, Fn1),  row(40, In),   row(41, In),   row(42, Fn1),  row(43, Fn1), row(44, Fn1),
    row(45, Fn1),  row(46, Out0), row(47, Out0), row(48, In),   row(49, Out1), row(50, In),  row(51, In),
    row(52, In),   row(53, In),   row(54, Out0), row(55, Out0), row(56, In),   row(57, In),  row(58, In),
    row(59, Out0), row(60, Out0), row(61, Out0), row(62, In),   row(63, In),   row(64, In),  row(65, In),
    row(66, Out0),
};

UINT32 oxaRegRead(UINT32 address) { return vx::read32(address); }
UINT32 oxaRegReadMask(UINT32 address, UINT32 mask) { return vx::read32(address) & mask; }
void oxaRegWrite(UINT32 address, UINT32 value) { vx::write32(address, value); }

void oxaRegWriteMask(UINT32 address, UINT32 mask, UINT32 value)
{
    // Value bits outside the mask are dropped. The read and the write are two separate accesses
    // with no lock, so a caller has to keep other writers of the same register away.
    vx::write32(address, (vx::read32(address) & ~mask) | (value & mask));
}

int bspAccessRegister(void*) { return 0; }

int bspGetGPIO(UINT32 group, UINT32 mask)
{
    // A group above 2 answers 0 without touching a register, which looks the same as a low pin.
    return group < kGpioGroups && (vx::read32(kGroups[group].dataIn) & mask) != 0 ? 1 : 0;
}

int bspGetGPIOCtrl(UINT32 group, UINT32 mask)
{
    return group < kGpioGroups && (vx::read32(kGroups[group].outputEnable) & mask) != 0 ? 1 : 0;
}

int bspSetGPIO(UINT32 group, UINT32 mask, int level)
{
    if (group < kGpioGroups) {
        // Picks the set or the clear register, so pins outside the mask keep their level. A group
        // above 2 writes nothing, and the return is 0 all the same.
        vx::write32(level != 0 ? kGroups[group].dataOutSet : kGroups[group].dataOutClear, mask);
    }
    return 0;
}

void bspInitGpp()
{
    for (const GppInitEntry& e : bspGppInitTbl) {
        UINT32 shift = mppShift(e.mppIndex);
        // For MPP 33 with function 4 the shift is 4, so mask 0xF0 and value 0x40 go to the
        // register at offset 0x18010 and the other seven pins' fields stay as they were.
        oxaRegWriteMask(mppRegister(e.mppIndex), kMppFunctionMask << shift, e.mppConfigValue << shift);
        if (e.type == kGppInput) {
            vx::write32(e.controlSetReg, e.bitMask);
            continue;
        }
        vx::write32(e.controlClrReg, e.bitMask);
        // Fn1 rows come through here too and get their data-out bit cleared.
        vx::write32(e.defaultValue != 0 ? e.outputSetReg : e.outputClrReg, e.bitMask);
    }
}

int bspCheckGPIOPins()
{
    bool ok = true;
    for (const GppInitEntry& e : bspGppInitTbl) {
        // checkRow stands on the left of && so that it runs for each row; the other way round, the
        // first mismatch would silence the remaining rows.
        ok = checkRow(e) && ok;
    }
    return ok ? 1 : 0;
}

int bspCPUChipRevShow()
{
    int revision = getCpuRevision();
    const char* name = revision == 1 ? "A0" : revision == 2 ? "B0" : "??";
    printf("****\tArmadaXP is Type %s\n", name);
    return revision;
}

// Needs gpioLevel because arming the panic interrupt sets this pin's polarity bit, after which the
// raw data-in bit reads 1 for a low pin.
int bspIsBatteryPanicState() { return gpioLevel(kPanicGpio) == 0 ? 1 : 0; }
// The raw bit is enough here, as the clear-disk interrupt is set up with normal polarity.
int bspGetClearDiskButtonState() { return gpioIn(kClearDiskButtonGpio) == 0 ? 1 : 0; }
int bspIsMsataPresent() { return gpioIn(kMsataPresentGpio) == 0 ? 1 : 0; }
int bspIsOverTemp() { return gpioIn(kOverTempGpio); }
int bspGetOverTempPanicState() { return gpioIn(kOverTempGpio); }
int bspIsPowerDownReq() { return gpioIn(kPowerDownReqGpio); }

int bspGetUsbDetected(int* detected)
{
    *detected = gpioIn(kUsbDetectedGpio);
    return 0;
}

void bspSBReq(int level) { bspSetGPIO(groupOf(kStandbyRequestGpio), maskOf(kStandbyRequestGpio), level); }

int bspGetUsb3Speed() { return 0; }

const char* bspGetUsb3String(int speed)
{
    switch (speed) {
    case 0:
        return "eSata";
    case 1:
        return "USB2";
    case 2:
        return "USB3";
    default:
        return "";
    }
}

int bspSetUsb3Enable(int) { return 0; }
int bspSetPsramAsyncMode() { return 0; }
int bspSetPsramSyncMode() { return 0; }
int bspSetSataIOBits(UINT32) { return 0; }

int bspGetSataIOBit(UINT32, int* out)
{
    *out = 1;
    return 0;
}

int bspPsramBattery(int on)
{
    // Makes the pin an output itself, so the switch does not depend on bspInitGpp having run.
    vx::write32(kGroups[groupOf(kBatteryGpio)].outputEnableClear, maskOf(kBatteryGpio));
    bspSetGPIO(groupOf(kBatteryGpio), maskOf(kBatteryGpio), on);
    // Records the request; the pin is not read back.
    gBatteryBackupStatus = on != 0 ? 1 : 0;
    return 0;
}

// The pin is switched before batterySwitched is told. The console's SetBatteryOn and SetBatteryOff
// call bspPsramBattery directly, so batterySwitched does not hear of them.
void bspEnablePsramBattery()
{
    bspPsramBattery(1);
    batterySwitched(1);
}

void bspDisablePsramBattery()
{
    bspPsramBattery(0);
    batterySwitched(0);
}

void ShowBattery()
{
    printf(gBatteryBackupStatus != 0 ? "The Battery-backup is enabled.\n" : "The Battery-backup is disabled.\n");
}

void SetBatteryOn()
{
    bspPsramBattery(1);
    ShowBattery();
}

void SetBatteryOff()
{
    bspPsramBattery(0);
    ShowBattery();
}

// Stores and returns 1 for any non-zero value.
int bspBootedWithBattery_SetValueTo(int value) { return BSP_BootedWithBatteryOn = value != 0 ? 1 : 0; }
int bspBootedWithBatteryOn() { return BSP_BootedWithBatteryOn; }

BOOL bspRunningOnBattery() { return pmuRunningOnBattery(); }
