/*
 * Keeps a sorted array of address ranges with their access bits and answers whether a range is
 * covered. knownMappingAdd and knownMappingsRemove build a Change, which holds the writer lock and
 * keeps the sequence odd until it is destroyed. knownMappingsCover walks the array without the
 * lock and believes its answer only when the sequence was even and has not moved. knownImageAdd
 * gathers a loaded image's segments and passes them through addSegment to knownMappingAdd.
 */
#include "platform/vx/KnownMappings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <vector>

#include "platform/vx/Futex.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/scMemVal.h"

namespace vx::detail {
namespace {

// Task stacks are most of the list; a mapping that finds it full is only
// checked the slower way.
constexpr int kCapacity = 2048;
// A reader that keeps meeting a change leaves the answer to the host.
constexpr int kReadAttempts = 64;
constexpr uintptr_t kPage = 4096;

struct Entry {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
    std::atomic<int> access{0};
};

// Entries in address order, none overlapping. Writers take the lock and make
// the sequence odd while they change the entries; readers take no lock and
// read again when the sequence moved meanwhile.
struct List {
    std::mutex writing;
    std::atomic<UINT32> sequence{0};
    std::atomic<int> count{0};
    Entry entries[kCapacity];
};

List& list()
{
    static List* l = new List; // outlives every thread
    return *l;
}

// One change of the entries. Inside a stop deferral, so that no task is
// stopped with the sequence odd.
class Change {
public:
    explicit Change(List& l) : mLock(l.writing), mList(l), mSequence(l.sequence.load(std::memory_order_relaxed))
    {
        mList.sequence.store(mSequence + 1, std::memory_order_relaxed);
        // Pairs with the acquire fence in knownMappingsCover: a reader that saw one of the new
        // entry values also sees the odd sequence, or a later one, and reads again.
        std::atomic_thread_fence(std::memory_order_release);
    }
    // Runs before mLock is destroyed, so the sequence is even again before another writer gets in.
    // A refused add moves it by two as well, which costs readers only another attempt.
    ~Change() { mList.sequence.store(mSequence + 2, std::memory_order_release); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    DeferredLock<std::mutex> mLock;
    List& mList;
    UINT32 mSequence;
};

// The sum is 64 bits wide so that, with 32-bit pointers, a mapping that reaches the top ends at
// 0x100000000 and not at 0.
uint64_t endOf(const Entry& e)
{
    return uint64_t(e.start.load(std::memory_order_relaxed)) + e.length.load(std::memory_order_relaxed);
}

void copyEntry(Entry& to, const Entry& from)
{
    to.start.store(from.start.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.length.store(from.length.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.access.store(from.access.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

// The first entry that starts above `address`, of the first `n`.
int firstAbove(const List& l, int n, uint64_t address)
{
    int low = 0;
    int high = n;
    while (low < high) {
        int middle = (low + high) / 2;
        // An equal start counts as below: with starts 0x1000 and 0x3000, address 0x3000 gives 2,
        // so the entry that may hold the address is at the result minus one.
        if (l.entries[middle].start.load(std::memory_order_relaxed) <= address) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Entries may change under this read; it ends either way, and the sequence
// tells the caller whether to believe it.
bool coveredAsRead(const List& l, uint64_t at, uint64_t end, int access)
{
    int n = l.count.load(std::memory_order_relaxed);
    // With entries [0x1000, 0x3000) and [0x3000, 0x4000), asking for [0x2000, 0x3800) starts at
    // entry 0, moves `at` to 0x3000 and succeeds in entry 1. An address below the first entry
    // gives -1 and skips the loop.
    for (int i = firstAbove(l, n, at) - 1; i >= 0 && i < n; ++i) {
        const Entry& e = l.entries[i];
        uint64_t start = e.start.load(std::memory_order_relaxed);
        uint64_t entryEnd = endOf(e);
        if (at < start || at >= entryEnd || (e.access.load(std::memory_order_relaxed) & access) != access) {
            return false;
        }
        if (entryEnd >= end) {
            return true;
        }
        at = entryEnd;
    }
    return false;
}

uintptr_t pageDown(uintptr_t address) { return address & ~(kPage - 1); }
uintptr_t pageUp(uintptr_t address) { return pageDown(address + kPage - 1); }

struct Piece {
    uintptr_t start;
    uintptr_t end;
    int access;
};

// The loader makes the relocation-read-only part of a writable segment
// read-only once it has relocated the image.
void addSegment(const Piece& segment, uintptr_t relroStart, uintptr_t relroEnd)
{
    // Without a read-only part both bounds are 0 and the segment is listed whole. Segment [0x3000,
    // 0x6000) with the part [0x3000, 0x4000) gives an empty first piece, a read-only page and a
    // writable [0x4000, 0x6000).
    uintptr_t roStart = std::max(segment.start, relroStart);
    uintptr_t roEnd = std::min(segment.end, relroEnd);
    if (roStart >= roEnd) {
        knownMappingAdd(reinterpret_cast<void*>(segment.start), segment.end - segment.start, segment.access);
        return;
    }
    const Piece pieces[] = {{segment.start, roStart, segment.access},
                            {roStart, roEnd, segment.access & ~SC_PROT_WRITE},
                            {roEnd, segment.end, segment.access}};
    for (const Piece& p : pieces) {
        if (p.start < p.end) {
            knownMappingAdd(reinterpret_cast<void*>(p.start), p.end - p.start, p.access);
        }
    }
}

struct ImageSearch {
    const link_map* image;
    std::vector<Piece> segments;
    uintptr_t relroStart = 0;
    uintptr_t relroEnd = 0;
};

// Returns 0 to let dl_iterate_phdr go on to the next image and 1 to end it at the right one.
// Segments are only gathered here, since the header that gives the read-only part may come after
// theirs.
int collectSegments(dl_phdr_info* info, size_t, void* data)
{
    auto& search = *static_cast<ImageSearch*>(data);
    if (info->dlpi_addr != search.image->l_addr || strcmp(info->dlpi_name, search.image->l_name) != 0) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_GNU_RELRO) {
            search.relroStart = pageDown(start);
            // Rounded down, so a last page shared with writable data stays listed as writable: an
            // end of 0x4100 gives 0x4000.
            search.relroEnd = pageDown(start + ph.p_memsz);
        }
        if (ph.p_type == PT_LOAD && ph.p_memsz > 0) {
            int access = ((ph.p_flags & PF_R) != 0 ? SC_PROT_READ : 0) | ((ph.p_flags & PF_W) != 0 ? SC_PROT_WRITE : 0);
            search.segments.push_back({pageDown(start), pageUp(start + ph.p_memsz), access});
        }
    }
    return 1;
}

} // namespace

bool knownMappingAdd(const void* start, size_t length, int access)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(start);
    if (length == 0 || uint64_t(first) + length > uint64_t(UINTPTR_MAX) + 1) {
        return false;
    }
    List& l = list();
    Change change(l);
    int n = l.count.load(std::memory_order_relaxed);
    int at = firstAbove(l, n, first);
    // The entry before starts at or below `first`, so a second mapping with the same start is
    // refused here; ranges that only touch are accepted.
    bool overlapsBefore = at > 0 && endOf(l.entries[at - 1]) > first;
    bool overlapsAfter = at < n && l.entries[at].start.load(std::memory_order_relaxed) - uint64_t(first) < length;
    if (n == kCapacity || overlapsBefore || overlapsAfter) {
        return false;
    }
    for (int i = n; i > at; --i) {
        copyEntry(l.entries[i], l.entries[i - 1]);
    }
    l.entries[at].start.store(first, std::memory_order_relaxed);
    l.entries[at].length.store(length, std::memory_order_relaxed);
    l.entries[at].access.store(access, std::memory_order_relaxed);
    l.count.store(n + 1, std::memory_order_relaxed);
    return true;
}

// Drops an overlapped entry whole, even when the range covers only part of it; pointers into the
// rest then miss the list. Those kept move down in order, which firstAbove's search relies on.
void knownMappingsRemove(const void* start, size_t length)
{
    uint64_t first = reinterpret_cast<uintptr_t>(start);
    uint64_t end = first + length;
    List& l = list();
    Change change(l);
    int n = l.count.load(std::memory_order_relaxed);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        const Entry& e = l.entries[i];
        bool overlaps = e.start.load(std::memory_order_relaxed) < end && endOf(e) > first;
        if (!overlaps) {
            if (kept != i) {
                copyEntry(l.entries[kept], e);
            }
            ++kept;
        }
    }
    l.count.store(kept, std::memory_order_relaxed);
}

bool knownMappingsCover(uintptr_t start, uint64_t end, int access)
{
    const List& l = list();
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        UINT32 before = l.sequence.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            cpuRelax();
            continue;
        }
        bool covered = coveredAsRead(l, start, end, access);
        // Keeps the entry reads before the second read of the sequence; without it a change made
        // meanwhile could go unnoticed.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (l.sequence.load(std::memory_order_relaxed) == before) {
            return covered;
        }
    }
    return false;
}

void knownImageAdd(void* handle)
{
    link_map* image = nullptr;
    if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &image) != 0 || image == nullptr) {
        return;
    }
    ImageSearch search{image, {}};
    dl_iterate_phdr(collectSegments, &search);
    for (const Piece& segment : search.segments) {
        addSegment(segment, search.relroStart, search.relroEnd);
    }
}

} // namespace vx::detail
