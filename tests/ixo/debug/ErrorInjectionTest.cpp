#include "ixo/debug/ErrorInjection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DeathOutput.h"

using consoletest::body;
using consoletest::run;
using testconsole::consoleOf;

namespace {

// A table of two API and two I/O points, driven as the console drives a module.
class ErrorInjectionTest : public ::testing::Test {
protected:
    ErrorInjectionTest()
    {
        // Trackers come from the pools the system manager sets up.
        SystemManager::GetInstance();
        mTable.declareAPIInjectionPoint("api.First", 0, "first API point");
        mTable.declareAPIInjectionPoint("api.Second", 1, "second API point");
        mTable.declareIOInjectionPoint("io.First", 0, "first IO point");
        mTable.declareIOInjectionPoint("io.Second", 1, "second IO point");
    }

    struct Answer {
        StatusCode status;
        std::string output;
    };

    // The module's sub-command interpreter of one kind of point.
    Answer interpret(bool io, std::vector<std::string> words)
    {
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        std::ostringstream out;
        int argc = static_cast<int>(argv.size());
        StatusCode status = io ? mTable.enableIOInjectionPoint("mod", argc, argv.data(), out)
                               : mTable.enableAPIInjectionPoint("mod", argc, argv.data(), out);
        return {status, out.str()};
    }
    Answer api(std::vector<std::string> words) { return interpret(false, std::move(words)); }
    Answer io(std::vector<std::string> words) { return interpret(true, std::move(words)); }

    // Which of `checks` API checks of point 0 fired, as a string of 0s and 1s.
    std::string apiFirings(int checks)
    {
        std::string fired;
        for (int i = 0; i < checks; ++i) {
            bool injected = true;
            (void)mTable.apiErrorInject(0, StatusCode::WriteError, injected); // a firing shows in `injected` alone
            fired += injected ? '1' : '0';
        }
        return fired;
    }

    // The same for I/O point 0, read from the flag of one tracker per check.
    std::string ioFirings(int checks)
    {
        std::string fired;
        for (int i = 0; i < checks; ++i) {
            IOTracker iot(IOTracker::WRITE);
            mTable.ioErrorInject(0, iot);
            fired += (iot.mFlags & IOTracker::kInjectedError) != 0 ? '1' : '0';
        }
        return fired;
    }

    std::string apiListing()
    {
        std::ostringstream out;
        mTable.listAPIInjectionPoints("mod", out);
        return out.str();
    }

    std::string ioListing()
    {
        std::ostringstream out;
        mTable.listIOInjectionPoints("mod", out);
        return out.str();
    }

    ErrorInjection mTable;
};

TEST_F(ErrorInjectionTest, ADormantPointReturnsSuccessAndAnArmedOneItsCode)
{
    bool injected = true;
    EXPECT_EQ(mTable.apiErrorInject(0, StatusCode::WriteError, injected).value, StatusCode::Success);
    EXPECT_FALSE(injected);

    ASSERT_EQ(api({"enable", "api.First", "each", "2"}).status.value, StatusCode::Success);
    injected = true;
    EXPECT_EQ(mTable.apiErrorInject(0, StatusCode::WriteError, injected).value, StatusCode::WriteError);
    EXPECT_FALSE(injected);
    EXPECT_EQ(mTable.apiErrorInject(0, StatusCode::ReadError, injected).value, StatusCode::ReadError);
    EXPECT_TRUE(injected);
    // The other point stays dormant.
    EXPECT_EQ(mTable.apiErrorInject(1, StatusCode::WriteError, injected).value, StatusCode::Success);
    EXPECT_FALSE(injected);
}

TEST_F(ErrorInjectionTest, EnableAloneFiresOnEveryCheckWithoutLimit)
{
    Answer answer = api({"enable", "api.First"});
    EXPECT_EQ(answer.status.value, StatusCode::Success);
    EXPECT_EQ(answer.output, "Enabling mod API injection point api.First!\n");
    EXPECT_EQ(apiFirings(20), std::string(20, '1'));
    EXPECT_EQ(apiListing(), "mod API Injection Points:\n===============================\n"
                            "0 api.First first API point enabled; fires each 1; for 4294967295 firings.\n"
                            "1 api.Second second API point\n===============================\n\n");

    EXPECT_EQ(io({"enable", "io.Second"}).output, "Enabling mod IO injection point io.Second!\n");
    EXPECT_EQ(ioListing(), "mod IO Injection Points:\n===============================\n"
                           "0 io.First first IO point\n\n"
                           "1 io.Second second IO point enabled; fires each 1; for 4294967295 firings.\n\n"
                           "===============================\n\n");
}

struct RuleCase {
    bool io;
    std::vector<std::string> control; // the words after the point's name
    std::string firings;              // of ten checks
    bool armedAfter;
};

// Stable names: discovery and the run must print a case alike.
std::string caseName(const RuleCase& c)
{
    std::string name = c.io ? "Io" : "Api";
    for (const std::string& word : c.control) {
        name += "_" + word;
    }
    return name;
}
void PrintTo(const RuleCase& c, std::ostream* os) { *os << caseName(c); }

class CountingRule : public ErrorInjectionTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(CountingRule, FiresOnTheChecksItsModeSelects)
{
    const RuleCase& c = GetParam();
    std::vector<std::string> words{"enable", c.io ? "io.First" : "api.First"};
    words.insert(words.end(), c.control.begin(), c.control.end());
    Answer answer = interpret(c.io, words);
    ASSERT_EQ(answer.status.value, StatusCode::Success) << answer.output;

