// Runs the test process image: a fresh ROMFS and state folder per test, and
// the system-call group through which the image reports what it sees.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/vx/rtpLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace testproc {

using testwait::eventually;

// What the image reported, by key.
class Reports {
public:
    static Reports& Instance();
    void Clear();
    void Put(const std::string& key, intptr_t value);
    void PutText(const std::string& key, const char* text);
    // The value once reported (waiting up to ten seconds), or nothing.
    std::optional<intptr_t> Wait(const std::string& key);
    std::optional<std::string> WaitText(const std::string& key);
    // Waits until `key` holds at least `value`.
    bool WaitAtLeast(const std::string& key, intptr_t value);
    std::optional<intptr_t> Peek(const std::string& key);

    // A gate in the kernel at which an image task waits.
    void GateWait();
    void GateWaitEntered();
    void GateOpen();

    // The task and host thread that ran the poke routine.
    TASK_ID pokeTask = 0;
    pid_t pokeThread = 0;
    RTP_ID pokeProgram = 0;

private:
    template <typename Ready>
    bool WaitFor(std::unique_lock<std::mutex>& lock, Ready ready);

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<std::string, intptr_t> mValues;
    std::map<std::string, std::string> mTexts;
    bool mGateOpen = false;
    int mGateWaiters = 0;
};

class ProcessTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Spawns the image with these arguments after its path (and environment).
    RTP_ID Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::string& path = "/romfs/testProcess.vxe");
    // The process's exit status, once the kernel was told it ended.
    std::optional<int> WaitEnded(RTP_ID id);
    static bool WaitTaskGone(TASK_ID tid);

    std::filesystem::path mImage; // the ROMFS copy of the image
};

} // namespace testproc
