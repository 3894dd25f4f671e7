/*
 * Exercises the AHCI drives as block devices, from the published volume down to the bytes of the
 * disk image. Requests reach a drive as a bio passed to xbdStrategy, whose bio_done callback
 * releases a semaphore the test waits on, or by direct calls to the raw block functions. Results
 * are read from the completed bio, from the command structures left in memory or, after a cache
 * flush, from the image. The fixture's helpers look into the driver's live records, so a test that
 * needs a device id after an eject or a removal has to save it first. Volumes are attached again
 * on another task, so the tests poll for them.
 */
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore>
#include <string>

#include "kernel/disk/AhciSataController/diskOxaAhciXbd.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/services/fsMonitor.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/disk/AhciSataController/AhciDriverFixture.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using ahcidrv::AhciDriverTest;
using ahcidrv::DataBuffer;
using ahcidrv::kBays;
using ahcidrv::kDiskBytes;
using ahcidrv::kSector;
using testconsole::consoleOf;
using testwait::eventually;

constexpr UINT8 kAtaFlushCacheExt = 0xEA;
constexpr sector_t kDiskBlocks = kDiskBytes / kSector;

// A request submitted to a device, completed later.
struct PendingRequest {
    bio b{};
    std::binary_semaphore done{0};

    // Returns without waiting, so the bio may still be queued when the constructor ends. The
    // driver holds a pointer to b and the callback finds this object through bio_caller1: acquire
    // done before reading the result and before the object goes out of scope. The block number
    // stays 0 from the initialiser of b.
    PendingRequest(device_t device, void* data)
    {
        b.bio_dev = device;
        b.bio_data = data;
        b.bio_bcount = kSector;
        b.bio_flags = BIO_READ;
        b.bio_caller1 = this;
        b.bio_done = [](bio* p) { static_cast<PendingRequest*>(p->bio_caller1)->done.release(); };
        static_cast<void>(vx::xbdStrategy(device, &b));
    }
};

// A request submitted to a device and waited for.
struct Request {
    bio b{};
    std::binary_semaphore done{0};

    // Blocks until bio_done has run, so bio_error and bio_bcount are final once the constructor
    // returns and the buffer can be used again at once. A bio that never completed would hang the
    // test here.
    Request(device_t device, sector_t blkno, void* data, unsigned bytes, unsigned flags)
    {
        b.bio_dev = device;
        b.bio_blkno = blkno;
        b.bio_data = data;
        b.bio_bcount = bytes;
        b.bio_flags = flags;
        b.bio_caller1 = this;
        b.bio_done = [](bio* p) { static_cast<Request*>(p->bio_caller1)->done.release(); };
        static_cast<void>(vx::xbdStrategy(device, &b)); // a refused request completes all the same
        done.acquire();
    }
};

// Atomic because a probe may be called from a task other than the test's own.
std::atomic<int> probesAsked{0};
int claimEverything(device_t)
{
    probesAsked++;
    return 0;
}
// The mount half of the pair that fsmProbeInstall takes; it touches nothing and reports success.
int mountNothing(device_t, char*) { return 0; }

class AhciXbd : public AhciDriverTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because dev() reads the drive records it prepares. A
        // failed assertion in SetUp keeps the test body from running, so the tests can use dev(d)
        // without a null check.
        AhciDriverTest::SetUp();
        for (int d = 0; d < ahcidrv::kPorts; ++d) {
            // As connect names each drive with a slot, if it has not already.
            if (dev(d) == nullptr) {
                char name[16];
                snprintf(name, sizeof name, "/ahci%.2d", kBays[d]);
                ASSERT_EQ(diskOxaAhciConfig(mCtrl, d, name), 0);
            }
            ASSERT_NE(dev(d), nullptr);
        }
    }

    diskOxaAhciDev* dev(int d) const { return drive(d)->pAhciDev; }
    // A reference into the driver's record, so that tests can change xbdInserted in place and
    // stage an eject.
    diskOxaAhci_xbd& xbdRecord(int d) const { return dev(d)->diskOxaAhciXbd; }
    // Read anew on every call: after a reattach it gives the new id, after a removal NULLDEV.
    device_t device(int d) const { return xbdRecord(d).device; }

    std::string deviceName(device_t id) const
    {
        char name[MAX_DEVNAME] = {};
        return vx::devName(id, name) == OK ? name : "";
    }

    // The first bytes of the drive's raw volume, or "" when it cannot be read.
    std::string volumeStart(const char* volume, size_t bytes) const
    {
        // Opened afresh on every call, so that polling sees whichever device the volume is
        // attached to at that moment. A short read counts as a failure.
        int fd = vx::open(volume, O_RDONLY);
        if (fd < 0) {
            return "";
        }
        std::string text(bytes, '\0');
        ssize_t got = vx::read(fd, text.data(), bytes);
        vx::close(fd);
        return got == ssize_t(bytes) ? text : "";
    }
};

