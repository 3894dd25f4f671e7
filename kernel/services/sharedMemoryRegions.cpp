#include "kernel/services/sharedMemoryRegions.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/board/boardIdentification.h"
#include "kernel/board/quickVirtToPhysTable.h"
#include "kernel/services/boardAccessStubs.h"
#include "platform/vx/sdLib.h"

namespace {

constexpr UINT32 kAlign = 4096;
constexpr int kLinger = vx::SD_LINGER;

} // namespace

SharedRegionTableEntry sharedMemoryRegionTable[] = {
    {SM_ID_J2, 1, 0x6400000, 0, 0, kAlign, kSmAttrUncached, kLinger, 0},
    {SM_ID_J1, 1, 0x20000000, 0, 0, kAlign, kSmAttrUncached, kLinger, 0},
    {SM_ID_NV_DRAM_SIM, 1, 0x100000, 0, 0, kAlign, kSmAttrUncached, kLinger, 0},
    {SM_ID_UNCACHED, 1, 0xE1F000, 0, 0, kAlign, kSmAttrUncached, kLinger, 0},
    {SM_ID_HLBAT, 1, 0x14200000, 0, 0, kAlign, kSmAttrUncached, kLinger, 0},
    {SM_ID_CRO, 1, 0x3200000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_ALLOC, 1, 0x1000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_ZMDT, 1, 0x8000000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_CACHED, 1, 0x1E00000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_DP, 1, 0xA00000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_DBV, 1, 0xA00000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_DS, 1, 0xA00000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_SBFC, 1, 0x4000000, 0, 0, kAlign, kSmAttrCopyBack, kLinger, 0},
    {SM_ID_MGMTPOOL, 1, 0x8000, 0, 0, kAlign, kSmAttrWriteThrough, 0, 0},
    {SM_ID_IC_SGL, 1, 0x100000, 0, 0, kAlign, kSmAttrUncached, kLinger, 0},
    {SM_ID_AMIT, 1, 0x800000, 0, 0, kAlign, kSmAttrUncached, kLinger, 0},
};
const int sharedMemoryRegionCount = sizeof(sharedMemoryRegionTable) / sizeof(sharedMemoryRegionTable[0]);

namespace {

const char* regionName(const SharedRegionTableEntry& row) { return sharedRegionIdTable[row.id].name; }

const char* regionDescription(const SharedRegionTableEntry& row) { return sharedRegionIdTable[row.id].description; }

const char* errorText(int error)
{
    switch (error) {
    case vx::S_sdLib_INVALID_SIZE:
        return "S_sdLib_INVALID_SIZE";
    case vx::S_sdLib_INVALID_PHYS_ADDR:
        return "S_sdLib_INVALID_PHYS_ADDR";
    case vx::S_sdLib_ADDR_IN_USE:
        return "S_sdLib_ADDR_IN_USE";
    case vx::S_sdLib_NO_MEMORY:
        return "S_sdLib_NO_MEMORY";
    case vx::S_objLib_OBJ_NAME_CLASH:
        return "S_objLib_OBJ_NAME_CLASH";
    case vx::S_pgPoolLib_INVALID_RANGE:
        return "S_pgPoolLib_INVALID_RANGE";
    default:
        return strerror(error);
    }
}

bool boardWantsCoherency()
{
    int type = getOXBoardType();
    return type == ZELKO_PIXOL || type == ZELKO_TOLVEN || type == ZELKO_PARVOLINE || type == ZELKO_DURAKO;
}

MMU_ATTR extraAttribute(const SharedRegionTableEntry& row)
{
    MMU_ATTR policy = row.attributes & vx::SD_CACHE_WRITETHROUGH;
    bool cached = policy == vx::SD_CACHE_COPYBACK || policy == vx::SD_CACHE_WRITETHROUGH;
    return cached && boardWantsCoherency() ? vx::SD_CACHE_COHERENT : 0;
}

bool addToPagePool(const SharedRegionTableEntry& row)
{
    UINT32 pages = (row.sizeInBytes + vx::kVmPageSize - 1) & ~(vx::kVmPageSize - 1);
    if (vx::pgPoolRamAdd(row.physicalAddress, pages) == OK || errno == vx::S_pgPoolLib_PAGES_IN_POOL) {
        return true;
    }
    int error = errno;
    printf("%s: Error Adding '%s' to page pool at address 0x%08X. Error No: 0x%08X\n", "smCreateSharedMemoryRegion",
           regionDescription(row), row.physicalAddress, unsigned(error));
    printf("%s\n", errorText(error));
    return false;
}

UINT32 physicalOf(UINT32 virt)
{
    UINT32 phys = 0;
    if (getQuickVirtToPhysAddr(virt, &phys) == 1) {
        return phys;
    }
    PHYS_ADDR translated = 0;
    return vx::vmTranslate(nullptr, virt, &translated) == OK ? UINT32(translated) : 0;
}

// Creates the region and clears it when the row asks; false on failure.
bool createAndClear(SharedRegionTableEntry& row)
{
    if (smCreateSharedMemoryRegion(&row) != 0) {
        return false;
    }
    if (row.zero != 0) {
        memset(reinterpret_cast<void*>(uintptr_t(row.virtualAddress)), 0, row.sizeInBytes);
    }
    return true;
}

UINT32 roundUp(UINT32 value, UINT32 alignment) { return (value + alignment - 1) / alignment * alignment; }

void checkIdTable()
{
    for (int i = 0; i < SM_ID_COUNT; ++i) {
        if (sharedRegionIdTable[i].id != i) {
            printf("%s: Probable error in sharedRegionIdTable - Entry for %s appears to contain data for %s\n",
                   "smInitSharedMemoryRegions", getSmIdAsString(i), getSmIdAsString(sharedRegionIdTable[i].id));
        }
    }
}

const SharedRegionTableEntry* rowWithId(int id)
{
    for (int i = 0; i < sharedMemoryRegionCount; ++i) {
        if (sharedMemoryRegionTable[i].id == id) {
            return &sharedMemoryRegionTable[i];
        }
    }
    return nullptr;
}

void printHeader()
{
    printf("%-20s  %-8s    Size In Bytes  Virtual Address  Physical Address   Alignment     Zeroed\n", "Id",
           "Absolute");
}

void printRow(const SharedRegionTableEntry& row, bool zeroed)
{
    printf("%-20s  %-8s      0x%08X     0x%08X       0x%08X      0x%08X       %-3s\n", getSmIdAsString(row.id),
           row.absolute != 0 ? "Yes" : "No", row.sizeInBytes, row.virtualAddress, row.physicalAddress, row.alignment,
           zeroed ? "Yes" : "No");
}

} // namespace

