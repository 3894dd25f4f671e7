#include "platform/vx/usrFsLib.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>

#include "platform/vx/ioLib.h"

namespace vx {
namespace {

constexpr size_t kCopyChunk = 32 * 1024;

// A short write is no failure: the next one says why it stopped (a full
// volume), with errno set.
STATUS writeAll(int to, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(to, data, size);
        if (n <= 0) {
            return ERROR;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return OK;
}

STATUS copyAll(int from, int to)
{
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n == 0) {
            return OK;
        }
        if (n < 0 || writeAll(to, buffer.data(), static_cast<size_t>(n)) != OK) {
            return ERROR;
        }
    }
}

} // namespace

STATUS cp(const char* source, const char* destination)
{
    int from = open(source, O_RDONLY);
    if (from == ERROR) {
        return ERROR;
    }
    int to = open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (to == ERROR) {
        close(from);
        return ERROR;
    }
    STATUS copied = copyAll(from, to);
    int copyErrno = errno;
    close(from);
    STATUS closed = close(to);
    if (copied != OK) {
        errno = copyErrno;
        return ERROR;
    }
    return closed;
}

} // namespace vx
