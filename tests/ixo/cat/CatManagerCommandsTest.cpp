/*
 * Drives the CAT manager's four on/off console commands and checks, for each, the reply text, the
 * result code and the bool the command switches. One table row describes a command, and the
 * parameterized fixture runs the same cases over each row, reading the bool straight from the
 * CATManager singleton to confirm what the reply claims. Because the singleton outlives a test, a
 * changed setting must be put back to false before the next test, which expects it off. Two plain
 * tests add that one command leaves the other settings alone and that the CSV statistics command
 * prints nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "tests/support/ConsoleRun.h"

namespace {

using consoletest::body;
using consoletest::run;

struct SettingCase {
    const char* command;
    // Pointer to the member the command switches; combined with the singleton it lets one test
    // body reach a different bool for each row.
    bool CATManager::*flag;
    const char* on;
    const char* off;
    const char* switchedOn;
    const char* switchedOff;
    // Kept apart from the switched texts because the two can differ in case: a switch to off says
    // DISABLED or OFF, while showing that state says disabled or off.
    const char* shownOn;
    const char* shownOff;
    const char* usage;
};

const SettingCase kSettings[] = {
    {"mayOverwriteOutsidePT", &CATManager::mayOverwriteOutsidePT, "enable", "disable",
     "May overwrite outside PT ENABLED\n", "May overwrite outside PT DISABLED\n", "May overwrite outside PT ENABLED\n",
     "May overwrite outside PT disabled\n", "Usage: mayOverwriteOutsidePT [enable | disable | show] "},
    {"mayOverwriteAcrossPools", &CATManager::mayOverwriteAcrossPools, "enable", "disable",
     "May overwrite across pools ENABLED\n", "May overwrite across pools DISABLED\n",
     "May overwrite across pools ENABLED\n", "May overwrite across pools disabled\n",
     "Usage: mayOverwriteAcrossPools [enable | disable | show] "},
    {"maySkipTimestampUpdatesOnOverwrite", &CATManager::maySkipTimestampUpdatesOnOverwrite, "enable", "disable",
     "Skipping timestamp updates on overwrite: ENABLED\n", "Skipping timestamp updates on overwrite: DISABLED\n",
     "Skipping timestamp updates on overwrite: ENABLED\n", "Skipping timestamp updates on overwrite: disabled\n",
     "Usage: maySkipTimestampUpdatesOnOverwrite [enable | disable | show] "},
    {"dropHostReclaims", &CATManager::dropHostReclaims, "on", "off",
     "Dropping host-initiated ClusterRangeReclaim()s: ON\n", "Dropping host-initiated ClusterRangeReclaim()s: OFF\n",
     "Dropping host-initiated ClusterRangeReclaim()s: on\n", "Dropping host-initiated ClusterRangeReclaim()s: off\n",
     "Usage: dropHostReclaims [on | off | show] "},
};

class CatManagerSetting : public testing::TestWithParam<SettingCase> {
protected:
    // Runs after a failed case too, so a setting left on cannot fail the next row's check that it
    // starts off.
    void TearDown() override { flag() = false; }

    bool& flag() { return CATManager::GetInstance()->*GetParam().flag; }

    // The command's reply after its echo; the result must be `expected`.
    std::string reply(const std::vector<std::string>& words, int expected)
    {
        const consoletest::Run result = run(words);
        EXPECT_EQ(result.result, expected) << result.output;
        return body(result.output);
    }
};

TEST_P(CatManagerSetting, IsOffAtStartAndSwitchesBothWaysWithItsLines)
{
    const SettingCase& c = GetParam();
    // Must come before any command: it checks the starting value, and the bare command on the next
    // line then has to show it without changing it.
    EXPECT_FALSE(flag());
    EXPECT_EQ(reply({c.command}, 0), c.shownOff);
    EXPECT_EQ(reply({c.command, c.on}, 0), c.switchedOn);
    EXPECT_TRUE(flag());
    EXPECT_EQ(reply({c.command, "show"}, 0), c.shownOn);
    EXPECT_EQ(reply({c.command}, 0), c.shownOn);
    EXPECT_EQ(reply({c.command, c.off}, 0), c.switchedOff);
    EXPECT_FALSE(flag());
    EXPECT_EQ(reply({c.command, "show"}, 0), c.shownOff);
}

// Only the keyword's own length is compared: a longer word that begins
// with it counts, a shorter one does not.
TEST_P(CatManagerSetting, MatchesKeywordsAsPrefixesOfTheirLength)
{
    const SettingCase& c = GetParam();
    EXPECT_EQ(reply({c.command, std::string(c.on) + "d"}, 0), c.switchedOn);
    EXPECT_TRUE(flag());
    EXPECT_EQ(reply({c.command, std::string(c.off) + "xyz"}, 0), c.switchedOff);
    EXPECT_FALSE(flag());
    EXPECT_EQ(reply({c.command, "showing"}, 0), c.shownOff);
    // One letter is left of the keyword, "e" of enable or "o" of on. The latter begins both on and
    // off, and is still refused.
    EXPECT_NE(reply({c.command, std::string(c.on).substr(0, 1)}, -1).find(c.usage), std::string::npos);
    EXPECT_FALSE(flag());
}

TEST_P(CatManagerSetting, RefusesOtherWordsAndExtraArgumentsWithItsUsageAndNoChange)
{
    const SettingCase& c = GetParam();
    // An unknown word, a keyword in the wrong case, and two valid keywords given twice. The
    // doubled "on" word shows that the argument count is judged before the setting is touched.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {c.command, "yes"}, {c.command, "SHOW"}, {c.command, c.on, c.on}, {c.command, "show", "show"}}) {
        const std::string text = reply(words, -1);
        EXPECT_NE(text.find(c.usage), std::string::npos) << text;
        EXPECT_EQ(text.find(c.switchedOn), std::string::npos) << text;
        EXPECT_FALSE(flag()) << words.size();
    }
}

// The command doubles as the test's name suffix, so it has to be unique and made of letters,
// digits or underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Commands, CatManagerSetting, testing::ValuesIn(kSettings),
                         [](const testing::TestParamInfo<SettingCase>& info) { return info.param.command; });

TEST(CatManagerSettings, EachCommandChangesOnlyItsOwnSetting)
{
    CATManager& manager = *CATManager::GetInstance();
    ASSERT_EQ(run({"mayOverwriteAcrossPools", "enable"}).result, 0);
    EXPECT_TRUE(manager.mayOverwriteAcrossPools);
    EXPECT_FALSE(manager.mayOverwriteOutsidePT);
    EXPECT_FALSE(manager.maySkipTimestampUpdatesOnOverwrite);
    EXPECT_FALSE(manager.dropHostReclaims);
    // This test has no fixture to reset the setting, so it switches it off itself.
    ASSERT_EQ(run({"mayOverwriteAcrossPools", "disable"}).result, 0);
}

TEST(CatManagerSettings, CsvStatsPrintsNothing)
{
    const consoletest::Run result = run({"catmcsvstats", "extra"});
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(body(result.output), "");
}

} // namespace
