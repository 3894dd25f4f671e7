// The appliance boots as its users start it: the launcher on a state
// folder, the built firmware on its USB flash disk.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

constexpr const char* kReleaseFiles[] = {"vxWorks", "hdr", "runixo.vxe", "rtphdr"};

std::string hostRead(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new file in the old one's place: the image a powered-off unit ran may
// still be busy on the host for a moment, and a busy executable cannot be
// written in place.
void hostWrite(const fs::path& path, const std::string& bytes)
{
    fs::path fresh = path.string() + ".new";
    std::ofstream(fresh, std::ios::binary | std::ios::trunc) << bytes;
    fs::rename(fresh, path);
}

class Boot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
    fs::path bd0(const std::string& name) const { return state() / "bd0" / name; }
    static fs::path package(const std::string& name) { return fs::path(ZELKO_PACKAGE_DIR) / name; }

    // The built release on /bd0, with itself as the previous release.
    void installWithPrevious()
    {
        fs::create_directories(state() / "bd0");
        for (const char* file : kReleaseFiles) {
            fs::copy_file(package(file), bd0(file));
        }
        fs::copy_file(package("runixo.vxe"), bd0("runixo_prev.vxe"));
        fs::copy_file(package("rtphdr"), bd0("rtphdr_prev"));
        fs::copy_file(package("vxWorks"), bd0("vxWorks_prev"));
        fs::copy_file(package("hdr"), bd0("hdr_prev"));
    }

    // Another release of the built images, as an upgrade installs it.
    fs::path release(int number)
    {
        fs::path out = fs::path(root()) / ("release" + std::to_string(number));
        std::string command = std::string(ZELKO_PACKAGE_TOOL) + " --kernel " + package("vxWorks").string() +
                              " --process " + package("runixo.vxe").string() + " --out " + out.string() +
                              " --release " + std::to_string(number);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }
};

