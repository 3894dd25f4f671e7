/*
 * Checks which memory ranges the validation calls accept for reading and writing: host pages,
 * mappings made through the platform, the board's RAM, held heap blocks and the segments of a
 * loaded image. The fixture lays out pages with known access for the plain cases. Another group
 * shows that ranges the platform knows are judged without a host call and are forgotten when they
 * go. That proof needs a filter which cannot be lifted and kills on a breach, so it runs in a
 * child process, where the checking task passes its result to the main thread through an atomic.
 */
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/vx/mmanLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/scMemVal.h"
#include "platform/vx/taskLib.h"
#include "tests/platform/vx/ProcessFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

using testproc::ProcessTest;
using testproc::Reports;

constexpr int kReadWrite = vx::SC_PROT_READ | vx::SC_PROT_WRITE;

const char kReadOnly[4096] = "constant";

// Three pages: read-write, inaccessible, then nothing mapped.
class ScMemValidate : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // All three pages are mapped together and then changed one by one, so that they are sure
        // to be neighbours and the last address is known to be free.
        void* p = mmap(nullptr, 3 * mPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        mBase = static_cast<char*>(p);
        ASSERT_EQ(mprotect(mBase + mPage, mPage, PROT_NONE), 0);
        ASSERT_EQ(munmap(mBase + 2 * mPage, mPage), 0);
    }
    // The third page was given back in SetUp and is left alone here, as something else may have
    // been mapped there since.
    void TearDown() override { munmap(mBase, 2 * mPage); }

    size_t mPage = 0;
    char* mBase = nullptr;
};

TEST_F(ScMemValidate, AcceptsMemoryWithTheAccessAskedAndNothingElse)
{
    std::vector<char> heap(100);
    EXPECT_EQ(vx::scMemValidate(heap.data(), heap.size(), vx::SC_PROT_READ | vx::SC_PROT_WRITE), OK);
    EXPECT_EQ(vx::scMemValidate(mBase, mPage, vx::SC_PROT_WRITE), OK);
    EXPECT_EQ(vx::scMemValidate(kReadOnly, sizeof(kReadOnly), vx::SC_PROT_READ), OK);

    struct Case {
        const char* what;
        const void* address;
        size_t length;
        int access;
    };
    // Each row breaks one condition. In the third, 8 of the 16 bytes are readable and 8 lie in the
    // closed page, so looking at the start alone would accept it. The length of all ones makes the
    // end wrap past the top of the address space.
    const Case refused[] = {
        {"writing read-only data", kReadOnly, 4, vx::SC_PROT_WRITE},
        {"reading an inaccessible page", mBase + mPage, 1, vx::SC_PROT_READ},
        {"running into an inaccessible page", mBase + mPage - 8, 16, vx::SC_PROT_READ},
        {"an unmapped page", mBase + 2 * mPage, 4, vx::SC_PROT_READ},
        {"the null page", nullptr, 4, vx::SC_PROT_READ},
        {"a range that wraps", mBase, ~size_t(0), vx::SC_PROT_READ},
        {"no access asked", mBase, 4, 0},
        {"an unknown access", mBase, 4, 0x4},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        // Cleared so that EINVAL must come from this case and not from the one before.
        errno = 0;
        EXPECT_EQ(vx::scMemValidate(c.address, c.length, c.access), ERROR);
        EXPECT_EQ(errno, EINVAL);
    }
}

TEST_F(ScMemValidate, RangesAreValidOnlyWhenEveryOneIs)
{
    std::vector<char> heap(64);
    // The last entry has a null address but no length, so it asks for nothing and must not spoil
    // the others.
    const vx::SC_MEM_RANGE good[] = {{heap.data(), heap.size(), vx::SC_PROT_WRITE},
                                     {kReadOnly, 8, vx::SC_PROT_READ},
                                     {nullptr, 0, vx::SC_PROT_WRITE}};
    EXPECT_EQ(vx::scMemValidateRanges(good, 3), OK);
    // The first range is fine; the second asks to write constant data, which is enough to refuse
    // both.
    const vx::SC_MEM_RANGE oneBad[] = {{heap.data(), heap.size(), vx::SC_PROT_WRITE},
                                       {kReadOnly, 8, vx::SC_PROT_WRITE}};
    EXPECT_EQ(vx::scMemValidateRanges(oneBad, 2), ERROR);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(ScMemValidate, EmptyRangeAsksAboutNothing)
{
    EXPECT_EQ(vx::scMemValidate(nullptr, 0, vx::SC_PROT_WRITE), OK);
    // The address is not mapped, but with length 0 it is not looked at.
    EXPECT_EQ(vx::scMemValidate(mBase + 2 * mPage, 0, vx::SC_PROT_READ), OK);
}

} // namespace

