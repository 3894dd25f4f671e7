// The board's test of whether an address lies in the write journal's
// memory, which the XOR offload leaves out of its cache maintenance. The
// offload installs the test; until then nothing is in the journal.
#pragma once

#include <atomic>

using BspPointerTestFunc = bool (*)(const void* address);

extern std::atomic<BspPointerTestFunc> bspIsPointerInWriteJournalFunc;

void bspSetIsPointerInWriteJournalFunc(BspPointerTestFunc routine);
// The installed test's answer; false without one.
bool bspIsPointerInWriteJournal(const void* address);
