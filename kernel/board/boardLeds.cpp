/*
 * Drives the front panel: drive LEDs through I2C expanders, power and activity LEDs through GPIO
 * lines, the capacity meter through its own I2C controller and the brightness through the PMU.
 * Drive colours become two-bit fields that are merged into the expander ports under drivePowerSem,
 * because those ports carry other signals too. Two caches, driveLEDColor and
 * litSegmentsCachedCopy, let repeated requests skip the bus. Direct meter writes reset the second
 * one, so the next percentage is written again.
 */
#include "kernel/board/boardLeds.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/pmuVariables.h"
#include "platform/board/regBus.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

// -1 is none of the colours 0 to 3, so the first request for one of them reaches the hardware.
int driveLEDColor[kDriveLedSlotsMax] = {-1, -1, -1, -1, -1};
int litSegmentsCachedCopy = -1;
UINT8 gUsbActivityLedStatus = 0;

namespace {

constexpr int kPowerLedBit0Gpio = 28;
constexpr int kPowerLedBit1Gpio = 35;
constexpr int kActivityLedGpio = 26;
// Brightness states: the level, and the bit that fades to it.
constexpr int kDimLevelMask = 31;
constexpr int kDimFade = 0x1000;

constexpr UINT8 kCapacityLedChannel = 0;
constexpr UINT8 kCapacityOutputLow = 2;
constexpr UINT8 kCapacityOutputHigh = 3;
constexpr UINT8 kCapacityConfigLow = 6;
constexpr UINT8 kCapacityConfigHigh = 7;
// The output bit of each capacity segment.
constexpr int bspBlueLedMap[kCapacitySegments] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 9};

void gpioDrive(int gpio, bool high)
{
    (void)bspSetGPIO(static_cast<UINT32>(gpio) / 32, 1u << (gpio % 32), high ? 1 : 0); // it always succeeds
}

// Where a slot's colour goes: the expander, the first bit of its two-bit
// field and the field's value. Colour bit 0 lands on the green pin.
struct DriveLedField {
    int expander;
    int position;
    UINT8 value;
};

// The two pins of a slot must be neighbours on one expander, since the field starts at the lower
// one and is two bits wide. With green on pin 5 and red on pin 4, colour 1 is swapped to 2 and
// shifted by 4, which sets pin 5, the green one.
DriveLedField driveLedFieldOf(int slot, int colour)
{
    const SLOT_TO_I2C_EXPANDER_MAP& map = slotToI2CExpanderTable[slot];
    UINT8 bits = static_cast<UINT8>(getColorMask(colour));
    if (map.greenLed.bitPosition <= map.redLed.bitPosition) {
        return {static_cast<int>(map.greenLed.I2CExpanderNum), map.greenLed.bitPosition, bits};
    }
    UINT8 swapped = static_cast<UINT8>(((bits & 1) << 1) | ((bits >> 1) & 1));
    return {static_cast<int>(map.greenLed.I2CExpanderNum), map.redLed.bitPosition, swapped};
}

bool slotWired(int slot) { return slot < i2cExpanderTableSize; }

// The port's other pins are drive power and presence: read them back and
// change only the LED bits.
void expanderBitsChange(int expander, UINT8 mask, UINT8 value)
{
    // One hold spans the read and the write, so a change made by another holder of the semaphore
    // can't fall between them and be undone. A failed read writes nothing, as the levels of the
    // other pins would be unknown.
    BspSemHold hold(drivePowerSem);
    UINT8 levels = 0;
    if (bspI2cExpanderRead(expander, &levels) != 0) {
        return;
    }
    (void)bspI2cExpanderWrite(expander,
                              static_cast<UINT8>((levels & ~mask) | (value & mask))); // LEDs ignore a failed write
}

void slotLedsPause(int milliseconds)
{
    // Rounds to the nearest tick: at 100 ticks a second 50 ms gives 5 ticks, but 2 ms gives 0,
    // which only yields the CPU.
    int ticks = (milliseconds * vx::sysClkRateGet() + 500) / 1000;
    vx::taskDelay(ticks);
}

