// The storage process's entry point, run by the kernel's process loader
// once the image's file-scope objects exist.
#include <cstdio>

#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

constexpr int kParkSeconds = 60;

// Once start-up is over the main thread does no further work: every
// function of the system runs in the managers' threads.
[[noreturn]] void mainThreadPark()
{
    for (;;) {
        vx::taskDelay(kParkSeconds * vx::sysClkRateGet());
    }
}

} // namespace

int main(int, char**)
{
    // The options, the flash settings, the FormatOnStart marker, the
    // clear-configuration button and the system manager's start-up go here
    // (process entry and start-up options).
    printf("ClearDisk(final) = %d\n", 0);
    fflush(stdout);
    mainThreadPark();
}
