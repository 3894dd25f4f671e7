// The kernel's time-base, CPU and priority calls and the register device,
// in place before any test of this program runs.
#include "tests/ixo/FoundationKernelStandIn.h"

// A failed heap yields null under the address sanitizer too, as it does
// without it, so the pools' answer to an exhausted heap can be seen.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

foundationkernel::FoundationKernel standIn;

} // namespace
