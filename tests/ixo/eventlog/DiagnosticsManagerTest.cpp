#include "ixo/eventlog/DiagnosticsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/TestTask.h"

namespace {

DiagnosticsManager& diags() { return *DiagnosticsManager::GetInstance(); }

// Registrations live for the whole program, as they do in the process.
DiagnosticHandler* registerHandler(DiagnosticHandler::DumpFunction dump, const char* name, unsigned rating)
{
    return new DiagnosticHandler(dump, name, rating);
}

std::string fullReport()
{
    std::ostringstream out;
    diags().GenerateDiagnostics(out, false);
    return out.str();
}

// The position of a handler's banner in a report; npos when it did not run.
size_t bannerAt(const std::string& report, const std::string& name)
{
    return report.find("Invoking DiagnosticHandler function for " + name + " (");
}

// One handler's part of a report: from the rule above its banner up to the
// next rule of a banner or of the end.
std::string sectionOf(const std::string& report, const std::string& name)
{
    size_t start = bannerAt(report, name);
    if (start == std::string::npos) {
        return "";
    }
    size_t end = report.find("\n*****", start);
    return report.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

const char* const kTimeOfDay = R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} \d{4})";

void dumpA(std::ostream& os) { os << "dump of A" << std::endl; }
void dumpB(std::ostream& os) { os << "dump of B" << std::endl; }
void dumpTop(std::ostream& os) { os << "dump of Top" << std::endl; }

TEST(DiagnosticsManager, RunsHandlersByDescendingRatingNewestFirstWithinARating)
{
    registerHandler(dumpA, "OrderA", 100);
    registerHandler(dumpB, "OrderB", 100);
    registerHandler(dumpTop, "OrderTop", 200);

    std::string report = fullReport();
    size_t a = bannerAt(report, "OrderA");
    size_t b = bannerAt(report, "OrderB");
    size_t top = bannerAt(report, "OrderTop");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(top, std::string::npos);
    EXPECT_LT(top, b);
    EXPECT_LT(b, a);
}

TEST(DiagnosticsManager, FramesEachHandlerAndEndsWithTheCompletionLine)
{
    registerHandler(dumpA, "FrameA", 77);
    std::string report = fullReport();

    std::regex section(std::string(R"(\*{95}\n)") +
                       "Invoking DiagnosticHandler function for FrameA \\(Safety Rating 77\\) @ " + kTimeOfDay +
                       "\n"
                       "dump of A\n"
                       "Core \\(all\\) -------------------\n"
                       "No DiagnosticContexts present\n"
                       "------------------------------\n"
                       "DiagnosticHandler function for FrameA ran in \\d+ mSec\n");
    EXPECT_TRUE(std::regex_search(report, section)) << report;
    std::regex end(std::string(R"(\n\*{67}\nDiagnostics Complete @ )") + kTimeOfDay + "\n$");
    EXPECT_TRUE(std::regex_search(report, end)) << report;
    EXPECT_FALSE(diags().DiagsInProgress());
}

class NoteContext : public DiagnosticContext {
public:
    explicit NoteContext(std::string note) : mNote(std::move(note)) {}
    void DisplayContext(std::ostream& os) override { os << std::hex << std::setfill('#') << mNote << std::endl; }

private:
    std::string mNote;
};

void dumpNothing(std::ostream&) {}

std::string threadLine(TASK_ID tid, const std::string& name)
{
    std::ostringstream line;
    line << "ThreadId 0x" << std::hex << std::setw(8) << std::setfill('0') << tid << " (" << name << "): \n";
    return line.str();
}

TEST(DiagnosticsManager, ListsLiveContextsNewestFirstUntilTheyAreDestroyed)
{
    DiagnosticHandler* handler = registerHandler(dumpNothing, "Contexts", 60);
    auto older = std::make_unique<NoteContext>("older activity");
    handler->RegisterContext(older.get());
    auto newer = std::make_unique<NoteContext>("newer activity");
    handler->RegisterContext(newer.get());

    // Before the idle monitor has mapped the cores, every thread is on core 0.
    std::string self = threadLine(vx::taskIdSelf(), vx::taskName(0));
    std::string section = sectionOf(fullReport(), "Contexts");
    EXPECT_NE(section.find("\nCore 0------------------------\n"
                           "Displaying DiagnosticContexts:\n" +
                           self + "newer activity\n" + self +
                           "older activity\n"
                           "------------------------------\n"
                           "DiagnosticHandler function for Contexts ran in "),
              std::string::npos)
        << section;

    newer.reset();
    std::string report = sectionOf(fullReport(), "Contexts");
    EXPECT_EQ(report.find("newer activity"), std::string::npos);
    EXPECT_NE(report.find("older activity"), std::string::npos);
    older.reset();
    EXPECT_NE(sectionOf(fullReport(), "Contexts").find("No DiagnosticContexts present"), std::string::npos);
}

