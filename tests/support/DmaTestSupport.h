// Shared by the tests of the DMA engines and of the kernel services over
// them: memory of the RAM map that engines reach by physical address, and
// counters of the interrupts the engines raise.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <span>
#include <string>

#include "platform/board/socIntConnect.h"
#include "platform/vx/intLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/sdLib.h"
#include "tests/support/BoardTestSupport.h"

namespace dmatest {

// A stretch of the RAM map placed by the platform: the test reaches it
// through its virtual address, an engine through its physical one.
class DmaMemory {
public:
    explicit DmaMemory(UINT32 size)
    {
        static std::atomic<int> serial{0};
        std::string name = "/dmaTestMemory" + std::to_string(serial++);
        void* virt = nullptr;
        mId = vx::sdCreate(name.c_str(), 0, size, 0, vx::SD_ATTR_RW, &virt);
        EXPECT_NE(mId, nullptr);
        vx::SD_DESC desc{};
        EXPECT_EQ(vx::sdInfoGet(mId, &desc), OK);
        mBytes = static_cast<UINT8*>(virt);
        mPhys = static_cast<UINT32>(desc.physAddr);
    }
    ~DmaMemory() { vx::sdDelete(mId, 0); }
    DmaMemory(const DmaMemory&) = delete;
    DmaMemory& operator=(const DmaMemory&) = delete;

    UINT8* bytes() { return mBytes; }
    template <typename T>
    T* at(UINT32 offset)
    {
        return reinterpret_cast<T*>(mBytes + offset);
    }
    UINT32 phys(const void* p) const { return mPhys + static_cast<UINT32>(static_cast<const UINT8*>(p) - mBytes); }
    UINT32 physAt(UINT32 offset) const { return mPhys + offset; }

private:
    SD_ID mId = nullptr;
    UINT8* mBytes = nullptr;
    UINT32 mPhys = 0;
};

// The bus address a driver gives for its memory: the physical one.
inline UINT32 busAddress(const void* p)
{
    PHYS_ADDR phys = 0;
    EXPECT_EQ(vx::vmTranslate(nullptr, reinterpret_cast<VIRT_ADDR>(p), &phys), OK);
    return static_cast<UINT32>(phys);
}

// RAM of the map that no region holds.
constexpr UINT32 kUnheldRam = static_cast<UINT32>(vx::kRamTop - vx::kVmPageSize);

// Fills with a pattern that differs for every seed and byte position.
inline void fillPattern(UINT8* p, UINT32 size, UINT32 seed)
{
    for (UINT32 i = 0; i < size; ++i) {
        p[i] = static_cast<UINT8>((i * 131u + seed * 7919u + (i >> 8)) ^ (seed >> 3));
    }
}

// A driver's control structure at the start of RAM-map memory, then a
// patterned buffer to write from and one to read back into.
template <typename Control>
struct DriverMemory {
    DriverMemory(UINT32 dataBytes, UINT32 seed)
        : memory(sizeof(Control) + 2 * dataBytes), control(memory.at<Control>(0)),
          written(memory.bytes() + sizeof(Control), dataBytes), read(written.data() + dataBytes, dataBytes)
    {
        fillPattern(written.data(), dataBytes, seed);
    }

    bool readBack() const { return std::equal(read.begin(), read.end(), written.begin()); }

    DmaMemory memory;
    Control* const control;
    const std::span<UINT8> written;
    const std::span<UINT8> read;
};

// Deliveries per interrupt vector, for the vectors a test watches.
inline std::atomic<int>& deliveries(int vector)
{
    static auto* counts = new std::atomic<int>[vx::kIntVectorCount]();
    return counts[vector];
}

inline void countLine(_Vx_usr_arg_t vector) { ++deliveries(static_cast<int>(vector)); }
inline void countCause(_Vx_usr_arg_t vector, int) { ++deliveries(static_cast<int>(vector)); }

inline void watchLine(int line)
{
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(line), reinterpret_cast<VOIDFUNCPTR>(countLine), line), OK);
    ASSERT_EQ(vx::intEnable(line), OK);
}

// Waits until the vector has been delivered `count` times in all.
inline bool delivered(int vector, int count)
{
    return boardtest::eventually([&] { return deliveries(vector) >= count; });
}

} // namespace dmatest
