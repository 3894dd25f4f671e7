#include "kernel/board/kernelStartup.h"

int setPCIBurstSize(UINT32) { return 0; }

int gbClearDiskButtonStatus1 = 0;
int gbClearDiskButtonTick1 = 0;