    EXPECT_EQ(c.io ? ioFirings(10) : apiFirings(10), c.firings);
    std::string listing = c.io ? ioListing() : apiListing();
    EXPECT_EQ(listing.find(" enabled;") != std::string::npos, c.armedAfter) << listing;
}

INSTANTIATE_TEST_SUITE_P(ApiAndIo, CountingRule,
                         ::testing::Values(RuleCase{false, {"each", "3"}, "0010010010", true},
                                           // For API points "after" counts like "each".
                                           RuleCase{false, {"after", "3"}, "0010010010", true},
                                           RuleCase{false, {"until", "3"}, "1110000000", false},
                                           RuleCase{true, {"each", "3"}, "0010010010", true},
                                           RuleCase{true, {"after", "3"}, "0010000000", false},
                                           RuleCase{true, {"until", "3"}, "1110000000", false},
                                           // A count of 0, or none, is a count of 1.
                                           RuleCase{false, {"each", "0"}, "1111111111", true},
                                           RuleCase{true, {"after"}, "1000000000", false},
                                           RuleCase{true, {"until", "x"}, "1000000000", false},
                                           // Only the leading digits count.
                                           RuleCase{false, {"each", "2nd"}, "0101010101", true}),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return caseName(info.param); });

TEST_F(ErrorInjectionTest, ANumberInPlaceOfTheCountingWordLeavesThePointDisarmed)
{
    ASSERT_EQ(api({"enable", "api.First"}).status.value, StatusCode::Success);
    Answer answer = api({"enable", "api.First", "3"});
    EXPECT_EQ(answer.status.value, StatusCode::InternalError);
    EXPECT_EQ(answer.output, "Unknown injection point control, use [each|after|until]\n");
    EXPECT_EQ(apiFirings(3), "000");

    answer = io({"enable", "io.First", "3"});
    EXPECT_EQ(answer.status.value, StatusCode::InternalError);
    EXPECT_EQ(answer.output, "Unknown injection point control, use [each|after|until] <count>\n");
    EXPECT_EQ(ioFirings(3), "000");
}

TEST_F(ErrorInjectionTest, RearmingKeepsTheChecksCountedSoFar)
{
    ASSERT_EQ(api({"enable", "api.First", "each", "5"}).status.value, StatusCode::Success);
    EXPECT_EQ(apiFirings(2), "00");
    Answer answer = api({"disable", "api.First"});
    EXPECT_EQ(answer.status.value, StatusCode::Success);
    EXPECT_EQ(answer.output, "Disabling mod injection point api.First!\n");
    // Disarmed checks neither count nor fire.
    EXPECT_EQ(apiFirings(4), "0000");
    ASSERT_EQ(api({"enable", "api.First", "each", "5"}).status.value, StatusCode::Success);
    EXPECT_EQ(apiFirings(5), "00100");
}

TEST_F(ErrorInjectionTest, DisableWithACountLetsThePointFireThatOftenMore)
{
    ASSERT_EQ(io({"enable", "io.First"}).status.value, StatusCode::Success);
    Answer answer = io({"disable", "io.First", "after", "2"});
    EXPECT_EQ(answer.status.value, StatusCode::Success);
    EXPECT_EQ(answer.output, "Disabling modinjection point io.First after 2 firings!\n");
    EXPECT_NE(ioListing().find("for 2 firings."), std::string::npos);
    EXPECT_EQ(ioFirings(4), "1100");

    // A third word without a count allows one firing; the third word itself is not read.
    ASSERT_EQ(api({"enable", "api.First"}).status.value, StatusCode::Success);
    EXPECT_EQ(api({"disable", "api.First", "anything"}).output,
              "Disabling modinjection point api.First after 1 firings!\n");
    EXPECT_EQ(apiFirings(3), "100");
}

