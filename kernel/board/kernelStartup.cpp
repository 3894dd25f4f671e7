#include "kernel/board/kernelStartup.h"

int setPCIBurstSize(UINT32) { return 0; }
