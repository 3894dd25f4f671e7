/*
 * Tests block devices and the events that announce them, from the flash disk's mounting up to
 * partition volumes and raw volumes on memory disks. An event carries a device number to the
 * registered handlers, in the raiser's own task when synchronous and on the event task otherwise.
 * Tests of asynchronous events therefore wait for a count or drain the queue before they check an
 * EventLog. Handler registrations hold the address of the log or fixture, so they must be taken
 * back before that object ends.
 */
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vx/dosFsLib.h"
#include "platform/vx/erfLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/ioSysInit.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/xbdLib.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/MemoryXbd.h"

namespace {

// Records the XBD events it sees with the device's name read in the handler.
struct EventLog {
    // Guards seen and handlerTask, which the event task writes while a test reads them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    std::string handlerTask;

    static void handler(UINT16 category, UINT16 type, void* eventData, void* userData)
    {
        auto* self = static_cast<EventLog*>(userData);
        char name[MAX_DEVNAME] = {};
        // Looked up at delivery, not when the event was raised, so the log shows whether a removed
        // device still had its name by then.
        if (vx::devName(vx::xbdEventDevice(eventData), name) != OK) {
            snprintf(name, sizeof(name), "?");
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back(std::to_string(category) + ":" + std::to_string(type) + ":" + name);
        self->handlerTask = vx::taskName(vx::taskIdSelf());
        self->changed.notify_all();
    }

    // Counts everything logged since the log was made, not since the last wait. More events than
    // asked for also satisfy it; tests that care compare the whole list.
    bool waitForCount(size_t count)
    {
        return iotest::waitFor(mutex, changed, [&] { return seen.size() >= count; });
    }
};

// Builds the same category:type:name text that the handler records, for use as the expected value.
std::string event(UINT16 type, const char* name)
{
    return std::to_string(xbdEventCategory) + ":" + std::to_string(type) + ":" + name;
}

// Waits until the event task has delivered everything raised so far.
void drainEvents()
{
    constexpr UINT16 kMarker = 0x7F;
    EventLog marker;
    vx::erfHandlerRegister(kMarker, kMarker, EventLog::handler, &marker);
    // Raised behind everything already queued, so its arrival shows that the earlier events have
    // been delivered. Its null data names no device; only the count matters.
    vx::erfEventRaise(kMarker, kMarker, ERF_ASYNC_PROC, nullptr, nullptr);
    EXPECT_TRUE(marker.waitForCount(1));
    // The marker log is a local, so its registration has to end before the function does.
    vx::erfHandlerUnregister(kMarker, kMarker, EventLog::handler, &marker);
}

class Xbd : public iotest::IoFolderTest {
protected:
    void SetUp() override
    {
        IoFolderTest::SetUp();
        vx::ioSysInit();
        drainEvents(); // the start-up's own announcements
        // Registered only after the drain, so mLog starts empty and the counts in the tests begin
        // at 0.
        for (UINT16 type : kTypes) {
            ASSERT_EQ(vx::erfHandlerRegister(xbdEventCategory, type, EventLog::handler, &mLog), OK);
        }
    }
    void TearDown() override
    {
        for (UINT16 type : kTypes) {
            vx::erfHandlerUnregister(xbdEventCategory, type, EventLog::handler, &mLog);
        }
        IoFolderTest::TearDown();
    }

