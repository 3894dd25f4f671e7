// The host transports' side of what the kernel services ask of them.
#include "kernel/services/hostTransports.h"

#include "kernel/transport/mv78X60Chipset.h"
#include "kernel/transport/pcieLinkStatus.h"
#include "kernel/transport/pcieManagementRequests.h"
#include "kernel/transport/usb3/massStorage/usbMscHostInterface.h"

void hostTransportsDisconnect()
{
    (void)mv78X60EnableTransport(0); // the bring-down goes on with the link as it is
    (void)usbDisableInterface();     // always done
}

int hostTransportPcieLinkWidth() { return pcieLinkWidth(kPcieEndpointUnit); }

int hostTransportManagementCommand(UINT32 command) { return sendIXOManagementCommand(command); }
