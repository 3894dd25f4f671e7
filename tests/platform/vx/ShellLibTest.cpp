#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/vx/consoleLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"

namespace {

struct Seen {
    int calls = 0;
    std::string text;
    int number = 0;
    TASK_ID task = 0;
};
Seen gSeen;

int sum(int a, int b)
{
    ++gSeen.calls;
    return a + b;
}

int echo(const char* text, int number)
{
    ++gSeen.calls;
    gSeen.text = text;
    gSeen.number = number;
    gSeen.task = vx::taskIdSelf();
    return static_cast<int>(strlen(text));
}

// Shaped like the "ixo" pass-through: the rest of the line as one string.
int passThrough(const char* text)
{
    ++gSeen.calls;
    gSeen.text = text;
    return 7;
}

int answer()
{
    ++gSeen.calls;
    return 42;
}

int thrower()
{
    ++gSeen.calls;
    throw std::length_error("vector::_M_default_append");
}

// The console's input in the test that reads it, and what a command found
// left in it.
int gInput = -1;
std::string gLeft;

int readRest()
{
    ++gSeen.calls;
    char c = 0;
    while (read(gInput, &c, 1) == 1) {
        gLeft += c;
    }
    return 0;
}

const vx::SHELL_CMD kCommands[] = {
    {"tSum", reinterpret_cast<FUNCPTR>(sum), "ii", "Adds two numbers", "Adds two integers and returns the sum.",
     "%s <a> <b> (100%d sure)"},
    {"tEcho", reinterpret_cast<FUNCPTR>(echo), "si", "Records a string and a number", nullptr, "%s <text> <n>"},
    {"tIxo", reinterpret_cast<FUNCPTR>(passThrough), ":", "Passes the line on",
     "Wrapper command to pass commands through", "%s <command> [parameters]"},
    {"tAnswer", reinterpret_cast<FUNCPTR>(answer), "", "Answers", nullptr, nullptr},
    {"tThrow", reinterpret_cast<FUNCPTR>(thrower), nullptr, "Throws", nullptr, nullptr},
    {"tReadRest", reinterpret_cast<FUNCPTR>(readRest), nullptr, "Reads what the console left", nullptr, nullptr},
};

// A console input holding `text`, whose end has come.
int inputOf(const std::string& text)
{
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], text.data(), text.size()) != ssize_t(text.size())) {
        ADD_FAILURE() << "no console input";
    }
    close(ends[1]);
    return ends[0];
}

class ShellLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vx::shellCmdTopicAdd("tTopic", "Commands of the shell test."), OK);
        for (const vx::SHELL_CMD& cmd : kCommands) {
            ASSERT_EQ(vx::shellCmdAdd("tTopic", &cmd), OK) << cmd.name;
        }
        gSeen = Seen{};
    }

    static std::string help(const char* subject, STATUS* status = nullptr)
    {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        STATUS s = vx::shellHelpPrint(out, subject);
        fclose(out);
        std::string text(buffer, size);
        free(buffer);
        if (status != nullptr) {
            *status = s;
        }
        return text;
    }
};

struct IntegerCase {
    const char* line;
    int result;
};

class ShellIntegers : public ShellLib, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(ShellIntegers, ArePassedAsWords)
{
    EXPECT_EQ(vx::shellExecute(GetParam().line), GetParam().result);
    EXPECT_EQ(gSeen.calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellIntegers,
                         ::testing::Values(IntegerCase{"tSum 1 2", 3}, IntegerCase{"tSum 1, 2", 3},
                                           IntegerCase{"tSum 1,2", 3}, IntegerCase{"  tSum\t40 ,  2 \r\n", 42},
                                           IntegerCase{"tSum 0x10 -3", 13}, IntegerCase{"tSum 0XfF 0", 255},
                                           IntegerCase{"tSum 0xFFFFFFFF 1", 0},
                                           IntegerCase{"tSum -2147483648 1", -2147483647},
                                           IntegerCase{"tSum 4294967295 +2", 1}, IntegerCase{"tSum 7", 7},
                                           IntegerCase{"tAnswer", 42}));

TEST_F(ShellLib, StringsAreBareWordsOrQuotedWithEscapes)
{
    EXPECT_EQ(vx::shellExecute("tEcho word 3"), 4);
    EXPECT_EQ(gSeen.text, "word");
    EXPECT_EQ(gSeen.number, 3);

    EXPECT_EQ(vx::shellExecute("tEcho \"a, b\",0x20"), 4);
    EXPECT_EQ(gSeen.text, "a, b");
    EXPECT_EQ(gSeen.number, 32);

    vx::shellExecute(R"(tEcho "q\"x\\y\tz\n" 1)");
    EXPECT_EQ(gSeen.text, "q\"x\\y\tz\n");

    EXPECT_EQ(vx::shellExecute("tEcho \"\" 5"), 0);
    EXPECT_EQ(gSeen.text, "");
    EXPECT_EQ(gSeen.number, 5);
}

TEST_F(ShellLib, ArgumentsLeftOutAreZeroOrEmpty)
{
    EXPECT_EQ(vx::shellExecute("tEcho"), 0);
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.text, "");
    EXPECT_EQ(gSeen.number, 0);
}

