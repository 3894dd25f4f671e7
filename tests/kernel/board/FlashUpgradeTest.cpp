/*
 * Runs the flash upgrade driver on a board without NOR flash, so the flash layout can't be read
 * and the device refuses to open. The driver is installed once for the suite; the tests then open
 * its device or call the image routines directly, and judge them by return value and captured
 * console text. The signature test needs no flash, as it works on a header built in memory.
 */
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/flashUpgrade.h"
#include "platform/vx/ioLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/TestTask.h"

namespace {

constexpr const char* kNoNorFlash =
    "Failed to get flash layout...this is expected for Castellandro, which does not have NOR Flash.\n";

class FlashUpgrade : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string out = testconsole::consoleOf([&] { EXPECT_EQ(flUpgradeInstall(0), 0); });
        EXPECT_NE(out.find("<<<<Flash Upgrade Driver - version 1.0 - installed.\n"), std::string::npos) << out;
    }

    // What opening the device printed; the descriptor in `fd`.
    static std::string openDevice(int& fd)
    {
        return testconsole::consoleOf([&] { fd = vx::open("fl0", O_RDWR, 0); });
    }
};

TEST_F(FlashUpgrade, DeviceRefusesToOpenWithoutNorFlashAndStaysFreeForTheNextOpener)
{
    // Both descriptors start at 0, so a negative value can only have come from the open itself.
    int fd = 0;
    std::string first = openDevice(fd);
    EXPECT_LT(fd, 0);
    EXPECT_NE(first.find(kNoNorFlash), std::string::npos) << first;
    EXPECT_EQ(first.find("Flash upgrade is going on"), std::string::npos);

    // Another task finds the device free: the failed open gave its mutex back.
    int secondFd = 0;
    // secondFd is read as soon as consoleOf returns, so the other task must have finished by the
    // time `other` goes out of scope.
    std::string second = testconsole::consoleOf(
        [&] { test::TestTask other("tFlOpen", 100, [&] { secondFd = vx::open("fl0", O_RDWR, 0); }); });
    EXPECT_LT(secondFd, 0);
    EXPECT_NE(second.find(kNoNorFlash), std::string::npos) << second;
    EXPECT_EQ(second.find("Flash upgrade is going on"), std::string::npos) << second;
}

TEST_F(FlashUpgrade, ImageOperationsFailWithoutALayout)
{
    std::string out = testconsole::consoleOf([&] {
        EXPECT_EQ(flClearBootCount(1), -1);
        EXPECT_EQ(flImageValid(2), -1);
        EXPECT_EQ(flInvalidateImage(2), -1);
        EXPECT_EQ(flDecideOnDupImage(), -1);
        EXPECT_EQ(flDupImage(), -1);
        UINT8 header[sizeof(QV_IMAGE_H)] = {};
        EXPECT_EQ(flashCheckHeader(header, sizeof(header)), -1);
    });
    EXPECT_NE(out.find(kNoNorFlash), std::string::npos);
    // The decision routine ran above and failed; a failed decision must leave duplication switched
    // off.
    EXPECT_EQ(gDupImage, 0);
    EXPECT_FALSE(FlashImageDuplicationEnabled());
}

TEST_F(FlashUpgrade, SignatureIsTheKeyedXorOfCrcLengthAndVersion)
{
    QV_IMAGE_H header{};
    header.imageCrc32.set(0x11223344);
    header.imageLength.set(0x00100000);
    header.imageVersion.set(0x00030001);
    zelko::abi::Be32 word{};
    // The three header fields combine to 0x11223344 ^ 0x00100000 ^ 0x00030001 = 0x11313345, which
    // is then XORed with the key. Only the first four digest bytes are filled, in big-endian
    // order.
    word.set(kImageKeyDefault ^ 0x11223344 ^ 0x00100000 ^ 0x00030001);
    memcpy(header.digest, &word, sizeof(word));
    testconsole::consoleOf([&] {
        EXPECT_EQ(flashCheckSignature(&header), 1);
        imageKey[0] = 0x12345678;
        EXPECT_EQ(flashCheckSignature(&header), 0) << "the key is a setting";
        // The key is a global, so it is put back for later callers, and so that the last check
        // fails because of the changed length alone.
        imageKey[0] = kImageKeyDefault;
        header.imageLength.set(0x00100001);
        EXPECT_EQ(flashCheckSignature(&header), 0);
    });
}

} // namespace
