// The kernel stand-in, in place before any test of the program runs.
#include "tests/ixo/KernelStandIn.h"

namespace {

const bool standIn = (kernelstandin::install(), true);

} // namespace
