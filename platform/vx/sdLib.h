// Shared-data regions: named stretches of the RAM map that the kernel and
// the processes reach at one address. A region lies at the physical place
// its creator gives, or at one the platform picks (the same for the same
// sequence of creations); its virtual address follows from that place
// (platform/vx/physMem.h). Memory of a region in the journal memory keeps
// what it held (platform/vx/nvram.h); other region memory starts zeroed.
// Names share the one registry of public object names.
#pragma once

#include "platform/vx/errnoLib.h"
#include "platform/vx/objLib.h"
#include "platform/vx/physMem.h"

namespace vx::detail {
struct SdRegion;
}
using SD_ID = vx::detail::SdRegion*;

namespace vx {

// Region options.
constexpr int SD_LINGER = 0x1; // the region stays when no program maps it

// Memory attribute words: access for the kernel and for processes, cache
// policy, coherency. The host keeps every region coherent and writable;
// the word is recorded and reported.
constexpr MMU_ATTR SD_ATTR_RW = 0x5B;
constexpr MMU_ATTR SD_CACHE_OFF = 0x80;
constexpr MMU_ATTR SD_CACHE_COPYBACK = 0x100;
constexpr MMU_ATTR SD_CACHE_WRITETHROUGH = 0x180;
constexpr MMU_ATTR SD_CACHE_COHERENT = 0x200;

constexpr int SD_NAME_MAX = 63;

constexpr int S_sdLib_INVALID_SIZE = errnoModule(M_sdLib, 1);
// Not page-aligned, below the simulated RAM, or across its ends.
constexpr int S_sdLib_INVALID_PHYS_ADDR = errnoModule(M_sdLib, 2);
constexpr int S_sdLib_ADDR_IN_USE = errnoModule(M_sdLib, 3);
constexpr int S_sdLib_NO_MEMORY = errnoModule(M_sdLib, 4);
constexpr int S_sdLib_NAME_TOO_LONG = errnoModule(M_sdLib, 5);
constexpr int S_sdLib_CLIENT_COUNT_NOT_ZERO = errnoModule(M_sdLib, 6);
constexpr int S_sdLib_NOT_MAPPED = errnoModule(M_sdLib, 7);

struct SD_DESC {
    char name[SD_NAME_MAX + 1];
    UINT32 size; // bytes, as created
    PHYS_ADDR physAddr;
    VIRT_ADDR virtAddr;
    MMU_ATTR attr;
    int options;
    int clientCount; // programs that map the region
};

// Creates a region and maps it into the caller's program. physAddress 0
// lets the platform place it. *pVirtAddress receives the address (what it
// held on entry is not used: the place decides the address).
[[nodiscard]] SD_ID sdCreate(const char* name, int options, UINT32 size, PHYS_ADDR physAddress, MMU_ATTR attr,
                             void** pVirtAddress);

// Opens the region of that name and maps it into the caller's program; with
// OM_CREATE in mode a missing region is created as sdCreate would. An
// existing region opens whatever size is asked (0 included). Null with
// S_objLib_OBJ_NOT_FOUND for a name nobody created.
[[nodiscard]] SD_ID sdOpen(const char* name, int options, int mode, UINT32 size, PHYS_ADDR physAddress, MMU_ATTR attr,
                           void** pVirtAddress);

// Maps the region into the caller's program (again: no change).
[[nodiscard]] void* sdMap(SD_ID id, MMU_ATTR attr, int options);
// Unmaps it from the caller's program; a region without SD_LINGER ends when
// no program maps it any more.
STATUS sdUnmap(SD_ID id, int options);
// Ends the region unless a program other than the caller maps it.
STATUS sdDelete(SD_ID id, int options);
[[nodiscard]] STATUS sdInfoGet(SD_ID id, SD_DESC* desc);

namespace detail {
// A program has ended: it maps no region any more.
void sdProgramEnded(int rtpId);
} // namespace detail

} // namespace vx
