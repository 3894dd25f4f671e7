/*
 * Checks fixed-order integers against one shared byte array: decoding through Get, encoding
 * through Set, and printing to a stream. Each big-endian and little-endian type reads the same
 * bytes, so the expected numbers differ only by byte order.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>
#include <string>

#include "ixo/foundation/ByteOrder.h"

namespace {

template <typename V>
V fromBytes(const unsigned char* bytes)
{
    // Copying the bytes avoids any alignment demand on the source, so a value can start at any
    // offset in kBytes. It relies on V holding nothing but its encoded bytes.
    V value;
    memcpy(&value, bytes, sizeof(V));
    return value;
}

template <typename V>
std::string printed(const V& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

const unsigned char kBytes[8] = {0x00, 0x00, 0x01, 0x02, 0x80, 0x7F, 0xFE, 0xFF};

TEST(ByteOrder, ValuesDecodeInTheirOwnOrder)
{
    EXPECT_EQ(fromBytes<BE16>(kBytes + 2).Get(), 0x0102u);
    EXPECT_EQ(fromBytes<LE16>(kBytes + 2).Get(), 0x0201u);
    EXPECT_EQ(fromBytes<BE32>(kBytes).Get(), 258u);
    // Bytes 00 00 01 02 read from the low end give 0x02010000, which is 33619968; read from the
    // high end they give 0x0102, or 258.
    EXPECT_EQ(fromBytes<LE32>(kBytes).Get(), 33619968u);
    EXPECT_EQ(fromBytes<BE64>(kBytes).Get(), 0x00000102807FFEFFull);
    EXPECT_EQ(fromBytes<LE64>(kBytes).Get(), 0xFFFE7F8002010000ull);
}

TEST(ByteOrder, SetWritesTheBytesGetReads)
{
    LE64 le;
    le.Set(0xFFFE7F8002010000ull);
    EXPECT_EQ(memcmp(le.bytes, kBytes, 8), 0);
    BE64 be;
    be.Set(0x00000102807FFEFFull);
    EXPECT_EQ(memcmp(be.bytes, kBytes, 8), 0);
    BE16 be16;
    be16.Set(0xFF80);
    EXPECT_EQ(be16.bytes[0], 0xFF);
    EXPECT_EQ(be16.bytes[1], 0x80);
}

TEST(ByteOrder, PrintersUseTheStreamsUnsignedFormat)
{
    EXPECT_EQ(printed(fromBytes<BE32>(kBytes)), "258");
    EXPECT_EQ(printed(fromBytes<LE32>(kBytes)), "33619968");
    EXPECT_EQ(printed(fromBytes<BE16>(kBytes + 6)), "65279");
    EXPECT_EQ(printed(fromBytes<LE16>(kBytes + 4)), "32640");
    EXPECT_EQ(printed(fromBytes<LE64>(kBytes)), "18446321311522291712");
    std::ostringstream os;
    // The value has 11 hexadecimal digits, so a width of 14 adds three fill characters: base,
    // width and fill all apply to the number as a whole.
    os << std::hex << std::setw(14) << std::setfill('.') << fromBytes<BE64>(kBytes);
    EXPECT_EQ(os.str(), "...102807ffeff");
    std::ostringstream padded;
    padded << std::setw(6) << std::setfill('0') << fromBytes<BE32>(kBytes);
    EXPECT_EQ(padded.str(), "000258");
}

} // namespace
