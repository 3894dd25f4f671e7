/*
 * Keeps a fixed-size memory image in a file of the state folder. Reads and writes obtain the file
 * through descriptor, which opens it on first use and fills missing space with 0xFF. Nothing here
 * takes a lock, so callers must serialise their accesses.
 */
#include "platform/board/stateImage.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/vx/platformConfig.h"

namespace vx::detail {

bool stateFolderEnsure()
{
    std::error_code error;
    std::filesystem::create_directories(platformConfig().stateDir, error);
    // create_directories returns false for a folder that already exists, so success is judged by
    // the error code.
    return !error;
}

StateImage::StateImage(const char* name, UINT32 size) : mName(name), mSize(size) {}

bool StateImage::inRange(UINT32 offset, UINT32 length) const { return offset <= mSize && length <= mSize - offset; }

// Extends a new or short file with erased bytes.
int StateImage::openErased(const std::string& path)
{
    if (!stateFolderEnsure()) {
        return -1;
    }
    // Without O_TRUNC existing contents survive; O_NOFOLLOW refuses a symbolic link as the file
    // itself.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "board: cannot open %s\n", path.c_str());
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    std::vector<UINT8> erased(64 * 1024, 0xFF);
    // Filling starts at the current end in pieces of up to 64 KiB, and a file already long enough
    // is left alone. After a failed write, the next open resumes from the length reached.
    for (off_t at = st.st_size; at < static_cast<off_t>(mSize);) {
        size_t n = std::min<off_t>(static_cast<off_t>(erased.size()), mSize - at);
        if (pwrite(fd, erased.data(), n, at) != static_cast<ssize_t>(n)) {
            close(fd);
            return -1;
        }
        at += static_cast<off_t>(n);
    }
    return fd;
}

int StateImage::descriptor()
{
    // The path is worked out on every access, so a changed state folder closes the old file and
    // opens the new one.
    std::string path = statePath(mName);
    if (mFd >= 0 && path == mPath) {
        return mFd;
    }
    if (mFd >= 0) {
        close(mFd);
    }
    mFd = openErased(path);
    // After a failed open the descriptor is negative, so the next access tries again.
    mPath = mFd >= 0 ? path : std::string();
    return mFd;
}

bool StateImage::read(UINT32 offset, void* data, UINT32 length)
{
    int fd = descriptor();
    // A short transfer counts as failure, though part of `data` may already have been filled.
    return fd >= 0 && inRange(offset, length) && pread(fd, data, length, offset) == static_cast<ssize_t>(length);
}

bool StateImage::write(UINT32 offset, const void* data, UINT32 length)
{
    int fd = descriptor();
    return fd >= 0 && inRange(offset, length) && pwrite(fd, data, length, offset) == static_cast<ssize_t>(length);
}

bool StateImage::fill(UINT32 offset, UINT8 value, UINT32 length)
{
    std::vector<UINT8> bytes(length, value);
    return write(offset, bytes.data(), length);
}

} // namespace vx::detail
