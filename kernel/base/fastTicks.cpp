/*
 * Reads the board's counter and converts between ticks and time units with integer arithmetic that
 * drops fractions. The conversions go through the cached rate, which is fetched from the board
 * when it is still 0. The rate is a divisor, so the board must report a nonzero one.
 */
#include "kernel/base/fastTicks.h"

#include <cstdio>

FastTickTimingData timingData;

namespace {

constexpr UINT32 kSaturated = 0xFFFFFFFF;
constexpr UINT32 kSecond = 1;
constexpr UINT32 kMilli = 1000;
constexpr UINT32 kMicro = 1000000;
constexpr UINT32 kNano = 1000000000;

// The board's fast tick counter and its rate.
zelko::abi::FastTickCount boardFastTicks()
{
    zelko::abi::FastTickCount record{};
    bspGetFastTicks(&record);
    return record;
}

UINT32 rate()
{
    // Tasks may race to fill the cache; each stores the rate the board reports, and the atomic
    // access keeps a reader from seeing a partial value.
    UINT32 perSecond = __atomic_load_n(&timingData.fastTicksPerSecond, __ATOMIC_RELAXED);
    if (perSecond == 0) {
        initLocalFastTicksPerSecond();
        perSecond = __atomic_load_n(&timingData.fastTicksPerSecond, __ATOMIC_RELAXED);
    }
    return perSecond;
}

UINT64 toUnits(UINT64 ticks, UINT32 unitsPerSecond)
{
    UINT32 perSecond = rate();
    // Whole seconds and the remainder are scaled separately, because ticks * unitsPerSecond could
    // overflow 64 bits. At 100 ticks per second, 250 ticks in microseconds are 2 * 1000000 + 50 *
    // 1000000 / 100 = 2500000.
    return (ticks / perSecond) * unitsPerSecond + (ticks % perSecond) * unitsPerSecond / perSecond;
}

UINT32 toUnitsSaturated(UINT64 ticks, UINT32 unitsPerSecond)
{
    // Tested before multiplying. For nanoseconds the limit is 4 whole seconds, so 5 s saturates
    // here, while 4.5 s passes and is caught by the comparison below.
    if (ticks / rate() > kSaturated / unitsPerSecond) {
        return kSaturated;
    }
    UINT64 units = toUnits(ticks, unitsPerSecond);
    return units > kSaturated ? kSaturated : static_cast<UINT32>(units);
}

// The product of two 32-bit values fits in 64 bits, so multiplying first loses nothing.
UINT64 toTicks(UINT32 value, UINT32 unitsPerSecond) { return static_cast<UINT64>(value) * rate() / unitsPerSecond; }

bool inEngineeringRange(UINT32 value) { return value >= 1 && value <= 999; }

} // namespace

UINT64 getFastTicks() { return boardFastTicks().fastTickCount; }

void initLocalFastTicksPerSecond()
{
    __atomic_store_n(&timingData.fastTicksPerSecond, boardFastTicks().fastTicksPerSecond, __ATOMIC_RELAXED);
}

UINT32 fastTicksToSecs(UINT64 ticks) { return toUnitsSaturated(ticks, kSecond); }
UINT32 fastTicksToMilliSecs(UINT64 ticks) { return toUnitsSaturated(ticks, kMilli); }
UINT32 fastTicksToMicroSecs(UINT64 ticks) { return toUnitsSaturated(ticks, kMicro); }
UINT32 fastTicksToNanoSecs(UINT64 ticks) { return toUnitsSaturated(ticks, kNano); }
UINT64 fastTicksToMicroSecs64(UINT64 ticks) { return toUnits(ticks, kMicro); }

UINT64 secsToFastTicks(UINT32 value) { return toTicks(value, kSecond); }
UINT64 milliSecsToFastTicks(UINT32 value) { return toTicks(value, kMilli); }
UINT64 microSecsToFastTicks(UINT32 value) { return toTicks(value, kMicro); }
UINT64 nanoSecsToFastTicks(UINT32 value) { return toTicks(value, kNano); }

char* fastTicksToEngineeringModeString(char* buffer, UINT64 ticks)
{
    UINT32 ns = fastTicksToNanoSecs(ticks);
    UINT32 us = fastTicksToMicroSecs(ticks);
    UINT32 ms = fastTicksToMilliSecs(ticks);
    UINT32 value = fastTicksToSecs(ticks);
    UINT32 fraction = ms % 1000;
    const char* unit = "s";
    // The finest unit giving 1 to 999 wins, with the next finer unit supplying thousandths. For
    // 1.5 ms, ns is 1500000 and us is 1500, so ms is chosen with value 1 and fraction 500, printed
    // as "1.50 ms".
    if (inEngineeringRange(ns)) {
        value = ns;
        fraction = 0;
        unit = "ns";
    } else if (inEngineeringRange(us)) {
        value = us;
        fraction = ns % 1000;
        unit = "\xB5s";
    } else if (inEngineeringRange(ms)) {
        value = ms;
        fraction = us % 1000;
        unit = "ms";
    }
    if (value < 10) {
        snprintf(buffer, kEngineeringStringSize, "%u.%02u %s", value, fraction / 10, unit);
    } else if (value < 100) {
        snprintf(buffer, kEngineeringStringSize, "%u.%01u %s", value, fraction / 100, unit);
    } else {
        snprintf(buffer, kEngineeringStringSize, "%u %s", value, unit);
    }
    return buffer;
}
