#include "kernel/board/boardLeds.h"

#include "kernel/board/boardIdentification.h"
#include "kernel/board/oxaPrintf.h"

int driveLEDColor[kDriveLedSlotsMax] = {-1, -1, -1, -1, -1};
int litSegmentsCachedCopy = -1;
UINT8 gUsbActivityLedStatus = 0;
UINT16 capacityLedOutputs = 0;
int dimmingDefaultState = 0;

namespace {

// The output bit of each capacity segment.
constexpr int bspBlueLedMap[kCapacitySegments] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 9};
constexpr UINT32 kAllSegments = 0x3FF;

} // namespace

int bspGetNumDiskLEDSlots() { return opTypeIsDurako() || opTypeIsMirosk() ? 4 : 5; }

UINT32 bspGetLEDMask() { return (1u << (2 * bspGetNumDiskLEDSlots())) - 1; }

int bspSetDriveLEDColor(int slot, int colour)
{
    if (slot < 0 || slot >= bspGetNumDiskLEDSlots()) {
        return -1;
    }
    driveLEDColor[slot] = colour;
    return 0;
}

int bspSetEachDriveLEDColors(UINT32 bits)
{
    for (int slot = 0; slot < bspGetNumDiskLEDSlots(); ++slot) {
        driveLEDColor[slot] = static_cast<int>((bits >> (2 * slot)) & 0x3);
    }
    return 0;
}

void bspSetHDActivity(int on) { gUsbActivityLedStatus = static_cast<UINT8>(on); }

int bspGetHDActivity() { return gUsbActivityLedStatus; }

void bspCapacityLEDSet(UINT8 low, UINT8 high)
{
    capacityLedOutputs = static_cast<UINT16>(low | (high << 8));
    litSegmentsCachedCopy = -1;
}

void bspSetCapacityOff() { bspCapacityLEDSet(0, 0); }

void bspSetCapacityLEDs(UINT32 mask, UINT32 bits)
{
    UINT32 word = 0;
    for (int i = 0; i < kCapacitySegments; ++i) {
        if ((mask & (1u << i)) != 0 && (bits & (1u << i)) != 0) {
            word |= 1u << bspBlueLedMap[i];
        }
    }
    bspCapacityLEDSet(static_cast<UINT8>(word), static_cast<UINT8>(word >> 8));
}

void bspSetCapacity(UINT32 percent)
{
    UINT32 p = percent > 100 ? 100 : percent;
    int segments = static_cast<int>((p + 5) / 10);
    if (segments == litSegmentsCachedCopy) {
        return;
    }
    int old = litSegmentsCachedCopy * 10 - 5;
    old = old < 0 ? 0 : old;
    if (static_cast<UINT32>(old) != p) {
        OxaPrintf("Capacity meter changing from %d%% to %u%%\n", old, p);
    }
    bspSetCapacityLEDs(kAllSegments, kAllSegments >> (kCapacitySegments - segments));
    litSegmentsCachedCopy = segments;
}

int sendPmuDimming(int level)
{
    if (level < 0) {
        level = 0;
    }
    if (level == 2) {
        level = 3;
    }
    dimmingDefaultState = level > 0 ? (level + 1) / 2 : 0;
    return 0;
}
