// What the region I/O and allocation tests share: a started region stack in
// a child process with the test's body on a thread of the process, and
// windows over memory of their own with a recognisable fill.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RegionStack.h"

namespace regiontest {

// Two terabyte disks and a pack load take a while on a loaded machine.
constexpr std::chrono::seconds kChildLimit{300};

inline void onStack(const std::function<void(regionstack::RegionStack&)>& body,
                    std::vector<regionstack::Disk> disks = regionstack::disksInSlots(2))
{
    regionstack::RegionStack stack(std::move(disks));
    childtest::passesInChild(
        [&] {
            stack.start();
            if (!::testing::Test::HasFatalFailure()) {
                regionstack::onProcessThread([&] { body(stack); });
            }
        },
        kChildLimit);
}

// One window over sector-aligned memory of its own.
class Buffer {
public:
    explicit Buffer(UINT32 bytes, UINT8 fill = 0)
        : mStorage(bytes + 512, fill), mStore(new DataStore(aligned(), bytes, DataStore::Normal))
    {
        window.add(*mStore, 0, bytes);
        mStore->DecRef();
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::vector<UINT8> bytes() { return std::vector<UINT8>(aligned(), aligned() + window.GetLength()); }
    // Bytes that differ from one seed to the next and along the buffer.
    void fill(UINT32 seed)
    {
        for (UINT32 i = 0; i < window.GetLength(); ++i) {
            aligned()[i] = static_cast<UINT8>((seed * 131 + i * 7 + i / 512) & 0xFF);
        }
    }

private:
    std::vector<UINT8> mStorage;

public:
    DataWindow window;

private:
    UINT8* aligned()
    {
        return reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(mStorage.data()) + 511) & ~uintptr_t(511));
    }

    DataStore* mStore;
};

// The loaded disk's record, for the geometry and for setting up a bitmap.
inline LogicalDiskMap& loaded(UINT16 ld)
{
    LogicalDiskMap* map = RegionManager::GetInstance()->FindLogicalDisk(ld);
    EXPECT_NE(map, nullptr) << "logical disk " << ld << " is not loaded";
    return *map;
}

inline UINT64 stride(const LogicalDiskMap& map)
{
    return UINT64(map.header->regionSize.Get()) + map.header->regionPadding;
}

} // namespace regiontest
