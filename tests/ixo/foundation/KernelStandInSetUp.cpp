// The kernel's time-base, CPU and priority calls and the register device,
// in place before any test of this program runs.
#include "tests/ixo/KernelStandIn.h"

namespace {

kernelstandin::KernelStandIn standIn;

} // namespace
