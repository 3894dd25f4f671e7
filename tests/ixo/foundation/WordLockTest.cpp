#include "ixo/foundation/WordLock.h"

#include <gtest/gtest.h>

#include "tests/support/WordLockChecks.h"

namespace {

TEST(WordLock, TryLockFailsWhileHeldAndSucceedsOnceGivenBack) { wordlocktest::expectTryLockFailsWhileHeld<WordLock>(); }

// Threads that find the lock held sleep on it and are woken one by one.
TEST(WordLock, HoldersExcludeEachOtherAndSleepersWakeToTakeIt)
{
    wordlocktest::expectHoldersExcludeEachOther<WordLock>();
}

} // namespace