namespace {

// From here on any host call of the calling thread but its own end ends
// the whole process.
bool forbidHostCalls()
{
    // Loads the number of the system call and compares it with exit: on a match the next statement
    // allows it, otherwise that one is skipped and the last ends the process.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    // The kernel takes a filter from an unprivileged thread only after no-new-privileges is set,
    // so the order matters. With flags 0 the filter binds the calling thread alone, though a
    // breach ends the whole process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// One bit per range the task found valid; -1 until it has looked.
std::atomic<int> gValidWithoutTheHost{-1};

int checkWithoutTheHost(_Vx_usr_arg_t mapped, _Vx_usr_arg_t ram, _Vx_usr_arg_t otherStack)
{
    UINT32 record[8] = {};
    if (!forbidHostCalls()) {
        // Any value from 0 up ends the main thread's wait; 0 says that no range was found valid.
        gValidWithoutTheHost = 0;
        return 0;
    }
    // The position is the bit number: own stack 0, platform mapping 1, RAM 2, the other task's
    // stack 3. All four valid make 0xF.
    const void* ranges[] = {record, reinterpret_cast<void*>(mapped), reinterpret_cast<void*>(ram),
                            reinterpret_cast<void*>(otherStack)};
    int valid = 0;
    for (int i = 0; i < 4; ++i) {
        valid |= vx::scMemValidate(ranges[i], sizeof(record), kReadWrite) == OK ? 1 << i : 0;
    }
    gValidWithoutTheHost = valid;
    // Ends just this thread by the one call still allowed. Returning would lead into the code that
    // ends a task, whose host calls the filter would punish.
    syscall(SYS_exit, 0);
    return 0;
}

// A record on the task's own stack, on another task's, on memory mapped
// through the platform and on the board's RAM: each checked with every host
// call forbidden to the checking task.
TEST(ScMemValidateMappings, StacksAndThePlatformsMappingsNeedNoHostCall)
{
    childtest::Outcome outcome = childtest::inChild([] {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = vx::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const PHYS_ADDR ram = vx::kDynamicBase;
        // Exit code 2 marks a failed preparation, apart from the codes of 15 and up that tell of
        // the checks.
        if (mapped == MAP_FAILED || !vx::detail::physRamCommit(ram, vx::kVmPageSize)) {
            return 2;
        }
        UINT32 onMainStack[8] = {};
        vx::taskIdSelf();
        EXPECT_NE(vx::taskSpawn("tNoHost", 100, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&checkWithoutTheHost),
                                reinterpret_cast<_Vx_usr_arg_t>(mapped),
                                reinterpret_cast<_Vx_usr_arg_t>(vx::detail::mapVirt(ram)),
                                reinterpret_cast<_Vx_usr_arg_t>(onMainStack)),
                  TASK_ID_ERROR);
        // Polls for about ten seconds at most, so a task that never answers does not hang the
        // child.
        for (int waited = 0; gValidWithoutTheHost < 0 && waited < 10000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // If only the platform mapping were refused, the bits would be 1 + 4 + 8 = 13 and the code
        // 29; a task that never answered leaves -1 and gives 15.
        return gValidWithoutTheHost == 0xF ? 0 : 16 + gValidWithoutTheHost;
    });
    // A forbidden call kills the child, which then has not exited by itself.
    ASSERT_TRUE(outcome.exited) << "a check asked the host: " << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << "16 + the bits of the ranges found valid";
}

// A mapping the platform knows is forgotten before it goes: a read-only
// mapping in its place is never taken for it.
TEST(ScMemValidateMappings, AMappingGoneIsNeverTakenForValid)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = vx::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    EXPECT_EQ(vx::scMemValidate(mapped, page, kReadWrite), OK);
    // Must go through the platform's own call, which is what makes it forget the mapping.
    ASSERT_EQ(vx::munmap(mapped, page), 0);
    EXPECT_EQ(vx::scMemValidate(mapped, 4, vx::SC_PROT_READ), ERROR);
    // Calls the host directly, so the platform does not learn of the new mapping.
    // MAP_FIXED_NOREPLACE takes exactly the old address or fails, never replacing a mapping.
    ASSERT_EQ(mmap(mapped, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0), mapped);
    EXPECT_EQ(vx::scMemValidate(mapped, 4, vx::SC_PROT_READ), OK);
    // A remembered read-write entry for this address would wrongly grant the write.
    EXPECT_EQ(vx::scMemValidate(mapped, 4, vx::SC_PROT_WRITE), ERROR);
    munmap(mapped, page);

    const PHYS_ADDR ram = vx::kDynamicBase + vx::kVmPageSize;
    ASSERT_TRUE(vx::detail::physRamCommit(ram, vx::kVmPageSize));
    EXPECT_EQ(vx::scMemValidate(vx::detail::mapVirt(ram), vx::kVmPageSize, kReadWrite), OK);
    vx::detail::physRamRelease(ram, vx::kVmPageSize);
    // Released RAM must be refused even though its address can still be computed.
    EXPECT_EQ(vx::scMemValidate(vx::detail::mapVirt(ram), 4, vx::SC_PROT_READ), ERROR);
}

// A heap block held for long is known while held and only then; inside
// memory the platform knows already nothing is listed, nor taken off.
TEST(ScMemValidateMappings, AHeldHeapBlockIsKnownUntilItsEnd)
{
    // Asks the platform's own record alone. scMemValidate would accept a live heap block either
    // way and show no difference. The end is computed in 64 bits so that it cannot wrap where
    // addresses have 32.
    const auto known = [](const void* at, size_t bytes) {
        const auto start = reinterpret_cast<uintptr_t>(at);
        return vx::detail::platformKeepsMapped(start, UINT64(start) + bytes, kReadWrite);
    };
    std::vector<char> block(64 * 1024);
    ASSERT_FALSE(known(block.data(), block.size()));
    ASSERT_TRUE(vx::scMemHeldStart(block.data(), block.size()));
    EXPECT_TRUE(known(block.data(), block.size()));
    // False means that nothing was listed, so no scMemHeldEnd belongs to this call.
    EXPECT_FALSE(vx::scMemHeldStart(block.data() + 512, 512)) << "inside a listed block";
    vx::scMemHeldEnd(block.data(), block.size());
    EXPECT_FALSE(known(block.data(), block.size()));

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* heap = vx::mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(heap, MAP_FAILED);
    // The page lies within a mapping that is already known, so it is not listed separately, and
    // the whole mapping stays known.
    EXPECT_FALSE(vx::scMemHeldStart(static_cast<char*>(heap) + page, page));
    EXPECT_TRUE(known(heap, 4 * page));
    vx::munmap(heap, 4 * page);
}

// A loaded image's segments as the loader leaves them: what it made
// read-only after relocating refuses writes like its code and constants.
TEST_F(ProcessTest, ImageSegmentsGrantTheAccessTheyHave)
{
    ASSERT_NE(Spawn({"segments"}), RTP_ID_ERROR);
    Reports& r = Reports::Instance();
    // Waits until the process has posted everything, so that all four addresses are there.
    ASSERT_TRUE(r.Wait("done"));
    struct Case {
        const char* segment;
        int writeResult;
    };
    for (Case c : {Case{"segments.code", ERROR}, Case{"segments.constant", ERROR}, Case{"segments.relocated", ERROR},
                   Case{"segments.data", OK}}) {
        SCOPED_TRACE(c.segment);
        // A missing report becomes a null address, which the assertion below catches before
        // anything is validated.
        const void* address = reinterpret_cast<const void*>(r.Wait(c.segment).value_or(0));
        ASSERT_NE(address, nullptr);
        EXPECT_EQ(vx::scMemValidate(address, 4, vx::SC_PROT_READ), OK);
        EXPECT_EQ(vx::scMemValidate(address, 4, vx::SC_PROT_WRITE), c.writeResult);
    }
}

} // namespace
