// The kernel's time-base, CPU and priority calls and the register device,
// in place before any test of this program runs.
#include "tests/ixo/FoundationKernelStandIn.h"

namespace {

foundationkernel::FoundationKernel standIn;

} // namespace
