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
#include "tests/support/TempStateFolder.h"

extern char** environ;

namespace memtest {
namespace {

constexpr const char* kRoleVar = "ZELKO_TEST_ROLE";
constexpr const char* kStateVar = "ZELKO_TEST_STATE";
constexpr int kReportFd = 99;

std::string envOr(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v != nullptr ? v : fallback;
}

std::string currentTestFilter()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

} // namespace

std::string childRole() { return envOr(kRoleVar, ""); }

void MemoryTest::SetUp()
{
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
    void* ignored = nullptr;
    SD_ID id = vx::sdCreate(name, options, size, phys, vx::SD_ATTR_RW, virt != nullptr ? virt : &ignored);
    if (id != nullptr) {
        mRegions.push_back(id);
    }
    return id;
}

Child::Child(const std::string& role, const std::string& stateDir)
{
    if (!childRole().empty()) {
        ADD_FAILURE() << "a child in role " << childRole() << " would start another";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind(kRoleVar, 0) != 0 && entry.rfind(kStateVar, 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back(std::string(kRoleVar) + "=" + role);
    env.push_back(std::string(kStateVar) + "=" + stateDir);
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = currentTestFilter();
    char* argv[] = {exe.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReportFd);
    int rc = posix_spawn(&mPid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    mFd = fds[0];
    if (rc != 0) {
        mPid = -1;
        ADD_FAILURE() << "posix_spawn: " << strerror(rc);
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
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void report(const std::string& line)
{
    std::string text = line + "\n";
    ASSERT_EQ(write(kReportFd, text.data(), text.size()), ssize_t(text.size()));
}

void awaitKill()
{
    for (;;) {
        pause();
    }
}

} // namespace memtest
