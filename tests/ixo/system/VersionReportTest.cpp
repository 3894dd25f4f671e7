/*
 * Runs the version, labmode and features console commands against fixed expected texts, and checks
 * that the start-up report prints the same texts in order. The tests share the process-wide
 * SystemManager, whose mBuildDate and mVersion show as empty until ReportDateAndFeatures has run.
 * A test that needs the state before a report or a mode change must therefore come first or use a
 * process of its own.
 */
#include "ixo/system/VersionReport.h"

#include <gtest/gtest.h>

#include <string>

#include "ixo/system/SystemManager.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/sysLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"

namespace {

// Callers mostly compare the result whole, so an expected text has to carry its leading space and
// final newline, as in " LABMODE is DISABLED\n".
std::string command(const char* word) { return consoletest::body(consoletest::run({word}).output); }

TEST(VersionReport, VersionTexts)
{
    EXPECT_EQ(SystemManager::GetProductVersionString(), "4.2.3");
    // The raw number ends with the product version in brackets, so a change to one text changes
    // both expectations.
    EXPECT_EQ(SystemManager::GetRawSoftwareVersionNumber(), "14.53.116068(4.2.3)");
}

TEST(VersionReport, VersionCommandShowsTheStartupReportsTexts)
{
    SystemManager& manager = *SystemManager::GetInstance();
    // Before the start-up report the labels stand alone.
    EXPECT_EQ(command("version"), "TOLVEN PLATFORM SOFTWARE BUILD\n\nBuild Date/Time: \nVersion Number: \n");

    // Set before the report runs, because the report builds mVersion with the model text in its
    // last brackets.
    vx::sysModelSet("Marvell Sheeva 88SV584x, Board= DB-78460-BP ARMARCHV7 LE core SMP mode CPU Revision B0");
    std::string startup = testconsole::consoleOf([&] { manager.ReportDateAndFeatures(); });

    const std::string version = "14.53.116068(4.2.3) NODEBUG BUILD (GCC) (Marvell Sheeva 88SV584x, Board= "
                                "DB-78460-BP ARMARCHV7 LE core SMP mode CPU Revision B0)";
    EXPECT_EQ(manager.mBuildDate, "Apr 15 2021,07:43:11");
    EXPECT_EQ(manager.mVersion, version);
    EXPECT_EQ(command("version"), "TOLVEN PLATFORM SOFTWARE BUILD\n\nBuild Date/Time: Apr 15 2021,07:43:11\n"
                                  "Version Number: " +
                                      version + "\n");
    // The start-up report is the three commands' texts, in order.
    for (const char* line : {"TOLVEN PLATFORM SOFTWARE BUILD\n", "Version Number: 14.53.116068(4.2.3)",
                             " LABMODE is DISABLED\n", "Enabled board features:\n", "Features enabled in this build:\n",
                             "Packed on-disk zone table entry is disabled\n"}) {
        EXPECT_NE(startup.find(line), std::string::npos) << line;
    }
    // A missing text would give npos, the largest value, and could pass as the later position; the
    // loop above has already shown that each text is there.
    EXPECT_LT(startup.find("Version Number: "), startup.find(" LABMODE is "));
    EXPECT_LT(startup.find(" LABMODE is "), startup.find("Enabled board features:"));
}

TEST(VersionReport, LabModeFollowsTheKernelsDebugMode)
{
    // The mode is asked once per run, so the lab case runs in a fresh process.
    childtest::Outcome child = childtest::inChild([] {
        // Must come before the first labmode command in the child, which settles the mode for that
        // process.
        vx::edrSystemDebugModeSet(TRUE);
        // The verdict leaves the child as its exit code: 0 for the expected text, 2 for any other.
        return command("labmode") == " LABMODE is ENABLED\n" ? 0 : 2;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The child's setting stays in the child, so this process still reports the default.
    EXPECT_EQ(command("labmode"), " LABMODE is DISABLED\n");
}

TEST(VersionReport, FeaturesListTheBuildsChoices)
{
    const std::string features = command("features");
    EXPECT_TRUE(features.starts_with("\nEnabled board features:\n-----------------------\n"
                                     "Transport fathpath code ENABLED\n"));
    // Each entry spans several lines to pin their order and adjacency; the order of the entries
    // among themselves is not checked.
    for (const char* line : {"MV78X00 CPU ENABLED\nNumber of vxWorks cores is 4\nShutdown LED ENABLED\n",
                             "Max drives supported : 6\n\nFeatures enabled in this build:\n",
                             "ErrorInjection is ENABLED\nRTP Heap usage tripwire set at 0x07000000 bytes\n"
                             "Write journal support ENABLED with 12 writer threads and 12 reader threads\n"
                             "Readahead support enabled with support for 10 streams\n",
                             "Write coalescing min request set to 2304KiB\n",
                             "Write-worker interlock is ENABLED\n4KiB alignment is ENABLED without assertions\n"
                             "User event log is ENABLED\n\nFeatures disabled in this build:\n"
                             "--------------------------------\nChecked features are disabled\n"}) {
        EXPECT_NE(features.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(features.ends_with("Prefer DDR metadata is disabled\nPacked on-disk zone table entry is disabled\n\n"));
}

} // namespace
