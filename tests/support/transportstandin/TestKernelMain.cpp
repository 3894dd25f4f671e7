// The test kernel image: the kernel with the host transport stand-in in
// the place of the host transports. The boot line's target name
// "thunderbolt" registers it as the PCIe/Thunderbolt interface, anything
// else as USB.
#include <cstring>

#include "kernel/kernelEntryPoints.h"
#include "kernel/kernelStartup.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "platform/vx/sysLib.h"
#include "tests/support/transportstandin/TransportStandIn.h"

namespace {

void appInitWithStandIn()
{
    usrAppInit();
    const bool thunderbolt = strcmp(vx::sysBootParams().targetName, "thunderbolt") == 0;
    (void)standin::registerInterface(thunderbolt ? INTERFACE_TYPE_PCIE : INTERFACE_TYPE_USB); // it prints why not
}

} // namespace

int main(int argc, char** argv)
{
    edrFatalPolicyInstall();
    vx::KernelEntryPoints entries = kernelEntryPoints();
    entries.usrAppInit = appInitWithStandIn;
    // The stand-in is this image's host transport: the USB function would register a second USB interface.
    entries.usrUsbTgtInit = nullptr;
    entries.usrUsbPlxTcdInit = nullptr;
    entries.usrUsbTgtMscInit = nullptr;
    return vx::kernelBoot(argc, argv, entries);
}
