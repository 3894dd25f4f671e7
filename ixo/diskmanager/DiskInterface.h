// The process's client of the kernel's disk interface and of the kernel's
// named information items: here, the switch of the kernel's diagnostics
// mode, which changes what the kernel's diagnostic files contain.
#pragma once

// Writes the mode to the kernel's "/KernelDiags/SetMode" item: 0 when the
// kernel accepted it, -1 otherwise.
[[nodiscard]] int rtpSetKernelDiagsMode(int mode);
