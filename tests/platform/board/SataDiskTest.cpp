/*
 * Drives simulated SATA disks in their bays and checks the registers and data they return, and
 * what is left on the image after power cuts, pulls and injected faults. Most tests make a sparse
 * image with an identity beside it, then send ATA commands through the fixture's helpers and judge
 * the returned status. Writes land in a volatile cache first, so the durability tests flush or
 * not, cut the power and read back. State in the disk layer outlives a single disk, so it has to
 * be reset before another disk is made in the same bay.
 */
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/board/driveBays.h"
#include "platform/board/i2cExpander.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/board/sataIdentifyData.h"
#include "platform/board/sataSmartData.h"
#include "platform/board/sataWriteCache.h"
#include "platform/board/twsiBus.h"
#include "platform/vx/shellLib.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using boardtest::eventually;

constexpr int kSlot = 1; // power on pin 2 of the drive expander's port 0 (the 5-slot board)
// Bit 2 of the port, 1 << 2, matches the pin named above; clearing it cuts this bay's power and
// leaves the other bits alone.
constexpr UINT8 kSlotPowerBit = 0x04;
constexpr UINT64 kGiB = 1ull << 30;

// The appliance killed with a flushed write at LBA 0 and an unflushed one
// at LBA 8 (the state folder from ZELKO_STATE).
int writeThenDie()
{
    std::vector<UINT8> data(512, 0xC3);
    vx::SataBuffer buffer{data.data(), 512};
    vx::SataResult r{};
    vx::SataCommand write0{{vx::kAtaWriteDmaExt, 0, 1, 0, 0x40}, &buffer, 1};
    vx::SataCommand flush{{vx::kAtaFlushCacheExt, 0, 0, 0, 0x40}, nullptr, 0};
    vx::SataCommand write8{{vx::kAtaWriteDmaExt, 0, 1, 8, 0x40}, &buffer, 1};
    // Exit code 1 tells a failed setup from the kill. The 512 cached bytes prove that the write at
    // LBA 8 was accepted but is still volatile; without that the parent's check of the image would
    // mean nothing.
    if (vx::sataDiskExecute(kSlot, write0, &r) != OK || vx::sataDiskExecute(kSlot, flush, &r) != OK ||
        vx::sataDiskExecute(kSlot, write8, &r) != OK || vx::sataDiskCachedBytes(kSlot) != 512) {
        return 1;
    }
    // SIGKILL cannot be caught, so no destructor or exit handler gets a chance to write the cache
    // back. The return below is reached only if the signal could not be sent.
    kill(getpid(), SIGKILL);
    return 2;
}
// Registers the function under the name that AKilledApplianceLosesTheUnflushedWrites passes to
// runChild, so the two strings must stay equal.
const boardtest::ChildRole kWriteThenDie("sataWriteThenDie", writeThenDie);

// Fixture giving each test its own state folder, with the disk layer reset on both sides so that
// no cache, fault or identity leaks from one test into the next.
class SataDisk : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        vx::sataDisksReset();
    }
    void TearDown() override
    {
        // The disks are reset while the state folder still exists; the base class's TearDown comes
        // last because the images and identities live in that folder.
        vx::sataDisksReset();
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    std::string imagePath(int slot) const { return teststate::bayImagePath(stateFolder(), slot); }

    // A sparse image of `bytes` with `profile`'s identity beside it, in a
    // bay that holds it.
    vx::SataDiskIdentity makeDisk(int slot, const char* profile, UINT64 bytes = 64 * kGiB,
                                  const char* serial = "SERIAL1")
    {
        vx::SataDiskIdentity identity = teststate::makeBayDisk(stateFolder(), slot, profile, bytes, serial);
        // The pins are reset after the image has been made, so the bay's state is taken afresh
        // with the disk already in place. ADiskWithoutIdentityGetsOneThatStays keeps the same
        // order.
        vx::boardPinsReset();
        return identity;
    }

    // Runs one command to its end with at most one buffer. A refusal by the drive is not a failure
    // here: sataDiskExecute still returns OK and the refusal shows in the status and error
    // registers, which callers check with succeeded or abortedResult. The expectation fails only
    // when the bay does not take the command at all.
    static vx::SataResult ata(int slot, UINT8 command, UINT64 lba, UINT16 count, void* data = nullptr, UINT32 bytes = 0,
                              UINT16 features = 0)
    {
        vx::SataBuffer buffer{data, bytes};
        // The registers go in the order command, features, count, LBA, device, and 0x40 in the
        // device register selects LBA addressing. Without data the list length is 0, so the buffer
        // entry is not part of the command.
        vx::SataCommand c{{command, features, count, lba, 0x40}, &buffer, data != nullptr ? 1u : 0u};
        vx::SataResult r{};
        EXPECT_EQ(vx::sataDiskExecute(slot, c, &r), OK) << "command 0x" << std::hex << int(command);
        return r;
    }

    // A lost command has no meaningful status, so the lost flag is tested before the registers.
    static bool succeeded(const vx::SataResult& r) { return !r.lost && (r.status & vx::kAtaStatusErr) == 0; }
    static bool abortedResult(const vx::SataResult& r)
    {
        return !r.lost && (r.status & vx::kAtaStatusErr) != 0 && (r.error & vx::kAtaErrorAbrt) != 0;
    }

    static std::vector<UINT16> identify(int slot)
    {
        std::vector<UINT16> words(vx::kSataIdentifyWords);
        EXPECT_TRUE(succeeded(ata(slot, vx::kAtaIdentifyDevice, 0, 1, words.data(), vx::kSataIdentifyBytes)));
        return words;
    }

    // Makes data in which neighbouring sectors differ, so a sector read from the wrong place is
    // noticed. Since 512 * 7 is a multiple of 256, sector n starts with the byte seed + n: with
    // seed 3, sector 0 starts with 3 and sector 1 with 4. The starts repeat after 256 sectors.
    static std::vector<UINT8> pattern(UINT32 bytes, UINT8 seed)
    {
        std::vector<UINT8> data(bytes);
        for (UINT32 i = 0; i < bytes; ++i) {
            data[i] = UINT8(seed + i * 7 + i / 512);
        }
        return data;
    }

    // Takes the data by value because ata wants a pointer to writable memory. The sector count
    // goes into 16 bits, so one call must stay below 65536 sectors. The ASSERT leaves this helper
    // alone, not the calling test, which runs on after a failure.
    static void writeSectors(int slot, UINT64 lba, std::vector<UINT8> data, UINT32 sectorSize = 512)
    {
        ASSERT_TRUE(succeeded(
            ata(slot, vx::kAtaWriteDmaExt, lba, UINT16(data.size() / sectorSize), data.data(), UINT32(data.size()))));
    }

    static std::vector<UINT8> readSectors(int slot, UINT64 lba, UINT32 count, UINT32 sectorSize = 512)
    {
        // The 0xEE fill makes sure that zeros in the result were delivered by the drive; a zeroed
        // buffer would hide a read that transferred nothing.
        std::vector<UINT8> data(size_t(count) * sectorSize, 0xEE);
        EXPECT_TRUE(succeeded(ata(slot, vx::kAtaReadDmaExt, lba, UINT16(count), data.data(), UINT32(data.size()))));
        return data;
    }

    static void flush(int slot) { ASSERT_TRUE(succeeded(ata(slot, vx::kAtaFlushCacheExt, 0, 0))); }

    // Drives the bay's power pin through the expander, as the firmware does.
    static void bayPower(UINT8 port0)
    {
        auto write = [](UINT8 command, UINT8 value) {
            MV_TWSI_SLAVE slave{{vx::kI2cExpanderDrives, ADDR7_BIT}, TRUE, command, FALSE};
            ASSERT_EQ(vx::mvTwsiWrite(vx::kI2cExpanderChannel, &slave, &value, 1), MV_OK);
        };
        // The level is written before the pins are configured, so the power pin already has its
        // intended value when it starts to be driven.
        write(vx::kI2cExpanderOutput, port0);
        write(vx::kI2cExpanderConfig, 0x00);
    }

    // Gives the space the host has allocated to the image, in units of 512 bytes, not its length.
    // A sparse image of any length starts at 0, which is how the tests see whether data has
    // reached the file.
    long blocksOf(int slot) const
    {
        struct stat st {};
        EXPECT_EQ(stat(imagePath(slot).c_str(), &st), 0);
        return long(st.st_blocks);
    }
};

