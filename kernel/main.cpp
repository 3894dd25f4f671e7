// The kernel image: the board support's and the kernel's routines handed to
// the operating system's start-up, which calls them at their fixed points.
#include "kernel/kernelEntryPoints.h"
#include "kernel/services/fatalErrorPolicy.h"

int main(int argc, char** argv)
{
    // On the board the policies are linked into the OS; nothing may fail
    // before they are in place.
    edrFatalPolicyInstall();
    return vx::kernelBoot(argc, argv, kernelEntryPoints());
}
