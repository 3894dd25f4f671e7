#include "ixo/eventlog/UserEventString.h"

#include <gtest/gtest.h>

namespace {

const char* const kUntranslatable =
    "Message not translatable due to Zelko Scopeline or the firmware being out of date.";

} // namespace

TEST(UserEventString, IdThenArgumentsInKeyOrder)
{
    EXPECT_EQ(uel::createEventString(102, nullptr), "102:");
    uel::EventArgs none;
    EXPECT_EQ(uel::createEventString(100, &none), "100:");
    uel::EventArgs slot{{"SLOT_NUMBER", "3"}};
    EXPECT_EQ(uel::createEventString(200, &slot), "200:SLOT_NUMBER=\"3\"");
    uel::EventArgs two{{"B", "2"}, {"A", "1"}};
    EXPECT_EQ(uel::createEventString(7, &two), "7:A=\"1\",B=\"2\"");
}

struct TranslationCase {
    const char* event;
    const char* text;
    int severity;
};

class UserEventTranslation : public testing::TestWithParam<TranslationCase> {};

TEST_P(UserEventTranslation, FillsEveryPlaceholderOrFallsBackToTemplateZero)
{
    const TranslationCase& c = GetParam();
    uel::UEL_TranslatedEvent event = uel::translateEvent(uel::UEL_English(), c.event);
    EXPECT_EQ(event.text, c.text);
    EXPECT_EQ(event.severity, c.severity);
    EXPECT_TRUE(event.time.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UserEventTranslation,
                         testing::Values(TranslationCase{"200:SLOT_NUMBER=\"3\"", "Drive inserted into bay 3.", 0},
                                         TranslationCase{"102:", "The Zelko has been rebooted.", 0},
                                         TranslationCase{"102", kUntranslatable, -1},
                                         TranslationCase{"216:DISK_TEMP=\"65\",SLOT_NUMBER=\"2\"",
                                                         "Drive in bay 2 reached a critical temperature. (65C)", 1},
                                         TranslationCase{"200:SLOT_NUMBER=4", "Drive inserted into bay 4.", 0},
                                         TranslationCase{"200:FOO=\"1\",SLOT_NUMBER=\"3\"", kUntranslatable, -1},
                                         TranslationCase{"222:SLOT_NUMBER=\"1\"", kUntranslatable, -1},
                                         TranslationCase{"999:", kUntranslatable, -1},
                                         TranslationCase{"200:SLOT_NUMBER=\"3\",", "Drive inserted into bay 3.", 0},
                                         // A value whose quotes leave no room cannot be read.
                                         TranslationCase{"200:SLOT_NUMBER=\"", kUntranslatable, -1},
                                         TranslationCase{"200:\"SLOT_NUMBER=", kUntranslatable, -1},
                                         // Id 0 is the template itself.
                                         TranslationCase{"", kUntranslatable, 0}));

TEST(UserEventString, ByteValuesPrintAsDigits)
{
    const unsigned char temperature = 65;
    uel::EventArgs args{{"SLOT_NUMBER", uel::util::to_string(2)}, {"DISK_TEMP", uel::util::to_string(temperature)}};
    EXPECT_EQ(uel::translateEvent(uel::UEL_English(), uel::createEventString(216, &args).c_str()).text,
              "Drive in bay 2 reached a critical temperature. (65C)");
    EXPECT_EQ(uel::util::to_string(static_cast<unsigned short>(65535)), "65535");
    EXPECT_EQ(uel::util::to_string(4000000000ul), "4000000000");
}

TEST(UserEventString, SeveritiesComeFromTheTableAndMissingIdsAreZero)
{
    EXPECT_EQ(uel::severities::get(103), 2);
    EXPECT_EQ(uel::severities::get(201), 1);
    EXPECT_EQ(uel::severities::get(999), 0);
    EXPECT_EQ(uel::severities::get(506), 0);
    EXPECT_EQ(uel::severities::get().count(999), 0u);
    EXPECT_EQ(uel::severities::get().count(0), 0u);
    EXPECT_EQ(uel::severities::get().size(), 82u);
    EXPECT_EQ(uel::UEL_English().size(), 84u);
}

struct ValidationCase {
    std::string event;
    bool valid;
};

class UserEventValidation : public testing::TestWithParam<ValidationCase> {};

TEST_P(UserEventValidation, AcceptsOnlyWellFormedPrintableStrings)
{
    EXPECT_EQ(uel::validateEvent(GetParam().event.c_str()), GetParam().valid) << GetParam().event;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserEventValidation,
    testing::Values(ValidationCase{"102:", true}, ValidationCase{"200:SLOT_NUMBER=\"3\"", true},
                    ValidationCase{"200:SLOT_NUMBER=\"3\",", true}, ValidationCase{"200:A=\"1\",B=\"2\"", true},
                    ValidationCase{"200:A=" + std::string(114, 'x'), true},
                    ValidationCase{"200:A=" + std::string(115, 'x'), false}, ValidationCase{"", false},
                    ValidationCase{"12", false}, ValidationCase{":A=\"1\"", false}, ValidationCase{"200:SLOT", false},
                    ValidationCase{"200:=\"3\"", false}, ValidationCase{"2x0:A=\"1\"", false},
                    // Control characters would forge lines of the translated dumps.
                    ValidationCase{"200:SLOT_NUMBER=\"3.\nFri Jan 01 00:00:00 2027: 103:\"", false},
                    ValidationCase{"200:SLOT_NUMBER=\"3\tx\"", false}));

TEST(UserEventString, ValueOfAnArgument)
{
    std::string quoted = "NAME=\"abc\"";
    std::string bare = "NAME=abc";
    std::string keyOnly = "NAME";
    std::string noRoom = "NAME=\"";
    EXPECT_EQ(uel::util::getValueFromArg(quoted), "abc");
    EXPECT_EQ(uel::util::getValueFromArg(bare), "abc");
    EXPECT_EQ(uel::util::getValueFromArg(keyOnly), "");
    EXPECT_EQ(uel::util::getValueFromArg(noRoom), "");
}

TEST(UserEventString, TrimAndReplaceAll)
{
    std::string text = "  x\t ";
    EXPECT_EQ(uel::util::trim(text), "x\t");
    std::string blanks = "   ";
    EXPECT_EQ(uel::util::trim(blanks), "");

    std::string again = "aXa";
    EXPECT_TRUE(uel::util::replaceAll(again, "a", "aa"));
    EXPECT_EQ(again, "aaXaa"); // a replacement is never rescanned
    std::string none = "abc";
    EXPECT_FALSE(uel::util::replaceAll(none, "z", "y"));
    EXPECT_FALSE(uel::util::replaceAll(none, "", "y"));
    std::string empty;
    EXPECT_FALSE(uel::util::replaceAll(empty, "a", "b"));
}

TEST(UserEventString, FillTemplateLeavesMissingPlaceholdersAndRejectsUnusedArguments)
{
    std::string none;
    EXPECT_EQ(uel::fillTemplate("bay {SLOT_NUMBER}", none), "bay {SLOT_NUMBER}");
    std::string extra = "SLOT_NUMBER=\"1\",OTHER=\"2\"";
    EXPECT_EQ(uel::fillTemplate("bay {SLOT_NUMBER}", extra), "{");
    std::string partial = "SLOT_NUMBER=\"1\"";
    EXPECT_EQ(uel::fillTemplate("{SLOT_NUMBER} {SERIAL_NUMBER}", partial), "1 {SERIAL_NUMBER}");
}

TEST(UserEventString, TranslatesOnlyTheEventLinesOfADump)
{
    const std::string dump = "User Event Log\n"
                             "Fri Jan 01 10:00:00 2027: 200:SLOT_NUMBER=\"3\"\n"
                             "Fri Jan 01 10:00:01 2027; 102:\n" // wrong separator
                             "Fri Jan 01 10:00:02 2027:\n"      // 25 characters
                             "\n"
                             "Fri Jan 01 10:00:03 2027: 999:\n";
    std::vector<uel::UEL_TranslatedEvent> events;
    uel::translateEvents(uel::UEL_English(), dump, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].time, "Fri Jan 01 10:00:00 2027");
    EXPECT_EQ(events[0].id, 200);
    EXPECT_EQ(events[0].text, "Drive inserted into bay 3.");
    EXPECT_EQ(events[1].time, "Fri Jan 01 10:00:03 2027");
    EXPECT_EQ(events[1].id, 999);
    EXPECT_EQ(events[1].severity, -1);
}