struct ProfileCase {
    const char* profile;
    UINT32 sectorSize;
    UINT16 word106;
    bool lba48;
    UINT16 rpm;
    bool flush;
    bool trim;
};

TEST_F(SataDisk, IdentifyCarriesEachProfilesWords)
{
    const ProfileCase cases[] = {
        {"rotating", 512, 0x4000, true, 7200, true, false}, {"ssd", 512, 0x4000, true, 1, true, true},
        {"4kn", 4096, 0x5000, true, 7200, true, false},     {"512e", 512, 0x6003, true, 5400, true, false},
        {"no48bit", 512, 0x4000, false, 5400, true, false}, {"noflush", 512, 0x4000, true, 7200, false, false},
        {"lyingflush", 512, 0x4000, true, 1, true, true},   {"64kio", 512, 0x4000, true, 4200, true, false},
        {"samsungssd", 512, 0x4000, true, 1, true, true},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.profile);
        // Drops the previous profile's disk before its image and identity are replaced in the same
        // bay; otherwise IDENTIFY could still answer for the old one.
        vx::sataDisksReset();
        vx::SataDiskIdentity d = makeDisk(kSlot, c.profile, 200 * kGiB);
        std::vector<UINT16> w = identify(kSlot);
        // 200 GiB is chosen to exceed 28-bit addressing with 512-byte sectors: 419430400 sectors
        // against a limit of 268435455. With 4096-byte sectors it is 52428800, which fits, so both
        // sides of the std::min below are exercised.
        UINT64 sectors = UINT64(200 * kGiB) / c.sectorSize;
        // The 48-bit capacity is stored lowest word first. For the profile without 48-bit commands
        // these words are expected to hold the 28-bit limit, not the size of the image.
        UINT64 capacity48 = UINT64(w[100]) | UINT64(w[101]) << 16 | UINT64(w[102]) << 32 | UINT64(w[103]) << 48;
        EXPECT_EQ(capacity48, c.lba48 ? sectors : 0x0FFFFFFFull);
        EXPECT_EQ(UINT32(w[60]) | UINT32(w[61]) << 16, std::min<UINT64>(sectors, 0x0FFFFFFF)) << "28-bit capacity";
        EXPECT_EQ(w[106], c.word106);
        // Words 117 and 118 count 16-bit words, hence the doubling: 2048 words make 4096 bytes.
        // They count only when bit 12 of word 106 is set; otherwise the sector has 512 bytes.
        UINT32 logical = (w[106] & 0x1000) != 0 ? 2 * (UINT32(w[117]) | UINT32(w[118]) << 16) : 512;
        EXPECT_EQ(logical, c.sectorSize);
        EXPECT_EQ((w[83] >> 10) & 1, c.lba48 ? 1 : 0) << "48-bit";
        EXPECT_EQ((w[86] >> 10) & 1, c.lba48 ? 1 : 0) << "48-bit enabled";
        EXPECT_EQ(w[217], c.rpm);
        EXPECT_EQ((w[83] >> 12) & 1, c.flush ? 1 : 0) << "FLUSH CACHE";
        EXPECT_EQ((w[83] >> 13) & 1, c.flush && c.lba48 ? 1 : 0) << "FLUSH CACHE EXT";
        EXPECT_EQ(w[169] & 1, c.trim ? 1 : 0) << "TRIM";
        EXPECT_EQ(w[105] != 0, c.trim) << "range blocks";
        EXPECT_EQ(w[82] & 1, 1) << "SMART";
        EXPECT_EQ((w[85] >> 5) & 1, 1) << "write cache on at power-on";
        EXPECT_EQ(vx::sataIdentifyString(w.data(), vx::kIdModel, 20), d.model);
        EXPECT_EQ(vx::sataIdentifyString(w.data(), vx::kIdSerial, 10), "SERIAL1");
        UINT8 sum = 0;
        for (int i = 0; i < 512; ++i) {
            // The sum runs over all 512 bytes, including the 0xA5 signature and the checksum in
            // word 255, and has to come to 0 modulo 256.
            sum = UINT8(sum + reinterpret_cast<const UINT8*>(w.data())[i]);
        }
        EXPECT_EQ(w[255] & 0xFF, 0xA5);
        EXPECT_EQ(sum, 0) << "integrity word";
    }
}

TEST_F(SataDisk, WwnAndFirmwareReadBackAsStrings)
{
    vx::SataDiskIdentity d = makeDisk(kSlot, "rotating");
    std::vector<UINT16> w = identify(kSlot);
    EXPECT_EQ(vx::sataIdentifyString(w.data(), vx::kIdFirmware, 4), d.firmware);
    UINT64 wwn = 0;
    for (int i = 0; i < 4; ++i) {
        // The name's most significant word comes first, the reverse of the capacity words, so each
        // word is shifted in from the right.
        wwn = wwn << 16 | w[vx::kIdWwn + i];
    }
    EXPECT_EQ(wwn, d.wwn);
}

TEST_F(SataDisk, ATwoTebibyteImageHoldsNoBlocksUntilWritten)
{
    makeDisk(kSlot, "rotating", 2048 * kGiB);
    EXPECT_EQ(blocksOf(kSlot), 0);
    // 2 TiB is 4294967296 sectors, so the last eight start at 4294967288 and the highest LBA just
    // fits in 32 bits. A sector computed in too narrow a type would show here.
    UINT64 last = 2048 * kGiB / 512 - 8;
    EXPECT_EQ(readSectors(kSlot, last, 8), std::vector<UINT8>(4096, 0)) << "never written: zeros";
    EXPECT_EQ(blocksOf(kSlot), 0) << "reading allocates nothing";
    std::vector<UINT8> data = pattern(4096, 3);
    writeSectors(kSlot, last, data);
    EXPECT_EQ(blocksOf(kSlot), 0) << "still in the write cache";
    flush(kSlot);
    EXPECT_GT(blocksOf(kSlot), 0);
    // The flush has to allocate about what was written; anything near 1 MiB would mean that the
    // sparse image was being filled in.
    EXPECT_LT(blocksOf(kSlot) * 512, 1 << 20);
    EXPECT_EQ(readSectors(kSlot, last, 8), data);
    // Starting one sector later, the eight sectors run one past the end, and the whole read is
    // refused instead of being cut short.
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaReadDmaExt, last + 1, 8, data.data(), 4096))) << "past the end";
}