    // Secondary inserts are left out here; XbdVolumes adds them to the same log.
    static constexpr UINT16 kTypes[] = {xbdEventPrimaryInsert, xbdEventInstantiated, xbdEventRemove};
    EventLog mLog;
};

TEST_F(Xbd, UnmountAndMountOfTheFlashDiskAreAnnounced)
{
    int open = vx::open("/bd0/kept", O_CREAT | O_RDWR, 0666);
    // Descriptors 0 to 2 are the standard streams, so an opened file gets 3 or higher.
    ASSERT_GE(open, 3);
    ASSERT_EQ(vx::bd0Unmount(), OK);
    ASSERT_TRUE(mLog.waitForCount(1));
    EXPECT_EQ(vx::open("/bd0/x", O_CREAT | O_RDWR, 0666), ERROR);
    EXPECT_EQ(errno, ENOENT);
    // Refused, and without an event: a second removal would show in the list compared below.
    EXPECT_EQ(vx::bd0Unmount(), ERROR);
    EXPECT_EQ(vx::write(open, "still", 5), 5); // an open file keeps working
    vx::close(open);

    ASSERT_EQ(vx::bd0Mount(), OK);
    // One event from the unmount and two from the mount.
    ASSERT_TRUE(mLog.waitForCount(3));
    EXPECT_EQ(vx::bd0Mount(), ERROR);
    int fd = vx::open("/bd0/x", O_CREAT | O_RDWR, 0666);
    EXPECT_GE(fd, 3);
    vx::close(fd);

    std::lock_guard<std::mutex> lock(mLog.mutex);
    EXPECT_EQ(mLog.seen, (std::vector<std::string>{event(xbdEventRemove, "/bd0"), event(xbdEventPrimaryInsert, "/bd0"),
                                                   event(xbdEventInstantiated, "/bd0")}));
    EXPECT_EQ(mLog.handlerTask, "tErfTask");
    EXPECT_EQ(hostRead(statePath("bd0/kept")), "still");
}

TEST_F(Xbd, UnmountThroughTheVolumesControlFunction)
{
    int fd = vx::open("/bd0", O_RDONLY);
    ASSERT_EQ(vx::ioctl(fd, FIOUNMOUNT), OK);
    vx::close(fd);
    EXPECT_EQ(vx::open("/bd0", O_RDONLY), ERROR);
    ASSERT_EQ(vx::bd0Mount(), OK);
    // The count of three includes the removal, so unmounting through ioctl is announced just as
    // bd0Unmount is.
    ASSERT_TRUE(mLog.waitForCount(3));
}

TEST(Erf, HandlersSeeOnlyTheirEventsAndSynchronousOnesInTheRaiser)
{
    EventLog log;
    // A device with a name but no driver behind it, which is enough for raising events.
    device_t dev = vx::xbdDevAdd("/sata03");
    ASSERT_NE(dev, NULLDEV);
    ASSERT_EQ(vx::erfHandlerRegister(xbdEventCategory, xbdEventSoftInsert, EventLog::handler, &log), OK);
    // The same handler with the same user data for the same event is refused, so an event cannot
    // reach it twice.
    EXPECT_EQ(vx::erfHandlerRegister(xbdEventCategory, xbdEventSoftInsert, EventLog::handler, &log), ERROR);
    EXPECT_EQ(errno, EEXIST);

    // The event data is the device number itself, held in a pointer; nothing is pointed to.
    void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(dev));
    // The first raise differs in type and the second in category, so only the third may reach the
    // log. Synchronous handlers have finished when the raise returns, so no wait is needed.
    EXPECT_EQ(vx::erfEventRaise(xbdEventCategory, xbdEventMediaChanged, ERF_SYNC_PROC, data, nullptr), OK);
    EXPECT_EQ(vx::erfEventRaise(xbdEventCategory + 1, xbdEventSoftInsert, ERF_SYNC_PROC, data, nullptr), OK);
    EXPECT_EQ(vx::erfEventRaise(xbdEventCategory, xbdEventSoftInsert, ERF_SYNC_PROC, data, nullptr), OK);
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.seen, std::vector<std::string>{event(xbdEventSoftInsert, "/sata03")});
        EXPECT_EQ(log.handlerTask, vx::taskName(vx::taskIdSelf()));
    }

    ASSERT_EQ(vx::erfHandlerUnregister(xbdEventCategory, xbdEventSoftInsert, EventLog::handler, &log), OK);
    EXPECT_EQ(vx::erfHandlerUnregister(xbdEventCategory, xbdEventSoftInsert, EventLog::handler, &log), ERROR);
    // Raising an event without a handler still succeeds; the log just stays at one entry.
    EXPECT_EQ(vx::erfEventRaise(xbdEventCategory, xbdEventSoftInsert, ERF_SYNC_PROC, data, nullptr), OK);
    EXPECT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(vx::erfEventRaise(xbdEventCategory, xbdEventSoftInsert, 9, data, nullptr), ERROR);
}

TEST(Erf, RemovedDeviceKeepsItsNameUntilTheHandlersHaveSeenIt)
{
    EventLog log;
    ASSERT_EQ(vx::erfHandlerRegister(xbdEventCategory, xbdEventRemove, EventLog::handler, &log), OK);
    device_t dev = vx::xbdDevAdd("/usb0");
    ASSERT_EQ(vx::xbdDevRemove(dev), OK);
    ASSERT_TRUE(log.waitForCount(1));
    vx::erfHandlerUnregister(xbdEventCategory, xbdEventRemove, EventLog::handler, &log);
    EXPECT_EQ(log.seen[0], event(xbdEventRemove, "/usb0"));

    // The removal's clean-up runs after the handlers, on the same task.
    char name[MAX_DEVNAME];
    // Polls for at most 1000 ticks and stops as soon as the name is gone.
    for (int i = 0; i < 1000 && vx::devName(dev, name) == OK; ++i) {
        vx::taskDelay(1);
    }
    EXPECT_EQ(vx::devName(dev, name), ERROR);
    EXPECT_EQ(vx::xbdEventRaise(xbdEventSoftInsert, dev), ERROR);
    // A name of MAX_DEVNAME characters leaves no room for the terminating zero.
    EXPECT_EQ(vx::xbdDevAdd(std::string(MAX_DEVNAME, 'n').c_str()), NULLDEV);
}

