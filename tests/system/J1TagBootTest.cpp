// The tag streams on the booted unit: the two drain threads at their
// priority, the "J1Manager" diagnostics with the unit's write mode, a
// forced flush, and the set limits' console command.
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

class J1TagBoot : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(J1TagBoot, TheDrainThreadsRunAndTheCommandsAndDiagnosticsAnswer)
{
    std::string why;
    Appliance unit(state());
    ASSERT_TRUE(unit.expectInOrder({"J1Tag LoadDiskPack passed", kStartupEnd}, &why)) << why;

    unit.type("ixo dumpThreadPriorities verbose");
    ASSERT_TRUE(unit.expectInOrder({"Thread base priorities:", "Thread priority dump complete:"}, &why)) << why;
    const std::string console = unit.console();
    const std::string dump = console.substr(console.rfind("Thread base priorities:"));
    for (const char* thread : {"j1DrBu", "j1DrTr"}) {
        EXPECT_NE(priorityLineOf(dump, thread).find("Base priority = 113 "), std::string::npos) << thread << ":\n"
                                                                                                << dump;
    }

    unit.type("ixo lockeddiags J1Manager");
    EXPECT_TRUE(
        unit.expectInOrder({"These are the diags for the J1Manager", "J1 MANAGER'S STATE",
                            "Current I/O Mode: Asynchronous (host write response immediately after J1 tag); coalescing",
                            "Disk flush reasons: J1Empty : ", "Average trans PWE tags: 0 tags for every 100 PWES."},
                           &why))
        << why;

    unit.type("ixo j1Flush");
    EXPECT_TRUE(unit.expectInOrder({"Flush J1", "Flush J1 completed"}, &why)) << why;

    unit.type("ixo maxBulkSets 65");
    EXPECT_TRUE(unit.expectInOrder({"set size too large"}, &why)) << why;
    unit.type("ixo maxBulkSets");
    EXPECT_TRUE(unit.expectInOrder({"current maxBulkSets = 12 MAX_SETS=64"}, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
