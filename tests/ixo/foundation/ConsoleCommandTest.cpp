/*
 * Drives the console command registry through its public entry point and checks what reaches the
 * output stream, the debug stream and the event log. Constructing a ConsoleCommand registers it
 * and destroying it removes it, so the fixture's members exist for one test each. A run looks the
 * first word up, prints a banner, calls the function with all the words, and prints the command's
 * help if the result is not 0. Names start with zz so that they can be picked out among commands
 * registered elsewhere; withoutTime and body strip the parts that vary or do not matter.
 */
#include "ixo/foundation/ConsoleCommand.h"

#include <gtest/gtest.h>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/BaseHooksStandIn.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

using consoletest::body;
using consoletest::run;
using consoletest::withoutTime;

namespace {

// Prints every word it receives, the command's own name included, so "zzEcho a b" counts three.
// This shows that the words reach the function unchanged and in order.
int echoWords(int argc, char** argv, std::ostream& out)
{
    out << "ran with " << argc << " words:";
    for (int i = 0; i < argc; ++i) {
        out << ' ' << argv[i];
    }
    out << '\n';
    return 0;
}

// Its result of 1 makes the dispatcher add the command's help after the output, and is also what
// the run returns.
int failWithOne(int, char**, std::ostream& out)
{
    out << "failing\n";
    return 1;
}

int firstTwin(int, char**, std::ostream& out)
{
    out << "first twin\n";
    return 0;
}

int secondTwin(int, char**, std::ostream& out)
{
    out << "second twin\n";
    return 0;
}

// Registered by this file's static initialiser, in whatever order it runs
// against the registry's own file.
ConsoleCommand fileScopeCommand("zzFileScope", "registered before main", echoWords, "", false);

const char* const kHelpDescription =
    "Displays all commands registered with the ConsoleCommand class along with their description";
const char* const kAproposHelp = "Help for apropos : \n"
                                 "Displays all commands with the search term in their name or description\n"
                                 "\n"
                                 "Syntax: apropos <search term> [<QA>]\n"
                                 "Specifying QA at the end of the request will only search commands specified "
                                 "for QA usage\n";

class ConsoleCommandTest : public ::testing::Test {
protected:
    // Each member covers one rule. The last argument marks a command for QA, true only for mAlpha
    // and mLong. "usageonlyword" occurs only in a usage text, which apropos must not search;
    // ZZbeta tests ordering without regard to case; and the last name is longer than the listing's
    // name column.
    ConsoleCommand mEcho{"zzEcho", "echoes its words", echoWords, "zzEcho [words]", false};
    ConsoleCommand mFail{"zzFail", "always fails", failWithOne, "zzFail takes nothing", false};
    ConsoleCommand mAlpha{"zzAlpha", "FindMe in the description", echoWords, "usageonlyword", true};
    ConsoleCommand mBeta{"ZZbeta", "second in order", echoWords, "", false};
    ConsoleCommand mLong{"zzGamma_with_a_long_name", "long named", echoWords, "", true};
};

// The words of one command line, the result the dispatcher must return and its full output, with
// the time replaced by TIME.
struct DispatchCase {
    std::initializer_list<std::string> words;
    int result;
    std::string output;
};

TEST_F(ConsoleCommandTest, DispatchesByExactNameAndPrintsHelpOfAFailingCommand)
{
    // Names must match exactly, so "zzecho" and "HELP" are not found and give -1 without a banner.
    // Asking help about an unknown name, or qa about a command not meant for QA, prints the banner
    // only and still succeeds. A bare apropos fails with -1 and so gets its own help printed.
    const DispatchCase cases[] = {
        {{"zzEcho", "a", "b"}, 0, "Executing command 'zzEcho' @ TIME\nran with 3 words: zzEcho a b\n"},
        {{"zzFileScope"}, 0, "Executing command 'zzFileScope' @ TIME\nran with 1 words: zzFileScope\n"},
        {{"zzecho"}, -1, "Command 'zzecho' not found\n"},
        {{"HELP"}, -1, "Command 'HELP' not found\n"},
        {{"zzFail"},
         1,
         "Executing command 'zzFail' @ TIME\nfailing\nHelp for zzFail : \nalways fails\n\nzzFail takes nothing\n"},
        {{"help", "nosuchcommand"}, 0, "Executing command 'help' @ TIME\n"},
        {{"help", "help", "ignored"},
         0,
         "Executing command 'help' @ TIME\nHelp for help : \n" + std::string(kHelpDescription) + "\n\n\n"},
        {{"qa", "zzEcho"}, 0, "Executing command 'qa' @ TIME\n"},
        {{"qa", "zzAlpha"},
         0,
         "Executing command 'qa' @ TIME\nHelp for zzAlpha : \nFindMe in the description\n\nusageonlyword\n"},
        {{"apropos"}, -1, "Executing command 'apropos' @ TIME\n" + std::string(kAproposHelp)},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(*c.words.begin());
        consoletest::Run r = run(c.words);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(withoutTime(r.output), c.output);
    }
}

// Records each piece the stream hands on: what another thread prints can
// fall between two pieces, so the banner must arrive as one.
class PieceRecorder : public std::streambuf {
public:
    std::vector<std::string> pieces;

protected:
    // No buffer is set up, so text arrives here directly, one entry per write. The full count is
    // returned because a smaller one would make the stream report a failed write.
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pieces.emplace_back(text, size_t(count));
        return count;
    }
    // Single characters come this way and are recorded as pieces of their own, so a banner put out
    // character by character would be noticed.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pieces.emplace_back(1, traits_type::to_char_type(c));
        }
        return c;
    }
};

