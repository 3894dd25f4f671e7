// Reports on the per-core heap for developers: the partitions, the
// per-core call counters and the size and alignment histograms, offered as
// the console command "heap" and the diagnostic handler "MultiCoreHeap".
#pragma once

#include <ostream>

#include "platform/vx/vxTypes.h"

void dumpHeapInfo(std::ostream& os);
void dumpHeapCalls(std::ostream& os);
void dumpHeapHistogram(const UINT32* histogram, const char* label, std::ostream& os);
void dumpHeapStats(std::ostream& os);
// Allocates and frees 100 blocks of random sizes and alignments per pass.
void TestNewHeapST(int passes, std::ostream& os);
int HeapTest(int argc, char** argv, std::ostream& os);
void heapDiagsHandler(std::ostream& os);
