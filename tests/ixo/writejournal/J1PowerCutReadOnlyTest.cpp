// After a power cut with the battery on, a start in read-only mode leaves
// the journal as it found it: nothing is replayed, nothing reaches the
// disks, and the tags stay for the next read-write start, which replays
// them all, so that every acknowledged write reads back. Booted, the
// journal also goes through a mains loss in between: hibernated, and
// copied back at the next boot.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ixo/foundation/FlashConfigData.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/nvram.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

constexpr UINT64 kWindowSectors = 16384;
constexpr UINT32 kWrites = 40;
const std::vector<UINT32> kLuns{0, 1};

namespace fs = std::filesystem;

// A CRC of the image file's data extents and their places: sparse images
// of terabytes are compared by what they hold.
uLong imageDigest(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    uLong crc = crc32(0, nullptr, 0);
    std::vector<Bytef> chunk(1 << 20);
    for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0; at = lseek(fd, at, SEEK_DATA)) {
        const off_t end = lseek(fd, at, SEEK_HOLE);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(&at), sizeof at);
        while (at < end) {
            const ssize_t n = pread(fd, chunk.data(), size_t(std::min<off_t>(end - at, off_t(chunk.size()))), at);
            if (n <= 0) {
                ADD_FAILURE() << path << " at " << at;
                close(fd);
                return crc;
            }
            crc = crc32(crc, chunk.data(), uInt(n));
            at += n;
        }
    }
    close(fd);
    return crc;
}

std::vector<uLong> digestsOf(const std::vector<std::string>& images)
{
    std::vector<uLong> digests;
    for (const std::string& image : images) {
        digests.push_back(imageDigest(image));
    }
    return digests;
}

// Every disk's image.
std::vector<uLong> imagesOf(systempack::SystemPack& pack)
{
    std::vector<std::string> images;
    for (const regionstack::Disk& disk : pack.stack().diskList()) {
        images.push_back(pack.stack().disks().imagePath(disk.slot));
    }
    return digestsOf(images);
}

// Read-only, the event log writes nothing: what is posted waits among its
// pre-log entries, which the console's cached log shows after the ring.
bool inCachedLog(const std::string& text)
{
    return testwait::eventually(
        [&text] { return consoletest::run({"cachedlog"}).output.find(text) != std::string::npos; });
}

// Nothing written waits in a drive's cache either.
void expectNothingCached(systempack::SystemPack& pack)
{
    for (const regionstack::Disk& disk : pack.stack().diskList()) {
        EXPECT_EQ(pack.stack().disks().cachedBytes(disk.slot), 0u) << "slot " << disk.slot;
    }
}

TEST(J1PowerCutReadOnly, AReadOnlyStartKeepsTheTagsAndTheNextStartReplaysThem)
{
    j1harness::PowerCut powerCut(kLuns);
    ASSERT_TRUE(powerCut.cut(j1harness::workload(kWrites, kWindowSectors))) << powerCut.stages().output();
    ASSERT_EQ(powerCut.taken(), kWrites);
    const UINT32 tags = powerCut.tagsLeft();
    ASSERT_GT(tags, 0u);
    regionstack::Stages& stages = powerCut.stages();

    stages.runKilled(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32("readonly", 1).value, StatusCode::Success);
        const std::vector<uLong> before = imagesOf(pack);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(inCachedLog(" READ-ONLY mode; replay skipped & " + std::to_string(tags) + " tags preserved"));
        EXPECT_EQ(j1harness::tagsToReplay(), tags);
        expectNothingCached(pack);
        EXPECT_EQ(imagesOf(pack), before) << "a read-only start writes nothing to the disks";
    });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.run(4, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 replayed " + std::to_string(tags) +
                                           " tags written ["));
        j1harness::expectLunsAsAcknowledged(powerCut.acknowledged(), kLuns, kWindowSectors);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