TEST_F(SataDisk, IdentityMovesWithTheDiskToAnotherBay)
{
    makeDisk(1, "samsungssd", 64 * kGiB, "MOVING01");
    // Bay 3 has to start empty, otherwise the later identify could be answered by a disk that was
    // there all along.
    ASSERT_EQ(vx::sataDiskLinkUp(3), FALSE);
    writeSectors(1, 77, pattern(512, 9));
    // Flushed before the pull, because what is still in the cache does not travel with the image
    // file.
    flush(1);
    ASSERT_EQ(vx::sataDiskPull(1), OK);
    EXPECT_EQ(vx::sataDiskLinkUp(1), FALSE);
    std::filesystem::rename(imagePath(1), imagePath(3));
    // The identity is a file of its own and has to be moved along with the image. Left behind, bay
    // 3 would hold a disk without its serial and model.
    std::filesystem::rename(vx::sataDiskMetaPath(imagePath(1)), vx::sataDiskMetaPath(imagePath(3)));
    ASSERT_EQ(vx::sataDiskInsert(3), OK);
    std::vector<UINT16> w = identify(3);
    EXPECT_EQ(vx::sataIdentifyString(w.data(), vx::kIdSerial, 10), "MOVING01");
    EXPECT_EQ(vx::sataIdentifyString(w.data(), vx::kIdModel, 20), "Samsung SSD 850 EVO 250GB");
    EXPECT_EQ(readSectors(3, 77, 1), pattern(512, 9));
}

TEST_F(SataDisk, ADiskWithoutIdentityGetsOneThatStays)
{
    std::filesystem::create_directories(stateFolder() + "/disks");
    // Only a bare image is written, with no identity beside it. Its 1 MiB is 2048 sectors of 512
    // bytes, the capacity expected below.
    teststate::hostWrite(imagePath(kSlot), std::string(1 << 20, '\0'));
    vx::boardPinsReset();
    std::vector<UINT16> first = identify(kSlot);
    EXPECT_TRUE(std::filesystem::exists(vx::sataDiskMetaPath(imagePath(kSlot))));
    EXPECT_EQ(UINT32(first[100]) | UINT32(first[101]) << 16, 2048u) << "capacity from the image";
    // The reset drops what is held in memory, so the second identify has to come from the identity
    // file that the first one left behind.
    vx::sataDisksReset();
    EXPECT_EQ(identify(kSlot), first);
}

TEST_F(SataDisk, ABayPowerCutLosesUnflushedWritesAndKeepsFlushedOnes)
{
    makeDisk(kSlot, "rotating");
    // Sector 20 gets an old, flushed version and later a newer one that stays in the cache. After
    // the cut the old data must return, which shows that the cached write never touched the image.
    std::vector<UINT8> old = pattern(512, 1);
    writeSectors(kSlot, 20, old);
    flush(kSlot);
    writeSectors(kSlot, 10, pattern(1024, 2));
    flush(kSlot);
    writeSectors(kSlot, 20, pattern(512, 3));
    writeSectors(kSlot, 30, pattern(512, 4));
    // Two sectors are volatile: the overwritten 20 and the new 30. Sectors 10 and 11 were flushed
    // and no longer count.
    EXPECT_EQ(vx::sataDiskCachedBytes(kSlot), 1024u);
    EXPECT_EQ(readSectors(kSlot, 20, 1), pattern(512, 3)) << "reads see the cache";

    // The mask gives 0xFB, so only this bay loses power while the other outputs stay high.
    bayPower(UINT8(0xFF & ~kSlotPowerBit));
    EXPECT_EQ(vx::sataDiskLinkUp(kSlot), FALSE);
    EXPECT_EQ(vx::sataDiskCachedBytes(kSlot), 0u);
    bayPower(0xFF);
    ASSERT_EQ(vx::sataDiskLinkUp(kSlot), TRUE) << "power back brings the disk up";
    EXPECT_EQ(readSectors(kSlot, 10, 2), pattern(1024, 2));
    EXPECT_EQ(readSectors(kSlot, 20, 1), old);
    // Sector 30 was never flushed at all, so the image still has a hole there and it reads as
    // zeros.
    EXPECT_EQ(readSectors(kSlot, 30, 1), std::vector<UINT8>(512, 0));
}

TEST_F(SataDisk, AKilledApplianceLosesTheUnflushedWrites)
{
    makeDisk(kSlot, "rotating");
    // The child opens the same disk through the state folder passed in its environment. A result
    // of -1 means it died by the signal; 1 or 2 would mean it returned from writeThenDie.
    EXPECT_EQ(boardtest::runChild("sataWriteThenDie", {"ZELKO_STATE=" + stateFolder()}), -1) << "killed";
    // The file is read directly, without the disk layer, so no cache can stand in for the medium.
    // Nine sectors cover LBA 0 to 8, and sector 8 starts at byte 4096.
    std::string image = teststate::hostReadHead(imagePath(kSlot), 512 * 9);
    EXPECT_TRUE(image.substr(0, 512) == std::string(512, char(0xC3))) << "flushed";
    EXPECT_TRUE(image.substr(512 * 8) == std::string(512, '\0')) << "unflushed";
}

// The firmware's flush test, as the bay's power pin sees it: write, flush,
// cycle the bay's power, read back.
TEST_F(SataDisk, AFlushSurvivesABayPowerCycleUnlessItLies)
{
    for (const char* profile : {"ssd", "lyingflush"}) {
        SCOPED_TRACE(profile);
        vx::sataDisksReset();
        makeDisk(kSlot, profile);
        std::vector<UINT8> inverted = pattern(64 * 1024, 0x80);
        writeSectors(kSlot, 512, inverted);
        flush(kSlot);
        bayPower(UINT8(0xFF & ~kSlotPowerBit));
        bayPower(0xFF);
        // 128 sectors are the 64 KiB written above. Both profiles report the flush as successful,
        // so the difference appears only after the power cycle.
        bool kept = readSectors(kSlot, 512, 128) == inverted;
        EXPECT_EQ(kept, strcmp(profile, "ssd") == 0);
    }
}

TEST_F(SataDisk, ASeededPowerCutLosesTheSamePartEachTime)
{
    makeDisk(kSlot, "rotating");
    auto survivors = [&] {
        vx::sataDisksReset();
        // The loss setting belongs to the state that the reset clears, so it is given again in
        // each run. The same seed has to pick the same surviving sectors.
        EXPECT_EQ(vx::sataDiskPowerCutLossSet(kSlot, 1234, 50), OK);
        // Zeros are written and flushed first because the image outlives the reset. Without them
        // the second run would still find 0xAB from the first and count those sectors as
        // survivors.
        std::vector<UINT8> zeros(512 * 64, 0);
        writeSectors(kSlot, 0, zeros);
        flush(kSlot);
        writeSectors(kSlot, 0, std::vector<UINT8>(512 * 64, 0xAB));
        EXPECT_EQ(vx::sataDiskPowerCut(kSlot), OK);
        std::vector<UINT8> back = readSectors(kSlot, 0, 64);
        std::vector<bool> kept;
        for (int s = 0; s < 64; ++s) {
            // One byte per sector is enough, as a sector is expected to survive whole or not at
            // all.
            kept.push_back(back[size_t(s) * 512] == 0xAB);
        }
        return kept;
    };
    std::vector<bool> first = survivors();
    EXPECT_EQ(survivors(), first);
    long count = std::count(first.begin(), first.end(), true);
    // With a loss of 50 over 64 sectors, some must survive and some must go. All or none would
    // make the equality above pass without showing a partial loss.
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 64);
}

TEST_F(SataDisk, ALyingFlushLosesWritesAtAPowerCut)
{
    makeDisk(kSlot, "lyingflush");
    writeSectors(kSlot, 512, pattern(512 * 128, 5));
    flush(kSlot);
    // Cuts and restores the power in one call, without the expander pins that the test above uses,
    // so the disk can be read straight afterwards.
    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    EXPECT_EQ(readSectors(kSlot, 512, 128), std::vector<UINT8>(512 * 128, 0));
}

