// Completion side of the AHCI driver: the controller's interrupt handler,
// the completion task "tAhciCmp" that reports queued commands to the
// storage process, and the time-out task "tAhciTmo" that tells it about
// late queued commands.
#pragma once

#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskTypes.h"

constexpr int kAhciServiceTaskPriority = 101;
constexpr int kAhciServiceTaskStack = 65536;

// Interrupt service routine of a controller (connected at set-up).
void diskOxaAhciIntr(diskOxaAhciDrvCtrl* pCtrl);

// Completes command slot `index` of `pDrive` with `code`: wakes a
// synchronous command's issuer or hands a queued one to tAhciCmp.
// Called with the port's spinlock held.
void completeCommand(diskOxaAhciDrive* pDrive, int index, DiskInterfaceReturnCode code);

// Body of "tAhciCmp"; never returns.
void diskOxaAhciCmp();
// Body of "tAhciTmo"; never returns.
void diskOxaAhciTmo(_Vx_usr_arg_t ignored);
