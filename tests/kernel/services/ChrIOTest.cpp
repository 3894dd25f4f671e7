#include <gtest/gtest.h>
#include <mutex>
#include <string>

#include "kernel/services/chrIO.h"
#include "kernel/services/uart16550.h"
#include "platform/board/regBus.h"
#include "platform/board/socUart.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/ttyLib.h"

namespace {

constexpr int kLine = 1; // UART 1, the serial line "/tyCo/1"

// The far end of a serial line, keeping what the UART sent.
class LineCapture {
public:
    explicit LineCapture(int line) : mLine(line) { vx::serialFarEndAttach(mLine, &mFarEnd); }
    ~LineCapture() { vx::serialFarEndAttach(mLine, mLine == 0 ? vx::consoleTerminal() : nullptr); }

    std::string sent()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSent;
    }

private:
    static void transmit(void* context, const char* data, size_t length)
    {
        auto* self = static_cast<LineCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mSent.append(data, length);
    }

    int mLine;
    std::mutex mMutex;
    std::string mSent;
    vx::SerialFarEnd mFarEnd{transmit, this};
};

class ChrIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        first = uart16550Initialise();
        uart = &getChrIOTableStart()[kLine];
        uart16550InitUART(uart, 115200);
    }

    // The hold belongs to the board and not to the fixture, so it is released here even if a test
    // stopped half-way.
    void TearDown() override { vx::socUartTransmitterHold(kLine, FALSE); }

    ChrIOHandle first = nullptr;
    ChrIOHandle uart = nullptr;
    LineCapture line{kLine};
};

// The formatter takes 32-bit arguments, so a text can be passed only if its address fits in 32
// bits.
UINT32 arg(const char* text) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(text)); }

TEST_F(ChrIO, InitialiseRegistersTheUartsAndAttachGivesTheFirst)
{
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, &getChrIOTableStart()[0]);
    EXPECT_EQ(chrIODeviceAttach("whatever"), first);
    EXPECT_EQ(getNumberOfUarts(), 2);
    const Ws16550& u1 = getWs16550TableStart()[1];
    EXPECT_STREQ(u1.name, "16550 UART 1");
    EXPECT_EQ(u1.lsr, 0xD0012114u);
    EXPECT_EQ(u1.inputFreqInHz, 250000000u);
}

TEST_F(ChrIO, InitUartLatchesTheDivisorThenSets8N1)
{
    const Ws16550& u = getWs16550TableStart()[kLine];
    EXPECT_EQ(vx::read8(u.lcr), 0x03);
    // Bit 7 of the line control register puts the divisor latches in place of the data registers.
    // 250000000 / 16 / 115200 is 135.6, cut to 135.
    uart16550SetLCR(uart, 0x80);
    EXPECT_EQ(vx::read8(u.divLow), 135) << "(250 MHz / 16) / 115200";
    EXPECT_EQ(vx::read8(u.divHigh), 0);
    uart16550SetLCR(uart, 0x03);
}

TEST_F(ChrIO, SendsTextNewLinesAndHexNumbers)
{
    chrIOSendString(uart, "boot");
    chrIOSendNL(uart);
    chrIOSend32BitHexNumber(uart, 0x00C0FFEE);
    EXPECT_EQ(line.sent(), "boot\n\r0x00C0FFEE");
}

TEST_F(ChrIO, MessageFormatterConversions)
{
    chrIOSendMsg(uart, "%c|%d|%ll|%ld|%s|%x|%q|%", 'A', 42, 7, 9, arg("txt"), 0xBEEF);
    // %ll is complete after its second l, while %ld ends at the l, so its d is sent as text after
    // the 9. The unknown %q and the lone % at the end are sent as they stand.
    EXPECT_EQ(line.sent(), "A|42|7|9d|txt|0x0000BEEF|%q|%");
}

TEST_F(ChrIO, ConversionsBeyondTheSixthArgumentSendNothing)
{
    chrIOSendMsg(uart, "%d%d%d%d%d%d<%d>", 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(line.sent(), "123456<>");
}

TEST_F(ChrIO, ReadsWhatTheLineSendsWithItsStatus)
{
    EXPECT_EQ(chrIOCheckDeviceStatus(uart) & CHARACTER_WAITING, 0u);
    vx::serialFarEndSend(kLine, "xy", 2);
    UINT32 status = chrIOCheckDeviceStatus(uart);
    EXPECT_NE(status & CHARACTER_WAITING, 0u);
    EXPECT_EQ(status & OUTPUT_BUFFER_FULL, 0u);
    EXPECT_EQ((status >> 16) & 0xFF, vx::kUartMsrConnected);
    EXPECT_EQ((status >> 24) & 0x21, 0x21u) << "line status: data ready, holding register empty";
    EXPECT_EQ(chrIOWaitAndReadCharacter(uart), 'x');
    UINT8 c = 0;
    EXPECT_EQ(chrIOWaitAndReadCharacterWithTimeout(uart, &c, 1000), 0);
    EXPECT_EQ(c, 'y');
}

TEST_F(ChrIO, TimedWaitsGiveUpAfterTheirTime)
{
    UINT8 c = 0;
    UINT64 start = vx::timeBaseGet();
    EXPECT_EQ(chrIOWaitAndReadCharacterWithTimeout(uart, &c, 3000), 1);
    EXPECT_GE(vx::timeBaseGet() - start, 2999000u) << "microsecond clock: within one microsecond";

    vx::socUartTransmitterHold(kLine, TRUE);
    EXPECT_NE(chrIOCheckDeviceStatus(uart) & OUTPUT_BUFFER_FULL, 0u);
    start = vx::timeBaseGet();
    EXPECT_EQ(chrIOWaitAndSendCharacterWithTimeout(uart, 'z', 2000), 1);
    EXPECT_GE(vx::timeBaseGet() - start, 1999000u);
    vx::socUartTransmitterHold(kLine, FALSE);
    EXPECT_EQ(chrIOWaitAndSendCharacterWithTimeout(uart, 'w', 2000), 0);
    // Only w arrived: the z that timed out was dropped, not kept for later.
    EXPECT_EQ(line.sent(), "w");
}

} // namespace
