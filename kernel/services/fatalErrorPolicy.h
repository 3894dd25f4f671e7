// The kernel's fatal-error policy: what becomes of a task, a process or the
// whole unit once the error log has recorded a fatal error. In lab mode
// (the system debug mode) failing tasks and processes are stopped and kept
// for a debugger; in deployed mode the unit is brought down through the
// hibernation task and restarts. Host faults reach the same policies.
#pragma once

#include "platform/vx/edrLib.h"
#include "platform/vx/rtpLib.h"

constexpr int kEdrFatalKernelError = vx::EDR_FACILITY_KERNEL | vx::EDR_SEVERITY_FATAL;
constexpr int kEdrFatalRtpError = vx::EDR_FACILITY_RTP | vx::EDR_SEVERITY_FATAL;
// The boot record: informational, with the boot facility.
constexpr int kEdrBootRecord = 0x10044;
// A process deleted by the deployed-mode policy ends with this status.
constexpr int kEdrRtpDeleteStatus = 0x900;
// Boot type of the initialisation policy's reboot: no automatic boot.
constexpr int kEdrInitRebootType = 1;

// Called before a policy acts: (facility, the policy's record, debug flag).
using EdrPolicyHandlerHook = void (*)(int facility, void* info, int debug);
extern EdrPolicyHandlerHook edrPolicyHandlerHook;
// -1 when a different hook is already installed.
int edrPolicyHandlerHookAdd(EdrPolicyHandlerHook hook);
// -1 when none is installed.
int edrErrorPolicyHookRemove();
EdrPolicyHandlerHook edrPolicyHandlerHookGet();

// Records the boot in the error log; from the root task.
void edrStubInit();
// Records an error in the error log; the log's result.
int edrErrorInjectStub(int kind, const char* fileName, int lineNumber, REG_SET* regs, void* excInfo, void* address,
                       const char* text);

void edrKernelFatalPolicyHandler(vx::EDR_TASK_INFO* info);
void edrRtpFatalPolicyHandler(vx::EDR_RTP_INFO* info);
void edrInitFatalPolicyHandler(vx::EDR_INIT_INFO* info);
void edrInterruptFatalPolicyHandler(vx::EDR_INTERRUPT_INFO* info);

// The file-name part of a process's path; 0 names the current task's
// process. "" for a process without a path.
const char* rtpName(RTP_ID rtp);

// Asks for a core dump of the record's process (null: the current one).
void edrCoreDumpRtpGenerate(vx::EDR_RTP_INFO* info);

// Installs the policies into the error-reporting facility and the host
// fault hook. From the kernel's start-up, before anything can fail.
void edrFatalPolicyInstall();

// The path of a kernel driver that cannot go on: stores the reboot reason,
// records a fatal kernel error and applies the kernel task policy to the
// calling task.
void kernelFatalError(const char* reason, const char* fileName, int lineNumber);
