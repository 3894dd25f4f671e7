// A booted unit brought down by its PMU: the power button pressed before the
// storage process is ready, the button pressed once it is ready (the
// process shuts itself down), and the mains lost, whose hibernation saves
// the journal memory to the flash disk and copies it back at the next boot.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

class PowerDownBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

using systemtest::kStartupEnd;

// Without a disk pack the process never signals readiness.
TEST_F(PowerDownBoot, AButtonPressBeforeTheProcessIsReadyForcesTheUnitDown)
{
    systemtest::withEmptyBays(state().string());
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    unit.type("board button");
    ASSERT_TRUE(
        unit.expectInOrder({"ISR: PMU PowerDownReq\n", "RTP does not appear to be Active ... Initiating Hibernation\n",
                            "System Hibernation: Sending SYS_RESET Signal to PMU\n", "System Hibernation: forceDown\n",
                            "PMU responded to Shutdown system command\n", "zelko: power off\n"},
                           &why))
        << why;
    EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
}

// The loaded pack's media access marks the process ready: the button press
// reaches it, and it powers the unit off through the PMU itself. The
// kernel's lines and the process's keep their order each among their own.
TEST_F(PowerDownBoot, AButtonPressOnAReadyProcessShutsItDownThroughThePowerSwitchPath)
{
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"RtpReady = TRUE via syscall\n", kStartupEnd}, &why)) << why;
    const size_t ready = unit.lastFound();
    unit.type("board button");
    ASSERT_TRUE(unit.expectInOrder({"ISR: PMU PowerDownReq\n", "ISR: Reporting Power-Down Request to RTP\n"}, &why))
        << why;
    unit.searchFrom(ready);
    ASSERT_TRUE(unit.expectInOrder({"****++++++ RTP_EVENT_POWER_DOWN_REQUEST Called ++++++****\n",
                                    "ELM: ", "Power switch shutdown request : SYSTEM SHUTTING DOWN\n",
                                    "Waiting for PMU to turn off the system power\n"},
                                   &why))
        << why;
    unit.searchFrom(ready);
    ASSERT_TRUE(unit.expectInOrder({"PMU responded to Shutdown system command\n", "zelko: power off\n"}, &why)) << why;
    EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    EXPECT_EQ(unit.console().find("RTP does not appear to be Active"), std::string::npos) << unit.console();
}

// The power button pressed while the storage process's image loads (the
// loader mapping it, then its static objects being built, which announce
// their trace switches): at each instant tried the bring-down stops the
// process once its load is done and the unit powers off.
TEST_F(PowerDownBoot, AButtonPressWhileTheProcessImageLoadsStillPowersTheUnitOff)
{
    constexpr double kFastClock = 10;
    const char* instants[] = {"CRC is good for image /bd0/runixo.vxe.", "Attempting to spawn RTP: /bd0/runixo.vxe",
                              "Trace created enabled: std:cout:data", "Trace created enabled: ledman:error:flow"};
    for (size_t i = 0; i < std::size(instants); ++i) {
        const char* instant = instants[i];
        SCOPED_TRACE(instant);
        Appliance unit((fs::path(root()) / ("unit" + std::to_string(i))).string(), kFastClock);
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({instant}, &why)) << why;
        unit.endInput(); // no line waits: the button at once
        ASSERT_TRUE(unit.expectInOrder({"ISR: PMU PowerDownReq\n", "zelko: power off\n"}, &why)) << why;
        EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    }
}

TEST_F(PowerDownBoot, AMainsLossSavesTheJournalMemoryAndTheNextBootCopiesItBack)
{
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        unit.type("board mains off");
        ASSERT_TRUE(unit.expectInOrder(
            {"ISR: PMU Panic\n", "ISR: PMU is Signalling PANIC\n", "HIB: hibernate header is marked DIRTY",
             "System Hibernation: Stache Success --> Turning Battery OFF\n", "zelko: power off\n"},
            &why))
            << why;
        EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    }
    for (const char* file : {"J2", "J1", "J1TAGS", "AMIT"}) {
        EXPECT_TRUE(fs::is_regular_file(state() / "bd0" / file)) << file;
    }
    // The mains are back at the next power-up.
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"HIB: Copy Back - DONE \n", kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

// The 4 KiB blocks of a file that hold a byte other than zero.
uintmax_t nonZeroBlocks(const fs::path& file)
{
    constexpr size_t kBlock = 4096;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(kBlock);
    uintmax_t blocks = 0;
    while (in.read(block.data(), std::streamsize(kBlock)) || in.gcount() > 0) {
        const char* begin = block.data();
        const char* end = begin + in.gcount();
        blocks += std::find_if(begin, end, [](char c) { return c != 0; }) != end ? 1 : 0;
    }
    return blocks;
}

// The host file system's own records of a file's extents, counted in its
// blocks.
constexpr uintmax_t kHostBookkeeping = 16 * 4096;

// What the journal memory holds costs the flash disk its non-zero blocks
// alone (an empty unit's J1 is zeros), and reads back as it was saved.
TEST_F(PowerDownBoot, AnOrderlyPowerOffStoresTheJournalsNonZeroBlocksAloneAndTheNextBootCopiesThemBack)
{
    // A ready process with clean journals would switch their battery off
    // instead: without a pack the kernel saves them.
    systemtest::withEmptyBays(state().string());
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
        EXPECT_NE(unit.console().find("System Hibernation: Stache Success --> Turning Battery OFF\n"),
                  std::string::npos)
            << unit.console();
    }
    const struct {
        const char* name;
        uintmax_t size;
    } files[] = {{"J2", 0x6400000}, {"J1", 0x20000000}, {"J1TAGS", 0x100000}, {"AMIT", 0x800000}};
    for (const auto& file : files) {
        struct stat st {};
        ASSERT_EQ(stat((state() / "bd0" / file.name).c_str(), &st), 0) << file.name;
        EXPECT_EQ(uintmax_t(st.st_size), file.size) << file.name;
        EXPECT_LE(uintmax_t(st.st_blocks) * 512, nonZeroBlocks(state() / "bd0" / file.name) * 4096 + kHostBookkeeping)
            << file.name;
    }
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"HIB: Copy Back - DONE \n", "HIB: Copy Back - DONE \n", "HIB: Copy Back - DONE \n",
                                    "HIB: Copy Back - DONE \n", kStartupEnd},
                                   &why))
        << why;
    // A copy that read back other bytes than the save took fails its CRC.
    EXPECT_EQ(unit.console().find("Checksum MISMATCH"), std::string::npos) << unit.console();
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

} // namespace
