#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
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

namespace {

// Records the XBD events it sees with the device's name read in the handler.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    std::string handlerTask;

    static void handler(UINT16 category, UINT16 type, void* eventData, void* userData)
    {
        auto* self = static_cast<EventLog*>(userData);
        char name[MAX_DEVNAME] = {};
        if (vx::devName(vx::xbdEventDevice(eventData), name) != OK) {
            snprintf(name, sizeof(name), "?");
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back(std::to_string(category) + ":" + std::to_string(type) + ":" + name);
        self->handlerTask = vx::taskName(vx::taskIdSelf());
        self->changed.notify_all();
    }

    bool waitForCount(size_t count)
    {
        return iotest::waitFor(mutex, changed, [&] { return seen.size() >= count; });
    }
};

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
    vx::erfEventRaise(kMarker, kMarker, ERF_ASYNC_PROC, nullptr, nullptr);
    EXPECT_TRUE(marker.waitForCount(1));
    vx::erfHandlerUnregister(kMarker, kMarker, EventLog::handler, &marker);
}

class Xbd : public iotest::IoFolderTest {
protected:
    void SetUp() override
    {
        IoFolderTest::SetUp();
        vx::ioSysInit();
        drainEvents();   // the start-up's own announcements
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

    static constexpr UINT16 kTypes[] = {xbdEventPrimaryInsert, xbdEventInstantiated, xbdEventRemove};
    EventLog mLog;
};

TEST_F(Xbd, UnmountAndMountOfTheFlashDiskAreAnnounced)
{
    int open = vx::open("/bd0/kept", O_CREAT | O_RDWR, 0666);
    ASSERT_GE(open, 3);
    ASSERT_EQ(vx::bd0Unmount(), OK);
    ASSERT_TRUE(mLog.waitForCount(1));
    EXPECT_EQ(vx::open("/bd0/x", O_CREAT | O_RDWR, 0666), ERROR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vx::bd0Unmount(), ERROR);
    EXPECT_EQ(vx::write(open, "still", 5), 5);   // an open file keeps working
    vx::close(open);

    ASSERT_EQ(vx::bd0Mount(), OK);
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
    ASSERT_TRUE(mLog.waitForCount(3));
}

TEST(Erf, HandlersSeeOnlyTheirEventsAndSynchronousOnesInTheRaiser)
{
    EventLog log;
    device_t dev = vx::xbdDevAdd("/sata03");
    ASSERT_NE(dev, NULLDEV);
    ASSERT_EQ(vx::erfHandlerRegister(xbdEventCategory, xbdEventSoftInsert, EventLog::handler, &log), OK);
    EXPECT_EQ(vx::erfHandlerRegister(xbdEventCategory, xbdEventSoftInsert, EventLog::handler, &log), ERROR);
    EXPECT_EQ(errno, EEXIST);

    void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(dev));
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
    for (int i = 0; i < 1000 && vx::devName(dev, name) == OK; ++i) {
        vx::taskDelay(1);
    }
    EXPECT_EQ(vx::devName(dev, name), ERROR);
    EXPECT_EQ(vx::xbdEventRaise(xbdEventSoftInsert, dev), ERROR);
    EXPECT_EQ(vx::xbdDevAdd(std::string(MAX_DEVNAME, 'n').c_str()), NULLDEV);
}

} // namespace