TEST_F(SataDisk, WithTheWriteCacheOffWritesAreDurableAtOnce)
{
    makeDisk(kSlot, "rotating");
    // SET FEATURES with 0x82 turns the write cache off, and bit 5 of IDENTIFY word 85 has to
    // follow. The setting lasts until the power cut, after which the cache is on again.
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaSetFeatures, 0, 0, nullptr, 0, 0x82)));
    EXPECT_EQ((identify(kSlot)[85] >> 5) & 1, 0);
    writeSectors(kSlot, 5, pattern(512, 6));
    EXPECT_EQ(vx::sataDiskCachedBytes(kSlot), 0u);
    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    EXPECT_EQ(readSectors(kSlot, 5, 1), pattern(512, 6));
    EXPECT_EQ((identify(kSlot)[85] >> 5) & 1, 1) << "the cache is back on after power-on";
}

// A queued write that asks for forced unit access is on the image when it
// completes, in place of what the cache held of its sectors; the rest of
// the cache stays volatile.
TEST_F(SataDisk, AForcedUnitAccessWriteGoesThroughTheCache)
{
    makeDisk(kSlot, "rotating");
    writeSectors(kSlot, 40, pattern(512 * 4, 1));
    std::vector<UINT8> forced = pattern(1024, 2);
    vx::SataBuffer buffer{forced.data(), 1024};
    // A queued command carries its sector count in the features register, so 2 stands there and
    // the count register stays 0. The write covers sectors 41 and 42, the middle of the four
    // cached ones.
    vx::SataCommand c{{vx::kAtaWriteFpdmaQueued, 2, 0, 41, 0x40 | vx::kAtaDeviceFua}, &buffer, 1};
    vx::SataResult r{};
    ASSERT_EQ(vx::sataDiskExecute(kSlot, c, &r), OK);
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(vx::sataDiskCachedBytes(kSlot), 1024u) << "sectors 40 and 43 stay cached";
    EXPECT_EQ(readSectors(kSlot, 41, 2), forced) << "reads see the medium, not the older cached copy";

    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    // Builds the four sectors as they must look after the cut: 40 as zeros, because its cached
    // data is lost, then the two forced sectors, then 43 as zeros added by the resize.
    std::vector<UINT8> expected(512, 0);
    expected.insert(expected.end(), forced.begin(), forced.end());
    expected.resize(512 * 4, 0);
    EXPECT_EQ(readSectors(kSlot, 40, 4), expected);
}

// Past half its size the drive writes its cache back by itself; sectors
// ordered in one stretch are each 64 KiB commands of their own tag.
constexpr UINT32 kPastHighMarkSectors = 40960; // 20 MiB of a 32 MiB cache
// 128 sectors of 512 bytes are 64 KiB, so the whole stretch takes 320 commands.
constexpr UINT16 kCommandSectors = 128;

// One byte value fills the whole stretch, so any byte tells which write it came from, and a mix of
// two writes within a sector can be seen.
std::vector<UINT8> tagged(UINT32 sectors, UINT8 tag) { return std::vector<UINT8>(size_t(sectors) * 512, tag); }

// All the cache held when it passed the mark reaches the medium without a
// flush. The write-back stops once it has emptied the cache, which it may
// do before the last writes land: those may stay cached.
TEST_F(SataDisk, TheCacheIsWrittenBackOncePastItsHighMark)
{
    // The mark is taken from the profile's own cache size. For 32 MiB and a mark of half that is
    // 16 MiB, or 32768 sectors, which the 40960 sectors written below exceed.
    const UINT64 highMarkBytes = makeDisk(kSlot, "rotating").cacheBytes * vx::SataWriteCache::kHighMarkPercent / 100;
    for (UINT32 at = 0; at < kPastHighMarkSectors; at += kCommandSectors) {
        // The step of 128 makes the seed alternate between 0 and 128, so neighbouring commands
        // carry different data.
        writeSectors(kSlot, at, pattern(kCommandSectors * 512, UINT8(at)));
    }
    // Only a write-back that ended brings it below the mark.
    EXPECT_TRUE(eventually([&] { return vx::sataDiskCachedBytes(kSlot) < highMarkBytes; })) << "no flush needed";
    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    // The writes went out in LBA order, so the first highMarkBytes are what the cache held when it
    // reached the mark. Later sectors are not checked, since they may have been lost with the cut.
    for (UINT32 at = 0; at < highMarkBytes / 512; at += kCommandSectors) {
        ASSERT_EQ(readSectors(kSlot, at, kCommandSectors), pattern(kCommandSectors * 512, UINT8(at)))
            << "sector " << at;
    }
}

// The host's limit on file sizes held at `bytes` for the scope (writes
// past it fail), without the signal such a write raises.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, because its default action ends the
    // process. With it ignored, a write past the limit just fails. Both settings apply to the
    // whole process, so they also reach writes made by other threads.
    explicit FileSizeLimit(rlim_t bytes) : mSignal(signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &mSaved);
        rlimit limit = mSaved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is lifted before the old signal action returns, so no write can fail at the
        // limit while the signal is deadly again.
        setrlimit(RLIMIT_FSIZE, &mSaved);
        signal(SIGXFSZ, mSignal);
    }
    // A copy would restore the saved settings a second time, possibly in the middle of another
    // scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit mSaved{};
    sighandler_t mSignal;
};

// A host out of room for the image fails the write-back, and the flush that
// tries again; once there is room, the next write sets the drive writing
// its cache back by itself.
TEST_F(SataDisk, AFailedWriteBackIsTriedAgainOnceWritesGoOn)
{
    const UINT64 highMarkBytes = makeDisk(kSlot, "rotating").cacheBytes * vx::SataWriteCache::kHighMarkPercent / 100;
    constexpr UINT64 kFirst = 2048; // 1 MiB in: past the limit
    {
        // The limit is 2048 * 512 bytes, exactly 1 MiB, where the first write of the stretch
        // begins, so nothing of the stretch can reach the file while the limit holds.
        FileSizeLimit noRoom(kFirst * 512);
        for (UINT32 at = 0; at < kPastHighMarkSectors; at += kCommandSectors) {
            // These writes still succeed, since 20 MiB fit in the 32 MiB cache. The shortage of
            // room shows only when the cache has to go to the image, as with the flush below.
            writeSectors(kSlot, kFirst + at, pattern(kCommandSectors * 512, UINT8(at)));
        }
        ASSERT_TRUE(abortedResult(ata(kSlot, vx::kAtaFlushCacheExt, 0, 0)));
    }
    // Seed 0 is what the first command of the stretch used, so this write changes no data and the
    // comparison below holds for it as well. It serves as the new write that restarts the
    // write-back.
    writeSectors(kSlot, kFirst, pattern(kCommandSectors * 512, 0)); // what it holds already
    EXPECT_TRUE(eventually([&] { return vx::sataDiskCachedBytes(kSlot) < highMarkBytes; })) << "no flush needed";
    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    for (UINT32 at = 0; at < highMarkBytes / 512; at += kCommandSectors) {
        ASSERT_EQ(readSectors(kSlot, kFirst + at, kCommandSectors), pattern(kCommandSectors * 512, UINT8(at)))
            << "sector " << kFirst + at;
    }
}

