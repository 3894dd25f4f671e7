// The write-cache flush test on the simulated disks: an SSD goes through
// both insertions with a power cut between, a drive whose flush does not
// persist fails, a rotating drive is never tested, and a test interrupted
// between its insertions is recognised and put back.
#include "kernel/disk/diskFlushCheck.h"
#include "kernel/disk/diskDataCommands.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "kernel/disk/diskAtaCommands.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/DiskSlotFixture.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"

namespace {

// Runs the write-cache flush test against simulated drives and checks its verdict, the marker it
// leaves and the data in its test area. The test spans two insertions: the first overwrites the
// area with inverted data and flushes, then the power is cut, and the second compares, restores
// the area and records the result. The fixture plays these steps in that order, and a result of 0
// means the test is waiting for the next insertion while 1 means the matter is settled. Test data
// goes through a write followed by a flush, so that it survives the power cuts.
constexpr UINT64 kSectors = 65536;
// 8 sectors of 512 bytes make 4096, so reading the marker also covers one whole sector of a drive
// with 4096-byte sectors.
constexpr UINT32 kMarkerSectors = 8;

// Owns a zeroed buffer on a 32-byte boundary, the cache-line alignment the disk code demands of
// data buffers. Whole sectors keep the size a multiple of the alignment, as aligned_alloc
// requires.
struct AlignedBuffer {
    explicit AlignedBuffer(UINT32 sectors) : bytes(sectors * 512)
    {
        data = static_cast<UINT8*>(aligned_alloc(32, bytes));
        memset(data, 0, bytes);
    }
    ~AlignedBuffer() { free(data); }
    // A copy would hold the same pointer and free it a second time.
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    std::vector<UINT8> vector() const { return {data, data + bytes}; }
    UINT32 bytes;
    UINT8* data;
};

std::vector<UINT8> readSectors(UINT32 slot, UINT64 lba, UINT32 sectors)
{
    AlignedBuffer buffer(sectors);
    DiskSglElement element{sectors, buffer.data};
    // Success rather than pending means the data is already in the buffer. EXPECT is used because
    // ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(diskReadDataBySlot(slot, lba, sectors, 1, &element, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
    return buffer.vector();
}

void writeDurably(UINT32 slot, UINT64 lba, const std::vector<UINT8>& data)
{
    // The data must be a whole number of sectors: the buffer is sized from this quotient, while
    // the copy below takes the full length.
    UINT32 sectors = UINT32(data.size() / 512);
    AlignedBuffer buffer(sectors);
    memcpy(buffer.data, data.data(), data.size());
    DiskSglElement element{sectors, buffer.data};
    ASSERT_EQ(diskWriteDataBySlot(slot, lba, sectors, 1, &element, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
    // Without the flush the data could still sit in the drive's cache and be lost at the next
    // power cut. A failed ASSERT leaves this helper only, not the calling test.
    ASSERT_EQ(diskFlushCacheBySlot(slot, 0, 0, DISK_QUEUE_ID_UNSPECIFIED, 0), DISK_OK);
}

// What a pack disk holds in the test area: the journal's ident block at its
// start and other data after it.
std::vector<UINT8> packData()
{
    std::vector<UINT8> data(kDiskFlushTestBytes);
    for (size_t i = 0; i < data.size(); ++i) {
        // The i / 512 term makes sectors differ, so a misplaced sector is noticed: the first byte
        // of sector 0 is 0, that of sector 3 is 1536 * 7 + 3, which is 3 in a byte.
        data[i] = UINT8(i * 7 + i / 512);
    }
    memcpy(data.data(), "J2ID", 4);
    return data;
}

std::string markerText(UINT32 slot)
{
    // Goes through the driver rather than the image file, so it shows what the drive would return
    // now, cached data included. The text is cut at 32 characters if no terminator comes earlier.
    std::vector<UINT8> marker = readSectors(slot, kFlushMarkerLba, kMarkerSectors);
    return std::string(reinterpret_cast<const char*>(marker.data()),
                       strnlen(reinterpret_cast<const char*>(marker.data()), 32));
}

bool workingFlush(UINT32 slot) { return (diskGetDiskAttributes(slot) & DISK_ATTRIB_CAPABLE_WORKING_FLUSH) != 0; }

bool wroteAnything(const std::vector<disktest::SentPacket>& sent)
{
    for (const disktest::SentPacket& p : sent) {
        // Commands without data, such as a flush, do not count; a write needs both the direction
        // and some bytes.
        if (p.packet.dir == DMA_TO_DEVICE && !p.dataOut.empty()) {
            return true;
        }
    }
    return false;
}

class DiskFlushCheck : public ::testing::Test {
protected:
    // The slot's power cycle waits a second with its power off.
    void SetUp() override { vx::clockScaleSet(20); }
    void TearDown() override { vx::clockScaleSet(1); }

    // Leaves the drive configured with known data in the test area but does not start the flush
    // test; that takes a call to check.
    void bringUp(const char* profile)
    {
        disk.insert(0, profile, kSectors);
        ASSERT_EQ(disk.loadConfig(0), DISK_OK);
        writeDurably(0, kFlushTestAreaLba, original);
    }

    // The drive comes back as from a new insertion: configured afresh, then
    // the flush test check.
    int reinsert(std::string* out = nullptr)
    {
        // The flags come first, then the configuration is read again, because the check works from
        // the freshly loaded drive information.
        disk.attachFlags(0);
        EXPECT_EQ(disk.loadConfig(0), DISK_OK);
        return check(out);
    }

    int check(std::string* out = nullptr)
    {
        // -1 is neither of the two real answers, so a check that never ran cannot pass for one.
        int settled = -1;
        std::string text =
            testconsole::consoleOf([&] { settled = diskTestWriteCacheFlushIfNecessary(0, disk.info(0)); });
        if (out != nullptr) {
            *out = text;
        }
        return settled;
    }

    DiskSlotFixture disk;
    std::vector<UINT8> original = packData();
};

TEST_F(DiskFlushCheck, AnSsdPassesOverAPowerCutAndKeepsItsAreaExactly)
{
    bringUp("ssd");
    std::string out;
    ASSERT_EQ(check(&out), 0);
    EXPECT_NE(out.find("diskTestWriteCacheFlushIfNecessary: Start cache flush test on slot 0"), std::string::npos)
        << out;
    EXPECT_EQ(disk.info(0)->flush.inProgress, 1);
    // The first half leaves each byte of the area inverted, for example 0x4A as 0xB5. Old data and
    // test data therefore differ in every byte, and a lost write cannot look like a good one.
    std::vector<UINT8> inverted = original;
    for (UINT8& b : inverted) {
        b = UINT8(~b);
    }
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), inverted);

    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    ASSERT_EQ(reinsert(&out), 1);
    EXPECT_EQ(out.find("FLUSH Failed"), std::string::npos) << out;
    EXPECT_EQ(markerText(0), kFlushMarkerFunctional);
    EXPECT_TRUE(workingFlush(0));
    EXPECT_EQ(disk.info(0)->flush.inProgress, 0);
    // The saved data is released once the area is restored; a buffer left here would suggest a
    // test still running.
    EXPECT_EQ(disk.info(0)->flush.buffer, nullptr);
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), original);
    // The settled disk was flushed: the next power cut keeps it so.
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    // Read after another power cut, so both the marker and the restored area must have been
    // flushed, not just written.
    EXPECT_EQ(markerText(0), kFlushMarkerFunctional);
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), original);

    // The journal rewriting its ident block leaves the marker alone: the
    // next insertion does not test again.
    std::vector<UINT8> ident(8 * 512, 0x4A);
    // Overwrites the first 8 sectors of the test area, which must not hold the marker.
    writeDurably(0, kFlushTestAreaLba, ident);
    disk.adapter().clearSent(0);
    // The attribute is taken away first, so finding it set after the insertion proves that it was
    // derived from the marker again.
    diskChangeDiskAttributes(0, 0, DISK_ATTRIB_CAPABLE_WORKING_FLUSH);
    ASSERT_EQ(reinsert(&out), 1);
    EXPECT_NE(out.find("Cache flush test on slot 0 succeeded"), std::string::npos) << out;
    EXPECT_TRUE(workingFlush(0));
    // The log was emptied before the insertion, so no data written here means that the stored
    // result was used without a new test.
    EXPECT_FALSE(wroteAnything(disk.adapter().sent(0)));
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, 8), ident);
}

