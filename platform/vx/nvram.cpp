/*
 * Keeps the board's non-volatile memory in an image file in the state folder and maps its two
 * windows at their fixed addresses, so plain stores to that memory end up in the file. The first
 * call that needs the image attaches it: it opens the file, decides whether the old contents
 * survive this boot, and maps both windows. Later calls reuse that mapping until the state path
 * changes. One mutex guards attaching and the header's battery flag, while the mapped flag and the
 * generation can be read without it.
 */
#include "platform/vx/nvram.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vx/KnownMappings.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/scMemVal.h"

namespace vx {
namespace {

// The low window's bytes follow the header in the file and the high window's follow those, with no
// gap.
constexpr NvramImageHeader::Window kWindows[2] = {
    {UINT32(kJournalLowBase), kJournalLowSize, kNvramHeaderSize, 0},
    {UINT32(kJournalHighBase), kJournalHighSize, kNvramHeaderSize + kJournalLowSize, 0},
};
// The windows end exactly where the file does; touching a mapped page beyond a file's end would
// raise a bus error.
static_assert(kWindows[1].fileOffset + kWindows[1].size == kNvramImageSize);

struct Nvram {
    std::mutex mutex;
    std::string path; // the image mapped now
    int fd = -1;
    bool preserved = false;
    std::atomic<bool> mapped{false};
    std::atomic<unsigned> generation{0};
};

Nvram& nvram()
{
    static Nvram* n = new Nvram;
    return *n;
}

NvramImageHeader freshHeader()
{
    NvramImageHeader h{};
    h.magic = kNvramMagic;
    h.version = kNvramVersion;
    h.windowCount = 2;
    for (int i = 0; i < 2; ++i) {
        h.windows[i] = kWindows[i];
    }
    return h;
}

// Whether the image was made for this memory map.
bool matchesLayout(const NvramImageHeader& h, off_t fileSize)
{
    NvramImageHeader want = freshHeader();
    // The battery flag is state, not layout, so it is taken over from the image and cannot cause a
    // mismatch.
    want.batteryOn = h.batteryOn;
    return fileSize == off_t(kNvramImageSize) && memcmp(&h, &want, sizeof h) == 0;
}

// Empty memory with the battery off; the file's pages become holes.
bool format(int fd)
{
    NvramImageHeader h = freshHeader();
    // Cutting to zero first drops all old contents, and the final extension reads as zeros. If
    // this stops before the extension, the short file fails matchesLayout and the next boot
    // formats it again.
    return ftruncate(fd, 0) == 0 && pwrite(fd, &h, sizeof h, 0) == ssize_t(sizeof h) &&
           ftruncate(fd, kNvramImageSize) == 0;
}

// Set once by the board model, before any boot; constant-initialised, so
// it is in place whatever order the library's objects are built in.
bool (*gBatteryFitted)() = nullptr;

// With no query set, the battery counts as fitted.
bool batteryFitted() { return gBatteryFitted == nullptr || gBatteryFitted(); }

enum class Boot { Failed, Kept, Emptied };

// Brings the image into shape for this boot.
Boot prepare(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return Boot::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Boot::Failed;
    }
    NvramImageHeader h{};
    // A file that open has just created is empty, so it reads short here and is formatted.
    bool readable = pread(fd, &h, sizeof h, 0) == ssize_t(sizeof h);
    if (!readable || !matchesLayout(h, st.st_size)) {
        return format(fd) ? Boot::Emptied : Boot::Failed;
    }
    // Without a power cycle the contents stay whatever the battery flag says. After one they stay
    // only if the flag is on and a battery is fitted.
    if (platformConfig().powerCycled && !(h.batteryOn != 0 && batteryFitted())) {
        return format(fd) ? Boot::Emptied : Boot::Failed;
    }
    return Boot::Kept;
}

void unmapWindows()
{
    for (const auto& w : kWindows) {
        detail::knownMappingsRemove(detail::mapVirt(w.physBase), w.size);
        // Replaces the window with inaccessible memory instead of unmapping it, so the address
        // range stays reserved and no other mapping can land there.
        mmap(detail::mapVirt(w.physBase), w.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0);
    }
}

bool mapWindows(int fd)
{
    for (const auto& w : kWindows) {
        void* at = detail::mapVirt(w.physBase);
        if (mmap(at, w.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, w.fileOffset) == MAP_FAILED) {
            return false;
        }
        detail::knownMappingAdd(at, w.size, SC_PROT_READ | SC_PROT_WRITE);
        // Memory is touched a page at a time; reading ahead would only fill
        // the host's page cache with holes.
        madvise(at, w.size, MADV_RANDOM);
    }
    return true;
}

void detachLocked(Nvram& n)
{
    // Cleared before the windows go, so nvramMapped stops reporting them first.
    n.mapped = false;
    unmapWindows();
    if (n.fd >= 0) {
        close(n.fd);
    }
    n.fd = -1;
    n.path.clear();
    n.preserved = false;
}

bool attachLocked(Nvram& n)
{
    std::string path = statePath("nvram.img");
    if (n.mapped && path == n.path) {
        return true;
    }
    detachLocked(n);
    // The image must be a plain file inside the state folder, not a link.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    Boot boot = prepare(fd);
    if (boot == Boot::Failed || !mapWindows(fd)) {
        int saved = errno;
        // The first window may already be mapped when the second fails, so both are reset; errno
        // is saved because these calls can change it.
        unmapWindows();
        close(fd);
        errno = saved;
        return false;
    }
    n.fd = fd;
    n.path = path;
    n.preserved = boot == Boot::Kept;
    ++n.generation;
    // Set last, when the windows are usable and the generation is already new.
    n.mapped = true;
    return true;
}

} // namespace