TEST_F(AhciXbd, EachDriveIsPublishedAsARawVolumeOfItsSlot)
{
    // The block device and the volume on it have separate names: drive 0 is /sata03 as a device,
    // while its volume is opened as /ahci01 below.
    EXPECT_EQ(deviceName(device(0)), "/sata03");
    EXPECT_EQ(deviceName(device(1)), "/sata04");
    for (int d = 0; d < ahcidrv::kPorts; ++d) {
        EXPECT_EQ(xbdRecord(d).xbdInstantiated, 1);
        EXPECT_EQ(xbdRecord(d).xbdInserted, 1u);
        EXPECT_EQ(dev(d)->blkDev.bd_nBlocks, kDiskBlocks);
        EXPECT_EQ(dev(d)->blkDev.bd_readyChanged, FALSE);
        EXPECT_EQ(drive(d)->state, kAhciStateReady);
    }
    EXPECT_STREQ(vx::taskName(drive(0)->svcTaskId[0]), "tAhciSv000");
    EXPECT_STREQ(vx::taskName(drive(1)->svcTaskId[0]), "tAhciSv010");
    EXPECT_EQ(drive(0)->svcTaskId[1], 0);

    // The slot's volume writes through the service task to the bay's disk.
    int fd = vx::open("/ahci01", O_RDWR);
    // Descriptors 0 to 2 are the standard ones, so a file just opened gets 3 or more.
    ASSERT_GE(fd, 3);
    // Byte 5 of block 100 is off a block boundary, so the 15 bytes cover part of one block. The
    // five bytes before them must still be zero in the image, which makes the 20 bytes compared at
    // the end.
    ASSERT_EQ(vx::ioctl(fd, FIOSEEK, 100 * kSector + 5), OK);
    EXPECT_EQ(vx::write(fd, "through the XBD", 15), 15);
    vx::close(fd);
    // The flush makes the drive write out what it may still hold in its cache, before the image is
    // read directly.
    ASSERT_EQ(nonData(0, kAtaFlushCacheExt), DISK_OK);
    EXPECT_EQ(imageBytes(kBays[0], 100, kSector).substr(0, 20), std::string(5, '\0') + "through the XBD");
}

TEST_F(AhciXbd, RequestsAreCutAtTheEndOfTheDevice)
{
    DataBuffer buffer(2);
    struct Case {
        // The first three fields go into the bio and the last two are expected back. bio_bcount
        // serves both ways: bytes asked for on the way in, bytes moved on the way out. Two sectors
        // asked for at the last block, 2097151, come back as one sector and no error.
        sector_t blkno;
        unsigned bytes;
        unsigned flags;
        int error;
        unsigned moved;
    };
    const Case cases[] = {
        {kDiskBlocks - 1, 2 * kSector, BIO_READ, 0, kSector}, // the last block only
        {kDiskBlocks, 2 * kSector, BIO_READ, 28, 0},          // no space past the end
        {kDiskBlocks + 7, kSector, BIO_WRITE, 28, 0},
        {10, kSector / 2, BIO_READ, 0, 0}, // less than a block moves nothing
        {10, kSector, 0, 22, 0},           // neither a read nor a write
        {10, 2 * kSector, BIO_WRITE, 0, 2 * kSector},
    };
    for (const Case& c : cases) {
        Request r(device(0), c.blkno, buffer.data, c.bytes, c.flags);
        EXPECT_EQ(r.b.bio_error, c.error) << c.blkno << " " << c.bytes;
        EXPECT_EQ(r.b.bio_bcount, c.moved) << c.blkno << " " << c.bytes;
    }
}

