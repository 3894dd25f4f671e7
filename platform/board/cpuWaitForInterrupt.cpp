#include "platform/board/cpuWaitForInterrupt.h"

#include <atomic>
#include <unistd.h>

#include "platform/vx/ReadyTasks.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

std::atomic<cpuset_t>& parked()
{
    static std::atomic<cpuset_t> cores{0};
    return cores;
}

} // namespace

void cpuWaitForInterrupt()
{
    parked().fetch_or(1u << vxCpuIndexGet());
    // Nothing runs on the core again: it has no ready task.
    detail::BlockedWait parkedForGood;
    for (;;) {
        pause(); // no interrupt wakes a parked core; a signal only checks again
    }
}

cpuset_t cpusParked() { return parked().load(); }

} // namespace vx
