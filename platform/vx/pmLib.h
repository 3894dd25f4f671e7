// The persistent-memory arena: a few named regions in the journal memory
// (platform/vx/physMem.h: kPmArenaBase) whose contents outlive a warm
// reboot, and a power cut while the battery holds. Each boot checks the
// arena and lays it out afresh, empty, when it does not validate;
// pmInvalidate marks it untrusted until the next boot. A region is named by
// its number; the mode word given at creation is kept and shown.
#pragma once

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int PM_NAME_MAX = 15;
constexpr int PM_REGION_MAX = 16;

// Arena layout at kPmArenaBase, little-endian.
struct PmRegionEntry {
    char name[PM_NAME_MAX + 1];
    UINT32 offset; // from the arena's start
    UINT32 size;
    UINT32 mode;
    UINT32 reserved;
};
static_assert(sizeof(PmRegionEntry) == 32);

struct PmArenaHeader {
    UINT32 magic; // kPmArenaMagic while valid
    UINT32 version;
    UINT32 arenaSize;
    UINT32 regionCount;
    UINT32 used;     // end of the last region
    UINT32 checksum; // FNV-1a of this header with checksum 0
    UINT32 reserved[2];
    PmRegionEntry regions[PM_REGION_MAX];
};
static_assert(sizeof(PmArenaHeader) == 544);
static_assert(offsetof(PmArenaHeader, checksum) == 20);
static_assert(offsetof(PmArenaHeader, regions) == 32);

constexpr UINT32 kPmArenaMagic = 0x414D5250; // "PRMA"
constexpr UINT32 kPmArenaVersion = 1;
constexpr UINT32 kPmDataStart = 1024; // first region
constexpr UINT32 kPmAlign = 8;

constexpr int S_pmLib_NOT_VALID = errnoModule(M_pmLib, 1);
constexpr int S_pmLib_NO_SPACE = errnoModule(M_pmLib, 2);
constexpr int S_pmLib_REGION_NOT_FOUND = errnoModule(M_pmLib, 3);
constexpr int S_pmLib_NAME_EXISTS = errnoModule(M_pmLib, 4);
constexpr int S_pmLib_INVALID_ARGUMENT = errnoModule(M_pmLib, 5);
// The journal memory (nvram.img) cannot be reached.
constexpr int S_pmLib_NO_ARENA = errnoModule(M_pmLib, 6);

// OK while the arena is intact and trusted.
STATUS pmValidate();
// Marks the arena untrusted: regions cannot be opened or created until the
// next boot lays it out afresh.
STATUS pmInvalidate();
// Bytes a new region may still take; ERROR when the arena is not valid.
int pmFreeSpace();
int pmArenaSize();

// Region number, or ERROR (a taken name: S_pmLib_NAME_EXISTS). The region
// starts zeroed.
[[nodiscard]] int pmRegionCreate(const char* name, int size, int mode);
// Region number, or ERROR (S_pmLib_REGION_NOT_FOUND).
[[nodiscard]] int pmRegionOpen(const char* name);
void* pmRegionAddr(int region);
int pmRegionSize(int region);

// Prints the arena's layout on standard output.
STATUS pmShow();

} // namespace vx
