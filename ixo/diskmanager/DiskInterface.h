// The process's client of the kernel's disk interface and of the kernel's
// named information items about the board and the disks. For now it holds
// only the switch of the kernel's diagnostics mode.
#pragma once

// Writes the mode to the kernel's "/KernelDiags/SetMode" item: 0 when the
// kernel accepted it, -1 otherwise.
int rtpSetKernelDiagsMode(int mode);
