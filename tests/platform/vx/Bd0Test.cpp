/*
 * Exercises the /bd0 and /romfs volumes from two sides: the vx:: calls make a change or try to,
 * and the host's own file functions then look at the folders behind the volumes. Cases on /bd0
 * cover creation, path checks, directories, syncing, capacity, seeking and appending, while those
 * on /romfs expect reads to work and changes to be refused. Both fixtures take their folders and
 * host-side helpers from IoFolderTest. An errno check has to follow its failing call directly,
 * because a later call may overwrite the value.
 */
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

#include "platform/vx/HostVolume.h"
#include "platform/vx/dirLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/usrFsLib.h"
#include "tests/support/IoTestSupport.h"

namespace {

using iotest::IoFolderTest;

class Bd0 : public IoFolderTest {
protected:
    // Returns the entry names without "." and "..", as a set, so the order in which the volume
    // reports them does not matter. It returns a value, so it cannot use the ASSERT macros, which
    // need a void function; a failed open is reported by EXPECT and gives an empty set.
    std::set<std::string> listing(const char* path)
    {
        std::set<std::string> names;
        vx::DIR* dir = vx::opendir(path);
        EXPECT_NE(dir, nullptr) << path;
        if (dir == nullptr) {
            return names;
        }
        while (struct vx::dirent* entry = vx::readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                names.insert(entry->d_name);
            }
        }
        vx::closedir(dir);
        return names;
    }

