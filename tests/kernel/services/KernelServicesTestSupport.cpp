/*
 * Boots the kernel side of the channel once per test program and plays the storage process's end
 * of the management queues. Booting makes a fresh state folder, then the channel objects, the
 * shared regions and the J1 pools; the folder is removed after the last test. FakeProcess runs a
 * task that reads commands, records them and passes them to the answer function, whose responses
 * go back on the other queue. Test threads read the record through a mutex.
 */
#include "tests/kernel/services/KernelServicesTestSupport.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "abi/kernelRtpObjects.h"
#include "abi/sharedMemoryIds.h"
#include "kernel/board/boardKernelInfo.h"
#include "kernel/services/customSystemCalls.h"
#include "kernel/services/ixoEngineServices.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/nvramAllocator.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "kernel/services/xorOffload.h"
#include "platform/vx/platformConfig.h"
#include "tests/kernel/board/PmuTestSupport.h"
#include "tests/support/TempStateFolder.h"

#ifdef ZELKO_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

namespace kstest {
namespace {

// Bounds each receive, so on an idle queue the loop notices mStop after about 3 ticks.
constexpr int kPollTicks = 3;

std::string& folder()
{
    // Never freed, so the path stays usable whatever the order in which static objects are
    // destroyed at exit.
    static auto* path = new std::string;
    return *path;
}

class StateFolderEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!folder().empty()) {
            std::filesystem::remove_all(folder());
        }
    }
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new StateFolderEnvironment);

// The request ring's lock lives as long as the kernel, named only by the
// ring in its shared region: the leak checker is shown where.
void showLeakCheckerTheSharedHandles()
{
#ifdef ZELKO_SANITIZE
    __lsan_register_root_region(gUsbRequestQ, sizeof(*gUsbRequestQ));
#endif
}

void boot()
{
    std::string pattern = teststate::makeTempFolder("kservices");
    ASSERT_FALSE(pattern.empty());
    folder() = pattern;
    vx::PlatformConfig config;
    config.stateDir = pattern + "/state";
    config.romfsDir = pattern + "/romfs";
    std::filesystem::create_directories(config.stateDir);
    std::filesystem::create_directories(config.romfsDir);
    vx::platformConfigSet(config);

    // The kernel's start-up order: the PMU's line comes first, as the
    // journal memory's wipe decision asks the PMU.
    pmutest::pmuLineReady();
    ASSERT_EQ(kernelRtpInterfaceInit(), 0);
    ASSERT_EQ(kernelRtpResourceReleaseInterfaceInit(), 0);
    ASSERT_EQ(CreateSharedRegionSemaphore(), 1);
    ASSERT_EQ(CreateDataFastPathSemaphoresAndNativeQueues(), 1);
    // Taken here so that the command doorbell starts empty.
    ASSERT_EQ(vx::semTake(SharedCommandSem, NO_WAIT), OK);
    // Must precede j1Init and the allocator look-up, which need the regions' addresses.
    ASSERT_EQ(smInitSharedMemoryRegions(), 1);
    j1Init();
    nvramAllocatorInfo = smGetVirtAddr(SM_ID_ALLOC);
    showLeakCheckerTheSharedHandles();
}

} // namespace

void bootKernelChannel()
{
    static bool booted = false;
    if (!booted) {
        // Set before boot() runs, so a boot that fails halfway is not tried again over half-made
        // objects.
        booted = true;
        boot();
    }
}

std::string stateFolder() { return folder(); }

void bootKernelServices()
{
    bootKernelChannel();
    static const bool booted = [] {
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(koInit(), OK);
        ixoXORSystemInit();
        mvXorInit();
        qvRegisterSysCalls(1);
        return true;
    }();
    (void)booted;
}

void drainManagementQueues()
{
    // A longer message is cut to 64 bytes and its rest dropped, so the small buffer still empties
    // the queue.
    char discard[64];
    while (vx::msgQReceive(qvToRtpQ, discard, sizeof(discard), NO_WAIT) >= 0) {}
    while (vx::msgQReceive(qvFromRtpQ, discard, sizeof(discard), NO_WAIT) >= 0) {}
}

