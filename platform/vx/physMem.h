// The board's RAM: one simulated map reserved at a fixed 32-bit range when
// the platform library loads, virtual address equal to physical, the same
// at every boot, and sparse until touched. Shared regions are carved from
// it at fixed physical places; drivers translate addresses or use them
// unconverted, and device models reach the memory through the helpers
// below (DMA is a copy within the map).
//
// Memory map (physical):
//   0x00000000 .. kMapBase        DRAM the board has but nothing here uses
//   kMapBase .. kJournalLowBase   regions created without a physical address
//   kJournalLowBase (9 MiB)       journal memory: persistent-memory arena, "/AMIT"
//   kSharedRegionsBase ..         the shared regions carved by the kernel
//   kJournalHighBase (613 MiB)    journal memory: "/nvramDRAMSim", "/SHJ1", "/nvramPSRAM"
//   kSharedRegionsTop .. kRamTop  8 KiB the carve leaves free
// Only [kMapBase, kRamTop) is simulated. Region memory becomes reachable
// when a region is created there; the journal memory lies on nvram.img
// (platform/vx/nvram.h).
//
// AddressSanitizer's shadow covers 0x20000000-0x3FFFFFFF on i386, so the
// sanitizer build moves the whole map up by kMapVirtOffset, just above RAM,
// and keeps the physical range itself reserved: a number in the physical
// range is then never also a host pointer.
#pragma once

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

using PHYS_ADDR = UINT64;
using VIRT_ADDR = uintptr_t;
using MMU_ATTR = UINT32;
// Every context translates alike: kernel and processes share one address space.
using VM_CONTEXT_ID = struct vmContext*;

