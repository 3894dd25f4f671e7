// The kernel's start-up sequence: the system's own routines at the fixed
// points of the OS's start-up (the early init group in usrInit; the
// root-task group, usrAppInit, the application group, usrRtpAppInit and
// the USB device drivers at the end of usrRoot), in the order the storage
// process relies on: channel queues before the shared regions, shared
// regions before the journal pools, all of them before the launch of the
// process. It stands above
// every folder of the kernel and calls into each.
#pragma once

// The error reports demangle C++ names.
extern int edrUsesDemangler;

constexpr int kKernelDiagModeType = 2;
constexpr int kKernelDiagModeSize = 4;

void quillonVastInitGroupUsrInit();
void quillonVastIxoRegisterFunctionAttach();
void quillonVastInitGroupUsrRoot();
void quillonVastFlashInitGroup();
void usrAppInit();
void usrAppInit2();
// Prints who the board is; 0.
int usrBoardIdent();
void quillonVastInitGroupUsrAppInit();
// The extra kernel and I/O components of the root task: the file-system
// monitor that presents new block devices.
void usrExtraIoInit();
// Launch settings and the launch of the processes the boot line names.
void usrRtpAppInit();
// The USB target layer's start-up component.
void usrUsbTgtInit();
// The kernel shell's own commands ("ixo", "k").
void usrShellCmdInit();

// Shell tests: a 10-second busy wait in the calling task, and a data abort.
void causeLongThread();
void crashTest();

// The front panel at start-up: capacity meter and drive LEDs off, the
// power LED green.
void qvEarlyLEDSetup();
