/*
 * Defines the process-wide accumulators that the XOR window and engine code feed.
 */
#include "ixo/zonemanager/XORStatistics.h"

PerfAccumulator xorTimings;
PerfAccumulator xorHwTimings;
LinearAccumulator xorElementsPerCall(1);
LinearAccumulator xorBufferLengths(1);
LinearAccumulator xorSourcesPerElement(1);
