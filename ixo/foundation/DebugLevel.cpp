// The developer debug masks, in the library so that every program that
// links the process code has them.
#include "ixo/foundation/DebugLevel.h"

unsigned long debugLevel = 0x100;
unsigned long debugModules = 0xFFFFFFFF;
