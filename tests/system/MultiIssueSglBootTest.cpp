// The multi-issue transport on the booted unit: its intake and release
// threads at their priority, and "ixo sgl" showing the 167 lists carved
// from the kernel's 1 MiB "/SGLD", none taken while no host reads, and
// "ixo sgl reset" emptying the statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/ThreadPriorityLines.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;
using systemtest::priorityLineOf;

class MultiIssueSglBoot : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(MultiIssueSglBoot, ItsThreadsRunAndThePoolHoldsItsListsNoneTaken)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;

    unit.type("ixo dumpThreadPriorities verbose");
    ASSERT_TRUE(unit.expectInOrder({"Thread base priorities:", "Thread priority dump complete:"}, &why)) << why;
    const std::string console = unit.console();
    const std::string dump = console.substr(console.rfind("Thread base priorities:"));
    for (const char* thread : {"multiTx", "hrmResRel"}) {
        EXPECT_NE(priorityLineOf(dump, thread).find("Base priority = 104 "), std::string::npos) << thread << ":\n"
                                                                                                << dump;
    }

    unit.type("ixo sgl");
    ASSERT_TRUE(unit.expectInOrder({"SGL info:", "   sizeOfPool   = 167", "   allocatedSgl = 0", "   InRead = 0",
                                    "   InLinux= 0", "   InFree = 167", "SGL Allocation:"},
                                   &why))
        << why;
    EXPECT_NE(unit.console().find("HRM:Multi: found 167 icore SGLs"), std::string::npos) << unit.console();

    unit.type("ixo sgl reset");
    unit.type("ixo sgl monitor 1");
    ASSERT_TRUE(unit.expectInOrder({"   0sec: Read=   0 InRead=   0 Linux=   0 InLinux=   0 Free=   0 InFree= 167",
                                    "SGL info:", "   mTotalSglRead = 0", "   mTotalSglLinux= 0", "   mTotalSglFree = 0",
                                    "   mMaxSglUsed          = 0"},
                                   &why))
        << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
