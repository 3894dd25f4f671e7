#include "platform/vx/ImageLoader.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/vx/platformConfig.h"

namespace vx::detail {
namespace {

constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Splits "/romfs/a/b" into the host folder and "a/b".
bool splitRoot(const std::string& path, std::string& folder, std::string& rest)
{
    if (startsWith(path, "/romfs/")) {
        folder = platformConfig().romfsDir;
        rest = path.substr(7);
        return true;
    }
    if (startsWith(path, "/bd0/")) {
        folder = statePath("bd0");
        rest = path.substr(5);
        return true;
    }
    return false;
}

bool hasDotDot(const std::string& rest)
{
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        if (rest.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string realPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : "";
    free(real);
    return result;
}

bool copyFile(int from, int to)
{
    // On the heap: the loading task may have a small stack.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n <= 0) {
            return n == 0;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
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
    int source = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    int copy = memfd_create("rtpImage", MFD_CLOEXEC);
    bool copied = source >= 0 && copy >= 0 && copyFile(source, copy);
    if (source >= 0) {
        close(source);
    }
    if (!copied) {
        error = std::string("cannot copy the image: ") + strerror(errno);
        if (copy >= 0) {
            close(copy);
        }
        return nullptr;
    }
    // The descriptor stays open: its number named this copy, and a reused
    // number would make the loader hand out this copy again.
    std::string name = "/proc/self/fd/" + std::to_string(copy);
    void* handle = dlopen(name.c_str(), kLoadFlags);
    if (handle == nullptr) {
        error = dlerror();
        close(copy);
    }
    return handle;
}

} // namespace

bool imageHostPath(const char* path, std::string& hostPath)
{
    std::string folder;
    std::string rest;
    if (path == nullptr || !splitRoot(path, folder, rest) || hasDotDot(rest)) {
        return false;
    }
    std::string root = realPath(folder);
    std::string real = realPath(folder + "/" + rest);
    struct stat st {};
    if (root.empty() || real.empty() || !startsWith(real, root + "/") || stat(real.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return false;
    }
    hostPath = real;
    return true;
}

void* imageLoad(const std::string& hostPath, std::string& error)
{
    static std::mutex* loading = new std::mutex;
    std::lock_guard<std::mutex> lock(*loading);
    if (void* loaded = dlopen(hostPath.c_str(), kLoadFlags | RTLD_NOLOAD)) {
        dlclose(loaded);
        return loadCopy(hostPath, error);
    }
    void* handle = dlopen(hostPath.c_str(), kLoadFlags);
    if (handle == nullptr) {
        error = dlerror();
    }
    return handle;
}

} // namespace vx::detail
