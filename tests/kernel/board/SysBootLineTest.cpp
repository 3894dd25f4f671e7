#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/board/sysBootLine.h"
#include "platform/board/boardDescription.h"
#include "platform/board/spiFlash.h"
#include "platform/vx/bootLib.h"
#include "platform/vx/sysLib.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

using testconsole::consoleOf;

namespace {

class SysBootLine : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        ASSERT_EQ(vx::mvSFlashInit(sysSFlashInfo()), MV_OK);
    }

    std::vector<char> line = std::vector<char>(600, '\0');
};

TEST_F(SysBootLine, WrittenLineReadsBackTerminated)
{
    char text[] = "neta(0,0)host:VxWorks.st e=10.0.0.2 s=/bd0/startup#/bd0/runixo.vxe";
    int length = static_cast<int>(strlen(text));
    ASSERT_EQ(sysNvRamSet(text, length, 0), OK);
    memset(line.data(), 'x', line.size());
    ASSERT_EQ(sysNvRamGet(line.data(), length, 0), OK);
    EXPECT_STREQ(line.data(), text);

    // The fields the kernel reads come out of the line as written.
    vx::BOOT_PARAMS params;
    ASSERT_EQ(*vx::bootStringToStruct(line.data(), &params), '\0');
    EXPECT_STREQ(params.ead, "10.0.0.2");
    EXPECT_STREQ(vx::bootRtpListGet(&params), "/bd0/runixo.vxe");
}

TEST_F(SysBootLine, AcceptsTheWhole256BytesAndNoMore)
{
    std::vector<char> full(257, 'b');
    full[256] = '\0';
    EXPECT_EQ(sysNvRamSet(full.data(), 256, 0), OK);
    EXPECT_EQ(sysNvRamGet(line.data(), 256, 0), OK);
    EXPECT_EQ(strlen(line.data()), 256u);
    EXPECT_EQ(consoleOf([&] { EXPECT_EQ(sysNvRamGet(line.data(), 257, 0), ERROR); }),
              "sysNvRamGet Failed Parameter checking.(offset=0,strLen=257)\n");
    EXPECT_EQ(consoleOf([&] { EXPECT_EQ(sysNvRamSet(full.data(), 200, 57), ERROR); }),
              "sysNvRamSet Failed Parameter checking.(offset=57,strLen=200)\n");
    EXPECT_EQ(consoleOf([&] { EXPECT_EQ(sysNvRamGet(line.data(), 4, -1), ERROR); }),
              "sysNvRamGet Failed Parameter checking.(offset=-1,strLen=4)\n");
}

TEST_F(SysBootLine, WriteAtAnOffsetKeepsTheRestOfTheLine)
{
    char first[] = "0123456789";
    ASSERT_EQ(sysNvRamSet(first, 10, 0), OK);
    char patch[] = "ab";
    ASSERT_EQ(sysNvRamSet(patch, 2, 4), OK);
    ASSERT_EQ(sysNvRamGet(line.data(), 10, 0), OK);
    EXPECT_STREQ(line.data(), "0123ab6789");
}

TEST_F(SysBootLine, ErasedFlashBecomesAnEmptyLine)
{
    // A new flash is erased: the first read gives 0xFF bytes, not a line.
    ASSERT_EQ(sysNvRamGet(line.data(), 4, 0), OK);
    EXPECT_EQ(static_cast<UINT8>(line[0]), 0xFF);
    flashBootSectorInit();
    EXPECT_EQ(consoleOf([&] { EXPECT_EQ(sysNvRamGet(line.data(), 255, 0), ERROR); }),
              "sysNvRamGet: read boot line from SPI flash error.\n");

    // A line that is there stays.
    char text[] = "neta(0,0)host:f";
    ASSERT_EQ(sysNvRamSet(text, 15, 0), OK);
    flashBootSectorInit();
    ASSERT_EQ(sysNvRamGet(line.data(), 15, 0), OK);
    EXPECT_STREQ(line.data(), text);
}

TEST_F(SysBootLine, CopyAsideAndBack)
{
    char* ram = vx::sysBootLine();
    snprintf(ram, vx::kSysBootLineBytes, "%s", "neta(0,0)host:first");
    bootlineCopyGrab();
    snprintf(ram, vx::kSysBootLineBytes, "%s", "changed");
    bootlineCopyRestore();
    EXPECT_STREQ(ram, "neta(0,0)host:first");
    ram[0] = '\0';
}

TEST(SysBootLineDefault, ParsesIntoItsFields)
{
    vx::BOOT_PARAMS params;
    const char* line = sysDefaultBootLine();
    ASSERT_EQ(*vx::bootStringToStruct(line, &params), '\0') << line;
    EXPECT_STREQ(params.bootDev, "neta");
    EXPECT_EQ(params.unitNum, 0);
    EXPECT_STREQ(params.hostName, "host");
    EXPECT_STREQ(params.bootFile, "VxWorks.st");
    EXPECT_STREQ(params.had, kDefaultBootHostAddress);
    EXPECT_EQ(std::string(params.ead), std::string(kDefaultBootTargetAddress) + ":ffffff00");
    EXPECT_STREQ(params.usr, "anonymous");
    EXPECT_STREQ(params.passwd, vx::kDefaultBootPassword);
    EXPECT_EQ(params.flags, 0x6000);
}

TEST(SysBootLineDisplay, ShowsEveryFieldButThePassword)
{
    struct Case {
        const char* line;
        const char* shown;
    } cases[] = {
        {"neta(0,0)host:VxWorks.st u=anonymous pw=plinth f=0x6000",
         "neta(0,0)host:VxWorks.st u=anonymous pw=**** f=0x6000"},
        {"u=a pw=secret", "u=a pw=****"},
        {"pw=x o=SER-1;pw=kept", "pw=**** o=SER-1;pw=kept"},
        {"u=anonymous f=0x6000", "u=anonymous f=0x6000"},
    };
    for (const Case& c : cases) {
        char shown[vx::BOOT_LINE_SIZE + 1];
        sysBootLineForDisplay(c.line, shown, sizeof(shown));
        EXPECT_STREQ(shown, c.shown) << c.line;
    }
}

} // namespace
