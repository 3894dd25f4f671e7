#include "platform/board/cpuWaitForInterrupt.h"

#include <atomic>
#include <unistd.h>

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
    for (;;) {
        pause(); // no interrupt wakes a parked core; a signal only checks again
    }
}

cpuset_t cpusParked() { return parked().load(); }

} // namespace vx
