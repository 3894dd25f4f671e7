/*
 * Checks how the text of board.conf becomes a BoardDescription and how the registers and accessors
 * report it. Some tests hand text straight to boardConfParse, which takes the board and the
 * message buffer from the fixture. Others write board.conf into the state folder first, and only
 * then read a register, call an accessor or ask for boardDescription. The last test goes one step
 * further, from a configured slot name to a real file on the host, with links resolved.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "platform/board/boardDescription.h"
#include "platform/board/regBus.h"
#include "tests/support/BoardTestSupport.h"

namespace {

using vx::BoardDescription;

class BoardConf : public teststate::TempStateFolderTest {
protected:
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call can read it. Opening truncates, so a second call would replace the file.
    void writeConf(const std::string& text) { std::ofstream(stateFolder() + "/board.conf") << text; }

    // Makes `relative` inside the state folder.
    void makeFile(const std::string& relative)
    {
        // An ofstream does not create folders, so the parents come first: "disks/slot00.img" needs
        // "disks".
        std::filesystem::create_directories(std::filesystem::path(stateFolder() + "/" + relative).parent_path());
        std::ofstream(stateFolder() + "/" + relative) << "disk";
    }

    BoardDescription board{};
    // Carries errors when a parse fails and warnings when it succeeds, so the tests check the
    // returned status and this text separately.
    char message[1024] = {};
};

TEST_F(BoardConf, FirstUseWritesTheDefaultBoard)
{
    // No board.conf has been written at this point, so the load itself has to produce the file,
    // and the empty message shows that this is not treated as a problem.
    ASSERT_EQ(vx::boardConfLoad(&board, message, sizeof(message)), OK) << message;
    EXPECT_STREQ(message, "");
    EXPECT_TRUE(std::filesystem::exists(stateFolder() + "/board.conf"));
    EXPECT_EQ(board.hwRevision, vx::kDefaultHwRevision);
    EXPECT_TRUE(board.batteryPresent);
    EXPECT_EQ(board.usbRevision, 0xAB);
    EXPECT_EQ(board.usbVendorId, vx::kDefaultUsbVendorId);
    for (int slot = 0; slot < 6; ++slot) {
        char expected[32];
        // Two digits with a leading zero: slot 3 gives "disks/slot03.img". Only slots 0 to 5 get a
        // default image; from the next one on, an empty string means no image.
        snprintf(expected, sizeof(expected), "disks/slot%02d.img", slot);
        EXPECT_STREQ(board.slotImage[slot], expected);
    }
    EXPECT_STREQ(board.slotImage[6], "");

    // The default revision identifies the 5-slot board: board type field 0,
    // stuffing above 2 and spin above 1.
    UINT16 r = board.hwRevision;
    // Each field is three bits wide: board type in bits 9 to 11, stuffing in bits 0 to 2, spin in
    // bits 3 to 5.
    EXPECT_EQ((r >> 9) & 7, 0);
    EXPECT_GT(r & 7, 2);
    EXPECT_GT((r >> 3) & 7, 1);
}

TEST_F(BoardConf, ConfiguredRevisionReadsBackThroughTheRegister)
{
    writeConf("hwRevision = 0x0245\nbattery = absent\n");
    EXPECT_EQ(vx::read16(vx::kHwRevisionRegister), 0x0245);
    // The wider read gives the same number with the upper half zero.
    EXPECT_EQ(vx::read32(vx::kHwRevisionRegister), 0x0245u);
    vx::write16(vx::kHwRevisionRegister, 0x1111);
    EXPECT_EQ(vx::read16(vx::kHwRevisionRegister), 0x0245) << "read-only";
    EXPECT_FALSE(vx::boardBatteryPresent());
}

TEST_F(BoardConf, TheUsbControllersRevisionAndVendorIdAreSettings)
{
    // 0xAA differs from the default 0xAB, so the check can pass only if the file was used.
    writeConf("usbRevision = 0xAA\nusbVendorId = 0x0BDA\n");
    EXPECT_EQ(vx::boardUsbRevision(), 0xAA);
    EXPECT_EQ(vx::boardUsbVendorId(), 0x0BDA);
}

TEST_F(BoardConf, TheUsbVendorIdIsASixteenBitSetting)
{
    // 0xABCD has bit 15 set, so it would come back negative through a signed 16-bit type. 0x10000
    // is one past the largest 16-bit value and has to be refused, since cutting it to 16 bits
    // would silently give 0.
    writeConf("usbVendorId = 0xABCD\n");
    EXPECT_EQ(vx::boardUsbVendorId(), 0xABCD);
    EXPECT_NE(vx::boardConfParse("usbVendorId = 0x10000\n", &board, message, sizeof(message)), OK);
    EXPECT_NE(std::string(message).find("bad value \"0x10000\" for usbVendorId"), std::string::npos) << message;
}

TEST_F(BoardConf, ParsesCommentsBlanksAndSpacingAndReportsUnknownAndRepeatedKeys)
{
    const char* text = "# a comment\n"
                       "\n"
                       "  hwRevision=1234  \r\n"
                       "fan = fast\n"
                       "battery\t=\tabsent\n"
                       "slot07 = disks/extra.img\n"
                       "slot00 = none\n"
                       "hwRevision = 0x10\n";
    // Unknown and repeated keys are only warnings: the parse still returns OK and applies the
    // rest.
    ASSERT_EQ(vx::boardConfParse(text, &board, message, sizeof(message)), OK) << message;
    EXPECT_EQ(board.hwRevision, 0x10);
    EXPECT_FALSE(board.batteryPresent);
    EXPECT_STREQ(board.slotImage[7], "disks/extra.img");
    // The word "none" is stored as an empty string, which replaces the default image name of slot
    // 0.
    EXPECT_STREQ(board.slotImage[0], "");
    EXPECT_STREQ(board.bootPassword, "plinth") << "an absent key keeps its default";
    std::string report = message;
    EXPECT_NE(report.find("board.conf line 4: unknown key \"fan\""), std::string::npos) << report;
    EXPECT_NE(report.find("line 8: hwRevision given again"), std::string::npos) << report;

    // Reading the base from the prefix, as strtol does with base 0, would turn "0100" into 64.
    ASSERT_EQ(vx::boardConfParse("hwRevision = 0100\n", &board, message, sizeof(message)), OK);
    EXPECT_EQ(board.hwRevision, 100) << "a leading zero is not octal";
}

TEST_F(BoardConf, BadValuesAreRejectedWithTheLineAndTheReason)
{
    // `expected` is a fragment to be found anywhere in the message, so a row may include the line
    // number or leave it out. The bootPassword rows expect a message without the value, unlike the
    // numeric rows. "disks/../../x.img" climbs out only after entering a folder, and
    // "/dev/../etc/passwd" starts with /dev/ yet leaves it, so looking at the start of a path is
    // not enough.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"hwRevision = 0x10000\n", "line 1: bad value \"0x10000\" for hwRevision"},
        {"hwRevision = -1\n", "bad value \"-1\" for hwRevision"},
        {"hwRevision = 12ab\n", "bad value \"12ab\" for hwRevision"},
        {"hwRevision =\n", "bad value \"\" for hwRevision"},
        {"hwRevision = 0x\n", "bad value \"0x\" for hwRevision"},
        {"battery = yes\n", "bad value \"yes\" for battery: expected present or absent"},
        {"usbRevision = 0x100\n", "bad value \"0x100\" for usbRevision: expected a number from 0 to 0xFF"},
        {"usbVendorId = 0x10000\n", "bad value \"0x10000\" for usbVendorId"},
        {"bootPassword = two words\n", "bad value for bootPassword"},
        {"bootPassword =\n", "bad value for bootPassword"},
        {"bootPassword = 0123456789012345678901234567890123\n", "bad value for bootPassword"},
        {"\nslot01 = ../outside.img\n", "line 2: bad value \"../outside.img\" for slot01"},
        {"slot01 = disks/../../x.img\n", "for slot01"},
        {"slot02 = /etc/passwd\n", "for slot02"},
        {"slot03 = /dev/../etc/passwd\n", "for slot03"},
        {"just words\n", "line 1: \"just words\" is not a key = value line"},
        {"= 5\n", "is not a key = value line"},
    };
    for (const Case& c : cases) {
        // The board is set afresh for each row, so a change made by one row cannot carry over into
        // the check of the next. 0x4242 is a marker that none of the rows contains.
        BoardDescription untouched{};
        untouched.hwRevision = 0x4242;
        board = untouched;
        EXPECT_EQ(vx::boardConfParse(c.text, &board, message, sizeof(message)), ERROR) << c.text;
        EXPECT_NE(std::string(message).find(c.expected), std::string::npos) << c.text << " gave: " << message;
        EXPECT_EQ(board.hwRevision, 0x4242) << "a rejected file changes nothing";
    }
}

TEST_F(BoardConf, KeysLeftOutKeepTheirDefaultsAndSlotsBeyondTheBoardAreUnknown)
{
    // Slot numbers run from 0 to 15. One past the end is reported like any other unknown key and
    // does not fail the parse.
    ASSERT_EQ(vx::boardConfParse("slot15 = a.img\nslot16 = b.img\n", &board, message, sizeof(message)), OK);
    EXPECT_EQ(board.hwRevision, vx::kDefaultHwRevision);
    EXPECT_TRUE(board.batteryPresent);
    EXPECT_STREQ(board.slotImage[15], "a.img");
    EXPECT_NE(std::string(message).find("unknown key \"slot16\""), std::string::npos) << message;
}

TEST_F(BoardConf, AnUnreadableFileFallsBackToTheDefaultBoard)
{
    writeConf("hwRevision = lots\n");
    // Capturing has to start before the call, because the report is printed while the description
    // is being loaded. The call returns a reference and no status, so standard error is where the
    // failure shows.
    testing::internal::CaptureStderr();
    const BoardDescription& d = vx::boardDescription();
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.hwRevision, vx::kDefaultHwRevision);
    EXPECT_NE(report.find("bad value \"lots\" for hwRevision"), std::string::npos) << report;
    EXPECT_NE(report.find("using the default board"), std::string::npos) << report;
}

TEST_F(BoardConf, SlotImagePathsStayInsideTheStateFolder)
{
    // One slot for each outcome: a plain file, a missing file, a link leading out, a link staying
    // inside, and a device that is not a disk.
    writeConf("slot00 = disks/slot00.img\n"
              "slot01 = disks/missing.img\n"
              "slot02 = disks/link.img\n"
              "slot03 = disks/inner.img\n"
              "slot04 = /dev/null\n");
    makeFile("disks/slot00.img");
    // The name is the state folder's own path with a suffix, so it begins with the same
    // characters. A check that compared only the leading text of the paths would wrongly take this
    // file as inside.
    std::filesystem::path outside = stateFolder() + "-outside.img";
    std::ofstream(outside.string()) << "x";
    std::filesystem::create_symlink(outside, stateFolder() + "/disks/link.img");
    // A relative link target is resolved from the folder holding the link, so this one leads to
    // disks/slot00.img.
    std::filesystem::create_symlink("slot00.img", stateFolder() + "/disks/inner.img");

    char path[512];
    ASSERT_EQ(vx::boardSlotImagePath(0, path, sizeof(path)), OK);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical(stateFolder() + "/disks/slot00.img"));
    EXPECT_EQ(vx::boardSlotImagePath(1, path, sizeof(path)), ERROR) << "no file: an empty bay";
    // The captured text is dropped below; this only keeps any complaints about slots 2 and 4 out
    // of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vx::boardSlotImagePath(2, path, sizeof(path)), ERROR) << "a link out of the state folder";
    // /dev/null is a character device: the name is accepted in board.conf, and the refusal comes
    // when the path is asked for.
    EXPECT_EQ(vx::boardSlotImagePath(4, path, sizeof(path)), ERROR) << "not a block device";
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(vx::boardSlotImagePath(3, path, sizeof(path)), OK) << "a link within the folder";
    // The path handed back is the link's target, not the name of the link.
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::canonical(stateFolder() + "/disks/slot00.img"));
    EXPECT_EQ(vx::boardSlotImagePath(5, path, sizeof(path)), ERROR) << "nothing configured";
    // The first index past the end of the slots.
    EXPECT_EQ(vx::boardSlotImagePath(vx::kBoardMaxSlots, path, sizeof(path)), ERROR);
    // This file lies beside the state folder, so removing that folder would not remove it.
    std::filesystem::remove(outside);
}

} // namespace
