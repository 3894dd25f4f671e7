/*
 * Serves a host directory to the platform's I/O system through one driver shared by the volumes.
 * hvOpen turns a name into a path below the root, opens it on the host and returns a HostFile,
 * which the read, write, ioctl and close entries get back as their value. Names are resolved
 * afresh from the root, while work on an open file goes through its host descriptor. Changes are
 * recorded in HostVolumeState: writable files while they are open, closed files and altered
 * directories by path. hostVolumeSync flushes both, so code that alters the tree must call
 * markDirty.
 */
#include "platform/vx/HostVolume.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "platform/vx/ReadyTasks.h"
#include "platform/vx/dirLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/pathLib.h"

namespace vx::detail {

// volumeOf casts a device header straight to its volume. That holds only for a standard-layout
// type whose first member is hdr, so keep hdr in front.
static_assert(std::is_standard_layout_v<HostVolume>, "the device header must be the record's address");

// One open descriptor, made by hvOpen and deleted by hvClose. hvOpen fills it by position, so its
// initialiser must change along with the order of the fields.
struct HostFile {
    HostVolume* volume;
    int fd;
    std::vector<std::string> path; // below the volume's root
    bool isDir;
    // Never true for a directory. It decides whether the file is listed in openForWrite, and
    // hvClose relies on it to take the file out again.
    bool writable;
    // Guards dir and dirIndex, which must move together.
    std::mutex dirMutex;
    ::DIR* dir = nullptr; // opened at the first FIOREADDIR
    int dirIndex = 0;     // index of the entry the host returns next
};

// The mutex guards both sets. The pointers in openForWrite stay valid because hvClose removes a
// file under the mutex before it closes the descriptor and deletes the record.
struct HostVolumeState {
    std::mutex mutex;
    std::set<HostFile*> openForWrite;
    std::set<std::string> dirty; // changed since the last volume sync
};

namespace {

// The flash disk's file system keeps no permissions: everything the
// firmware makes is readable and writable.
constexpr mode_t kFileMode = 0666;
constexpr mode_t kDirectoryMode = 0777;

// Owns a host descriptor and closes it at the end of the scope, so the early error returns leak
// nothing. A negative value stands for a failed open and is not closed.
class HostFd {
public:
    explicit HostFd(int fd) : mFd(fd) {}
    ~HostFd()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    int get() const { return mFd; }
    explicit operator bool() const { return mFd >= 0; }

private:
    int mFd;
};

HostVolume& volumeOf(DEV_HDR* dev) { return *reinterpret_cast<HostVolume*>(dev); }

HostFile& fileOf(void* value) { return *static_cast<HostFile*>(value); }

// Returns an O_PATH descriptor, which serves only as the starting point for resolving names. The
// caller owns it. Only the last directory of the root's path is made when missing; its parents
// must exist.
int openRoot(const HostVolume& volume)
{
    std::string root = volume.root();
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && !volume.readOnly && ::mkdir(root.c_str(), 0777) == 0) {
        fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

int openBeneath(int rootFd, const std::string& path, int flags, mode_t mode)
{
    struct open_how how {};
    // openat2 rejects flag combinations that plain open ignores, so O_PATH is passed without the
    // flags meant for real opens.
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_LARGEFILE | O_NOCTTY));
    // openat2 fails with EINVAL when a mode is given without a creating flag.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, rootFd, path.empty() ? "." : path.c_str(), &how, sizeof(how));
    if (fd < 0 && errno == EXDEV) {
        errno = EACCES; // the path leads out of the volume
    }
    return static_cast<int>(fd);
}

// The path must not be empty, since end() - 1 would then lie before the beginning. Callers turn
// the volume's root away first.
std::vector<std::string> parentOf(const std::vector<std::string>& path)
{
    return std::vector<std::string>(path.begin(), path.end() - 1);
}

// The directory that holds the path's last component.
int openParent(int rootFd, const std::vector<std::string>& path)
{
    return openBeneath(rootFd, pathJoin(parentOf(path)), O_PATH | O_DIRECTORY, 0);
}

// Takes the state's mutex itself, so it must not be called with that mutex held. Marking a path
// twice is harmless, as the set keeps one entry.
void markDirty(HostVolume& volume, const std::vector<std::string>& path)
{
    std::lock_guard<std::mutex> lock(volume.state->mutex);
    volume.state->dirty.insert(pathJoin(path));
}

// The flags that reach the host; synchronous and non-blocking modes are the
// volume's concern (FIOSYNC writes through).
int hostFlags(int flags) { return flags & (O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND); }

// Creating or truncating counts as writing even with O_RDONLY, so a read-only volume refuses those
// opens as well.
bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0; }

