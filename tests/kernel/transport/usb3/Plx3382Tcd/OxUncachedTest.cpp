#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/transport/usb3/Plx3382Tcd/oxUncached.h"

// Blocks start on a 32-byte line and come zeroed even where the heap had
// written before; sizes not a multiple of the line included.
TEST(OxUncached, BlocksAreLineAlignedAndZeroed)
{
    for (int round = 0; round < 2; ++round) {
        std::vector<void*> blocks;
        for (UINT32 size : {1u, 31u, 32u, 33u, 100u, 4096u, 70000u}) {
            auto* block = static_cast<UINT8*>(oxUncachedCalloc(size, "test"));
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u) << size;
            for (UINT32 i = 0; i < size; ++i) {
                ASSERT_EQ(block[i], 0) << size << " at " << i;
            }
            memset(block, 0xA5, size); // dirty for the next round's blocks
            blocks.push_back(block);
        }
        for (void* block : blocks) {
            oxUncachedFree(block, "test");
        }
    }
    oxUncachedFree(nullptr, "test");
}
