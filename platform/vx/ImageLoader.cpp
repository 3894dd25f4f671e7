#include "platform/vx/ImageLoader.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/vx/HostVolume.h"
#include "platform/vx/KnownMappings.h"
#include "platform/vx/ioLib.h"

namespace vx::detail {
namespace {

// The loader's message for the last failure on this thread. The second
// call frees the thread's record of it: left to the thread's end, the
// record can be caught unreferenced by the leak checker while the thread
// ends.
std::string takeLoaderError()
{
    const char* message = dlerror();
    std::string error = message != nullptr ? message : "unknown loader error";
    (void)dlerror();
    return error;
}

constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

bool copyFile(int from, int to)
{
    // On the heap: the loading task may have a small stack.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n <= 0) {
            return n == 0;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                return false;
            }
            done += w;
        }
    }
}

// The loader knows a file by name and identity, so a second process from the
// same file needs a copy of its own.
void* loadCopy(const std::string& hostPath, std::string& error)
{
    int source = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    int copy = memfd_create("rtpImage", MFD_CLOEXEC);
    bool copied = source >= 0 && copy >= 0 && copyFile(source, copy);
    if (source >= 0) {
        ::close(source);
    }
    if (!copied) {
        error = std::string("cannot copy the image: ") + strerror(errno);
        if (copy >= 0) {
            ::close(copy);
        }
        return nullptr;
    }
    // The descriptor stays open: its number named this copy, and a reused
    // number would make the loader hand out this copy again.
    std::string name = "/proc/self/fd/" + std::to_string(copy);
    void* handle = dlopen(name.c_str(), kLoadFlags);
    if (handle == nullptr) {
        error = takeLoaderError();
        ::close(copy);
    }
    return handle;
}

} // namespace

bool imageHostPath(const char* path, std::string& hostPath)
{
    // The I/O system decides which names exist and keeps them inside their
    // volumes; the loader only needs the host file behind the descriptor.
    int fd = vx::open(path, O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    int hostFd = hostFdOf(fd);
    struct stat st {};
    bool regular = hostFd >= 0 && ::fstat(hostFd, &st) == 0 && S_ISREG(st.st_mode);
    char real[PATH_MAX];
    ssize_t n = regular ? readlink(("/proc/self/fd/" + std::to_string(hostFd)).c_str(), real, sizeof(real) - 1) : -1;
    vx::close(fd);
    if (n <= 0) {
        return false;
    }
    hostPath.assign(real, static_cast<size_t>(n));
    return true;
}

namespace {

void* loadOnce(const std::string& hostPath, std::string& error)
{
    if (void* loaded = dlopen(hostPath.c_str(), kLoadFlags | RTLD_NOLOAD)) {
        dlclose(loaded);
        return loadCopy(hostPath, error);
    }
    void* handle = dlopen(hostPath.c_str(), kLoadFlags);
    if (handle == nullptr) {
        error = takeLoaderError();
    }
    return handle;
}

} // namespace

void* imageSymbol(void* handle, const char* name)
{
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        (void)takeLoaderError(); // the thread's record of the miss goes now
    }
    return symbol;
}

void* imageLoad(const std::string& hostPath, std::string& error)
{
    static std::mutex* loading = new std::mutex;
    std::lock_guard<std::mutex> lock(*loading);
    void* handle = loadOnce(hostPath, error);
    // Never unloaded, so its segments stay as the loader left them.
    knownImageAdd(handle);
    return handle;
}

} // namespace vx::detail
