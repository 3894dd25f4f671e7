// The journal's host-request tests on a real pack: a child lays a new
// pack out, and a child of its own starts it with the harness's two 1 GiB
// LUNs and runs the body on a process thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ixo/foundation/Assert.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/SystemPack.h"

namespace journalonpack {

inline void bringUp(systempack::SystemPack& pack)
{
    ASSERT_TRUE(pack.startUp());
    ASSERT_EQ(cltload::defaultLun(), 0u);
    ASSERT_EQ(cltload::createLun(j1harness::kLunMaxLba), 1u);
    ASSERT_FALSE(InLabMode());
}

// The child's failures are the test's.
inline void onPack(const std::function<void()>& body)
{
    systempack::passesOnPack([&](systempack::SystemPack& pack) {
        bringUp(pack);
        if (!::testing::Test::HasFatalFailure()) {
            body();
        }
    });
}

} // namespace journalonpack