// Writes over sectors being written back, a forced write among them and a
// flush while the write-back runs: reads see the newest at every moment,
// and the flush leaves the newest on the image.
TEST_F(SataDisk, WritesBesideAWriteBackKeepTheNewestData)
{
    makeDisk(kSlot, "rotating");
    for (UINT32 at = 0; at < kPastHighMarkSectors; at += kCommandSectors) {
        writeSectors(kSlot, at, tagged(kCommandSectors, 1));
    }
    // Starts right after the stretch has passed the high mark, so these 64 commands can meet
    // sectors that are just being written back.
    for (UINT32 at = 0; at < 8192; at += kCommandSectors) {
        writeSectors(kSlot, at, tagged(kCommandSectors, 2));
    }
    std::vector<UINT8> forced = tagged(kCommandSectors, 3);
    vx::SataBuffer buffer{forced.data(), UINT32(forced.size())};
    // LBA 1024 is a multiple of 128, so the forced write replaces exactly one earlier command,
    // which already had tag 2.
    vx::SataCommand fua{{vx::kAtaWriteFpdmaQueued, kCommandSectors, 0, 1024, 0x40 | vx::kAtaDeviceFua}, &buffer, 1};
    vx::SataResult r{};
    ASSERT_EQ(vx::sataDiskExecute(kSlot, fua, &r), OK);
    ASSERT_TRUE(succeeded(r));
    // The three reads take the block just before the forced write, the forced block itself and the
    // first block that was not overwritten, so a wrong range at either edge is noticed.
    EXPECT_EQ(readSectors(kSlot, 1024 - kCommandSectors, kCommandSectors), tagged(kCommandSectors, 2));
    EXPECT_EQ(readSectors(kSlot, 1024, kCommandSectors), forced);
    EXPECT_EQ(readSectors(kSlot, 8192, kCommandSectors), tagged(kCommandSectors, 1));
    flush(kSlot);
    // An empty cache proves that the flush also waited for the write-back already running and left
    // nothing behind.
    EXPECT_EQ(vx::sataDiskCachedBytes(kSlot), 0u);

    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    for (UINT32 at = 0; at < kPastHighMarkSectors; at += kCommandSectors) {
        // Newest tag by place: 3 for the forced block, 2 for the rest below sector 8192, and 1
        // from there to the end.
        const UINT8 tag = at == 1024 ? 3 : at < 8192 ? 2 : 1;
        ASSERT_EQ(readSectors(kSlot, at, kCommandSectors), tagged(kCommandSectors, tag)) << "sector " << at;
    }
}

// A power cut while the cache is being written back: the flushed sectors
// keep their data or get newer written over them, never anything older;
// of the unflushed, each sector holds its write or what was there before.
TEST_F(SataDisk, APowerCutDuringAWriteBackLosesOnlyTheUnflushed)
{
    makeDisk(kSlot, "rotating");
    // The flushed block lies right behind the stretch, at sectors 40960 to 41087, so the writes of
    // the stretch do not touch it.
    const UINT32 flushedAt = kPastHighMarkSectors;
    writeSectors(kSlot, flushedAt, tagged(kCommandSectors, 1));
    flush(kSlot);
    for (UINT32 at = 0; at < kPastHighMarkSectors; at += kCommandSectors) {
        writeSectors(kSlot, at, tagged(kCommandSectors, 2));
    }
    writeSectors(kSlot, flushedAt, tagged(kCommandSectors, 3));
    // The cut is made without waiting for the write-back. How far that got depends on timing, so
    // the checks below accept either version of a sector instead of expecting one.
    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);

    auto holdsOnly = [](const std::vector<UINT8>& data, UINT8 a, UINT8 b) {
        return std::all_of(data.begin(), data.end(), [&](UINT8 v) { return v == a || v == b; });
    };
    // Zeros would mean that flushed data was lost, and a 2 that another block's data landed here.
    EXPECT_TRUE(holdsOnly(readSectors(kSlot, flushedAt, kCommandSectors), 1, 3));
    for (UINT32 at = 0; at < kPastHighMarkSectors; at += kCommandSectors) {
        // 0 is the untouched image and 2 the write. A 1 or 3 would be data from the flushed block
        // in the wrong place.
        ASSERT_TRUE(holdsOnly(readSectors(kSlot, at, kCommandSectors), 0, 2)) << "sector " << at;
    }
}

TEST_F(SataDisk, AMediaErrorRangeFailsReadsInsideItOnly)
{
    makeDisk(kSlot, "rotating");
    // Both ends belong to the range: sector 199 fails and 200 does not.
    ASSERT_EQ(vx::sataDiskMediaErrorAdd(kSlot, 100, 199), OK);
    std::vector<UINT8> buffer(512 * 8);
    struct {
        UINT64 lba;
        UINT16 count;
        bool fails;
        // The first unreadable sector that the read meets, not its start. A read of 8 from LBA 93
        // ends at sector 100 and must report 100, while one from LBA 92 ends at 99 and succeeds.
        UINT64 reported;
    } cases[] = {{92, 8, false, 0}, {93, 8, true, 100}, {150, 1, true, 150}, {199, 8, true, 199}, {200, 8, false, 0}};
    for (const auto& c : cases) {
        vx::SataResult r = ata(kSlot, vx::kAtaReadDmaExt, c.lba, c.count, buffer.data(), UINT32(buffer.size()));
        EXPECT_EQ((r.status & vx::kAtaStatusErr) != 0, c.fails) << c.lba;
        if (c.fails) {
            EXPECT_EQ(r.error, vx::kAtaErrorUnc) << c.lba;
            EXPECT_EQ(r.lba, c.reported) << c.lba;
        }
    }
    EXPECT_TRUE(succeeded(ata(kSlot, vx::kAtaWriteDmaExt, 150, 1, buffer.data(), 512))) << "writes succeed";
    ASSERT_EQ(vx::sataDiskMediaErrorsClear(kSlot), OK);
    EXPECT_TRUE(succeeded(ata(kSlot, vx::kAtaReadDmaExt, 150, 1, buffer.data(), 512)));
}

TEST_F(SataDisk, TrimFreesTheRangeInTheImage)
{
    makeDisk(kSlot, "ssd");
    writeSectors(kSlot, 0, pattern(1 << 20, 7));
    flush(kSlot);
    long written = blocksOf(kSlot);
    // 1 MiB is 2048 blocks of 512 bytes. Making sure that they are allocated gives the comparison
    // after the TRIM something to measure.
    ASSERT_GE(written, 2048);
    writeSectors(kSlot, 4096, pattern(512, 8)); // cached, then trimmed
    std::vector<UINT64> table(64, 0);
    // A range entry holds the first LBA in its low 48 bits and the sector count in the upper 16.
    // This one trims sectors 0 to 1023, half of what was flushed; the table's remaining entries
    // have count 0.
    table[0] = 0 | UINT64(1024) << 48;
    table[1] = 4096 | UINT64(1) << 48;
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaDataSetManagement, 0, 1, table.data(), 512, 1)));
    // The 1024 trimmed blocks must be given back to the host. Sector 4096 was only in the cache,
    // and its write must not turn up on the image afterwards.
    EXPECT_LE(blocksOf(kSlot), written - 1024);
    EXPECT_EQ(readSectors(kSlot, 0, 8), std::vector<UINT8>(4096, 0));
    EXPECT_EQ(readSectors(kSlot, 4096, 1), std::vector<UINT8>(512, 0));
    std::vector<UINT8> whole = pattern(1 << 20, 7);
    // Sector 1024 is the first one behind the trimmed range and must still hold its data, which
    // guards against a range that is one sector too long.
    EXPECT_EQ(readSectors(kSlot, 1024, 8), std::vector<UINT8>(whole.begin() + 1024 * 512, whole.begin() + 1032 * 512));
}

