// What tests that play a whole region stack in a child process share: the
// stack started on a thread of the process, and the child's body with the
// test passing only when the child does.
#pragma once

#include <functional>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"

namespace regionstack {

// The stack's disks are created by transfers that need a thread the
// process made.
inline void startOnProcessThread(RegionStack& stack)
{
    threadtest::runOnThread("tStackStart", 100, [&] { stack.start(); });
}

// Plays `body` in a child process (the stack's managers are the process's
// for good) and expects the child to pass.
inline void playInChild(const std::function<void()>& body)
{
    const childtest::Outcome child = childtest::inChild([&] {
        body();
        return childResult();
    });
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

} // namespace regionstack
