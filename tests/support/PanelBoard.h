// The front panel below a process-side test: the kernel's own register
// device "/IXO_REGISTER" over the board's LED models, in place of the
// kernel stand-in's, and readers of what the board shows. The stand-in's
// device is gone for the rest of the process, so a test puts the panel in
// place in a child (childtest::inChild). The program links the kernel.
#pragma once

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/board/castellandroLeds.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/board/ledSequencer.h"
#include "kernel/board/pmuLink.h"
#include "platform/board/capacityLedController.h"
#include "platform/board/gpioPins.h"
#include "platform/board/i2cExpander.h"
#include "platform/vx/iosLib.h"

namespace panelboard {

// False when the kernel's device could not be made.
inline bool install()
{
    const char* tail = nullptr;
    DEV_HDR* standIn = vx::iosDevFind(zelko::abi::kIxoRegisterDeviceName, &tail);
    if (standIn != nullptr && (tail == nullptr || *tail == '\0')) {
        (void)vx::iosDevDelete(standIn);
    }
    bspInitGpp();
    ixoRegisterDriverEarlyInit();
    castellandroLEDInit();
    if (ixoRegisterSetupDevice(0) != 0 || bspInitIO() != 0) {
        return false;
    }
    // The sequencer's dimming goes to the PMU, which this board leaves
    // unconnected: its link's mutex lets the requests fail instead of wait.
    return pmuSemCreate() == 0 && ledSeqLaunch() > 0;
}

// A slot LED's elements as the board lights them: a pin driven high lights
// its element.
enum SlotLit { kLitOff = 0, kLitGreen = 1, kLitRed = 2, kLitAmber = 3 };

inline int slotShown(int slot)
{
    auto level = [](const I2C_FUNCTION_REF& pin) {
        const EXPANDER_DEF& port = I2CExpanderTable[pin.I2CExpanderNum];
        return vx::i2cExpanderOutputGet(port.addr, port.port * 8 + pin.bitPosition);
    };
    const SLOT_TO_I2C_EXPANDER_MAP& map = slotToI2CExpanderTable[slot];
    return (level(map.greenLed) ? 1 : 0) | (level(map.redLed) ? 2 : 0);
}

// The slots that have LEDs on this board.
inline int slotsWired() { return i2cExpanderTableSize; }

// The power LED in the kernel's colour codes.
inline int powerShown()
{
    constexpr int kPowerLedBit0Gpio = 28;
    constexpr int kPowerLedBit1Gpio = 35;
    return (vx::gpioOutputGet(kPowerLedBit0Gpio) ? 1 : 0) | (vx::gpioOutputGet(kPowerLedBit1Gpio) ? 2 : 0);
}

// The capacity meter's lit segments.
inline UINT16 capacityLit() { return vx::capacityLedPinsLit(); }

} // namespace panelboard