    // Creates the file or replaces its content. A failed ASSERT here leaves only this helper, and
    // the calling test goes on with its next line.
    void create(const char* path, const std::string& text)
    {
        int fd = vx::open(path, O_CREAT | O_WRONLY | O_TRUNC, 0666);
        // Descriptors 0 to 2 are the standard streams, so a newly opened file is expected at 3 or
        // above.
        ASSERT_GE(fd, 3) << path;
        ASSERT_EQ(vx::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(vx::close(fd), OK);
    }
};

TEST_F(Bd0, CreatedFileLandsInTheStateFolderAndReadsBack)
{
    int fd = vx::open("/bd0/x", O_CREAT | O_RDWR); // the flash disk keeps no permissions
    ASSERT_GE(fd, 3);
    EXPECT_EQ(vx::write(fd, "hibernation", 11), 11);
    EXPECT_EQ(vx::lseek(fd, 0, SEEK_SET), 0);
    // The zero fill ends the text for the string comparison below, since read adds no terminator;
    // the larger size also shows that a read stops at the 11 bytes present.
    char buffer[32] = {};
    EXPECT_EQ(vx::read(fd, buffer, sizeof(buffer)), 11);
    EXPECT_STREQ(buffer, "hibernation");
    EXPECT_EQ(vx::close(fd), OK);
    EXPECT_EQ(hostRead(statePath("bd0/x")), "hibernation");
    // The open above passed no mode argument, so the host file must still come out readable and
    // writable by its owner.
    auto permissions = std::filesystem::status(statePath("bd0/x")).permissions();
    EXPECT_NE(permissions & std::filesystem::perms::owner_read, std::filesystem::perms::none);
    EXPECT_NE(permissions & std::filesystem::perms::owner_write, std::filesystem::perms::none);

    EXPECT_EQ(vx::open("/bd0/missing", O_RDONLY), ERROR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vx::open("/bd0/x", O_CREAT | O_EXCL | O_RDWR, 0666), ERROR);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(Bd0, VolumeFollowsTheConfiguredStateFolder)
{
    // With the folder behind the volume gone, the next create succeeds only if the volume makes
    // that folder again.
    std::filesystem::remove_all(statePath("bd0"));
    create("/bd0/made", "x");
    EXPECT_TRUE(std::filesystem::is_regular_file(statePath("bd0/made")));
}

TEST_F(Bd0, PathsLeadingOutOfTheVolumeAreRefused)
{
    hostWrite(outsidePath("secret"), "outside");
    std::filesystem::create_directories(statePath("bd0/sub"));
    std::filesystem::create_symlink(outsidePath("secret"), statePath("bd0/toSecret"));
    // A relative target is resolved from the folder that holds the link, so this one climbs two
    // levels above bd0.
    std::filesystem::create_symlink("../../secret", statePath("bd0/relative"));
    std::filesystem::create_symlink(root(), statePath("bd0/sub/outDir"));
    std::filesystem::create_symlink("/etc/passwd", statePath("bd0/passwd"));
    // The target does not exist yet. An open with O_CREAT that followed the link would create it
    // outside the volume, which the check on "new" at the end would show.
    std::filesystem::create_symlink(outsidePath("new"), statePath("bd0/dangling"));

    for (const char* path : {"/bd0/../secret", "/bd0/sub/../../secret", "/bd0/toSecret", "/bd0/relative",
                             "/bd0/sub/outDir/secret", "/bd0/passwd", "/bd0/../state/bd0/x", "/bd0/dangling"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(vx::open(path, O_RDONLY), ERROR);
        EXPECT_EQ(errno, EACCES);
        // Had this open got through to the outside file, O_TRUNC would have emptied it; the final
        // read of "secret" confirms that its text survived.
        EXPECT_EQ(vx::open(path, O_CREAT | O_RDWR | O_TRUNC, 0666), ERROR);
        struct stat st;
        EXPECT_EQ(vx::stat(path, &st), ERROR);
        EXPECT_EQ(vx::opendir(path), nullptr);
    }
    // Here the link is a folder in the middle of the path, so checking the last component alone
    // would not be enough. The two renames cover both directions: a source outside the volume and
    // a destination outside it.
    EXPECT_EQ(vx::mkdir("/bd0/sub/outDir/made"), ERROR);
    EXPECT_EQ(vx::remove("/bd0/sub/outDir/secret"), ERROR);
    EXPECT_EQ(vx::rename("/bd0/sub/outDir/secret", "/bd0/stolen"), ERROR);
    EXPECT_EQ(vx::rename("/bd0/sub", "/bd0/../moved"), ERROR);

    EXPECT_EQ(hostRead(outsidePath("secret")), "outside");
    EXPECT_FALSE(std::filesystem::exists(outsidePath("new")));
    EXPECT_FALSE(std::filesystem::exists(outsidePath("made")));
    EXPECT_FALSE(std::filesystem::exists(outsidePath("moved")));
    EXPECT_TRUE(std::filesystem::is_directory(statePath("bd0/sub")));
}

TEST_F(Bd0, PathsThatStayInsideTheVolumeResolve)
{
    create("/bd0/sub/../plain", "text"); // "sub" need not exist for ".." to step back
    EXPECT_EQ(hostRead(statePath("bd0/plain")), "text");
    std::filesystem::create_directories(statePath("bd0/dir"));
    // The link also climbs with "..", but from bd0/dir it ends at bd0/plain, still inside the
    // volume, so it has to be followed.
    std::filesystem::create_symlink("../plain", statePath("bd0/dir/link"));
    int fd = vx::open("/bd0//dir/./link", O_RDONLY);
    ASSERT_GE(fd, 3);
    char buffer[8] = {};
    EXPECT_EQ(vx::read(fd, buffer, sizeof(buffer)), 4);
    vx::close(fd);
}

TEST_F(Bd0, DirectoriesAreMadeListedRenamedAndRemoved)
{
    ASSERT_EQ(vx::mkdir("/bd0/Crashlogs"), OK);
    EXPECT_EQ(vx::mkdir("/bd0/Crashlogs"), ERROR);
    EXPECT_EQ(errno, EEXIST);
    create("/bd0/Crashlogs/crashlog-1", "first");
    create("/bd0/Crashlogs/crashlog-2", "second!");
    EXPECT_EQ(listing("/bd0/Crashlogs"), (std::set<std::string>{"crashlog-1", "crashlog-2"}));

    struct stat st;
    ASSERT_EQ(vx::stat("/bd0/Crashlogs/crashlog-2", &st), OK);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // "second!" is 7 bytes long.
    EXPECT_EQ(st.st_size, 7);
    ASSERT_EQ(vx::stat("/bd0/Crashlogs", &st), OK);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    ASSERT_EQ(vx::rename("/bd0/Crashlogs/crashlog-1", "/bd0/QVCrashDiag"), OK);
    EXPECT_EQ(listing("/bd0/Crashlogs"), (std::set<std::string>{"crashlog-2"}));
    EXPECT_EQ(hostRead(statePath("bd0/QVCrashDiag")), "first");
    // A rename cannot move a file to another device; cp is the call that does so, as the Romfs
    // copy test shows.
    EXPECT_EQ(vx::rename("/bd0/QVCrashDiag", "/romfs/QVCrashDiag"), ERROR);
    EXPECT_EQ(errno, EXDEV);

    EXPECT_EQ(vx::rmdir("/bd0/Crashlogs"), ERROR); // not empty
    EXPECT_EQ(vx::rmdir("/bd0/QVCrashDiag"), ERROR);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(vx::remove("/bd0/Crashlogs/crashlog-2"), OK);
    EXPECT_EQ(vx::rmdir("/bd0/Crashlogs"), OK);
    EXPECT_EQ(vx::unlink("/bd0/QVCrashDiag"), OK);
    EXPECT_EQ(vx::remove("/bd0/QVCrashDiag"), ERROR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(vx::stat("/bd0/Crashlogs", &st), ERROR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(listing("/bd0"), std::set<std::string>{});
}

// Compares counts, not names, so it holds whether or not the volume reports "." and ".."; the file
// "a" guarantees at least one entry.
TEST_F(Bd0, RewoundDirectoryListsAgain)
{
    create("/bd0/a", "");
    vx::DIR* dir = vx::opendir("/bd0");
    ASSERT_NE(dir, nullptr);
    int first = 0;
    while (vx::readdir(dir) != nullptr) {
        ++first;
    }
    vx::rewinddir(dir);
    int second = 0;
    while (vx::readdir(dir) != nullptr) {
        ++second;
    }
    EXPECT_GE(first, 1);
    EXPECT_EQ(first, second);
    vx::closedir(dir);
    EXPECT_EQ(vx::opendir("/bd0/a"), nullptr);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(Bd0, SyncWritesFilesAndTheWholeVolumeThrough)
{
    int fd = vx::open("/bd0/hibHdr", O_CREAT | O_RDWR | O_SYNC, 0666);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(vx::write(fd, "header", 6), 6);
    EXPECT_EQ(vx::ioctl(fd, FIOSYNC), OK);
    EXPECT_EQ(vx::fsync(fd), OK);
    vx::close(fd);
    create("/bd0/FlashConfigData", "demomode 1\n");

    // The volume itself opens and syncs every change.
    int volume = vx::open("/bd0", O_RDONLY);
    ASSERT_GE(volume, 3);
    EXPECT_EQ(vx::ioctl(volume, FIOSYNC, 0), OK);
    char c;
    // The volume's descriptor serves for syncing, but reading bytes from it is refused as from a
    // directory.
    EXPECT_EQ(vx::read(volume, &c, 1), ERROR);
    EXPECT_EQ(errno, EISDIR);
    vx::close(volume);
}

TEST_F(Bd0, ADirectoryOpensForReadingOnly)
{
    ASSERT_EQ(vx::mkdir("/bd0/Crashlogs"), OK);
    for (const char* path : {"/bd0", "/bd0/Crashlogs"}) {
        // O_RDONLY with O_TRUNC is in the list because truncating is a change even though the
        // access mode only reads.
        for (int flags : {O_WRONLY, O_RDWR, O_RDWR | O_CREAT, O_RDONLY | O_TRUNC}) {
            // Without this reset, an EISDIR left by the previous round would satisfy the check
            // even if this open set no errno.
            errno = 0;
            EXPECT_EQ(vx::open(path, flags, 0666), ERROR) << path << " " << flags;
            EXPECT_EQ(errno, EISDIR) << path << " " << flags;
        }
        int fd = vx::open(path, O_RDONLY);
        EXPECT_GE(fd, 3) << path;
        vx::close(fd);
    }
    EXPECT_TRUE(std::filesystem::is_directory(statePath("bd0/Crashlogs")));
}

// Room is counted over the whole volume. With 6000 of 10000 bytes taken, the first 3000 fit
// (9000), the next 3000 are cut to 1000 (10000), and one more byte fails. Removing the 6000-byte
// file frees room, so the append of 3000 brings the new file from 4000 to 7000.
TEST_F(Bd0, AFullVolumeCutsAWriteShortThenRefusesIt)
{
    create("/bd0/kept", std::string(6000, 'k'));
    vx::PlatformConfig config = vx::platformConfig();
    config.bd0Capacity = 10000;
    vx::platformConfigSet(config);
    int fd = vx::open("/bd0/new", O_CREAT | O_RDWR, 0666);
    ASSERT_GE(fd, 3);
    std::string bytes(3000, 'n');
    EXPECT_EQ(vx::write(fd, bytes.data(), bytes.size()), 3000);
    EXPECT_EQ(vx::write(fd, bytes.data(), bytes.size()), 1000);
    EXPECT_EQ(vx::write(fd, bytes.data(), 1), ERROR);
    EXPECT_EQ(errno, ENOSPC);
    // Bytes that stay within the file take no room.
    EXPECT_EQ(vx::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(vx::write(fd, bytes.data(), bytes.size()), 3000);
    vx::close(fd);
    EXPECT_EQ(vx::remove("/bd0/kept"), OK);
    fd = vx::open("/bd0/new", O_WRONLY | O_APPEND);
    EXPECT_EQ(vx::write(fd, bytes.data(), bytes.size()), 3000);
    vx::close(fd);
    EXPECT_EQ(std::filesystem::file_size(statePath("bd0/new")), 7000u);
}

TEST_F(Bd0, FileControlsReportAndChangeSizeAndPosition)
{
    create("/bd0/bootCount", "0123456789");
    int fd = vx::open("/bd0/bootCount", O_RDWR);
    ASSERT_GE(fd, 3);
    int unread = -1;
    EXPECT_EQ(vx::ioctl(fd, FIONREAD, &unread), OK);
    EXPECT_EQ(unread, 10);
    // The position moves from 4 by 2 to 6, then to 10 - 1 = 9, which leaves 1 byte unread.
    // FIOWHERE gives the position as the call's own result, whereas FIONREAD stores its count
    // through the pointer.
    EXPECT_EQ(vx::lseek(fd, 4, SEEK_SET), 4);
    EXPECT_EQ(vx::ioctl(fd, FIOWHERE), 4);
    EXPECT_EQ(vx::lseek(fd, 2, SEEK_CUR), 6);
    EXPECT_EQ(vx::lseek(fd, -1, SEEK_END), 9);
    EXPECT_EQ(vx::ioctl(fd, FIONREAD, &unread), OK);
    EXPECT_EQ(unread, 1);
    EXPECT_EQ(vx::lseek(fd, -20, SEEK_SET), ERROR);
    EXPECT_EQ(errno, EINVAL);
    // The cast comes first because shifting a 32-bit int by 32 is undefined. The offset,
    // 4294967296, is one more than 32 bits can hold.
    EXPECT_EQ(vx::lseek(fd, off_t(1) << 32, SEEK_SET), ERROR);
    EXPECT_EQ(errno, EOVERFLOW);

    EXPECT_EQ(vx::ftruncate(fd, 4), OK);
    struct stat st;
    ASSERT_EQ(vx::fstat(fd, &st), OK);
    EXPECT_EQ(st.st_size, 4);
    EXPECT_EQ(vx::ioctl(fd, 0x7777, 0), ERROR);
    EXPECT_EQ(errno, vx::VX_ENOTSUP);
    vx::close(fd);
    EXPECT_EQ(hostRead(statePath("bd0/bootCount")), "0123");
}

TEST_F(Bd0, AppendedWritesGoToTheEnd)
{
    create("/bd0/hibLog", "start\n");
    int fd = vx::open("/bd0/hibLog", O_WRONLY | O_APPEND);
    EXPECT_EQ(vx::write(fd, "more\n", 5), 5);
    vx::close(fd);
    EXPECT_EQ(hostRead(statePath("bd0/hibLog")), "start\nmore\n");
}

TEST_F(Bd0, HostDescriptorOfAnOpenFileIsAvailableToThePlatform)
{
    create("/bd0/runixo.vxe", "image");
    int fd = vx::open("/bd0/runixo.vxe", O_RDONLY);
    int host = vx::detail::hostFdOf(fd);
    ASSERT_GE(host, 0);
    char buffer[8] = {};
    // pread is the host's own call, so it works only with the host's descriptor number, not with
    // the vx one.
    EXPECT_EQ(pread(host, buffer, sizeof(buffer), 0), 5);
    vx::close(fd);
    EXPECT_EQ(vx::detail::hostFdOf(STD_OUT), -1); // the console is no volume file
}

class Romfs : public IoFolderTest {};

TEST_F(Romfs, IsAReadOnlyViewOfTheInstallFolder)
{
    hostWrite(romfsPath("runixo.vxe"), "process image");
    hostWrite(statePath("bd0/keep"), "kept");
    int fd = vx::open("/romfs/runixo.vxe", O_RDONLY);
    ASSERT_GE(fd, 3);
    char buffer[32] = {};
    EXPECT_EQ(vx::read(fd, buffer, sizeof(buffer)), 13);
    EXPECT_EQ(vx::write(fd, "x", 1), ERROR);
    vx::close(fd);

    // The file exists, so O_CREAT would have nothing to create, yet the flag alone is enough for a
    // refusal.
    for (int flags : {O_WRONLY, O_RDWR, O_RDONLY | O_CREAT, O_RDONLY | O_TRUNC}) {
        EXPECT_EQ(vx::open("/romfs/runixo.vxe", flags, 0666), ERROR);
        EXPECT_EQ(errno, EROFS);
    }
    EXPECT_EQ(vx::remove("/romfs/runixo.vxe"), ERROR);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vx::mkdir("/romfs/dir"), ERROR);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vx::rename("/romfs/runixo.vxe", "/romfs/other"), ERROR);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(vx::open("/romfs/../state/bd0/keep", O_RDONLY), ERROR);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(hostRead(romfsPath("runixo.vxe")), "process image");
}

TEST_F(Romfs, CopyReachesAcrossDevices)
{
    hostWrite(romfsPath("runixo.vxe"), std::string(100000, 'i'));
    ASSERT_EQ(vx::cp("/romfs/runixo.vxe", "/bd0/runixo_prev.vxe"), OK);
    EXPECT_EQ(hostRead(statePath("bd0/runixo_prev.vxe")), std::string(100000, 'i'));
    EXPECT_EQ(vx::cp("/romfs/missing", "/bd0/other"), ERROR);
    EXPECT_EQ(errno, ENOENT);
    // A copy whose source cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(std::filesystem::exists(statePath("bd0/other")));
    EXPECT_EQ(vx::cp("/romfs/runixo.vxe", "/romfs/copy"), ERROR);
    EXPECT_EQ(errno, EROFS);
}

} // namespace
