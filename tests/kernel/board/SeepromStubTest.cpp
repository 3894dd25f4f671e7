#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/board/seepromStub.h"
#include "platform/board/seeprom.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

constexpr UINT32 kDevice = vx::kSeepromAddress / 8;

class SeepromStub : public teststate::TempStateFolderTest {};

// Offsets of the pieces, in the order the transfer sent them.
std::vector<UINT32> pieceOffsets(const std::string& log)
{
    std::vector<UINT32> offsets;
    const std::string key = "\nOffset = 0x";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        offsets.push_back(static_cast<UINT32>(std::stoul(log.substr(at + key.size()), nullptr, 16)));
    }
    return offsets;
}

TEST_F(SeepromStub, TransfersInPiecesThatNeverCrossALine)
{
    std::vector<UINT8> data(40);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<UINT8>(0xA0 + i);
    }
    std::string log;
    ASSERT_NO_FATAL_FAILURE(log = testconsole::consoleOf([&] {
                                ASSERT_EQ(ixoSEEPROMTransfer(1, SEEPROM_ADDR7_BIT, kDevice, 0, 10, data.data(), 40),
                                          IXO_SEEPROM_OK);
                            }));
    EXPECT_EQ(pieceOffsets(log), (std::vector<UINT32>{10, 16, 32, 48}));
    EXPECT_NE(log.find("Dumping TWSI control structure\nSlave Address = 0x50\n"
                       "Address type = (0x0) SEEPROM_ADDR7_BIT\nValid offset = 0x1\nOffset > 256 = 0x0\n"),
              std::string::npos)
        << log;

    std::vector<UINT8> back(40);
    ASSERT_NO_FATAL_FAILURE(testconsole::consoleOf(
        [&] { ASSERT_EQ(ixoSEEPROMTransfer(0, SEEPROM_ADDR7_BIT, kDevice, 0, 10, back.data(), 40), IXO_SEEPROM_OK); }));
    EXPECT_EQ(back, data) << "a piece across a line would have wrapped inside the EEPROM's write buffer";
}

TEST_F(SeepromStub, ShortTransferMovesExactlyItsBytes)
{
    UINT8 fill[16];
    memset(fill, 0x11, sizeof(fill));
    UINT8 four[4] = {1, 2, 3, 4};
    UINT8 back[6] = {};
    ASSERT_NO_FATAL_FAILURE(testconsole::consoleOf([&] {
        ASSERT_EQ(ixoSEEPROMTransfer(1, SEEPROM_ADDR7_BIT, kDevice, 1, 0, fill, 16), IXO_SEEPROM_OK);
        ASSERT_EQ(ixoSEEPROMTransfer(1, SEEPROM_ADDR7_BIT, kDevice, 1, 0, four, 4), IXO_SEEPROM_OK);
        ASSERT_EQ(ixoSEEPROMTransfer(0, SEEPROM_ADDR7_BIT, kDevice, 1, 0, back, 6), IXO_SEEPROM_OK);
    }));
    EXPECT_EQ(std::vector<UINT8>(back, back + 6), (std::vector<UINT8>{1, 2, 3, 4, 0x11, 0x11}));
}

TEST_F(SeepromStub, ByteAccessWithOneAndTwoByteOffsets)
{
    ASSERT_EQ(ixoSEEPROMWriteByteEx(SEEPROM_ADDR7_BIT, 0x51, 1, 0x20, 0x5A), IXO_SEEPROM_OK);
    UINT8 value = 0;
    // Block 1 at offset 0x20 is byte 0x120 of the part.
    ASSERT_EQ(ixoSEEPROMReadByteEx(SEEPROM_ADDR7_BIT, 0x50, 2, 0x120, &value), IXO_SEEPROM_OK);
    EXPECT_EQ(value, 0x5A);
}

TEST_F(SeepromStub, RefusesBadAddressTypesAndAbsentDevices)
{
    UINT8 value = 0;
    EXPECT_EQ(ixoSEEPROMWriteByteEx(2, 0x50, 1, 0, 1), IXO_SEEPROM_FAILED);
    EXPECT_EQ(ixoSEEPROMReadByteEx(-1, 0x50, 1, 0, &value), IXO_SEEPROM_FAILED);
    EXPECT_EQ(ixoSEEPROMReadByteEx(SEEPROM_ADDR7_BIT, 0x10, 1, 0, &value), IXO_SEEPROM_FAILED);
    testconsole::consoleOf(
        [&] { EXPECT_EQ(ixoSEEPROMTransfer(1, SEEPROM_ADDR7_BIT, 0x02, 0, 0, &value, 1), IXO_SEEPROM_FAILED); });
}

// A whole-part offset of 256 must not land on offset 0.
TEST_F(SeepromStub, LineAtOffset256UsesATwoByteOffset)
{
    UINT8 marker = 0x77;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(log = testconsole::consoleOf([&] {
                                ASSERT_EQ(ixoSEEPROMSendLine(1, SEEPROM_ADDR7_BIT, 0x50, 256, &marker, 1),
                                          IXO_SEEPROM_OK);
                            }));
    EXPECT_NE(log.find("Offset > 256 = 0x1"), std::string::npos) << log;
    UINT8 atZero = 0;
    UINT8 at256 = 0;
    ASSERT_EQ(ixoSEEPROMReadByteEx(SEEPROM_ADDR7_BIT, 0x50, 2, 0, &atZero), IXO_SEEPROM_OK);
    ASSERT_EQ(ixoSEEPROMReadByteEx(SEEPROM_ADDR7_BIT, 0x50, 2, 256, &at256), IXO_SEEPROM_OK);
    EXPECT_EQ(at256, 0x77);
    EXPECT_NE(atZero, 0x77);
}

} // namespace
