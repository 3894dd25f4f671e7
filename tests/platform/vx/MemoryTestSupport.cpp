/*
 * Gives a test its state folder and lets it start the test program again as a child on that
 * folder. Role and folder travel in environment variables, and the child's reports come back
 * through a pipe placed on a fixed descriptor. The parent reads them with nextLine and ends the
 * child with kill or collects it with wait.
 */
#include "tests/platform/vx/MemoryTestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/vx/platformConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempStateFolder.h"

namespace memtest {
namespace {

constexpr const char* kRoleVar = "ZELKO_TEST_ROLE";
constexpr const char* kStateVar = "ZELKO_TEST_STATE";
// Parent and child must agree on this number: the parent places the pipe's write end here and
// report() writes to it.
constexpr int kReportFd = 99;

std::string envOr(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v != nullptr ? v : fallback;
}

} // namespace

std::string childRole() { return envOr(kRoleVar, ""); }

void MemoryTest::SetUp()
{
    // A child takes over its parent's folder, because it is there to continue from the state left
    // in it.
    if (!childRole().empty()) {
        mState = envOr(kStateVar, "");
    } else {
        mState = teststate::makeTempFolder("memtest");
        ASSERT_FALSE(mState.empty());
    }
    boot(false);
}

void MemoryTest::TearDown()
{
    for (SD_ID id : mRegions) {
        vx::sdDelete(id, 0);
    }
    // The folder belongs to the parent; a child that removed it would destroy what the parent is
    // about to check.
    if (childRole().empty()) {
        std::filesystem::remove_all(mState);
    }
}

void MemoryTest::boot(bool powerCycled)
{
    vx::PlatformConfig config;
    config.stateDir = mState;
    config.romfsDir = mState + "/romfs";
    config.powerCycled = powerCycled;
    vx::platformConfigSet(config);
}

SD_ID MemoryTest::create(const char* name, UINT32 size, PHYS_ADDR phys, void** virt, int options)
{
    // Receives the address when the caller did not ask for it.
    void* ignored = nullptr;
    SD_ID id = vx::sdCreate(name, options, size, phys, vx::SD_ATTR_RW, virt != nullptr ? virt : &ignored);
    if (id != nullptr) {
        mRegions.push_back(id);
    }
    return id;
}

Child::Child(const std::string& role, const std::string& stateDir)
{
    // A child runs the same test again, so without this stop it could start children without end.
    if (!childRole().empty()) {
        ADD_FAILURE() << "a child in role " << childRole() << " would start another";
        return;
    }
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copy that dup2 makes at
    // kReportFd does not inherit the flag and survives.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    std::vector<std::string> env =
        childtest::environmentWith({std::string(kRoleVar) + "=" + role, std::string(kStateVar) + "=" + stateDir});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
    mPid = childtest::spawnSelf({childtest::currentTestFilter()}, std::move(env), &actions);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, reading would not see the end of the pipe when the child
    // is gone.
    close(fds[1]);
    mFd = fds[0];
    if (mPid < 0) {
        ADD_FAILURE() << "posix_spawn: " << strerror(errno);
    }
}

Child::~Child()
{
    if (mPid > 0) {
        kill();
    }
    if (mFd >= 0) {
        close(mFd);
    }
}

std::string Child::nextLine()
{
    for (;;) {
        // Text after the newline stays buffered: if "a\nb\n" arrives at once, the next call
        // returns "b" without polling.
        auto newline = mBuffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = mBuffer.substr(0, newline);
            mBuffer.erase(0, newline + 1);
            return line;
        }
        pollfd p{mFd, POLLIN, 0};
        if (mFd < 0 || poll(&p, 1, 30000) != 1) {
            return "";
        }
        char chunk[256];
        ssize_t n = read(mFd, chunk, sizeof chunk);
        if (n <= 0) {
            return "";
        }
        mBuffer.append(chunk, size_t(n));
    }
}

void Child::kill()
{
    if (mPid > 0) {
        ::kill(mPid, SIGKILL);
        wait();
    }
}

int Child::wait()
{
    if (mPid <= 0) {
        return -1;
    }
    int status = childtest::waitEnded(mPid);
    // Forgets the collected child, so a later kill() cannot signal an unrelated process that got
    // the same id.
    mPid = -1;
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void report(const std::string& line)
{
    std::string text = line + "\n";
    ASSERT_EQ(write(kReportFd, text.data(), text.size()), ssize_t(text.size()));
}

void awaitKill()
{
    // pause() returns after a handled signal, hence the loop.
    for (;;) {
        pause();
    }
}

} // namespace memtest
