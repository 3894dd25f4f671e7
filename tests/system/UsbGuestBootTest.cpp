// A Linux guest in QEMU uses the booted unit as its USB disk through the
// launcher's usbredir bridge: its first boot partitions the disk, makes an
// ext4 file system, writes seeded files with a checksum manifest and checks
// the file system; after the unit's reboot its second boot reads every file
// back and checks the file system again. At SuperSpeed (xHCI) and at high
// speed (EHCI). The guest's init (tests/system/guest/init) prints what it
// saw and did on its serial console, which the test reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/HostToolRun.h"
#include "tools/zelko-host/HostArguments.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;
using systemtest::kStartupEnd;
using zelko::hosttool::HostArguments;
using zelko::hosttool::HostVerb;

#ifdef ZELKO_GUEST_INITRAMFS
constexpr const char* kQemu = ZELKO_GUEST_QEMU;
constexpr const char* kGuestKernel = ZELKO_GUEST_KERNEL;
constexpr const char* kGuestInitramfs = ZELKO_GUEST_INITRAMFS;
#else
constexpr const char* kQemu = "";
constexpr const char* kGuestKernel = "";
constexpr const char* kGuestInitramfs = "";
#endif

// A guest boot to its power-off under TCG on a loaded host (about 50 s on
// an idle one), short enough that a hung guest fails with its console
// before ctest ends the test.
constexpr std::chrono::seconds kGuestLimit{150};
constexpr unsigned kSeed = 52;

// What the guest's kernel log shows of a command gone wrong: a command
// that never got its status ends in a reset after its time-out, and the
// file system may survive it.
constexpr const char* kGuestFaults[] = {
    "I/O error",
    "reset SuperSpeed USB device",
    "reset high-speed USB device",
    "EXT4-fs error",
    "rejecting I/O",
    "device offline",
    "timing out command",
    "guest: FAIL",
    "Kernel panic",
};

struct GuestSpeed {
    const char* name;
    const char* bridge;     // the launcher's --usbredir speed
    const char* controller; // QEMU's USB host controller
    const char* usbSpeed;   // the device's speed in Linux's sysfs, Mb/s
};

// Test names and failures show the speed by its name.
void PrintTo(const GuestSpeed& speed, std::ostream* os) { *os << speed.name; }

// The disk as zelko-host sees it on the unit's cable, for the guest's
// view to match.
struct DiskFacts {
    unsigned vendorId = 0;
    unsigned productId = 0;
    std::string product;
    unsigned long long bytes = 0;
};

struct GuestRun {
    std::string serial;  // the guest's console: its kernel log and init's lines
    size_t unitFrom = 0; // where the unit's console stood when the guest started
    bool ended = false;  // QEMU ended within the limit, with status 0
};

bool guestInstalled()
{
    return *kGuestInitramfs != '\0' && fs::exists(kQemu) && fs::exists(kGuestKernel) && fs::exists(kGuestInitramfs);
}

std::string lineAfter(const std::string& text, const std::string& head)
{
    const size_t at = text.find(head);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + head.size();
    return text.substr(from, text.find('\n', from) - from);
}