// --- Attached devices, the partition manager and raw volumes ---

void countDone(bio* pBio) { ++*static_cast<int*>(pBio->bio_caller1); }

TEST(XbdAttach, RequestsReachTheDriverUntilItDetaches)
{
    // Held by pointer so that the test can end the disk, and with it the attachment, halfway
    // through.
    auto disk = std::make_unique<testxbd::MemoryXbd>("/mem0", 512, 16);
    ASSERT_TRUE(disk->attached);
    unsigned blockSize = 0;
    sector_t nBlocks = 0;
    ASSERT_EQ(vx::xbdBlockSize(disk->device, &blockSize), OK);
    ASSERT_EQ(vx::xbdNBlocks(disk->device, &nBlocks), OK);
    EXPECT_EQ(blockSize, 512u);
    EXPECT_EQ(nBlocks, 16u);

    std::vector<char> out(1024, 'w');
    // 1024 bytes are two blocks, here 3 and 4.
    EXPECT_EQ(vx::xbdTransfer(disk->device, 3, out.data(), 1024, BIO_WRITE), 0);
    EXPECT_EQ(std::string(disk->block(3), 1024), std::string(1024, 'w'));
    // Block 15 is the last of the 16, so a two-block read from it runs past the end.
    EXPECT_EQ(vx::xbdTransfer(disk->device, 15, out.data(), 1024, BIO_READ), ENOSPC);
    EXPECT_EQ(vx::xbdIoctl(disk->device, XBD_STACK_COMPLETE, nullptr), 0);
    EXPECT_EQ(disk->stackCompletes, 1);

    // Every request of a chain sent to a detached device completes.
    device_t gone = disk->device;
    disk.reset();
    int done = 0;
    bio second{};
    second.bio_done = countDone;
    second.bio_caller1 = &done;
    // Copied before the chain is linked, so second keeps a null bio_chain and ends it. Both
    // requests share one counter, hence the expected 2.
    bio first = second;
    first.bio_chain = &second;
    EXPECT_EQ(vx::xbdStrategy(gone, &first), ERROR);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(first.bio_error, ENODEV);
    EXPECT_EQ(second.bio_error, ENODEV);
    EXPECT_EQ(vx::xbdIoctl(gone, XBD_TEST, nullptr), ENODEV);
    EXPECT_EQ(vx::xbdBlockSize(gone, &blockSize), ERROR);
    char name[MAX_DEVNAME];
    ASSERT_EQ(vx::devName(gone, name), OK); // events still queued for it can name it
    EXPECT_STREQ(name, "/mem0");
}

TEST(XbdAttach, RefusesBadArguments)
{
    XBD xbd{};
    device_t dev = NULLDEV;
    // A table without any driver functions, which attaching refuses.
    const XBD_FUNCS none{};
    EXPECT_EQ(vx::xbdAttach(&xbd, &none, "/x", 512, 1, &dev), ERROR);
    // This device was never attached, so there is nothing to detach.
    EXPECT_EQ(vx::xbdDetach(&xbd), ERROR);
    EXPECT_EQ(vx::partitionManagerCreate(vx::xbdDevAdd("/nameOnly")), ERROR);
}

class XbdVolumes : public Xbd {
protected:
    void SetUp() override
    {
        Xbd::SetUp();
        ASSERT_EQ(vx::erfHandlerRegister(xbdEventCategory, xbdEventSecondaryInsert, EventLog::handler, &mLog), OK);
    }
    void TearDown() override
    {
        vx::erfHandlerUnregister(xbdEventCategory, xbdEventSecondaryInsert, EventLog::handler, &mLog);
        Xbd::TearDown();
    }

    // The device the partition manager announced last.
    device_t announcedVolume()
    {
        // The announcement comes from the event task, so the queue is drained before the value is
        // read. A test must have registered volumeHandler first, or this stays NULLDEV.
        drainEvents();
        return mLastVolume;
    }

    static void volumeHandler(UINT16, UINT16, void* eventData, void* userData)
    {
        static_cast<XbdVolumes*>(userData)->mLastVolume = vx::xbdEventDevice(eventData);
    }

    // Atomic because volumeHandler stores it on the event task while the test reads it on its own.
    std::atomic<device_t> mLastVolume{NULLDEV};
};

