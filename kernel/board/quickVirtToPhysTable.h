// The kernel's quick address translation table: the shared regions'
// virtual ranges with their physical starts and memory attributes, so that
// drivers translate buffer addresses without a page-table walk per I/O.
// Ranges are appended, never removed; each must be physically contiguous.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kQuickVirtToPhysEntries = 16;

struct QuickVirtToPhysTranslationElement {
    UINT32 virtBaseAddr;
    UINT32 virtEndAddr; // exclusive
    UINT32 physBaseAddr;
    UINT32 physEndAddr; // exclusive
    UINT32 size;
    UINT32 attributes;
};

struct QuickVirtToPhysTranslationTable {
    UINT32 curValidTranslations;
    QuickVirtToPhysTranslationElement quickVirtToPhys[kQuickVirtToPhysEntries];
};

extern QuickVirtToPhysTranslationTable quickVirtToPhysTable;

// 1 when added, 0 when the table is full or the start does not translate.
[[nodiscard]] int addRangeToQuickVirtToPhysTranslationTableAttr(UINT32 virtAddr, UINT32 size, UINT32 attributes);
[[nodiscard]] int addRangeToQuickVirtToPhysTranslationTable(UINT32 virtAddr, UINT32 size);
// 1 with the answer, or 0 leaving it untouched.
[[nodiscard]] int getQuickVirtToPhysAddr(UINT32 virtAddr, UINT32* physAddr);
[[nodiscard]] int getQuickVirtToAttr(UINT32 virtAddr, UINT32* attributes);
void quickVirtToPhysAddrShow();
