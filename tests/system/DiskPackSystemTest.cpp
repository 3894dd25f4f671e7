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
#include "tests/system/DisImage.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

using namespace disimage;

constexpr unsigned kDefaultDisks = 4;

class DiskPackSystem : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
    fs::path image(unsigned slot) const { return disimage::imagePath(state(), slot); }
};

size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

struct Copy {
    uint64_t packId = 0;
    uint32_t generation = 0;
    uint16_t ld = 0;
    uint32_t rmLba[2] = {};
    uint32_t zis[3][2] = {};
};

// Decodes one copy, checking what every copy holds; the pack's words and
// the disk's own for the caller to compare.
Copy decode(const std::vector<uint8_t>& b, const std::string& where)
{
    SCOPED_TRACE(where);
    Copy copy;
    EXPECT_EQ(le32(b, 0x00), 0xFEEDBEEFu) << "the stub";
    EXPECT_EQ(le32(b, 0x04), 16u);
    EXPECT_EQ(le32(b, 0x08), 0u);
    const uint32_t length = le32(b, 0x68);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(le32(b, 0x64), uint32_t(crc32(0, b.data() + 0x68, 0xC8 - 0x68))) << "the global part's CRC";
    EXPECT_EQ(le32(b, 0x6C), 0xFEEDBEEFu);
    EXPECT_EQ(le32(b, 0x70), 19u) << "version";
    EXPECT_EQ(le32(b, 0x74), 0x25u) << "layout";
    copy.packId = uint64_t(le32(b, 0x7C)) << 32 | le32(b, 0x80);
    copy.generation = le32(b, 0x84);
    EXPECT_EQ(le32(b, 0x88), 0xFu) << "members";
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[0x90]), "Zelko");
    for (int i = 0; i < 3; ++i) {
        copy.zis[i][0] = le16(b, 0xB0 + 8 * i);
        copy.zis[i][1] = le32(b, 0xB4 + 8 * i);
    }
    copy.ld = le16(b, 0x134);
    EXPECT_EQ(le32(b, 0x138), 1u << copy.ld) << "the disk's own member bit";
    copy.rmLba[0] = le32(b, 0x144);
    copy.rmLba[1] = le32(b, 0x148);
    EXPECT_EQ(le32(b, 0x150), registerZeroCrc(b.data() + 0x134, 0x150 - 0x134)) << "the local part's CRC";
    EXPECT_STREQ(reinterpret_cast<const char*>(&b[0x160]), "NOT EXPUNGED");
    return copy;
}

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
        EXPECT_GE(countOf(console, ": Adding "), kDefaultDisks) << console;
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
    EXPECT_EQ(console.find("ABSORBING"), std::string::npos) << console;
    EXPECT_EQ(console.find("DISK PACK FAILED TO LOAD!"), std::string::npos) << console;
}

} // namespace