STATUS makeDirectory(HostVolume& volume, int rootFd, const std::vector<std::string>& path)
{
    if (path.empty()) {
        errno = EEXIST;
        return ERROR;
    }
    HostFd parent(openParent(rootFd, path));
    if (!parent || ::mkdirat(parent.get(), path.back().c_str(), kDirectoryMode) != 0) {
        return ERROR;
    }
    // The new name is an entry in the parent, so it is the parent that has to be flushed.
    markDirty(volume, parentOf(path));
    return OK;
}

void* hvOpen(DEV_HDR* dev, const char* name, int flags, int mode)
{
    HostVolume& volume = volumeOf(dev);
    std::vector<std::string> path;
    if (!pathSplit(name, path)) {
        return drvOpenError();
    }
    if (volume.readOnly && writes(flags)) {
        errno = EROFS;
        return drvOpenError();
    }
    HostFd root(openRoot(volume));
    if (!root) {
        return drvOpenError();
    }
    bool created = (flags & O_CREAT) != 0;
    if (created && S_ISDIR(static_cast<mode_t>(mode))) {
        if (makeDirectory(volume, root.get(), path) != OK) {
            return drvOpenError();
        }
        // The directory now exists, so the creating flags are dropped and the open below only
        // reads it.
        flags = O_RDONLY;
    }
    // A directory opens for reading only (EISDIR otherwise), as on POSIX.
    int fd = openBeneath(root.get(), pathJoin(path), hostFlags(flags), kFileMode);
    if (fd < 0) {
        return drvOpenError();
    }
    struct stat st {};
    ::fstat(fd, &st);
    bool isDir = S_ISDIR(st.st_mode);
    auto* file = new HostFile{&volume, fd, path, isDir, !isDir && (flags & O_ACCMODE) != O_RDONLY, {}, nullptr, 0};
    // O_CREAT does not tell whether the file was already there, so the parent is marked in either
    // case.
    if (created && !path.empty()) {
        markDirty(volume, parentOf(path));
    }
    if (file->writable) {
        std::lock_guard<std::mutex> lock(volume.state->mutex);
        volume.state->openForWrite.insert(file);
    }
    return file;
}

void* hvCreate(DEV_HDR* dev, const char* name, int mode)
{
    // The zero mode keeps hvOpen off its directory branch: this entry makes files only.
    return hvOpen(dev, name, O_CREAT | O_TRUNC | (mode & O_ACCMODE), 0);
}

STATUS hvRemove(DEV_HDR* dev, const char* name)
{
    HostVolume& volume = volumeOf(dev);
    std::vector<std::string> path;
    if (!pathSplit(name, path)) {
        return ERROR;
    }
    if (volume.readOnly) {
        errno = EROFS;
        return ERROR;
    }
    if (path.empty()) {
        errno = EBUSY;
        return ERROR;
    }
    HostFd root(openRoot(volume));
    HostFd parent(root ? openParent(root.get(), path) : -1);
    if (!parent) {
        return ERROR;
    }
    const char* leaf = path.back().c_str();
    // Linux answers EISDIR when a directory is unlinked as a file; only then is it removed as a
    // directory, which fails unless it is empty.
    if (::unlinkat(parent.get(), leaf, 0) != 0 &&
        (errno != EISDIR || ::unlinkat(parent.get(), leaf, AT_REMOVEDIR) != 0)) {
        return ERROR;
    }
    markDirty(volume, parentOf(path));
    return OK;
}

STATUS hvClose(void* value)
{
    HostFile* file = &fileOf(value);
    HostVolume& volume = *file->volume;
    if (file->writable) {
        // Both steps happen under one lock, so a volume sync finds the file either still open or
        // already in dirty, never in neither.
        std::lock_guard<std::mutex> lock(volume.state->mutex);
        volume.state->openForWrite.erase(file);
        volume.state->dirty.insert(pathJoin(file->path));
    }
    if (file->dir != nullptr) {
        ::closedir(file->dir);
    }
    // The record is deleted whatever close returns, so the value is dead even after ERROR.
    int status = ::close(file->fd);
    delete file;
    return status == 0 ? OK : ERROR;
}

ssize_t hvRead(void* value, char* buffer, size_t maxBytes)
{
    HostFile& file = fileOf(value);
    if (file.isDir) {
        errno = EISDIR;
        return ERROR;
    }
    return ::read(file.fd, buffer, maxBytes);
}

// The bytes of every file of the volume, as a file system without holes
// counts them.
UINT64 bytesHeld(const HostVolume& volume)
{
    UINT64 held = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(volume.root(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) {
            held += it->file_size(error);
        }
    }
    return held;
}

