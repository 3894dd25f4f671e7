#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "kernel/base/osShims.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoTestSupport.h"

namespace {

TEST(OsShims, AlignedAllocationsHonourTheAlignmentAndZeroFillWhenAsked)
{
    for (size_t alignment : {size_t(0), size_t(64), size_t(4096)}) {
        size_t expected = alignment == 0 ? 4 : alignment;
        auto* plain = static_cast<UINT8*>(mallocAligned(1000, alignment));
        auto* zeroed = static_cast<UINT8*>(mallocAlignedERZ(1000, alignment, "test", "zeroed"));
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(uintptr_t(plain) % expected, 0u) << alignment;
        EXPECT_EQ(uintptr_t(zeroed) % expected, 0u) << alignment;
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(zeroed[i], 0) << i;
        }
        free(plain);
        free(zeroed);
    }
}

TEST(OsShims, UntranslatableAddressesGiveZeroWithTheError)
{
    UINT32 phys = ~0u;
    UINT32 virt = ~0u;
    std::string text = testconsole::consoleOf([&] {
        // Inside the RAM map, where no region was ever created.
        phys = osVirt32ToPhys32(0x30FF0000);
        virt = osPhys32ToVirt32(0x30FF0000);
    });
    EXPECT_EQ(phys, 0u);
    EXPECT_EQ(virt, 0u);
    EXPECT_NE(text.find("osVirt32ToPhys32: Error 0x"), std::string::npos) << text;
    EXPECT_NE(text.find(" while converting virtual address 0x30FF0000"), std::string::npos);
    EXPECT_NE(text.find("osPhys32ToVirt32: Error 0x"), std::string::npos);
}

TEST(OsShims, ThreadsGetA64KiBStackNoOptionsAndTheirArgument)
{
    static std::atomic<_Vx_usr_arg_t> seen{0};
    auto entry = [](_Vx_usr_arg_t arg) -> int {
        seen = arg;
        vx::taskSuspend(0);
        return 0;
    };
    OS_THREAD_ID id = 0;
    OS_THREAD_ID returned = osThreadCreate(&id, "tShim", reinterpret_cast<FUNCPTR>(+entry), 0x1234, 120);
    ASSERT_NE(returned, TASK_ID_ERROR);
    EXPECT_EQ(returned, id);
    ASSERT_TRUE(testwait::eventually([] { return seen.load() == 0x1234; }));
    vx::TASK_DESC desc{};
    ASSERT_EQ(vx::taskInfoGet(id, &desc), OK);
    EXPECT_EQ(desc.td_stackSize, 0x10000u);
    EXPECT_EQ(desc.td_options, 0);
    EXPECT_EQ(desc.td_priority, 120);
    EXPECT_EQ(osThreadDelete(id), OS_STATUS_OK);
}

class RegisterDevice : public iotest::IoFolderTest {};

TEST_F(RegisterDevice, OpensOnFirstUseRetriesWhileMissingAndReusesTheHandle)
{
    int command = 0x7701;
    int argument = 5;
    EXPECT_EQ(sendStructToIxoDriverCall(command, &argument), 0) << "no device yet";
    iotest::ScopedRecorder device("/IXO_REGISTER");
    EXPECT_EQ(sendStructToIxoDriverCall(command, &argument), OK);
    EXPECT_EQ(sendStructToIxoDriverCall(command + 1, &argument), OK);
    EXPECT_EQ(device->openedNames.size(), 1u);
    EXPECT_EQ(device->lastFunction, command + 1);
    EXPECT_EQ(device->lastArg, reinterpret_cast<_Vx_ioctl_arg_t>(&argument));
}

} // namespace
