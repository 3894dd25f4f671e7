/*
 * Checks the file-system monitor by direct calls to its name table, unmount hooks and probes, and
 * by raising insert events on in-memory disks. Events are handled while the test waits, so those
 * tests poll stackCompletes before they judge the console text and the probe counters. The monitor
 * is started once and keeps its state for the whole program, so tests take out the names, hooks
 * and probes they put in.
 */
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/services/fsMonitor.h"
#include "platform/vx/erfLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/ioSysInit.h"
#include "platform/vx/xbdLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/MemoryXbd.h"

namespace {

// --- Name table, hooks and the bounded copy ---

class FsMonitorNames : public testing::Test {
protected:
    static void SetUpTestSuite() { monitorStarted(); }

public:
    // Once per program: the handlers stay registered.
    static void monitorStarted()
    {
        // A function-local static runs the initialisation on the first call only, while the check
        // below repeats on every call, so a failed start shows in each suite that depends on it.
        static const STATUS started = fsMonitorInit();
        ASSERT_EQ(started, OK);
    }
};

TEST_F(FsMonitorNames, InstallingAnExistingDeviceNameReplacesItsMountName)
{
    ASSERT_EQ(fsmNameInstall("/sata11:0", "/first"), OK);
    ASSERT_EQ(fsmNameInstall("/sata11:0", "/second"), OK);
    char mount[kFsmMountNameChars + 1];
    ASSERT_EQ(fsmGetVolume("/sata11:0", mount), OK);
    EXPECT_STREQ(mount, "/second");
    char dev[kFsmDevNameChars + 1];
    EXPECT_EQ(fsmGetDriver("/first", dev), ERROR);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(fsmGetDriver("/second", dev), OK);
    EXPECT_STREQ(dev, "/sata11:0");

    // One record only: the first uninstall takes it all.
    EXPECT_EQ(fsmNameUninstall("/sata11:0"), OK);
    EXPECT_EQ(fsmNameUninstall("/sata11:0"), ERROR);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fsmGetVolume("/sata11:0", mount), ERROR);
    // Unlike fsmGetVolume, which fails without a record, fsmNameMap falls back to the device name
    // itself.
    ASSERT_EQ(fsmNameMap("/sata11:0", mount), OK);
    EXPECT_STREQ(mount, "/sata11:0");
}

TEST_F(FsMonitorNames, DeviceNamesCompareOnTheirFirstTenCharacters)
{
    // "/usbstick0" is exactly ten characters, so the part from the colon on is ignored: ":1", ":2"
    // and ":9" all reach this one record, and the name read back has lost its suffix.
    ASSERT_EQ(fsmNameInstall("/usbstick0:1", "/usbA"), OK);
    char mount[kFsmMountNameChars + 1];
    ASSERT_EQ(fsmNameMap("/usbstick0:2", mount), OK);
    EXPECT_STREQ(mount, "/usbA");
    char dev[kFsmDevNameChars + 1];
    ASSERT_EQ(fsmGetDriver("/usbA", dev), OK);
    EXPECT_STREQ(dev, "/usbstick0");
    EXPECT_EQ(fsmNameUninstall("/usbstick0:9"), OK);

    // Mount names keep at most 20 characters.
    ASSERT_EQ(fsmNameInstall("/sata12:0", "/a-mount-name-of-30-characters"), OK);
    ASSERT_EQ(fsmGetVolume("/sata12:0", mount), OK);
    EXPECT_STREQ(mount, "/a-mount-name-of-30-");
    EXPECT_EQ(fsmNameUninstall("/sata12:0"), OK);
}

TEST(FsMonitorCopy, StrncpyZAlwaysEndsTheDestination)
{
    struct Case {
        const char* source;
        size_t n;
        const char* expected;
    };
    // The size counts the terminator: "abcdef" with 4 keeps three characters, "abc" with 4 just
    // fits, and "x" with 1 leaves an empty string.
    for (const Case& c : {Case{"abcdef", 4, "abc"}, Case{"ab", 10, "ab"}, Case{"abc", 4, "abc"}, Case{"x", 1, ""}}) {
        char out[16];
        // Filled with a non-zero byte so that the terminator can only come from strncpy_z.
        memset(out, '#', sizeof out);
        strncpy_z(out, c.source, c.n);
        EXPECT_STREQ(out, c.expected) << c.source << " " << c.n;
    }
}

