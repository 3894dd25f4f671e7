// What happens to the kernel when a task meets an unrecoverable condition:
// the error is recorded in the error log and the failing task is stopped.
#pragma once

#include "platform/vx/edrLib.h"

constexpr int kEdrFatalKernelError = vx::EDR_FACILITY_KERNEL | vx::EDR_SEVERITY_FATAL;

// Records an error in the error log; the log's result.
int edrErrorInjectStub(int kind, const char* fileName, int lineNumber, REG_SET* regs, void* excInfo, void* address,
                       const char* text);

// The kernel task policy: stops the task the record names (0: the caller).
void edrKernelFatalPolicyHandler(vx::EDR_TASK_INFO* info);

// The path of a kernel driver that cannot go on: stores the reboot reason,
// records a fatal kernel error and applies the kernel task policy to the
// calling task.
void kernelFatalError(const char* reason, const char* fileName, int lineNumber);