TEST_F(DiskFlushCheck, AFlushThatDoesNotPersistFails)
{
    bringUp("lyingflush");
    ASSERT_EQ(check(), 0);
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    std::string out;
    ASSERT_EQ(reinsert(&out), 1);
    // The drive accepted the flush, so the failure can show only now, when the data is compared
    // after the power cut.
    EXPECT_NE(out.find("diskEndTestWriteCacheFlush: FLUSH Failed on slot 0"), std::string::npos) << out;
    EXPECT_EQ(markerText(0), kFlushMarkerShagged);
    EXPECT_FALSE(workingFlush(0));
    // A failed verdict must not cost the pack its data: the area is restored all the same.
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), original);

    // Settled: the next insertion reads the outcome only (from the cache:
    // nothing this drive holds survives a power cut).
    ASSERT_EQ(reinsert(&out), 1);
    EXPECT_NE(out.find("Cache flush test on slot 0 failed"), std::string::npos) << out;
    EXPECT_EQ(markerText(0), kFlushMarkerShagged);
}

TEST_F(DiskFlushCheck, ARefusedFlushFailsAtOnce)
{
    bringUp("ssd");
    disk.adapter().answer(0, [](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        // Picks out the two ATA flush commands; packets carrying a command block and other ATA
        // commands pass to the simulated drive.
        if (p.cdbLength != 0 || (p.command != vx::kAtaFlushCache && p.command != vx::kAtaFlushCacheExt)) {
            return std::nullopt;
        }
        return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
    });
    std::string out;
    // Settled on the first insertion: once the flush is refused there is nothing to learn from a
    // power cut.
    ASSERT_EQ(check(&out), 1);
    EXPECT_NE(out.find("Disk Flush Failed on slot 0"), std::string::npos) << out;
    EXPECT_EQ(disk.info(0)->flush.inProgress, 0);
    EXPECT_FALSE(workingFlush(0));
    // Removes the handler, so the following reads see the plain drive.
    disk.adapter().answer(0, nullptr);
    EXPECT_EQ(markerText(0), kFlushMarkerShagged);
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), original);
}

