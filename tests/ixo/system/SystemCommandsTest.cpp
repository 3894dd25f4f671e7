// The system manager's own console commands: the disk commands' texts and
// their slot numbers, the pack name, the read-only switch, the second
// operating system's shutdown time and the background threads.
#include "ixo/system/SystemCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/scheduler/BgSched.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/ThreadRunner.h"

namespace {

// Runs console commands by their words and compares the result code and the printed text, and for
// the switches also the SystemManager fields they change. type() is the common path: it runs the
// command, takes the body of the output and cuts off the registry's help after a failure. The
// fields belong to one shared SystemManager, so tests set the value they start from or put it back
// at the end. The slot number test calls the two parse functions directly.
SystemManager& manager() { return *SystemManager::GetInstance(); }

struct Typed {
    int result;
    std::string text;
};

// What the handler printed, without the "Executing command" line and the
// help the registry adds after a failure.
Typed type(std::vector<std::string> words)
{
    // Copied before the next line moves the words away, because the name is still needed to find
    // the help.
    const std::string command = words.front();
    consoletest::Run run = consoletest::run(std::move(words));
    std::string text = consoletest::body(run.output);
    // The search includes the newline before the help. Text that begins with the help itself, as
    // lxShutdownTime prints for two arguments, does not match at its start and is kept.
    const size_t help = text.find("\nHelp for " + command + " : ");
    if (run.result != 0 && help != std::string::npos) {
        // The one extra character keeps the newline that ends the handler's own last line, so
        // "Error: Invalid argc \n" stays whole.
        text.resize(help + 1);
    }
    return {run.result, text};
}

TEST(SlotNumbers, OnlyDecimalSlotNumbersAreTaken)
{
    // A disk of -1 means the word is no number, while a slot of -1 also covers numbers above 5:
    // "6" gives disk 6 but slot -1. "65536" would become slot 0 if it were cut to 16 bits. Nine
    // digits with leading zeros still parse to 3, while the ten-digit word is refused.
    const struct {
        const char* word;
        long disk;
        int slot;
    } cases[] = {{"0", 0, 0},        {"5", 5, 5},    {"6", 6, -1},    {"65536", 65536, -1},
                 {"x", -1, -1},      {"", -1, -1},   {"2x", -1, -1},  {" 2", -1, -1},
                 {"-1", -1, -1},     {"+2", -1, -1}, {"0x2", -1, -1}, {"1234567890", -1, -1},
                 {"000000003", 3, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseDiskNumber(c.word), c.disk) << "'" << c.word << "'";
        EXPECT_EQ(parseSlotNumber(c.word), c.slot) << "'" << c.word << "'";
    }
}

// One command line with its expected result code and its text, which must match completely once
// type() has cut the help.
struct DiskCase {
    std::vector<std::string> words;
    int result;
    const char* text;
};

class DiskCommands : public ::testing::Test {
protected:
    // The flag lives in the shared manager. Left on, it would take the "No disk pack loaded."
    // answers away from the test that expects them.
    void TearDown() override { manager().mDiskPackLoaded = false; }

