// The pack manager's disk test commands on the booted default unit: the
// seek test of a bay's disk, and the stress command's refusal of lines it
// cannot run (sizes of nothing, of more than a transfer, of more than a
// disk holds).
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class DiskQualificationSystem : public teststate::TempFolderTest {};

// Each a line of its own: other threads' traces may come between the lines
// of a reply, and the console's echo of a command may be cut by the shell's
// answer to the line before, so the event log's echo anchors each reply.
constexpr const char* kStressSyntax =
    "Syntax: stressDisks <duration in minutes> [<serial|parallel|flush:flush-rate> <I/O size in sectors> "
    "<read percentage> [<list of disks>]]\n";
constexpr const char* kStressWarning =
    "                    WARNING: PERFORMING WRITES MAY CORRUPT THE DISK PACK AND REQUIRE A CLEARDISK\n";

TEST_F(DiskQualificationSystem, SeekTestMeasuresABaysDiskAndRefusesASlotPastTheLast)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    for (const char* line : {"ixo seekTest 6", "ixo seekTest", "ixo seekTest 1 2", "ixo seekTest x"}) {
        unit.type(line);
        ASSERT_TRUE(unit.expectInOrder({"executing command 'seekTest", "Usage: ixo seekTest <slot number>\n"}, &why))
            << line << why;
    }
    unit.type("ixo seekTest 1");
    ASSERT_TRUE(unit.expectInOrder({"executing command 'seekTest 1 '", "DPM: Disk 1 seek time average = "}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

TEST_F(DiskQualificationSystem, StressDisksRefusesSizesItCannotRunWithItsSyntax)
{
    Appliance unit(root() + "/unit");
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    // Each would divide by zero, wrap the window's size or draw LBAs past
    // the disk's end; a refused line never warns of writes nor counts down.
    for (const char* line : {"ixo stressDisks", "ixo stressDisks 1 parallel", "ixo stressDisks 1 parallel 8",
                             "ixo stressDisks 1 parallel 0 50", "ixo stressDisks 1 parallel 8388608 50",
                             "ixo stressDisks 1 parallel 4294967295 100", "ixo stressDisks 1 parallel x 50"}) {
        unit.type(line);
        ASSERT_TRUE(unit.expectInOrder({"executing command 'stressDisks", kStressSyntax, kStressWarning}, &why))
            << line << why;
    }
    unit.type("ixo seekTest 0");
    ASSERT_TRUE(unit.expectInOrder({"DPM: Disk 0 seek time average = "}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    EXPECT_EQ(unit.console().find("WRITES WILL BE PERFORMED"), std::string::npos);
}

} // namespace
