#include "kernel/transport/pcieTransportVersion.h"

UINT32 currentPCIeTransportVersionNumber = 6;
