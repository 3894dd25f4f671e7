#include "kernel/transport/mv78X60Chipset.h"

#include "kernel/transport/pcieLinkStatus.h"

// No endpoint is brought up, so there is nothing to switch: the result
// is what the link is.
int mv78X60EnableTransport(int enable)
{
    const bool linkUp = pcieLinkWidth(kPcieEndpointUnit) != 0;
    return linkUp == (enable != 0) ? 1 : 0;
}