class UsbGuestBoot : public teststate::TempFolderTest, public ::testing::WithParamInterface<GuestSpeed> {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }

    // zelko-host's output of one command.
    std::string hostTool(HostVerb verb) const
    {
        HostArguments arguments;
        arguments.verb = verb;
        arguments.waitSeconds = 60;
        std::string out;
        EXPECT_EQ(systemtest::runHostTool(arguments, state().string(), &out), 0) << out;
        return out;
    }

    // Before any guest plugs in: the ids, the SCSI product and LUN 0's size.
    DiskFacts hostToolFacts() const
    {
        DiskFacts facts;
        const std::string list = hostTool(HostVerb::List);
        EXPECT_EQ(std::sscanf(lineAfter(list, "ids: ").c_str(), "vendor 0x%x product 0x%x", &facts.vendorId,
                              &facts.productId),
                  2)
            << list;
        const std::string inquiry = hostTool(HostVerb::Inquiry);
        facts.product = lineAfter(inquiry, "product: ");
        EXPECT_FALSE(facts.product.empty()) << inquiry;
        const std::string capacity = hostTool(HostVerb::Capacity);
        facts.bytes = std::strtoull(lineAfter(capacity, "bytes: ").c_str(), nullptr, 10);
        EXPECT_GT(facts.bytes, 0u) << capacity;
        return facts;
    }

    // One boot of the guest, to its power-off, on the unit's usbredir socket.
    GuestRun bootGuest(Appliance& unit, const std::string& run) const
    {
        GuestRun guest;
        guest.unitFrom = unit.console().size();
        const std::string append = "console=ttyS0 panic=-1 zelko.run=" + run + " zelko.seed=" + std::to_string(kSeed);
        const std::string chardev = "socket,id=unit,path=" + (state() / "usbredir.sock").string() + ",reconnect=1";
        std::vector<std::string> args = {kQemu,
                                         "-accel",
                                         "tcg",
                                         "-m",
                                         "512",
                                         "-display",
                                         "none",
                                         "-nodefaults",
                                         "-serial",
                                         "stdio",
                                         "-no-reboot",
                                         "-kernel",
                                         kGuestKernel,
                                         "-initrd",
                                         kGuestInitramfs,
                                         "-append",
                                         append,
                                         "-device",
                                         GetParam().controller,
                                         "-chardev",
                                         chardev,
                                         "-device",
                                         "usb-redir,chardev=unit"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return guest;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, kQemu, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        if (spawned != 0) {
            close(output[0]);
            ADD_FAILURE() << "cannot start " << kQemu << ": " << strerror(spawned);
            return guest;
        }
        const bool closed = childtest::drain(output[0], guest.serial, std::chrono::steady_clock::now() + kGuestLimit);
        close(output[0]);
        if (!closed) {
            kill(pid, SIGKILL);
        }
        const int status = childtest::waitEnded(pid);
        // The serial line ends its lines with a carriage return too.
        std::erase(guest.serial, '\r');
        guest.ended = closed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return guest;
    }

    // The guest saw the unit's disk as zelko-host does, at this speed, ran
    // to its pass line with the run's own `result`, and its kernel logged no
    // fault; on a fault, the unit's console of the run.
    void expectCleanRun(Appliance& unit, const GuestRun& guest, const DiskFacts& facts, const std::string& run,
                        const std::string& result)
    {
        const std::string& serial = guest.serial;
        EXPECT_TRUE(guest.ended) << serial;
        char disk[256];
        std::snprintf(disk, sizeof(disk), "guest: disk usb %04x:%04x speed %s vendor 'Zelko' model '%s' bytes %llu\n",
                      facts.vendorId, facts.productId, GetParam().usbSpeed, facts.product.c_str(), facts.bytes);
        std::string missing;
        for (const std::string& line : {std::string(disk), std::string("guest: partition start 2048 sectors 524288\n"),
                                        result, std::string("guest: e2fsck clean: "), "guest: PASS " + run + " "}) {
            if (serial.find(line) == std::string::npos) {
                missing += line + (line.back() == '\n' ? "" : "\n");
            }
        }
        EXPECT_TRUE(missing.empty()) << "missing from the guest's console:\n" << missing << "in:\n" << serial;
        // One write at most one journal buffer, unless the controller allows less.
        unsigned limit = 0;
        unsigned most = 0;
        EXPECT_EQ(std::sscanf(lineAfter(serial, "guest: max_sectors_kb ").c_str(), "%u of %u", &limit, &most), 2);
        EXPECT_EQ(limit, std::min(512u, most));
        // The first fault, with the unit's console from the guest's start.
        size_t first = std::string::npos;
        const char* fault = nullptr;
        for (const char* text : kGuestFaults) {
            const size_t at = serial.find(text);
            if (at < first) {
                first = at;
                fault = text;
            }
        }
        if (fault != nullptr) {
            ADD_FAILURE() << "the guest's log has \"" << fault << "\" at:\n"
                          << serial.substr(first > 2000 ? first - 2000 : 0, 4000) << "\nthe unit's console then:\n"
                          << unit.console().substr(guest.unitFrom, 20000);
        }
    }
};

TEST_P(UsbGuestBoot, PartitionsFormatsWritesAndReadsBackAfterTheUnitsReboot)
{
    if (!guestInstalled()) {
        GTEST_SKIP() << "the Linux guest is not installed: scripts/setup installs QEMU, busybox-static, "
                        "e2fsprogs and the guest's kernel";
    }
    std::string why;
    fs::create_directories(state());
    Appliance unit(state().string(), 1, "", {"--usbredir", GetParam().bridge});
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    // From the interfaces' enabling on, a host keeps its session.
    unit.searchFrom(0);
    ASSERT_TRUE(unit.expectInOrder({"*** usb ENABLED"}, &why)) << why;
    const DiskFacts facts = hostToolFacts();

    const GuestRun first = bootGuest(unit, "write");
    expectCleanRun(unit, first, facts, "write", "guest: wrote 64 files of ");

    // The guest has unmounted and left: the reboot is no pulled disk.
    const size_t before = unit.console().size();
    unit.type("ixo reboot confirm");
    unit.searchFrom(before);
    ASSERT_TRUE(unit.expectInOrder({"zelko: board reset", "*** usb ENABLED"}, &why)) << why;

    const GuestRun second = bootGuest(unit, "check");
    expectCleanRun(unit, second, facts, "check", "guest: checked 64 of 64 files\n");
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

INSTANTIATE_TEST_SUITE_P(Speeds, UsbGuestBoot,
                         ::testing::Values(GuestSpeed{"SuperSpeed", "ss", "qemu-xhci", "5000"},
                                           GuestSpeed{"HighSpeed", "hs", "usb-ehci", "480"}),
                         [](const ::testing::TestParamInfo<GuestSpeed>& info) { return info.param.name; });

} // namespace
