// Shared by the kernel board tests: a fresh state folder and ROMFS per
// test, what the code under test prints on standard output, and a task on
// which a call may end in a reboot (which stops the task for good here,
// where no board restarts).
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "platform/vx/platformConfig.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace launchtest {

using teststate::hostRead;
using teststate::hostWrite;

class FolderTest : public teststate::TempStateFolderTest {
public:
    std::string bd0(const std::string& name) const { return root() + "/state/bd0/" + name; }
    std::string romfs(const std::string& name) const { return root() + "/romfs/" + name; }
};

using testconsole::StdoutCapture;

// The start type of the last reboot asked for, -1 before any.
inline std::atomic<int>& lastReboot()
{
    static std::atomic<int> type{-1};
    return type;
}

inline STATUS rebootSeen(int startType)
{
    lastReboot() = startType;
    return OK;
}

// Runs `call` on a task of its own until it returns or reboots.
struct Outcome {
    bool returned = false;
    bool rebooted = false;
    int startType = -1;
};

inline Outcome runOnTask(std::function<void()> call)
{
    static const bool hooked = vx::rebootHookAdd(rebootSeen) == OK;
    EXPECT_TRUE(hooked);
    lastReboot() = -1;
    struct Job {
        std::function<void()> call;
        std::atomic<bool> done{false};
    };
    auto* job = new Job{std::move(call)};
    auto body = [](_Vx_usr_arg_t arg) -> int {
        Job* j = reinterpret_cast<Job*>(arg);
        j->call();
        j->done = true;
        return 0;
    };
    TASK_ID task = vx::taskSpawn("tLaunchTest", 100, vx::VX_FP_TASK, 256 * 1024, reinterpret_cast<FUNCPTR>(+body),
                                 reinterpret_cast<_Vx_usr_arg_t>(job));
    testwait::eventually([job] { return job->done || lastReboot() >= 0; });
    Outcome outcome{job->done.load(), lastReboot() >= 0, lastReboot()};
    if (!outcome.returned) {
        vx::taskDelete(task); // returns once the task has stopped
    }
    delete job;
    return outcome;
}

} // namespace launchtest
