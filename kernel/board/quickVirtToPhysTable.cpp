#include "kernel/board/quickVirtToPhysTable.h"

#include <cstdio>
#include <mutex>

#include "platform/vx/physMem.h"
#include "platform/vx/sdLib.h"

QuickVirtToPhysTranslationTable quickVirtToPhysTable;

namespace {

std::mutex& tableMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// Elements are complete before they are counted, so lookups need no lock.
const QuickVirtToPhysTranslationElement* find(UINT32 virtAddr)
{
    UINT32 valid = __atomic_load_n(&quickVirtToPhysTable.curValidTranslations, __ATOMIC_ACQUIRE);
    for (UINT32 i = 0; i < valid; ++i) {
        const auto& e = quickVirtToPhysTable.quickVirtToPhys[i];
        if (e.virtBaseAddr <= virtAddr && virtAddr < e.virtEndAddr) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

int addRangeToQuickVirtToPhysTranslationTableAttr(UINT32 virtAddr, UINT32 size, UINT32 attributes)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    UINT32 valid = quickVirtToPhysTable.curValidTranslations;
    if (valid >= kQuickVirtToPhysEntries) {
        printf("addRangeToQuickVirtToPhysTranslationTable(): Too many entries, addr=0x%x not added\n", virtAddr);
        return 0;
    }
    PHYS_ADDR phys = 0;
    if (vx::vmTranslate(nullptr, virtAddr, &phys) != OK) {
        return 0;
    }
    UINT32 physStart = UINT32(phys);
    quickVirtToPhysTable.quickVirtToPhys[valid] = {virtAddr, virtAddr + size, physStart, physStart + size,
                                                   size,     attributes};
    __atomic_store_n(&quickVirtToPhysTable.curValidTranslations, valid + 1, __ATOMIC_RELEASE);
    return 1;
}

int addRangeToQuickVirtToPhysTranslationTable(UINT32 virtAddr, UINT32 size)
{
    return addRangeToQuickVirtToPhysTranslationTableAttr(virtAddr, size, vx::SD_ATTR_RW);
}

int getQuickVirtToPhysAddr(UINT32 virtAddr, UINT32* physAddr)
{
    const auto* e = find(virtAddr);
    if (e == nullptr) {
        return 0;
    }
    *physAddr = e->physBaseAddr + (virtAddr - e->virtBaseAddr);
    return 1;
}

int getQuickVirtToAttr(UINT32 virtAddr, UINT32* attributes)
{
    const auto* e = find(virtAddr);
    if (e == nullptr) {
        return 0;
    }
    *attributes = e->attributes;
    return 1;
}

void quickVirtToPhysAddrShow()
{
    printf("Virt Base   Virt End    Phys Base   Phys End   Size Attributes\n");
    UINT32 valid = __atomic_load_n(&quickVirtToPhysTable.curValidTranslations, __ATOMIC_ACQUIRE);
    for (UINT32 i = 0; i < valid; ++i) {
        const auto& e = quickVirtToPhysTable.quickVirtToPhys[i];
        printf("0x%8.8lx  0x%8.8lx  0x%8.8lx  0x%8.8lx  0x%8.8lx  0x%8.8lx\n", (unsigned long)e.virtBaseAddr,
               (unsigned long)e.virtEndAddr, (unsigned long)e.physBaseAddr, (unsigned long)e.physEndAddr,
               (unsigned long)e.size, (unsigned long)e.attributes);
    }
}
