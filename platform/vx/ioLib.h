// File descriptors of the platform: every path the firmware opens goes
// through the I/O system's devices ("/bd0/...", "/romfs/...", "/proc/...",
// "/tyCo/0", installed drivers); a path that no device owns fails with
// ENOENT. Open flags and errno values are the host's <fcntl.h> and <errno.h>
// names; control codes are the operating system's (below).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/vx/iosLib.h"
#include "platform/vx/vxTypes.h"

constexpr int STD_IN = 0;
constexpr int STD_OUT = 1;
constexpr int STD_ERR = 2;

// Control functions of ioctl. Arguments: FIONREAD, FIONWRITE an int* to
// fill; FIOSEEK the position; FIOWHERE returns it; FIORENAME the new name
// on the same device (the rest after the device's name); FIOFSTATGET a
// struct stat*; FIOREADDIR a vx::DIR*; FIOTRUNC the length; FIONBIO an int*
// (non-zero: reads do not wait); FIOBAUDRATE the rate.
constexpr int FIONREAD = 1;
constexpr int FIOFLUSH = 2;
constexpr int FIOBAUDRATE = 4;
constexpr int FIOSEEK = 7;
constexpr int FIOWHERE = 8;
constexpr int FIORENAME = 10;
constexpr int FIONWRITE = 12;
constexpr int FIONBIO = 16;
constexpr int FIOISATTY = 20;
constexpr int FIOSYNC = 21;
constexpr int FIORFLUSH = 26;
constexpr int FIOWFLUSH = 27;
constexpr int FIOREADDIR = 37;
constexpr int FIOFSTATGET = 38;
constexpr int FIOUNMOUNT = 39;
constexpr int FIOSCSICOMMAND = 40;
constexpr int FIOTRUNC = 42;

namespace vx {

// `mode` with S_IFDIR and O_CREAT makes a directory (as mkdir does).
[[nodiscard]] int open(const char* name, int flags, int mode = 0);
// Creates (truncates) a file through the driver's create routine; `flag` is
// the access mode.
[[nodiscard]] int creat(const char* name, int flag);
[[nodiscard]] ssize_t read(int fd, void* buffer, size_t maxBytes);
[[nodiscard]] ssize_t write(int fd, const void* buffer, size_t nBytes);
[[nodiscard]] int ioctl(int fd, int function, _Vx_ioctl_arg_t arg = 0);
template <class T>
[[nodiscard]] int ioctl(int fd, int function, T* arg)
{
    return ioctl(fd, function, reinterpret_cast<_Vx_ioctl_arg_t>(arg));
}
// Closing a standard descriptor in a process ends only the process's own
// redirection of it (it then follows the global one again).
STATUS close(int fd);
// Positions are those of the control codes (up to 2 GiB, as on the flash
// volume); beyond that EOVERFLOW.
[[nodiscard]] off_t lseek(int fd, off_t offset, int whence);
[[nodiscard]] STATUS ftruncate(int fd, off_t length);
[[nodiscard]] STATUS fsync(int fd);
[[nodiscard]] STATUS fstat(int fd, struct stat* buf);
[[nodiscard]] STATUS stat(const char* path, struct stat* buf);
// remove and unlink delete a file or an empty directory.
STATUS remove(const char* path);
STATUS unlink(const char* path);
// Both names must be on one device (else EXDEV).
[[nodiscard]] STATUS rename(const char* oldName, const char* newName);
STATUS mkdir(const char* path, mode_t mode = 0777);
STATUS rmdir(const char* path);

// A new descriptor for the same open file.
[[nodiscard]] int dup(int fd);
// Makes fd2 stand for fd's file. On a standard descriptor (0 to 2) this
// redirects the calling program's standard input, output or error (the
// kernel's are the global ones) to a new duplicate of fd, which the next
// dup2 onto that standard descriptor closes.
[[nodiscard]] int dup2(int fd, int fd2);

// Standard descriptors: `stdFd` is STD_IN, STD_OUT or STD_ERR, `newFd` an
// opened descriptor. A task's own setting wins over the global one; -1 makes
// the task follow the global one again. Task 0 is the caller.
void ioGlobalStdSet(int stdFd, int newFd);
int ioGlobalStdGet(int stdFd);
void ioTaskStdSet(TASK_ID tid, int stdFd, int newFd);
int ioTaskStdGet(TASK_ID tid, int stdFd);

} // namespace vx
