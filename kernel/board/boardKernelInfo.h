// The system's kernel information object and its fixed "/HW/..." entries,
// through which the storage process learns who the board is.
#pragma once

#include "kernel/board/kernelInfo.h"

constexpr int kKernelInfoEntries = 16;

extern kiObj kernelInfoObj;
extern kiObj* pKernelInfoObject;

// Creates the object and adds the board's entries; the result of the store.
[[nodiscard]] int koInit();
// Prints the entries whose names begin with the filter (null for all).
void koShow(const char* filter);

// Updaters of the board's entries (pFuncReadBytes).
// The platform code, 4 bytes.
int getBoardType(UINT32 param, void* value, UINT32* length);
// The SoC stepping, 4 bytes.
int getCpuRevisionInfo(UINT32 param, void* value, UINT32* length);
// The six 32-bit slot types, 24 bytes; refused for a shorter area.
int getDiskSlotType(UINT32 param, void* value, UINT32* length);
// Parameter 0 vendor, 1 product, 2 project, 3 the per-platform line, 4 the
// product alone, other the empty text; terminated in the area's last byte.
int getProductInfo(UINT32 param, void* value, UINT32* length);