TEST_F(ConsoleCommandTest, TheBannerReachesTheConsoleInOnePiece)
{
    PieceRecorder recorder;
    std::ostream out(&recorder);
    char word[] = "zzEcho";
    // Laid out like the arguments of main, with a null after the last word that argc does not
    // count. The call goes straight to ExecuteCommand because the recorder has to be the stream
    // itself.
    char* argv[] = {word, nullptr};
    ASSERT_EQ(ConsoleCommand::ExecuteCommand(1, argv, out), 0);
    ASSERT_FALSE(recorder.pieces.empty());
    // The first piece must hold the whole banner with its line break, not just its beginning.
    EXPECT_EQ(withoutTime(recorder.pieces.front()), "Executing command 'zzEcho' @ TIME\n");
}

TEST_F(ConsoleCommandTest, EmptyCommandLineIsReportedOnTheDebugStream)
{
    consoletest::Run r;
    // The run happens inside the capture, so the two streams are told apart: the message belongs
    // to the debug console, and the command's own output stays empty.
    std::string debug = testconsole::consoleOf([&] { r = run({}); });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(debug, "ConsoleCommand: Command string empty\n");
}

TEST_F(ConsoleCommandTest, ListingIgnoresCaseAndAlignsDescriptions)
{
    std::string listing = body(run({"help"}).output);
    ASSERT_TRUE(listing.starts_with("Commands defined:\n")) << listing;
    ASSERT_TRUE(listing.ends_with("End of command list\n")) << listing;

    // Names are padded to 20 characters: zzAlpha has 7 and gets 13 spaces, ZZbeta has 6 and gets
    // 14. zzGamma_with_a_long_name has 24, so it gets none and is not cut.
    size_t alpha = listing.find("zzAlpha : " + std::string(13, ' ') + "FindMe in the description\n");
    size_t beta = listing.find("ZZbeta : " + std::string(14, ' ') + "second in order\n");
    size_t gamma = listing.find("zzGamma_with_a_long_name : long named\n");
    ASSERT_NE(alpha, std::string::npos) << listing;
    ASSERT_NE(beta, std::string::npos) << listing;
    ASSERT_NE(gamma, std::string::npos) << listing;
    // A comparison that respects case would put ZZbeta first, since 'Z' sorts before 'z'.
    EXPECT_LT(alpha, beta);
    EXPECT_LT(beta, gamma);
    EXPECT_NE(listing.find("help : " + std::string(16, ' ') + kHelpDescription + "\n"), std::string::npos);
    EXPECT_NE(listing.find("\nlistTraces : "), std::string::npos) << "another file's commands are listed too";
}

