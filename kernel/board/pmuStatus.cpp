#include "kernel/board/pmuStatus.h"

namespace {

constexpr int kNoAnswer = -1;

} // namespace

int getPmuStateFlags(UINT8*) { return kNoAnswer; }

int getPmuState(_pmuStateInfo*, int) { return kNoAnswer; }

int getPmuTemps(_pmuTempInfo*, int) { return kNoAnswer; }

int getPmuVersions(_pmuVersionInfo*, _pmuVersionInfo*, int) { return kNoAnswer; }

// The PMU's variables are read over its link; without it the outputs stay.
int pmuVoltageGet(INT32*, INT32*) { return 0; }
