// Death tests match what the dying child writes to standard error; the
// process's reports go to standard output, so the child sends it there.
#pragma once

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

inline void sendStdoutToStderr()
{
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Death tests re-run the program for each case, safe beside the stress tests' threads.
class DeathTestFixture : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
