#include "ixo/foundation/FlashConfigData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/TempStateFolder.h"

namespace {

constexpr unsigned long kDefault = 77;

FlashConfigData& store() { return *FlashConfigData::GetInstance(); }

class FlashConfigDataTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        // The store outlives every test: start each from "never loaded".
        ASSERT_EQ(store().DeleteConfigFile().value, StatusCode::Success);
    }

    std::string hostPath() const { return root() + "/state/bd0/FlashConfigData"; }
    std::string fileText() const { return teststate::hostRead(hostPath()); }
    void writeFile(const std::string& text) const { teststate::hostWrite(hostPath(), text); }

    struct Read {
        StatusCode::Code status;
        unsigned long value;
    };
    Read read(const char* name)
    {
        unsigned long value = kDefault;
        StatusCode status = store().GetValueUint32(name, value);
        return {status.value, value};
    }

    std::string display()
    {
        std::ostringstream out;
        EXPECT_EQ(store().DisplayConfigData(out).value, StatusCode::Success);
        return out.str();
    }
};

struct FileCase {
    const char* what;
    std::string file;
    const char* key;
    StatusCode::Code status;
    unsigned long value;
};

std::string longFileCutInALine()
{
    // The first line fills 4090 bytes, so byte 4096 cuts "k 123456" to "k 1234".
    return "p " + std::string(4087, 'x') + "\n" + "k 123456\n";
}

TEST_F(FlashConfigDataTest, ReadsTheLineFormat)
{
    const FileCase cases[] = {
        {"comment, blank line, no final line feed", "demomode 1\n# c\n\nscalefactor 300", "scalefactor",
         StatusCode::Success, 300},
        {"first line of the same file", "demomode 1\n# c\n\nscalefactor 300", "demomode", StatusCode::Success, 1},
        {"a comment line is not a key", "#demomode 1\n", "#demomode", StatusCode::DiskNotPresent, kDefault},
        {"leading blanks skipped", "  readonly 1\n", "readonly", StatusCode::Success, 1},
        {"number sign after blanks is a name", "  # x\n", "#", StatusCode::Success, 0},
        {"second blank stays in the value", "maxlunsize  8\n", "maxlunsize", StatusCode::Success, 8},
        {"first of two wins", "a 1\na 2\n", "a", StatusCode::Success, 1},
        {"negative wraps", "x -1\n", "x", StatusCode::Success, 4294967295ul},
        {"name without value", "x\n", "x", StatusCode::Success, 0},
        {"carriage return and junk after digits", "x 12abc\r\n", "x", StatusCode::Success, 12},
        {"names are case-sensitive", "DemoMode 1\n", "demomode", StatusCode::DiskNotPresent, kDefault},
        {"a tab does not end the name", "a\t1\n", "a", StatusCode::DiskNotPresent, kDefault},
        {"blank-only lines ignored", "   \n\nz 4\n", "z", StatusCode::Success, 4},
        {"empty file has no keys", "", "demomode", StatusCode::DiskNotPresent, kDefault},
        {"only the first 4096 bytes count", longFileCutInALine(), "k", StatusCode::Success, 1234},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(store().DeleteConfigFile().value, StatusCode::Success);
        writeFile(c.file);
        Read got = read(c.key);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.value, c.value);
    }
}

TEST_F(FlashConfigDataTest, FileWithCommentsYieldsOnlyItsSettings)
{
    writeFile("demomode 1\n# c\n\nscalefactor 300");
    read("demomode");
    EXPECT_EQ(display(), "Flash Configuration Values\n\ndemomode: 1\nscalefactor: 300\n\n");
}

TEST_F(FlashConfigDataTest, MissingFileFailsOnceThenReportsAbsentKeys)
{
    EXPECT_EQ(testconsole::consoleOf([&] { EXPECT_EQ(read("demomode").status, StatusCode::InternalError); }),
              "Unable to open the FlashConfigFile: /bd0/FlashConfigData\n");
    EXPECT_EQ(read("demomode").value, kDefault);
    EXPECT_EQ(read("demomode").status, StatusCode::DiskNotPresent);

    // A later set creates the file with what was set since.
    EXPECT_EQ(store().SetValueUint32("demomode", 1).value, StatusCode::Success);
    EXPECT_EQ(fileText(), "demomode 1\n");
}

TEST_F(FlashConfigDataTest, DeleteForgetsTheSettings)
{
    writeFile("demomode 1\n");
    EXPECT_EQ(read("demomode").value, 1u);
    EXPECT_EQ(store().DeleteConfigFile().value, StatusCode::Success);
    EXPECT_FALSE(std::filesystem::exists(hostPath()));
    Read first = read("demomode");
    EXPECT_EQ(first.status, StatusCode::InternalError);
    EXPECT_EQ(first.value, kDefault);
    EXPECT_EQ(read("demomode").status, StatusCode::DiskNotPresent);
    EXPECT_EQ(store().DeleteConfigFile().value, StatusCode::Success);
}

