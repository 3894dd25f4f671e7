// What tests that play a whole region stack in a child process share: the
// child process (childtest::passesInChild) and the stack started on a
// thread of the process.
#pragma once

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

} // namespace regionstack