TEST_F(ShellLib, ARestOfLineCommandGetsTheWholeTextAsTyped)
{
    EXPECT_EQ(vx::shellExecute("tIxo help"), 7);
    EXPECT_EQ(gSeen.text, "help");

    vx::shellExecute("tIxo   diskShow 3, \"x y\"  \n");
    EXPECT_EQ(gSeen.text, "diskShow 3, \"x y\"");

    vx::shellExecute("tIxo");
    EXPECT_EQ(gSeen.text, "");
    EXPECT_EQ(gSeen.calls, 3);
}

TEST_F(ShellLib, CommandsRunOnTheCallingTask)
{
    vx::shellExecute("tEcho x 1");
    EXPECT_EQ(gSeen.task, vx::taskIdSelf());
}

TEST_F(ShellLib, ABlankLineRunsNothing)
{
    EXPECT_EQ(vx::shellExecute(""), 0);
    EXPECT_EQ(vx::shellExecute(" \t\n"), 0);
    EXPECT_EQ(gSeen.calls, 0);
}

struct BadLine {
    const char* line;
    int error;
};

class ShellBadLines : public ShellLib, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ShellBadLines, AreRefusedWithoutRunningTheCommand)
{
    errno = 0;
    EXPECT_EQ(vx::shellExecute(GetParam().line), ERROR);
    EXPECT_EQ(errno, GetParam().error);
    EXPECT_EQ(gSeen.calls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellBadLines,
    ::testing::Values(
        BadLine{"tNoSuchCommand 1", vx::S_shellLib_UNKNOWN_COMMAND},
        BadLine{"tsum 1 2", vx::S_shellLib_UNKNOWN_COMMAND}, BadLine{"tSum 1 2 3", vx::S_shellLib_TOO_MANY_ARGS},
        BadLine{"tAnswer 1", vx::S_shellLib_TOO_MANY_ARGS}, BadLine{"tSum abc", vx::S_shellLib_BAD_ARGUMENT},
        BadLine{"tSum 12x", vx::S_shellLib_BAD_ARGUMENT}, BadLine{"tSum 0x", vx::S_shellLib_BAD_ARGUMENT},
        BadLine{"tSum -", vx::S_shellLib_BAD_ARGUMENT}, BadLine{"tSum \"1\"", vx::S_shellLib_BAD_ARGUMENT},
        BadLine{"tSum 4294967296", vx::S_shellLib_BAD_ARGUMENT},
        BadLine{"tSum -2147483649", vx::S_shellLib_BAD_ARGUMENT},
        BadLine{"tSum 0x100000000", vx::S_shellLib_BAD_ARGUMENT}, BadLine{"tEcho \"abc 1", vx::S_shellLib_SYNTAX},
        BadLine{"tEcho \"a\\q\" 1", vx::S_shellLib_SYNTAX}, BadLine{"tEcho \"a\"b 1", vx::S_shellLib_SYNTAX},
        BadLine{"tSum 1,,2", vx::S_shellLib_SYNTAX}, BadLine{"tSum , 2", vx::S_shellLib_SYNTAX},
        BadLine{"tSum 1,", vx::S_shellLib_SYNTAX}));

TEST_F(ShellLib, ANullLineIsRefused)
{
    errno = 0;
    EXPECT_EQ(vx::shellExecute(nullptr), ERROR);
    EXPECT_EQ(errno, vx::S_shellLib_SYNTAX);
}

TEST_F(ShellLib, RegistrationRefusesClashesAndBadDescriptions)
{
    vx::SHELL_CMD clash = kCommands[0];
    clash.func = reinterpret_cast<FUNCPTR>(answer);
    EXPECT_EQ(vx::shellCmdAdd("tTopic", &clash), ERROR);
    EXPECT_EQ(errno, vx::S_shellLib_NAME_CLASH);

    vx::SHELL_CMD otherArgs = kCommands[0];
    otherArgs.opt = "is";
    EXPECT_EQ(vx::shellCmdAdd("tTopic", &otherArgs), ERROR);
    EXPECT_EQ(errno, vx::S_shellLib_NAME_CLASH);

    vx::SHELL_CMD fresh = {"tFresh", reinterpret_cast<FUNCPTR>(answer), "", "", nullptr, nullptr};
    EXPECT_EQ(vx::shellCmdAdd("tNoSuchTopic", &fresh), ERROR);
    EXPECT_EQ(errno, vx::S_shellLib_UNKNOWN_TOPIC);

    const char* badOpts[] = {"ix", "i:", "iiiiiiiiiii"};
    for (const char* opt : badOpts) {
        vx::SHELL_CMD bad = {"tBad", reinterpret_cast<FUNCPTR>(answer), opt, "", nullptr, nullptr};
        EXPECT_EQ(vx::shellCmdAdd("tTopic", &bad), ERROR) << opt;
        EXPECT_EQ(errno, vx::S_shellLib_BAD_DESCRIPTION) << opt;
    }
    vx::SHELL_CMD blankName = {"t Bad", reinterpret_cast<FUNCPTR>(answer), "", "", nullptr, nullptr};
    EXPECT_EQ(vx::shellCmdAdd("tTopic", &blankName), ERROR);
    vx::SHELL_CMD noFunc = {"tNoFunc", nullptr, "", "", nullptr, nullptr};
    EXPECT_EQ(vx::shellCmdAdd("tTopic", &noFunc), ERROR);

    EXPECT_EQ(vx::shellCmdTopicAdd("tTopic", "Another description."), ERROR);
    EXPECT_EQ(errno, vx::S_shellLib_NAME_CLASH);

    EXPECT_EQ(vx::shellExecute("tSum 1 2"), 3) << "a refused registration changed the registered command";
}

TEST_F(ShellLib, TheCommandTextsAreCopied)
{
    char name[] = "tCopied";
    char desc[] = "A copied description";
    vx::SHELL_CMD cmd = {name, reinterpret_cast<FUNCPTR>(answer), "", desc, nullptr, nullptr};
    ASSERT_EQ(vx::shellCmdAdd("tTopic", &cmd), OK);
    memset(name, 'x', sizeof(name) - 1);
    memset(desc, 'y', sizeof(desc) - 1);

    EXPECT_EQ(vx::shellExecute("tCopied"), 42);
    EXPECT_NE(help(nullptr).find("A copied description"), std::string::npos);
}

TEST_F(ShellLib, HelpListsTopicsWithTheirCommands)
{
    std::string all = help(nullptr);
    size_t topic = all.find("tTopic");
    ASSERT_NE(topic, std::string::npos) << all;
    EXPECT_NE(all.find("Commands of the shell test.", topic), std::string::npos);
    EXPECT_NE(all.find("tSum", topic), std::string::npos);
    EXPECT_NE(all.find("Adds two numbers", topic), std::string::npos);
    EXPECT_NE(all.find("help"), std::string::npos) << "the shell's own help command is not listed";

    std::string one = help("tTopic");
    EXPECT_NE(one.find("tEcho"), std::string::npos);
    EXPECT_EQ(one.find("help "), std::string::npos) << "another topic's command listed under tTopic";
}

TEST_F(ShellLib, HelpOnACommandShowsItsSynopsisAndDescription)
{
    std::string text = help("tSum");
    EXPECT_NE(text.find("tSum <a> <b> (100%d sure)"), std::string::npos) << text;
    EXPECT_NE(text.find("Adds two integers and returns the sum."), std::string::npos);

    EXPECT_NE(help("tEcho").find("Records a string and a number"), std::string::npos)
        << "without a full description the short one is shown";

    STATUS status = OK;
    EXPECT_NE(help("tNoSuchCommand", &status).find("tNoSuchCommand"), std::string::npos);
    EXPECT_EQ(status, ERROR);
    EXPECT_EQ(vx::shellExecute("help tNoSuchCommand"), ERROR);
    EXPECT_EQ(vx::shellExecute("help tSum"), OK);
}

TEST_F(ShellLib, ACommandThatThrowsIsReportedAndTheShellGoesOn)
{
    int in = inputOf("tThrow\ntSum 1 2\n");

    std::string out = testconsole::consoleOf([&] {
        errno = 0;
        EXPECT_EQ(vx::shellExecute("tThrow"), ERROR);
        EXPECT_EQ(errno, vx::S_shellLib_COMMAND_THREW);
        vx::shellConsole(in);
    });
    close(in);

    EXPECT_EQ(gSeen.calls, 3);
    EXPECT_EQ(out, "tThrow: ended by an exception: vector::_M_default_append\n"
                   "tThrow: ended by an exception: vector::_M_default_append\n"
                   "value = 3 = 0x3\n");
}

TEST_F(ShellLib, TheConsoleRunsEachLineAndPrintsItsValue)
{
    int in = inputOf("tSum 1 2\n\ntNoSuchCommand\ntIxo last line without newline");

    std::string out = testconsole::consoleOf([&] { vx::shellConsole(in); });
    close(in);

    EXPECT_EQ(gSeen.calls, 2);
    EXPECT_EQ(gSeen.text, "last line without newline");
    EXPECT_NE(out.find("value = 3 = 0x3"), std::string::npos) << out;
    EXPECT_NE(out.find("tNoSuchCommand: command not found"), std::string::npos) << out;
    EXPECT_NE(out.find("value = 7 = 0x7"), std::string::npos) << out;
}

// What a command (or the next boot's shell) reads after the shell's line is
// still there: the shell takes nothing beyond the line it runs.
TEST_F(ShellLib, TheConsoleLeavesTheLinesAfterTheOneItRunsInItsInput)
{
    gInput = inputOf("tSum 1 2\ntReadRest\ntAnswer\nixo help\n");
    gLeft.clear();

    std::string out = testconsole::consoleOf([&] { vx::shellConsole(gInput); });
    close(gInput);

    EXPECT_EQ(gLeft, "tAnswer\nixo help\n");
    EXPECT_EQ(gSeen.calls, 2) << out;
    EXPECT_EQ(out.find("value = 42"), std::string::npos) << out;
}

// A console line as the launcher gives it: a stream socket holding
// `text`, its end come when `ended`.
int socketInputOf(const std::string& text, bool ended)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 ||
        write(ends[1], text.data(), text.size()) != ssize_t(text.size())) {
        ADD_FAILURE() << "no console line";
    }
    if (ended) {
        close(ends[1]);
    }
    return ends[0];
}

