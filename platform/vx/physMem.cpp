#include "platform/vx/physMem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/vx/KnownMappings.h"
#include "platform/vx/nvram.h"
#include "platform/vx/scMemVal.h"

namespace vx {
namespace {

#ifdef ZELKO_SANITIZE
// AddressSanitizer's shadow ends here; above it, up to the top of RAM, the
// physical range is kept free of host mappings.
constexpr PHYS_ADDR kSanitizerShadowEnd = 0x40000000;
#endif

void reserveOrDie(PHYS_ADDR start, PHYS_ADDR end, const char* what)
{
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
    size_t size = static_cast<size_t>(end - start);
    void* got = mmap(want, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == want) {
        return;
    }
    fprintf(stderr, "platform: cannot reserve %s at 0x%08llx-0x%08llx: %s\n", what,
            static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
            got == MAP_FAILED ? strerror(errno) : "the host put it elsewhere");
    abort();
}

// Runs as the platform library loads, before the constructors of the
// program that uses it, while the range is still free.
__attribute__((constructor(101))) void reserveMap()
{
    reserveOrDie(kMapBase + kMapVirtOffset, kRamTop + kMapVirtOffset, "the RAM map");
#ifdef ZELKO_SANITIZE
    reserveOrDie(kSanitizerShadowEnd, kRamTop, "the physical RAM range");
#endif
}

// A stretch of memory keyed by its physical start.
struct Range {
    UINT32 size;
    char* virt;
};
using Ranges = std::map<PHYS_ADDR, Range>;

struct PhysMem {
    std::mutex mutex; // serialises the changes below
    UINT32 lastCommit = 0;
    Ranges devices; // regions outside RAM
    Ranges pool;    // the RAM page pool
};

PhysMem& physMem()
{
    static PhysMem* p = new PhysMem;
    return *p;
}

constexpr UINT32 kMapPages = kMapSize / kVmPageSize;

// The commit of ordinary RAM that each page of the map belongs to, 0 for
// none. Every address a driver translates and every buffer an engine
// reaches is looked up here, so lookups take no lock. A commit's pages are
// contiguous and its number is never given again: a range lies inside one
// commit when its first and last pages carry the same number.
std::atomic<UINT32> gPageCommit[kMapPages];
// Device regions, so that a lookup outside the map takes the lock only
// while there are any.
std::atomic<unsigned> gDeviceCount{0};

UINT32 commitAt(UINT64 phys)
{
    if (phys < kMapBase || phys >= kRamTop) {
        return 0;
    }
    return gPageCommit[(phys - kMapBase) / kVmPageSize].load(std::memory_order_acquire);
}

void setCommit(PHYS_ADDR phys, UINT32 size, UINT32 commit)
{
    UINT64 first = (phys - kMapBase) / kVmPageSize;
    for (UINT64 page = first; page < first + size / kVmPageSize; ++page) {
        gPageCommit[page].store(commit, std::memory_order_release);
    }
}

// Inside one commit; a range of no bytes may also lie at a commit's end.
bool committed(PHYS_ADDR phys, UINT64 size)
{
    if (size == 0) {
        return commitAt(phys) != 0 || commitAt(phys - 1) != 0;
    }
    UINT32 commit = commitAt(phys);
    return commit != 0 && commitAt(phys + size - 1) == commit;
}

// The range that holds all of [start, start + size), or end().
Ranges::const_iterator holding(const Ranges& ranges, UINT64 start, UINT64 size)
{
    auto it = ranges.upper_bound(start);
    if (it == ranges.begin()) {
        return ranges.end();
    }
    --it;
    return start + size <= it->first + it->second.size ? it : ranges.end();
}

bool overlapsAny(const Ranges& ranges, UINT64 start, UINT64 size)
{
    auto next = ranges.lower_bound(start);
    if (next != ranges.end() && next->first < start + size) {
        return true;
    }
    return next != ranges.begin() && std::prev(next)->first + std::prev(next)->second.size > start;
}

// The journal memory is never committed RAM: it is asked about only when
// no commit holds the range.
bool ramReachable(PHYS_ADDR phys, UINT64 size) { return committed(phys, size) || detail::nvramMapped(phys, size); }

bool inMapVirt(UINT64 virt, UINT64 size)
{
    return virt >= kMapBase + kMapVirtOffset && virt + size <= kRamTop + kMapVirtOffset;
}

// Whether every page of a host range is mapped at all. An asynchronous
// msync only looks the range up among the host's mappings (it fails where
// any page is not mapped): cheaper than asking about each page's residence.
bool hostMapped(uintptr_t start, UINT64 size)
{
    uintptr_t first = start & ~uintptr_t(kVmPageSize - 1);
    UINT64 end = UINT64(start) + (size == 0 ? 1 : size);
    if (end > UINT64(UINTPTR_MAX) + 1) {
        return false;
    }
    if (detail::platformKeepsMapped(start, end, SC_PROT_READ)) {
        return true;
    }
    return msync(reinterpret_cast<void*>(first), static_cast<size_t>(end - first), MS_ASYNC) == 0;
}

char* mapPages(PHYS_ADDR phys, UINT32 size, int prot)
{
    void* at = detail::mapVirt(phys);
    void* got = mmap(at, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    return got == MAP_FAILED ? nullptr : static_cast<char*>(got);
}

// The physical address of a virtual one inside a device region.
bool deviceTranslate(VIRT_ADDR virtualAddr, PHYS_ADDR& physicalAddr)
{
    if (gDeviceCount.load(std::memory_order_acquire) == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(physMem().mutex);
    for (const auto& [phys, device] : physMem().devices) {
        uintptr_t base = reinterpret_cast<uintptr_t>(device.virt);
        if (virtualAddr >= base && virtualAddr - base < device.size) {
            physicalAddr = phys + (virtualAddr - base);
            return true;
        }
    }
    return false;
}

// Host memory of a device region at a physical address outside the map.
void* deviceMemory(PHYS_ADDR phys, UINT32 size)
{
    if (gDeviceCount.load(std::memory_order_acquire) == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(physMem().mutex);
    const Ranges& devices = physMem().devices;
    auto it = holding(devices, phys, size);
    return it == devices.end() ? nullptr : it->second.virt + (phys - it->first);
}

} // namespace

STATUS vmTranslate(VM_CONTEXT_ID, VIRT_ADDR virtualAddr, PHYS_ADDR* physicalAddr)
{
    if (physicalAddr == nullptr) {
        errno = S_objLib_OBJ_INVALID_ARGUMENT;
        return ERROR;
    }
    if (inMapVirt(virtualAddr, 1)) {
        PHYS_ADDR phys = virtualAddr - kMapVirtOffset;
        if (!ramReachable(phys, 1)) {
            errno = S_vmLib_NOT_MAPPED;
            return ERROR;
        }
        *physicalAddr = phys;
        return OK;
    }
    if (deviceTranslate(virtualAddr, *physicalAddr)) {
        return OK;
    }
    if (detail::inMap(virtualAddr, 1) || !hostMapped(virtualAddr, 1)) {
        errno = S_vmLib_NOT_MAPPED;
        return ERROR;
    }
    *physicalAddr = virtualAddr;
    return OK;
}

STATUS vmPageOptimize(VM_CONTEXT_ID, VIRT_ADDR virtAddr, UINT32 len)
{
    std::lock_guard<std::mutex> lock(physMem().mutex);
    if (len == 0 || !inMapVirt(virtAddr, len) || !committed(virtAddr - kMapVirtOffset, len)) {
        errno = S_vmLib_NOT_MAPPED;
        return ERROR;
    }
    constexpr uintptr_t kLargeMask = kVmLargePageSize - 1;
    uintptr_t first = (virtAddr + kLargeMask) & ~kLargeMask;
    uintptr_t end = (virtAddr + len) & ~kLargeMask;
    if (first < end) {
        // A host without large pages keeps small ones: the memory is the same.
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
    return OK;
}

STATUS pgPoolRamAdd(PHYS_ADDR physAddr, UINT32 size)
{
    if (size == 0 || physAddr % kVmPageSize != 0 || size % kVmPageSize != 0 || physAddr + size > kRamTop) {
        errno = S_pgPoolLib_INVALID_RANGE;
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(physMem().mutex);
    Ranges& pool = physMem().pool;
    if (overlapsAny(pool, physAddr, size)) {
        errno = S_pgPoolLib_PAGES_IN_POOL;
        return ERROR;
    }
    pool.emplace(physAddr, Range{size, nullptr});
    return OK;
}

void* physToVirt(PHYS_ADDR phys, UINT32 size)
{
    if (detail::inMap(phys, size)) {
        return ramReachable(phys, size) ? detail::mapVirt(phys) : nullptr;
    }
    return deviceMemory(phys, size);
}

void* dmaAddrToVirt(UINT32 busAddr, UINT32 size)
{
    if (kMapVirtOffset != 0 && inMapVirt(busAddr, size)) {
        return ramReachable(busAddr - kMapVirtOffset, size) ? reinterpret_cast<void*>(busAddr) : nullptr;
    }
    if (void* memory = physToVirt(busAddr, size)) {
        return memory;
    }
    if (detail::inMap(busAddr, 1) || !hostMapped(busAddr, size)) {
        return nullptr;
    }
    return reinterpret_cast<void*>(busAddr);
}

STATUS dmaCopy(UINT32 dstBusAddr, UINT32 srcBusAddr, UINT32 size)
{
    void* dst = dmaAddrToVirt(dstBusAddr, size);
    const void* src = dmaAddrToVirt(srcBusAddr, size);
    if (dst == nullptr || src == nullptr) {
        errno = S_vmLib_NOT_MAPPED;
        return ERROR;
    }
    memmove(dst, src, size);
    return OK;
}

namespace detail {

bool physRamCommit(PHYS_ADDR phys, UINT32 size)
{
    std::lock_guard<std::mutex> lock(physMem().mutex);
    char* virt = mapPages(phys, size, PROT_READ | PROT_WRITE);
    if (virt == nullptr) {
        return false;
    }
    knownMappingAdd(virt, size, SC_PROT_READ | SC_PROT_WRITE);
    setCommit(phys, size, ++physMem().lastCommit);
    return true;
}

void physRamRelease(PHYS_ADDR phys, UINT32 size)
{
    std::lock_guard<std::mutex> lock(physMem().mutex);
    setCommit(phys, size, 0);
    knownMappingsRemove(detail::mapVirt(phys), size);
    // Replacing the pages frees them; the range stays reserved.
    mapPages(phys, size, PROT_NONE);
}

char* physDeviceMap(PHYS_ADDR phys, UINT32 size)
{
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void* got = MAP_FAILED;
    if (phys + size <= UINT64(UINTPTR_MAX) + 1) {
        void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(phys));
        got = mmap(want, size, PROT_READ | PROT_WRITE, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
        if (got != MAP_FAILED && got != want) {
            munmap(got, size);
            got = MAP_FAILED;
        }
    }
    if (got == MAP_FAILED) {
        got = mmap(nullptr, size, PROT_READ | PROT_WRITE, kFlags, -1, 0);
    }
    if (got == MAP_FAILED) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(physMem().mutex);
    knownMappingAdd(got, size, SC_PROT_READ | SC_PROT_WRITE);
    physMem().devices[phys] = Range{size, static_cast<char*>(got)};
    gDeviceCount.store(physMem().devices.size(), std::memory_order_release);
    return static_cast<char*>(got);
}

void physDeviceUnmap(PHYS_ADDR phys)
{
    std::lock_guard<std::mutex> lock(physMem().mutex);
    auto it = physMem().devices.find(phys);
    if (it == physMem().devices.end()) {
        return;
    }
    knownMappingsRemove(it->second.virt, it->second.size);
    munmap(it->second.virt, it->second.size);
    physMem().devices.erase(it);
    gDeviceCount.store(physMem().devices.size(), std::memory_order_release);
}

} // namespace detail
} // namespace vx
