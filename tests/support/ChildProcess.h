// Runs the test program again in a child process. inChild runs the current
// test again, alone and with ZELKO_TEST_CHILD set, for behaviour that
// changes a process for good (a failure report, the first read of the
// reboot reason): in the child it plays the scenario and ends the process
// with its result; in the test it returns what the child did. The spawning
// and waiting beneath it serve the other kinds of child the tests start.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/TempStateFolder.h"

extern char** environ;

namespace childtest {

constexpr const char* kChildVariable = "ZELKO_TEST_CHILD";

struct Outcome {
    bool exited = false; // ended through exit with exitCode
    int exitCode = -1;
    bool timedOut = false; // still running at the limit, then killed
    std::string output;    // standard output and error, interleaved
};

inline bool isChild() { return getenv(kChildVariable) != nullptr; }

// This program's environment with `extra` entries ("NAME=value") in place of
// any of the same names.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& added : extra) {
            replaced = replaced || entry.rfind(added.substr(0, added.find('=')) + "=", 0) == 0;
        }
        if (!replaced) {
            entries.push_back(entry);
        }
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// Starts this program again with these arguments and environment, its
// descriptors arranged by `actions`; the child's id, or -1 (errno set).
inline pid_t spawnSelf(std::vector<std::string> args, std::vector<std::string> environment,
                       const posix_spawn_file_actions_t* actions)
{
    std::string exe = "/proc/self/exe";
    std::vector<char*> argv{exe.data()};
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), actions, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

// The child's wait status once it has ended.
inline int waitEnded(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

inline std::string currentTestFilter()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

// Reads the child's output until it closes it or the limit passes.
inline bool drain(int fd, std::string& output, std::chrono::steady_clock::time_point limit)
{
    char chunk[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        output.append(chunk, static_cast<size_t>(n));
    }
}

// A child ends with _exit, before any destructor or TearDown that would
// remove what it made under the temporary folder: it gets a temporary
// folder of its own (TMPDIR), removed with all in it once it has ended.
class ChildTempFolder {
public:
    ChildTempFolder() : mPath(teststate::makeTempFolder("child")) {}
    ~ChildTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    ChildTempFolder(const ChildTempFolder&) = delete;
    ChildTempFolder& operator=(const ChildTempFolder&) = delete;

    bool made() const { return !mPath.empty(); }
    std::string variable() const { return "TMPDIR=" + mPath; }

private:
    std::string mPath;
};

// `extra` environment entries ("NAME=value") tell a child of a test with
// several stages which one to play.
inline Outcome spawnChild(std::chrono::seconds limit, const std::vector<std::string>& extra = {})
{
    Outcome outcome;
    ChildTempFolder temporary;
    if (!temporary.made()) {
        return outcome;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<std::string> environment = extra;
    environment.push_back(std::string(kChildVariable) + "=1");
    environment.push_back(temporary.variable());
    pid_t pid = spawnSelf({currentTestFilter()}, environmentWith(environment), &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "spawn failed: " << strerror(errno);
        return outcome;
    }
    outcome.timedOut = !drain(pipeFds[0], outcome.output, std::chrono::steady_clock::now() + limit);
    close(pipeFds[0]);
    if (outcome.timedOut) {
        kill(pid, SIGKILL);
    }
    int status = waitEnded(pid);
    outcome.exited = !outcome.timedOut && WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    return outcome;
}

// `scenario` returns the child's exit status, unless it ends the process
// itself; `extra` environment entries go to the child as in spawnChild.
inline Outcome inChild(const std::function<int()>& scenario, std::chrono::seconds limit = std::chrono::seconds(60),
                       const std::vector<std::string>& extra = {})
{
    if (isChild()) {
        int status = scenario();
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
    // The child runs the test again from its start and plays the first
    // scenario it meets: a second one in the same test would never run,
    // unless its environment tells the child which one to play.
    static std::string lastChild;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::string child = name;
    for (const std::string& entry : extra) {
        child += " " + entry;
    }
    if (child == lastChild) {
        ADD_FAILURE() << "a second child scenario in " << name << " would replay the first: one per test";
    }
    lastChild = child;
    return spawnChild(limit, extra);
}

// A test's body, assertions and all, played in a child by inChild, which
// is expected to pass; the child's output, for checks of what it printed.
inline std::string passesInChild(const std::function<void()>& body,
                                 std::chrono::seconds limit = std::chrono::seconds(60),
                                 const std::vector<std::string>& extra = {})
{
    const Outcome outcome = inChild(
        [&] {
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        limit, extra);
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    return outcome.output;
}

// How often `needle` occurs in `text`.
inline size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

} // namespace childtest
