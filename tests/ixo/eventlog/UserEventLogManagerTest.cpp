#include "ixo/eventlog/UserEventLogManager.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ixo/system/SystemManager.h"
#include "tests/ixo/eventlog/EventLogTestSupport.h"
#include "tests/support/ConsoleRun.h"

namespace {

using consoletest::body;
using consoletest::run;

const char* const kUntranslatable =
    "Message not translatable due to Zelko Scopeline or the firmware being out of date.";

// A user event log initialised as start-up does, on its own /bd0 over the
// in-memory zones: until a test loads it, posted events wait in memory.
class UserEventLogTest : public eventlogtest::EventLogFixture {
protected:
    void SetUp() override
    {
        EventLogFixture::SetUp();
        ASSERT_EQ(mLog.Initialize(eventlogtest::kUserEventLogEntry, UELSignature, "/bd0/userEventLog").value,
                  StatusCode::Success);
        SystemManager::GetInstance()->mUserEventLog = &mLog;
    }
    void TearDown() override
    {
        SystemManager::GetInstance()->mUserEventLog = nullptr;
        if (mLog.IsLoaded()) {
            databuffertest::onProcessThread([this] { (void)mLog.UnloadDiskPack(); });
        }
        EventLogFixture::TearDown();
    }

    // The command's output after its "Executing command" line.
    static consoletest::Run command(std::vector<std::string> words)
    {
        consoletest::Run ran = run(std::move(words));
        ran.output = body(ran.output);
        return ran;
    }

    // Lines "<24-character time>: <text>" of the translated dumps.
    static std::vector<std::string> texts(const std::string& dump)
    {
        static const std::regex line(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d{2}:\d{2}:\d{2} \d{4}: (.*))");
        std::vector<std::string> found;
        std::istringstream lines(dump);
        std::string text;
        while (std::getline(lines, text)) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(text, match, line)) << text;
            found.push_back(match.size() > 1 ? match[1].str() : text);
        }
        return found;
    }

    UserEventLogManager mLog;
};

TEST_F(UserEventLogTest, PostCommandEchoesAndPostsTheEvent)
{
    consoletest::Run ran = command({"usereventpost", "200", "SLOT_NUMBER", "3"});
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.output, "Event ID: 200\n\tSLOT_NUMBER: 3\n");
    EXPECT_EQ(mLog.NumPendingEvents(), 1u);
    EXPECT_EQ(texts(command({"cacheduserlog"}).output), std::vector<std::string>{"Drive inserted into bay 3."});
    EXPECT_NE(mLog.GetRawCachedLog().find("200:SLOT_NUMBER=\"3\""), std::string::npos);
}

TEST_F(UserEventLogTest, PostCommandRefusesIncompletePairs)
{
    for (const auto& words :
         {std::vector<std::string>{"usereventpost"}, std::vector<std::string>{"usereventpost", "200", "SLOT_NUMBER"}}) {
        consoletest::Run ran = run(words);
        EXPECT_EQ(ran.result, -1);
        EXPECT_NE(ran.output.find("Invalid Arguments Received\n"), std::string::npos) << ran.output;
    }
    EXPECT_EQ(mLog.NumPendingEvents(), 0u);
}

TEST_F(UserEventLogTest, DumpCommandsRefuseUnknownOptionsWithoutOutput)
{
    for (const char* name : {"usereventlog", "usereventlograw"}) {
        consoletest::Run bad = command({name, "bogus"});
        EXPECT_EQ(bad.result, -1);
        // Only the registry's help follows.
        EXPECT_TRUE(bad.output.starts_with(std::string("Help for ") + name + " : \n")) << bad.output;
        EXPECT_EQ(command({name, "tail", "5", "extra"}).result, -1);
        EXPECT_EQ(command({name, "cache"}).result, 0);
    }
}

TEST_F(UserEventLogTest, RawHostEventIsStoredAsPostedAndShownUntranslatable)
{
    char event[] = "200:FOO=\"1\",SLOT_NUMBER=\"3\"";
    EXPECT_EQ(mLog.PostEventRaw(event).value, StatusCode::Success);
    EXPECT_NE(command({"usereventlograw", "cache"}).output.find("200:FOO=\"1\",SLOT_NUMBER=\"3\""), std::string::npos);
    EXPECT_EQ(texts(command({"usereventlog", "cache"}).output), std::vector<std::string>{kUntranslatable});
}

TEST_F(UserEventLogTest, LongEventStringIsCutTo119Characters)
{
    uel::EventArgs args{{"CAPACITY", std::string(100, '9')}, {"SERIAL_NUMBER", "QV1"}, {"SLOT_NUMBER", "4"}};
    EXPECT_EQ(mLog.PostEvent(222, &args).value, StatusCode::Success);
    const std::string full = uel::createEventString(222, &args);
    ASSERT_GT(full.size(), 130u);
    const std::string raw = mLog.GetRawCachedLog();
    EXPECT_NE(raw.find(full.substr(0, 119) + "\n"), std::string::npos) << raw;
    // The cut took the bay argument: its placeholder stays unfilled.
    std::ostringstream translated;
    mLog.DumpCachedLog(translated);
    EXPECT_EQ(texts(translated.str()), std::vector<std::string>{kUntranslatable});
}

TEST_F(UserEventLogTest, TailAndHeadLimitOneDumpOfTheStoredLog)
{
    databuffertest::onProcessThread([this] {
        ASSERT_EQ(mLog.LoadDiskPack(false, false).value, StatusCode::Success);
        for (int bay = 0; bay < 60; ++bay) {
            uel::EventArgs args{{"SLOT_NUMBER", uel::util::to_string(bay)}};
            ASSERT_EQ(mLog.PostEvent(200, &args).value, StatusCode::Success);
        }
        mLog.ProcessEvents();
        const std::vector<std::string> all = texts(command({"usereventlog"}).output);
        ASSERT_GE(all.size(), 60u);
        EXPECT_EQ(all.back(), "Drive inserted into bay 59.");
        EXPECT_EQ(texts(command({"usereventlog", "tail"}).output).size(), 50u);
        const std::vector<std::string> last = texts(command({"usereventlog", "tail", "5"}).output);
        EXPECT_EQ(last, (std::vector<std::string>{"Drive inserted into bay 55.", "Drive inserted into bay 56.",
                                                  "Drive inserted into bay 57.", "Drive inserted into bay 58.",
                                                  "Drive inserted into bay 59."}));
        EXPECT_EQ(texts(command({"usereventlog", "head", "2"}).output), (std::vector<std::string>{all[0], all[1]}));
        // The limits held for one dump only.
        EXPECT_EQ(texts(command({"usereventlog"}).output), all);
        const std::string raw = command({"usereventlograw", "tail", "1"}).output;
        EXPECT_NE(raw.find(": 200:SLOT_NUMBER=\"59\"\n"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("SLOT_NUMBER=\"58\""), std::string::npos) << raw;
    });
}

} // namespace