// help and apropos are themselves marked for QA and must show up beside zzAlpha, while zzEcho and
// ZZbeta are left out.
TEST_F(ConsoleCommandTest, QaListingOffersOnlyQaCommands)
{
    std::string listing = body(run({"qa"}).output);
    EXPECT_TRUE(listing.starts_with("QA Supported Commands defined:\n")) << listing;
    EXPECT_NE(listing.find("\nzzAlpha : "), std::string::npos);
    EXPECT_NE(listing.find("\nhelp : "), std::string::npos);
    EXPECT_NE(listing.find("\napropos : "), std::string::npos);
    EXPECT_EQ(listing.find("zzEcho"), std::string::npos);
    EXPECT_EQ(listing.find("ZZbeta"), std::string::npos);
    EXPECT_TRUE(listing.ends_with("End of command list\n"));
}

// A search and the listing lines it must find, in listing order.
struct AproposCase {
    std::initializer_list<std::string> words;
    std::vector<std::string> matches;
};

TEST_F(ConsoleCommandTest, AproposSearchesNamesAndDescriptionsIgnoringCase)
{
    const std::string alpha = "zzAlpha : " + std::string(13, ' ') + "FindMe in the description\n";
    const std::string beta = "ZZbeta : " + std::string(14, ' ') + "second in order\n";
    const std::string gamma = "zzGamma_with_a_long_name : long named\n";
    const std::string echo = "zzEcho : " + std::string(14, ' ') + "echoes its words\n";
    const std::string fail = "zzFail : " + std::string(14, ' ') + "always fails\n";
    const std::string fileScope = "zzFileScope : " + std::string(9, ' ') + "registered before main\n";
    // The QA filter works only as the last of exactly three words, spelled "QA" or "qa". With
    // "Qa", or with a fourth word, the search still succeeds but covers all commands.
    const AproposCase cases[] = {
        {{"apropos", "ZZALPHA"}, {alpha}},
        {{"apropos", "findme"}, {alpha}},
        {{"apropos", "usageonlyword"}, {}},
        {{"apropos", "zz", "QA"}, {alpha, gamma}},
        {{"apropos", "zz", "qa"}, {alpha, gamma}},
        {{"apropos", "zz", "Qa"}, {alpha, beta, echo, fail, fileScope, gamma}},
        {{"apropos", "zz", "qa", "extra"}, {alpha, beta, echo, fail, fileScope, gamma}},
    };
    for (const AproposCase& c : cases) {
        std::vector<std::string> words(c.words);
        SCOPED_TRACE(words[1] + (words.size() > 2 ? " " + words[2] : ""));
        consoletest::Run r = run(c.words);
        EXPECT_EQ(r.result, 0);
        std::string expected = "Commands matching '" + words[1] + "':\n";
        for (const std::string& match : c.matches) {
            expected += match;
        }
        std::string found = body(r.output);
        // Other files' commands may match "zz" in their descriptions; ours come in this order.
        std::string ours;
        std::istringstream lines(found);
        for (std::string line; std::getline(lines, line);) {
            // Keeps the heading and the lines whose name starts with zz in the two spellings used
            // here, so commands registered elsewhere cannot disturb the comparison.
            if (line.starts_with("Commands matching") || line.starts_with("zz") || line.starts_with("ZZ")) {
                ours += line + "\n";
            }
        }
        EXPECT_EQ(ours, expected);
        EXPECT_TRUE(found.ends_with("End of matching command list\n")) << found;
    }
}

TEST_F(ConsoleCommandTest, AproposWithAnEmptyWordListsEveryCommand)
{
    std::string everything = body(run({"apropos", ""}).output);
    std::string listing = body(run({"help"}).output);
    // Counts lines and takes off the heading and the closing line. Only the numbers are compared,
    // because those two lines differ between the commands.
    auto entries = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') - 2; };
    EXPECT_EQ(entries(everything), entries(listing));
}

