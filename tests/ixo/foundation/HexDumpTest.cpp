#include <gtest/gtest.h>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/HexDump.h"

namespace {

std::string spaces(size_t n) { return std::string(n, ' '); }

std::string printed(const HexPrint& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(HexPrint, WidthFollowsTheSizeCode)
{
    struct Case {
        UINT64 value;
        UINT32 kind;
        const char* expected;
    };
    const Case cases[] = {
        {0x1234, 1, "0x1234"},
        {5, 0, "0x05"},
        {0x12345678, 2, "0x12345678"},
        {0x1234, 3, "0x00001234"},
        {1, 7, "0x0000000000000001"},
        {0x1FF, 0, "0xff"},
        {0xABCD12345678ull, 2, "0x12345678"},
        {0xFEDCBA9876543210ull, 4, "0xfedcba9876543210"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printed(HexPrint{c.value, c.kind}), c.expected) << c.expected;
    }
}

TEST(HexPrint, LeavesDecimalAndZeroFillOnTheStream)
{
    std::ostringstream os;
    os << std::showbase << std::left << HexPrint{0xAB, 0} << " " << 255 << " " << std::setw(4) << 7;
    EXPECT_EQ(os.str(), "0xab 255 0007");
    EXPECT_FALSE(os.flags() & std::ios::showbase);
    EXPECT_TRUE(os.flags() & std::ios::right);
}

TEST(HexPrint, PointersAreLowerCaseWhateverTheStream)
{
    std::ostringstream os;
    os << std::uppercase << HexPrint{0xABCDEF12, 3} << " " << HexPrint{0xABCDEF12, 2};
    EXPECT_EQ(os.str(), "0xabcdef12 0xABCDEF12");
    EXPECT_TRUE(os.flags() & std::ios::uppercase);
}

std::string dumped(const void* buffer, unsigned long length)
{
    std::ostringstream os;
    hexDump(buffer, length, os);
    return os.str();
}

TEST(HexDump, ShortBufferMakesOnePaddedRow)
{
    // Exactly five bytes on the heap, so a read past them is caught.
    const auto buffer = std::make_unique<unsigned char[]>(5);
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 'A'};
    std::copy(bytes, bytes + 5, buffer.get());
    EXPECT_EQ(dumped(buffer.get(), 5),
              "0x00000000: 0x04030201 0x00000041 " + spaces(6 * 11) + " |....A" + spaces(27) + "|\n");
}

TEST(HexDump, LastPartialWordShowsOnlyTheBuffersBytes)
{
    std::vector<unsigned char> memory(8, 0xFF);
    EXPECT_EQ(dumped(memory.data(), 6),
              "0x00000000: 0xffffffff 0x0000ffff " + spaces(6 * 11) + " |......" + spaces(26) + "|\n");
}

TEST(HexDump, SecondRowStartsAtByte32)
{
    std::vector<unsigned char> memory(33);
    for (size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<unsigned char>('a' + i % 26);
    }
    const std::string text = dumped(memory.data(), 33);
    const std::string firstRow = "0x00000000: 0x64636261 0x68676665 0x6c6b6a69 0x706f6e6d 0x74737271 0x78777675 "
                                 "0x62617a79 0x66656463  |abcdefghijklmnopqrstuvwxyzabcdef|\n";
    const std::string secondRow = "0x00000020: 0x00000067 " + spaces(7 * 11) + " |g" + spaces(31) + "|\n";
    EXPECT_EQ(text, firstRow + secondRow);
}

TEST(HexDump, EmptyBufferWritesNothing) { EXPECT_EQ(dumped("x", 0), ""); }

TEST(HexDump, StreamSettingsAreRestored)
{
    std::ostringstream os;
    os << std::hex << std::uppercase << std::left << std::setfill('*') << std::setprecision(3) << std::setw(9);
    const std::ios::fmtflags flags = os.flags();
    const unsigned char bytes[] = {0xAB, 0xCD, 0xEF, 0x01};
    hexDump(bytes, 4, os);
    EXPECT_EQ(os.str(), "0x00000000: 0x01EFCDAB " + spaces(7 * 11) + " |...." + spaces(28) + "|\n");
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.fill(), '*');
    EXPECT_EQ(os.precision(), 3);
    EXPECT_EQ(os.width(), 9);
}

TEST(ByteDump, RowsOfSixteenAndAnUnpaddedLastRow)
{
    std::vector<unsigned char> memory(20);
    for (size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<unsigned char>(0x40 + i);
    }
    memory[1] = 0x0A;
    memory[2] = 0xC1;
    memory[3] = 0x80;
    std::ostringstream os;
    byteDump(memory.data(), memory.size(), os);
    EXPECT_EQ(os.str(), "all values in hex\n"
                        "00000000: 40 0a c1 80 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f @.\xC1.DEFGHIJKLMNO\n"
                        "00000010: 50 51 52 53 PQRS\n");
    os.str("");
    os << 31 << " " << std::setw(3) << 4;
    EXPECT_EQ(os.str(), "31 004");
}

TEST(ByteDump, EmptyBufferWritesOnlyTheHeader)
{
    std::ostringstream os;
    byteDump("x", 0, os);
    EXPECT_EQ(os.str(), "all values in hex\n");
}

} // namespace