// Only hookA and hookB record here; hookC and hookD fill the remaining places and hookE is the one
// too many.
std::vector<DEV_HDR*> hookCalls;
void hookA(DEV_HDR* hdr) { hookCalls.push_back(hdr); }
void hookB(DEV_HDR* hdr) { hookCalls.push_back(hdr); }
void hookC(DEV_HDR*) {}
void hookD(DEV_HDR*) {}
void hookE(DEV_HDR*) {}

TEST_F(FsMonitorNames, UnmountHooksHoldFourAndRunOnEveryUnmount)
{
    EXPECT_EQ(fsmUnmountHookAdd(nullptr), ERROR);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fsmUnmountHookDelete(nullptr), ERROR);
    EXPECT_EQ(errno, EINVAL);
    // Needs an empty table at the start, since all four places are claimed here.
    for (FSM_UNMOUNT_HOOK hook : {hookA, hookB, hookC, hookD}) {
        ASSERT_EQ(fsmUnmountHookAdd(hook), OK);
    }
    EXPECT_EQ(fsmUnmountHookAdd(hookE), ERROR);
    DEV_HDR hdr{};
    fsmUnmountHookRun(&hdr);
    // Two entries for four hooks, because only two of them record.
    EXPECT_EQ(hookCalls, (std::vector<DEV_HDR*>{&hdr, &hdr}));
    for (FSM_UNMOUNT_HOOK hook : {hookA, hookB, hookC, hookD}) {
        EXPECT_EQ(fsmUnmountHookDelete(hook), OK);
    }
    EXPECT_EQ(fsmUnmountHookDelete(hookA), ERROR);
    hookCalls.clear();
    fsmUnmountHookRun(&hdr);
    EXPECT_TRUE(hookCalls.empty());
}

// --- Insertions ---

// A file-system probe that recognises a FAT boot sector, as dosFs's would.
std::atomic<int> fatProbes{0};
// Atomic, as the probe functions can run in the monitor's context while the test thread waits.
std::atomic<int> fatMounts{0};
std::string fatMountName;

// Reads block 0 and looks for the 0x55 0xAA signature in its last two bytes and for "FAT" at
// offset 54, where FAT12 and FAT16 keep their type text. A failed read counts as no file system.
bool hasFatBootSector(device_t dev)
{
    std::vector<unsigned char> boot(512);
    if (vx::xbdTransfer(dev, 0, boot.data(), 512, BIO_READ) != 0) {
        return false;
    }
    return boot[510] == 0x55 && boot[511] == 0xAA && memcmp(&boot[54], "FAT", 3) == 0;
}

int fatProbe(device_t dev)
{
    fatProbes++;
    return hasFatBootSector(dev) ? 0 : -1;
}

int fatInstantiate(device_t, char* mountName)
{
    // The name is stored before the count goes up, so a test that sees the mount counted can read
    // it.
    fatMountName = mountName;
    fatMounts++;
    return 0;
}

int neverInstalledProbe(device_t) { return -1; }

