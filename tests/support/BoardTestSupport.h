// Shared by the board tests: a fresh state folder per test, waiting with a
// generous bound for something to happen, and child processes for the
// behaviours that end the process (resets, the hardware watchdog).
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/vx/platformConfig.h"
#include "tests/support/TempStateFolder.h"

extern char** environ;

namespace boardtest {

// Each test gets its own empty state folder.
class StateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mFolder = teststate::makeTempFolder("board");
        ASSERT_FALSE(mFolder.empty());
        vx::PlatformConfig config = vx::platformConfig();
        config.stateDir = mFolder;
        vx::platformConfigSet(config);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    std::string folder() const { return mFolder; }

private:
    std::string mFolder;
};

// True once `done` holds; false when it still does not after `limit`.
template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
inline int runChild(const char* role, std::vector<std::string> extraEnvironment = {},
                    const char* stdoutPath = nullptr)
{
    std::vector<std::string> entries = std::move(extraEnvironment);
    entries.push_back(std::string(kChildRoleVariable) + "=" + role);
    for (char** e = environ; *e != nullptr; ++e) {
        entries.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutPath != nullptr) {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace boardtest
