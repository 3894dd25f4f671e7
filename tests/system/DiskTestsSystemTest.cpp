// The disk tests typed on the kernel shell of the booted appliance, over
// the real AHCI controllers: the UNMAP/TRIM check on the SSD of the first
// controller and the drive record of a slot of the second. A process image
// stands in for the disk manager and acknowledges the insertions.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "platform/board/sataDiskIdentity.h"

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/DiskUnitTest.h"
#include "tools/zelko/StateFolder.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

using DiskTestsSystem = systemtest::DiskUnitTest;

// Slot 3 holds the default folder's SSD, on the first AHCI controller;
// slot 1 a rotating drive on the second.
TEST_F(DiskTestsSystem, TrimWorksOnTheAhciSsdAndTheDriveRecordShows)
{
    startWith("load^0^1^3");
    Appliance unit(state().string(), 10);
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Found and enumerated ", "image: ready=1"}, &why)) << why;

    unit.type("diskTestUnmapTrim 3, 0, 0");
    ASSERT_TRUE(unit.expectInOrder({"diskTestUnmapTrim: Testing UNMAP/TRIM on slot 3   capable: 0x"}, &why)) << why;
    const size_t trimStart = unit.lastFound();
    for (int pass = 0; pass < 11; ++pass) {
        ASSERT_TRUE(unit.expectInOrder({"Reading back after free\n", "UNMAP/TRIM Works!!!!\n"}, &why)) << why;
    }
    unit.type("driveConfigShow 1");
    ASSERT_TRUE(unit.expectInOrder({"device:              /sata01\n", "okLba48:             0x1\n",
                                    "state:               0x1\n",
                                    "serialNumber:        ", "rotationRate:        ", "numLbas:             "},
                                   &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0);
    const std::string console = unit.console().substr(trimStart);
    EXPECT_EQ(countOf(console, "UNMAP/TRIM Works!!!!"), 11u);
    EXPECT_EQ(countOf(console, "UNMAP/TRIM Fails!!!!"), 0u);
}

// Both tables of a profile of the SSD slot, with rates measured by the
// AHCI driver's turn-time hooks; a small disk keeps the run short.
TEST_F(DiskTestsSystem, ProfileOfASmallAhciSsdPrintsBothTablesWithRates)
{
    diskOf(3, "ssd", 16ull << 20);
    startWith("load^0^3");
    Appliance unit(state().string(), 10);
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Found and enumerated ", "image: ready=1"}, &why)) << why;
    unit.type("disk2Profile 3, 1");
    ASSERT_TRUE(
        unit.expectInOrder({"Drive test is Read ", "Average move/LBAs", "Drive test is Write ", "Average move/LBAs"},
                           &why, std::chrono::seconds(400)))
        << why;
    const size_t tables = unit.lastFound();
    ASSERT_TRUE(unit.expectInOrder({"   11       Write           1  "}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0);
    // Every row's rate: a size of 1 block runs far more than 0 requests a second.
    const std::string console = unit.console();
    const std::pair<const char*, size_t> rows[] = {{"   11        Read           1  ", 0},
                                                   {"   11       Write           1  ", tables}};
    for (const auto& [row, from] : rows) {
        size_t at = console.find(row, from);
        ASSERT_NE(at, std::string::npos) << row;
        unsigned long rate = std::stoul(console.substr(at + strlen(row)));
        EXPECT_GT(rate, 0ul) << console.substr(at, 120);
    }
}

} // namespace
