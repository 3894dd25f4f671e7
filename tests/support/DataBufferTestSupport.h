// The data-buffer pools set up once per test program, as the storage
// process's start-up sets them up over the kernel's shared regions.
#pragma once

#include <gtest/gtest.h>

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/MemoryBlock.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ThreadRunner.h"

namespace databuffertest {

constexpr unsigned long kMemoryBlockEntries = 958;
constexpr unsigned long kUncachedEntries = 450;

template <class T>
void setUpRegionPool(const char* region, unsigned long entries)
{
    void* base = nullptr;
    ASSERT_NE(SD_OPEN(region, 0, 0, 0, 0, 0, &base), nullptr);
    ObjectPool<T>::SetPoolSize(entries, base);
}

inline void setUpPools()
{
    static const bool done = [] {
        SystemManager::GetInstance();
        setUpRegionPool<MemoryBlockUncached>("/UncachedPool", kUncachedEntries);
        setUpRegionPool<MemoryBlock>("/CMBP", kMemoryBlockEntries);
        return true;
    }();
    (void)done;
}

// Pool operations raise the caller's priority: they run on process threads.
inline void onProcessThread(std::function<void()> body) { threadtest::runOnThread("tBufferTest", 100, std::move(body)); }

class PoolsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUpPools(); }
};

// Death tests re-run the program for each case.
class PoolsDeathFixture : public PoolsFixture {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace databuffertest
