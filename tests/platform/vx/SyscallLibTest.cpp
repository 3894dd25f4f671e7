/*
 * System calls are tested from a spawned process, through what it reports, and directly, through
 * groups registered here. A call number combines a group and a slot; the slot's row in the group's
 * table names the routine, which receives a pointer to the argument words. Groups stay registered
 * after a test, so each test that needs its own table installs it with overwrite forced.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/types.h>

#include "abi/syscallGroup.h"
#include "platform/vx/syscallLib.h"
#include "tests/platform/vx/ProcessFixture.h"

namespace {

using testproc::ProcessTest;
using testproc::Reports;

TEST_F(ProcessTest, SystemCallRunsOnTheCallersTaskWithTheCallersMemory)
{
    RTP_ID id = Spawn({"syscall"});
    ASSERT_NE(id, RTP_ID_ERROR);
    Reports& r = Reports::Instance();
    // The poke fields below are read without a wait of their own, so this wait has to come first.
    ASSERT_TRUE(r.Wait("done"));

    EXPECT_EQ(r.Wait("poke.result"), 0x5A5B);
    EXPECT_EQ(r.Wait("poke.target"), 0x5A5A);
    EXPECT_EQ(r.Wait("self.task"), r.pokeTask);
    EXPECT_EQ(r.Wait("self.tid"), r.pokeThread);
    EXPECT_EQ(r.pokeProgram, id);
    for (const char* call : {"empty", "beyondTable", "unknownGroup"}) {
        EXPECT_EQ(r.Wait(std::string(call) + ".result"), ERROR) << call;
        EXPECT_EQ(r.Wait(std::string(call) + ".errno"), vx::VX_ENOSYS) << call;
    }
}

int answerOne(void*) { return 1; }
int answerTwo(void*) { return 2; }

// Adds up all kSyscallArgs words, whatever argument count its table row gives; the words 1 to 8
// make 36.
int sumOfWords(void* args)
{
    int sum = 0;
    for (int i = 0; i < vx::kSyscallArgs; ++i) {
        sum += static_cast<int>(static_cast<_Vx_usr_arg_t*>(args)[i]);
    }
    return sum;
}

constexpr int kGroup = 7;

int callSlot(int slot) { return vx::syscall(1, 2, 3, 4, 5, 6, 7, 8, vx::syscallNumber(kGroup, slot)); }

TEST(SyscallLib, GroupIsRegisteredOnceUnlessOverwriteIsForced)
{
    vx::SYSCALL_RTN_TBL_ENTRY first[] = {{answerOne, 0, "one", 0}};
    vx::SYSCALL_RTN_TBL_ENTRY second[] = {{answerTwo, 0, "two", 0}};
    ASSERT_EQ(vx::syscallGroupRegister(kGroup, "first", 1, first, TRUE), OK);

    // A refused registration must leave the earlier table in force, so slot 0 still answers 1.
    EXPECT_EQ(vx::syscallGroupRegister(kGroup, "second", 1, second, FALSE), ERROR);
    EXPECT_EQ(errno, vx::S_syscallLib_GROUP_EXISTS);
    EXPECT_EQ(callSlot(0), 1);

    ASSERT_EQ(vx::syscallGroupRegister(kGroup, "second", 1, second, TRUE), OK);
    EXPECT_EQ(callSlot(0), 2);
}

TEST(SyscallLib, RoutineReadsEveryWordThatWasPassedWhateverItsCount)
{
    // Slot 0 lies inside the table but has no routine, so calling it gives VX_ENOSYS; slot 1
    // declares one argument yet must see eight.
    vx::SYSCALL_RTN_TBL_ENTRY table[] = {{nullptr, 0, nullptr, 0}, {sumOfWords, 1, "sum", 0}};
    ASSERT_EQ(vx::syscallGroupRegister(kGroup + 1, "sum", 2, table, TRUE), OK);
    EXPECT_EQ(vx::syscall(1, 2, 3, 4, 5, 6, 7, 8, vx::syscallNumber(kGroup + 1, 1)), 36);
    errno = 0;
    EXPECT_EQ(vx::syscall(1, 2, 3, 4, 5, 6, 7, 8, vx::syscallNumber(kGroup + 1, 0)), ERROR);
    EXPECT_EQ(errno, vx::VX_ENOSYS);
}

TEST(SyscallLib, MalformedGroupsAreRefused)
{
    vx::SYSCALL_RTN_TBL_ENTRY table[1] = {{answerOne, 0, "one", 0}};
    struct Case {
        int group;
        int count;
        const vx::SYSCALL_RTN_TBL_ENTRY* rows;
    };
    // Each case breaks one rule. The table has a single row, so the oversized count must be
    // refused before the rows are read.
    for (Case c : {Case{-1, 1, table}, Case{vx::kSyscallGroups, 1, table}, Case{9, vx::kSyscallGroupSlots + 1, table},
                   Case{9, -1, table}, Case{9, 1, nullptr}}) {
        errno = 0;
        EXPECT_EQ(vx::syscallGroupRegister(c.group, "bad", c.count, c.rows, TRUE), ERROR) << c.group << "/" << c.count;
        EXPECT_EQ(errno, vx::S_syscallLib_INVALID_GROUP);
    }
    EXPECT_EQ(vx::syscall(0, 0, 0, 0, 0, 0, 0, 0, -1), ERROR);
}

} // namespace
