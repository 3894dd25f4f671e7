/*
 * Routes file calls to the driver behind a path or a descriptor. A path is resolved to its device
 * and the driver's routines; opening stores both, with the value the driver returned, in a file
 * that gets a descriptor, and later calls on that descriptor go through the stored routines.
 * Seeking, truncating, syncing and status are ioctl codes underneath. The path calls stat, rename
 * and mkdir open a descriptor for the one operation and close it again.
 */
#include "platform/vx/ioLib.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <utility>

#include "platform/vx/FdTable.h"
#include "platform/vx/KernelSection.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

// A path resolved to its device.
struct Target {
    DEV_HDR* dev = nullptr;
    const char* rest = nullptr;
    DRV_ENTRY routines{};
};

// On failure errno tells why: EINVAL for a null name, ENAMETOOLONG for one of PATH_MAX characters
// or more, ENOENT when no device or driver entry is found.
bool findTarget(const char* name, Target& target)
{
    if (name == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (strnlen(name, PATH_MAX) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.dev = iosDevFind(name, &target.rest);
    if (target.dev == nullptr || iosDrvEntryGet(target.dev->drvNum, &target.routines) != OK) {
        errno = ENOENT;
        return false;
    }
    return true;
}

int unsupported()
{
    errno = VX_ENOTSUP;
    return ERROR;
}

int install(const Target& target, void* value, int flags)
{
    // A failed driver open must not take up a descriptor; errno is left as it stands.
    if (value == drvOpenError()) {
        return ERROR;
    }
    auto file = std::make_shared<detail::OpenFile>();
    file->entry = FD_ENTRY{target.dev, value, flags};
    file->drvNum = target.dev->drvNum;
    // The file keeps its own copy of the routines, so reads and writes need no second lookup of
    // the driver.
    file->routines = target.routines;
    return detail::fdInstall(std::move(file));
}

// The standard functions whose argument is where they read or write.
bool takesPointer(int function)
{
    // Other codes may carry a zero argument, as FIOSYNC does from fsync.
    switch (function) {
    case FIONREAD:
    case FIONWRITE:
    case FIONBIO:
    case FIORENAME:
    case FIOREADDIR:
    case FIOFSTATGET:
        return true;
    default:
        return false;
    }
}

// The access mode is compared as a whole, not tested as a bit, because O_RDONLY is 0.
bool canRead(const detail::OpenFile& file) { return (file.entry.flags & O_ACCMODE) != O_WRONLY; }

bool canWrite(const detail::OpenFile& file) { return (file.entry.flags & O_ACCMODE) != O_RDONLY; }

detail::TcbPtr taskOf(TASK_ID tid)
{
    detail::TcbPtr tcb = detail::tcbFind(tid == 0 ? taskIdSelf() : tid);
    if (!tcb) {
        errno = S_objLib_OBJ_ID_ERROR;
    }
    return tcb;
}

bool isStdFd(int stdFd) { return stdFd >= STD_IN && stdFd <= STD_ERR; }

// A position that the control codes can carry.
bool representable(off_t position)
{
    // Negative positions give EINVAL. INT32_MAX (2147483647) still passes, and one more gives
    // EOVERFLOW.
    if (position < 0) {
        errno = EINVAL;
        return false;
    }
    if (position > INT32_MAX) {
        errno = EOVERFLOW;
        return false;
    }
    return true;
}

} // namespace

int open(const char* name, int flags, int mode)
{
    Target target;
    if (!findTarget(name, target)) {
        return ERROR;
    }
    if (target.routines.de_open == nullptr) {
        return unsupported();
    }
    return install(target, detail::driverCall(target.routines.de_open, target.dev, target.rest, flags, mode), flags);
}

int creat(const char* name, int flag)
{
    Target target;
    if (!findTarget(name, target)) {
        return ERROR;
    }
    if (target.routines.de_create == nullptr) {
        return unsupported();
    }
    return install(target, detail::driverCall(target.routines.de_create, target.dev, target.rest, flag), flag);
}

ssize_t read(int fd, void* buffer, size_t maxBytes)
{
    detail::FilePtr file = detail::fdGet(fd);
    if (!file) {
        return ERROR;
    }
    if (!canRead(*file)) {
        errno = EBADF;
        return ERROR;
    }
    if (file->routines.de_read == nullptr) {
        return unsupported();
    }
    return detail::driverCall(file->routines.de_read, file->entry.value, static_cast<char*>(buffer), maxBytes);
}

ssize_t write(int fd, const void* buffer, size_t nBytes)
{
    detail::FilePtr file = detail::fdGet(fd);
    if (!file) {
        return ERROR;
    }
    if (!canWrite(*file)) {
        errno = EBADF;
        return ERROR;
    }
    if (file->routines.de_write == nullptr) {
        return unsupported();
    }
    return detail::driverCall(file->routines.de_write, file->entry.value, static_cast<const char*>(buffer), nBytes);
}

int ioctl(int fd, int function, _Vx_ioctl_arg_t arg)
{
    detail::FilePtr file = detail::fdGet(fd);
    if (!file) {
        return ERROR;
    }
    if (file->routines.de_ioctl == nullptr) {
        return unsupported();
    }
    // Stops a null pointer before it reaches the driver. A driver without an ioctl routine has
    // already been reported as unsupported.
    if (arg == 0 && takesPointer(function)) {
        errno = EINVAL;
        return ERROR;
    }
    return detail::driverCall(file->routines.de_ioctl, file->entry.value, function, arg);
}

STATUS close(int fd) { return detail::fdClose(fd); }

off_t lseek(int fd, off_t offset, int whence)
{
    off_t base = 0;
    if (whence == SEEK_CUR) {
        base = ioctl(fd, FIOWHERE);
    } else if (whence == SEEK_END) {
        struct stat st;
        // The explicit vx:: is needed: struct stat is a global type, so an unqualified call would
        // also find the C library's fstat and be ambiguous.
        base = vx::fstat(fd, &st) == OK ? st.st_size : ERROR;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return ERROR;
    }
    // ERROR can stand for failure here because a real position or size is not negative.
    if (base == ERROR) {
        return ERROR;
    }
    off_t position = base + offset;
    // The position is checked before the driver is asked to move. In a file of 100 bytes, SEEK_END
    // with offset -10 seeks to 90, while -101 gives -1 and fails with EINVAL, sending no FIOSEEK.
    if (!representable(position) || ioctl(fd, FIOSEEK, static_cast<_Vx_ioctl_arg_t>(position)) != OK) {
        return ERROR;
    }
    return position;
}

STATUS ftruncate(int fd, off_t length)
{
    if (!representable(length)) {
        return ERROR;
    }
    return ioctl(fd, FIOTRUNC, static_cast<_Vx_ioctl_arg_t>(length)) == OK ? OK : ERROR;
}

STATUS fsync(int fd) { return ioctl(fd, FIOSYNC) == OK ? OK : ERROR; }

STATUS fstat(int fd, struct stat* buf)
{
    if (buf == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    // Fields that the driver does not fill in read as zero.
    memset(buf, 0, sizeof(*buf));
    return ioctl(fd, FIOFSTATGET, buf) == OK ? OK : ERROR;
}

STATUS stat(const char* path, struct stat* buf)
{
    int fd = open(path, O_RDONLY);
    if (fd == ERROR) {
        return ERROR;
    }
    STATUS status = vx::fstat(fd, buf);
    // Closing may change errno, and the caller needs the one from fstat.
    int savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return status;
}

STATUS remove(const char* path)
{
    Target target;
    if (!findTarget(path, target)) {
        return ERROR;
    }
    if (target.routines.de_delete == nullptr) {
        return unsupported();
    }
    return detail::driverCall(target.routines.de_delete, target.dev, target.rest);
}

STATUS unlink(const char* path) { return remove(path); }

STATUS rename(const char* oldName, const char* newName)
{
    Target from;
    Target to;
    if (!findTarget(oldName, from) || !findTarget(newName, to)) {
        return ERROR;
    }
    // The rename is carried out by the old name's driver alone, which is handed only the new
    // name's path within the device, so both names must lie on the same one.
    if (from.dev != to.dev) {
        errno = EXDEV;
        return ERROR;
    }
    int fd = open(oldName, O_RDONLY);
    if (fd == ERROR) {
        return ERROR;
    }
    // The new name has only been resolved to its device; whether something already exists there is
    // left to the driver.
    STATUS status = ioctl(fd, FIORENAME, to.rest) == OK ? OK : ERROR;
    int savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return status;
}

STATUS mkdir(const char* path, mode_t mode)
{
    // A directory is made by an exclusive create whose mode carries S_IFDIR. The mask keeps the
    // permission bits only: mode 01755 is passed as S_IFDIR | 0755.
    int fd = open(path, O_RDONLY | O_CREAT | O_EXCL, static_cast<int>(S_IFDIR | (mode & 0777)));
    return fd == ERROR ? ERROR : close(fd);
}

STATUS rmdir(const char* path)
{
    struct stat st;
    if (vx::stat(path, &st) != OK) {
        return ERROR;
    }
    // remove does not look at the type, so without this test rmdir would pass a plain file on to
    // be deleted.
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return ERROR;
    }
    return remove(path);
}

int dup(int fd)
{
    detail::FilePtr file = detail::fdGet(fd);
    // Both descriptors refer to the same open file, so they share its access flags and driver
    // value.
    return file ? detail::fdInstall(std::move(file)) : ERROR;
}

int dup2(int fd, int fd2)
{
    detail::FilePtr file = detail::fdGet(fd);
    if (!file) {
        return ERROR;
    }
    // Standard numbers are redirected, not replaced in the table. For dup2(5, 1) the file gets a
    // fresh descriptor, say 9, output 1 of the calling task's program is pointed at 9, and 1 is
    // returned.
    if (!isStdFd(fd2)) {
        return detail::fdInstallAt(fd2, std::move(file)) == OK ? fd2 : ERROR;
    }
    int copy = detail::fdInstall(std::move(file));
    if (copy == ERROR) {
        return ERROR;
    }
    detail::stdProgramRedirect(detail::tcbSelf().rtpId, fd2, copy);
    return fd2;
}

void ioGlobalStdSet(int stdFd, int newFd)
{
    if (isStdFd(stdFd)) {
        detail::stdGlobalSet(stdFd, detail::fdResolve(newFd));
    }
}

int ioGlobalStdGet(int stdFd) { return detail::stdGlobalGet(stdFd); }

void ioTaskStdSet(TASK_ID tid, int stdFd, int newFd)
{
    detail::TcbPtr tcb = taskOf(tid);
    // The range test also guards the array index; a number outside 0 to 2 is ignored without an
    // error.
    if (tcb && isStdFd(stdFd)) {
        // Every negative newFd is stored as -1.
        tcb->stdFd[stdFd] = newFd < 0 ? -1 : detail::fdResolve(newFd);
    }
}

int ioTaskStdGet(TASK_ID tid, int stdFd)
{
    detail::TcbPtr tcb = taskOf(tid);
    if (!tcb) {
        return ERROR;
    }
    if (!isStdFd(stdFd)) {
        errno = EINVAL;
        return ERROR;
    }
    return detail::stdResolve(*tcb, stdFd);
}

} // namespace vx
