// The host application's management thread on the booted unit: started by
// the host app manager's initialisation, listed at its base priority.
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

class HostAppBoot : public teststate::TempFolderTest {
protected:
    // A subfolder of the test's own temporary root, so the unit starts from no state left by
    // another test.
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(HostAppBoot, TheManagementThreadRunsAtItsPriority)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({"Host App Manager Initialize passed", kStartupEnd}, &why)) << why;

    unit.type("ixo dumpThreadPriorities verbose");
    ASSERT_TRUE(unit.expectInOrder({"Thread base priorities:", "Thread priority dump complete:"}, &why)) << why;
    const std::string console = unit.console();
    // The last heading starts the newest dump, so earlier console output can't satisfy the check.
    // The assertion above must come first: without a heading, rfind gives npos and substr throws.
    const std::string dump = console.substr(console.rfind("Thread base priorities:"));
    // The space after 114 matters: without it, a priority such as 1140 would match too.
    EXPECT_NE(priorityLineOf(dump, "tMgmt").find("Base priority = 114 "), std::string::npos) << dump;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
