#include "platform/vx/stdioLib.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/vx/FdTable.h"
#include "platform/vx/ioLib.h"

namespace vx {
namespace {

int fdOf(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie)); }

ssize_t streamRead(void* cookie, char* buffer, size_t size) { return vx::read(fdOf(cookie), buffer, size); }

// The C library takes 0 as the failure of a write.
ssize_t streamWrite(void* cookie, const char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = vx::write(fdOf(cookie), buffer + done, size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int streamSeek(void* cookie, off64_t* offset, int whence)
{
    off_t position = vx::lseek(fdOf(cookie), static_cast<off_t>(*offset), whence);
    if (position == ERROR) {
        return -1;
    }
    *offset = position;
    return 0;
}

int streamClose(void* cookie) { return vx::close(fdOf(cookie)) == OK ? 0 : EOF; }

// The open flags of a stream mode; -1 for a mode that is none.
int flagsOf(const char* mode)
{
    if (mode == nullptr) {
        return -1;
    }
    bool update = strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    return strchr(mode, 'x') != nullptr ? flags | O_EXCL : flags;
}

FILE* streamOver(int fd, const char* mode)
{
    cookie_io_functions_t functions{streamRead, streamWrite, streamSeek, streamClose};
    return fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
}

} // namespace

FILE* fopen(const char* path, const char* mode)
{
    int flags = flagsOf(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = vx::open(path, flags, 0666);
    if (fd == ERROR) {
        return nullptr;
    }
    FILE* stream = streamOver(fd, mode);
    if (stream == nullptr) {
        vx::close(fd);
    }
    return stream;
}

FILE* fdopen(int fd, const char* mode)
{
    if (flagsOf(mode) < 0) {
        errno = EINVAL;
        return nullptr;
    }
    if (!detail::fdGet(fd)) {
        return nullptr;
    }
    return streamOver(fd, mode);
}

} // namespace vx
