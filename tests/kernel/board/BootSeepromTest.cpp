/*
 * Checks that a boot compares the register list in the serial EEPROM with the expected one,
 * rewrites it when it differs and then asks for a reboot. Each test runs the start-up pair of
 * calls while capturing the console, then inspects the text, the reboot flag and the raw EEPROM
 * image. The image file lives in the test's state folder, so its contents carry over from one
 * simulated boot to the next within a test.
 */
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/bootSeeprom.h"
#include "kernel/board/ixoRegisterSeeprom.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

class BootSeeprom : public teststate::TempStateFolderTest {
protected:
    // A boot's part: the EEPROM service starts with no regions, then the
    // list is checked. What it printed.
    static std::string boot()
    {
        // The order matters: bootSEEPROMInit needs a region from the service that
        // ixoSEEPROMSystemInit has just emptied.
        return testconsole::consoleOf([&] {
            ixoSEEPROMSystemInit();
            bootSEEPROMInit();
        });
    }

    std::string image() const { return teststate::hostRead(stateFolder() + "/seeprom.img"); }

    // The entry as the EEPROM holds it.
    static std::string stored(UINT32 address, UINT32 data)
    {
        // Address and data are each stored high byte first, so 0xD0040000 becomes D0 04 00 00
        // whatever the host's byte order.
        std::string bytes;
        for (UINT32 word : {address, data}) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                bytes += static_cast<char>(word >> shift);
            }
        }
        return bytes;
    }
};

TEST_F(BootSeeprom, BlankEepromGetsTheListAndTheNextBootLeavesItAlone)
{
    std::string first = boot();
    EXPECT_NE(first.find("Initialising boot SEEPROM handler\n"
                         "Checking boot register values in serialEEPROM ...\n"
                         "Rewriting boot register data to serialEEPROM...\n"
                         "reg addr: 0xD0040000\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("reg data: 0x01000608\nreg data: 0x01000608\n"), std::string::npos)
        << "the PCIe transport's version sits in bits 8-15";
    EXPECT_NE(first.find("Register Update Occurred - Please reboot system to load new boot registers\n"),
              std::string::npos);
    EXPECT_EQ(bootSEEPROMParams.rebootRequired, 1);

    std::string bytes = image();
    // Eight bytes per entry plus eight for the end marker; the substr calls below rely on this
    // length.
    ASSERT_GE(bytes.size(), 8 * kBootRegisterEntries + 8);
    EXPECT_EQ(bytes.substr(0, 8), stored(0xD0040000, kBootPcieDeviceVendorId));
    EXPECT_EQ(bytes.substr(8, 8), stored(0xD0040008, 0x01000608));
    // Offsets are eight times the entry's index: 32 is entry 4 and 96 is entry 12, with the end
    // marker following at 104.
    EXPECT_EQ(bytes.substr(32, 8), stored(0xD0041804, 1));
    EXPECT_EQ(bytes.substr(96, 8), stored(0xD0001400, 0x7200C400));
    EXPECT_EQ(bytes.substr(104, 8), std::string(8, '\xFF')) << "the end of the list";

    std::string second = boot();
    EXPECT_NE(second.find("Checking boot register values in serialEEPROM ...\n"), std::string::npos);
    EXPECT_EQ(second.find("Rewriting"), std::string::npos) << second;
    EXPECT_EQ(second.find("Register Update Occurred"), std::string::npos);
    EXPECT_EQ(bootSEEPROMParams.rebootRequired, 0);
    // An unchanged image shows that the second boot did not alter the list, beyond merely not
    // reporting a rewrite.
    EXPECT_EQ(image(), bytes);
}

TEST_F(BootSeeprom, OneChangedEntryRewritesTheList)
{
    boot();
    std::string bytes = image();
    // Entry 11 starts at byte 88, and its byte 7 is the lowest byte of the data word: 0x41 becomes
    // 0x40, a difference of a single bit.
    bytes[8 * 11 + 7] = '\x40'; // the MPP register's data
    teststate::hostWrite(stateFolder() + "/seeprom.img", bytes);

    std::string output = boot();
    EXPECT_NE(output.find("Register Update Occurred"), std::string::npos) << output;
    EXPECT_EQ(bootSEEPROMParams.rebootRequired, 1);
    EXPECT_EQ(image().substr(88, 8), stored(0xD0018010, 0x11111141));
}

TEST_F(BootSeeprom, NoRegionNoCheck)
{
    std::string output;
    // A fatal assertion inside the lambda returns only from the lambda, so this wrapper is what
    // stops the test itself.
    ASSERT_NO_FATAL_FAILURE(output = testconsole::consoleOf([] {
                                ixoSEEPROMSystemInit();
                                // Claiming this region first leaves bootSEEPROMInit unable to
                                // create its own, and it must then give up before the check.
                                ASSERT_EQ(SEEPROMRegionAllocate(0, 100, 16), 1u);
                                bootSEEPROMInit();
                            }));
    EXPECT_NE(output.find("Can not create boot ROM Register Region\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Checking"), std::string::npos);
}

} // namespace
