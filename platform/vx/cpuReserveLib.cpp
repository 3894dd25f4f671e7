/*
 * Holds the reservations in one atomic mask, to which requests add bits and from which nothing
 * here takes any.
 */
#include "platform/vx/cpuReserveLib.h"

#include <atomic>

#include "platform/vx/taskLib.h"

namespace vx {
namespace {

constexpr cpuset_t kReservableCores = ((1u << kBoardCores) - 1) & ~1u;

std::atomic<cpuset_t>& reservedCores()
{
    static std::atomic<cpuset_t> cores{0};
    return cores;
}

} // namespace

STATUS vxCpuReserve(cpuset_t request, cpuset_t* reserved)
{
    cpuset_t wanted = request & kReservableCores;
    // One atomic step reads and sets the mask, so two tasks asking for the same core cannot both
    // find it free. With four cores and 0x2 held, asking for 0x7 wants 0x6 and takes 0x4.
    cpuset_t before = reservedCores().fetch_or(wanted);
    cpuset_t taken = wanted & ~before;
    if (reserved != nullptr) {
        *reserved = taken;
    }
    return taken != 0 ? OK : ERROR;
}

cpuset_t vxCpuReservedGet() { return reservedCores().load(); }

} // namespace vx