bool awaitsAnswer(const qvCmdBlock& cmd)
{
    if ((cmd.flags & QV_CMD_MGMT) != 0) {
        return true;
    }
    // An exact match: NO_PAY with FLUSH_DISKS, for one, gets no answer.
    return cmd.flags == (QV_CMD_NO_PAY | QV_CMD_FUA);
}

FakeProcess::FakeProcess(Answer answer) : mAnswer(std::move(answer))
{
    mToRtp = vx::msgQOpen(zelko::abi::kQvToRtpQName, 0, 0, 0, 0, nullptr);
    mFromRtp = vx::msgQOpen(zelko::abi::kQvFromRtpQName, 0, 0, 0, 0, nullptr);
    EXPECT_NE(mToRtp, nullptr);
    EXPECT_NE(mFromRtp, nullptr);
    // Spawned last because the loop uses the queue handles at once.
    mTask = vx::taskSpawn("tFakeIxo", 90, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&loop),
                          reinterpret_cast<_Vx_usr_arg_t>(this));
    EXPECT_NE(mTask, TASK_ID_ERROR);
}

FakeProcess::~FakeProcess()
{
    mStop = true;
    // The loop uses the queues and this object until it sets mDone, so both must outlast it.
    EXPECT_TRUE(eventually([this] { return mDone.load(); }));
    vx::msgQClose(mToRtp);
    vx::msgQClose(mFromRtp);
}

int FakeProcess::loop(_Vx_usr_arg_t arg)
{
    auto* self = reinterpret_cast<FakeProcess*>(arg);
    std::vector<char> message(zelko::abi::kMgmtQueueMessageSize);
    auto next = [&](std::string* into) {
        for (;;) {
            ssize_t got = vx::msgQReceive(self->mToRtp, message.data(), message.size(), kPollTicks);
            if (got >= 0) {
                into->assign(message.data(), size_t(got));
                return true;
            }
            // Checked only when a receive brings nothing, so messages already queued are handled
            // before the loop stops.
            if (self->mStop) {
                return false;
            }
        }
    };
    std::string text;
    while (next(&text)) {
        if (text.size() != sizeof(qvCmdBlock)) {
            continue;
        }
        Received r{};
        memcpy(&r.cmd, text.data(), sizeof(r.cmd));
        if ((r.cmd.flags & QV_CMD_MGMT) != 0) {
            // A management command is followed by its CDB, then by a payload unless NO_PAY is set.
            // Stopping in the middle drops the incomplete command.
            if (!next(&r.cdb) || ((r.cmd.flags & QV_CMD_NO_PAY) == 0 && !next(&r.payload))) {
                break;
            }
        }
        {
            // Recorded before the answer goes out, so a test whose exchange has returned finds its
            // command in received(). The lock is given up before the answer function runs, which
            // may therefore call received() itself.
            std::lock_guard<std::mutex> lock(self->mMutex);
            self->mReceived.push_back(r);
        }
        self->mAnswer(*self, r);
    }
    self->mDone = true;
    return 0;
}

void FakeProcess::respond(const _qvCmdResp& resp) { sendRaw(&resp, sizeof(resp)); }

void FakeProcess::respondTo(const qvCmdBlock& cmd, INT32 status, UINT32 flags)
{
    _qvCmdResp resp{};
    resp.flags = cmd.flags | flags;
    resp.status = status;
    resp.reqID = cmd.reqID;
    respond(resp);
}

void FakeProcess::sendRaw(const void* data, size_t bytes)
{
    EXPECT_EQ(vx::msgQSend(mFromRtp, static_cast<const char*>(data), bytes, WAIT_FOREVER, vx::MSG_PRI_NORMAL), OK);
}

std::vector<Received> FakeProcess::received()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
}

bool FakeProcess::waitForCommands(size_t n)
{
    return eventually([&] { return received().size() >= n; });
}

void FakeProcess::answerAwaited(FakeProcess& process, const Received& r)
{
    if (awaitsAnswer(r.cmd)) {
        process.respondTo(r.cmd);
    }
}

} // namespace kstest
