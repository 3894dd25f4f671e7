/*
 * Connects five GPIO pins to their interrupt routines from one table and gives each a way to be
 * switched off and armed again. Setup, re-arm and the routines' own disabling all pass through
 * bspSetupInterruptMPP, where a null routine means disable. For drive changes the cycle is: the
 * routine disables its cause and posts an event, and getDisksDetected reads the bitmaps and arms
 * the cause again.
 */
#include "kernel/board/bspGpioInterrupts.h"

#include <cstdint>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "platform/board/socHal.h"
#include "platform/board/socIntConnect.h"

int isrStuckTest = 0;

namespace {

// The cause has to agree with group and mask, as both name the same pin: cause 57 is group 1, bit
// 25, mask 0x2000000.
struct Source {
    UINT32 bit;
    int cause;
    const char* name;
    UINT32 group;
    UINT32 mask;
    UINT32 polarity;
    VOIDFUNCPTR isr;
};

VOIDFUNCPTR routine(void (*isr)()) { return reinterpret_cast<VOIDFUNCPTR>(isr); }

// Cause = GPIO number.
const Source kSources[] = {
    {kGpioIntPanic, kPanicCause, "PMU Panic", 1, 0x1, kPolarityInverted, routine(isrPanicBit)},
    {kGpioIntPowerDown, kPowerDownRequestCause, "PMU PowerDownReq", 1, 0x100, kPolarityNormal,
     routine(isrPowerDownBit)},
    {kGpioIntOverTemp, kOverTempCause, "PMU OverTemp", 1, 0x2000000, kPolarityNormal, routine(isrStatusBit)},
    {kGpioIntDiskDetected, kDiskDetectedCause, "Disk Detected", 0, 0x20000000, kPolarityInverted,
     routine(isrDiskDetectedBit)},
    {kGpioIntClearDisk, kClearDiskCause, "Clear Disk Button", 2, 0x2, kPolarityNormal, routine(isrClearDiskBit)},
};

int setup(const Source& s, bool connect)
{
    return bspSetupInterruptMPP(s.name, s.group, s.mask, s.polarity, s.cause, connect ? s.isr : nullptr);
}

const Source* sourceOf(int cause)
{
    for (const Source& s : kSources) {
        if (s.cause == cause) {
            return &s;
        }
    }
    return nullptr;
}

// The lookup result is used without a null test, so the cause must be one from kSources.
void disableOwnCause(int cause) { (void)setup(*sourceOf(cause), false); } // disabling cannot fail

} // namespace

int bspSetupInterruptMPP(const char* name, UINT32 group, UINT32 mask, UINT32 polarity, int cause, VOIDFUNCPTR isr)
{
    // Comes first in both cases, so the pin's direction, polarity and routine change while the
    // cause is off.
    vx::vxGppIntDisable(cause);
    if (isr == nullptr) {
        OxaPrintf("IntDisable for Cause==%d (\"%s\")\n", cause, name);
        return 0;
    }
    vx::mvGppTypeSet(group, mask, mask);
    // The polarity constants are all zeros or all ones; the mask cuts them to this pin, e.g.
    // 0xFFFFFFFF to 0x20000000 for drive detection.
    vx::mvGppPolaritySet(group, mask, polarity & mask);
    if (vx::vxGppIntConnect(cause, isr, 0) != OK) {
        OxaPrintf("IntConnect Failed for Cause==%d (\"%s\")\n", cause, name);
        return -1;
    }
    if (vx::vxGppIntEnable(cause) != OK) {
        OxaPrintf("IntConnect Failed to Enable for Cause==%d (\"%s\")\n", cause, name);
        return -1;
    }
    OxaPrintf("IntConnect pISR==0x%08x was Successful for Cause==%d (\"%s\")\n",
              unsigned(reinterpret_cast<uintptr_t>(isr)), cause, name);
    return 0;
}

int bspGPIOInterruptSetup(UINT32 bits)
{
    int result = 0;
    for (const Source& s : kSources) {
        // A failed source does not stop the others. Results are 0 or -1, so a single failure makes
        // the whole -1.
        result |= setup(s, (bits & s.bit) != 0);
    }
    return result;
}

int bspSetupPanicInterrupt()
{
    // Leaving out the clear-disk bit also disables that cause if it was armed.
    return bspGPIOInterruptSetup(kGpioIntPanic | kGpioIntPowerDown | kGpioIntOverTemp | kGpioIntDiskDetected);
}

int bspInterruptReArm(int cause)
{
    const Source* s = sourceOf(cause);
    if (s == nullptr) {
        OxaPrintf("No Effect...ISR for MPP %d was not Re-Armed\n", cause);
        return -1;
    }
    return setup(*s, true);
}

int bspReArmDiskInterrupt() { return bspInterruptReArm(kDiskDetectedCause); }

int getDisksDetected(UINT32* detected, UINT32* powered)
{
    bspCheckDrivesPowered(detected, powered);
    (void)bspReArmDiskInterrupt(); // cause 29 always has a source
    return 0;
}

void isrDiskDetectedBit()
{
    if (isrStuckTest != 0) {
        OxaPrintf("Stuck in an ISR Test\n");
        for (;;) {
            __asm__ volatile(""); // a spin the compiler must keep
        }
    }
    // Must come before the event is posted: the process answers by way of getDisksDetected, which
    // arms the cause again, and a disable after that would undo it.
    disableOwnCause(kDiskDetectedCause);
    OxaPrintf("Kernel: disk presence status change detected\n");
    reportDiskDetectedToRtp();
}

void isrClearDiskBit()
{
    OxaPrintf("ISR: Clear Disk Button\n");
    // The level only decides whether the second message is printed; the cause is disabled either
    // way.
    if (bspGetClearDiskButtonState() != 0) {
        OxaPrintf("ISR: Clear Disk Button is Very Depressed\n");
    }
    disableOwnCause(kClearDiskCause);
}
