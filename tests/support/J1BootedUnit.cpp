/*
 * Turns a harness's disk images and journal memory into a unit's state folder, boots the appliance
 * on it and checks that journalled writes outlive a read-only boot and a mains loss. The
 * constructor hard-links the files, so what an appliance writes lands in the harness's own copies
 * as well. The tag count parsed from the first boot's console is the number the second boot must
 * report as replayed. Image digests taken on either side of the first boot show whether it touched
 * the disks.
 */
#include "tests/support/J1BootedUnit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/nvram.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/J1HarnessStages.h"
#include "tests/system/Appliance.h"

namespace fs = std::filesystem;

namespace j1harness {
namespace {

// Folds each extent's start offset and then its bytes into one CRC, so data that moved changes the
// digest even if its bytes did not. Holes are skipped, which also means that zeros written into a
// hole change the digest.
uLong imageDigest(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    uLong crc = crc32(0, nullptr, 0);
    std::vector<Bytef> chunk(1 << 20);
    // SEEK_DATA gives -1 once no data follows, which ends the loop; a file that is all hole keeps
    // the initial CRC of 0. The end of the file counts as a hole, so the last extent has an end
    // too.
    for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0; at = lseek(fd, at, SEEK_DATA)) {
        const off_t end = lseek(fd, at, SEEK_HOLE);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(&at), sizeof at);
        while (at < end) {
            const ssize_t n = pread(fd, chunk.data(), size_t(std::min<off_t>(end - at, off_t(chunk.size()))), at);
            // A read of 0 bytes inside an extent counts as a failure as well; going on would loop
            // forever, since `at` would not advance.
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

// Patches the file in place, without truncating it: only the battery word and the low window
// behind the header change, and the journal in the rest of the memory stays.
void batteryKept(const fs::path& memory, const fs::path& donor)
{
    const int fd = open(memory.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << memory;
    const UINT32 on = 1;
    EXPECT_EQ(pwrite(fd, &on, sizeof on, offsetof(vx::NvramImageHeader, batteryOn)), ssize_t(sizeof on));
    std::vector<char> low(vx::kJournalLowSize);
    std::ifstream(donor, std::ios::binary).seekg(vx::kNvramHeaderSize).read(low.data(), std::streamsize(low.size()));
    EXPECT_EQ(pwrite(fd, low.data(), low.size(), vx::kNvramHeaderSize), ssize_t(low.size()));
    close(fd);
}

// Image and metadata are linked as a pair. create_hard_link throws if the target exists, so the
// state folder must not hold these files yet.
void linkBoth(const std::string& from, const std::string& to)
{
    fs::create_hard_link(from, to);
    fs::create_hard_link(vx::sataDiskMetaPath(from), vx::sataDiskMetaPath(to));
}

// The read-only boot up to the end of its start-up: the tags it kept, in
// `kept`.
void bootReadOnly(systemtest::Appliance& appliance, UINT32& kept)
{
    static constexpr const char* kSkipped = " READ-ONLY mode; replay skipped & ";
    std::string why;
    ASSERT_TRUE(appliance.expectInOrder({"READ-ONLY mode", kSkipped}, &why)) << why;
    const std::string console = appliance.console();
    // The number follows the matched text directly: "skipped & 12 tags preserved" gives `kept` 12
    // and leaves `after` at " tags preserved". If no digit is there, `after` equals `count`, which
    // tells a missing number from a zero.
    const char* count = console.c_str() + appliance.lastFound() + std::strlen(kSkipped);
    char* after = nullptr;
    kept = UINT32(std::strtoul(count, &after, 10));
    ASSERT_NE(after, count) << console;
    ASSERT_TRUE(std::string_view(after).starts_with(" tags preserved")) << console;
    EXPECT_GT(kept, 0u) << console;
    ASSERT_TRUE(appliance.expectInOrder({systemtest::kStartupEnd}, &why)) << why;
}

} // namespace

std::vector<uLong> imageDigests(const std::vector<std::string>& images)
{
    std::vector<uLong> digests;
    for (const std::string& image : images) {
        digests.push_back(imageDigest(image));
    }
    return digests;
}

fs::path batteryKeptMemory(const fs::path& state)
{
    fs::create_directories(state);
    systemtest::withEmptyBays(state.string());
    std::ofstream(state / "board.conf") << "battery = present\n";
    systemtest::Appliance unit(state.string());
    std::string why;
    // The power is cut only after the pattern and the end of start-up were seen, so the memory
    // file holds the pattern by then.
    EXPECT_TRUE(unit.expectInOrder({"AMIT Pattern Established", systemtest::kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
    return state / "nvram.img";
}

BootedUnit::BootedUnit(const regionstack::Stages& stages, const fs::path& state, const fs::path& donor) : mState(state)
{
    fs::create_directories(state / "disks");
    fs::create_directories(state / "bd0");
    std::ofstream(state / "disks" / "defaults-made");
    std::ofstream board(state / "board.conf");
    board << "hwRevision = 0x00D3\nbattery = present\n";
    // All six slots get a line in board.conf, slot 2 as "slot02 = disks/slot02.img", but only
    // images the stages kept are linked and later digested.
    for (unsigned slot = 0; slot < 6; ++slot) {
        const std::string kept = teststate::bayImagePath(stages.folder(), int(slot));
        board << "slot0" << slot << " = disks/slot0" << slot << ".img\n";
        if (fs::exists(kept)) {
            const std::string image = teststate::bayImagePath(state.string(), int(slot));
            linkBoth(kept, image);
            mImages.push_back(image);
        }
    }
    fs::create_hard_link(keptJournalMemory(stages), state / "nvram.img");
    // Must follow the link, as it opens the memory file under its new name without creating it.
    batteryKept(state / "nvram.img", donor);
    std::ofstream(state / "bd0" / "FlashConfigData") << "readonly 1\n";
}

void BootedUnit::readWrite() const { fs::remove(mState / "bd0" / "FlashConfigData"); }

void bootReadOnlyThroughMainsLoss(const BootedUnit& unit, UINT32& kept)
{
    const std::vector<uLong> before = unit.images();
    std::string why;
    {
        systemtest::Appliance appliance(unit.state().string());
        // A fatal assertion inside the helper returns only from the helper; this macro stops here
        // too, before an unset `kept` is used.
        ASSERT_NO_FATAL_FAILURE(bootReadOnly(appliance, kept));
        appliance.type("board mains off");
        ASSERT_TRUE(appliance.expectInOrder(
            {"System Hibernation: Stache Success --> Turning Battery OFF\n", "zelko: power off\n"}, &why))
            << why;
        EXPECT_EQ(appliance.exitStatus(), 0) << appliance.console();
    }
    // The first appliance is gone at the end of the block above, so the digests are taken, and the
    // second one started, with no other appliance object on the folder.
    EXPECT_EQ(unit.images(), before) << "a read-only boot writes nothing to the disks";
    for (const char* file : {"J1", "J1TAGS", "J2"}) {
        EXPECT_TRUE(fs::is_regular_file(unit.state() / "bd0" / file)) << file;
    }
    unit.readWrite();
    // The blank before the number makes the match exact: with 2 tags kept, "replayed 12 tags" does
    // not pass.
    const std::string replayed = "J1R:replay GOOD sig 0x4a315201 replayed " + std::to_string(kept) + " tags written [";
    systemtest::Appliance appliance(unit.state().string());
    ASSERT_TRUE(appliance.expectInOrder({"HIB: Copy Back - DONE \n", replayed.c_str(), systemtest::kStartupEnd}, &why))
        << why;
    EXPECT_EQ(appliance.cutPower(), 0) << appliance.console();
}

} // namespace j1harness
