// The disk pack on the booted unit: a fresh state folder forms a pack of
// its blank disks, whose records this test decodes on the images itself
// after a flush; the next boot finds the same pack again.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using namespace packimages;
using systemtest::Appliance;
using systemtest::kStartupEnd;

constexpr unsigned kDefaultDisks = 4;

class DiskPackSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
    fs::path image(unsigned slot) const { return packimages::imagePath(state(), slot); }
};

TEST_F(DiskPackSystem, AFreshUnitFormsItsPackAndTheNextBootFindsItAgain)
{
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"DLBAT flushed", "DIS discovery complete", "Candidate pack chosen for load",
                                        "Creating ZoneZero", "Creating ZoneOne",
                                        "Resuming DiskPowerManager monitor thread", kStartupEnd},
                                       &why))
            << why;
        // Posted during the start-up, so in the log before the command runs.
        unit.type("ixo cachedlog");
        ASSERT_TRUE(unit.expectInOrder(
            {"Executing command 'cachedlog' @ ",
             "DPM::chooseCandidatePack: CREATING A NEW DISK PACK, cleardisk is false",
             "DPM: created new diskpack ID = 0x", "DPM::doColdStart: COMMITTING TO LOAD disk pack 0x",
             "DPM::doColdStart: ABSORBING the disk in slot 0", "DPM::doColdStart: ABSORBING the disk in slot 3"},
            &why))
            << why;
        ASSERT_TRUE(unit.typeUntilReplyHolds(
            "ixo cacheduserlog", {"Executing command 'cacheduserlog' @ ", "] Diags-Collect: tt="},
            {"Creating or recreating a new disk pack automatically.", "to the disk pack. Capacity: "}, &why))
            << why;
        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
        const std::string console = unit.console();
        EXPECT_EQ(console.find("DISK PACK FAILED TO LOAD!"), std::string::npos) << console;
        EXPECT_GE(countOf(console, "DPM::doColdStart: ABSORBING the disk in slot "), 2 * kDefaultDisks)
            << "posted and listed: " << console;
        // The message alone: another thread's output may come between a
        // listed entry's time and its text.
        EXPECT_GE(countOf(console, " to the disk pack. Capacity: "), kDefaultDisks) << console;
        EXPECT_EQ(countOf(console, "DPM::addLogicalDisk: Assigning LD #"), kDefaultDisks) << console;
        EXPECT_NE(console.find("to (size: 3.63TiB) slot 0 WWN=>"), std::string::npos) << console;
    }

    // Nothing fills the disks: only what the pack wrote takes host space.
    uint64_t hostBytes = 0;
    std::set<uint64_t> packIds;
    std::set<uint32_t> generations;
    std::set<uint16_t> lds;
    Copy first;
    for (unsigned slot = 0; slot < kDefaultDisks; ++slot) {
        struct stat info {};
        ASSERT_EQ(stat(image(slot).c_str(), &info), 0) << image(slot);
        hostBytes += uint64_t(info.st_blocks) * 512;
        const uint64_t sectors = uint64_t(info.st_size) / kSector;
        for (uint64_t place : copyPlaces(sectors)) {
            const Copy copy = decode(readImage(image(slot), place * kSector, 4096),
                                     "slot " + std::to_string(slot) + " sector " + std::to_string(place));
            packIds.insert(copy.packId);
            generations.insert(copy.generation);
            lds.insert(copy.ld);
            first = copy;
            for (uint32_t lba : copy.rmLba) {
                EXPECT_EQ(be32(readImage(image(slot), uint64_t(lba) * kSector, 4), 0), 0x524D4D44u)
                    << "RMMD at " << lba << " on slot " << slot;
            }
        }
    }
    EXPECT_LT(hostBytes, 1ull << 30);
    EXPECT_EQ(packIds.size(), 1u) << "one pack id on all twelve copies";
    EXPECT_EQ(generations.size(), 1u);
    EXPECT_EQ(lds, (std::set<uint16_t>{0, 1, 2, 3})) << "a logical disk per disk";
    // The three zone-table copies on three disks, each region starting with
    // its header ("Tabl", "Zone"). LD n sits in slot n on a fresh unit.
    std::set<uint32_t> zisDisks;
    for (const auto& location : first.zis) {
        const unsigned slot = location[0];
        zisDisks.insert(slot);
        const std::vector<uint8_t> header = readImage(image(slot), uint64_t(first.rmLba[0]) * kSector, 512);
        const uint64_t stride = be32(header, 0x0C) + header[0x78];
        const std::vector<uint8_t> zis = readImage(image(slot), location[1] * stride * kSector, 8);
        EXPECT_EQ(le32(zis, 0), 0x5461626Cu) << "zone table on LD " << slot << " region " << location[1];
        EXPECT_EQ(le32(zis, 4), 0x5A6F6E65u);
    }
    EXPECT_EQ(zisDisks.size(), 3u);

    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"READ-ONLY load complete", "LD critical check complete",
                                     "Resuming DiskPowerManager monitor thread", kStartupEnd},
                                    &why))
        << why;
    std::ostringstream committed;
    committed << std::hex << "DPM::doColdStart: COMMITTING TO LOAD disk pack 0x" << uint32_t(first.packId >> 32)
              << uint32_t(first.packId) << "/0x" << first.generation;
    again.type("ixo cachedlog");
    ASSERT_TRUE(again.expectInOrder({"Executing command 'cachedlog' @ ", committed.str().c_str()}, &why)) << why;
    ASSERT_TRUE(again.typeUntilReplyHolds("ixo cacheduserlog",
                                          {"Executing command 'cacheduserlog' @ ", "] Diags-Collect: tt="},
                                          {"Bay 0 contains serial number: ", "Bay 3 contains serial number: "}, &why))
        << why;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
    const std::string console = again.console();
    EXPECT_EQ(console.find("Creating ZoneZero"), std::string::npos) << console;
    // The log kept on the pack lists the first boot's absorptions; this boot adds none.
    EXPECT_EQ(countOf(console, "ABSORBING"), kDefaultDisks) << console;
    EXPECT_EQ(console.find("DISK PACK FAILED TO LOAD!"), std::string::npos) << console;
}

} // namespace