TEST_F(AhciXbd, ARawWriteOfEightBlocksIsOneCommandOfEightSectors)
{
    DataBuffer out(8, 0x5A);
    ASSERT_EQ(diskOxaAhciRawBlkWr(&dev(0)->blkDev, 5000, 8, reinterpret_cast<char*>(out.data)), DISK_OK);
    // Looked at before the flush, which is a command itself and may overwrite the same command
    // slot.
    const UINT8* fis = drive(0)->commandTable[0].commandFis;
    EXPECT_EQ(fis[2], ATA_CMD_WRITE_DMA_EXT);
    // The sector count is split over two bytes, low byte first: 8 and 0 give 8.
    EXPECT_EQ(fis[12] | fis[13] << 8, 8);
    // The upper 16 bits hold the number of entries in the region table, so the whole transfer is
    // described by one entry.
    EXPECT_EQ(drive(0)->commandList[0].flagsPrdLength >> 16, 1u);
    // The low 22 bits hold the byte count less one: eight sectors of 512 bytes would read 4095.
    EXPECT_EQ(drive(0)->commandTable[0].prd[0].dataByteCountInterrupt & 0x3FFFFF, 8 * kSector - 1);
    ASSERT_EQ(nonData(0, kAtaFlushCacheExt), DISK_OK);
    EXPECT_EQ(imageBytes(kBays[0], 5000, 8 * kSector), std::string(8 * kSector, '\x5A'));
    // Block 5008 is the first one after blocks 5000 to 5007; still zero, it shows that the write
    // did not run over.
    EXPECT_EQ(imageBytes(kBays[0], 5008, kSector), std::string(kSector, '\0'));

    DataBuffer in(8);
    ASSERT_EQ(diskOxaAhciRawBlkRd(&dev(0)->blkDev, 5000, 8, reinterpret_cast<char*>(in.data)), DISK_OK);
    EXPECT_EQ(memcmp(in.data, out.data, out.bytes), 0);
}