TEST_F(ErrorInjectionTest, DisablingAnUnknownPointSucceedsSilently)
{
    Answer answer = api({"disable", "api.Third"});
    EXPECT_EQ(answer.status.value, StatusCode::Success);
    EXPECT_EQ(answer.output, "");
}

TEST_F(ErrorInjectionTest, TheExtraInfoValueIsTakenAsTypedAndListed)
{
    ASSERT_EQ(api({"enable", "api.Second", "until", "4", "17"}).status.value, StatusCode::Success);
    EXPECT_EQ(mTable.apiExtraInfo(1), 17u);
    EXPECT_NE(apiListing().find("1 api.Second second API point enabled; fires until 4; for 4294967295 firings. "
                                "Extra info: 17\n"),
              std::string::npos);
    ASSERT_EQ(api({"enable", "api.Second", "each", "1", "0"}).status.value, StatusCode::Success);
    EXPECT_EQ(mTable.apiExtraInfo(1), 0u);
    // Arming again without one clears it.
    ASSERT_EQ(api({"enable", "api.Second"}).status.value, StatusCode::Success);
    EXPECT_EQ(mTable.apiExtraInfo(1), ErrorInjection::kNoExtraInfo);
    EXPECT_EQ(apiListing().find("Extra info"), std::string::npos);
}

TEST_F(ErrorInjectionTest, WrongUseIsAnsweredWithTheModulesTexts)
{
    struct Case {
        bool io;
        std::vector<std::string> words;
        StatusCode status;
        std::string output;
    };
    const Case cases[] = {
        {false, {}, StatusCode::InternalError, "Invalid API Injection Point command for module: mod\n"},
        {true, {}, StatusCode::InternalError, "Invalid IO Injection Point command for module: mod\n"},
        {false,
         {"enable"},
         StatusCode::InternalError,
         "Invalid API Injection Point enable command for module: mod\n"
         "Syntax is: ixo apiError mod enable [[each | after | until] <count>\n"},
        {true,
         {"disable"},
         StatusCode::InternalError,
         "Invalid IO Injection Point disable command for module: mod\n"
         "Syntax is: ixo ioError mod disable [[each | after | until] <count>\n"},
        {false,
         {"enable", "api.Third"},
         StatusCode::InternalError,
         "Error, mod API injection point api.Third not found!\n"},
        // Names are matched exactly, and per kind.
        {true,
         {"enable", "api.First"},
         StatusCode::InternalError,
         "Error, mod IO injection point api.First not found!\n"},
        {false,
         {"arm", "api.First"},
         StatusCode::Success,
         "Invalid API Injection command. Use {list | enable <point-name> | disable <point-name> }.\n"},
        {true,
         {"List"},
         StatusCode::Success,
         "Invalid IO Injection command. Use {list | enable <point-name> | disable <point-name> }.\n"},
    };
    for (const Case& c : cases) {
        Answer answer = interpret(c.io, c.words);
        EXPECT_EQ(answer.status.value, c.status.value) << answer.output;
        EXPECT_EQ(answer.output, c.output);
    }
    EXPECT_EQ(apiFirings(1), "0");
    EXPECT_EQ(ioFirings(1), "0");
}

TEST_F(ErrorInjectionTest, AFiringIOPointWritesItsLineToTheInjectionTrace)
{
    EXPECT_EQ(ErrorInjection::getTrace().GetGroup(), "ErrorInjection");
    EXPECT_EQ(ErrorInjection::getTrace().GetName(), "error");
    EXPECT_EQ(ErrorInjection::getTrace().GetType(), "flow");
    EXPECT_TRUE(ErrorInjection::getTrace().GetDefaultState());

    ASSERT_EQ(io({"enable", "io.Second", "each", "2"}).status.value, StatusCode::Success);
    IOTracker quiet(IOTracker::WRITE);
    EXPECT_EQ(consoleOf([&] { mTable.ioErrorInject(1, quiet); }), "");
    IOTracker marked(IOTracker::WRITE);
    std::string line = consoleOf([&] { mTable.ioErrorInject(1, marked); });
    EXPECT_TRUE(line.ends_with(" : Injecting IO Error: io.Second second IO point\n")) << line;
    EXPECT_EQ(marked.mFlags & IOTracker::kInjectedError, IOTracker::kInjectedError);
    EXPECT_EQ(quiet.mFlags & IOTracker::kInjectedError, 0u);
}

