// The error policy's limits on the booted default unit: media errors that a
// member's disk model reports on reads through the disk manager ("ixo
// disDump"), in distinct regions within the hour, expunge the member once
// there are ten; its three records on the image then carry the mark and
// the reason, and put back it is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

// A fresh unit's logical disk n sits in slot n.
constexpr unsigned kSlot = 3;
// Blocks this far apart lie in different regions; a multiple of 8, so that
// disDump's block read starts at it.
constexpr uint64_t kRegionsApart = 1000000;
constexpr unsigned kRateCount = 10;

class ErrorLimitsSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// The serial number of the disk in the slot, as the disk model shows it.
std::string serialOf(Appliance& unit, unsigned slot)
{
    std::string why;
    unit.type("sataDisk " + std::to_string(slot) + " show");
    const std::string shown = "sataDisk: slot 0" + std::to_string(slot) + ": ";
    EXPECT_TRUE(unit.expectInOrder({shown.c_str(), " firmware "}, &why)) << why;
    const std::string console = unit.console();
    const size_t serial = console.find(" serial ", console.rfind(shown)) + 8;
    return console.substr(serial, console.find(' ', serial) - serial);
}

// The console echoes a record as it is posted, before the record joins
// the log: a log read after the echo need not be typed again and again,
// each time printing the whole log.
void expectEcho(Appliance& unit, const std::string& record)
{
    std::string why;
    EXPECT_TRUE(unit.expectInOrder({record.c_str()}, &why)) << why;
}

// A media error at the block, then a read of it through the disk manager.
void failRead(Appliance& unit, uint64_t lba)
{
    const std::string block = std::to_string(lba);
    unit.type("sataDisk " + std::to_string(kSlot) + " mediaerror " + block + " " + block);
    unit.type("ixo disDump " + std::to_string(kSlot) + " " + block + " 1");
    std::string why;
    EXPECT_TRUE(unit.expectInOrder({"DPM::disDump: read error = "}, &why)) << why;
}

TEST_F(ErrorLimitsSystem, HardErrorsInTenRegionsWithinTheHourExpungeTheMember)
{
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(
        unit.expectInOrder({"DPM::doColdStart: COMMITTING TO LOAD disk pack 0x", systemtest::kStartupEnd}, &why))
        << why;
    const std::string serial = serialOf(unit, kSlot);
    ASSERT_FALSE(serial.empty());

    for (unsigned n = 1; n < kRateCount; ++n) {
        failRead(unit, n * kRegionsApart);
    }
    // Nine distinct regions counted, and the disk stays in the pack.
    const std::string nine =
        "  => slot                     : " + std::to_string(kSlot) + "\n  => block                    : 9";
    ASSERT_TRUE(unit.typeUntilReplyHolds(
        "ixo lockeddiags ErrorPolicy",
        {"These are the diags for the Error Policy Manager", "DiagnosticHandler function for ErrorPolicy ran in "},
        {nine.c_str(), "(list length = 9)"}, &why))
        << why;
    EXPECT_EQ(unit.console().find("DPM: Expunging LD #"), std::string::npos) << unit.console();

    failRead(unit, kRateCount * kRegionsApart);
    const std::string expunged =
        "DPM: Expunging LD #" + std::to_string(kSlot) + " in slot " + std::to_string(kSlot) + " [HARD ERROR RATE]";
    expectEcho(unit, expunged);
    const size_t expungeStarted = unit.lastFound();
    expectEcho(unit, "229:SERIAL_NUMBER=\"" + serial + "\"");
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo cachedlog", {"Executing command 'cachedlog' @ ", "] Diags-Collect: tt="},
                                         {"EPM: HARD RATE LIMIT on ", expunged.c_str()}, &why))
        << why;
    const std::string failed =
        "Drive in bay " + std::to_string(kSlot) + " with serial number " + serial + " has failed.";
    ASSERT_TRUE(unit.typeUntilReplyHolds(
        "ixo cacheduserlog", {"Executing command 'cacheduserlog' @ ", "] Diags-Collect: tt="}, {failed.c_str()}, &why))
        << why;
    // Pulled and put back, it is refused by its own records, which now carry
    // the mark: the policy's may go. The records must be on the media first:
    // a pulled disk loses its write cache.
    const std::string slot = std::to_string(kSlot);
    unit.searchFrom(expungeStarted);
    expectEcho(unit, "SM: expunge physical disk " + slot + " (logical disk " + slot + ")");
    unit.type("ixo dm flush");
    ASSERT_TRUE(unit.expectInOrder({"Finished DiskManager::GetInstance().FlushAllDrives()"}, &why)) << why;
    unit.type("sataDisk " + slot + " pull");
    const std::string removal = "-------------- CALLING SYSTEM_REMOVE_DISK_EVENT for physical disk " + slot;
    ASSERT_TRUE(unit.expectInOrder({removal.c_str()}, &why)) << why;
    unit.type("sataDisk " + slot + " insert");
    const std::string refused = "DPM::hotPlug: Refusing EXPUNGED slot " + slot + " [HARD ERROR RATE]";
    const std::string complete = "EPM::tad: EXPUNGE COMPLETE ON SLOT " + slot + " CLEARING PERSISTENT FLAG";
    expectEcho(unit, complete);
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo cachedlog", {"Executing command 'cachedlog' @ ", "] Diags-Collect: tt="},
                                         {refused.c_str(), complete.c_str()}, &why))
        << why;
    unit.type("ixo dm flush");
    ASSERT_TRUE(unit.expectInOrder({"Finished DiskManager::GetInstance().FlushAllDrives()"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();

    for (const std::vector<uint8_t>& copy : packimages::copiesOn(state(), kSlot)) {
        EXPECT_EQ(packimages::le16(copy, 0x134), kSlot) << "the logical disk";
        EXPECT_NE(packimages::le32(copy, packimages::kLocalFlags) & packimages::kExpunged, 0u);
        EXPECT_EQ(packimages::le32(copy, 0x150), packimages::registerZeroCrc(copy.data() + 0x134, 0x150 - 0x134));
        EXPECT_EQ(packimages::textAt(copy, packimages::kExpungeReason, 32), "HARD ERROR RATE");
    }
}

} // namespace
