// The kernel's end of the host channel (its management queues, the rings of
// "/usbCmdResp" and the read-data list "/usbSgList") made before any test
// runs, as the kernel's start-up makes it before the storage process
// starts: the process's transport maps it when first used. The
// transport's controls reach the kernel's own routines.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "kernel/services/kernelRtpInterface.h"
#include "tests/support/KernelChannel.h"

namespace {

class KernelChannel : public testing::Environment {
public:
    void SetUp() override
    {
        if (kernelRtpInterfaceInit() != 0) {
            printf("kernel channel: could not be made\n");
            fflush(stdout);
            abort();
        }
        // The request ring's lock is held here too: a leak check does not
        // read the shared region, its only other home.
        requestRingLock = gUsbRequestQ->queueSem;
        kernelstandin::registerSystemCalls(kernelchannel::systemCalls());
    }

private:
    SEM_ID requestRingLock = nullptr;
};

const testing::Environment* const kernelChannel = testing::AddGlobalTestEnvironment(new KernelChannel);

} // namespace
