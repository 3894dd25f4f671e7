/*
 * Keeps the version in a writable global behind one getter.
 */
#include "kernel/transport/pcieTransportVersion.h"

#include "kernel/board/bootSeeprom.h"

UINT32 currentPCIeTransportVersionNumber = 6;

UINT32 pcieTransportVersion() { return currentPCIeTransportVersionNumber; }