TEST_F(XbdVolumes, TheWholeDeviceIsOneVolumeThatPassesRequestsOn)
{
    // Registered beside the log's handler for the same event: the log gives the volume's name,
    // this one its number.
    ASSERT_EQ(vx::erfHandlerRegister(xbdEventCategory, xbdEventSecondaryInsert, volumeHandler, this), OK);
    testxbd::MemoryXbd disk("/sata07", 512, 8);
    ASSERT_EQ(vx::partitionManagerCreate(disk.device), OK);
    device_t volume = announcedVolume();
    ASSERT_NE(volume, NULLDEV);
    {
        std::lock_guard<std::mutex> lock(mLog.mutex);
        EXPECT_EQ(mLog.seen.back(), event(xbdEventSecondaryInsert, "/sata07:0"));
    }
    // The device's last block read under the same number on the volume: the volume starts at block
    // 0 and reaches the end.
    memset(disk.block(7), 'z', 512);
    std::vector<char> in(512);
    EXPECT_EQ(vx::xbdTransfer(volume, 7, in.data(), 512, BIO_READ), 0);
    EXPECT_EQ(std::string(in.data(), 512), std::string(512, 'z'));
    EXPECT_EQ(vx::xbdIoctl(volume, XBD_STACK_COMPLETE, nullptr), 0);
    EXPECT_EQ(disk.stackCompletes, 1);

    // Announced again under the same name (an eject re-attaches): the old
    // volume goes, the new one serves.
    testxbd::MemoryXbd again("/sata07", 512, 4);
    ASSERT_EQ(vx::partitionManagerCreate(again.device), OK);
    device_t second = announcedVolume();
    EXPECT_NE(second, volume);
    // Refused although the first disk still exists: it is the old volume that is gone.
    EXPECT_EQ(vx::xbdTransfer(volume, 0, in.data(), 512, BIO_READ), ENODEV);
    sector_t nBlocks = 0;
    ASSERT_EQ(vx::xbdNBlocks(second, &nBlocks), OK);
    // The first disk has 8 blocks and the second 4, so the count tells which one serves.
    EXPECT_EQ(nBlocks, 4u);
    vx::erfHandlerUnregister(xbdEventCategory, xbdEventSecondaryInsert, volumeHandler, this);
}

TEST_F(XbdVolumes, ARawVolumeIsTheDevicesBlocksAsOneFile)
{
    testxbd::MemoryXbd disk("/raw0dev", 512, 4);
    memset(disk.block(0), 'a', 4 * 512);
    ASSERT_EQ(vx::rawFsDevInit("/raw0", disk.device), OK);
    int fd = vx::open("/raw0", O_RDWR);
    ASSERT_GE(fd, 3);

    // A write across a block boundary keeps the bytes around it.
    ASSERT_EQ(vx::ioctl(fd, FIOSEEK, 500), OK);
    // Bytes 500 to 511 fall in block 0 and 512 to 515 in block 1, so both blocks are written only
    // in part.
    EXPECT_EQ(vx::write(fd, "0123456789abcdef", 16), 16);
    EXPECT_EQ(vx::ioctl(fd, FIOWHERE, 0), 516);
    // Twenty bytes from 498: two old ones, the 16 written and two old ones again.
    EXPECT_EQ(std::string(disk.block(0) + 498, 20), "aa0123456789abcdefaa");

    // Whole blocks in one go; the end of the device ends the file.
    std::vector<char> in(4096);
    ASSERT_EQ(vx::ioctl(fd, FIOSEEK, 512), OK);
    int left = 0;
    ASSERT_EQ(vx::ioctl(fd, FIONREAD, reinterpret_cast<_Vx_ioctl_arg_t>(&left)), OK);
    // The device has 2048 bytes; from position 512, 1536 are left.
    EXPECT_EQ(left, 3 * 512);
    int requests = disk.requests;
    // Asks for 4096 bytes and gets the 1536 left, with a single request to the driver for all
    // three blocks.
    EXPECT_EQ(vx::read(fd, in.data(), in.size()), 3 * 512);
    EXPECT_EQ(disk.requests - requests, 1);
    // Block 1 begins with the last four bytes of the write above.
    EXPECT_EQ(std::string(in.data(), 4), "cdef");
    EXPECT_EQ(vx::read(fd, in.data(), in.size()), 0);
    vx::close(fd);

    // Instantiated again on another device, the same name reads that one.
    testxbd::MemoryXbd other("/raw0new", 512, 1);
    memset(other.block(0), 'n', 512);
    ASSERT_EQ(vx::rawFsDevInit("/raw0", other.device), OK);
    fd = vx::open("/raw0", O_RDONLY);
    ASSERT_GE(fd, 3);
    // The second disk is filled with n, so these bytes show that the name no longer leads to the
    // first one.
    EXPECT_EQ(vx::read(fd, in.data(), 10), 10);
    EXPECT_EQ(std::string(in.data(), 10), std::string(10, 'n'));
    vx::close(fd);
    // A device with only a name has no blocks to serve as a file.
    EXPECT_EQ(vx::rawFsDevInit("/raw1", vx::xbdDevAdd("/nameOnly")), ERROR);
}

} // namespace