TEST_F(Boot, AFirstBootPreparesTheUnitAndLaunchesTheStorageProcess)
{
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"zelko: installed the built firmware on",
                                    "Booting from CPU 0",
                                    "Detected Board: ",
                                    "Marvell Controller initialization Done.",
                                    "Checking Bootline.......0x00001100",
                                    "Bootline params = neta(0,0)",
                                    "UBOOT Version Found in Bootline: UBOOT-2011.12-zelko\n",
                                    "Attempting to register custom syscalls group\n",
                                    "CPU 0 Waking up CPU 1\n",
                                    "CPU 0 Waking up CPU 2\n",
                                    "CPU 0 Waking up CPU 3\n",
                                    "kCmdInit: Initialising kernel command line 'k' Command handler",
                                    "Board Type ",
                                    "LED Sequencer...Launched\n",
                                    "LED Sequencer...Testing...\n",
                                    "KERNEL BOOTUP: usrAppInit: INFO: bootup with backup battery",
                                    "Init Compleat!",
                                    "Hardware watchdog enabled : expiry time = 5 seconds\n",
                                    "usrRtpAppInit: Setting nvram allocator base address to 0x",
                                    "CRC is good for image /bd0/runixo.vxe.\n",
                                    "Attempting to spawn RTP: /bd0/runixo.vxe \n"},
                                   &why))
        << why;
    // The process's main runs once it is spawned.
    ASSERT_TRUE(unit.expectInOrder({"ClearDisk(final) = 0\n"}, &why)) << why;
    unit.searchFrom(0);
    ASSERT_TRUE(unit.expectInOrder({"KERNEL FULLY INITIALIZED: IT IS SAFE TO RUN RTPs NOW"}, &why)) << why;

    EXPECT_EQ(unit.console().find("failed kiAdd"), std::string::npos);
    EXPECT_EQ(unit.console().find("boot line in"), std::string::npos) << "the default boot line is sound";

    // The console reaches the kernel shell.
    unit.type("bspTaskList 255");
    ASSERT_TRUE(unit.expectInOrder({"tShell0"}, &why)) << why;
    // So do the kernel's own listings.
    unit.type("smShow");
    ASSERT_TRUE(unit.expectInOrder({"Id                    Absolute    Size In Bytes", "\nSM_ID_AMIT   "}, &why))
        << why;
    unit.type("quickVirtToPhysAddrShow");
    ASSERT_TRUE(unit.expectInOrder({"Virt Base   Virt End    Phys Base   Phys End   Size Attributes\n"}, &why)) << why;
    unit.type("j1Show 0");
    ASSERT_TRUE(unit.expectInOrder({"--------Buffer Pool: Trans\n", "--------Buffer Pool: Bulk\n"}, &why)) << why;
    // The XOR engine as start-up connects it: its end reaches the caller.
    unit.type("hardwareXorNTest 3");
    ASSERT_TRUE(unit.expectInOrder({"Dest after xor: 0x0707070707070707\n"}, &why)) << why;
    // A count too large fails the line, not the kernel.
    unit.type("hardwareXorNTest 0x7FFFFFFF");
    ASSERT_TRUE(unit.expectInOrder({"Hardware XOR test src malloc failed\n"}, &why)) << why;
    unit.type("bspTaskList 255");
    ASSERT_TRUE(unit.expectInOrder({"tShell0"}, &why)) << why;
    // What the first start-up writes to the disks is all written.
    unit.searchFrom(0);
    ASSERT_TRUE(unit.expectInOrder({systemtest::kStartupEnd}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();

    EXPECT_TRUE(fs::exists(state() / "board.conf"));
    EXPECT_NE(hostRead(state() / "bootline").find("s=#/bd0/runixo.vxe"), std::string::npos);
    // Four 4 TB drives as sold, sparse: the first start-up writes metadata
    // only, nothing that fills or reads a whole disk.
    long long stored = 0;
    for (int slot = 0; slot < 4; ++slot) {
        fs::path disk = state() / "disks" / ("slot0" + std::to_string(slot) + ".img");
        struct stat st {};
        ASSERT_EQ(stat(disk.c_str(), &st), 0) << disk;
        EXPECT_EQ(st.st_size, 7814037168ll * 512) << disk;
        stored += static_cast<long long>(st.st_blocks) * 512;
        std::string meta = hostRead(fs::path(disk).replace_extension(".meta"));
        EXPECT_NE(meta.find(slot == 3 ? "\nrpm=1\n" : "\nrpm=7200\n"), std::string::npos)
            << disk << ": bay 03 holds the SSD";
        EXPECT_NE(meta.find("\ncapacity=7814037168\n"), std::string::npos) << disk;
    }
    EXPECT_LT(stored, 1ll << 30) << "bytes the four images hold";
    EXPECT_FALSE(fs::exists(state() / "disks" / "slot04.img"));
    for (const char* file : kReleaseFiles) {
        EXPECT_EQ(hostRead(bd0(file)), hostRead(package(file))) << file;
    }
}

TEST_F(Boot, ADamagedProcessImageIsRevertedToThePreviousReleaseWhichTheNextBootLaunches)
{
    installWithPrevious();
    std::string image = hostRead(bd0("runixo.vxe"));
    image[image.size() / 2] ^= 0x40;
    hostWrite(bd0("runixo.vxe"), image);

    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"ERROR: CRC check for image /bd0/runixo.vxe failed",
                                    "Looking for previous image and header files to revert to.\n",
                                    "Reverting to previous RTP and vxWorks images and headers and rebooting.\n",
                                    "zelko: reboot, start type 4"},
                                   &why))
        << why;
    size_t reset = unit.lastFound();
    ASSERT_TRUE(unit.expectInOrder({"Checking Bootline", "CRC is good for image /bd0/runixo.vxe.\n",
                                    "Attempting to spawn RTP: /bd0/runixo.vxe \n", "ClearDisk(final) = 0\n"},
                                   &why))
        << why;
    unit.searchFrom(reset);
    ASSERT_TRUE(unit.expectInOrder({"KERNEL FULLY INITIALIZED: IT IS SAFE TO RUN RTPs NOW"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    for (const char* file : kReleaseFiles) {
        EXPECT_EQ(hostRead(bd0(file)), hostRead(package(file))) << file << " restored";
    }
    for (const char* file : {"runixo_prev.vxe", "rtphdr_prev", "vxWorks_prev", "hdr_prev"}) {
        EXPECT_TRUE(fs::exists(bd0(file))) << file << " kept";
    }
}

TEST_F(Boot, PreviousFilesThatFailTheCheckAreNotRevertedToAndTheUnitBootsOnce)
{
    struct Case {
        const char* what;
        // The previous files on /bd0, given the built release and release 2.
        std::map<std::string, fs::path> previous;
        bool damagePreviousImage;
        const char* message;
    };
    fs::path built = ZELKO_PACKAGE_DIR;
    fs::path release2 = release(2);
    const Case cases[] = {
        {"a damaged previous image",
         {{"runixo_prev.vxe", release2 / "runixo.vxe"},
          {"rtphdr_prev", release2 / "rtphdr"},
          {"vxWorks_prev", release2 / "vxWorks"},
          {"hdr_prev", release2 / "hdr"}},
         true,
         "ERROR: CRC check for image /bd0/runixo_prev.vxe failed"},
        {"a previous process of another release than the previous kernel",
         {{"runixo_prev.vxe", release2 / "runixo.vxe"},
          {"rtphdr_prev", release2 / "rtphdr"},
          {"vxWorks_prev", built / "vxWorks"},
          {"hdr_prev", built / "hdr"}},
         false,
         "ERROR: RTP and vxWorks header files do not match - potentially incompatible.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(state());
        fs::create_directories(state() / "bd0");
        // The running process's header is of release 2, its kernel's of the
        // built one: the check fails, the image itself is sound.
        for (const char* file : {"vxWorks", "hdr", "runixo.vxe"}) {
            fs::copy_file(package(file), bd0(file));
        }
        fs::copy_file(release2 / "rtphdr", bd0("rtphdr"));
        for (const auto& [name, from] : c.previous) {
            fs::copy_file(from, bd0(name));
        }
        if (c.damagePreviousImage) {
            std::string image = hostRead(bd0("runixo_prev.vxe"));
            image[image.size() / 2] ^= 0x40;
            hostWrite(bd0("runixo_prev.vxe"), image);
        }
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::directory_iterator(state() / "bd0")) {
            before[entry.path().filename()] = hostRead(entry.path());
        }

        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(
            unit.expectInOrder({"ERROR: RTP and vxWorks header files do not match - potentially incompatible.\n",
                                "Looking for previous image and header files to revert to.\n", c.message,
                                "Previous RTP image and header files fail the check too - keeping the current files.\n",
                                "Attempting to spawn RTP: /bd0/runixo.vxe \n", "ClearDisk(final) = 0\n"},
                               &why))
            << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
        std::string console = unit.console();
        EXPECT_EQ(console.find("zelko: reboot"), std::string::npos) << console;
        size_t boot = console.find("Checking Bootline");
        ASSERT_NE(boot, std::string::npos);
        EXPECT_EQ(console.find("Checking Bootline", boot + 1), std::string::npos) << "booted more than once";
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(hostRead(bd0(name)), bytes) << name << " kept";
        }
    }
}

TEST_F(Boot, TheJournalMemoryOutlivesAPowerOffOnlyOnAFittedBattery)
{
    struct Case {
        const char* battery;
        const char* secondBoot;
    } cases[] = {
        {"present", "KERNEL BOOTUP: usrAppInit: INFO: bootup with backup battery ON"},
        {"absent", "KERNEL BOOTUP: usrAppInit: INFO: bootup with backup battery OFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.battery);
        fs::remove_all(state());
        fs::create_directories(state());
        std::ofstream(state() / "board.conf") << "battery = " << c.battery << "\n";
        std::string why;
        {
            // New journal memory: wiped, and only then put on the battery.
            Appliance unit(state().string());
            // The launch comes after the switch: the power may go then.
            ASSERT_TRUE(unit.expectInOrder({"KERNEL BOOTUP: usrAppInit: INFO: bootup with backup battery OFF",
                                            "Not turning the battery ON yet", "J1 & J2 are now protectable",
                                            "Attempting to spawn RTP: /bd0/runixo.vxe \n"},
                                           &why))
                << why;
            EXPECT_EQ(unit.cutPower(), 0);
        }
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({c.secondBoot}, &why)) << why;
        EXPECT_EQ(unit.cutPower(), 0);
    }
}

TEST_F(Boot, TheBootLoaderRunsAnUpgradedKernelFromBd0OnlyWhenItsHeaderChecksOut)
{
    fs::path release2 = release(2);
    fs::create_directories(state() / "bd0");
    for (const char* file : kReleaseFiles) {
        fs::copy_file(release2 / file, bd0(file));
    }
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder(
            {"zelko: booting ", "/bd0/vxWorks\n", "CRC is good for image /bd0/runixo.vxe.\n", "ClearDisk(final) = 0\n"},
            &why))
            << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }
    std::string kernel = hostRead(bd0("vxWorks"));
    kernel[kernel.size() - 1] ^= 0x01;
    hostWrite(bd0("vxWorks"), kernel);
    Appliance unit(state().string());
    std::string why;
    std::string built = std::string("zelko: booting ") + package("vxWorks").string() + "\n";
    ASSERT_TRUE(unit.expectInOrder({built.c_str(), "ClearDisk(final) = 0\n"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

struct DamagedBootLine {
    const char* name;
    std::string line;
    std::vector<const char*> said; // before the kernel boots, in this order
};

void PrintTo(const DamagedBootLine& c, std::ostream* out) { *out << c.name; }

class DamagedBootLineBoot : public Boot, public ::testing::WithParamInterface<DamagedBootLine> {};

TEST_P(DamagedBootLineBoot, TheLauncherSaysWhatIsWrongAndTheKernelBootsAlone)
{
    fs::create_directories(state());
    std::ofstream(state() / "bootline") << GetParam().line;

    Appliance unit(state().string());
    std::vector<const char*> expected = GetParam().said;
    expected.push_back("zelko: booting ");
    std::string why;
    for (const char* text : expected) {
        ASSERT_TRUE(unit.expectInOrder({text}, &why)) << why;
    }
    ASSERT_TRUE(unit.expectInOrder({"KERNEL FULLY INITIALIZED: IT IS SAFE TO RUN RTPs NOW"}, &why)) << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    EXPECT_EQ(unit.console().find("Attempting to spawn RTP"), std::string::npos) << unit.console();
}

std::string repeated(const std::string& field, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += field;
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBootLineBoot,
    ::testing::Values(
        DamagedBootLine{"UnknownField",
                        "neta(0,0)host:VxWorks.st f=0x6000 zz=1 s=#/bd0/runixo.vxe\n",
                        {"is not understood from \"zz=1 s=#/bd0/runixo.vxe\"; the kernel ignores the rest of it\n",
                         "names no storage process (s=#/bd0/runixo.vxe); the unit runs the kernel only\n"}},
        DamagedBootLine{"NoProcess", "neta(0,0)host:VxWorks.st f=0x6000\n", {"names no storage process"}},
        DamagedBootLine{
            "TooLong",
            "neta(0,0)host:VxWorks.st " + repeated("u=anonymous ", 20) + "s=#/bd0/runixo.vxe\n",
            {"is longer than 255 characters; the kernel reads only the first 255\n", "names no storage process"}},
        DamagedBootLine{
            "Empty", "", {"holds no boot line; the kernel falls back on the boot line in flash or its default\n"}},
        DamagedBootLine{
            "Erased", "\xFF\xFF\xFF\xFF\n", {"holds an erased boot line; the kernel takes its default boot line\n"}}),
    [](const ::testing::TestParamInfo<DamagedBootLine>& info) { return std::string(info.param.name); });

} // namespace
