#include "kernel/services/boardAccessStubs.h"

#include "platform/vx/physMem.h"

UINT32 smStubFixupRegionTable() { return UINT32(vx::kRamTop - 8192); }