void cylonSweep(int colour)
{
    constexpr int kSweepSlots = 8;
    constexpr int kSweepSteps = 14;
    for (int step = 0; step < kSweepSteps; ++step) {
        // Up and back without repeating the ends: steps 0 to 7 give slots 0 to 7, steps 8 to 13
        // give 6 down to 1. Slots beyond the board's LEDs stay dark but still take their time.
        int slot = step < kSweepSlots ? step : 2 * (kSweepSlots - 1) - step;
        bspSetCapacity(static_cast<UINT32>(rand() % kCapacitySegments) * 10);
        bspSetAllDriveLEDColors(0);
        if (slot < bspGetNumDiskLEDSlots()) {
            bspSetDriveLEDColor(slot, colour);
        }
        slotLedsPause(2);
        bspSetCapacity(static_cast<UINT32>(rand() % kCapacitySegments) * 10);
    }
}

} // namespace

int bspSetPowerLED(int state)
{
    gpioDrive(kPowerLedBit0Gpio, (state & 1) != 0);
    gpioDrive(kPowerLedBit1Gpio, (state & 2) != 0);
    return 0;
}

void bspResetPowerLED() { bspSetPowerLED(3); }

void bspSetHDActivity(int on)
{
    gpioDrive(kActivityLedGpio, on != 0);
    // Keeps the low eight bits of the argument rather than 0 or 1, and bspGetHDActivity returns
    // them.
    gUsbActivityLedStatus = static_cast<UINT8>(on);
}

int bspGetHDActivity() { return gUsbActivityLedStatus; }

int bspGetNumDiskLEDSlots() { return opTypeIsDurako() || opTypeIsMirosk() ? 4 : 5; }

// 0x3FF for five slots, 0xFF for four.
UINT32 bspGetLEDMask() { return (1u << (2 * bspGetNumDiskLEDSlots())) - 1; }

int getColorMask(int colour) { return colour >= 0 && colour <= 3 ? colour : 0; }

int bspSetDriveLEDColor(int slot, int colour)
{
    if (slot < 0 || slot >= bspGetNumDiskLEDSlots()) {
        return -1;
    }
    // The comparison uses the colour as given, before getColorMask turns values outside 0 to 3
    // into off.
    if (driveLEDColor[slot] == colour) {
        return 0;
    }
    // Recorded before the wiring check, so a slot without an expander entry still remembers its
    // colour.
    driveLEDColor[slot] = colour;
    if (!slotWired(slot)) {
        return 0;
    }
    DriveLedField field = driveLedFieldOf(slot, colour);
    expanderBitsChange(field.expander, static_cast<UINT8>(3u << field.position),
                       static_cast<UINT8>(field.value << field.position));
    return 0;
}

// Gathers the fields of all slots per expander first, so each port is written at most once. The
// colour cache is updated but not consulted: every call writes. For 0xAA55 slots 0 to 3 get colour
// 1 and a fifth slot colour 2.
int bspSetEachDriveLEDColors(UINT32 bits)
{
    UINT8 masks[kI2cExpandersMax] = {};
    UINT8 values[kI2cExpandersMax] = {};
    for (int slot = 0; slot < bspGetNumDiskLEDSlots(); ++slot) {
        int colour = static_cast<int>((bits >> (2 * slot)) & 0x3);
        driveLEDColor[slot] = colour;
        if (!slotWired(slot)) {
            continue;
        }
        DriveLedField field = driveLedFieldOf(slot, colour);
        masks[field.expander] = static_cast<UINT8>(masks[field.expander] | (3u << field.position));
        values[field.expander] = static_cast<UINT8>(values[field.expander] | (field.value << field.position));
    }
    for (int expander = 0; expander < kI2cExpandersMax; ++expander) {
        // Four slots fill all eight pins of this port, so nothing has to be preserved and the read
        // is skipped.
        if (masks[expander] == 0xFF) {
            BspSemHold hold(drivePowerSem);
            (void)bspI2cExpanderWrite(expander, values[expander]); // LEDs ignore a failed write
        } else if (masks[expander] != 0) {
            expanderBitsChange(expander, masks[expander], values[expander]);
        }
    }
    return 0;
}

void bspSetAllDriveLEDColors(int colour)
{
    UINT32 bits = 0;
    for (int slot = 0; slot < bspGetNumDiskLEDSlots(); ++slot) {
        // Colour 2 on five slots builds 0x2AA.
        bits |= static_cast<UINT32>(getColorMask(colour)) << (2 * slot);
    }
    bspSetEachDriveLEDColors(bits);
}

void bspShowDriveLEDState()
{
    for (int slot = 0; slot < i2cExpanderTableSize; ++slot) {
        const I2C_FUNCTION_REF& green = slotToI2CExpanderTable[slot].greenLed;
        UINT8 levels = 0;
        (void)bspI2cExpanderRead(static_cast<int>(green.I2CExpanderNum), &levels); // an unread port shows as off
        printf("Drive %d LED: %d\n", slot, (levels >> green.bitPosition) & 0x3);
    }
}

