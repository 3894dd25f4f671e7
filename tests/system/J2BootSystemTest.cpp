// The metadata journal on the booted unit: the ident block every disk of a
// new pack carries, the standby record an orderly shutdown leaves for the
// next boot, and the atomicity test cut by a power loss and verified after
// the journal's replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board/sataDiskIdentity.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using packimages::countOf;
using packimages::imagePath;
using packimages::le32;
using packimages::readImage;
using systemtest::Appliance;
using systemtest::kStartupEnd;

constexpr unsigned kDisks = 4;
constexpr unsigned kSsdSlot = 3;
constexpr uint64_t kIdentByte = 512 * 512;
constexpr size_t kIdentBytes = 4096;
constexpr uint64_t kFlushMarkerByte = 640 * 512;
constexpr const char* kFlushWorks = "DISK FLUSH IS FUNCTIONAL";
constexpr const char* kFlushTestStart = "diskTestWriteCacheFlushIfNecessary: Start cache flush test on slot 3";

// The default board: four disks, the SSD in slot 3, and a battery that
// keeps the journal memory through a cut.
class J2Boot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// The identity the slot's disk reports, as its .meta file gives it.
vx::SataDiskIdentity identityOf(const fs::path& image)
{
    vx::SataDiskIdentity identity;
    char message[vx::kSataMetaMessageMax] = {};
    EXPECT_EQ(vx::sataDiskIdentityLoad(vx::sataDiskMetaPath(image.string()), &identity, message, sizeof message), OK)
        << message;
    return identity;
}

// A field of the block as the disk manager keeps it: blank- or NUL-padded
// (unterminated when full), the padding left out.
std::string field(const std::vector<uint8_t>& block, size_t at, size_t width)
{
    const auto* first = reinterpret_cast<const char*>(&block[at]);
    std::string text(first, strnlen(first, width));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// "C01B", its CRC over the block with the CRC field zero, then the disk's
// model (in the kernel's inquiry layout, which frames the drive's own),
// firmware revision and serial number.
void expectIdentBlock(const std::vector<uint8_t>& block, const vx::SataDiskIdentity& identity)
{
    ASSERT_EQ(block.size(), kIdentBytes);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "C01B");
    std::vector<uint8_t> zeroed = block;
    std::fill(zeroed.begin() + 4, zeroed.begin() + 8, 0);
    EXPECT_EQ(le32(block, 4), packimages::registerZeroCrc(zeroed.data(), zeroed.size()));
    // The inquiry layout's product field keeps the model's first 16 characters.
    const std::string product = identity.model.substr(0, 16);
    EXPECT_NE(field(block, 8, 40).find(product), std::string::npos) << field(block, 8, 40);
    EXPECT_EQ(field(block, 48, 8), identity.firmware);
    EXPECT_EQ(field(block, 56, 20), identity.serial);
}

std::string flushMarker(const fs::path& state)
{
    const std::vector<uint8_t> sector = readImage(imagePath(state, kSsdSlot), kFlushMarkerByte, 512);
    return field(sector, 0, sector.size());
}

TEST_F(J2Boot, ThePackFormingBootWritesEachDisksIdentBlockAndTheNextBootKeepsIt)
{
    std::array<std::vector<uint8_t>, kDisks> formed;
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({kFlushTestStart, kStartupEnd}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }
    for (unsigned slot = 0; slot < kDisks; ++slot) {
        SCOPED_TRACE(slot);
        formed[slot] = readImage(imagePath(state(), slot), kIdentByte, kIdentBytes);
        expectIdentBlock(formed[slot], identityOf(imagePath(state(), slot)));
    }
    EXPECT_EQ(flushMarker(state()), kFlushWorks) << "the ident block beside the flush test's area";

    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    EXPECT_EQ(unit.console().find(kFlushTestStart), std::string::npos) << "the SSD's flush state is settled";
    for (unsigned slot = 0; slot < kDisks; ++slot) {
        EXPECT_EQ(readImage(imagePath(state(), slot), kIdentByte, kIdentBytes), formed[slot]) << slot;
    }
    EXPECT_EQ(flushMarker(state()), kFlushWorks);
}

// The later stuffing of the 5-slot board shuts down through standby.
TEST_F(J2Boot, AConfirmedShutdownLeavesTheStandbyRecordForTheNextBoot)
{
    fs::create_directories(state());
    std::ofstream conf(state() / "board.conf");
    conf << "hwRevision = 0x00D6\n";
    for (unsigned slot = 0; slot < 6; ++slot) {
        conf << "slot0" << slot << " = disks/slot0" << slot << ".img\n";
    }
    conf.close();
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        unit.type("ixo shutdown confirm");
        ASSERT_TRUE(unit.expectInOrder({"SAFE SHUTDOWN OF IXO INITIATED", "zelko: power off\n"}, &why)) << why;
        EXPECT_EQ(unit.exitStatus(), 0) << unit.console();
    }
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(
        unit.expectInOrder({"SM: System was rebooted from standby and battery was apparently ", kStartupEnd}, &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    EXPECT_EQ(unit.console().find("SM: POWER CYCLE WAS NOT DONE FROM STANDBY"), std::string::npos) << unit.console();
}

// The pairs the test reports, "ld region " each, as the verifier takes them.
std::string pairsOf(const std::string& console)
{
    static const std::regex line(R"(Allocated region (\d+) of logical disk (\d+) for atomicity testing\.)");
    std::string pairs;
    for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it) {
        pairs += (*it)[2].str() + " " + (*it)[1].str() + " ";
    }
    return pairs;
}

TEST_F(J2Boot, TheAtomicityTestCutByAPowerLossVerifiesWholeAfterTheReplay)
{
    std::string pairs;
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        unit.type("ixo testJ2Atomicity 60 0 1 2 3");
        ASSERT_TRUE(unit.expectInOrder({"Allocated region ", "Allocated region ", "Allocated region ",
                                        "Allocated region ", "Done allocating regions; about to zero them 60",
                                        "...done zeroing out test area; running test for 60 seconds"},
                                       &why))
            << why;
        pairs = pairsOf(unit.console());
        ASSERT_EQ(countOf(pairs, " "), 2 * kDisks) << unit.console();
        // The test rewrites units for a while: the cut falls among its sets.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(unit.cutPower(), 0) << unit.console();
    }
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    ASSERT_TRUE(unit.typeUntilReplyHolds(
        "ixo eventlog",
        {"Executing command 'eventlog' @ ", "zelko Event Log Generated on ", "zelko Event Log Generated on "},
        {"DIRTY, replaying to disk"}, &why))
        << why;
    unit.type("ixo verifyJ2Atomicity " + pairs);
    ASSERT_TRUE(unit.expectInOrder({"Using 2 partitions per LD/RN.", "Verifying atomicity test area",
                                    "Atomicity verification complete: 0 errors out of 32 units.", "Freed region ",
                                    "Freed region ", "Freed region ", "Freed region "},
                                   &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    const std::string console = unit.console();
    EXPECT_EQ(console.find("Atomicity verification failure"), std::string::npos) << console;
    for (const char* rebuilt : {"Wiping J2", "NVRAM quick test"}) {
        EXPECT_EQ(console.find(rebuilt), std::string::npos) << rebuilt << "\n" << console;
    }
}

} // namespace
