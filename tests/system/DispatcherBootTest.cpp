// The dispatcher's write threads on the booted unit: all twelve listed by
// "dumpThreadPriorities verbose" at their base priority, and the bulk
// allocation threads, one on each of the cores 1 to 3, at theirs.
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

class DispatcherBoot : public teststate::TempFolderTest {
protected:
    std::string state() const { return (std::filesystem::path(root()) / "unit").string(); }
};

TEST_F(DispatcherBoot, TheWriteAndAllocationThreadsAreListedAtTheirPriority)
{
    std::string why;
    Appliance unit(state());
    // The two texts must appear in this order, so the dispatcher has reported success before
    // start-up ends and the command is typed.
    ASSERT_TRUE(unit.expectInOrder({"Dispatcher Initialize passed", kStartupEnd}, &why)) << why;

    unit.type("ixo dumpThreadPriorities verbose");
    // Waiting for the closing line ensures the console copy taken next holds the whole listing.
    ASSERT_TRUE(unit.expectInOrder({"Thread base priorities:", "Thread priority dump complete:"}, &why)) << why;
    const std::string console = unit.console();
    // The last header starts the newest dump, which keeps earlier console output out of the
    // lookups.
    const std::string dump = console.substr(console.rfind("Thread base priorities:"));
    // Three cores, two kinds and two letters give the twelve names, tWPBulk1A to tWPTran3B.
    for (const char cpu : {'1', '2', '3'}) {
        for (const std::string kind : {"tWPBulk", "tWPTran"}) {
            for (const char letter : {'A', 'B'}) {
                const std::string thread = kind + cpu + letter;
                // The space after 120 stops a longer number such as 1200 from matching. A failed
                // EXPECT lets the loop go on to the remaining threads.
                EXPECT_NE(priorityLineOf(dump, thread).find("Base priority = 120 "), std::string::npos)
                    << thread << ":\n"
                    << dump;
            }
        }
        // Starting from a std::string makes + append the digit, as in tWorktBlkAlc-2-0; on a bare
        // literal it would offset the pointer.
        const std::string allocator = std::string("tWorktBlkAlc-") + cpu + "-0";
        EXPECT_NE(priorityLineOf(dump, allocator).find("Base priority = 119 "), std::string::npos) << allocator << ":\n"
                                                                                                   << dump;
    }
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
