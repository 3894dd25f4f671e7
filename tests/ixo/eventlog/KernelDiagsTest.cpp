#include "ixo/eventlog/KernelDiags.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "platform/vx/procfsLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/KernelStandIn.h"

using consoletest::body;
using consoletest::run;

namespace {

// Serves the std::string given as the node's argument, as the kernel's
// handlers serve their formatted text.
int textRead(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    if (operation != PFS_OP_READ) {
        return 0;
    }
    auto* text = static_cast<const std::string*>(vx::pfsNodeArg(node));
    vx::pfsGenericRead(node, text->data(), text->size(), buffer, length, position);
    return 0;
}

// Several read buffers' worth, with no repeat at a buffer's length.
std::string longText()
{
    std::string text;
    for (int line = 0; text.size() <= 3 * 65536; ++line) {
        text += "smart attribute line " + std::to_string(line) + "\n";
    }
    return text;
}

const std::string kShow = "Slot 0: present\nSlot 1: empty"; // no final line end: printed as it is
const std::string kSmart = longText();
const std::string kEmpty;
const std::string kSecret = "not for the console\n";

std::string heading(const std::string& path) { return "\nContents of " + path + " :\n\n"; }

std::string withoutStamps(const std::string& console)
{
    static const std::regex stamp(R"((^|\n)\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}\.\d{2} : )");
    return std::regex_replace(console, stamp, "$1");
}

std::string consoleOf(const std::function<void()>& action) { return withoutStamps(testconsole::consoleOf(action)); }

class KernelDiags : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests own the two trees: a pack started earlier in the program
        // publishes its disks' files there too.
        removeTrees();
        publish("zelko/disk/show", kShow);
        publish("zelko/disk/smart", kSmart);
        publish("zelko/perf/j1", kEmpty);
        publish("secret/key", kSecret);
        clearModes();
    }

    void TearDown() override
    {
        removeTrees();
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        kernelstandin::state().kernelInfoResult = 0;
        DiagnosticsErrorFlow.SetTracing(true);
    }

    static void removeTrees()
    {
        vx::pfsRemove("zelko");
        vx::pfsRemove("secret");
    }

    static void publish(const char* path, const std::string& text)
    {
        ASSERT_EQ(vx::pfsFileAdd(path, 0444, textRead, const_cast<std::string*>(&text)), OK) << path;
    }

    static void clearModes()
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        kernelstandin::state().kernelDiagsModes.clear();
    }

    static std::vector<int> modes()
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        return kernelstandin::state().kernelDiagsModes;
    }

    // The kernel's mode on and off again, once per file read.
    static std::vector<int> modesOf(size_t files)
    {
        std::vector<int> expected;
        for (size_t i = 0; i < files; ++i) {
            expected.insert(expected.end(), {1, 0});
        }
        return expected;
    }
};

TEST_F(KernelDiags, ProcPrintsTheWholeFileUnchangedUnderItsHeading)
{
    struct Case {
        const char* name;
        const std::string& text;
    };
    for (const Case& c : {Case{"disk/show", kShow}, Case{"disk/smart", kSmart}, Case{"perf/j1", kEmpty}}) {
        SCOPED_TRACE(c.name);
        clearModes();
        consoletest::Run r = run({"proc", c.name});
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(body(r.output), heading(std::string("/proc/zelko/") + c.name) + c.text);
        EXPECT_EQ(modes(), modesOf(1));
    }
}

TEST_F(KernelDiags, ProcWithoutExactlyOneArgumentPrintsItsHelp)
{
    const std::string help = "Help for proc : \n"
                             "cat a file in the /proc filing system\n"
                             "\n"
                             "Overcome limitations with shell 'cat' function\n"
                             "\n"
                             "Usage: ixo proc /proc/zelko/<pathname>\n"
                             "\n"
                             "The pathname is assumed to start from /proc/zelko\n"
                             "\n";
    for (const consoletest::Run& r : {run({"proc"}), run({"proc", "disk/show", "disk/smart"})}) {
        EXPECT_NE(r.result, 0);
        EXPECT_EQ(body(r.output), help);
    }
    EXPECT_TRUE(modes().empty());
}