namespace vx {

constexpr UINT32 kVmPageSize = 0x1000;
// The MMU's large page (section), for RAM areas mapped whole.
constexpr UINT32 kVmLargePageSize = 0x200000;

// 2 GiB of DRAM from physical address 0; its top is what sysPhysMemTop reports.
constexpr UINT32 kDramSize = 0x80000000;
constexpr PHYS_ADDR kRamTop = kDramSize;

// The kernel's region table takes 0x4EC28000 bytes, carved downward from
// 8 KiB below the top of RAM.
constexpr PHYS_ADDR kSharedRegionsTop = kRamTop - 0x2000;
constexpr UINT32 kSharedRegionsSize = 0x4EC28000;
constexpr PHYS_ADDR kSharedRegionsBase = kSharedRegionsTop - kSharedRegionsSize;

// The journal memory: the regions that are battery-backed and hibernated.
// The table's first three rows ("/nvramPSRAM" 100 MiB, "/SHJ1" 512 MiB,
// "/nvramDRAMSim" 1 MiB) lie highest; its last ("/AMIT", 8 MiB) lowest, with
// the persistent-memory arena right below it.
constexpr UINT32 kJournalHighSize = 0x6400000 + 0x20000000 + 0x100000;
constexpr PHYS_ADDR kJournalHighBase = kSharedRegionsTop - kJournalHighSize;
constexpr UINT32 kAmitSize = 0x800000;
constexpr UINT32 kPmArenaSize = 0x100000;
constexpr PHYS_ADDR kPmArenaBase = kSharedRegionsBase - kPmArenaSize;
constexpr PHYS_ADDR kJournalLowBase = kPmArenaBase;
constexpr UINT32 kJournalLowSize = kPmArenaSize + kAmitSize;

constexpr PHYS_ADDR kMapBase = 0x30000000;
constexpr UINT32 kMapSize = kRamTop - kMapBase;
// Regions created without a physical address are placed here, first fit.
constexpr PHYS_ADDR kDynamicBase = kMapBase;
constexpr PHYS_ADDR kDynamicTop = kJournalLowBase;

#ifdef ZELKO_SANITIZE
constexpr UINT32 kMapVirtOffset = kMapSize;
#else
constexpr UINT32 kMapVirtOffset = 0; // virtual == physical
#endif

static_assert(kMapBase < kDynamicTop && kJournalLowBase + kJournalLowSize <= kJournalHighBase);
static_assert(kJournalLowBase % kVmPageSize == 0 && kJournalHighBase % kVmPageSize == 0);
static_assert(kRamTop + kMapVirtOffset <= 0xE0000000, "room for the libraries above the map");

// Page pool and address translation errors.
constexpr int M_pgPoolLib = 0xB4;
constexpr int M_vmLib = 0xB3;
constexpr int S_pgPoolLib_INVALID_RANGE = errnoModule(M_pgPoolLib, 1);
// The range, or part of it, was added before.
constexpr int S_pgPoolLib_PAGES_IN_POOL = errnoModule(M_pgPoolLib, 9);
constexpr int S_vmLib_NOT_MAPPED = errnoModule(M_vmLib, 1);

// The physical address behind a virtual one. Inside the map and its device
// regions by the map; elsewhere the kernel's memory is mapped one to one.
// Fails (S_vmLib_NOT_MAPPED) where nothing is mapped.
STATUS vmTranslate(VM_CONTEXT_ID context, VIRT_ADDR virtualAddr, PHYS_ADDR* physicalAddr);

// Maps the whole large pages inside a range of region RAM with large pages,
// as the board maps large RAM areas with sections: far fewer translations
// for memory streamed through, but a large page costs its whole size once
// any byte of it is touched. Only for memory the program fills wholly; the
// rest of the range keeps small pages, and the range keeps small pages
// again once its region ends. Fails (S_vmLib_NOT_MAPPED) unless the whole
// range is committed region RAM.
STATUS vmPageOptimize(VM_CONTEXT_ID context, VIRT_ADDR virtAddr, UINT32 len);

// Adds a page-aligned physical range of RAM to the RAM page pool; a range
// that overlaps one added before fails with S_pgPoolLib_PAGES_IN_POOL.
STATUS pgPoolRamAdd(PHYS_ADDR physAddr, UINT32 size);

// --- Device-model side ---

// Host pointer to `size` bytes of memory at physical address `phys`, or
// null unless all of it is memory (a region of the map, the attached
// journal memory, or a device region).
void* physToVirt(PHYS_ADDR phys, UINT32 size);

// What a DMA engine reaches at a bus address: a physical address of the map
// or of a device region, or a virtual address that the driver handed over
// unconverted. Null when the range is not memory. Device regions lying
// outside RAM are reached by their physical address only through
// physToVirt in the sanitizer build, where the map's virtual range covers
// part of the board's I/O space.
void* dmaAddrToVirt(UINT32 busAddr, UINT32 size);

// A DMA transfer: a copy between two bus addresses (as dmaAddrToVirt).
STATUS dmaCopy(UINT32 dstBusAddr, UINT32 srcBusAddr, UINT32 size);

namespace detail {

constexpr char* mapVirt(PHYS_ADDR phys)
{
    return reinterpret_cast<char*>(static_cast<uintptr_t>(phys + kMapVirtOffset));
}

// Whether [phys, phys + size) lies inside the map.
constexpr bool inMap(PHYS_ADDR phys, UINT64 size)
{
    return phys >= kMapBase && phys + size <= kRamTop && phys + size >= phys;
}

// Makes a page-aligned range of ordinary RAM of the map reachable, as fresh
// zero-filled memory; false when the host refuses.
bool physRamCommit(PHYS_ADDR phys, UINT32 size);
// Gives the range back: unreachable, its pages freed.
void physRamRelease(PHYS_ADDR phys, UINT32 size);

// Memory for a region at a physical address outside RAM (a device
// window): placed at virtual == physical when the host has that range
// free, otherwise where the host puts it. Null when the host refuses.
char* physDeviceMap(PHYS_ADDR phys, UINT32 size);
void physDeviceUnmap(PHYS_ADDR phys);

} // namespace detail
} // namespace vx
