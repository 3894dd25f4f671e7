// The console's view of the kernel's diagnostic text files: "proc" prints
// one file of the kernel's process-file tree, "kerneldiags" prints the
// fixed list of them between banners. The kernel's diagnostics mode is on
// only while a file is read.
#pragma once

#include <ostream>

// Names relative to "/proc/zelko/", ended by an empty name.
extern const char* const kernelDiagsList[];

// Prints "/proc/zelko/" + word 1; -1 (the command's help) unless there is
// exactly one argument. A path that leaves the kernel's diagnostic folders
// is refused like a file that cannot be opened.
int procCatCommandHandler(int argc, char** argv, std::ostream& out);
// Prints every file of the list; the words are ignored.
int kernelDiagsCommandHandler(int argc, char** argv, std::ostream& out);
// Lists the files on the console trace.
void displayKernelDiagsList();

// Writes the mode to the kernel's "/KernelDiags/SetMode" item: 0 when the
// kernel accepted it, -1 otherwise.
[[nodiscard]] int rtpSetKernelDiagsMode(int mode);