// How much of a write of `bytes` at the file's position fits the volume.
size_t roomFor(const HostFile& file, size_t bytes)
{
    UINT64 capacity = file.volume->capacity != nullptr ? file.volume->capacity() : 0;
    struct stat st {};
    if (capacity == 0 || ::fstat(file.fd, &st) != 0) {
        return bytes;
    }
    // An appending write lands at the end of the file wherever the position is, so growth is
    // counted from there.
    bool appends = (::fcntl(file.fd, F_GETFL) & O_APPEND) != 0;
    off_t position = appends ? st.st_size : ::lseek(file.fd, 0, SEEK_CUR);
    UINT64 end = UINT64(position) + bytes;
    // Overwriting existing bytes takes no new room, which also spares the walk through the whole
    // volume.
    if (position < 0 || end <= UINT64(st.st_size)) {
        return bytes;
    }
    UINT64 held = bytesHeld(*file.volume);
    UINT64 free = held < capacity ? capacity - held : 0;
    // Growth counts from the old end, so a gap left by seeking past it uses room too. With
    // capacity 1000, 950 held and a file of 100 bytes, writing 100 at position 80 ends at 180:
    // growth is 80, 50 are free, 30 are over, and 70 bytes are let through.
    UINT64 growth = end - UINT64(st.st_size);
    UINT64 over = growth > free ? growth - free : 0;
    return over >= bytes ? 0 : bytes - size_t(over);
}

ssize_t hvWrite(void* value, const char* buffer, size_t nBytes)
{
    HostFile& file = fileOf(value);
    size_t room = roomFor(file, nBytes);
    // A write of zero bytes is not an error on a full volume and still reaches the host.
    if (room == 0 && nBytes > 0) {
        errno = ENOSPC;
        return ERROR;
    }
    return ::write(file.fd, buffer, room);
}

// A directory, or a descriptor without a position, reports 0 and OK. A position past the end also
// gives 0, and larger counts stop at INT_MAX.
int bytesUnread(const HostFile& file, int* count)
{
    struct stat st {};
    off_t position = ::lseek(file.fd, 0, SEEK_CUR);
    if (file.isDir || ::fstat(file.fd, &st) != 0 || position < 0) {
        *count = 0;
        return OK;
    }
    *count = static_cast<int>(std::min<off_t>(std::max<off_t>(st.st_size - position, 0), INT_MAX));
    return OK;
}

int position(const HostFile& file)
{
    off_t where = ::lseek(file.fd, 0, SEEK_CUR);
    // The result travels as an int, so a larger position fails instead of being cut to a wrong
    // number.
    if (where > INT32_MAX) {
        errno = EOVERFLOW;
        return ERROR;
    }
    return where < 0 ? ERROR : static_cast<int>(where);
}

int readEntry(HostFile& file, vx::DIR* dir)
{
    std::lock_guard<std::mutex> lock(file.dirMutex);
    if (!file.isDir) {
        errno = ENOTDIR;
        return ERROR;
    }
    if (file.dir == nullptr) {
        // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
        // file.fd stays open until hvClose.
        int copy = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
        file.dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (file.dir == nullptr) {
            if (copy >= 0) {
                ::close(copy);
            }
            return ERROR;
        }
    }
    // The caller's cookie says which entry comes next. If it is 3 while the stream stands at 7,
    // the stream is rewound, three entries are skipped, and the read below returns the fourth and
    // sets the cookie to 4. If the directory has fewer entries, the skipping stops early and the
    // read reports the end.
    if (dir->dd_cookie != file.dirIndex) {
        ::rewinddir(file.dir);
        for (file.dirIndex = 0; file.dirIndex < dir->dd_cookie && ::readdir(file.dir) != nullptr; ++file.dirIndex) {}
    }
    int savedErrno = errno;
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct ::dirent* entry = ::readdir(file.dir);
    if (entry == nullptr) {
        if (errno == 0) {
            errno = savedErrno; // the end of the directory is no error
        }
        return ERROR;
    }
    errno = savedErrno;
    dir->dd_cookie = ++file.dirIndex;
    snprintf(dir->dd_dirent.d_name, sizeof(dir->dd_dirent.d_name), "%s", entry->d_name);
    return OK;
}

int renameTo(HostFile& file, const char* newRest)
{
    HostVolume& volume = *file.volume;
    std::vector<std::string> target;
    if (newRest == nullptr) {
        errno = EINVAL;
        return ERROR;
    }
    if (!pathSplit(newRest, target)) {
        return ERROR;
    }
    if (volume.readOnly) {
        errno = EROFS;
        return ERROR;
    }
    if (file.path.empty() || target.empty()) {
        errno = EBUSY;
        return ERROR;
    }
    HostFd root(openRoot(volume));
    HostFd from(root ? openParent(root.get(), file.path) : -1);
    HostFd to(root ? openParent(root.get(), target) : -1);
    if (!from || !to || ::renameat(from.get(), file.path.back().c_str(), to.get(), target.back().c_str()) != 0) {
        return ERROR;
    }
    // A rename alters two directories, the one that loses the name and the one that gains it.
    markDirty(volume, parentOf(file.path));
    markDirty(volume, parentOf(target));
    // The descriptor follows the file by itself, but hvClose marks the file by this path and a
    // later rename starts from it.
    file.path = target;
    return OK;
}

