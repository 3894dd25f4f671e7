// The two journal memory regions the kernel shares with the storage
// process, made in the test's process at the kernel's sizes (sparse and
// zero until touched, as a new nvram.img), and the NVRAM service over them.
#pragma once

#include <gtest/gtest.h>

#include "ixo/writejournal/nvram.h"
#include "platform/vx/sdLib.h"

namespace nvramregions {

constexpr UINT32 kDramSimSize = 0x100000;
constexpr UINT32 kPsramSize = 0x6400000;

// Opens each region, making it at the kernel's place in the journal memory
// when nobody has; its address. The journal memory lies on the state
// folder's nvram.img: the platform's configuration names a state folder
// (teststate::TempStateFolderTest).
inline void* region(const char* name, UINT32 size, PHYS_ADDR at)
{
    void* base = nullptr;
    if (vx::sdOpen(name, 0, 0, 0, 0, vx::SD_ATTR_RW, &base) != nullptr) {
        return base;
    }
    return vx::sdCreate(name, vx::SD_LINGER, size, at, vx::SD_ATTR_RW, &base) != nullptr ? base : nullptr;
}

inline void* psram() { return region("/nvramPSRAM", kPsramSize, vx::kSharedRegionsTop - kPsramSize); }
inline void* dramSim() { return region("/nvramDRAMSim", kDramSimSize, vx::kJournalHighBase); }

// Both regions, as the kernel makes them before the process starts.
inline bool create() { return dramSim() != nullptr && psram() != nullptr; }

// Both regions, and the service's Initialize over them.
inline StatusCode start(bool cleardisk = false)
{
    return create() ? nvram::GetInstance()->Initialize(cleardisk) : StatusCode::InitFailed;
}

} // namespace nvramregions