STATUS nvramBatterySet(bool on)
{
    Nvram& n = nvram();
    std::lock_guard<std::mutex> lock(n.mutex);
    UINT32 flag = on ? 1 : 0;
    // Written through at once: a power cut right after must see it.
    bool written = attachLocked(n) &&
                   pwrite(n.fd, &flag, sizeof flag, offsetof(NvramImageHeader, batteryOn)) == ssize_t(sizeof flag);
    return written ? OK : ERROR;
}

bool nvramBatteryGet()
{
    Nvram& n = nvram();
    std::lock_guard<std::mutex> lock(n.mutex);
    UINT32 flag = 0;
    return attachLocked(n) &&
           pread(n.fd, &flag, sizeof flag, offsetof(NvramImageHeader, batteryOn)) == ssize_t(sizeof flag) && flag != 0;
}

bool nvramPreserved()
{
    Nvram& n = nvram();
    std::lock_guard<std::mutex> lock(n.mutex);
    // Tells what happened when the image was attached, which this call may itself do; switching
    // the battery later does not change the answer.
    return attachLocked(n) && n.preserved;
}

namespace detail {

bool nvramAttach()
{
    Nvram& n = nvram();
    std::lock_guard<std::mutex> lock(n.mutex);
    return attachLocked(n);
}

bool nvramContains(PHYS_ADDR phys, UINT64 size)
{
    for (const auto& w : kWindows) {
        // The whole range must lie in one window: 8 bytes starting 4 before a window's end are
        // refused here, yet count as an overlap below.
        if (phys >= w.physBase && phys + size <= UINT64(w.physBase) + w.size) {
            return true;
        }
    }
    return false;
}

bool nvramOverlaps(PHYS_ADDR phys, UINT64 size)
{
    for (const auto& w : kWindows) {
        if (phys < UINT64(w.physBase) + w.size && phys + size > w.physBase) {
            return true;
        }
    }
    return false;
}

// Does not attach the image, so it answers false until another call has done so.
bool nvramMapped(PHYS_ADDR phys, UINT64 size) { return nvram().mapped && nvramContains(phys, size); }

unsigned nvramGeneration() { return nvram().generation; }

void nvramBatteryFittedQuerySet(bool (*fitted)()) { gBatteryFitted = fitted; }

} // namespace detail
} // namespace vx
