// Shared by the board tests (their state folder is teststate's): waiting with a
// generous bound for something to happen, and child processes for the
// behaviours that end the process (resets, the hardware watchdog).
#pragma once

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/vx/platformConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace boardtest {

using testwait::eventually;

constexpr const char* kChildRoleVariable = "ZELKO_BOARD_TEST_CHILD";

// A role this test program plays when started as a child: the constructor
// of a file-scope ChildRole runs it before any test when the environment
// names it, and the child exits with the role's result (if the role does
// not end the process itself).
class ChildRole {
public:
    ChildRole(const char* name, int (*role)())
    {
        const char* wanted = getenv(kChildRoleVariable);
        if (wanted != nullptr && strcmp(wanted, name) == 0) {
            _exit(role());
        }
    }
};

// Runs this program again as the child `role`, with extra environment
// entries and, when given, its standard output into a file; returns its
// exit status, or -1 when it did not exit normally.
inline int runChild(const char* role, std::vector<std::string> extraEnvironment = {}, const char* stdoutPath = nullptr)
{
    extraEnvironment.push_back(std::string(kChildRoleVariable) + "=" + role);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutPath != nullptr) {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = childtest::spawnSelf({}, childtest::environmentWith(extraEnvironment), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        return -1;
    }
    int status = childtest::waitEnded(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace boardtest
