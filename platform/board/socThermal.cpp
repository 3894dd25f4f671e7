/*
 * Computes the thermal sensor register on each read from a settable temperature and the last
 * written word. The temperature and the word are separate atomics, so setting one never disturbs
 * the other.
 */
#include "platform/board/socThermal.h"

#include <atomic>

#include "platform/board/boardModels.h"

namespace vx {
namespace {

std::atomic<int> gCelsius{kSocJunctionDefaultCelsius};
std::atomic<UINT32> gWritten{0};

// The largest sensor value whose temperature is still `celsius`.
UINT32 sensorValue(int celsius)
{
    // For 50 degrees this is 2461750 / 10000 = 246, which converts back to 50, while 247 would
    // give 49. Temperatures too high for the formula clamp to 0.
    int value = (3153000 - 13825 * celsius) / 10000;
    return static_cast<UINT32>(value < 0 ? 0 : value) & kSocThermalValueMask;
}

UINT32 readThermal(void*, UINT32, unsigned)
{
    UINT32 kept = gWritten.load() & ~(kSocThermalValueMask << kSocThermalValueShift);
    return kept | sensorValue(gCelsius.load()) << kSocThermalValueShift;
}

void writeThermal(void*, UINT32, UINT32 value, unsigned) { gWritten.store(value); }

} // namespace

void socJunctionTempSet(int celsius) { gCelsius.store(celsius); }

namespace detail {

void socThermalAttach()
{
    regBusAttachBuiltin({"thermal sensor", kSocThermalRegister, 4, nullptr, readThermal, writeThermal});
}

} // namespace detail
} // namespace vx
