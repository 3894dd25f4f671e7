// The disk console's reports.
// TODO(disk II): the rest of the disk console's show functions.
#pragma once

#include <cstdint>

// An address for the console's 8-digit "0x%08lX" form (wider on a 64-bit host).
inline unsigned long diskPrintAddress(const void* p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Prints the adapter table and the slot table as start-up configured them.
void showDiskTbs();
