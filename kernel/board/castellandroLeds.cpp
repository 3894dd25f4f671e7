#include "kernel/board/castellandroLeds.h"

#include <initializer_list>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/board/ledSequencer.h"

using namespace zelko::abi;

namespace {
constexpr int kPowerLedStateMask = 15;
} // namespace

void castellandroLEDInit()
{
    ixoRegisterFunctionTable[kIxoRegistersSetLEDs] = castellandroIxoRegistersSetLEDs;
    ixoRegisterFunctionTable[kIxoRegistersSetDriveLED] = castellandroIxoRegistersSetDriveLED;
    ixoRegisterFunctionTable[kIxoRegistersSetPowerLED] = castellandroIxoRegistersSetPowerLED;
    ixoRegisterFunctionTable[kIxoRegistersLedSeqDefaultSet] = castellandroIxoRegistersSetLedDefault;
    ixoRegisterFunctionTable[kIxoRegistersLedSeqSpecSet] = castellandroIxoRegistersSetLedSequence;
    for (IxoRegisterFunction dummy :
         {kIxoRegistersSetSlotPower, kIxoRegistersSetBladeFaultLED, kIxoRegistersSetSysFaultLED,
          kIxoRegistersSetPowerWaitLED, kIxoTaskTimerFunctions}) {
        ixoRegisterFunctionTable[dummy] = ixoRegisterDummyRoutine;
    }
    bspSetAllDriveLEDColors(0);
}

int castellandroIxoRegistersSetLEDs(void* device)
{
    const IxoRegisterInternalStatus& status = static_cast<IxoRegisterDevice*>(device)->ixoStatus;
    UINT32 bits = 0;
    for (UINT32 slot = 0; slot < status.numberOfSlots && slot < kIxoRegisterMaxSlots; ++slot) {
        bits |= static_cast<UINT32>(status.driveLEDs[slot] & 0x3) << (2 * slot);
    }
    bspSetEachDriveLEDColors(bits);
    bspSetPowerLED(status.powerLED);
    return 0;
}

// The colour reaches the slot's pins as it is: 0 off, 1 red, 2 green,
// 3 amber (any other value is off).
int castellandroIxoRegistersSetDriveLED(void* record)
{
    const auto& led = *static_cast<const IxoDriveLedRecord*>(record);
    OxaPrintf("castellandroIxoRegistersSetDriveLED() drive: %d  color: %d\n", int(led.slot), int(led.colour));
    bspSetDriveLEDColor(static_cast<int>(led.slot), getColorMask(static_cast<int>(led.colour)));
    return 0;
}

int castellandroIxoRegistersSetPowerLED(void* colour)
{
    return bspSetPowerLED(*static_cast<const UINT8*>(colour) & kPowerLedStateMask);
}

int castellandroIxoRegistersSetLedDefault(void* record)
{
    const auto& led = *static_cast<const IxoLedDefaultRecord*>(record);
    return ledSeqDefaultSet(static_cast<int>(led.id), static_cast<int>(led.colour));
}

int castellandroIxoRegistersSetLedSequence(void* record)
{
    const auto& led = *static_cast<const IxoLedSequenceRecord*>(record);
    return ledSeqSet(static_cast<int>(led.id), &led.Seq);
}
