// Kernel code run by a process task (a system call): while inside, the task
// acts for the kernel, and it is stopped or ended only once it leaves, so
// that it never leaves kernel state half changed or kernel locks held.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx::detail {

class KernelSection {
public:
    KernelSection();
    ~KernelSection();
    KernelSection(const KernelSection&) = delete;
    KernelSection& operator=(const KernelSection&) = delete;
};

// Kernel code run on a process's task outside a system call (the fatal-error
// policy in a fault handler): what it creates and opens is the kernel's,
// while stops and ends still take effect at once.
class ActingForKernel {
public:
    ActingForKernel();
    ~ActingForKernel();
    ActingForKernel(const ActingForKernel&) = delete;
    ActingForKernel& operator=(const ActingForKernel&) = delete;
};

// Async-signal-safe: the caller is inside a kernel section.
bool inKernelSection();

// The program the caller acts for: the kernel (0) inside a kernel section or
// while acting for the kernel, otherwise its task's process.
int currentProgram();

// Ends the caller's task without unwinding its stack (nothing of what it was
// doing runs on); never returns.
[[noreturn]] void taskEndSelf();

// Ends (or stops) another task now, or when it leaves its kernel section.
void taskEndSafe(TASK_ID tid);
void taskStopSafe(TASK_ID tid);

} // namespace vx::detail