TEST_F(DiskFlushCheck, AFourKilobyteSectorSsdIsTestedInWholeSectors)
{
    // The count is in the drive's own sectors: 65536 / 8 = 8192 sectors of 4096 bytes, the same
    // capacity as in the other tests.
    disk.adapter().insertDisk(0, "4kn", kSectors / 8);
    vx::SataDiskIdentity identity;
    std::string meta = vx::sataDiskMetaPath(disk.adapter().imagePath(0));
    char message[vx::kSataMetaMessageMax];
    ASSERT_EQ(vx::sataDiskIdentityLoad(meta, &identity, message, sizeof message), OK) << message;
    // In ATA identify data a rotation rate of 1 stands for non-rotating media, so the drive is
    // treated as an SSD and tested.
    identity.rpm = 1;
    ASSERT_EQ(vx::sataDiskIdentitySave(meta, identity), OK);
    // The identity was changed in its file, so the simulated disks are reset before the
    // configuration is read.
    vx::sataDisksReset();
    disk.attachFlags(0);
    ASSERT_EQ(disk.loadConfig(0), DISK_OK);
    ASSERT_EQ(disk.info(0)->driveConfig.sectorSize, 4096);
    writeDurably(0, kFlushTestAreaLba, original);

    ASSERT_EQ(check(), 0);
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    ASSERT_EQ(reinsert(), 1);
    EXPECT_EQ(markerText(0), kFlushMarkerFunctional);
    EXPECT_TRUE(workingFlush(0));
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), original);
}

TEST_F(DiskFlushCheck, ARotatingDriveIsNeverTested)
{
    bringUp("rotating");
    // Loading the configuration and writing the data sent packets of their own; without this the
    // empty log expected below could not hold.
    disk.adapter().clearSent(0);
    std::string out;
    ASSERT_EQ(check(&out), 1);
    EXPECT_NE(out.find("slot 0 is rotating media (rpm = 7200) - cache assumed to be working"), std::string::npos)
        << out;
    EXPECT_TRUE(workingFlush(0));
    // The rotation rate in the loaded configuration decides alone, with no command to the drive.
    EXPECT_TRUE(disk.adapter().sent(0).empty());
}

