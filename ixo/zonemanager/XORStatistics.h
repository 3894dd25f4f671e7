// The process-wide statistics of all XOR work: the timings of the window
// functions and of the engine calls, and the shape of the chained engine
// requests. Shared by every thread; printed and reset by the XOR
// performance commands.
#pragma once

#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"

// One sample per window-function call, in microseconds.
extern PerfAccumulator xorTimings;
// One sample per admaXor or chainedXor call, in microseconds.
extern PerfAccumulator xorHwTimings;
// Per chainedXor call: its element count.
extern LinearAccumulator xorElementsPerCall;
// Per element of a chainedXor call: its length, and its source count.
extern LinearAccumulator xorBufferLengths;
extern LinearAccumulator xorSourcesPerElement;
