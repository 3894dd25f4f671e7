#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardKernelInfo.h"
#include "platform/board/regBus.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/BoardTestSupport.h"

namespace {

std::string readInfoText(const char* key, UINT32 size)
{
    char text[65] = {};
    UINT32 length = size;
    if (kiRead(pKernelInfoObject, key, text, &length, FALSE) != OK) {
        return "<none>";
    }
    return std::string(text, strnlen(text, length));
}

// A fresh kernel on the board of ZELKO_STATE: who it finds.
int identityRole()
{
    if (koInit() != OK) {
        return 1;
    }
    UINT32 code = 0;
    UINT32 length = sizeof(code);
    EXPECT_EQ(kiRead(pKernelInfoObject, "/HW/BoardType", &code, &length, FALSE), OK);
    UINT32 slots[kDiskSlotTypeSlots] = {};
    UINT32 slotLength = sizeof(slots);
    EXPECT_EQ(kiRead(pKernelInfoObject, "/HW/GetDiskSlotType", slots, &slotLength, FALSE), OK);
    printf("\nIDENT type=%d rev=%s stuff=%s code=%u/%u project=%s product=%s only=%s vendor=%s slots=",
           getOXBoardType(), opRevName(getOXBoardVersionNumber()), opStuffDescr(getOXBoardStuffingNumber()), code,
           length, readInfoText("/HW/ProjectName", 32).c_str(), readInfoText("/HW/FullProductID", 32).c_str(),
           readInfoText("/HW/ProductID", 32).c_str(), readInfoText("/HW/VendorID", 32).c_str());
    for (UINT32 i = 0; i < slotLength / 4; ++i) {
        printf("%u", slots[i]);
    }
    printf(" debug=0x%x tolven=%d\n", getBoardDebugBits(), opTypeIsTolven());
    fflush(stdout); // the child ends with _exit
    return 0;
}
const boardtest::ChildRole identity("identity", identityRole);

// Reads the board, then reads the register again from another board.
int stashRole()
{
    int first = getOXBoardType();
    vx::PlatformConfig config = vx::platformConfig();
    config.stateDir = getenv("ZELKO_SECOND_STATE");
    vx::platformConfigSet(config);
    UINT32 cached = hwBoardType();
    hwRevStashErase();
    UINT32 again = hwBoardType();
    printf("\nSTASH first=%d cached=%u again=%u type=%d\n", first, cached, again, getOXBoardType());
    fflush(stdout);
    return 0;
}
const boardtest::ChildRole stash("stash", stashRole);

class BoardIdentity : public teststate::TempStateFolderTest {
protected:
    std::string boardWith(const std::string& folder, UINT16 revision)
    {
        std::filesystem::create_directories(folder);
        char line[64];
        snprintf(line, sizeof(line), "hwRevision = 0x%04X\n", revision);
        std::ofstream(folder + "/board.conf") << line;
        return folder;
    }

