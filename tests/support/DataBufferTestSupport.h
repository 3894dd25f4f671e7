// The data-buffer pools in tests: fixtures that set them up, and the
// process threads that pool operations run on.
#pragma once

#include <gtest/gtest.h>

#include "ixo/memory/DataStore.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/ThreadRunner.h"

namespace databuffertest {

using databufferpools::kMemoryBlockEntries;
using databufferpools::kUncachedEntries;

inline void setUpPools() { ASSERT_TRUE(databufferpools::poolsReady()); }

// Pool operations raise the caller's priority: they run on process threads.
inline void onProcessThread(std::function<void()> body)
{
    threadtest::runOnThread("tBufferTest", 100, std::move(body));
}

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
