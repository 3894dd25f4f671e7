/*
 * Lists directories through descriptors of the I/O system, with the position and the current entry
 * kept in the DIR that opendir allocates and closedir frees.
 */
#include "platform/vx/dirLib.h"

#include <cerrno>
#include <fcntl.h>

#include "platform/vx/ioLib.h"

namespace vx {

DIR* opendir(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd == ERROR) {
        return nullptr;
    }
    struct stat st;
    if (vx::fstat(fd, &st) != OK || !S_ISDIR(st.st_mode)) {
        close(fd);
        // Set after the close, which may change errno; a failed fstat is reported as ENOTDIR too.
        errno = ENOTDIR;
        return nullptr;
    }
    return new DIR{fd, 0, {}};
}

struct dirent* readdir(DIR* dir)
{
    if (dir == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    // The entry lies inside the DIR: the next readdir may overwrite it and closedir frees it.
    return ioctl(dir->dd_fd, FIOREADDIR, dir) == OK ? &dir->dd_dirent : nullptr;
}

void rewinddir(DIR* dir)
{
    if (dir != nullptr) {
        dir->dd_cookie = 0;
    }
}

STATUS closedir(DIR* dir)
{
    if (dir == nullptr) {
        errno = EBADF;
        return ERROR;
    }
    STATUS status = close(dir->dd_fd);
    delete dir;
    return status;
}

} // namespace vx
