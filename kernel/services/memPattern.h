// Arithmetic word patterns in memory (word i = start + i * step) and a
// small histogram of where mismatches fall: what the memory integrity
// test and its shell routines write and compare.
#pragma once

#include "platform/vx/vxTypes.h"

typedef struct {
    int numBins;
    int* pBin;
} HISTO;

// Cleared before every comparison of the memory test while bit 0 is set.
extern int HistoConfig;
extern HISTO HistoByte;
extern HISTO* pHistoByte;
constexpr int kHistoByteBins = 8;

// Writes (bytes + 3) / 4 pattern words; 0.
int memPatternWrite(void* address, UINT32 bytes, UINT32 start, UINT32 step);
// The number of mismatching words, with the first one printed.
int memPatternCompare(const void* address, UINT32 bytes, UINT32 start, UINT32 step);
// As memPatternCompare, printing the first mismatches; every differing byte
// counts in the histogram (when there is one) by its place in the 8-byte
// memory word.
int memPatternCompare2(const void* address, UINT32 bytes, UINT32 start, UINT32 step, HISTO* histogram);

int histogramInit(HISTO* histogram, int bins, int* binArray);
int histogramAdd(HISTO* histogram, int bin);
int histogramReset(HISTO* histogram);
// 0, or -1 for a histogram that was never initialised.
int histogramShow(const HISTO* histogram);