TEST_F(SataDisk, TrimRefusesWhatTheDriveDoesNotOffer)
{
    makeDisk(kSlot, "ssd");
    // Nine blocks of 64 entries, one block more than the drive accepts; the other cases below send
    // just the first block.
    std::vector<UINT64> table(64 * 9, 0);
    table[0] = 0 | UINT64(8) << 48;
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaDataSetManagement, 0, 9, table.data(), 512 * 9, 1)))
        << "more range blocks than word 105";
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaDataSetManagement, 0, 1, table.data(), 512, 0))) << "no TRIM bit";
    // 64 GiB / 512 is 134217728, the first LBA that the disk does not have.
    table[0] = (64 * kGiB / 512) | UINT64(8) << 48;
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaDataSetManagement, 0, 1, table.data(), 512, 1))) << "past the end";
    vx::sataDisksReset();
    makeDisk(kSlot, "rotating");
    // The entry is valid again, so the refusal below can only come from the profile that lacks
    // TRIM.
    table[0] = 0 | UINT64(8) << 48;
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaDataSetManagement, 0, 1, table.data(), 512, 1))) << "no TRIM";
}

TEST_F(SataDisk, CommandsTheDriveDoesNotKnowAbort)
{
    struct Case {
        const char* profile;
        UINT8 command;
        UINT16 features;
        // SMART commands need their signature in LBA bits 8 to 23. A case with 0 here leaves it
        // out, while the one with the shifted signature is refused for its features value.
        UINT64 lba;
    } cases[] = {
        {"rotating", 0x00, 0, 0},             // NOP
        {"rotating", 0x20, 0, 0},             // READ SECTORS (PIO)
        {"rotating", 0xF1, 0, 0},             // SECURITY SET PASSWORD
        {"rotating", vx::kAtaSmart, 0xD0, 0}, // no signature
        {"rotating", vx::kAtaSmart, 0xD6, UINT64(vx::kAtaSmartSignature) << 8},
        {"rotating", vx::kAtaSetFeatures, 0x66, 0},
        {"no48bit", vx::kAtaReadDmaExt, 0, 0},
        {"no48bit", vx::kAtaFlushCacheExt, 0, 0},
        {"noflush", vx::kAtaFlushCache, 0, 0},
        {"noflush", vx::kAtaFlushCacheExt, 0, 0},
        {"ssd", vx::kAtaSetFeatures, 0x05, 0}, // no APM on the SSD
    };
    std::vector<UINT8> buffer(512);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.profile << " 0x" << std::hex << int(c.command));
        // Each case gets a fresh disk, as settings from an earlier command or profile could change
        // the answer.
        vx::sataDisksReset();
        makeDisk(kSlot, c.profile);
        EXPECT_TRUE(abortedResult(ata(kSlot, c.command, c.lba, 1, buffer.data(), 512, c.features)));
    }
}

TEST_F(SataDisk, ScatterGatherListsCarryTheData)
{
    makeDisk(kSlot, "rotating");
    std::vector<UINT8> data = pattern(4096, 11);
    // The pieces are 1000, 96 and 3000 bytes, 4096 together, and their borders fall inside
    // sectors. The read below splits the same bytes differently, so the data must not depend on
    // how the list is cut.
    vx::SataBuffer out[] = {{data.data(), 1000}, {data.data() + 1000, 96}, {data.data() + 1096, 3000}};
    vx::SataCommand write{{vx::kAtaWriteDma, 0, 8, 40, 0x40}, out, 3};
    vx::SataResult r{};
    ASSERT_EQ(vx::sataDiskExecute(kSlot, write, &r), OK);
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(r.bytes, 4096u);
    std::vector<UINT8> back(4096);
    vx::SataBuffer in[] = {{back.data(), 512}, {back.data() + 512, 3584}};
    vx::SataCommand read{{vx::kAtaReadDma, 0, 8, 40, 0x40}, in, 2};
    ASSERT_EQ(vx::sataDiskExecute(kSlot, read, &r), OK);
    ASSERT_TRUE(succeeded(r));
    EXPECT_EQ(back, data);
    // Nine sectors need 4608 bytes, but the list holds 4096. The bay still takes the command and
    // returns OK; the drive answers with an abort.
    vx::SataCommand tooShort{{vx::kAtaReadDma, 0, 9, 40, 0x40}, in, 2};
    ASSERT_EQ(vx::sataDiskExecute(kSlot, tooShort, &r), OK);
    EXPECT_TRUE(abortedResult(r)) << "a list shorter than the transfer";
}

TEST_F(SataDisk, FourKnSectorsAndChunkCountsOfOldCommands)
{
    makeDisk(kSlot, "4kn");
    std::vector<UINT8> data = pattern(8192, 12);
    // With 4096-byte sectors the 8192 bytes are two sectors, and LBA 3 means byte 12288 of the
    // disk.
    writeSectors(kSlot, 3, data, 4096);
    EXPECT_EQ(readSectors(kSlot, 3, 2, 4096), data);
    vx::sataDisksReset();
    makeDisk(kSlot, "no48bit");
    std::vector<UINT8> big = pattern(256 * 512, 13);
    // The 28-bit commands have an 8-bit count in which 0 stands for 256 sectors, matching the 256
    // * 512 bytes of the buffer.
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaWriteDma, 1000, 0, big.data(), UINT32(big.size())))) << "count 0: 256";
    std::vector<UINT8> back(big.size());
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaReadDma, 1000, 0, back.data(), UINT32(back.size()))));
    EXPECT_EQ(back, big);
}

TEST_F(SataDisk, AStalledCommandNeverCompletesUntilCleared)
{
    makeDisk(kSlot, "rotating");
    ASSERT_EQ(vx::sataDiskStallSet(kSlot, TRUE), OK);
    std::vector<UINT16> words(256);
    vx::SataBuffer buffer{words.data(), 512};
    vx::SataCommand c{{vx::kAtaIdentifyDevice, 0, 1, 0, 0}, &buffer, 1};
    // The callbacks refer to this local counter and the commands to the local buffer, so both
    // commands have to complete before the test returns. They may run on another thread, hence the
    // atomic.
    std::atomic<int> done{0};
    ASSERT_EQ(vx::sataDiskSubmit(kSlot, c, [&](const vx::SataResult&) { ++done; }), OK);
    // A second command is queued behind the stalled one, so the release has to let both through.
    ASSERT_EQ(vx::sataDiskSubmit(kSlot, c, [&](const vx::SataResult&) { ++done; }), OK);
    ASSERT_EQ(vx::sataDiskLatencySet(kSlot, 1000), OK); // a change of faults wakes the bay: still held
    EXPECT_EQ(done.load(), 0);
    ASSERT_EQ(vx::sataDiskStallSet(kSlot, FALSE), OK);
    EXPECT_TRUE(eventually([&] { return done.load() == 2; }));
    EXPECT_EQ(vx::sataIdentifyString(words.data(), vx::kIdSerial, 10), "SERIAL1");
}

TEST_F(SataDisk, AStalledCommandIsLostWhenTheDiskIsPulled)
{
    makeDisk(kSlot, "rotating");
    ASSERT_EQ(vx::sataDiskStallSet(kSlot, TRUE), OK);
    vx::SataCommand c{{vx::kAtaFlushCacheExt, 0, 0, 0, 0}, nullptr, 0};
    std::atomic<bool> lost{false};
    ASSERT_EQ(vx::sataDiskSubmit(kSlot, c, [&](const vx::SataResult& r) { lost = r.lost; }), OK);
    ASSERT_EQ(vx::sataDiskPull(kSlot), OK);
    EXPECT_TRUE(eventually([&] { return lost.load(); }));
    // After the pull the submission itself is refused. That differs from the command above, which
    // had been accepted and therefore had to complete as lost.
    EXPECT_EQ(vx::sataDiskSubmit(kSlot, c, [](const vx::SataResult&) {}), ERROR) << "an empty bay takes nothing";
}

