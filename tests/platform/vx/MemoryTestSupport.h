// Support for the memory tests: a fresh state folder per test, and the
// test program run again as a child process on the same folder, as the
// board runs again after a restart or a power cut (SIGKILL).
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/vx/sdLib.h"

namespace memtest {

// Each test runs on its own state folder; a child started by the test uses
// the same one. Regions made with create() end with the test.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The configuration of the boot that is about to attach the journal memory.
    void boot(bool powerCycled);
    SD_ID create(const char* name, UINT32 size, PHYS_ADDR phys, void** virt = nullptr, int options = vx::SD_LINGER);
    std::string path(const std::string& relative) const { return mState + "/" + relative; }

    std::string mState;
    std::vector<SD_ID> mRegions;
};

// The role this process plays: "" in the test program itself, else the
// role its parent started it in.
std::string childRole();

class Child {
public:
    // Runs the current test again in a child process, in `role`, on `stateDir`.
    Child(const std::string& role, const std::string& stateDir);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The child's next reported line ("" when it ended first or took
    // longer than 30 seconds).
    std::string nextLine();
    // A power cut.
    void kill();
    // Exit status, or 128 + the signal that ended it.
    int wait();

private:
    pid_t mPid = -1;
    int mFd = -1;
    std::string mBuffer;
};

// In a child: one line to the parent.
void report(const std::string& line);
// In a child: waits for the power cut.
[[noreturn]] void awaitKill();

} // namespace memtest
