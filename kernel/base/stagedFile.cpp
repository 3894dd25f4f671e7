/*
 * Replaces a file by writing a sibling with a ".new" suffix and renaming it over the target.
 * fileReplace runs the whole sequence from memory, ending with a sync of the volume; stagedCopy
 * fills the sibling from another file and leaves stagedCommit or stagedDrop to the caller.
 */
#include "kernel/base/stagedFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include "platform/vx/ioLib.h"
#include "platform/vx/usrFsLib.h"

namespace {

constexpr const char* kStagedSuffix = ".new";
constexpr const char* kBd0Volume = "/bd0";
constexpr int kFileMode = 0666;

// The size of a file, or -1 when it cannot be had.
long long fileSize(const char* path)
{
    struct stat status {};
    return vx::stat(path, &status) == OK ? static_cast<long long>(status.st_size) : -1;
}

// Lays the bytes under the staged name, written through; false, with
// errno, when that failed.
bool stagedWrite(const char* staged, const void* data, size_t size)
{
    // Truncation clears any longer leftover of an earlier attempt under the same name.
    int fd = vx::open(staged, O_RDWR | O_CREAT | O_TRUNC, kFileMode);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure. The sync has to precede the rename, or the final name could
    // refer to data not yet on the disk.
    bool written = vx::write(fd, data, size) == ssize_t(size) && vx::ioctl(fd, FIOSYNC) == OK;
    int error = errno;
    vx::close(fd); // written through already
    errno = error;
    return written;
}

} // namespace

std::string stagedName(const char* path) { return std::string(path) + kStagedSuffix; }

bool stagedCopy(const char* source, const char* path)
{
    std::string staged = stagedName(path);
    if (vx::cp(source, staged.c_str()) != OK) {
        printf("ERROR: Failed to copy %s to %s (errno = 0x%x).\n", source, staged.c_str(), unsigned(errno));
        stagedDrop(path);
        return false;
    }
    long long want = fileSize(source);
    long long got = fileSize(staged.c_str());
    // An unreadable source gives want -1 and is refused; an unreadable copy gives got -1, which
    // never equals a valid size.
    if (want < 0 || got != want) {
        printf("ERROR: Copy %s of %s holds %lld of %lld bytes.\n", staged.c_str(), source, got, want);
        stagedDrop(path);
        return false;
    }
    return true;
}

bool stagedCommit(const char* path) { return vx::rename(stagedName(path).c_str(), path) == OK; }

void stagedDrop(const char* path) { (void)vx::remove(stagedName(path).c_str()); } // there may be none

bool fileReplace(const char* path, const void* data, size_t size)
{
    if (!stagedWrite(stagedName(path).c_str(), data, size) || !stagedCommit(path)) {
        // Kept across stagedDrop, whose remove may set errno, so that the caller sees the original
        // reason.
        int error = errno;
        stagedDrop(path);
        errno = error;
        return false;
    }
    return bd0Sync();
}

bool bd0Sync()
{
    // Opens the volume itself rather than a file, so the sync covers the renamed directory entry
    // too.
    int volume = vx::open(kBd0Volume, O_RDONLY);
    if (volume < 0) {
        return false;
    }
    bool synced = vx::ioctl(volume, FIOSYNC) == OK;
    vx::close(volume);
    return synced;
}