TEST_F(SataDisk, ConcurrentInitiatorsEachGetTheirOwnData)
{
    makeDisk(kSlot, "ssd");
    std::vector<std::thread> initiators;
    for (int t = 0; t < 4; ++t) {
        initiators.emplace_back([t] {
            for (int i = 0; i < 16; ++i) {
                // Thread t owns the sectors from t * 1024 and uses 128 of them, so no two threads
                // overlap. The seeds t * 16 + i run from 0 to 63 without repeating, which makes
                // data that ends up in another thread's place visible.
                writeSectors(kSlot, UINT64(t) * 1024 + UINT64(i) * 8, pattern(4096, UINT8(t * 16 + i)));
            }
        });
    }
    for (std::thread& t : initiators) {
        t.join();
    }
    // Flushed after all threads have joined, then cut, so the reads below are served from the
    // image and not from the cache.
    flush(kSlot);
    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(readSectors(kSlot, UINT64(t) * 1024 + UINT64(i) * 8, 8), pattern(4096, UINT8(t * 16 + i)))
                << t << " " << i;
        }
    }
}

TEST_F(SataDisk, EveryCommandInFlightAtAPowerCutCompletesOnce)
{
    makeDisk(kSlot, "rotating");
    std::vector<UINT8> data(4096);
    vx::SataBuffer buffer{data.data(), 4096};
    // All 200 reads share one buffer. Its contents are never looked at; only the number of
    // completions matters.
    vx::SataCommand read{{vx::kAtaReadDmaExt, 0, 8, 0, 0x40}, &buffer, 1};
    std::atomic<int> completions{0};
    std::atomic<int> submitted{0};
    for (int i = 0; i < 200; ++i) {
        if (vx::sataDiskSubmit(kSlot, read, [&](const vx::SataResult&) { ++completions; }) == OK) {
            ++submitted;
        }
        // The cut comes after 101 submissions, with some of them possibly still queued. Those must
        // call back as well, as lost commands, for the total to reach 200.
        if (i == 100) {
            ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
        }
    }
    EXPECT_EQ(submitted.load(), 200) << "power comes back at once: the drive takes commands again";
    flush(kSlot); // the bay runs its commands in order: every earlier one has completed
    EXPECT_EQ(completions.load(), 200);
}

TEST_F(SataDisk, ACommandWaitingOutItsLatencyIsLostAtAPowerCut)
{
    makeDisk(kSlot, "rotating");
    // The product is 3600000000, which fits in 32 unsigned bits but not in a signed int, hence the
    // u. The delay is far longer than the test waits, so only the power cut can end the command.
    ASSERT_EQ(vx::sataDiskLatencySet(kSlot, 3600u * 1000 * 1000), OK);
    vx::SataCommand c{{vx::kAtaFlushCacheExt, 0, 0, 0, 0}, nullptr, 0};
    std::atomic<bool> lost{false};
    ASSERT_EQ(vx::sataDiskSubmit(kSlot, c, [&](const vx::SataResult& r) { lost = r.lost; }), OK);
    ASSERT_EQ(vx::sataDiskPowerCut(kSlot), OK);
    EXPECT_TRUE(eventually([&] { return lost.load(); }));
}

TEST_F(SataDisk, ALinkThatNeverComesUpTakesNoCommands)
{
    makeDisk(kSlot, "rotating");
    ASSERT_EQ(vx::sataDiskLinkDownSet(kSlot, TRUE), OK);
    EXPECT_EQ(vx::sataDiskLinkUp(kSlot), FALSE);
    vx::SataCommand c{{vx::kAtaFlushCacheExt, 0, 0, 0, 0}, nullptr, 0};
    vx::SataResult r{};
    // With the link down the command is refused at once, so there is no result with the lost flag
    // to look at.
    EXPECT_EQ(vx::sataDiskExecute(kSlot, c, &r), ERROR);
    ASSERT_EQ(vx::sataDiskLinkDownSet(kSlot, FALSE), OK);
    EXPECT_EQ(vx::sataDiskLinkUp(kSlot), TRUE);
}

TEST_F(SataDisk, PowerModesAnswerCheckPowerMode)
{
    makeDisk(kSlot, "rotating");
    // The drive returns its power mode in the count register.
    EXPECT_EQ(ata(kSlot, vx::kAtaCheckPowerMode, 0, 0).count, vx::kAtaPowerActive);
    writeSectors(kSlot, 0, pattern(512, 14));
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaStandbyImmediate, 0, 0)));
    EXPECT_EQ(vx::sataDiskCachedBytes(kSlot), 0u) << "spinning down writes the cache back";
    EXPECT_EQ(ata(kSlot, vx::kAtaCheckPowerMode, 0, 0).count, vx::kAtaPowerStandby);
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaIdleImmediate, 0, 0)));
    EXPECT_EQ(ata(kSlot, vx::kAtaCheckPowerMode, 0, 0).count, vx::kAtaPowerIdle);
    // The data is not needed here; the read itself has to bring the drive from idle back to
    // active.
    readSectors(kSlot, 0, 1);
    EXPECT_EQ(ata(kSlot, vx::kAtaCheckPowerMode, 0, 0).count, vx::kAtaPowerActive);
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaSleep, 0, 0)));
    // Sleep is the one mode that CHECK POWER MODE does not report, because the sleeping drive
    // answers no command. The fixture's reset clears it for the next test.
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaCheckPowerMode, 0, 0))) << "asleep until a power-up";
}

// What a controller sends when it brings a drive up, then the log
// directories the configuration reads.
TEST_F(SataDisk, DriveInitialisationCommandsTakeEffect)
{
    makeDisk(kSlot, "rotating");
    // This command reports through the error register, where 1 means passed, although the ERR bit
    // is clear. The two registers are therefore checked separately.
    vx::SataResult diagnostic = ata(kSlot, vx::kAtaExecuteDeviceDiagnostic, 0, 0);
    EXPECT_EQ(diagnostic.status & vx::kAtaStatusErr, 0);
    EXPECT_EQ(diagnostic.error, 0x01) << "no device failed";
    // SET FEATURES takes its subcommand from the features register and its argument from the
    // count: 0x03 sets the transfer mode, 0xAA turns on read look-ahead, 0x02 turns on the write
    // cache and 0x05 sets the APM level, here 0xFE.
    struct {
        UINT8 command;
        UINT16 features;
        UINT16 count;
    } steps[] = {{vx::kAtaSetFeatures, 0x03, 0x46},
                 {vx::kAtaSetFeatures, 0xAA, 0},
                 {vx::kAtaSetFeatures, 0x02, 0},
                 {vx::kAtaSetFeatures, 0x05, 0xFE},
                 {vx::kAtaSetMultipleMode, 0, 16}};
    for (const auto& step : steps) {
        EXPECT_TRUE(succeeded(ata(kSlot, step.command, 0, step.count, nullptr, 0, step.features)))
            << std::hex << int(step.command) << " " << step.features;
    }
    std::vector<UINT16> w = identify(kSlot);
    EXPECT_EQ((w[86] >> 3) & 1, 1) << "APM enabled";
    EXPECT_EQ(w[91] & 0xFF, 0xFE) << "APM level";
    // Bit 8 marks the setting as valid and the low byte holds the sector count, so 16 gives
    // 0x0110.
    EXPECT_EQ(w[59], 0x0110) << "16 sectors per block";
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaSetMultipleMode, 0, 12))) << "not a power of two";

    UINT16 log[256];
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaReadLogDmaExt, 0, 1, log, 512)));
    EXPECT_EQ(log[0], 1) << "GPL directory version";
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaReadLogExt, 0x04, 1, log, 512))) << "no device statistics";
    // The signature sits above the low LBA byte, which for a SMART log read carries the log
    // address; address 0 asks for the directory.
    UINT64 signature = UINT64(vx::kAtaSmartSignature) << 8;
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaSmart, signature | 0x00, 1, log, 512, 0xD5)));
    EXPECT_EQ(log[0], 1) << "SMART log directory version";
    EXPECT_EQ(log[1] & 0xFF, 1) << "log 1: one page";
}

