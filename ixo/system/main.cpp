// The storage process's entry point, run by the kernel's process loader
// once the image's file-scope objects exist.
#include "ixo/foundation/Assert.h"
#include "ixo/system/Standalone.h"
#include "ixo/transport/HostTransports.h"
#include "platform/vx/taskLib.h"

int main(int argc, char** argv)
{
    // The image's request manager starts the kernel's host transports; the
    // test programs that run the start-up have none under them.
    Registered<TransportStart>::Set(&HostTransports::GetInstance());
    StartupChoices c = collectStartupChoices(argc, argv);
    handleNewBootStrap(c.clearDisk, c.debugInterface, c.redirectOutput, c.noOutput, c.formatOnStart, c.resetButton,
                       c.nodeNumber);
    // Only an operator's resume of the parked thread comes back here.
    vx::taskSuspend(vx::taskIdSelf());
    reportUnaryAssertion("standalone", 361, "main", "0");
    return 0;
}
