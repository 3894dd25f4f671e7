// The board's fast tick counter, a free-running 64-bit count far finer
// than the system clock, and conversions between its ticks and time units
// (64-bit arithmetic, without overflow), with an engineering-notation text
// for durations.
#pragma once

#include <cstddef>

#include "abi/ixoRegisterRecords.h"
#include "platform/vx/vxTypes.h"

// The counter itself, implemented by the board: fills the record's count
// and rate.
void bspGetFastTicks(zelko::abi::FastTickCount* record);

// The counter's rate, cached on first use.
struct FastTickTimingData {
    UINT32 fastTicksPerSecond;
};
extern FastTickTimingData timingData;

UINT64 getFastTicks();
void initLocalFastTicksPerSecond();

// Saturated at 0xFFFFFFFF.
UINT32 fastTicksToSecs(UINT64 ticks);
UINT32 fastTicksToMilliSecs(UINT64 ticks);
UINT32 fastTicksToMicroSecs(UINT64 ticks);
UINT32 fastTicksToNanoSecs(UINT64 ticks);
// Not saturated: microseconds of any count.
UINT64 fastTicksToMicroSecs64(UINT64 ticks);

UINT64 secsToFastTicks(UINT32 value);
UINT64 milliSecsToFastTicks(UINT32 value);
UINT64 microSecsToFastTicks(UINT32 value);
UINT64 nanoSecsToFastTicks(UINT32 value);

// A duration with three significant digits and its unit ("1.50 ms",
// "25.0 \xB5s", "250 ns", "0.00 s"); the buffer holds at least this many.
constexpr size_t kEngineeringStringSize = 16;
char* fastTicksToEngineeringModeString(char* buffer, UINT64 ticks);
