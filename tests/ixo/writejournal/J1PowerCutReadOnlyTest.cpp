// After a power cut with the battery on, a start in read-only mode leaves
// the journal as it found it: nothing is replayed, nothing reaches the
// disks, and the tags stay for the next read-write start, which replays
// them all, so that every acknowledged write reads back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "ixo/foundation/FlashConfigData.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessStages.h"

namespace {

constexpr UINT64 kWindowSectors = 16384;
constexpr UINT32 kWrites = 40;
const std::vector<UINT32> kLuns{0, 1};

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

// Every disk's image.
std::vector<uLong> imagesOf(systempack::SystemPack& pack)
{
    std::vector<uLong> digests;
    for (const regionstack::Disk& disk : pack.stack().diskList()) {
        digests.push_back(imageDigest(pack.stack().disks().imagePath(disk.slot)));
    }
    return digests;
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

} // namespace
