// The process's pools in a program of the base alone: the base's own.
#include "ixo/memory/BasePools.h"
#include "tests/support/DataBufferPools.h"

void databufferpools::makeProcessPools() { InitializeBasePools(); }