void bspShowCylon(int passes)
{
    static constexpr int kSweepColours[] = {1, 3, 2, 3};
    static constexpr UINT32 kPatterns[] = {0xFFFF, 0xAA55, 0x55AA};
    bspSetAllDriveLEDColors(0);
    // Runs in the caller's task until done. One pass means 4 sweeps, one per colour entry, and 40
    // cycles of three 50 ms patterns, about 6 seconds of patterns; a count below 1 gives a short
    // show of 2 sweeps and 6 cycles.
    int sweeps = passes < 1 ? 2 : 4 * passes;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        cylonSweep(kSweepColours[sweep % 4]);
    }
    int cycles = passes < 1 ? 6 : 40 * passes;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (UINT32 pattern : kPatterns) {
            bspSetEachDriveLEDColors(pattern);
            slotLedsPause(50);
        }
    }
    bspSetAllDriveLEDColors(0);
    bspSetCapacityOff();
}

void bspBlueLedCharWrite(UINT8 reg, UINT8 value)
{
    (void)bspTwsiRegisterWrite(kCapacityLedChannel, static_cast<UINT32>(mvBoardBlueLedTwsiAddrGet()),
                               mvBoardBlueLedTwsiAddrTypeGet(), reg, value); // LEDs ignore a failed write
}

void bspBlueLedI2CInit()
{
    // The output registers come before the configuration registers, so the pins are already low
    // when they become outputs.
    for (UINT8 reg : {kCapacityOutputLow, kCapacityOutputHigh, kCapacityConfigLow, kCapacityConfigHigh}) {
        bspBlueLedCharWrite(reg, 0);
    }
}

void bspCapacityLEDSet(UINT8 low, UINT8 high)
{
    bspBlueLedCharWrite(kCapacityOutputLow, low);
    bspBlueLedCharWrite(kCapacityOutputHigh, high);
    // The lit pattern may no longer be a bar, so the cached count is dropped.
    litSegmentsCachedCopy = -1;
}

void bspSetCapacityOff() { bspCapacityLEDSet(0, 0); }

void bspSetCapacityLEDs(UINT32 mask, UINT32 bits)
{
    UINT32 word = 0;
    for (int i = 0; i < kCapacitySegments; ++i) {
        if ((mask & (1u << i)) != 0 && (bits & (1u << i)) != 0) {
            // Segments are not wired in order: segments 0 and 1 go to bits 0 and 4, giving 0x11.
            // Segments 8 and 9 land in the high byte.
            word |= 1u << bspBlueLedMap[i];
        }
    }
    bspCapacityLEDSet(static_cast<UINT8>(word), static_cast<UINT8>(word >> 8));
}

void bspSetCapacity(UINT32 percent)
{
    UINT32 p = percent > 100 ? 100 : percent;
    // Rounds to the nearest ten: 4 lights nothing, 5 lights one segment, 95 lights all ten. The
    // limit of 100 also keeps the shift below from going negative.
    int segments = static_cast<int>((p + 5) / 10);
    if (segments == litSegmentsCachedCopy) {
        return;
    }
    // For the message alone: the lowest percentage that lights the cached count, so 3 segments
    // give 25. An unknown count gives -15, shown as 0.
    int old = litSegmentsCachedCopy * 10 - 5;
    old = old < 0 ? 0 : old;
    if (static_cast<UINT32>(old) != p) {
        OxaPrintf("Capacity meter changing from %d%% to %u%%\n", old, p);
    }
    // 3 segments shift 0x3FF right by 7, leaving 0x007.
    bspSetCapacityLEDs(kAllCapacitySegments, kAllCapacitySegments >> (kCapacitySegments - segments));
    // Must follow the write, which resets the cache to -1 on its way through bspCapacityLEDSet.
    litSegmentsCachedCopy = segments;
}

int bspSetCapLED(int bits)
{
    bspSetCapacityLEDs(kAllCapacitySegments, static_cast<UINT32>(bits));
    return 0;
}

int bspSetDim(int state)
{
    // 0x1014 fades to level 20; 0x14 jumps there.
    const int level = state & kDimLevelMask;
    return (state & kDimFade) != 0 ? pmuLEDTarget(level) : pmuLEDActual(level);
}
