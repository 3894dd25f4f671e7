/*
 * Checks the simulated physical memory: where regions are mapped, how virtual, physical and 32-bit
 * bus addresses turn into one another, and what the memory costs the host. Tests create regions,
 * then compare the platform's answers with the host's own records in /proc/self/maps, smaps and
 * mincore. A region's physical address and its pointer differ by kMapVirtOffset alone, which the
 * address checks rest on. A region is deleted before its place is used again within a test, and
 * the page pool outlives a test, so its test moves to new pages on each run.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/vx/KnownMappings.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/scMemVal.h"
#include "platform/vx/sdLib.h"
#include "tests/platform/vx/MemoryTestSupport.h"

namespace {

using memtest::Child;
using memtest::childRole;
using namespace vx;

constexpr PHYS_ADDR kJ1 = kJournalHighBase + 0x100000;
constexpr PHYS_ADDR kRam = 0x40000000; // ordinary RAM among the carved regions

class PhysMem : public memtest::MemoryTest {};

// Whether host mappings cover [start, end) without a gap.
bool coveredByMappings(UINT64 start, UINT64 end)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    UINT64 reached = start;
    while (std::getline(maps, line) && reached < end) {
        UINT64 from = 0;
        UINT64 to = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> from >> dash >> to;
        if (from <= reached && to > reached) {
            reached = to;
        }
    }
    return reached >= end;
}

// start must lie on a page boundary, as mincore demands, and size should be whole pages, since the
// vector gets one byte for each full page.
size_t residentPages(const void* start, size_t size)
{
    std::vector<unsigned char> pages(size / kVmPageSize);
    if (mincore(const_cast<void*>(start), size, pages.data()) != 0) {
        ADD_FAILURE() << "mincore: " << strerror(errno);
        return 0;
    }
    size_t resident = 0;
    for (unsigned char p : pages) {
        resident += p & 1;
    }
    return resident;
}

// The range runs from the lowest physical number to the highest mapped address, so with a nonzero
// kMapVirtOffset it takes in both views of the memory.
bool outsideMap(const void* p)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    return a < kMapBase || a >= kRamTop + kMapVirtOffset;
}

TEST_F(PhysMem, MapIsReservedAtItsFixedRangeClearOfTheProgramAndItsHeap)
{
    EXPECT_TRUE(coveredByMappings(kMapBase + kMapVirtOffset, kRamTop + kMapVirtOffset));
    // The physical numbers are never host pointers either.
    EXPECT_TRUE(coveredByMappings(kMapBase, kRamTop));

    static int inTheImage = 0;
    auto small = std::make_unique<char[]>(64);
    // 64 MiB is above the size at which glibc turns to mmap, so the large block tests another
    // placement than the small one.
    auto large = std::make_unique<char[]>(64 << 20);
    EXPECT_TRUE(outsideMap(&inTheImage));
    EXPECT_TRUE(outsideMap(small.get()));
    EXPECT_TRUE(outsideMap(large.get()));
}

TEST_F(PhysMem, RegionAtAPhysicalAddressHasThatAddressAsItsVirtualAddress)
{
    for (PHYS_ADDR phys : {kRam, kJ1, kSharedRegionsBase}) {
        SCOPED_TRACE(phys);
        void* virt = nullptr;
        SD_ID id = sdCreate("/placed", SD_LINGER, 0x10000, phys, SD_ATTR_RW, &virt);
        ASSERT_NE(id, nullptr) << errno;
        // kMapVirtOffset is 0 but in the sanitizer build.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(virt), phys + kMapVirtOffset);

        PHYS_ADDR translated = 0;
        ASSERT_EQ(vmTranslate(nullptr, reinterpret_cast<VIRT_ADDR>(virt) + 0x1234, &translated), OK);
        EXPECT_EQ(translated, phys + 0x1234);
        EXPECT_EQ(physToVirt(phys + 0x1234, 16), static_cast<char*>(virt) + 0x1234);
        EXPECT_EQ(sdDelete(id, 0), OK);
    }
}

TEST_F(PhysMem, RegionsLieAtTheSameAddressesAfterARestart)
{
    struct Spec {
        const char* name;
        UINT32 size;
        PHYS_ADDR phys;
    };
    // The last two entries give 0 instead of a place, so their addresses come from the platform;
    // both processes create the four in the same order.
    const Spec specs[] = {
        {"/SHJ1", 0x20000000, kJ1},
        {"/mgmtpool", 0x8000, 0x31CD6000},
        {"/usbCmdResp", 0x2000, 0},
        {"/usbSgList", 0x1044, 0},
    };
    auto placeAll = [&] {
        std::ostringstream out;
        for (const Spec& s : specs) {
            SD_ID id = create(s.name, s.size, s.phys);
            SD_DESC desc{};
            EXPECT_EQ(sdInfoGet(id, &desc), OK) << s.name;
            out << std::hex << desc.virtAddr << " ";
        }
        return out.str();
    };
    if (childRole() == "restart") {
        memtest::report(placeAll());
        return;
    }

    std::string here = placeAll();
    Child restarted("restart", mState);
    // The child builds its regions while the parent still holds its own, and the two lists of
    // addresses must match as text.
    EXPECT_EQ(restarted.nextLine(), here);
    EXPECT_EQ(restarted.wait(), 0);
}

TEST_F(PhysMem, TranslationFailsWhereNothingIsMapped)
{
    PHYS_ADDR phys = 0;
    auto virtOf = [](PHYS_ADDR p) { return reinterpret_cast<VIRT_ADDR>(detail::mapVirt(p)); };

    errno = 0;
    EXPECT_EQ(vmTranslate(nullptr, virtOf(kRam), &phys), ERROR);
    EXPECT_EQ(errno, S_vmLib_NOT_MAPPED);

    SD_ID id = create("/transient", 0x4000, kRam);
    ASSERT_NE(id, nullptr);
    // 0x3FFF is the last byte of the 0x4000-byte region and 0x4000 the first one past it.
    EXPECT_EQ(vmTranslate(nullptr, virtOf(kRam) + 0x3FFF, &phys), OK);
    EXPECT_EQ(vmTranslate(nullptr, virtOf(kRam) + 0x4000, &phys), ERROR);
    ASSERT_EQ(sdDelete(id, 0), OK);
    mRegions.clear();
    EXPECT_EQ(vmTranslate(nullptr, virtOf(kRam), &phys), ERROR);

    // The kernel's own memory is mapped one to one.
    auto heap = std::make_unique<int>(7);
    ASSERT_EQ(vmTranslate(nullptr, reinterpret_cast<VIRT_ADDR>(heap.get()), &phys), OK);
    EXPECT_EQ(phys, reinterpret_cast<VIRT_ADDR>(heap.get()));
}

TEST_F(PhysMem, PagePoolRefusesARangeAddedBefore)
{
    // The pool lasts as long as the process: each run takes fresh pages.
    static PHYS_ADDR base = 0x50000000;
    base += 0x100000;
    ASSERT_EQ(pgPoolRamAdd(base, 0x4000), OK);

    // The order matters. The second and third ranges partly overlap the pool and must be refused
    // whole: the fourth and fifth then add the very pages, base + 0x4000 and base - 0x1000, that
    // those refusals named. Next come a size and an address off the page grid, an empty range, and
    // one that runs 0x1000 past kRamTop.
    struct Case {
        PHYS_ADDR phys;
        UINT32 size;
        int error; // 0: accepted
    } cases[] = {
        {base, 0x4000, S_pgPoolLib_PAGES_IN_POOL},
        {base + 0x3000, 0x2000, S_pgPoolLib_PAGES_IN_POOL},
        {base - 0x1000, 0x2000, S_pgPoolLib_PAGES_IN_POOL},
        {base + 0x4000, 0x1000, 0},
        {base - 0x1000, 0x1000, 0},
        {base + 0x10000, 0x800, S_pgPoolLib_INVALID_RANGE},
        {base + 0x10800, 0x1000, S_pgPoolLib_INVALID_RANGE},
        {base + 0x20000, 0, S_pgPoolLib_INVALID_RANGE},
        {kRamTop - 0x1000, 0x2000, S_pgPoolLib_INVALID_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.phys << "+" << c.size);
        errno = 0;
        STATUS status = pgPoolRamAdd(c.phys, c.size);
        EXPECT_EQ(status, c.error == 0 ? OK : ERROR);
        EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(S_pgPoolLib_PAGES_IN_POOL, 0xB40009);
}

TEST_F(PhysMem, RegionMemoryCostsNothingUntilTouched)
{
    constexpr UINT32 k512MiB = 0x20000000;
    for (PHYS_ADDR phys : {kSharedRegionsBase + kAmitSize, kJ1}) {
        SCOPED_TRACE(phys);
        void* virt = nullptr;
        SD_ID id = sdCreate("/big", SD_LINGER, k512MiB, phys, SD_ATTR_RW, &virt);
        ASSERT_NE(id, nullptr) << errno;
        // volatile keeps the compiler from dropping these stores, which are the only touches to be
        // counted.
        auto* bytes = static_cast<volatile char*>(virt);
        EXPECT_EQ(residentPages(virt, k512MiB), 0u);
        bytes[0] = 1;
        bytes[k512MiB / 2] = 2;
        bytes[k512MiB - 1] = 3;
        // 512 MiB is 131072 pages of 4 KiB, and the three written ones alone are resident.
        EXPECT_EQ(residentPages(virt, k512MiB), 3u);
        EXPECT_EQ(sdDelete(id, 0), OK);
    }
    struct stat st {};
    ASSERT_EQ(stat(path("nvram.img").c_str(), &st), 0);
    // st_blocks counts 512-byte units, so this bounds the disk space really used: the journal file
    // stays sparse although its length is that of the full image.
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

// The host mapping that holds `addr`: its range, and whether it is to be
// backed by large pages.
struct HostMapping {
    UINT64 from = 0;
    UINT64 to = 0;
    bool largePages = false;
};

HostMapping hostMappingAt(const void* addr)
{
    const auto at = reinterpret_cast<uintptr_t>(addr);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    HostMapping mapping;
    bool inside = false;
    while (std::getline(smaps, line)) {
        UINT64 from = 0;
        UINT64 to = 0;
        char dash = 0;
        // Header lines read as from-to; detail lines fail in the parsing or on the dash.
        // "Anonymous:" gives 0xA, then 'n' as the dash, and stops at 'o'.
        if (std::istringstream(line) >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            if (inside) {
                mapping = {from, to, false};
            }
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            // The flags are separate two-letter words, hg marking memory advised to use large
            // pages; the added space lets it match at the end of the line too.
            mapping.largePages = (line + " ").find(" hg ") != std::string::npos;
            return mapping;
        }
    }
    ADD_FAILURE() << "no host mapping at " << addr;
    return mapping;
}

TEST_F(PhysMem, LargePagesMapTheWholeLargePagesOfARegionUntilItEnds)
{
    if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) {
        GTEST_SKIP() << "the host has no large pages";
    }
    // 1 MiB before the first large page, two large pages, 0.5 MiB after.
    constexpr PHYS_ADDR kPlace = kRam + 0x100000;
    // With 2 MiB large pages this is 0x580000 bytes, from 0x40100000 to 0x40680000, and the whole
    // large pages inside are 0x40200000 to 0x40600000.
    constexpr UINT32 kSize = 0x100000 + 2 * kVmLargePageSize + 0x80000;
    void* virt = nullptr;
    SD_ID id = create("/streamed", kSize, kPlace, &virt);
    ASSERT_NE(id, nullptr);
    auto* bytes = static_cast<char*>(virt);
    const auto base = reinterpret_cast<VIRT_ADDR>(virt);

    for (UINT32 len : {0u, kSize + 1}) {
        errno = 0;
        EXPECT_EQ(vmPageOptimize(nullptr, base, len), ERROR) << len;
        EXPECT_EQ(errno, S_vmLib_NOT_MAPPED) << len;
    }
    EXPECT_EQ(vmPageOptimize(nullptr, reinterpret_cast<VIRT_ADDR>(detail::mapVirt(kRam)), 0x1000), ERROR);

    ASSERT_EQ(vmPageOptimize(nullptr, base, kSize), OK);
    const HostMapping large = hostMappingAt(bytes + 0x100000);
    EXPECT_TRUE(large.largePages);
    // Advice on part of a mapping splits it, so the exact bounds show that the partial pages at
    // both ends were left out.
    EXPECT_EQ(large.from, base + 0x100000);
    EXPECT_EQ(large.to, base + 0x100000 + 2 * kVmLargePageSize);
    EXPECT_FALSE(hostMappingAt(bytes).largePages);
    EXPECT_FALSE(hostMappingAt(bytes + kSize - 1).largePages);
    // The advice alone takes no memory; the memory is the region's as before.
    EXPECT_EQ(residentPages(virt, kSize), 0u);
    size_t unclean = 0;
    size_t lost = 0;
    for (UINT32 at = 0; at < kSize; at += kVmPageSize) {
        unclean += bytes[at] != 0;
        // Each page gets its number cut to a byte, so page 0x101 holds 1. Checking in a second
        // pass, after all the writes, also shows a page that a later write disturbed.
        bytes[at] = static_cast<char>(at >> 12);
    }
    for (UINT32 at = 0; at < kSize; at += kVmPageSize) {
        lost += bytes[at] != static_cast<char>(at >> 12);
    }
    EXPECT_EQ(unclean, 0u);
    EXPECT_EQ(lost, 0u);
    PHYS_ADDR phys = 0;
    ASSERT_EQ(vmTranslate(nullptr, base + 0x100000 + kVmLargePageSize, &phys), OK);
    EXPECT_EQ(phys, kPlace + 0x100000 + kVmLargePageSize);

    // The next region there has small pages again, and costs nothing until touched.
    ASSERT_EQ(sdDelete(id, 0), OK);
    mRegions.clear();
    ASSERT_NE(create("/after", kSize, kPlace, &virt), nullptr);
    EXPECT_FALSE(hostMappingAt(static_cast<char*>(virt) + 0x100000).largePages);
    static_cast<volatile char*>(virt)[0x100000] = 1;
    // A 2 MiB page would bring in 512 small ones at this single write.
    EXPECT_EQ(residentPages(virt, kSize), 1u);
}

TEST_F(PhysMem, DmaReachesRegionMemoryByPhysicalOrUnconvertedAddress)
{
    SD_ID id = create("/dma", 0x2000, kRam);
    ASSERT_NE(id, nullptr);
    char* region = detail::mapVirt(kRam);
    // A bus address has 32 bits, so a raw 64-bit pointer arrives with its upper half cut off.
    auto virtBus = static_cast<UINT32>(reinterpret_cast<uintptr_t>(region));

    EXPECT_EQ(dmaAddrToVirt(UINT32(kRam), 0x2000), region);
    EXPECT_EQ(dmaAddrToVirt(virtBus + 0x10, 0x100), region + 0x10);
    EXPECT_EQ(dmaAddrToVirt(UINT32(kRam), 0x2001), nullptr);
    EXPECT_EQ(dmaAddrToVirt(UINT32(kRam) + 0x10000, 4), nullptr);

    // Host data in, through an unconverted pointer; out again by physical address.
    char host[32] = "written by the disk";
    auto hostBus = static_cast<UINT32>(reinterpret_cast<uintptr_t>(host));
    ASSERT_EQ(dmaCopy(UINT32(kRam) + 0x100, hostBus, sizeof host), OK);
    EXPECT_STREQ(region + 0x100, "written by the disk");
    char back[32] = {};
    ASSERT_EQ(dmaCopy(static_cast<UINT32>(reinterpret_cast<uintptr_t>(back)), virtBus + 0x100, sizeof back), OK);
    EXPECT_STREQ(back, "written by the disk");

    errno = 0;
    EXPECT_EQ(dmaCopy(UINT32(kRam) + 0x10000, hostBus, 4), ERROR);
    EXPECT_EQ(errno, S_vmLib_NOT_MAPPED);
}

// Buffers on the caller's own stack, at any depth, are reached on every
// thread; host memory only while it is mapped, however recently it was
// reached.
TEST_F(PhysMem, DmaReachesTheCallersStackAndHostMemoryOnlyWhileMapped)
{
    SD_ID id = create("/dmaStack", 0x1000, kRam);
    ASSERT_NE(id, nullptr);
    strcpy(detail::mapVirt(kRam), "from the region");
    // The buffer is a local of the lambda, so each call has one on the stack of the thread that
    // runs it; its last byte is translated before the copy fills the whole length.
    auto readIntoStack = [] {
        char local[32] = {};
        UINT32 bus = static_cast<UINT32>(reinterpret_cast<uintptr_t>(local));
        PHYS_ADDR phys = 0;
        EXPECT_EQ(vmTranslate(nullptr, bus + sizeof local - 1, &phys), OK);
        EXPECT_EQ(dmaCopy(bus, UINT32(kRam), sizeof local), OK);
        EXPECT_STREQ(local, "from the region");
    };
    readIntoStack();
    std::thread(readIntoStack).join();

    void* page = mmap(nullptr, kVmPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto bus = static_cast<UINT32>(reinterpret_cast<uintptr_t>(page));
    PHYS_ADDR phys = 0;
    // Reaching the page before the munmap matters: an answer remembered from here would wrongly
    // succeed below.
    EXPECT_EQ(dmaAddrToVirt(bus, kVmPageSize), page);
    EXPECT_EQ(vmTranslate(nullptr, bus, &phys), OK);
    ASSERT_EQ(munmap(page, kVmPageSize), 0);
    EXPECT_EQ(dmaAddrToVirt(bus, kVmPageSize), nullptr);
    EXPECT_EQ(vmTranslate(nullptr, bus, &phys), ERROR);
}

// A driver's DMA structures: zeroed, reached by their own addresses, and
// listed as mapped, so that a device's every access needs no host call.
TEST_F(PhysMem, DmaMemoryIsZeroedReachableAndKnownToThePlatform)
{
    // The odd 100 bytes put the end in a fourth page, so the last-byte checks go past the three
    // full ones.
    constexpr size_t kBytes = 3 * kVmPageSize + 100;
    auto* block = static_cast<UINT8*>(cacheDmaMalloc(kBytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kVmPageSize, 0u);
    EXPECT_TRUE(std::all_of(block, block + kBytes, [](UINT8 b) { return b == 0; }));
    auto bus = static_cast<UINT32>(reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(dmaAddrToVirt(bus + 0x10, UINT32(kBytes - 0x10)), block + 0x10);
    PHYS_ADDR phys = 0;
    ASSERT_EQ(vmTranslate(nullptr, bus + kBytes - 1, &phys), OK);
    EXPECT_EQ(phys, bus + kBytes - 1);
    auto start = reinterpret_cast<uintptr_t>(block);
    // The full pointers go in here, not their low 32 bits, and the range must be listed as both
    // readable and writable.
    EXPECT_TRUE(detail::knownMappingsCover(start, start + kBytes, SC_PROT_READ | SC_PROT_WRITE));
}

} // namespace
