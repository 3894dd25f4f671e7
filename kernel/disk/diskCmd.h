// The "k disk" family of kernel shell commands: their table, the common
// handling of their slot argument and their handlers. Each handler takes
// the argument count and vector, argv[0] being the command's name.
#pragma once

#include <cstddef>

#include "kernel/disk/diskTypes.h"

// Per-slot work of the function form and of the formatter form; a
// formatter writes into (buffer, size) and returns the characters written.
using DiskSlotFunction = void (*)(UINT32 slot);
using DiskSlotFormatter = int (*)(UINT32 slot, char* buffer, int size, int* residue);

// Registers the "k disk" commands with the kernel shell's "k" family.
// Called once from the shell's start-up.
void diskCmdRegister();

// The slot argument of the per-slot commands: exactly one argument, "all",
// "All" or a slot number; fnName names the command in the messages.
void diskCmdProcessParams(const char* fnName, DiskSlotFunction fn, int argc, char** argv);
// The same for a formatter: its text goes into a procfs text buffer and is
// printed from there.
void diskCmdProcessParams2(const char* fnName, DiskSlotFormatter fn, int argc, char** argv);

int diskDefCmdHandler(int argc, char** argv);
int showDiskTables(int argc, char** argv);
int showDiskCmd(int argc, char** argv);
int showDiskCmdT(int argc, char** argv);
int showSmartCmd(int argc, char** argv);
int diskMonitorCmd(int argc, char** argv);
int dumpInqDataCmd(int argc, char** argv);
int dumpdiskLogCmd(int argc, char** argv);
int diskTestUnmapTrimCmd(int argc, char** argv);
// "k disk freeAll": frees every block of the slot's drive, or of all drives.
int diskTestFreeCmd(int argc, char** argv);
int diskStandbyCmd(int argc, char** argv);
int diskIdleCmd(int argc, char** argv);
int diskWipeCmd(int argc, char** argv);
// "k disk resIn": the reservation capabilities of a slot.
int showResInCapCmd(int argc, char** argv);

// What the monitor switch does to a slot's trace flag.
enum DiskMonitorAction : int {
    DISK_MONITOR_NONE = -1,
    DISK_MONITOR_OFF = 0,
    DISK_MONITOR_ON = 1,
};
void diskMonitor(UINT32 slot, int action);

void diskStandby(UINT32 slot);
void diskIdle(UINT32 slot);
// The UNMAP/TRIM check at offset 0; a slot of 100 or more checks slot - 100
// with trace on.
void diskTestCmdUnmapTrim(UINT32 slot);
