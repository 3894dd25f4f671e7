// CPU reservation: a task takes cores for its own use, so that the
// operating system schedules nothing else there. Here the reservation is a
// record that the board's emergency stop and its tests read; the host still
// runs whatever the cores' threads do.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// Reserves the cores of `request` that are free (core 0 never is) and
// answers those it reserved in `reserved`; ERROR when none was free.
STATUS vxCpuReserve(cpuset_t request, cpuset_t* reserved);
// The cores reserved so far.
cpuset_t vxCpuReservedGet();

} // namespace vx