// Names need not be unique. Which twin comes first is not assumed: the test reads it from the
// listing and expects that one to run, while help prints the entries of both.
TEST_F(ConsoleCommandTest, TwinsAreBothListedAndTheFirstInTheRegistryRuns)
{
    ConsoleCommand first("zzTwin", "one twin", firstTwin, "first usage", false);
    ConsoleCommand second("zzTwin", "other twin", secondTwin, "second usage", false);

    std::string listing = body(run({"help"}).output);
    size_t one = listing.find("zzTwin : " + std::string(14, ' ') + "one twin\n");
    size_t other = listing.find("zzTwin : " + std::string(14, ' ') + "other twin\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(other, std::string::npos);

    EXPECT_EQ(body(run({"zzTwin"}).output), one < other ? "first twin\n" : "second twin\n");
    std::string help = body(run({"help", "zzTwin"}).output);
    EXPECT_NE(help.find("one twin\n\nfirst usage\n"), std::string::npos);
    EXPECT_NE(help.find("other twin\n\nsecond usage\n"), std::string::npos);
}

TEST_F(ConsoleCommandTest, DestroyedCommandLeavesTheRegistry)
{
    {
        // The command can be run while the scope lasts. Its destructor must take it out of the
        // registry, or the lookup after the scope would reach a destroyed object.
        ConsoleCommand temporary("zzTemporary", "lives for a scope", echoWords, "", false);
        EXPECT_EQ(run({"zzTemporary"}).result, 0);
    }
    EXPECT_EQ(run({"zzTemporary"}).output, "Command 'zzTemporary' not found\n");
    EXPECT_EQ(run({"zzEcho"}).result, 0) << "the other commands stay";
}

// The system event log and the standby above the base, as the fixture
// stands them in: the lines posted, and a switch.
std::vector<std::string> postedLines;
// At file scope because the hooks below capture nothing and can reach only such state; SetUp
// resets both for each test.
bool inStandby = false;

// Commands with names that only begin like the exempt ones.
class EventLogLineTest : public ConsoleCommandTest {
protected:
    void SetUp() override
    {
        postedLines.clear();
        inStandby = false;
    }

    // The lines one command run posts.
    static std::vector<std::string> posted(std::initializer_list<std::string> words)
    {
        // Cleared first, so the result holds the lines of this run alone.
        postedLines.clear();
        (void)testconsole::consoleOf([&] { run(words); }); // the posted lines are what is checked
        return postedLines;
    }

    basetest::HooksScope mLog{[](BaseHooks& hooks) {
        hooks.postEvent = [](const char* text) { postedLines.emplace_back(text); };
        hooks.inStandby = [] { return inStandby; };
    }};
    // Four names that extend an exempt prefix and so must not be logged, and "even", one letter
    // short of "event", which must be: the whole prefix has to match.
    ConsoleCommand mHelpLike{"helpzz", "", echoWords, "", false};
    ConsoleCommand mEventLike{"eventzz", "", echoWords, "", false};
    ConsoleCommand mDiagsLike{"lockeddiagszz", "", echoWords, "", false};
    ConsoleCommand mDiskLogLike{"disklogzz", "", echoWords, "", false};
    ConsoleCommand mAlmostExempt{"even", "", echoWords, "", false};
};

TEST_F(EventLogLineTest, EveryRunIsLoggedExceptTheExemptPrefixes)
{
    // A null in logged means that no line may be posted.
    struct Case {
        std::initializer_list<std::string> words;
        const char* logged;
    };
    // Every word in the logged text is followed by a space, the last one too, hence the gap before
    // the closing quote. qa is logged although help is not, a failing command is logged like any
    // other, and a name that is not found posts nothing.
    const Case cases[] = {
        {{"zzEcho", "a", "b"}, "IXO: executing command 'zzEcho a b '"},
        {{"zzFail"}, "IXO: executing command 'zzFail '"},
        {{"qa"}, "IXO: executing command 'qa '"},
        {{"even"}, "IXO: executing command 'even '"},
        {{"help"}, nullptr},
        {{"helpzz", "x"}, nullptr},
        {{"eventzz"}, nullptr},
        {{"lockeddiagszz"}, nullptr},
        {{"disklogzz"}, nullptr},
        {{"nosuchcommand"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.words.begin());
        const std::vector<std::string> lines = posted(c.words);
        if (c.logged == nullptr) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(lines, std::vector<std::string>{c.logged});
    }
}

TEST_F(EventLogLineTest, NothingIsLoggedInStandby)
{
    // The switch is flipped between two runs of the same command, which shows that standby is
    // asked for at each run and not remembered.
    inStandby = true;
    EXPECT_TRUE(posted({"zzEcho"}).empty());
    inStandby = false;
    EXPECT_EQ(posted({"zzEcho"}), std::vector<std::string>{"IXO: executing command 'zzEcho '"});
}

} // namespace
