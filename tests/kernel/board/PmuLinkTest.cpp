/*
 * Exercises the exchange of commands and answers with the PMU, and the conversions between its
 * text and numbers. The PmuLink tests send commands over the serial line that PmuBoardTest
 * prepares, then read the model's log to see which commands arrived and when. The PmuNumbers tests
 * use neither the line nor the model.
 */
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuNumbers.h"
#include "tests/kernel/board/PmuTestSupport.h"

namespace {

using pmutest::PmuBoardTest;
using testconsole::consoleOf;

class PmuLink : public PmuBoardTest {};

TEST_F(PmuLink, AnExchangeSendsTheCommandAndReturnsItsAnswer)
{
    char reply[kPmuReplySize];
    int result = pmuStringRequest("V", reply, sizeof(reply));
    // The result is the length of the answer without its terminator: "1.0.207A" has eight
    // characters.
    EXPECT_EQ(result, 8);
    EXPECT_STREQ(reply, "1.0.207A");
    EXPECT_EQ(received(), std::vector<std::string>{"V"});
}

TEST_F(PmuLink, CommandsArePacedAfterTheLastAnswer)
{
    char reply[kPmuReplySize];
    for (int i = 0; i < 4; ++i) {
        ASSERT_GT(pmuStringRequest("V", reply, sizeof(reply)), 0);
    }
    // The answer is read two ticks (20 ms) after the command, the next
    // command written a tick (10 ms) after that answer.
    std::vector<vx::PmuModelCommand> log = vx::pmuModelCommands();
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 1; i < log.size(); ++i) {
        // This is a lower bound only: a slow host may stretch the gap, but less than 2 + 1 = 3
        // ticks means that the pause was skipped.
        EXPECT_GE(log[i].tick - log[i - 1].tick, 3u) << i;
    }
}

TEST_F(PmuLink, AnUnknownCommandFailsAtTheFirstAttempt)
{
    char reply[kPmuReplySize];
    EXPECT_EQ(pmuStringRequest("Q", reply, sizeof(reply)), kPmuUnknownCommand);
    // A single entry in the log shows that the command was not sent again.
    EXPECT_EQ(received(), std::vector<std::string>{"Q"});
    EXPECT_EQ(pmuStringRequest("", reply, sizeof(reply)), kPmuNoCommand);
}

TEST_F(PmuLink, ASilentPmuGivesNoAnswer)
{
    // At the wrong speed the PMU hears only noise.
    SIO_CHAN* line = vx::sysSerialChanGet(2);
    // The speed itself travels in the pointer argument; it is not the address of a variable.
    ASSERT_EQ(vx::sioIoctl(line, SIO_BAUD_SET, reinterpret_cast<void*>(intptr_t{115200})), OK);
    char reply[kPmuReplySize];
    EXPECT_EQ(pmuStringRequest("V", reply, sizeof(reply)), kPmuNoAnswer);
    EXPECT_TRUE(received().empty());
}

TEST_F(PmuLink, AnAnswerLongerThanTheBufferIsCutAndTheRestDiscarded)
{
    char shortReply[4];
    // Four bytes hold three characters and the terminator, so the result counts what was stored,
    // not the eight characters that were available.
    std::string out = consoleOf([&] { EXPECT_EQ(pmuStringRequest("V", shortReply, sizeof(shortReply)), 3); });
    EXPECT_STREQ(shortReply, "1.0");
    EXPECT_NE(out.find("PMU read longer than buffer: avail=8, length=4"), std::string::npos) << out;
    char reply[kPmuReplySize];
    // Characters left over from the cut answer would turn up at the head of this one.
    EXPECT_EQ(pmuStringRequest("V", reply, sizeof(reply)), 8);
    EXPECT_STREQ(reply, "1.0.207A");
}

TEST_F(PmuLink, ValueExchangeWritesAndReadsAtThePosition)
{
    int value = 17;
    // The value is written into the text at index 2, just behind "LD", so the PMU receives "LD17".
    EXPECT_EQ(pmuDebug("LD", 2, &value), 0);
    int read = -1;
    EXPECT_EQ(pmuDebug("LD.", 0, &read), 0);
    EXPECT_EQ(read, 17);
    EXPECT_EQ(received(), (std::vector<std::string>{"LD17", "LD."}));
    // An answer that does not start with the command's letter is refused.
    std::string out = consoleOf([&] { EXPECT_EQ(pmuDebug("ZZ.", 0, &read), kPmuUnknownCommand); });
    EXPECT_NE(out.find("Attempt to Send PMU Debug Cmd \"ZZ.\" has Failed (-10001)"), std::string::npos) << out;
}

TEST(PmuNumbers, AnswersParseIntoFields)
{
    // The result is the number of fields parsed, or -1 when fewer than count could be read. In
    // hexadecimal "1.0.207A" gives 1, 0 and 0x207A; with a count of 1, parsing "0x0612:5,6" stops
    // after 0x612.
    struct Case {
        const char* answer;
        int flags;
        int count;
        int result;
        std::vector<int> values;
    } cases[] = {
        {"1.0.207A", kPmuRespHex, 3, 3, {1, 0, 0x207A}},
        {"?", kPmuRespHex, 3, -1, {}},
        {"0x0612:5,6", kPmuRespHex, 1, 1, {0x612}},
        {"45,40,1,10,50,41", 0, 6, 6, {45, 40, 1, 10, 50, 41}},
        {"12,34", 0, 3, -1, {}}, // the text runs out first
        {"12:?", 0, 2, -1, {}},
        {"7\n8", 0, 2, 2, {7, 8}},
    };
    for (const Case& c : cases) {
        int values[8] = {};
        EXPECT_EQ(parsePmuRespRadix(c.answer, 64, c.flags, values, c.count), c.result) << c.answer;
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(values[i], c.values[i]) << c.answer << " field " << i;
        }
    }
    EXPECT_EQ(hextol("0x1F"), 0x1F);
    EXPECT_EQ(hextol("ff"), 0xFF);
}

TEST(PmuNumbers, ValuesBecomeTextOfTheirWidth)
{
    // Width 0 takes as many digits as the value needs. Any other width is exact: 0x1A in four
    // digits gains zeros, and 123 in two digits keeps only "23".
    struct Case {
        int width;
        int flags;
        int value;
        const char* text;
    } cases[] = {
        {0, 0, 6000, "6000"},        {0, 0, 0, "0"},    {4, kPmuNumHex, 0x1A, "001A"},
        {0, kPmuNumHex, 0xFE, "FE"}, {2, 0, 123, "23"}, {0, 0, -5, "-5"},
    };
    for (const Case& c : cases) {
        char text[16] = {};
        int n = commNum2Ascii(text, c.width, c.flags, c.value);
        // The string is built from the returned length, so the comparison does not rely on a
        // terminator.
        EXPECT_EQ(std::string(text, static_cast<size_t>(n)), c.text) << c.value;
    }
}

} // namespace