// Writes just enough for hasFatBootSector to say yes; there is no usable file system behind it.
void writeFatBootSector(testxbd::MemoryXbd& disk)
{
    unsigned char* boot = reinterpret_cast<unsigned char*>(disk.block(0));
    boot[0] = 0xEB;
    memcpy(boot + 3, "MSDOS5.0", 8);
    memcpy(boot + 54, "FAT12   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
}

class FsMonitorInsert : public iotest::IoFolderTest {
protected:
    void SetUp() override
    {
        IoFolderTest::SetUp();
        vx::ioSysInit();
        // Called here as well so that this suite can run without FsMonitorNames.
        FsMonitorNames::monitorStarted();
        ASSERT_EQ(fsmProbeInstall(fatProbe, fatInstantiate), OK);
        fatProbes = 0;
        fatMounts = 0;
    }
    void TearDown() override
    {
        // The function alone identifies the probe. Left installed, it would be there twice in the
        // next test.
        EXPECT_EQ(fsmProbeUninstall(fatProbe), OK);
        IoFolderTest::TearDown();
    }
};

TEST_F(FsMonitorInsert, ADriveHoldingAFatFileSystemIsStillInstantiatedRaw)
{
    // The record must exist before the event, and it carries ":0" although the drive is called
    // "/sata03": a primary insert looks up the name with that suffix.
    ASSERT_EQ(fsmNameInstall("/sata03:0", "/ahci03"), OK);
    testxbd::MemoryXbd drive("/sata03", 512, 64);
    writeFatBootSector(drive);
    memcpy(drive.block(1), "engine layout", 13);
    std::string console = testconsole::consoleOf([&] {
        ASSERT_EQ(vx::xbdEventRaise(xbdEventPrimaryInsert, drive.device), OK);
        // Raising the event does not wait for the mount; the drive's completion count tells when
        // the handling is done.
        ASSERT_TRUE(testwait::eventually([&] { return drive.stackCompletes == 1; }));
    });
    EXPECT_NE(console.find("Instantiating /ahci03 as rawFs,  device = 0x"), std::string::npos) << console;
    // The boot sector would satisfy fatProbe, so a count of zero shows that the drive was never
    // offered to it.
    EXPECT_EQ(fatProbes, 0);

    int fd = vx::open("/ahci03", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams.
    ASSERT_GE(fd, 3);
    char block[1024];
    EXPECT_EQ(vx::read(fd, block, sizeof block), 1024);
    // The read covers blocks 0 and 1, so the text written to block 1 must appear at offset 512.
    // This shows that the raw volume begins at the disk's first block.
    EXPECT_EQ(std::string(block + 512, 13), "engine layout");
    vx::close(fd);
    EXPECT_EQ(fsmNameUninstall("/sata03:0"), OK);
}

TEST_F(FsMonitorInsert, AUsbDiskThatAProbeClaimsIsNotRaw)
{
    testxbd::MemoryXbd usb("/usb0", 512, 64);
    writeFatBootSector(usb);
    std::string console = testconsole::consoleOf([&] {
        ASSERT_EQ(vx::xbdEventRaise(xbdEventPrimaryInsert, usb.device), OK);
        ASSERT_TRUE(testwait::eventually([&] { return usb.stackCompletes == 1; }));
    });
    EXPECT_EQ(console.find("rawFs"), std::string::npos) << console;
    EXPECT_EQ(fatMounts, 1);
    // No name record exists for this disk, so the mount name is the device name with its ":0"
    // suffix.
    EXPECT_EQ(fatMountName, "/usb0:0");

    // Without a file system no probe claims it: raw after all.
    testxbd::MemoryXbd blank("/usb1", 512, 64);
    console = testconsole::consoleOf([&] {
        ASSERT_EQ(vx::xbdEventRaise(xbdEventPrimaryInsert, blank.device), OK);
        ASSERT_TRUE(testwait::eventually([&] { return blank.stackCompletes == 1; }));
    });
    EXPECT_NE(console.find("Instantiating /usb1:0 as rawFs,  device = 0x"), std::string::npos) << console;
    // One probe for each of the two disks; the second was refused and fell through to raw.
    EXPECT_EQ(fatProbes, 2);
}

TEST_F(FsMonitorInsert, ASoftInsertIsRawWithoutProbing)
{
    testxbd::MemoryXbd usb("/usb2", 512, 8);
    writeFatBootSector(usb);
    std::string console = testconsole::consoleOf([&] {
        ASSERT_EQ(vx::xbdEventRaise(xbdEventSoftInsert, usb.device), OK);
        ASSERT_TRUE(testwait::eventually([&] { return usb.stackCompletes == 1; }));
    });
    // A soft insert keeps the plain name without ":0", and its message has one space after the
    // comma where the primary insert has two.
    EXPECT_NE(console.find("Instantiating /usb2 as rawFs, device = 0x"), std::string::npos) << console;
    EXPECT_EQ(fatProbes, 0);
    int fd = vx::open("/usb2", O_RDONLY);
    EXPECT_GE(fd, 3);
    vx::close(fd);
}

TEST_F(FsMonitorInsert, ProbesAreTriedInOrderAndUninstalledByFunction)
{
    EXPECT_EQ(fsmProbeUninstall(neverInstalledProbe), ERROR);
    EXPECT_EQ(errno, ENOENT);
    testxbd::MemoryXbd usb("/usb3", 512, 8);
    writeFatBootSector(usb);
    char mount[] = "/usb3";
    // Called directly, with no event raised, so the result is there on return and no waiting is
    // needed.
    EXPECT_EQ(fsmProbe(usb.device, mount), OK);
    EXPECT_EQ(fatMounts, 1);
    testxbd::MemoryXbd blank("/usb4", 512, 8);
    // The only probe this suite installs refuses a blank disk, and fsmProbe reports that as an
    // error without mounting it raw.
    EXPECT_EQ(fsmProbe(blank.device, mount), ERROR);
}

} // namespace
