#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/serialNumber.h"
#include "platform/vx/sysLib.h"

namespace {

// The boot line in RAM as the test leaves it.
class SerialNumber : public ::testing::Test {
protected:
    void SetUp() override { mSaved = vx::sysBootLine(); }
    void TearDown() override { bootLine(mSaved); }
    static void bootLine(const std::string& text)
    {
        snprintf(vx::sysBootLine(), vx::BOOT_LINE_SIZE, "%s", text.c_str());
    }

    std::string mSaved;
};

TEST_F(SerialNumber, ComesFromTheOtherFieldsSerialEntryUpToItsEnd)
{
    struct Case {
        const char* bootLine;
        const char* serial;
    };
    const Case cases[] = {
        {"neta(0,0)host:vxWorks o=SER-ABC123;UBOOT-1", "ABC123"},
        {"neta(0,0)host:vxWorks o=UBOOT-1;SER-XY9", "XY9"},
        {"neta(0,0)host:vxWorks o=UBOOT-1", kDefaultSerial},
        {"neta(0,0)host:vxWorks", kDefaultSerial},
        {"", kDefaultSerial},
    };
    for (const Case& c : cases) {
        bootLine(c.bootLine);
        char serial[64];
        memset(serial, 'x', sizeof(serial));
        EXPECT_EQ(ixoReadSerial(serial, sizeof(serial)), 0);
        EXPECT_STREQ(serial, c.serial) << c.bootLine;
    }
    EXPECT_EQ(strlen(kDefaultSerial), 15u);
}

TEST_F(SerialNumber, IsCutToTheBuffer)
{
    bootLine("neta(0,0)host:vxWorks o=SER-ABCDEFGHIJ");
    char serial[5];
    EXPECT_EQ(ixoReadSerial(serial, sizeof(serial)), 0);
    EXPECT_STREQ(serial, "ABCD");
}

} // namespace
