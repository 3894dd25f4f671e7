// The booted unit's pack as its disks change: a member disk gone, a blank
// disk added, and a disk moved to another bay while the unit stood in
// standby.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/BayDiskImage.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;

// The launcher's default disk: a 4 TB drive as sold.
constexpr uint64_t kDefaultDiskBytes = 7814037168ull * 512;

class DiskPackChangeSystem : public teststate::TempFolderTest {
protected:
    std::string state() const { return (fs::path(root()) / "unit").string(); }
    fs::path image(int slot) const { return teststate::bayImagePath(state(), slot); }
    fs::path meta(int slot) const { return fs::path(image(slot)).replace_extension(".meta"); }

    // The disk in `from` goes to bay `to` (to nowhere with `to` below 0).
    void moveDisk(int from, int to) const
    {
        if (to < 0) {
            fs::remove(image(from));
            fs::remove(meta(from));
            return;
        }
        fs::rename(image(from), image(to));
        fs::rename(meta(from), meta(to));
    }

    // The generation in the first record copy on a bay's image.
    uint32_t generationOn(int slot) const
    {
        std::ifstream in(image(slot), std::ios::binary);
        in.seekg(0x84);
        unsigned char bytes[4] = {};
        in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
        EXPECT_EQ(in.gcount(), 4) << image(slot);
        return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }

    // A boot to the end of the start-up, the disks' caches flushed and the
    // power off; the console for the caller's checks.
    std::string bootFlushAndPowerOff(std::initializer_list<const char*> startup)
    {
        Appliance unit(state());
        std::string why;
        EXPECT_TRUE(unit.expectInOrder(startup, &why)) << why;
        EXPECT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        EXPECT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
        return unit.console();
    }
};

// LD n sits in bay n on a fresh unit. Every zone of the default pack has a
// copy on another disk, so one disk gone leaves the pack loadable.
TEST_F(DiskPackChangeSystem, APackLoadsWithoutAMemberAndTakesABlankDiskIn)
{
    const std::string formed = bootFlushAndPowerOff({"DPM: created new diskpack ID = 0x"});
    ASSERT_FALSE(HasFailure()) << formed;
    const uint32_t generation = generationOn(0);

    moveDisk(3, -1);
    const std::string without =
        bootFlushAndPowerOff({"LD critical check complete",
                              "DPM::packViable: numDisks=4, missing=1, critMissing=0, hard-cache=0, update NEEDED"});
    ASSERT_FALSE(HasFailure()) << without;
    EXPECT_EQ(without.find("DISK PACK FAILED TO LOAD!"), std::string::npos) << without;
    EXPECT_EQ(without.find("ABSORBING"), std::string::npos) << without;
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_GT(generationOn(slot), generation) << "the missing disk is written out of slot " << slot;
    }

    teststate::makeBayDisk(state(), 4, "rotating", kDefaultDiskBytes, "BLANK0004");
    const std::string added = bootFlushAndPowerOff({"DPM::packViable: numDisks=4, missing=1, critMissing=0"});
    ASSERT_FALSE(HasFailure()) << added;
    // The missing disk keeps its number: the blank disk is the next one.
    EXPECT_NE(added.find("DPM::doColdStart: ABSORBING the disk in slot 4 LD #4 "), std::string::npos) << added;
    EXPECT_NE(added.find("223:CAPACITY=\"3.63TiB\",SERIAL_NUMBER=\"BLANK0004\",SLOT_NUMBER=\"4\""), std::string::npos)
        << added;
    EXPECT_EQ(added.find("DISK PACK FAILED TO LOAD!"), std::string::npos) << added;
    EXPECT_GT(generationOn(4), generation);
    EXPECT_EQ(generationOn(4), generationOn(0)) << "one generation on the pack's disks";
}

TEST_F(DiskPackChangeSystem, AResumeOnTheSameDisksCompletesAndADiskMovedInStandbyRebootsInstead)
{
    Appliance unit(state());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"DPM::doColdStart: COMMITTING TO LOAD disk pack 0x", kStartupEnd}, &why)) << why;
    unit.type("ixo standby force");
    ASSERT_TRUE(unit.expectInOrder({"***** SYSTEM STANDBY COMPLETE *****"}, &why)) << why;
    unit.type("ixo resume");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'resume' @ ", "***** SYSTEM RESUME COMPLETE *****"}, &why))
        << why;

    unit.type("ixo standby force");
    ASSERT_TRUE(unit.expectInOrder({"***** SYSTEM STANDBY COMPLETE *****"}, &why)) << why;
    unit.type("sataDisk 3 pull");
    unit.type("ixo eventpost pulled");
    ASSERT_TRUE(unit.expectInOrder({": pulled\n"}, &why)) << why;
    moveDisk(3, 5);
    unit.type("sataDisk 5 insert");
    // The journal's battery decides whether the kernel reboots or resets
    // the board: either way the unit boots again.
    unit.type("ixo resume");
    ASSERT_TRUE(unit.expectInOrder(
        {"Executing command 'resume' @ ", "REBOOT INSTEAD OF RESUMING ... ", "zelko: booting", kStartupEnd}, &why))
        << why;
    unit.type("ixo cachedlog");
    ASSERT_TRUE(
        unit.expectInOrder({"Executing command 'cachedlog' @ ", "Diskpack change detected during resume"}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
