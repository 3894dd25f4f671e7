// The kernel's side of the write journal's data channel below a process
// test, made by the kernel's own code as its start-up makes it: the
// journal memory's regions at the kernel's places ("/nvramPSRAM", "/SHJ1"
// and "/nvramDRAMSim", on the state folder's nvram.img), "/allocator",
// the two buffer pools of "/SHJ1", the journal-buffer slots (5 and 6) of
// the system-call group, and a host interface whose buffer-freed callback
// rescans both pools, as the transports' do.
//
// The journal memory keeps what the battery keeps: the pools are laid out
// afresh at each start (what a replay reads lies in them all the same),
// and nothing here wipes it; a test decides what its journal memory holds
// by the nvram.img it gives the stage.
//
// Link the test program with zelko_j1_harness and zelko_kernel.
#pragma once

#include "abi/j1PartitionLayout.h"
#include "platform/vx/vxTypes.h"

namespace j1harness {

// Once per process, before the process's start-up; false (with a test
// failure) when a region could not be made.
[[nodiscard]] bool startKernelJournal();

// "/SHJ1" as the kernel made it.
_J1SharedPartitionInfoStruct& j1Region();
UINT32 j1RegionSize();

// One or two buffers (contiguous) for `bytes`, as a transport takes them
// for a host write's data: j1Allocate, waiting for space.
UINT8* allocateBuffer(UINT32 bytes);

// Buffers of the pool on its free lists now (a pair counts two).
UINT32 freeBuffers(WriteBufferType pool);
// Whether a j1Allocate of `bytes` would wait for buffers now.
bool allocationWouldWait(UINT32 bytes);
// The pools scanned for buffers the process marked free, as the kernel
// scans them when it is told of freed space.
void rescanFreedBuffers();
// How often the kernel was told of freed journal space.
unsigned freedSpaceNotices();

} // namespace j1harness