TEST_F(KernelDiags, PathsThatLeaveTheDiagnosticFoldersAreRefusedLikeMissingFiles)
{
    struct Case {
        const char* typed;
        bool opens;
    };
    const Case cases[] = {
        {"/proc/zelko/disk/show", false}, // the usage line's form: below /proc/zelko twice, and missing
        {"uboot", false},                 // not published
        {"../secret/key", false},
        {"disk/../../secret/key", false},
        {"../zelko/../secret/key", false},
        {"../../../../etc/passwd", false},
        {"..", false},
        {".", false},
        {"", false},
        {"../kernel", false},
        {"disk/./show", true},
        {"disk//show", true},
        {"perf/../disk/show", true},
        {"../zelko/disk/show", true},
        {"../kernel/version", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        clearModes();
        const std::string path = std::string("/proc/zelko/") + c.typed;
        consoletest::Run r = run({"proc", c.typed});
        EXPECT_EQ(r.result, 0);
        if (c.opens) {
            EXPECT_TRUE(body(r.output).starts_with(heading(path))) << r.output;
        } else {
            EXPECT_EQ(body(r.output), "Failed to open " + path + "\n");
        }
        EXPECT_EQ(modes(), modesOf(1));
    }
}

TEST_F(KernelDiags, AModeTheKernelRefusesIsReportedAndTheFileIsStillRead)
{
    {
        std::lock_guard<std::mutex> guard(kernelstandin::state().lock);
        kernelstandin::state().kernelInfoResult = ERROR;
    }
    consoletest::Run r;
    const std::string console = consoleOf([&] { r = run({"proc", "disk/show"}); });
    EXPECT_EQ(body(r.output), heading("/proc/zelko/disk/show") + kShow);
    EXPECT_NE(console.find("Failed to set kernel debug mode 1\n"), std::string::npos) << console;
    EXPECT_NE(console.find("Failed to set kernel debug mode 0\n"), std::string::npos) << console;
    EXPECT_EQ(modes(), modesOf(1));
}

// Up to the kernel node's meminfo, whose text changes from read to read,
// and from its version file on.
void expectFixedList(const std::string& out)
{
    const std::string start = "\n-------------------- KERNEL DIAGS -----------------------\n\n" +
                              heading("/proc/zelko/disk/show") + kShow + heading("/proc/zelko/disk/smart") + kSmart +
                              "Failed to open /proc/zelko/disk/log\n" + heading("/proc/zelko/perf/j1") +
                              "Failed to open /proc/zelko/uboot\n" + heading("/proc/zelko/../kernel/meminfo");
    const std::string end = heading("/proc/zelko/../kernel/version");
    const std::string last = "Failed to open /proc/zelko/../kernel/bootline\n"
                             "\n------------------- KERNEL DIAGS END --------------------\n";
    EXPECT_TRUE(out.starts_with(start)) << out.substr(0, 2000);
    size_t version = out.find(end, start.size());
    ASSERT_NE(version, std::string::npos) << out.substr(start.size());
    EXPECT_TRUE(out.ends_with(last)) << out.substr(version);
    EXPECT_LT(version + end.size(), out.size() - last.size()) << "the version file printed nothing";
}

TEST_F(KernelDiags, KernelDiagsPrintsTheFixedListBetweenBannersWhateverItsWords)
{
    for (const consoletest::Run& r : {run({"kerneldiags"}), run({"kerneldiags", "disk/show", "extra"})}) {
        EXPECT_EQ(r.result, 0);
        expectFixedList(body(r.output));
    }
    EXPECT_EQ(modes(), modesOf(16));
}

TEST_F(KernelDiags, KernelDiagsNamesEachFileOnTheDiagnosticsTraceWhenItIsOn)
{
    std::ostringstream out;
    const std::string traced = consoleOf([&] { kernelDiagsCommandHandler(1, nullptr, out); });
    expectFixedList(out.str());
    const std::string self = std::string("[") + vx::taskName(vx::taskIdSelf()) + "] ";
    std::string expected = self + "GENERATING KERNEL DIAGS\n";
    for (const char* entry : {"disk/show", "disk/smart", "disk/log", "perf/j1", "uboot", "../kernel/meminfo",
                              "../kernel/version", "../kernel/bootline"}) {
        expected += self + "Generating kernel diags for " + entry + "\n";
    }
    EXPECT_EQ(traced, expected);

    DiagnosticsErrorFlow.SetTracing(false);
    const std::string quiet = consoleOf([] {
        std::ostringstream ignored;
        kernelDiagsCommandHandler(0, nullptr, ignored);
    });
    EXPECT_EQ(quiet, "");
}

TEST(KernelDiagsList, IsListedOnTheConsoleTrace)
{
    EXPECT_EQ(consoleOf(displayKernelDiagsList), "Kernel diag handlers : \n"
                                                 "/proc/zelko/disk/show\n"
                                                 "/proc/zelko/disk/smart\n"
                                                 "/proc/zelko/disk/log\n"
                                                 "/proc/zelko/perf/j1\n"
                                                 "/proc/zelko/uboot\n"
                                                 "/proc/zelko/../kernel/meminfo\n"
                                                 "/proc/zelko/../kernel/version\n"
                                                 "/proc/zelko/../kernel/bootline\n"
                                                 "Kernel diags buffer size = 65536\n");
}

} // namespace