    // The child's output from the line beginning with `tag`.
    std::string run(const char* role, UINT16 revision, std::vector<std::string> environment = {})
    {
        environment.push_back("ZELKO_STATE=" + boardWith(stateFolder(), revision));
        std::string out = stateFolder() + "/out.txt";
        EXPECT_EQ(boardtest::runChild(role, environment, out.c_str()), 0);
        std::ifstream file(out);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static std::string lineOf(const std::string& text, const char* tag)
    {
        size_t at = text.find(tag);
        return at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
    }
};

TEST_F(BoardIdentity, EachRevisionRegisterGivesItsBoard)
{
    const struct {
        UINT16 revision;
        const char* identity;
    } boards[] = {
        // Type field 0 on the 5-slot board: stuffing above 2 with spin above 1, or stuffing from 5.
        {0x00D3, "type=9 rev=MP stuff=Stuff?? code=10/4 project=Tolven product=Zelko T2Y only=T2Y vendor=Zelko "
                 "slots=111113 debug=0x0 tolven=1"},
        {0x0005, "type=9 rev=EVT stuff=Stuff?? code=10/4 project=Tolven product=Zelko T2Y only=T2Y vendor=Zelko "
                 "slots=111113 debug=0x0 tolven=1"},
        {0x000B, "type=0 rev=EVT stuff=Stuff?? code=1/4 project=ParvoLine product=Zelko T2 only=T2 vendor=Zelko "
                 "slots=111113 debug=0x0 tolven=0"},
        {0x0012, "type=0 rev=EVT stuff=Stuff?? code=1/4 project=ParvoLine product=Zelko T2 only=T2 vendor=Zelko "
                 "slots=111113 debug=0x0 tolven=0"},
        {0x0241, "type=1 rev=DVT stuff=No EthDebug code=2/4 project=Durako product=Zelko Nubo only=Nubo "
                 "vendor=Zelko slots=111131 debug=0x0 tolven=0"},
        {0x0400, "type=2 rev=EVT stuff=EthDebug code=3/4 project=Glimmerto product=Zelko T3 only=T3 vendor=Zelko "
                 "slots=111113 debug=0x0 tolven=0"},
        {0xF680, "type=3 rev=MVT stuff=EthDebug code=4/4 project=Balosk product=Zelko R440k only=R440k "
                 "vendor=Zelko slots=111111 debug=0xf tolven=0"},
        {0x0800, "type=4 rev=EVT stuff=EthDebug code=5/4 project=Cindralo product=Zelko R440j only=R440j "
                 "vendor=Zelko slots=111111 debug=0x0 tolven=0"},
        {0x0A00, "type=5 rev=EVT stuff=EthDebug code=6/4 project=Mirosk product=Zelko Lyr3 only=Lyr3 vendor=Zelko "
                 "slots=111111 debug=0x0 tolven=0"},
        {0x0C00, "type=6 rev=EVT stuff=EthDebug code=7/4 project=Tul product=Zelko T1 only=T1 vendor=Zelko "
                 "slots=111111 debug=0x0 tolven=0"},
        {0x0FC0, "type=7 rev=Rev?? stuff=EthDebug code=8/4 project=Pixol product=Zelko W2 only=W2 vendor=Zelko "
                 "slots=111111 debug=0x0 tolven=0"},
    };
    for (const auto& board : boards) {
        std::string out = run("identity", board.revision);
        char banner[96];
        snprintf(banner, sizeof(banner), "\n\n=======================> HW Revision Register == 0x%08x\n\n",
                 board.revision);
        EXPECT_NE(out.find(banner), std::string::npos) << out;
        EXPECT_EQ(lineOf(out, "IDENT "), std::string("IDENT ") + board.identity)
            << "hwRevision 0x" << std::hex << board.revision;
    }
}

TEST_F(BoardIdentity, ErasedStashReadsTheRegisterAgainButTheTypeStays)
{
    std::string second = boardWith(stateFolder() + "/second", 0x0400);
    std::string out = run("stash", 0x0241, {"ZELKO_SECOND_STATE=" + second});
    EXPECT_EQ(lineOf(out, "STASH "), "STASH first=1 cached=1 again=2 type=1");
    EXPECT_NE(out.find("HW Revision Register == 0x00000241"), std::string::npos) << out;
    EXPECT_NE(out.find("HW Revision Register == 0x00000400"), std::string::npos) << out;
}

TEST(BoardTables, UnknownNumbersFallToTheOtherRows)
{
    for (int type : {-1, 13, 100}) {
        EXPECT_STREQ(opProjectName(type), "Unknown Project");
        EXPECT_STREQ(opProductName(type), "Unknown Zelko");
        EXPECT_STREQ(opProductOnlyName(type), "Incognito");
        EXPECT_STREQ(opVendorName(type), "Zelko (I guess!)");
    }
    EXPECT_STREQ(opProductName(ZELKO_FENN_O), "Zelko W6");
    EXPECT_STREQ(opProjectName(ZELKO_QUENTO), "Quento");
    EXPECT_STREQ(opRevName(OX_3_MP), "MP");
    EXPECT_STREQ(opRevName(4), "Rev??");
    EXPECT_STREQ(opStuffDescr(2), "Stuff??");
}

TEST(BoardTables, PlatformCodeIsTypePlusOneForKnownTypes)
{
    const UINT32 codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 14, 10, 14, 14, 14, 14};
    for (int type = 0; type < 14; ++type) {
        EXPECT_EQ(opPlatformCode(type), codes[type]) << "board type " << type;
    }
}

TEST(BoardTables, CpuRevisionFollowsTheSteppingBits)
{
    const UINT32 saved = vx::read32(kSocDeviceIdRegister);
    const struct {
        UINT32 reg;
        int revision;
    } rows[] = {{0x1, 1}, {0x5, 1}, {0x0, 2}, {0x2, 2}, {0x3, 2}};
    for (const auto& r : rows) {
        vx::write32(kSocDeviceIdRegister, r.reg);
        EXPECT_EQ(getCpuRevision(), r.revision) << r.reg;
    }
    vx::write32(kSocDeviceIdRegister, saved);
}

TEST(BoardTables, SlotTypeUpdaterRefusesAShortArea)
{
    UINT32 area[16] = {};
    UINT32 length = 20;
    EXPECT_EQ(getDiskSlotType(0, area, &length), -1);
    EXPECT_EQ(length, 20u);
}

TEST_F(BoardIdentity, ProductTextIsTerminatedInTheLastByteOfTheArea)
{
    char area[64];
    memset(area, '#', sizeof(area));
    UINT32 length = sizeof(area);
    ASSERT_EQ(getProductInfo(9, area, &length), 0);
    EXPECT_STREQ(area, "");
    EXPECT_EQ(length, 64u);
    memset(area, '#', sizeof(area));
    length = 4;
    ASSERT_EQ(getProductInfo(0, area, &length), 0);
    EXPECT_EQ(area[3], '\0');
    EXPECT_EQ(area[4], '#');
}

TEST(BoardTables, ExpanderAddresses)
{
    EXPECT_EQ(mvBoardRedGrnLedTwsiAddrGet(), 0x20);
    EXPECT_EQ(mvBoardBlueLedTwsiAddrGet(), 0x21);
    EXPECT_EQ(mvBoardDrivePwrTwsiAddrGet(), 0x23);
    EXPECT_EQ(mvBoardRedGrnLedTwsiAddrTypeGet() | mvBoardBlueLedTwsiAddrTypeGet() | mvBoardDrivePwrTwsiAddrTypeGet(),
              0);
}

} // namespace