TEST_F(DiskFlushCheck, AnInterruptedTestIsPutBackBeforeTheNextOne)
{
    bringUp("ssd");
    ASSERT_EQ(check(), 0);
    // Ten sectors of the inverted data never reached the disk.
    std::vector<UINT8> firstTen(original.begin(), original.begin() + 10 * 512);
    // Puts original data back into the first 10 sectors, leaving the area part original and part
    // inverted, as an interrupted write would.
    writeDurably(0, kFlushTestAreaLba, firstTen);
    // The appliance restarts: the running test is forgotten.
    DiskFlushTestStore& store = disk.info(0)->flush;
    // Both buffers are freed by hand because clearing the store would drop the last pointers to
    // them.
    free(store.buffer);
    free(store.localBuffer);
    store = {};
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);

    std::string out;
    // One insertion does two things: it restores the sectors still inverted, 118 besides the 10
    // already original, and then starts a new test, hence 0.
    ASSERT_EQ(reinsert(&out), 0);
    EXPECT_NE(out.find("Restored 118 sectors of an interrupted flush test on slot 0"), std::string::npos) << out;
    // The new test started from the original data, not the inverted.
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    ASSERT_EQ(reinsert(&out), 1);
    EXPECT_EQ(markerText(0), kFlushMarkerFunctional);
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), original);
}

TEST_F(DiskFlushCheck, AWipedMarkerTestsAgain)
{
    bringUp("ssd");
    ASSERT_EQ(check(), 0);
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    ASSERT_EQ(reinsert(), 1);
    std::string out = testconsole::consoleOf([] { EXPECT_EQ(diskTestWriteCacheFlushWipeSig(0), 1); });
    EXPECT_NE(out.find("Flush Write Cache Test Marker Wipe on slot 0 Suceeded"), std::string::npos) << out;
    // The cut shows that the wiped marker had reached the disk and was not just cached.
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    EXPECT_EQ(markerText(0), kFlushMarkerWiped);
    // A wiped marker counts as no result, so a full test over two insertions begins again.
    ASSERT_EQ(reinsert(), 0);
    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    ASSERT_EQ(reinsert(), 1);
    EXPECT_EQ(markerText(0), kFlushMarkerFunctional);
    EXPECT_EQ(readSectors(0, kFlushTestAreaLba, kFlushTestAreaSectors), original);
}

// Through the new-disk configuration: the drive stays unreported while its
// test runs, and is enumerated once its next insertion settles it.
TEST_F(DiskFlushCheck, TheNewDiskThreadHoldsTheDriveUntilItsTestIsSettled)
{
    disk.adapter().insertDisk(0, "ssd", kSectors);
    // Waits until all flags of the first set are present and none of the second. It has to poll,
    // because the configuration continues on another thread after attach returns.
    auto flagsAre = [](DiskFlags set, DiskFlags clear) {
        return testwait::eventually([=] { return diskCheckAllDiskFlags(0, set) && !diskCheckAnyDiskFlags(0, clear); });
    };
    testconsole::consoleOf([&] {
        ASSERT_EQ(disk.adapter().attach(0), 0);
        // Ready and under test but not enumerated: this is the state in which the drive is held
        // back.
        ASSERT_TRUE(flagsAre(DISK_FLAG_DRIVE_READY | DISK_FLAG_FLUSH_TEST_ACTIVE, DISK_FLAG_ENUMERATED));
    });
    EXPECT_EQ(disk.info(0)->flush.inProgress, 1);

    ASSERT_EQ(vx::sataDiskPowerCut(0), OK);
    // Stands in for the removal: with the ready flag gone, the wait below can succeed only if the
    // second insertion sets it again.
    diskChangeDiskFlags(0, 0, DISK_FLAG_DRIVE_READY);
    testconsole::consoleOf([&] {
        ASSERT_EQ(disk.adapter().attach(0), 0);
        // Now the two flags have changed places: enumerated is set and the test flag is gone.
        ASSERT_TRUE(flagsAre(DISK_FLAG_DRIVE_READY | DISK_FLAG_ENUMERATED, DISK_FLAG_FLUSH_TEST_ACTIVE));
    });
    EXPECT_TRUE(workingFlush(0));
    EXPECT_EQ(markerText(0), kFlushMarkerFunctional);
}

} // namespace
