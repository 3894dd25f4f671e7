/*
 * Lets tests start the test process image and learn what it saw. SetUp copies the image into the
 * ROMFS folder, empties Reports and registers a system-call group; the image's calls then arrive
 * in the routines here, which put values into the one shared Reports object or hold the caller at
 * a gate. The test waits on the same object, with one mutex and one condition variable serving all
 * keys and the gate. TearDown opens the gate first, so that tasks still held there can go on.
 */
#include "tests/platform/vx/ProcessFixture.h"

#include <chrono>
#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

#include "abi/syscallGroup.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/syscallLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/TempStateFolder.h"
#include "tests/support/images/TestProcessAbi.h"

namespace testproc {
namespace {

namespace fs = std::filesystem;
constexpr auto kPatience = std::chrono::seconds(10);

const char* textOf(intptr_t word)
{
    const char* text = reinterpret_cast<const char*>(word);
    return text != nullptr ? text : "<null>";
}

// The two words are the call's arguments as the image passed them, a key pointer and a value; the
// text is read straight from the image's memory.
int reportRoutine(void* args)
{
    auto* words = static_cast<intptr_t*>(args);
    Reports::Instance().Put(textOf(words[0]), words[1]);
    return 0;
}

int reportTextRoutine(void* args)
{
    auto* words = static_cast<intptr_t*>(args);
    Reports::Instance().PutText(textOf(words[0]), reinterpret_cast<const char*>(words[1]));
    return 0;
}

// Writes through a pointer of the image and returns one more than the value, so the two ways back
// can be told apart: for 41, 41 is stored and 42 returned.
int pokeRoutine(void* args)
{
    auto* words = static_cast<intptr_t*>(args);
    Reports& reports = Reports::Instance();
    reports.pokeTask = vx::taskIdSelf();
    reports.pokeThread = static_cast<pid_t>(syscall(SYS_gettid));
    reports.pokeProgram = vx::rtpIdSelf();
    *reinterpret_cast<int*>(words[0]) = static_cast<int>(words[1]);
    return static_cast<int>(words[1] + 1);
}

int gateRoutine(void*)
{
    Reports::Instance().GateWait();
    return 0;
}

int gateEnteredRoutine(void*)
{
    Reports::Instance().GateWaitEntered();
    return 0;
}

void registerGroup()
{
    using zelko::abi::kIxoSyscallSlots;
    // Slots without a routine stay null entries; the number in each filled one is how many
    // argument words its routine reads.
    std::vector<vx::SYSCALL_RTN_TBL_ENTRY> table(kIxoSyscallSlots, vx::SYSCALL_RTN_TBL_ENTRY{nullptr, 0, nullptr, 0});
    table[testimage::kReport] = {reportRoutine, 2, "report", 0};
    table[testimage::kReportText] = {reportTextRoutine, 2, "reportText", 0};
    table[testimage::kPoke] = {pokeRoutine, 2, "poke", 0};
    table[testimage::kGate] = {gateRoutine, 0, "gate", 0};
    table[testimage::kGateEntered] = {gateEnteredRoutine, 0, "gateEntered", 0};
    ASSERT_EQ(vx::syscallGroupRegister(zelko::abi::kIxoSyscallGroup, zelko::abi::kIxoSyscallGroupName, kIxoSyscallSlots,
                                       table.data(), TRUE),
              OK);
}

} // namespace

Reports& Reports::Instance()
{
    // Never deleted, so tasks still running while the program exits find a live mutex.
    static Reports* r = new Reports;
    return *r;
}

void Reports::Clear()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mValues.clear();
    mTexts.clear();
    mGateOpen = false;
    mGateWaiters = 0;
    pokeTask = 0;
    pokeThread = 0;
    pokeProgram = 0;
}

void Reports::Put(const std::string& key, intptr_t value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mValues[key] = value;
    mChanged.notify_all();
}

void Reports::PutText(const std::string& key, const char* text)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mTexts[key] = text != nullptr ? text : "<null>";
    mChanged.notify_all();
}

template <typename Ready>
bool Reports::WaitFor(std::unique_lock<std::mutex>& lock, Ready ready)
{
    // The ten seconds cover the whole wait, however often other keys wake it, and a condition that
    // already holds returns at once.
    return mChanged.wait_for(lock, kPatience, ready);
}

std::optional<intptr_t> Reports::Wait(const std::string& key)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!WaitFor(lock, [&] { return mValues.count(key) != 0; })) {
        return std::nullopt;
    }
    return mValues[key];
}

std::optional<std::string> Reports::WaitText(const std::string& key)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!WaitFor(lock, [&] { return mTexts.count(key) != 0; })) {
        return std::nullopt;
    }
    return mTexts[key];
}

bool Reports::WaitAtLeast(const std::string& key, intptr_t value)
{
    std::unique_lock<std::mutex> lock(mMutex);
    // A key not yet reported does not count as 0. Waiting for 3 also ends if the value jumps from
    // 2 to 5.
    return WaitFor(lock, [&] { return mValues.count(key) != 0 && mValues[key] >= value; });
}

std::optional<intptr_t> Reports::Peek(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mValues.find(key);
    return it == mValues.end() ? std::nullopt : std::optional<intptr_t>(it->second);
}

void Reports::GateWait()
{
    std::unique_lock<std::mutex> lock(mMutex);
    // The count is not lowered on leaving, so GateWaitEntered also succeeds for a task that has
    // already passed.
    ++mGateWaiters;
    mChanged.notify_all();
    // There is no time limit: the task stays until GateOpen, and the gate then stays open for
    // latecomers until Clear.
    mChanged.wait(lock, [&] { return mGateOpen; });
}

void Reports::GateWaitEntered()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mGateWaiters > 0; });
}

void Reports::GateOpen()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mGateOpen = true;
    mChanged.notify_all();
}

void ProcessTest::SetUp()
{
    TempStateFolderTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it must be tested
    // here.
    if (HasFatalFailure()) {
        return;
    }
    mImage = fs::path(romfsFolder()) / "testProcess.vxe";
    fs::copy_file(ZELKO_TEST_PROCESS_IMAGE, mImage);
    Reports::Instance().Clear();
    registerGroup();
    ASSERT_TRUE(processend::watch());
}

void ProcessTest::TearDown()
{
    Reports::Instance().GateOpen();
    TempStateFolderTest::TearDown();
}

RTP_ID ProcessTest::Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& path)
{
    // argv[0] is the path and both lists end in a null pointer: the arguments {"a"} become path,
    // "a", null.
    std::vector<const char*> argv{path.c_str()};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const std::string& e : env) {
        envp.push_back(e.c_str());
    }
    envp.push_back(nullptr);
    return vx::rtpSpawn(path.c_str(), argv.data(), envp.data(), 100, 64 * 1024, 0, 0);
}

std::optional<int> ProcessTest::WaitEnded(RTP_ID id) { return processend::waitEnded(id, kPatience); }

bool ProcessTest::WaitTaskGone(TASK_ID tid)
{
    return eventually([tid] { return vx::taskName(tid) == nullptr; });
}

} // namespace testproc
