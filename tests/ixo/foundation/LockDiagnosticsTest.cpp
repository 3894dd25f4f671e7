/*
 * Runs the console commands that dump locks by name and switch lock bypass, as well as the
 * registered LockObject diagnostic, and checks what they print and return. The commands find the
 * locks that a test declares without being handed them, so those locks must be in scope while the
 * command runs. The bypass switch is shared by the whole process, and the fixture turns it off
 * after each test. Reports contain addresses, so the tests look for parts of the text and compare
 * where they stand.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/memory/BasePools.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/LockTestThreads.h"

namespace {

using consoletest::body;
using consoletest::run;
using locktest::LockHolder;

// Printed ahead of each matching lock, so counting it counts the locks found.
constexpr const char* kMatch = "Match found - dumping lock:\n";

class LockDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }
    // Bypass left on would turn the locks of later tests into no-ops, so it is cleared here
    // however the test ended.
    void TearDown() override
    {
        LockObjectBase::bypass = false;
        qvMemoryBarrier();
    }
};

// Moves on by one character after a hit, so overlapping hits count as well: "aa" is found twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(LockDiagnosticsTest, DumpLockWantsExactlyOneName)
{
    for (auto words : {std::initializer_list<std::string>{"dumpLock"}, {"dumpLock", "lA", "lB"}}) {
        consoletest::Run r = run(words);
        EXPECT_EQ(r.result, -1);
        EXPECT_TRUE(body(r.output).starts_with("Usage: dumpLock <lock name>\n")) << r.output;
    }
}

TEST_F(LockDiagnosticsTest, DumpLockPrintsEveryLockOfTheNameReentrantThenPlainThenExtending)
{
    ReentrantLockObject reentrant("xShared", 0);
    LockObject plain("xShared", 0);
    ExtendingLockObject extending("xShared", 0);
    LockObject other("xSharedNot", 0);
    consoletest::Run r = run({"dumpLock", "xShared"});
    EXPECT_EQ(r.result, 0);
    const std::string out = body(r.output);
    EXPECT_EQ(occurrences(out, kMatch), 3u) << out;
    const size_t first = out.find(std::string(kMatch) + "ReentrantLockObject ");
    // The match line ends in a newline, so the class name must begin the next line. Without that
    // prefix, a search for "LockObject " would also hit the tail of "ReentrantLockObject ".
    const size_t second = out.find(std::string(kMatch) + "LockObject ");
    const size_t third = out.find(std::string(kMatch) + "ExtendingLockObject ");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    ASSERT_NE(third, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(out.find("(xSharedNot)"), std::string::npos) << "names are compared whole";
}

TEST_F(LockDiagnosticsTest, DumpLockComparesTheFirstHundredCharacters)
{
    // The names differ only in character 101, and the command asks for a third ending. Both locks
    // can match only if the comparison stops after 100 characters.
    const std::string stem(100, 'n');
    LockObject first((stem + "1").c_str(), 0);
    ExtendingLockObject second((stem + "2").c_str(), 0);
    consoletest::Run r = run({"dumpLock", stem + "3"});
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(occurrences(r.output, kMatch), 2u);
}

TEST_F(LockDiagnosticsTest, DumpLockOfAnUnknownNameFails)
{
    consoletest::Run r = run({"dumpLock", "lNoSuchLock"});
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(body(r.output).starts_with("No lock matching the name 'lNoSuchLock' was found\n")) << r.output;
}

TEST_F(LockDiagnosticsTest, BypassLocksIsOnForAnythingBeginningWithTrue)
{
    struct Case {
        const char* argument;
        bool on;
    };
    // A word that does not begin with true is no error: yes and tru turn bypass off and the result
    // is still 0.
    const Case cases[] = {{"true", true}, {"false", false}, {"trueish", true}, {"yes", false}, {"tru", false}};
    for (const Case& c : cases) {
        // Starts from the opposite setting, so a command that changed nothing would fail.
        LockObjectBase::bypass = !c.on;
        consoletest::Run r = run({"bypassLocks", c.argument});
        EXPECT_EQ(r.result, 0) << c.argument;
        EXPECT_EQ(body(r.output), std::string("Setting lock bypass to ") + (c.on ? "TRUE" : "FALSE") + "\n");
        EXPECT_EQ(LockObjectBase::bypass, c.on) << c.argument;
    }
    consoletest::Run usage = run({"bypassLocks"});
    EXPECT_EQ(usage.result, -1);
    EXPECT_TRUE(body(usage.output).starts_with("Usage: bypassLocks [true|false]\n\n")) << usage.output;
    EXPECT_FALSE(LockObjectBase::bypass) << "unchanged";
}

TEST_F(LockDiagnosticsTest, TheDiagnosticDumpShowsTheHeldLocksOfEveryClass)
{
    LockObject plain("lDiagHeld", 0);
    ReentrantLockObject reentrant("rDiagHeld", 0);
    ExtendingLockObject extending("eDiagHeld", 0);
    ReentrantLockObject idle("rDiagIdle", 0);
    // Declared after the locks its functions refer to, so it is destroyed before they are. The
    // locks are held on its thread while the test's thread makes the dump.
    LockHolder holder(
        "tDiagHolder", 100,
        [&] {
            plain.LockExclusive();
            reentrant.Lock();
            EXPECT_EQ(extending.LockExclusive().value, StatusCode::Success);
        },
        [&] {
            extending.LockRelease();
            reentrant.LockRelease();
            plain.LockRelease();
        });
    ASSERT_TRUE(holder.WaitHeld());
    ASSERT_NE(diagtest::registered("LockObject"), nullptr);
    EXPECT_EQ(diagtest::registered("LockObject")->SafetyRating(), 70u);
    const std::string report = diagtest::dump("LockObject");
    const size_t start = report.find("These are the diags for the LockObjects\n");
    // From here each search starts at the previous hit, so an entry has to lie within its own
    // class's section, ahead of that section's closing count.
    const size_t plainAt = report.find("(lDiagHeld): currently LOCKED");
    const size_t plainEnd = report.find(" LockObjects\n\n", plainAt);
    const size_t reentrantAt = report.find("(rDiagHeld): currently LOCKED");
    const size_t reentrantEnd = report.find(" ReentrantLockObjects\n\n", reentrantAt);
    const size_t extendingAt = report.find("(eDiagHeld): currently LOCKED");
    const size_t extendingEnd = report.find(" ExtendingLockObjects\n", extendingAt);
    // A search that starts from npos gives npos again, so one miss from plainAt on carries through
    // to extendingEnd. Checking the two ends therefore covers the positions between them.
    ASSERT_NE(start, std::string::npos) << report;
    ASSERT_NE(extendingEnd, std::string::npos) << report;
    EXPECT_LT(start, plainAt);
    EXPECT_LT(plainAt, plainEnd);
    EXPECT_LT(plainEnd, reentrantAt);
    EXPECT_LT(reentrantAt, reentrantEnd);
    EXPECT_LT(reentrantEnd, extendingAt);
    EXPECT_EQ(report.find("(rDiagIdle)"), std::string::npos) << "neither held nor contended";
}

} // namespace