std::string restOf(int fd)
{
    std::string rest;
    char c = 0;
    while (recv(fd, &c, 1, MSG_DONTWAIT) == 1) {
        rest += c;
    }
    return rest;
}

TEST_F(ShellLib, TheBoardsLinesAtTheHeadOfTheInputRunBeforeAnyShellReadsIt)
{
    ASSERT_EQ(vx::shellBoardCommandAdd("tEcho"), OK);
    const struct {
        const char* input;
        bool ended;
        vx::ConsoleHead head;
        int ran;
        const char* left;
    } cases[] = {
        {"tEcho a 1\n  tEcho b 2\n", true, vx::ConsoleHead::Ended, 2, ""},
        {"tEcho a 1\ntSum 1 2\ntEcho b 2\n", true, vx::ConsoleHead::ShellLine, 1, "tSum 1 2\ntEcho b 2\n"},
        {"tEcho a 1\ntEcho b", false, vx::ConsoleHead::Partial, 1, "tEcho b"},
        {"tEcho a 1\n", false, vx::ConsoleHead::Empty, 1, ""},
        {"tEchoes 1\n", true, vx::ConsoleHead::ShellLine, 0, "tEchoes 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        gSeen = Seen{};
        int in = socketInputOf(c.input, c.ended);
        const std::string out = testconsole::consoleOf([&] { EXPECT_EQ(vx::shellBoardLinesRun(in), c.head); });
        EXPECT_EQ(gSeen.calls, c.ran);
        EXPECT_TRUE(c.ran == 0 || out.find("value = 1 = 0x1") != std::string::npos) << out;
        EXPECT_EQ(restOf(in), c.left);
        close(in);
    }
    // Input that cannot be looked into is left to the shell whole.
    int pipeIn = inputOf("tEcho a 1\n");
    EXPECT_EQ(vx::shellBoardLinesRun(pipeIn), vx::ConsoleHead::Unseen);
    EXPECT_EQ(gSeen.calls, 0);
    close(pipeIn);
}

std::vector<std::string> gEnd;

void firstWait() { gEnd.push_back("first"); }
void secondWait() { gEnd.push_back("second"); }
void pressButton() { gEnd.push_back("button"); }

TEST_F(ShellLib, TheEndOfInputWaitsForTheHandedOnWorkBeforeThePowerButton)
{
    ASSERT_EQ(vx::shellInputEndHookAdd(firstWait), OK);
    ASSERT_EQ(vx::shellInputEndHookAdd(secondWait), OK);
    ASSERT_EQ(vx::shellInputEndHookAdd(firstWait), OK);
    EXPECT_EQ(vx::shellInputEndHookAdd(nullptr), ERROR);
    vx::consolePowerButtonConnect(pressButton);
    gEnd.clear();

    vx::shellInputEnd();

    EXPECT_EQ(gEnd, (std::vector<std::string>{"first", "second", "button"}));
}

} // namespace