TEST_F(AhciXbd, RawTransfersBeyondTheEndOrOnADriveNotReadyAreRefused)
{
    DataBuffer buffer(2);
    char* data = reinterpret_cast<char*>(buffer.data);
    BLK_DEV* blk = &dev(0)->blkDev;
    STATUS status = DISK_OK;
    // Block 2097151 is the last one, so a second block from there would be number 2097152, one
    // past the end.
    std::string out = consoleOf([&] { status = diskOxaAhciRawBlkRd(blk, kDiskBlocks - 1, 2, data); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("oxaAhciBlkRawRd: Beyond end of device. startBlk=2097151 nBlks=2: 0 - 2097152"),
              std::string::npos)
        << out;
    // In 32 bits this start plus one block wraps to 0, so a bounds check on a wrapped sum would
    // let it through.
    EXPECT_EQ(diskOxaAhciRawBlkWr(blk, 0xFFFFFFFFull, 1, data), 1);
    EXPECT_EQ(diskOxaAhciRawBlkWr(blk, 0, 0, data), 1);
    // The block range is valid here, so the refusal comes from the drive's state alone. Ready is
    // put back for the read that follows, which takes the last two blocks and shows that a
    // transfer ending exactly at the end is accepted.
    drive(0)->state = kAhciStateNoDrive;
    EXPECT_EQ(diskOxaAhciRawBlkRd(blk, 0, 1, data), 1);
    drive(0)->state = kAhciStateReady;
    EXPECT_EQ(diskOxaAhciRawBlkRd(blk, kDiskBlocks - 2, 2, data), DISK_OK);
}

TEST_F(AhciXbd, GeometryGivesCylindersFromBlocksSectorsAndHeads)
{
    struct Case {
        UINT32 blocks;
        UINT32 sectors;
        UINT32 heads;
        unsigned cylinders;
    };
    // Cylinders are blocks / (sectors * heads), rounded down: 63 * 16 is 1008, and 1000000 / 1008
    // gives 992. With no sectors or no heads the answer is 0 instead of a division by zero.
    const Case cases[] = {{1000000, 63, 16, 992}, {2097152, 63, 16, 2080}, {1000000, 0, 16, 0}, {5000, 63, 0, 0}};
    BLK_DEV& blk = dev(0)->blkDev;
    // blk is the driver's own record, which the ioctl reads, so the original values are kept here
    // and put back after the loop.
    const BLK_DEV saved = blk;
    for (const Case& c : cases) {
        blk.bd_nBlocks = c.blocks;
        blk.bd_blksPerTrack = c.sectors;
        blk.bd_nHeads = c.heads;
        XBD_GEOMETRY geometry{};
        ASSERT_EQ(vx::xbdIoctl(device(0), XBD_GETGEOMETRY, &geometry), 0);
        EXPECT_EQ(geometry.cylinders, c.cylinders) << c.blocks;
        EXPECT_EQ(geometry.total_blocks, c.blocks);
        EXPECT_EQ(geometry.heads, c.heads);
        EXPECT_EQ(geometry.secs_per_track, c.sectors);
        EXPECT_EQ(geometry.blocksize, kSector);
    }
    blk = saved;
}

TEST_F(AhciXbd, ControlCodesAndTheUnsupportedOnes)
{
    char name[MAX_DEVNAME] = {};
    EXPECT_EQ(vx::xbdIoctl(device(1), XBD_GETBASENAME, name), 0);
    EXPECT_STREQ(name, "/sata04");
    EXPECT_EQ(vx::xbdIoctl(device(1), XBD_SYNC, nullptr), 0);
    EXPECT_EQ(vx::xbdIoctl(device(1), XBD_TEST, nullptr), 0);
    // Geometry needs somewhere to be written, so a null argument is refused with 22, whereas sync
    // and test above take none. An unknown code gets a different error, 35.
    EXPECT_EQ(vx::xbdIoctl(device(1), XBD_GETGEOMETRY, nullptr), 22);
    EXPECT_EQ(vx::xbdIoctl(device(1), 0x1234, nullptr), 35);
    EXPECT_EQ(diskOxaAhciXbdDump(&xbdRecord(1).xbd, 0, name, 1), 22);
}

TEST_F(AhciXbd, ADriveThatFailedInitialisationGetsNoBlockDevice)
{
    // Creating a device on a drive in this state gives null and also moves the drive on to the
    // no-drive state, so Ready is restored by hand before the calls with a drive number out of
    // range.
    drive(1)->state = kAhciStateInitFailed;
    EXPECT_EQ(diskOxaAhciDevCreate(mCtrl, 1, 0, 0), nullptr);
    EXPECT_EQ(drive(1)->state, kAhciStateNoDrive);
    drive(1)->state = kAhciStateReady;
    EXPECT_EQ(diskOxaAhciDevCreate(mCtrl, 40, 0, 0), nullptr);
    EXPECT_EQ(diskOxaAhciXbdDevCreate(mCtrl, 40, 0, 0, "/sata99"), NULLDEV);
    EXPECT_EQ(diskOxaAhciConfig(mCtrl, 0, ""), 1);
}

TEST_F(AhciXbd, AHardEjectAnnouncesTheDriveAgainAndItIsStillRawWhateverItHolds)
{
    // A FAT boot sector at block 0: a probe would claim it.
    DataBuffer boot(1);
    // The marks a FAT probe looks for: a jump instruction at byte 0, the type text at byte 54 and
    // the signature 55 AA in bytes 510 and 511.
    boot.data[0] = 0xEB;
    memcpy(boot.data + 54, "FAT12   ", 8);
    boot.data[510] = 0x55;
    boot.data[511] = 0xAA;
    ASSERT_EQ(diskOxaAhciRawBlkWr(&dev(0)->blkDev, 0, 1, reinterpret_cast<char*>(boot.data)), DISK_OK);
    ASSERT_EQ(fsmProbeInstall(claimEverything, mountNothing), OK);
    // Cleared after the installation, so that the count covers the eject alone.
    probesAsked = 0;
    // The volume of before the eject reads the same: the announcement from
    // the event task is what shows the drive came again.
    testconsole::StdoutCapture console;
    ASSERT_EQ(vx::xbdIoctl(device(0), XBD_HARD_EJECT, nullptr), 0);
    EXPECT_TRUE(eventually([&] {
        return console.text().find("Instantiating /ahci01 as rawFs,  device = 0x") != std::string::npos;
    })) << console.text();
    // The explicit length keeps the two zero bytes, where a plain literal would end at the first.
    // The probe count below means something because the announcement has been seen by now; checked
    // earlier, 0 could just mean that the event task had not run yet.
    EXPECT_EQ(volumeStart("/ahci01", 3), std::string("\xEB\0\0", 3));
    EXPECT_EQ(probesAsked, 0);
    EXPECT_EQ(fsmProbeUninstall(claimEverything), OK);
}

TEST_F(AhciXbd, AnEjectReattachesTheDriveUnderANewDevice)
{
    device_t before = device(0);
    xbdRecord(0).xbdInserted = 0; // as after an eject that found no media
    // The test call is what notices the cleared flag. By the time it returns, the drive already
    // has a new device id under the same name and is marked inserted again.
    EXPECT_EQ(vx::xbdIoctl(before, XBD_TEST, nullptr), S_ioLib_MEDIA_CHANGED);
    EXPECT_NE(device(0), before);
    EXPECT_EQ(xbdRecord(0).xbdInserted, 1u);
    EXPECT_EQ(deviceName(device(0)), "/sata03");
    DataBuffer buffer(1);
    // The old id is not redirected to the new device: a request on it still completes, with
    // ENODEV.
    Request old(before, 0, buffer.data, kSector, BIO_READ);
    EXPECT_EQ(old.b.bio_error, ENODEV);
    Request fresh(device(0), 0, buffer.data, kSector, BIO_READ);
    EXPECT_EQ(fresh.b.bio_error, 0);
    // The slot's volume follows the new device once it is announced.
    EXPECT_TRUE(eventually([&] { return volumeStart("/ahci01", 1).size() == 1; }));
}

TEST_F(AhciXbd, RequestsQueuedAtAnEjectFailWithNoSuchDevice)
{
    TASK_ID service = drive(0)->svcTaskId[0];
    // With its service task suspended nothing takes requests off the drive's queue, so both are
    // certain to be there at the eject. Left running, the task could complete them normally first.
    ASSERT_EQ(vx::taskSuspend(service), OK); // requests stay queued
    DataBuffer buffer(2);
    PendingRequest first(device(0), buffer.data);
    PendingRequest second(device(0), buffer.data + kSector);
    xbdRecord(0).xbdInserted = 0;
    EXPECT_EQ(vx::xbdIoctl(device(0), XBD_TEST, nullptr), S_ioLib_MEDIA_CHANGED);
    // The service task is still suspended, so these completions come from the eject itself.
    first.done.acquire();
    second.done.acquire();
    // Requests caught in the queue end with 6, unlike the ENODEV given to a request submitted on
    // an id that is already gone.
    EXPECT_EQ(first.b.bio_error, 6);
    EXPECT_EQ(second.b.bio_error, 6);
    // The queue must be empty before the task resumes, or it would pick up bios that have already
    // completed.
    EXPECT_EQ(drive(0)->bioQueueh, nullptr);
    ASSERT_EQ(vx::taskResume(service), OK);
    Request after(device(0), 0, buffer.data, kSector, BIO_READ);
    EXPECT_EQ(after.b.bio_error, 0);
}

TEST_F(AhciXbd, RemovalFromTheConsoleTakesTheDeviceAndItsServiceTasks)
{
    // Both ids are saved first, since the removal resets them in the driver's records.
    device_t before = device(1);
    TASK_ID service = drive(1)->svcTaskId[0];
    EXPECT_EQ(diskOxaAhciXbdDevRemove(mCtrl, 1), 0);
    EXPECT_EQ(device(1), NULLDEV);
    EXPECT_EQ(drive(1)->svcTaskId[0], 0);
    EXPECT_NE(vx::taskIdVerify(service), OK);
    DataBuffer buffer(1);
    Request gone(before, 0, buffer.data, kSector, BIO_READ);
    EXPECT_EQ(gone.b.bio_error, ENODEV);
    // Returns 1 when there is nothing to remove, whether the device has already gone or, as with
    // 7, the controller has no such drive.
    EXPECT_EQ(diskOxaAhciXbdDevRemove(mCtrl, 1), 1);
    EXPECT_EQ(diskOxaAhciXbdDevRemove(mCtrl, 7), 1);
}

} // namespace