// Journal memory as a unit with a battery leaves it after a power cut,
// its memory test's pattern in place: a unit without disks booted once.
fs::path batteryKeptMemory(const fs::path& state)
{
    fs::create_directories(state);
    systemtest::withEmptyBays(state.string());
    std::ofstream(state / "board.conf") << "battery = present\n";
    systemtest::Appliance unit(state.string());
    std::string why;
    EXPECT_TRUE(unit.expectInOrder({"AMIT Pattern Established", systemtest::kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
    return state / "nvram.img";
}

// The cut's pack and journal memory as a unit's state folder: its disk
// images and journal memory the same files as the stages' (hard links), on
// a board of six bays with a battery; the setting "readonly" 1 on /bd0.
// The harness's kernel side has neither battery nor memory test: the
// battery is switched on, as a unit holding journalled writes keeps it, and
// the low window (the memory test's pattern) is the one of `donor`.
class BootedUnit {
public:
    BootedUnit(const regionstack::Stages& stages, const fs::path& state, const fs::path& donor) : mState(state)
    {
        fs::create_directories(state / "disks");
        fs::create_directories(state / "bd0");
        std::ofstream(state / "disks" / "defaults-made");
        std::ofstream board(state / "board.conf");
        board << "hwRevision = 0x00D3\nbattery = present\n";
        for (unsigned slot = 0; slot < 6; ++slot) {
            const std::string kept = teststate::bayImagePath(stages.folder(), int(slot));
            board << "slot0" << slot << " = disks/slot0" << slot << ".img\n";
            if (fs::exists(kept)) {
                const std::string image = teststate::bayImagePath(state.string(), int(slot));
                linkBoth(kept, image);
                mImages.push_back(image);
            }
        }
        fs::create_hard_link(j1harness::keptJournalMemory(stages), state / "nvram.img");
        batteryKept(state / "nvram.img", donor);
        std::ofstream(state / "bd0" / "FlashConfigData") << "readonly 1\n";
    }

    const fs::path& state() const { return mState; }
    std::vector<uLong> images() const { return digestsOf(mImages); }
    void readWrite() const { fs::remove(mState / "bd0" / "FlashConfigData"); }

private:
    static void batteryKept(const fs::path& memory, const fs::path& donor)
    {
        const int fd = open(memory.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << memory;
        const UINT32 on = 1;
        EXPECT_EQ(pwrite(fd, &on, sizeof on, offsetof(vx::NvramImageHeader, batteryOn)), ssize_t(sizeof on));
        std::vector<char> low(vx::kJournalLowSize);
        std::ifstream(donor, std::ios::binary)
            .seekg(vx::kNvramHeaderSize)
            .read(low.data(), std::streamsize(low.size()));
        EXPECT_EQ(pwrite(fd, low.data(), low.size(), vx::kNvramHeaderSize), ssize_t(low.size()));
        close(fd);
    }

    static void linkBoth(const std::string& from, const std::string& to)
    {
        fs::create_hard_link(from, to);
        fs::create_hard_link(vx::sataDiskMetaPath(from), vx::sataDiskMetaPath(to));
    }

    fs::path mState;
    std::vector<std::string> mImages;
};

class J1ReadOnlyBoot : public teststate::TempFolderTest {};

TEST_F(J1ReadOnlyBoot, TheTagsKeptReadOnlyGoThroughAMainsLossAndTheNextBootReplaysThem)
{
    j1harness::PowerCut powerCut(kLuns);
    ASSERT_TRUE(powerCut.cut(j1harness::workload(kWrites, kWindowSectors))) << powerCut.stages().output();
    const UINT32 tags = powerCut.tagsLeft();
    ASSERT_GT(tags, 0u);
    regionstack::Stages& stages = powerCut.stages();
    if (!childtest::isChild()) {
        const BootedUnit unit(stages, fs::path(root()) / "unit", batteryKeptMemory(fs::path(root()) / "donor"));
        const std::vector<uLong> before = unit.images();
        const std::string preserved = " READ-ONLY mode; replay skipped & " + std::to_string(tags) + " tags preserved";
        std::string why;
        {
            systemtest::Appliance appliance(unit.state().string());
            ASSERT_TRUE(appliance.expectInOrder({"READ-ONLY mode", preserved.c_str(), systemtest::kStartupEnd}, &why))
                << why;
            appliance.type("board mains off");
            ASSERT_TRUE(appliance.expectInOrder(
                {"System Hibernation: Stache Success --> Turning Battery OFF\n", "zelko: power off\n"}, &why))
                << why;
            EXPECT_EQ(appliance.exitStatus(), 0) << appliance.console();
        }
        EXPECT_EQ(unit.images(), before) << "a read-only boot writes nothing to the disks";
        for (const char* file : {"J1", "J1TAGS", "J2"}) {
            EXPECT_TRUE(fs::is_regular_file(unit.state() / "bd0" / file)) << file;
        }
        unit.readWrite();
        const std::string replayed =
            "J1R:replay GOOD sig 0x4a315201 replayed " + std::to_string(tags) + " tags written [";
        systemtest::Appliance appliance(unit.state().string());
        ASSERT_TRUE(
            appliance.expectInOrder({"HIB: Copy Back - DONE \n", replayed.c_str(), systemtest::kStartupEnd}, &why))
            << why;
        EXPECT_EQ(appliance.cutPower(), 0) << appliance.console();
    }
    ASSERT_FALSE(HasFailure());

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 NO REPLAY NEEDED"));
        j1harness::expectLunsAsAcknowledged(powerCut.acknowledged(), kLuns, kWindowSectors);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

} // namespace