TEST(DiagnosticsManager, ContextOfAnEndedThreadShowsAnEmptyName)
{
    DiagnosticHandler* handler = registerHandler(dumpNothing, "Orphans", 61);
    std::unique_ptr<NoteContext> context;
    TASK_ID worker = 0;
    {
        test::TestTask task("tDiagWorker", 100, [&] {
            context = std::make_unique<NoteContext>("left behind");
            handler->RegisterContext(context.get());
            worker = vx::taskIdSelf();
        });
    }
    ASSERT_TRUE(test::eventually([&] { return vx::taskIdVerify(worker) != OK; }));
    EXPECT_NE(sectionOf(fullReport(), "Orphans").find(threadLine(worker, "") + "left behind\n"), std::string::npos);
}

TEST(DiagnosticsManager, KeepsTheStreamsFormattingWhateverDumpsAndContextsDo)
{
    auto hexDump = [](std::ostream& os) { os << std::hex << std::setfill('*') << std::setw(6) << 255 << std::endl; };
    DiagnosticHandler* handler = registerHandler(hexDump, "Formats", 62);
    NoteContext context("note");
    handler->RegisterContext(&context);

    std::ostringstream out;
    out << std::setfill('.');
    diags().GenerateDiagnostics(out, false);
    std::string report = out.str();
    EXPECT_NE(report.find("****ff\n"), std::string::npos);
    // Decimal again for the timing line and the contexts' header.
    EXPECT_TRUE(std::regex_search(report, std::regex("function for Formats ran in [0-9]+ mSec\n"))) << report;
    EXPECT_NE(report.find("Core 0------"), std::string::npos);
    EXPECT_EQ(out.fill(), '.');
    EXPECT_EQ(out.flags() & std::ios::basefield, std::ios::dec);
}

std::string nestedReport;
bool inProgressInsideDump = false;
void dumpThatAsksForDiagnostics(std::ostream& os)
{
    inProgressInsideDump = diags().DiagsInProgress();
    std::ostringstream nested;
    diags().GenerateDiagnostics(nested, false);
    diags().GenerateSingleDiagnostic(nested, "Reentry");
    nestedReport = nested.str();
    os << "after the nested request" << std::endl;
}

TEST(DiagnosticsManager, AReportAskedForDuringAReportIsRefused)
{
    registerHandler(dumpThatAsksForDiagnostics, "Reentry", 63);
    std::string report = fullReport();
    EXPECT_TRUE(inProgressInsideDump);
    EXPECT_EQ(nestedReport, "Diagnostics re-entered, aborting\nDiagnostics re-entered, aborting\n");
    EXPECT_NE(sectionOf(report, "Reentry").find("after the nested request\n"), std::string::npos);
    EXPECT_NE(report.find("Diagnostics Complete @ "), std::string::npos);
    EXPECT_FALSE(diags().DiagsInProgress());
}

void dumpSingle(std::ostream& os) { os << "the single one" << std::endl; }

TEST(DiagnosticsManager, SingleDiagnosticRunsTheFirstHandlerMatchingInFiftyCharacters)
{
    const std::string name(50, 'S');
    static const std::string registered = name + "-registered";
    registerHandler(dumpSingle, registered.c_str(), 64);

    std::ostringstream out;
    diags().GenerateSingleDiagnostic(out, (name + "-asked").c_str());
    std::regex single(std::string(R"(^\*{95}\nInvoking DiagnosticHandler function for )") + name +
                      "-registered \\(Safety Rating 64\\) @ " + kTimeOfDay +
                      "\n"
                      "the single one\n"
                      "Core \\(all\\) -------------------\n"
                      "No DiagnosticContexts present\n"
                      "------------------------------\n"
                      R"(\*{95}\n$)");
    EXPECT_TRUE(std::regex_search(out.str(), single)) << out.str();

    std::ostringstream none;
    diags().GenerateSingleDiagnostic(none, std::string(49, 'S').c_str());
    EXPECT_EQ(none.str(), "");
    EXPECT_FALSE(diags().DiagsInProgress());
}

TEST(DiagnosticsManager, ListsHandlerNamesNewestFirst)
{
    registerHandler(dumpNothing, "ListedFirst", 10);
    registerHandler(dumpNothing, "ListedSecond", 10);
    std::ostringstream out;
    diags().ListDiagnostics(out);
    std::string list = out.str();
    EXPECT_EQ(list.rfind("List of all registered diagnostic handlers:-------------------------------------------\n"
                         "ListedSecond\nListedFirst\n",
                         0),
              0u)
        << list;
    EXPECT_TRUE(list.ends_with("\nList of Diagnostics Complete\n"));
}