int smCreateSharedMemoryRegion(SharedRegionTableEntry* row)
{
    const char* fn = "smCreateSharedMemoryRegion";
    if (row->absolute != 0 && row->physicalAddress == 0) {
        printf("%s: Invalid absolute physical address for '%s'.  Skipping creation\n", fn, regionDescription(*row));
        return -1;
    }
    if (row->absolute == 0 && row->physicalAddress != 0) {
        printf("%s: Physical address for non-absolute memory region '%s'.  Skipping creation\n", fn,
               regionDescription(*row));
        return -1;
    }
    if (row->absolute != 0 && !addToPagePool(*row)) {
        return -1;
    }
    void* virt = nullptr;
    SD_ID id = vx::sdCreate(regionName(*row), int(row->options), row->sizeInBytes, row->physicalAddress,
                            row->attributes | extraAttribute(*row), &virt);
    if (id == nullptr) {
        int error = errno;
        printf("%s: Failed to create '%s'. Errno: 0x%08X.\n", fn, regionDescription(*row), unsigned(error));
        printf("%s\n\n", errorText(error));
        return -1;
    }
    row->virtualAddress = UINT32(uintptr_t(virt));
    // A full quick table only sends this region's translations the slow way.
    (void)addRangeToQuickVirtToPhysTranslationTableAttr(row->virtualAddress, row->sizeInBytes, row->attributes);
    if (row->physicalAddress == 0) {
        row->physicalAddress = physicalOf(row->virtualAddress);
    }
    return 0;
}

int smCreateSharedMemoryRegions(SharedRegionTableEntry* rows, int count, UINT32 top)
{
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        if (rows[i].absolute != 0 && rows[i].physicalAddress != 0 && !createAndClear(rows[i])) {
            ok = false;
            break;
        }
    }
    for (int i = 0; i < count; ++i) {
        SharedRegionTableEntry& row = rows[i];
        if (row.absolute == 0 || row.physicalAddress != 0) {
            continue;
        }
        top = (top - roundUp(row.sizeInBytes, row.alignment)) / row.alignment * row.alignment;
        row.physicalAddress = top;
        if (!createAndClear(row)) {
            ok = false;
            break;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (rows[i].absolute == 0 && !createAndClear(rows[i])) {
            ok = false;
            break;
        }
    }
    smShowTable(rows, count);
    return ok ? 1 : 0;
}

int smInitSharedMemoryRegions()
{
    UINT32 top = smStubFixupRegionTable();
    checkIdTable();
    return smCreateSharedMemoryRegions(sharedMemoryRegionTable, sharedMemoryRegionCount, top);
}

UINT32 smGetVirtAddr(int id)
{
    const auto* row = rowWithId(id);
    return row != nullptr ? row->virtualAddress : 0;
}

UINT32 smGetPhysAddr(int id)
{
    const auto* row = rowWithId(id);
    return row != nullptr ? row->physicalAddress : 0;
}

UINT32 smGetSize(int id)
{
    const auto* row = rowWithId(id);
    return row != nullptr ? row->sizeInBytes : 0;
}

bool smRegionHolds(const void* address, UINT32 length)
{
    const UINT64 start = UINT64(uintptr_t(address));
    for (int i = 0; i < sharedMemoryRegionCount; ++i) {
        const SharedRegionTableEntry& row = sharedMemoryRegionTable[i];
        const UINT64 base = row.virtualAddress;
        if (base != 0 && start >= base && start + length <= base + row.sizeInBytes) {
            return true;
        }
    }
    return false;
}

void smShowTable(const SharedRegionTableEntry* rows, int count)
{
    printf("\n\n");
    printHeader();
    bool anyFailed = false;
    for (int i = 0; i < count; ++i) {
        if (rows[i].virtualAddress != 0) {
            printRow(rows[i], rows[i].zero != 0);
        } else {
            anyFailed = true;
        }
    }
    if (!anyFailed) {
        return;
    }
    printf("\n\nThe following memory regions failed to be created\n");
    printHeader();
    for (int i = 0; i < count; ++i) {
        if (rows[i].virtualAddress == 0) {
            printRow(rows[i], false);
        }
    }
}

void smShow() { smShowTable(sharedMemoryRegionTable, sharedMemoryRegionCount); }

void PrintSdAttr()
{
    printf("SD_ATTR_RW           = 0x%x\n", unsigned(vx::SD_ATTR_RW));
    printf("SD_CACHE_OFF         = 0x%x\n", unsigned(vx::SD_CACHE_OFF));
    printf("SD_CACHE_COPYBACK    = 0x%x\n", unsigned(vx::SD_CACHE_COPYBACK));
    printf("SD_CACHE_WRITETHROUGH = 0x%x\n", unsigned(vx::SD_CACHE_WRITETHROUGH));
}