TEST_F(ErrorInjectionTest, ACheckSiteReportsItsFiringWithNameDescriptionAndStatus)
{
    std::string name;
    std::string description;
    mTable.apiErrorName(1, name, description);
    EXPECT_EQ(name, "api.Second");
    EXPECT_EQ(description, "second API point");

    std::string line =
        consoleOf([&] { mTable.traceAPIInjection(ErrorInjection::kApiSkipCodePrefix, 1, StatusCode::DiskNotPresent); });
    EXPECT_TRUE(line.ends_with(" : Injecting API Error (SKIP CODE): api.Second second API point with StatusCode "
                               "StatusCode::DiskNotPresent\n"))
        << line;
}

TEST_F(ErrorInjectionTest, ConcurrentChecksOfOnePointLoseNoCount)
{
    ASSERT_EQ(api({"enable", "api.First", "each", "4"}).status.value, StatusCode::Success);
    constexpr int kThreads = 4;
    constexpr int kChecks = 20000;
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kChecks; ++i) {
                bool injected = false;
                (void)mTable.apiErrorInject(0, StatusCode::WriteError, injected); // a firing shows in `injected` alone
                fired += injected ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(fired.load(), kThreads * kChecks / 4);
}

class ErrorInjectionDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        SystemManager::GetInstance();
    }
};

TEST_F(ErrorInjectionDeathTest, MisnumberedDuplicateAndUnknownPointsAreBrokenInvariants)
{
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ErrorInjection table;
            table.declareAPIInjectionPoint("a", 1, "a");
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        R"(Assertion failed: num \(1\) asserted to be  == apiInjectionPoints.size\(\) \(0\))");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ErrorInjection table;
            table.declareIOInjectionPoint("a", 0, "a");
            table.declareIOInjectionPoint("a", 1, "b");
        },
        ::testing::ExitedWithCode(kAssertExitStatus), R"(Assertion failed: ioInjectionPoints\[i\]->name != name)");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ErrorInjection table;
            table.declareIOInjectionPoint("a", 0, "a");
            IOTracker iot(IOTracker::WRITE);
            table.ioErrorInject(1, iot);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        R"(Assertion failed: num \(1\) asserted to be  < ioInjectionPoints.size\(\) \(1\))");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            ErrorInjection table;
            bool injected = false;
            (void)table.apiErrorInject(0, StatusCode::WriteError, injected); // asserts
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        R"(Assertion failed: num \(0\) asserted to be  < apiInjectionPoints.size\(\) \(0\))");
}

// The commands, run through the console registry on the managers' own tables.
std::string console(std::initializer_list<std::string> words) { return body(run(words).output); }

class ErrorInjectionCommand : public ::testing::Test {
protected:
    void SetUp() override { SystemManager::GetInstance(); }
};

TEST_F(ErrorInjectionCommand, ListsTheModulesOfEachCommand)
{
    EXPECT_EQ(run({"apiError", "list"}).result, 0);
    EXPECT_EQ(console({"apiError", "list"}), "apiError injection modules are: rm zm dpm dis dm cm clt catm\n");
    EXPECT_EQ(console({"ioError", "list"}), "ioError injection modules are: rm zm dpm dis dm cm\n");
}

// A module of the test's own, reached for as long as it is registered.
struct Probe {
    Probe() { table.declareAPIInjectionPoint("probe.Fail", 0, "probe fails"); }
    ErrorInjection& GetErrorInjection() { return table; }
    ErrorInjection table;
};

Probe* probeOwner()
{
    static Probe* probe = new Probe;
    return probe;
}

TEST_F(ErrorInjectionCommand, ARegisteredModuleIsReachedByItsWordUntilItGoes)
{
    ErrorInjection& probeTable = probeOwner()->table;
    {
        ErrorInjectionModule probe("probe", apiInterpreter<probeOwner>, nullptr);
        EXPECT_EQ(console({"apiError", "probe", "enable", "probe.Fail"}),
                  "Enabling probe API injection point probe.Fail!\n");
        bool injected = false;
        EXPECT_EQ(probeTable.apiErrorInject(0, StatusCode::WriteError, injected).value, StatusCode::WriteError);
        // Only the commands' own words are named, and only the command it registered for reaches it.
        EXPECT_EQ(console({"apiError", "list"}), "apiError injection modules are: rm zm dpm dis dm cm clt catm\n");
        EXPECT_EQ(console({"ioError", "probe", "list"}), "Error: Unknown manager: probe\n");
        console({"apiError", "probe", "disable", "probe.Fail"});
    }
    EXPECT_EQ(console({"apiError", "probe", "list"}), "Error: Unknown manager: probe\n");
}

