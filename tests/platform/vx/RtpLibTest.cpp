/*
 * Starts real processes from test images and checks how they load, run, stop and end, and what
 * they keep apart from the kernel. A test spawns an image with a scenario name as first argument;
 * the process posts numbers and texts under keys, which the test collects through the shared
 * Reports object. Waiting for such a report, or for a task to arrive at the gate, has to come
 * before the test stops or ends anything, or it would act on a process that is not yet where the
 * case needs it. Peek looks without waiting and serves to show that something did not happen.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <tuple>

#include "platform/vx/ioLib.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/objLib.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/platform/vx/ProcessFixture.h"

namespace {

namespace fs = std::filesystem;
using testproc::ProcessTest;
using testproc::Reports;

// The scenario that ends the process and the status it is to end with; the status travels as text,
// so 7 is passed as "7" and must come back as the number.
struct EndCase {
    const char* how;
    int status;
};

class ProcessEnd : public ProcessTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProcessEnd, EndsEveryTaskOfTheProcessAndTellsTheKernel)
{
    EndCase c = GetParam();
    RTP_ID id = Spawn({c.how, std::to_string(c.status)});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto worker = Reports::Instance().Wait("worker.task");
    ASSERT_TRUE(worker);
    // One tick proves that the second task is running, so the end has a live task to take down.
    ASSERT_TRUE(Reports::Instance().WaitAtLeast("worker.tick", 1));

    EXPECT_EQ(WaitEnded(id), c.status);
    // A null name means that the task no longer exists. The worker must be gone as soon as the end
    // is seen, while the initial task may take a little longer and is waited for below.
    EXPECT_EQ(vx::taskName(*worker), nullptr);
    vx::RTP_DESC desc{};
    ASSERT_EQ(vx::rtpInfoGet(id, &desc), OK);
    EXPECT_EQ(desc.state, vx::RTP_STATE_ENDED);
    EXPECT_EQ(desc.exitStatus, c.status);
    EXPECT_TRUE(WaitTaskGone(desc.initTaskId));

    auto ticks = Reports::Instance().Peek("worker.tick");
    // Ten ticks are time enough for a surviving worker to count on, which would change the value
    // just read.
    vx::taskDelay(10);
    EXPECT_EQ(Reports::Instance().Peek("worker.tick"), ticks);
}

INSTANTIATE_TEST_SUITE_P(ExitOrReturn, ProcessEnd, ::testing::Values(EndCase{"exit", 7}, EndCase{"return", 5}),
                         [](const auto& info) { return std::string(info.param.how); });

TEST_F(ProcessTest, KernelStopsThenDeletesAProcess)
{
    RTP_ID id = Spawn({"spin"});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto main = Reports::Instance().Wait("main.task");
    auto worker = Reports::Instance().Wait("worker.task");
    ASSERT_TRUE(main && worker);

    ASSERT_EQ(vx::rtpTaskAllStop(id), OK);
    // A task caught inside a system call stops as it leaves it.
    EXPECT_TRUE(testproc::eventually([&] { return vx::taskIsSuspended(*main) && vx::taskIsSuspended(*worker); }));
    // Read only after both tasks are seen suspended; before that a last tick could still arrive
    // and make the comparison fail.
    auto ticks = Reports::Instance().Peek("main.tick");
    vx::taskDelay(10);
    EXPECT_EQ(Reports::Instance().Peek("main.tick"), ticks);

    // A stopped process can be deleted without being resumed, and the status given here is the one
    // its end reports.
    ASSERT_EQ(vx::rtpDelete(id, 0, 0x900), OK);
    EXPECT_EQ(WaitEnded(id), 0x900);
    EXPECT_EQ(vx::taskName(*main), nullptr);
    EXPECT_EQ(vx::taskName(*worker), nullptr);
    // The id of an ended process is still recognized, so a second delete fails as "deleted" and
    // not as an unknown id.
    EXPECT_EQ(vx::rtpDelete(id, 0, 0), ERROR);
    EXPECT_EQ(errno, vx::S_objLib_OBJ_DELETED);
}

TEST_F(ProcessTest, TaskInsideASystemCallEndsWhenItLeavesIt)
{
    RTP_ID id = Spawn({"exitInSyscall"});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto worker = Reports::Instance().Wait("worker.task");
    ASSERT_TRUE(worker);
    EXPECT_EQ(WaitEnded(id), 3);
    // The process counts as ended, status and all, while its worker is still held inside the
    // system call: the end does not wait for that task.
    EXPECT_NE(vx::taskName(*worker), nullptr);

    Reports::Instance().GateOpen();
    EXPECT_TRUE(WaitTaskGone(*worker));
    vx::taskDelay(10);
    // The worker would post this key on return to its own code, so its absence shows that the task
    // ended on the way out.
    EXPECT_FALSE(Reports::Instance().Peek("worker.after"));
}

// The device "/gated": its read waits at the test's gate.
void* gatedOpen(DEV_HDR* dev, const char*, int, int) { return dev; }
// Blocks the calling task inside driver code until the test opens the gate, then claims one byte
// read without touching the buffer.
ssize_t gatedRead(void*, char*, size_t)
{
    Reports::Instance().GateWait();
    return 1;
}

// Installed once for the whole test program, however many tests ask for it. The header is static
// because the device list goes on using it after the call.
void addGatedDevice()
{
    static DEV_HDR device;
    static const bool added = [] {
        // The routines are given in the order create, remove, open, close, read, write and ioctl;
        // only open and read are supplied.
        int drvNum = vx::iosDrvInstall(nullptr, nullptr, gatedOpen, nullptr, gatedRead, nullptr, nullptr);
        return vx::iosDevAdd(&device, "/gated", drvNum) == OK;
    }();
    ASSERT_TRUE(added);
}

// A driver is kernel code: a task stopped while inside one stops as it
// leaves, not holding what the driver holds.
TEST_F(ProcessTest, TaskInsideADriverStopsWhenItLeavesIt)
{
    addGatedDevice();
    RTP_ID id = Spawn({"readInDriver"});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto main = Reports::Instance().Wait("main.task");
    ASSERT_TRUE(main);
    // Once this returns the task is inside gatedRead. A stop sent earlier could catch it in its
    // own code and suspend it at once, and the check below would fail.
    Reports::Instance().GateWaitEntered();

    ASSERT_EQ(vx::rtpTaskAllStop(id), OK);
    // Gives a wrongly immediate stop time to show.
    vx::taskDelay(10);
    EXPECT_FALSE(vx::taskIsSuspended(*main));
    Reports::Instance().GateOpen();
    EXPECT_TRUE(testproc::eventually([&] { return vx::taskIsSuspended(*main) == TRUE; }));
    vx::taskDelay(10);
    // The driver's read has returned, but its result never reached the process's code: the task
    // stopped in between.
    EXPECT_FALSE(Reports::Instance().Peek("read.result"));

    ASSERT_EQ(vx::rtpDelete(id, 0, 0x900), OK);
    EXPECT_EQ(WaitEnded(id), 0x900);
}

// Kernel code a process task is caught in, and what it reports once out.
struct KernelCode {
    const char* name;
    const char* scenario;
    // Key the task posts as soon as it is back in its own code; it must stay absent after the
    // stop.
    const char* reportedAfter;
    bool needsGatedDevice;
};

// How another task stops or ends it, and whether that took effect.
struct TaskStop {
    const char* name;
    STATUS (*act)(TASK_ID);
    // Asked twice: it must be false while the task is held at the gate and become true after the
    // gate opens.
    bool (*tookEffect)(TASK_ID);
};

// GoogleTest finds these overloads by the argument's type and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const KernelCode& code, std::ostream* os) { *os << code.name; }
void PrintTo(const TaskStop& stop, std::ostream* os) { *os << stop.name; }

// Any answer but TRUE counts as not suspended.
bool isSuspended(TASK_ID tid) { return vx::taskIsSuspended(tid) == TRUE; }
bool isGone(TASK_ID tid) { return vx::taskName(tid) == nullptr; }

const KernelCode kKernelCode[] = {{"SystemCall", "waitInSyscall", "main.after", false},
                                  {"Driver", "readInDriver", "read.result", true}};
const TaskStop kTaskStops[] = {{"Suspend", vx::taskSuspend, isSuspended}, {"Delete", vx::taskDelete, isGone}};

// Each test takes one pair, so two places in kernel code and two ways to stop give four tests.
class KernelCodeStop : public ProcessTest, public ::testing::WithParamInterface<std::tuple<KernelCode, TaskStop>> {};

// A task suspended or deleted while inside kernel code, as the process-wide
// stop and end wait for it: the call returns at once, the task goes on in
// the kernel code, and it stops or ends as it leaves, before it runs any of
// its own code again.
TEST_P(KernelCodeStop, TakesEffectAsTheTaskLeavesTheKernelCode)
{
    const auto& [code, stop] = GetParam();
    if (code.needsGatedDevice) {
        addGatedDevice();
    }
    RTP_ID id = Spawn({code.scenario});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto main = Reports::Instance().Wait("main.task");
    ASSERT_TRUE(main);
    Reports::Instance().GateWaitEntered();

    ASSERT_EQ(stop.act(*main), OK);
    EXPECT_FALSE(stop.tookEffect(*main)) << "inside the kernel code";
    Reports::Instance().GateOpen();
    // The task needs a moment to leave the kernel code after the gate opens, so the effect is
    // polled for.
    EXPECT_TRUE(testproc::eventually([&] { return stop.tookEffect(*main); }));
    EXPECT_FALSE(Reports::Instance().Peek(code.reportedAfter));

    // Deleting the main task alone did not end the process: this call would fail on one that had
    // ended already.
    ASSERT_EQ(vx::rtpDelete(id, 0, 0x900), OK);
    EXPECT_EQ(WaitEnded(id), 0x900);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KernelCodeStop,
                         ::testing::Combine(::testing::ValuesIn(kKernelCode), ::testing::ValuesIn(kTaskStops)),
                         [](const auto& info) {
                             // Joins both names, as in "SystemCallSuspend" or "DriverDelete".
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

TEST_F(ProcessTest, ImageNamesThatAreNoLoadableImageAreInvalidFiles)
{
    // A valid image in the wrong place: the names that lead to it must fail for where it lies, not
    // for what it holds.
    fs::copy_file(ZELKO_TEST_PROCESS_IMAGE, fs::path(root()) / "outside.vxe");
    fs::create_symlink(fs::path(root()) / "outside.vxe", fs::path(romfsFolder()) / "link.vxe");
    std::ofstream(fs::path(romfsFolder()) / "garbage.vxe") << "not an image";
    fs::copy_file(ZELKO_TEST_NO_MAIN_IMAGE, fs::path(romfsFolder()) / "noMain.vxe");
    const std::string outside = (fs::path(root()) / "outside.vxe").string();
    // The number of processes is taken before and after, to show that failed spawns leave no entry
    // behind.
    RTP_ID ids[256];
    int before = vx::rtpIdListGet(ids, 256);

    // Besides files that are missing or hold no usable image, the list has ways around the folder:
    // a ".." step, a symbolic link, a host path, a name without the leading slash, and "/romfsx",
    // which merely begins like "/romfs". All must give the same error.
    for (const std::string& path :
         {std::string("/romfs/missing.vxe"), std::string("/romfs/../outside.vxe"), std::string("/romfs/link.vxe"),
          std::string("/romfs/garbage.vxe"), std::string("/romfs/noMain.vxe"), std::string("/romfs"), outside,
          std::string("romfs/testProcess.vxe"), std::string("/romfsx/testProcess.vxe")}) {
        errno = 0;
        EXPECT_EQ(Spawn({"instance"}, {}, path), RTP_ID_ERROR) << path;
        EXPECT_EQ(errno, vx::S_rtpLoader_INVALID_FILE) << path;
    }
    EXPECT_EQ(vx::rtpIdListGet(ids, 256), before);
    EXPECT_FALSE(Reports::Instance().Peek("done"));
}

TEST_F(ProcessTest, ImageExchangesMessagesWithTheKernelOverNamedQueues)
{
    // The kernel creates the request queue before the spawn so that the process finds it. The
    // reply queue is the other way round: it is opened here without OM_CREATE, and so only after
    // the process has reported.
    MSG_Q_ID requests = vx::msgQOpen("/testRequestQ", 4, 64, 0, vx::OM_CREATE, nullptr);
    ASSERT_NE(requests, nullptr);
    RTP_ID id = Spawn({"queue"});
    ASSERT_NE(id, RTP_ID_ERROR);
    ASSERT_EQ(Reports::Instance().Wait("queue.opened"), 1);
    MSG_Q_ID replies = vx::msgQOpen("/testReplyQ", 0, 0, 0, 0, nullptr);
    ASSERT_NE(replies, nullptr);
    for (std::string text : {"disk", "zelko"}) {
        ASSERT_EQ(vx::msgQSend(requests, text.data(), text.size(), WAIT_FOREVER, vx::MSG_PRI_NORMAL), OK);
        char reply[64];
        // Waits up to ten seconds, as the clock rate is the number of ticks in one.
        ssize_t n = vx::msgQReceive(replies, reply, sizeof(reply), 10 * vx::sysClkRateGet());
        ASSERT_EQ(n, static_cast<ssize_t>(text.size()));
        // The process answers with the text reversed: "disk" comes back as "ksid".
        EXPECT_EQ(std::string(reply, static_cast<size_t>(n)), std::string(text.rbegin(), text.rend()));
    }
    // This text is not answered; it makes the process finish with status 0.
    ASSERT_EQ(vx::msgQSend(requests, "stop", 4, WAIT_FOREVER, vx::MSG_PRI_NORMAL), OK);
    EXPECT_EQ(WaitEnded(id), 0);
    vx::msgQClose(replies);
    vx::msgQUnlink("/testReplyQ");
    vx::msgQClose(requests);
    vx::msgQUnlink("/testRequestQ");
}

TEST_F(ProcessTest, ImageLoadsFromBd0)
{
    // The folder bd0 in the state folder is what processes see as /bd0.
    fs::copy_file(ZELKO_TEST_PROCESS_IMAGE, fs::path(stateFolder()) / "bd0" / "runixo.vxe");
    RTP_ID id = Spawn({"instance"}, {}, "/bd0/runixo.vxe");
    ASSERT_NE(id, RTP_ID_ERROR);
    EXPECT_EQ(WaitEnded(id), 0);
    vx::RTP_DESC desc{};
    ASSERT_EQ(vx::rtpInfoGet(id, &desc), OK);
    // The descriptor keeps the path as given at the spawn, not the host's path behind it.
    EXPECT_STREQ(desc.pathName, "/bd0/runixo.vxe");
}

TEST_F(ProcessTest, EveryProcessGetsItsOwnCopyOfTheImage)
{
    for (int run = 0; run < 2; ++run) {
        // Without this the second round could be satisfied by the first round's report.
        Reports::Instance().Clear();
        RTP_ID id = Spawn({"instance"});
        ASSERT_NE(id, RTP_ID_ERROR);
        // A copy shared between processes would carry its count over and report 2 in the second
        // round.
        EXPECT_EQ(Reports::Instance().Wait("instance.runs"), 1) << "run " << run;
        EXPECT_EQ(WaitEnded(id), 0);
    }
}

TEST_F(ProcessTest, ASizedDescriptorTableLimitsTheProcessOnly)
{
    ASSERT_NE(Spawn({"files"}, {}), RTP_ID_ERROR);
    Reports& r = Reports::Instance();
    ASSERT_TRUE(r.Wait("done"));
    EXPECT_EQ(r.Wait("files.badSize"), ERROR);
    EXPECT_EQ(r.Wait("files.size"), OK);
    EXPECT_EQ(r.Wait("files.third"), ERROR);
    EXPECT_EQ(r.Wait("files.thirdErrno"), EMFILE);
    EXPECT_EQ(r.Wait("files.again"), 1);
    // The kernel is not held to the process's size.
    int fds[3];
    // Opens as many files as the process was refused, to show that the limit did not spread.
    for (int& fd : fds) {
        fd = vx::open("/romfs/testProcess.vxe", O_RDONLY, 0);
        EXPECT_GE(fd, 0);
    }
    for (int fd : fds) {
        vx::close(fd);
    }
}

TEST_F(ProcessTest, ImageSeesTheEnvironmentAndStartValuesGivenAtSpawn)
{
    setenv("ZELKO_HOST_ONLY", "host", 1);
    // A copy, since the string from getenv may change or vanish with later changes to the
    // environment. Null stands for a TZ that was not set, a case told apart at the end.
    std::unique_ptr<char, decltype(&free)> hostTz(getenv("TZ") != nullptr ? strdup(getenv("TZ")) : nullptr, free);
    ASSERT_EQ(vx::rtpAuxValueSet(vx::RTP_AUX_HEAP_INITIAL_SIZE, 16 << 20), OK);
    RTP_ID id = Spawn({"env"}, {"ZELKO_GREETING=hello"});
    // The start value applies to later spawns too, so the default returns right after this one and
    // before any assertion can leave the test.
    vx::rtpAuxValueSet(vx::RTP_AUX_HEAP_INITIAL_SIZE, vx::kRtpDefaultHeapInitialSize);
    ASSERT_NE(id, RTP_ID_ERROR);
    ASSERT_TRUE(Reports::Instance().Wait("done"));

    Reports& r = Reports::Instance();
    EXPECT_EQ(r.WaitText("env.greeting"), "hello");
    // Set in the host's environment but not handed to the spawn, so the process must not see it.
    EXPECT_EQ(r.WaitText("env.hostOnly"), "<null>");
    EXPECT_EQ(r.WaitText("env.first"), "ZELKO_GREETING=hello");
    EXPECT_EQ(r.Wait("ctor.program"), id);
    EXPECT_EQ(r.WaitText("ctor.greeting"), "hello");
    EXPECT_EQ(r.WaitText("env.tz"), "");
    EXPECT_EQ(r.WaitText("env.greetingAfterUnset"), "<null>");
    EXPECT_EQ(r.WaitText("env.put"), "put");
    EXPECT_EQ(r.Wait("aux.heap"), 16 << 20);
    EXPECT_EQ(r.Wait("aux.align"), static_cast<intptr_t>(vx::kRtpDefaultAllocAlign));
    EXPECT_EQ(r.Wait("aux.page"), static_cast<intptr_t>(vx::kRtpDefaultPageSize));

    // The host's (the kernel's) environment is untouched.
    EXPECT_EQ(getenv("ZELKO_PUT"), nullptr);
    EXPECT_STREQ(getenv("ZELKO_HOST_ONLY"), "host");
    if (hostTz) {
        EXPECT_STREQ(getenv("TZ"), hostTz.get());
    } else {
        EXPECT_EQ(getenv("TZ"), nullptr);
    }
    UINT32 value = 0;
    // Asked from the test, which is kernel code and no process, the call has no start values to
    // give.
    EXPECT_EQ(vx::rtpAuxValueGet(vx::RTP_AUX_PAGE_SIZE, &value), ERROR);
    unsetenv("ZELKO_HOST_ONLY");
}

// Path of the loaded object that contains the address, or an empty string if it lies in none.
std::string objectOf(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

TEST_F(ProcessTest, ImageAllocatesThroughItsOwnRuntimeAndExportsOnlyMain)
{
    RTP_ID id = Spawn({"alloc"});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto counter = Reports::Instance().Wait("alloc.counter");
    auto imageNew = Reports::Instance().Wait("alloc.newAddress");
    ASSERT_TRUE(counter && imageNew);
    EXPECT_GE(Reports::Instance().Wait("alloc.byMalloc"), 1);
    EXPECT_EQ(WaitEnded(id), 0);
    // Resolved to its real path, so that it can be compared with the names dladdr gives.
    const std::string image = fs::canonical(mImage).string();
#ifndef ZELKO_SANITIZE
    // The sanitizer's runtime supplies the allocation operators to every
    // object, the image included; elsewhere the image's own serve it.
    EXPECT_GE(Reports::Instance().Wait("alloc.byNew"), 1);
    EXPECT_EQ(objectOf(reinterpret_cast<void*>(*imageNew)), image);
#endif
    // The address of a counter inside the image. It is read after the process has ended, so the
    // image must still be mapped then.
    auto* imageAllocs = reinterpret_cast<volatile int*>(*counter);
    int before = *imageAllocs;
    // One allocation by new and one by malloc on the kernel side; neither may move the image's
    // counter.
    auto kernelBlock = std::make_unique<volatile int[]>(64);
    void* kernelMalloc = malloc(64);
    EXPECT_EQ(*imageAllocs, before);
    free(kernelMalloc);

    // RTLD_NOLOAD gives a handle only if the image is loaded already, so the test never brings in
    // a fresh copy by itself.
    void* handle = dlopen(image.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(objectOf(dlsym(handle, "main")), image);
    // Looking up through the handle also searches the libraries the image depends on, so a symbol
    // may well be found, just not in the image. "_Znwj" is operator new for a 32-bit size.
    for (const char* symbol : {"malloc", "_Znwj", "exit", "getenv"}) {
        void* found = dlsym(handle, symbol);
        EXPECT_NE(objectOf(found), image) << symbol;
    }
    dlclose(handle);
}

} // namespace
