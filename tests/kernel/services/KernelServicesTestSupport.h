// Shared by the kernel services tests: the kernel side of the channel set
// up once per test program on a fresh state folder (as the kernel's start-up
// does) and a stand-in for the storage process's end of the management queues.
#pragma once

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include "abi/kernelRtpRecords.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace kstest {

// The shared regions, the channel objects, the allocator semaphores and
// the J1 pools, created once; later calls change nothing.
void bootKernelChannel();
std::string stateFolder();
// On top of the channel: the kernel information store, the XOR offload and
// the custom system-call group, as the start-up sets them up; once.
void bootKernelServices();

// Discards what waits on the management queues.
void drainManagementQueues();

// One command block the kernel sent on "/qvToRtpQ", with the CDB and
// payload messages that followed it.
struct Received {
    qvCmdBlock cmd;
    std::string cdb;
    std::string payload;
};

// The process's end of "/qvToRtpQ" and "/qvFromRtpQ", on a task of its own:
// it takes each command with the messages that belong to it and hands it to
// the answer function (by default: answer what awaits an answer, with the
// command's request id and status 0).
class FakeProcess {
public:
    using Answer = std::function<void(FakeProcess&, const Received&)>;

    explicit FakeProcess(Answer answer = answerAwaited);
    ~FakeProcess();
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    void respond(const _qvCmdResp& resp);
    void respondTo(const qvCmdBlock& cmd, INT32 status = 0, UINT32 flags = 0);
    void sendRaw(const void* data, size_t bytes);

    std::vector<Received> received();
    // Waits (generously) until at least n commands have arrived.
    bool waitForCommands(size_t n);

    static void answerAwaited(FakeProcess& process, const Received& r);

private:
    static int loop(_Vx_usr_arg_t self);

    Answer mAnswer;
    MSG_Q_ID mToRtp = nullptr;
    MSG_Q_ID mFromRtp = nullptr;
    TASK_ID mTask = TASK_ID_ERROR;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mDone{false};
    std::mutex mMutex;
    std::vector<Received> mReceived;
};

// Whether the kernel expects an answer to this command block.
bool awaitsAnswer(const qvCmdBlock& cmd);

using test::StoppableTask;
using testwait::eventually;

} // namespace kstest