TEST(DiagnosticsManager, TheReportWaitsOutItsDelay)
{
    vx::clockScaleSet(100);
    diags().m_delaySecs = 2;
    _Vx_ticks_t before = vx::tickGet();
    fullReport();
    _Vx_ticks_t waited = vx::tickGet() - before;
    diags().m_delaySecs = 0;
    vx::clockScaleSet(1);
    EXPECT_GE(waited, static_cast<_Vx_ticks_t>(2 * vx::sysClkRateGet()));
}

} // namespace

namespace {

TEST(DiagnosticHandler, RatingAbove200IsABrokenInvariant)
{
    childtest::Outcome child = childtest::inChild([] {
        new DiagnosticHandler(dumpNothing, "TooSafe", 201);
        return 0;
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(child.exitCode, kAssertExitStatus) << child.output;
    EXPECT_NE(child.output.find("Assertion failed: m_safety (201) asserted to be  <= 200 (200)\n"), std::string::npos)
        << child.output;
}

} // namespace

namespace {

using consoletest::run;

TEST(DiagnosticsCommands, DelayTakesOneDecimalArgumentAndIgnoresOtherCounts)
{
    struct Case {
        std::vector<std::string> words;
        UINT32 before;
        UINT32 after;
    };
    const Case cases[] = {
        {{"delaylockeddiags", "5"}, 0, 5},
        {{"delaylockeddiags", "12s"}, 0, 12},
        {{"delaylockeddiags", "soon"}, 7, 0},
        {{"delaylockeddiags", "-3"}, 7, 0},
        {{"delaylockeddiags"}, 7, 7},
        {{"delaylockeddiags", "1", "2"}, 7, 7},
        {{"delaylockeddiags", "99999999999"}, 0, 4294967295u},
    };
    for (const Case& c : cases) {
        diags().m_delaySecs = c.before;
        EXPECT_EQ(run(c.words).result, 0);
        EXPECT_EQ(diags().m_delaySecs.load(), c.after) << c.words.size() << " words, " << c.words.back();
    }
    diags().m_delaySecs = 0;
}

TEST(DiagnosticsCommands, BufferedReportComesBackWithTheCommandBetweenItsBanners)
{
    registerHandler(dumpA, "BufferedProbe", 120);
    consoletest::Run reply = run({"lockeddiags", "buffered"});
    ASSERT_EQ(reply.result, 0);
    const std::string& out = reply.output;
    const size_t start = out.find("\n-------------------- LOCKED DIAGS -----------------------\n\n");
    const size_t probe = bannerAt(out, "BufferedProbe");
    const size_t complete = out.find("Diagnostics Complete @ ");
    const size_t reset =
        out.find("All Perf stats reset\n\n------------------- LOCKED DIAGS END --------------------\n");
    ASSERT_NE(start, std::string::npos) << out;
    EXPECT_LT(start, probe);
    EXPECT_LT(probe, complete);
    EXPECT_LT(complete, reset);
    EXPECT_NE(out.find("Contents of ", reset), std::string::npos) << "the kernel diagnostics follow";
}

TEST(DiagnosticsCommands, NamedHandlerRunsAloneAndTheReplyHoldsOnlyItsTime)
{
    registerHandler(dumpB, "NamedProbe", 90);
    for (const char* name : {"NamedProbe", "upload"}) {
        std::string console;
        consoletest::Run reply;
        console = testconsole::consoleOf([&] { reply = run({"lockeddiags", name}); });
        EXPECT_EQ(reply.result, 0);
        EXPECT_TRUE(std::regex_search(
            consoletest::body(reply.output),
            std::regex(std::string("^DiagnosticHandler function for ") + name + " ran in \\d+ mSec\n$")))
            << reply.output;
        EXPECT_EQ(console.find("LOCKED DIAGS"), std::string::npos) << console;
        EXPECT_EQ(console.find("dump of B") != std::string::npos, std::string(name) == "NamedProbe") << console;
    }
}

TEST(DiagnosticsCommands, ListGoesToStandardOutput)
{
    registerHandler(dumpA, "ListedProbe", 10);
    consoletest::Run reply;
    std::string console = testconsole::consoleOf([&] { reply = run({"listdiags", "ignored"}); });
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(consoletest::body(reply.output), "");
    EXPECT_NE(console.find("\nListedProbe\n"), std::string::npos) << console;
}

} // namespace