TEST_F(ErrorInjectionCommand, WrongUseOfTheCommands)
{
    consoletest::Run alone = run({"ioError"});
    EXPECT_EQ(alone.result, 0);
    EXPECT_EQ(body(alone.output),
              "Invalid IO Injection command. Use {list | enable <point-name> | disable <point-name> }.\n");

    consoletest::Run moduleOnly = run({"apiError", "rm"});
    EXPECT_EQ(moduleOnly.result, -1);
    EXPECT_EQ(body(moduleOnly.output), "apiErrorInjectCommand called with invalid parameters ...\n"
                                       "Help for apiError : \nCommand to inject API errors\n\n\n");

    consoletest::Run unknown = run({"ioError", "zt", "list"});
    EXPECT_EQ(unknown.result, 0);
    EXPECT_EQ(body(unknown.output), "Error: Unknown manager: zt\n");

    // The interpreter's refusal is its own message; the command still succeeds.
    consoletest::Run refused = run({"apiError", "cm", "enable", "cm.NoSuchPoint"});
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(body(refused.output), "Error, cm API injection point cm.NoSuchPoint not found!\n");
}

struct ModuleCase {
    const char* command;
    const char* module;
    size_t points;
    std::string lastPoint; // the listing's line of the module's last point
};

std::string caseName(const ModuleCase& c) { return std::string(c.command) + "_" + c.module; }
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << caseName(c); }