    static void expect(const std::vector<DiskCase>& cases)
    {
        for (const DiskCase& c : cases) {
            const Typed typed = type(c.words);
            // The first word may stand alone, as in the case without an argument, so the size is
            // checked before words[1] is read.
            EXPECT_EQ(typed.result, c.result) << c.words.front() << " " << (c.words.size() > 1 ? c.words[1] : "");
            EXPECT_EQ(typed.text, c.text);
        }
    }
};

TEST_F(DiskCommands, WithoutAPackOnlyTheArgumentIsChecked)
{
    // The argument is checked before the pack: slot 6 fails with -1 though no pack is loaded,
    // while a good slot without a pack ends with 0.
    expect({
        {{"insertDisk"}, -1, "Error: Invalid argc \n"},
        {{"insertDisk", "6"}, -1, "insertDiskCommandHandler: Disk = 6\nGot Disk 6\nError: Disk 6 greater than 5\n"},
        {{"removeDisk", "2"}, 0, "removeDiskCommandHandler: Disk = 2\nGot Disk 2\nNo disk pack loaded.\n"},
        {{"expungeDisk", "5"}, 0, "expungeDiskCommandHandler: Disk = 5\nGot Disk 5\nNo disk pack loaded.\n"},
    });
}

// Text that is not a decimal slot number names no slot: slot 0 is not
// expunged for a typing error.
TEST_F(DiskCommands, AWordThatIsNoSlotNumberFailsEvenWithAPack)
{
    // With the flag on, a bad word cannot end early with "No disk pack loaded." and result 0. It
    // has to be refused for itself.
    manager().mDiskPackLoaded = true;
    expect({
        {{"expungeDisk", "x"},
         -1,
         "expungeDiskCommandHandler: Disk = x\nGot Disk -1\nError: Disk x is not a decimal slot number\n"},
        {{"expungeDisk", "65536"},
         -1,
         "expungeDiskCommandHandler: Disk = 65536\nGot Disk 65536\nError: Disk 65536 greater than 5\n"},
        {{"insertDisk", "1a"},
         -1,
         "insertDiskCommandHandler: Disk = 1a\nGot Disk -1\nError: Disk 1a is not a decimal slot number\n"},
    });
}

// No kernel disk interface answers here, so every power switch fails; the
// commands still end with their closing line and succeed.
TEST_F(DiskCommands, AFailingPowerSwitchStillEndsTheCommand)
{
    manager().mDiskPackLoaded = true;
    // Expunge prints no power message between its opening and closing text, unlike insert and
    // remove.
    expect({
        {{"insertDisk", "2"},
         0,
         "insertDiskCommandHandler: Disk = 2\nGot Disk 2\nCurrent disk count = 0\nAdding Disk: 2..."
         ">>>> SM::insertDiskCommand: PowerUpDrive: Power-Up command Failed with Error\n. Added Disk: 2\n"},
        {{"removeDisk", "3"},
         0,
         "removeDiskCommandHandler: Disk = 3\nGot Disk 3\nCurrent disk count = 0\nRemoving Disk: 3 ..."
         ">>>> SM::removeDiskCommand: PowerDownDrive: Power-down command Failed with Error\n. Removed Disk: 3\n"},
        {{"expungeDisk", "1"},
         0,
         "expungeDiskCommandHandler: Disk = 1\nGot Disk 1\nCurrent disk count = 0\nExpunging Disk: 1 ..."
         ". Expunged Disk: 1\n"},
    });
}

TEST(PackName, IsSetThroughThePackManagerAndNeedsOneWord)
{
    // The name holds spaces but arrives as one word, so it is accepted. The result is 0 even
    // though the printed status says that no pack is loaded; only the wrong word count below gives
    // -1.
    Typed typed = type({"setPackName", "Zelko disk pack"});
    EXPECT_EQ(typed.result, 0);
    EXPECT_EQ(typed.text, "Set pack name returned completed with status StatusCode::DiskPackNotLoaded\n\n");
    typed = type({"setPackName", "Zelko", "pack"});
    EXPECT_EQ(typed.result, -1);
    EXPECT_EQ(typed.text, "Error: Invalid argc, must provide the name \n"
                          "\te.g. ixo setPackName \"Zelko disk pack\"\n"
                          "  DON'T FORGET THE QUOTES  \n");
}

TEST(ReadOnly, OnAndOffExactlyAndNothingElse)
{
    // The rows run in order and build on each other. The third switches the mode on, the fourth
    // fails and must leave it on, and the fifth reads it back, so moving a row changes what the
    // later ones expect.
    manager().mReadOnlyMode = false;
    const struct {
        std::vector<std::string> words;
        int result;
        const char* text;
        bool after;
    } cases[] = {
        {{"readonly"}, 0, "Disk readonly mode is currently disabled\n", false},
        {{"readonly", "On"}, -1, "Bad args", false},
        {{"readonly", "on"}, 0, "Disk readonly mode is now enabled\n", true},
        {{"readonly", "on", "now"}, -1, "Wrong number of args", true},
        {{"readonly"}, 0, "Disk readonly mode is currently enabled\n", true},
        {{"readonly", "off"}, 0, "Disk readonly mode is now disabled\n", false},
    };
    for (const auto& c : cases) {
        const Typed typed = type(c.words);
        EXPECT_EQ(typed.result, c.result) << c.text;
        EXPECT_TRUE(typed.text.starts_with(c.text)) << typed.text;
        EXPECT_EQ(manager().mReadOnlyMode, c.after) << c.text;
    }
}

TEST(LxShutdownTime, ShowsAndSetsTheSeconds)
{
    manager().mLxShutdownSecs = 120;
    EXPECT_EQ(type({"lxShutdownTime"}).text, "Lx Shutdown time is 120\n");
    EXPECT_EQ(type({"lxShutdownTime", "45"}).text, "Lx Shutdown time is now 45\n");
    EXPECT_EQ(manager().mLxShutdownSecs, 45u);
    // A refused call must leave the 45 set just before, which the last check confirms.
    const Typed twoWords = type({"lxShutdownTime", "1", "2"});
    EXPECT_EQ(twoWords.result, -1);
    EXPECT_TRUE(twoWords.text.starts_with("Help for lxShutdownTime : ")) << twoWords.text;
    EXPECT_EQ(manager().mLxShutdownSecs, 45u);
}

// On a thread of the process, as the console's request threads are.
TEST(BackgroundThreads, AreReleasedOnceAndTheLineIsAlwaysPrinted)
{
    threadtest::runOnThread("tSmCmdTest", 100, [] {
        BgSched& scheduler = *BgSched::GetInstance();
        // The count is read first and later compared with, so the test does not depend on the
        // scheduler starting at 0.
        const INT32 running = scheduler.haltCount;
        // Halted as start-up halts it when background threads are disabled.
        manager().mAllowBgThreads = false;
        scheduler.haltCount = running + 1;
        EXPECT_EQ(type({"enableBgThreads"}).text, "Background threads can now be resumed\n");
        EXPECT_TRUE(manager().mAllowBgThreads);
        // The flag was false, so the command sets it and takes away exactly the one halt added
        // above.
        EXPECT_EQ(scheduler.haltCount, running);

        // The flag is now true, so a second call prints the same line but must not release this
        // halt, which stands for one held by somebody else.
        scheduler.haltCount = running + 1;
        EXPECT_EQ(type({"enableBgThreads"}).text, "Background threads can now be resumed\n");
        EXPECT_EQ(scheduler.haltCount, running + 1);
        // Takes back the halt the second call rightly left, or the scheduler would stay halted for
        // whatever runs next in the process.
        scheduler.haltCount = running;
    });
}

TEST(NetworkInfo, PrintsNothing) { EXPECT_EQ(type({"showNetworkInfo"}).text, ""); }

} // namespace