int sync(HostFile& file)
{
    // hostVolumeSync sets up its own BlockedWait, so the one below covers only the flush of a
    // single file.
    if (file.isDir) {
        return hostVolumeSync(*file.volume);
    }
    BlockedWait blocked; // the device's write, which a task waits out asleep
    return ::fsync(file.fd) == 0 ? OK : ERROR;
}

int unmount(const HostVolume& volume)
{
    if (volume.unmount == nullptr) {
        errno = VX_ENOTSUP;
        return ERROR;
    }
    return volume.unmount();
}

int hvIoctl(void* value, int function, _Vx_ioctl_arg_t arg)
{
    HostFile& file = fileOf(value);
    switch (function) {
    case FIONREAD:
        return bytesUnread(file, reinterpret_cast<int*>(arg));
    case FIOSEEK:
        return ::lseek(file.fd, static_cast<off_t>(arg), SEEK_SET) < 0 ? ERROR : OK;
    case FIOWHERE:
        return position(file);
    case FIOSYNC:
    case FIOFLUSH:
        return sync(file);
    case FIOFSTATGET:
        return ::fstat(file.fd, reinterpret_cast<struct stat*>(arg)) == 0 ? OK : ERROR;
    case FIOREADDIR:
        return readEntry(file, reinterpret_cast<vx::DIR*>(arg));
    case FIORENAME:
        return renameTo(file, reinterpret_cast<const char*>(arg));
    case FIOTRUNC:
        if (!file.writable) {
            errno = file.volume->readOnly ? EROFS : EBADF;
            return ERROR;
        }
        return ::ftruncate(file.fd, static_cast<off_t>(arg)) == 0 ? OK : ERROR;
    case FIOUNMOUNT:
        return unmount(*file.volume);
    default:
        errno = VX_ENOTSUP;
        return ERROR;
    }
}

int hostVolumeDriver()
{
    // Installed once, at the first call from any thread. Every volume shares this number, which is
    // how hostFdOf recognises them.
    static const int drvNum = iosDrvInstall(hvCreate, hvRemove, hvOpen, hvClose, hvRead, hvWrite, hvIoctl);
    return drvNum;
}

} // namespace

STATUS hostVolumeAdd(HostVolume& volume, const char* name)
{
    // The state has to exist before iosDevAdd publishes the name, because an open may use it from
    // then on. Adding the same record again keeps its state.
    if (volume.state == nullptr) {
        volume.state = new HostVolumeState; // lives as long as the device record
    }
    return iosDevAdd(&volume.hdr, name, hostVolumeDriver());
}

STATUS hostVolumeSync(HostVolume& volume)
{
    // A task waits out the device's writes asleep: on a loaded host a sync
    // may take seconds that are no work of the task's core.
    BlockedWait blocked;
    STATUS status = OK;
    std::set<std::string> dirty;
    {
        // Held through the flushes so that hvClose cannot close a descriptor in use here. Writable
        // opens and closes, and markDirty, wait meanwhile.
        std::lock_guard<std::mutex> lock(volume.state->mutex);
        for (HostFile* file : volume.state->openForWrite) {
            if (::fsync(file->fd) != 0) {
                status = ERROR;
            }
        }
        // Takes the whole set at once; changes marked from here on belong to the next sync.
        dirty.swap(volume.state->dirty);
    }
    HostFd root(openRoot(volume));
    if (!root) {
        return ERROR;
    }
    for (const std::string& path : dirty) {
        HostFd fd(openBeneath(root.get(), path, O_RDONLY, 0));
        // A path that no longer opens, for instance because it was removed after being marked, is
        // passed over without failing the sync.
        if (fd && ::fsync(fd.get()) != 0) {
            status = ERROR;
        }
    }
    return status;
}

int hostFdOf(int fd)
{
    FD_ENTRY* entry = iosFdEntryGet(fd);
    if (entry == nullptr || entry->pDevHdr->drvNum != hostVolumeDriver()) {
        return -1;
    }
    // The descriptor still belongs to the HostFile: the caller must not close it, and it is good
    // only until the platform descriptor is closed.
    return fileOf(entry->value).fd;
}

} // namespace vx::detail