class ModuleTable : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleTable, ListsTheModulesDeclaredPoints)
{
    const ModuleCase& c = GetParam();
    const bool io = std::string(c.command) == "ioError";
    std::string listing = console({c.command, c.module, "list"});
    std::string heading = std::string(c.module) + (io ? " IO" : " API") + " Injection Points:\n";
    ASSERT_TRUE(listing.starts_with(heading + "===============================\n")) << listing;
    EXPECT_TRUE(listing.ends_with("===============================\n\n")) << listing;
    size_t lines = static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n'));
    EXPECT_EQ(lines, 4 + c.points * (io ? 2 : 1)) << listing;
    if (c.points > 0) {
        EXPECT_NE(listing.find("\n" + c.lastPoint + "\n"), std::string::npos) << listing;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Managers, ModuleTable,
    ::testing::Values(
        ModuleCase{"apiError", "rm", 23, "22 rm.RelocateMDFail RM RelocateMetadata fails"},
        ModuleCase{"ioError", "rm", 7, "6 rm.WriteMetaData_RELOC RM IO Error Injection for MetaData Relocation"},
        ModuleCase{"apiError", "zm", 1, "0 LoadDiskPack.BadMetadata LDP fails with BadMetadata"},
        ModuleCase{"ioError", "zm", 0, ""},
        ModuleCase{"apiError", "zt", 7, "6 ZoneTable2.WriteFail Writes to Zone Table (ZIS) 2 fail"},
        ModuleCase{"apiError", "dpm", 18, "17 readDataParallel.NE readDataParallel returns NotExecuted"},
        ModuleCase{"ioError", "dpm", 2, "1 expungeError DIS update during expunge fails"},
        ModuleCase{"apiError", "dis", 0, ""},
        ModuleCase{"ioError", "dis", 24, "23 updateDis.23 Cause DIS write to fail LD 23"},
        ModuleCase{"apiError", "dm", 42, "41 Flush.Error.5 Cache Flush disk 5"}, ModuleCase{"ioError", "dm", 0, ""},
        ModuleCase{"apiError", "cm", 4, "3 cm.SaveZoneBitmap.Fail.0 CM Saving the Zone bitmap fails"},
        ModuleCase{"ioError", "cm", 0, ""},
        ModuleCase{"apiError", "clt", 2, "1 ClusterRangeGet.OOR ClusterRangeGet returns LBA out-of-range"},
        ModuleCase{"apiError", "catm", 3, "2 CATM.Test CATM test point"}),
    [](const ::testing::TestParamInfo<ModuleCase>& info) { return caseName(info.param); });

TEST_F(ErrorInjectionCommand, TheDiskManagersPointsAreNumberedByKindThenSlot)
{
    std::string listing = console({"apiError", "dm", "list"});
    for (const char* line :
         {"\n0 WriteData.0 writes to disk 0\n", "\n6 ReadData.0 reads from disk 0\n",
          "\n17 WriteData.FT.5 FULL_TIMEOUT disk 5\n", "\n18 ReadData.FT.0 FULL_TIMEOUT disk 0\n",
          "\n24 WriteData.RT.0 RECOVERED_TIMEOUT disk 0\n", "\n35 ReadData.RT.5 RECOVERED_TIMEOUT disk 5\n",
          "\n36 Flush.Error.0 Cache Flush disk 0\n"}) {
        EXPECT_NE(listing.find(line), std::string::npos) << line;
    }
}

TEST_F(ErrorInjectionCommand, AnArmedIOPointMarksExactlyTheTrackedWritesItsModeSelects)
{
    ErrorInjection& table = RegionManager::GetInstance()->GetErrorInjection();
    EXPECT_EQ(console({"ioError", "rm", "enable", "rm.WriteUserData_1", "after", "3"}),
              "Enabling rm IO injection point rm.WriteUserData_1!\n");
    std::string marked;
    consoleOf([&] {
        for (int write = 0; write < 6; ++write) {
            IOTracker iot(IOTracker::WRITE);
            table.ioErrorInject(4, iot);
            // A sub-tracker takes the mark over, as the write path below does.
            IOTracker sub(iot);
            marked += (sub.mFlags & IOTracker::kInjectedError) != 0 ? '1' : '0';
        }
    });
    EXPECT_EQ(marked, "001000");
    EXPECT_EQ(console({"ioError", "rm", "list"}).find(" enabled;"), std::string::npos);
}

TEST_F(ErrorInjectionCommand, AnEqPointIsArmedForOneObject)
{
    ErrorInjection& table = RegionManager::GetInstance()->GetErrorInjection();
    EXPECT_EQ(console({"apiError", "rm", "enable", "rm.WriteData.LD1.Reg", "each", "1", "42"}),
              "Enabling rm API injection point rm.WriteData.LD1.Reg!\n");
    EXPECT_EQ(table.apiExtraInfo(13), 42u);
    bool injected = false;
    EXPECT_EQ(table.apiErrorInject(13, StatusCode::WriteError, injected).value, StatusCode::WriteError);
    EXPECT_TRUE(injected);
    EXPECT_EQ(console({"apiError", "rm", "disable", "rm.WriteData.LD1.Reg"}),
              "Disabling rm injection point rm.WriteData.LD1.Reg!\n");
    EXPECT_EQ(table.apiErrorInject(13, StatusCode::WriteError, injected).value, StatusCode::Success);
    EXPECT_FALSE(injected);
}

TEST_F(ErrorInjectionCommand, ReachesTheTablesTheManagersHold)
{
    EXPECT_EQ(console({"ioError", "dis", "enable", "updateDis.7", "until", "2"}),
              "Enabling dis IO injection point updateDis.7!\n");
    ErrorInjection& dis = DiskPackManager::GetInstance()->GetDis().GetErrorInjection();
    EXPECT_NE(console({"ioError", "dis", "list"})
                  .find("\n7 updateDis.7 Cause DIS write to fail LD 7 enabled; fires until 2; for 4294967295 "
                        "firings.\n\n"),
              std::string::npos);
    consoleOf([&] {
        for (int write = 0; write < 2; ++write) {
            IOTracker iot(IOTracker::WRITE);
            dis.ioErrorInject(7, iot);
            EXPECT_NE(iot.mFlags & IOTracker::kInjectedError, 0u);
        }
    });

    EXPECT_EQ(console({"apiError", "clt", "enable", "ClusterRangeGet.OOR"}),
              "Enabling clt API injection point ClusterRangeGet.OOR!\n");
    bool injected = false;
    ErrorInjection& clt = CATManager::GetInstance()->GetCATLookupTable().GetErrorInjection();
    EXPECT_EQ(clt.apiErrorInject(1, StatusCode::CATM_LBAOutOfRange, injected).value, StatusCode::CATM_LBAOutOfRange);
    EXPECT_TRUE(injected);
    // The CAT manager's own table is another.
    EXPECT_EQ(console({"apiError", "catm", "list"}).find(" enabled;"), std::string::npos);
    console({"apiError", "clt", "disable", "ClusterRangeGet.OOR"});
}

} // namespace
