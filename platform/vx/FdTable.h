// The platform's descriptor table and standard descriptors, shared by the
// I/O system's modules. Firmware never sees it.
//
// Descriptor numbers are the platform's own, independent of host ones. 0, 1
// and 2 are the standard input, output and error: each use resolves them to
// an opened descriptor through the calling task's own setting, then its
// program's (a process redirects its standard descriptors for itself), then
// the global one.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/vx/TaskControl.h"
#include "platform/vx/iosLib.h"

namespace vx::detail {

struct OpenFile {
    FD_ENTRY entry{};
    int drvNum = 0;       // kept apart: the device record may go first
    DRV_ENTRY routines{}; // the driver's, as when the file was opened
    std::atomic<bool> closed{false};

    // Runs the driver's close routine the first time only.
    STATUS closeOnce();
    ~OpenFile() { closeOnce(); }
};
using FilePtr = std::shared_ptr<OpenFile>;

// Installs a file at the lowest free descriptor from 3, owned by the caller's
// program; ERROR (EMFILE) when the table is full.
int fdInstall(FilePtr file);
// Installs a file at `fd` (from 3), closing what was there.
STATUS fdInstallAt(int fd, FilePtr file);
// The file behind a descriptor (standard ones resolved); null with EBADF.
FilePtr fdGet(int fd);
// Takes a descriptor (standard ones resolved) out of the table and closes
// its file when no other descriptor or call still holds it. A process's
// standard descriptor closes only the process's own redirection of it.
STATUS fdClose(int fd);
// The opened descriptor that `fd` stands for; descriptors from 3 unchanged.
int fdResolve(int fd);
// The opened descriptor that standard descriptor `stdFd` stands for in `tcb`.
int stdResolve(const Tcb& tcb, int stdFd);
std::vector<int> fdsOfDriver(int drvNum);

// The global standard descriptors; the descriptor stays the caller's.
void stdGlobalSet(int stdFd, int fd);
// Redirects a program's standard descriptor (program 0, the kernel, has the
// global ones) to a descriptor that dup2 made for it, which the next
// redirect of the slot closes (as dup2 closes what it replaces). A process's
// slot at -1 follows the global one.
void stdProgramRedirect(int rtpId, int stdFd, int fd);
int stdGlobalGet(int stdFd);
// A process has ended: its own standard descriptors are forgotten, the
// descriptors it opened closed and its table size forgotten.
void ioProgramEnded(int rtpId);
// Limits how many descriptors a process may hold open at once (0: the
// whole table); ERROR (EINVAL) for a negative size.
STATUS ioProgramTableSizeSet(int rtpId, int size);

} // namespace vx::detail
