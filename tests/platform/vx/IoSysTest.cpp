/*
 * Drives the I/O system through its public calls and checks how a path finds its device, how a
 * descriptor leads to a driver's routines, and when the driver's close runs. Recording devices
 * stand at the far end of many of these paths: a test does its I/O through vx:: calls and then
 * reads from the recorder what arrived. Standard output resolves to the task's own setting first
 * and to the global one after it. That global setting is shared by the whole test program, so a
 * test that changes it saves the old value and puts it back before closing its own descriptors.
 */
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>

#include "platform/vx/FdTable.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoTestSupport.h"

namespace {

using iotest::IoFolderTest;
using iotest::RecordingDevice;
using iotest::ScopedRecorder;

class IoSys : public IoFolderTest {};

TEST_F(IoSys, PathsThatNoDeviceOwnsFailWithEnoent)
{
    ASSERT_TRUE(std::filesystem::exists("/etc/passwd"));
    // Host paths that exist, a relative path, the empty string, and near misses of a device name:
    // "/bd" is one character short of "/bd0", and "/bd0x" one too long.
    for (const char* path : {"/etc/passwd", "etc/passwd", "/tmp", "", "/bd", "/bd0x", "/romfsx", "/procx/y"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_EQ(vx::open(path, O_RDONLY), ERROR);
        EXPECT_EQ(errno, ENOENT);
        struct stat st;
        EXPECT_EQ(vx::stat(path, &st), ERROR);
        EXPECT_EQ(errno, ENOENT);
    }
    // O_CREAT must not reach the host either. The second check looks at the host's file system
    // directly, so a path passed through by mistake would show up as a real file.
    EXPECT_EQ(vx::open("/etc/zelko-made-this", O_CREAT | O_RDWR, 0666), ERROR);
    EXPECT_FALSE(std::filesystem::exists("/etc/zelko-made-this"));
}

TEST_F(IoSys, InstalledDriverReceivesTheCallsWithItsDeviceAndFileValue)
{
    ScopedRecorder rec("/rec");
    // Five characters, so the read below returns 5 although it offers 16 bytes.
    rec->toRead = "reply";
    int fd = vx::open("/rec/unit7", O_RDWR);
    // Numbers 0 to 2 are the standard descriptors, so an opened file gets 3 or more.
    ASSERT_GE(fd, 3);
    // The driver sees what is left of the path after the device name: "/rec/unit7" without "/rec"
    // is "/unit7".
    ASSERT_EQ(rec->openedNames, std::vector<std::string>{"/unit7"});
    EXPECT_EQ(rec->openedFlags[0], O_RDWR);

    FD_ENTRY* entry = vx::iosFdEntryGet(fd);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pDevHdr, &rec->hdr);
    // The entry's value is the driver's own handle for the open file; with this driver it is the
    // device header again.
    EXPECT_EQ(entry->value, &rec->hdr);

    EXPECT_EQ(vx::write(fd, "abc", 3), 3);
    // Zeroed, because the driver delivers no terminator and the string comparison needs one.
    char buffer[16] = {};
    EXPECT_EQ(vx::read(fd, buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "reply");
    EXPECT_EQ(vx::ioctl(fd, 0x1000, 0x1002), OK);
    EXPECT_EQ(rec->written, "abc");
    EXPECT_EQ(rec->lastFunction, 0x1000);
    EXPECT_EQ(rec->lastArg, 0x1002);

    EXPECT_EQ(vx::close(fd), OK);
    EXPECT_EQ(rec->closes, 1);
    EXPECT_EQ(vx::write(fd, "x", 1), ERROR);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(IoSys, DeviceWithTheLongestMatchingNameOwnsAPath)
{
    ScopedRecorder outer("/dev");
    ScopedRecorder inner("/dev/sub");
    ScopedRecorder log("diagLog");
    // Matching is by plain prefix, with no need for a slash at the boundary. "/dev/subway" starts
    // with both "/dev" (4 characters) and "/dev/sub" (8); the longer wins and leaves "way". A path
    // equal to the name leaves an empty tail.
    struct Case {
        const char* path;
        DEV_HDR* device;
        const char* tail;
    } cases[] = {
        {"/dev/sub/x", &inner->hdr, "/x"}, {"/dev/subway", &inner->hdr, "way"}, {"/dev/other", &outer->hdr, "/other"},
        {"/dev", &outer->hdr, ""},         {"diagLog0", &log->hdr, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const char* tail = nullptr;
        EXPECT_EQ(vx::iosDevFind(c.path, &tail), c.device);
        EXPECT_STREQ(tail, c.tail);
    }
    // A path that is itself just the start of a device name matches nothing. The tail may be left
    // out by passing null.
    EXPECT_EQ(vx::iosDevFind("/de", nullptr), nullptr);
}

TEST_F(IoSys, DeviceNamesAreUniqueAndDeletedDevicesAreGone)
{
    ScopedRecorder first("/unique");
    RecordingDevice second;
    // A refused add leaves the header unlisted, so the same device can be tried again under
    // another name below.
    EXPECT_EQ(vx::iosDevAdd(&second.hdr, "/unique", iotest::recordingDriver()), ERROR);
    EXPECT_EQ(errno, vx::S_iosLib_DUPLICATE_DEVICE_NAME);
    EXPECT_EQ(vx::iosDevAdd(&second.hdr, "/second", 0), ERROR);
    EXPECT_EQ(errno, vx::S_iosLib_INVALID_DRIVER);

    ASSERT_EQ(vx::iosDevDelete(&first->hdr), OK);
    EXPECT_EQ(vx::open("/unique", O_RDONLY), ERROR);
    EXPECT_EQ(errno, ENOENT);
    // The header is no longer in the device list, so deleting it a second time fails.
    EXPECT_EQ(vx::iosDevDelete(&first->hdr), ERROR);
}

TEST_F(IoSys, DuplicatedDescriptorsShareTheFileUntilTheLastClose)
{
    int fd = vx::open("/bd0/shared", O_CREAT | O_RDWR, 0666);
    ASSERT_GE(fd, 3);
    // Both numbers refer to one open file with one position. "one " moves it to 4, and "two"
    // through the copy moves it on to 7, even though the first number is closed by then.
    int copy = vx::dup(fd);
    ASSERT_GE(copy, 3);
    EXPECT_NE(copy, fd);
    EXPECT_EQ(vx::write(fd, "one ", 4), 4);
    EXPECT_EQ(vx::close(fd), OK);
    EXPECT_EQ(vx::write(copy, "two", 3), 3); // same file, same position
    EXPECT_EQ(vx::lseek(copy, 0, SEEK_CUR), 7);

    int third = vx::open("/bd0/other", O_CREAT | O_RDWR, 0666);
    ASSERT_EQ(vx::dup2(copy, third), third); // closes what third was
    EXPECT_EQ(vx::write(third, "!", 1), 1);
    EXPECT_EQ(vx::close(copy), OK);
    EXPECT_EQ(vx::close(third), OK);
    // Writes through three different numbers ended up in one file. The file that third first
    // referred to was closed by dup2 before anything was written to it, so it exists but is empty.
    EXPECT_EQ(hostRead(statePath("bd0/shared")), "one two!");
    EXPECT_EQ(hostRead(statePath("bd0/other")), "");
}

TEST_F(IoSys, LastCloseRunsTheDriversCloseOnce)
{
    ScopedRecorder rec("/rec");
    int fd = vx::open("/rec", O_RDWR);
    int copy = vx::dup(fd);
    vx::close(fd);
    // The copy still refers to the file, so the driver has not been told of a close yet.
    EXPECT_EQ(rec->closes, 0);
    vx::close(copy);
    EXPECT_EQ(rec->closes, 1);
}

TEST_F(IoSys, AccessModeAndClosedDescriptorsAreChecked)
{
    ScopedRecorder rec("/rec");
    int readOnly = vx::open("/rec", O_RDONLY);
    int writeOnly = vx::open("/rec", O_WRONLY);
    char c;
    EXPECT_EQ(vx::write(readOnly, "x", 1), ERROR);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(vx::read(writeOnly, &c, 1), ERROR);
    EXPECT_EQ(errno, EBADF);
    // The refused write was stopped by the descriptor's access mode and did not reach the driver.
    EXPECT_EQ(rec->written, "");
    // A negative number, one that is not open, the limit itself and one far beyond it, so that
    // both ends of the range are tried.
    for (int bad : {-5, 999, vx::kIosMaxFiles, 40000}) {
        EXPECT_EQ(vx::read(bad, &c, 1), ERROR);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(vx::close(bad), ERROR);
        EXPECT_EQ(vx::iosFdEntryGet(bad), nullptr);
    }
    int none = 0;
    EXPECT_EQ(vx::ioctl(readOnly, FIONREAD, &none), OK); // reached the recorder
    EXPECT_EQ(vx::ioctl(readOnly, FIONREAD), ERROR);     // a pointer function without one
    EXPECT_EQ(errno, EINVAL);
    vx::close(readOnly);
    vx::close(writeOnly);
}

TEST_F(IoSys, Dup2OntoStandardOutputRedirectsTheProgramsWrites)
{
    ScopedRecorder rec("/rec");
    int fd = vx::open("/rec", O_RDWR);
    // Keeps the original standard output open under another number; dup2 is about to replace it,
    // and without this copy it could not be restored.
    int saved = vx::dup(STD_OUT);
    ASSERT_EQ(vx::dup2(fd, STD_OUT), STD_OUT);
    vx::close(fd); // standard output keeps its own duplicate
    EXPECT_EQ(vx::write(STD_OUT, "direct ", 7), 7);
    // A second thread shows that the redirect applies to the whole program and not just to the
    // caller.
    std::thread other([] { EXPECT_EQ(vx::write(STD_OUT, "from another task", 17), 17); });
    other.join();
    EXPECT_EQ(rec->writtenText(), "direct from another task");

    ASSERT_EQ(vx::dup2(saved, STD_OUT), STD_OUT);
    vx::close(saved);
    EXPECT_EQ(rec->closes, 1); // the redirect's duplicate went with it
}

TEST_F(IoSys, TaskStandardOutputWinsOverTheGlobalOne)
{
    ScopedRecorder mine("/mine");
    ScopedRecorder global("/global");
    int mineFd = vx::open("/mine", O_WRONLY);
    int globalFd = vx::open("/global", O_WRONLY);
    int savedGlobal = vx::ioGlobalStdGet(STD_OUT);

    vx::ioGlobalStdSet(STD_OUT, globalFd);
    // Task 0 means the calling task.
    vx::ioTaskStdSet(0, STD_OUT, mineFd);
    EXPECT_EQ(vx::ioTaskStdGet(0, STD_OUT), mineFd);
    EXPECT_EQ(vx::ioGlobalStdGet(STD_OUT), globalFd);
    EXPECT_EQ(vx::write(STD_OUT, "mine", 4), 4);
    // This thread has no setting of its own, so its write falls through to the global descriptor.
    std::thread other([] { EXPECT_EQ(vx::write(STD_OUT, "other", 5), 5); });
    other.join();
    // A setting of -1 removes the task's own choice, and the next write goes to the global one.
    vx::ioTaskStdSet(0, STD_OUT, -1);
    EXPECT_EQ(vx::write(STD_OUT, "+again", 6), 6);

    // Restored before globalFd is closed, or standard output would be left on a dead descriptor.
    vx::ioGlobalStdSet(STD_OUT, savedGlobal);
    EXPECT_EQ(mine->writtenText(), "mine");
    EXPECT_EQ(global->writtenText(), "other+again");
    EXPECT_EQ(vx::ioTaskStdGet(12345678, STD_OUT), ERROR);
    vx::close(mineFd);
    vx::close(globalFd);
}

TEST_F(IoSys, RemovingADriverWithOpenFilesNeedsForceAndClosesThem)
{
    // Installed by hand and not through ScopedRecorder, because the test removes the driver
    // itself.
    int drvNum = iotest::installRecordingDriver();
    ASSERT_GT(drvNum, 0);
    RecordingDevice dev;
    ASSERT_EQ(vx::iosDevAdd(&dev.hdr, "/removable", drvNum), OK);
    int fd = vx::open("/removable", O_RDWR);
    ASSERT_GE(fd, 3);

    // The refusal changes nothing: the file opened above still takes a write.
    EXPECT_EQ(vx::iosDrvRemove(drvNum, FALSE), ERROR);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(vx::write(fd, "x", 1), 1);

    // Forced removal closes the open file through the driver, which is why closes becomes 1. The
    // descriptor, the device name and the driver number all stop working with it.
    EXPECT_EQ(vx::iosDrvRemove(drvNum, TRUE), OK);
    EXPECT_EQ(dev.closes, 1);
    EXPECT_EQ(vx::write(fd, "y", 1), ERROR);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(vx::open("/removable", O_RDWR), ERROR);
    DRV_ENTRY entry;
    EXPECT_EQ(vx::iosDrvEntryGet(drvNum, &entry), ERROR);
}

TEST_F(IoSys, DriverWithoutARoutineRefusesThatCall)
{
    // The driver supplies an open routine and nothing else. Read, ioctl and remove are refused,
    // yet close succeeds, since a driver need not have a close routine.
    int drvNum = vx::iosDrvInstall(nullptr, nullptr, iotest::recOpen, nullptr, nullptr, nullptr, nullptr);
    RecordingDevice dev;
    ASSERT_EQ(vx::iosDevAdd(&dev.hdr, "/bare", drvNum), OK);
    int fd = vx::open("/bare", O_RDWR);
    char c;
    EXPECT_EQ(vx::read(fd, &c, 1), ERROR);
    EXPECT_EQ(errno, vx::VX_ENOTSUP);
    EXPECT_EQ(vx::ioctl(fd, FIOSYNC), ERROR);
    EXPECT_EQ(errno, vx::VX_ENOTSUP);
    EXPECT_EQ(vx::remove("/bare"), ERROR);
    EXPECT_EQ(vx::close(fd), OK);
    EXPECT_EQ(vx::iosDrvRemove(drvNum, TRUE), OK);
}

// What a task of a process does with its standard output, step by step.
struct ProcessSteps {
    int recorderFd = -1;
    // Set last by the task. Reading true here also makes the plain status fields written before it
    // visible to the test.
    std::atomic<bool> done{false};
    // Both results start as ERROR, so a step that was not reached fails the checks.
    STATUS closedRedirect = ERROR;
    STATUS closedFollowed = ERROR;
};
// Global because processTask is a plain function that is started without arguments.
ProcessSteps gProcess;

int processTask(...)
{
    // In a task of a process, dup2 onto a standard number changes that process's setting and
    // leaves the global one alone.
    EXPECT_GE(vx::dup2(gProcess.recorderFd, STD_OUT), 0);
    EXPECT_EQ(vx::write(STD_OUT, "process ", 8), 8);
    gProcess.closedRedirect = vx::close(STD_OUT);
    EXPECT_EQ(vx::write(STD_OUT, "after close\n", 12), 12); // follows the global one again
    // The process has not redirected its input, so this close reports OK without closing the
    // global descriptor it follows.
    gProcess.closedFollowed = vx::close(STD_IN);
    gProcess.done = true;
    return 0;
}

TEST_F(IoSys, ProcessRedirectsItsOwnStandardOutputOnly)
{
    ScopedRecorder rec("/processOut");
    ScopedRecorder global("/globalOut");
    int globalFd = vx::open("/globalOut", O_WRONLY);
    int savedOut = vx::ioGlobalStdGet(STD_OUT);
    int savedIn = vx::ioGlobalStdGet(STD_IN);
    vx::ioGlobalStdSet(STD_OUT, globalFd);
    // Reset here because gProcess outlives the test, which may run more than once in one program.
    gProcess.done = false;
    gProcess.recorderFd = vx::open("/processOut", O_WRONLY);

    // The final 7 is the program number that ioProgramEnded is given at the end of the test.
    vx::detail::SpawnRequest request{"tProc", 100, 0, 65536, processTask, {}, 7};
    ASSERT_NE(vx::detail::spawnTask(request), TASK_ID_ERROR);
    ASSERT_TRUE(testwait::eventually([] { return gProcess.done.load(); }));
    // Written after done was seen, so this text must come second in the global recorder.
    EXPECT_EQ(vx::write(STD_OUT, "kernel\n", 7), 7);

    EXPECT_EQ(rec->writtenText(), "process ");
    EXPECT_EQ(global->writtenText(), "after close\nkernel\n");
    EXPECT_EQ(gProcess.closedRedirect, OK);
    EXPECT_EQ(gProcess.closedFollowed, OK);
    EXPECT_EQ(vx::ioGlobalStdGet(STD_IN), savedIn);
    EXPECT_NE(vx::iosFdEntryGet(savedIn), nullptr); // the kernel's console is still open
    vx::close(gProcess.recorderFd);
    // One close of recorderFd is enough to reach the driver, which shows that the process's
    // duplicate was already gone.
    EXPECT_EQ(rec->closes, 1);
    vx::ioGlobalStdSet(STD_OUT, savedOut);
    vx::close(globalFd);
    vx::detail::ioProgramEnded(7);
}

} // namespace
