// The pack manager's DIS commands on the booted default unit, whose blank
// disks form a pack at the first start: each command registered once, and
// disDump showing the record the pack wrote at the start of a disk.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;

class DisCommandsSystem : public teststate::TempFolderTest {};

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(DisCommandsSystem, TheCommandsAreRegisteredOnceAndDisDumpReadsThePacksRecord)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder(
        {"DPM::doColdStart: COMMITTING TO LOAD disk pack 0x", "Notifying SPMM of system initialization"}, &why))
        << why;
    unit.type("ixo help");
    ASSERT_TRUE(
        unit.expectInOrder({"Executing command 'help' @ ", "Commands defined:\n", "End of command list\n"}, &why))
        << why;
    const std::string console = unit.console();
    const std::string help = console.substr(console.rfind("Commands defined:\n"));
    for (const char* command : {"disDump : ", "wipeDisk : ", "seekTest : ", "stressDisks : "}) {
        EXPECT_EQ(countOf(help, std::string("\n") + command), 1u) << command << help;
    }
    unit.type("ixo disDump 0 0 1");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'disDump' @ ", "Dumping 1 DIS records from 0 on disk 0\n",
                                    "DIS at LBA = 0 (offset 0) :\n", "sig0           : 0xfeedbeef\n",
                                    "layout         : 0/37\n", "Logical Disk #0, slot #99\n",
                                    "sig1           : 0xdeadc01d\n", "Expunge reason : NOT EXPUNGED\n"},
                                   &why))
        << why;
    unit.type("ixo wipeDisk 6");
    ASSERT_TRUE(unit.expectInOrder({"wipeDisk: this platform has 6 slots, 6 is too high\n"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
