// The test kernel image: the kernel with the USB function over the scripted
// USB controller, which the host's words on the console drive, and the host
// transport stand-in's multi-issue queue. The boot line's target name
// "thunderbolt" registers the stand-in as the PCIe/Thunderbolt interface.
#include <cstring>

#include "kernel/kernelEntryPoints.h"
#include "kernel/kernelStartup.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "platform/vx/sysLib.h"
#include "tests/support/transportstandin/ScriptedUsb.h"
#include "tests/support/transportstandin/TransportStandIn.h"

namespace {

void appInitWithStandIn()
{
    usrAppInit();
    if (strcmp(vx::sysBootParams().targetName, "thunderbolt") == 0) {
        (void)standin::registerInterface(INTERFACE_TYPE_PCIE); // it prints why not
    }
}

} // namespace

int main(int argc, char** argv)
{
    edrFatalPolicyInstall();
    vx::KernelEntryPoints entries = kernelEntryPoints();
    entries.usrAppInit = appInitWithStandIn;
    // The scripted controller registers where the unit registers its PLX driver.
    entries.usrUsbPlxTcdInit = standin::scriptedUsbRegister;
    return vx::kernelBoot(argc, argv, entries);
}