TEST_F(FlashConfigDataTest, SetRewritesTheWholeFile)
{
    writeFile("# kept only in memory? no\na 1\na 2\n  b 3\n");
    std::string printed = testconsole::consoleOf([&] {
        EXPECT_EQ(store().SetValueUint32("a", 5).value, StatusCode::Success);
        EXPECT_EQ(store().SetValueUint32("big", 4294967295ul).value, StatusCode::Success);
    });
    EXPECT_EQ(childtest::occurrences(printed, "WriteConfigData: FlashConfigData is updated.\n"), 2u);
    // The first of two is changed, comments are gone, new keys go last and
    // values of 2^31 and more are written signed.
    EXPECT_EQ(fileText(), "a 5\na 2\nb 3\nbig -1\n");
    EXPECT_EQ(read("big").value, 4294967295ul);
    EXPECT_FALSE(std::filesystem::exists(hostPath() + ".new"));
}

TEST_F(FlashConfigDataTest, UnchangedValueWritesNothing)
{
    writeFile("a 1\n");
    struct stat before {};
    ASSERT_EQ(stat(hostPath().c_str(), &before), 0);
    EXPECT_EQ(testconsole::consoleOf([&] { EXPECT_EQ(store().SetValueUint32("a", 1).value, StatusCode::Success); }),
              "");
    struct stat after {};
    ASSERT_EQ(stat(hostPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fileText(), "a 1\n");
}

TEST_F(FlashConfigDataTest, SetReloadsAFileChangedBehindIt)
{
    ASSERT_EQ(store().SetValueUint32("a", 1).value, StatusCode::Success);
    ASSERT_EQ(fileText(), "a 1\n");
    writeFile("b 2\n");
    std::filesystem::last_write_time(hostPath(), std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(store().SetValueUint32("c", 3).value, StatusCode::Success);
    EXPECT_EQ(fileText(), "b 2\nc 3\n");
}

TEST_F(FlashConfigDataTest, RefusesNamesThatWouldBreakTheLineFormat)
{
    writeFile("a 1\n");
    for (const char* name : {"", "a b", "x 1\ncleardisk", "cleardisk\n", "#x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store().SetValueUint32(name, 1).value, StatusCode::BadCommand);
    }
    EXPECT_EQ(store().SetValueUint32(nullptr, 1).value, StatusCode::BadCommand);
    EXPECT_EQ(fileText(), "a 1\n");
    EXPECT_EQ(read("cleardisk").status, StatusCode::DiskNotPresent);
}

TEST_F(FlashConfigDataTest, FailedRewriteLeavesTheOldFile)
{
    writeFile("a 1\n");
    // Where the new file would go a directory stands, so it cannot be written.
    std::filesystem::create_directories(hostPath() + ".new");
    testconsole::consoleOf([&] { EXPECT_EQ(store().SetValueUint32("a", 2).value, StatusCode::FLASH_WriteFail); });
    EXPECT_EQ(fileText(), "a 1\n");
    // Memory keeps the new value.
    EXPECT_EQ(read("a").value, 2u);

    // The remains of an interrupted rewrite neither count nor get in the way.
    std::filesystem::remove(hostPath() + ".new");
    teststate::hostWrite(hostPath() + ".new", "a 9\ncleardisk 1");
    EXPECT_EQ(store().SetValueUint32("b", 1).value, StatusCode::Success);
    EXPECT_EQ(fileText(), "a 2\nb 1\n");
    EXPECT_FALSE(std::filesystem::exists(hostPath() + ".new"));
}

TEST_F(FlashConfigDataTest, ConsoleCommand)
{
    writeFile("demomode 1\n");
    EXPECT_EQ(consoletest::body(consoletest::run({"flash", "get", "demomode"}).output), "Flash value demomode: 1\n");
    EXPECT_EQ(consoletest::body(consoletest::run({"flash", "get", "nokey"}).output), "Flash value nokey not known\n");

    consoletest::Run set = consoletest::run({"flash", "settle", "maxlunsize", "08"});
    EXPECT_EQ(set.result, 0);
    EXPECT_EQ(consoletest::body(set.output), "Set Flash value maxlunsize to 08\n");
    EXPECT_EQ(fileText(), "demomode 1\nmaxlunsize 8\n");
    // A name the store refuses is reported, not claimed as set; the result stays 0.
    consoletest::Run refused = consoletest::run({"flash", "set", "#", "5"});
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(consoletest::body(refused.output), "Flash value # not set: StatusCode::BadCommand\n");
    EXPECT_EQ(fileText(), "demomode 1\nmaxlunsize 8\n");

    EXPECT_EQ(consoletest::body(consoletest::run({"flash", "dump"}).output),
              "Flash Configuration Values\n\ndemomode: 1\nmaxlunsize: 8\n\n");
    std::string list = consoletest::body(consoletest::run({"flash", "list"}).output);
    EXPECT_TRUE(list.starts_with("scalefactor <val> - sets the total capacity scaling factor when used with "
                                 "demomode\ndemomode <0|1>- system"));
    EXPECT_TRUE(list.ends_with("noscavenging <0|1> - enable/disable cluster scavenging \n\n"));

    const std::string usage = "flash [dump | set | get | list] <name> <val> \n\n";
    consoletest::Run wrong = consoletest::run({"flash", "get"});
    EXPECT_EQ(wrong.result, -1);
    EXPECT_TRUE(consoletest::body(wrong.output).starts_with("\ncommand not understood\n" + usage));
    consoletest::Run bare = consoletest::run({"flash"});
    EXPECT_EQ(bare.result, -1);
    EXPECT_TRUE(consoletest::body(bare.output).starts_with(usage));
}

} // namespace
