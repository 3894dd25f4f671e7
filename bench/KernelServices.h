// The kernel below the benchmarks. Every call that crosses into the kernel
// (core id, time base, the heap's and the slabs' core lookups, the XOR
// engine) runs the kernel's own custom system-call routines, registered as
// the group over the environment the process tests give the kernel (the
// I/O system, the shared regions, the XOR engine, the register device),
// with the system clock on timer 0 as the booted unit starts it. In place
// before any benchmark runs (KernelServices.cpp); install() is for the
// benchmarks that say what they stand on.
#pragma once

namespace benchkernel {

// Once per run; later calls change nothing.
void install();

} // namespace benchkernel