TEST_F(SataDisk, SmartDataCarriesTheModelsAttributes)
{
    vx::SataDiskIdentity d = makeDisk(kSlot, "samsungssd");
    UINT8 page[512];
    UINT64 signature = UINT64(vx::kAtaSmartSignature) << 8;
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaSmart, signature, 1, page, 512, 0xD0)));
    UINT8 sum = 0;
    for (UINT8 b : page) {
        sum = UINT8(sum + b);
    }
    EXPECT_EQ(sum, 0) << "checksum";
    // Looks an attribute up by its id, the first byte of an entry, and returns nullptr when the
    // page has none, because the position of an attribute in the table is not fixed.
    auto entryOf = [&](UINT8 id) -> const UINT8* {
        for (int i = 0; i < vx::kSataSmartEntries; ++i) {
            const UINT8* e = page + vx::kSataSmartEntriesOffset + i * vx::kSataSmartEntryBytes;
            if (e[0] == id) {
                return e;
            }
        }
        return nullptr;
    };
    ASSERT_NE(entryOf(190), nullptr);
    // Byte 3 of an entry is the normalised value; 65 there means 35 degrees.
    EXPECT_EQ(100 - entryOf(190)[3], 35) << "temperature as 100 - normalised";
    EXPECT_EQ(entryOf(177)[3], 97) << "life remaining";
    ASSERT_NE(entryOf(241), nullptr);
    UINT32 written = 0;
    // The raw value starts at byte 5 of the entry, which is not aligned for a UINT32, so it is
    // copied out. Its lowest four bytes are enough for the number expected here.
    memcpy(&written, entryOf(241) + 5, 4);
    EXPECT_EQ(written, 123456789u);
    vx::SataResult status = ata(kSlot, vx::kAtaSmart, signature, 0, nullptr, 0, 0xDA);
    // The answer comes back in the LBA registers: an unchanged signature means that no attribute
    // has crossed its threshold.
    EXPECT_EQ((status.lba >> 8) & 0xFFFF, vx::kAtaSmartSignature) << "within thresholds";
    ASSERT_TRUE(succeeded(ata(kSlot, vx::kAtaSmart, signature, 0, nullptr, 0, 0xD9)));
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaSmart, signature, 1, page, 512, 0xD0))) << "SMART disabled";
    EXPECT_EQ(identify(kSlot)[85] & 1, 0);
}

TEST_F(SataDisk, MicrocodeCountsBlocksOverCountAndLbaLow)
{
    makeDisk(kSlot, "rotating");
    std::vector<UINT8> image(512 * 300);
    // The block count is split: the low byte in the count register and the high byte in the low
    // LBA byte. 300 is 1 * 256 + 44, and dropping the high byte would leave 44 blocks.
    EXPECT_TRUE(
        succeeded(ata(kSlot, vx::kAtaDownloadMicrocodeDma, 0x01, 300 & 0xFF, image.data(), UINT32(image.size()), 7)));
    // 2 * 256 + 0 blocks need 262144 bytes, while the list has 153600.
    EXPECT_TRUE(abortedResult(ata(kSlot, vx::kAtaDownloadMicrocodeDma, 0x02, 0, image.data(), UINT32(image.size()), 7)))
        << "512 blocks in a list of 300";
}

TEST_F(SataDisk, TheConsoleSetsFaults)
{
    makeDisk(kSlot, "rotating");
    // The first number is the slot, equal to kSlot, and the same LBA twice makes a range of one
    // sector.
    EXPECT_EQ(vx::shellExecute("sataDisk 1 mediaerror 5 5"), OK);
    std::vector<UINT8> buffer(512);
    EXPECT_EQ(ata(kSlot, vx::kAtaReadDmaExt, 5, 1, buffer.data(), 512).error, vx::kAtaErrorUnc);
    EXPECT_EQ(vx::shellExecute("sataDisk 1 mediaclear"), OK);
    EXPECT_TRUE(succeeded(ata(kSlot, vx::kAtaReadDmaExt, 5, 1, buffer.data(), 512)));
    EXPECT_EQ(vx::shellExecute("sataDisk 1 link down"), OK);
    EXPECT_EQ(vx::sataDiskLinkUp(kSlot), FALSE);
    EXPECT_EQ(vx::shellExecute("sataDisk 1 frobnicate"), ERROR);
}

TEST_F(SataDisk, ADiskWhoseIdentityIsRefusedStaysAwayAndIsReportedOnce)
{
    makeDisk(kSlot, "rotating");
    // Appending keeps the valid entries and adds one bad line. The temporary stream closes at the
    // end of the statement, so the line is in the file before the link is asked for. The literal
    // is split because f and a are hex digits and would extend the \x01 escape.
    std::ofstream(vx::sataDiskMetaPath(imagePath(kSlot)), std::ios::app) << "rpm=\x01"
                                                                            "fast\n";
    testing::internal::CaptureStderr();
    // Repeated queries must keep refusing the disk without writing the message again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(vx::sataDiskLinkUp(kSlot), FALSE);
    }
    const std::string reported = testing::internal::GetCapturedStderr();
    const std::string line = "bad entry \"rpm=\\x01fast\"";
    EXPECT_NE(reported.find(line), std::string::npos) << reported;
    // The first and the last occurrence are the same one, so the message was written exactly once.
    EXPECT_EQ(reported.find(line), reported.rfind(line)) << reported;
}

TEST_F(SataDisk, TheConsoleRefusesNumbersOutOfRange)
{
    makeDisk(kSlot, "rotating");
    // 4294967296 is one more than 32 bits hold, and a conversion that truncates would turn it into
    // 0. The others try a sign, trailing letters, a loss above 100 and a word in place of a
    // number.
    for (const char* line : {"sataDisk 1 latency 4294967296", "sataDisk 1 latency -1", "sataDisk 1 latency 12ab",
                             "sataDisk 1 cutloss 7 101", "sataDisk 1 mediaerror 5 x"}) {
        SCOPED_TRACE(line);
        const std::string console = testconsole::consoleOf([&] { EXPECT_EQ(vx::shellExecute(line), ERROR); });
        // The usage text must appear as well, so a refused line also tells the user the accepted
        // form.
        EXPECT_NE(console.find("sataDisk <slot>"), std::string::npos);
    }
    EXPECT_EQ(vx::shellExecute("sataDisk 1 latency 4294967295"), OK) << "the largest latency";
    // The huge latency is taken back before any disk command is sent that would have to wait for
    // it.
    EXPECT_EQ(vx::shellExecute("sataDisk 1 latency 0"), OK);
}

} // namespace
