// The booted appliance's disks over their real controllers: a process image
// standing in for the disk manager drives the slots of both AHCI
// controllers and the SoC SATA core through the raw disk system call,
// while the test pulls, faults and stalls disks from the console and finds
// the data in the image files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "abi/diskRawPacket.h"
#include "platform/board/sataDiskIdentity.h"
#include "tests/kernel/disk/images/DiskProcessAbi.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/DiskUnitTest.h"
#include "tests/system/images/DiskSystemAbi.h"
#include "tools/zelko/StateFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace zelko::abi;
using namespace disksystem;
using systemtest::Appliance;

// The image's runs take minutes on a loaded host.
constexpr std::chrono::seconds kRunLimit{600};
// Slots of the default 5-slot board: 0 on the SoC SATA core, 1 and 2 on the
// second AHCI controller, 3 (the SSD) on the first.
constexpr UINT32 kSocSlot = 0;
constexpr UINT32 kAhci1Slots[] = {1, 2};
constexpr UINT32 kAhci0Slot = 3;
// The flush test's verdict: right behind its 64 KiB area from LBA 512.
constexpr UINT64 kFlushMarkerLba = 640;

std::string hostRead(const fs::path& path, UINT64 offset, size_t bytes)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string data(bytes, '\0');
    in.read(data.data(), std::streamsize(bytes));
    data.resize(size_t(in.gcount()));
    return data;
}

class DiskSystem : public systemtest::DiskUnitTest {
protected:
    // What the image printed, by key.
    static std::map<std::string, std::string> seen(const std::string& console)
    {
        std::map<std::string, std::string> values;
        std::istringstream lines(console);
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find("image: ");
            size_t equals = line.find('=', at);
            if (at != std::string::npos && equals != std::string::npos) {
                values[line.substr(at + 7, equals - at - 7)] = line.substr(equals + 1);
            }
        }
        return values;
    }

    static std::string key(UINT32 slot, const char* what) { return std::to_string(slot) + "." + what; }

    // Whether the slot's image holds requests [0, requests) as the image wrote them.
    bool imageHolds(UINT32 slot, UINT32 requests) const
    {
        for (UINT32 n = 0; n < requests; ++n) {
            std::string bytes = hostRead(image(slot), UINT64(n) * kRequestBytes, kRequestBytes);
            if (bytes.size() != kRequestBytes) {
                return false;
            }
            for (UINT32 at = 0; at < kRequestBytes; at += 4) {
                UINT32 word = 0;
                memcpy(&word, bytes.data() + at, 4);
                if (word != patternWord(slot, UINT64(n) * kRequestBytes + at)) {
                    return false;
                }
            }
        }
        return true;
    }

    static std::string code(DiskInterfaceReturnCode c) { return std::to_string(int(c)); }
};

TEST_F(DiskSystem, AGibibyteGoesOverBothAhciControllersAndTheSocCore)
{
    const std::vector<UINT32> slots = {kSocSlot, kAhci1Slots[0], kAhci1Slots[1], kAhci0Slot};
    startWith("load^" + std::to_string(kLoadRequestsPerSlot) + "^0^1^2^3");
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Loading phy regs for 9120-", "Loading phy regs for 9120-",
                                    "diskEnumerateDrives: Enumeration Complete after ",
                                    "Found and enumerated 4 drives.", "image: ready=1"},
                                   &why))
        << why;
    ASSERT_TRUE(unit.expectInOrder({"image: 3.read.equal="}, &why, kRunLimit)) << why;
    auto values = seen(unit.console());
    for (UINT32 slot : slots) {
        EXPECT_EQ(values[key(slot, "write.failures")], "0") << slot;
        EXPECT_EQ(values[key(slot, "flush")], "0") << slot;
        EXPECT_EQ(values[key(slot, "read.equal")], std::to_string(kLoadRequestsPerSlot)) << slot;
    }
    EXPECT_EQ(unit.powerOff(), 0);
    for (UINT32 slot : slots) {
        EXPECT_TRUE(imageHolds(slot, kLoadRequestsPerSlot)) << "slot " << slot << "'s image holds its 256 MiB";
    }
}

TEST_F(DiskSystem, APulledDiskFailsWhileTheOthersVerifyAndServesAgainOnceReinserted)
{
    startWith("pull^2^0^1^3");
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"image: ready=1", "image: pull=2"}, &why)) << why;
    unit.type("sataDisk 2 pull");
    ASSERT_TRUE(unit.expectInOrder({"image: insert=2"}, &why, kRunLimit)) << why;
    unit.type("sataDisk 2 insert");
    ASSERT_TRUE(unit.expectInOrder({"image: reinserted.verify="}, &why, kRunLimit)) << why;
    auto values = seen(unit.console());
    EXPECT_EQ(values["pulled.status"], code(DISK_ERROR_DISK_NOT_PRESENT));
    EXPECT_NE(values["others.verified"], "0");
    EXPECT_EQ(values["others.failed"], "0");
    EXPECT_EQ(values["removeEvent"], "1");
    EXPECT_EQ(values["reinserted"], "1");
    EXPECT_EQ(values["reinserted.write"], "0");
    EXPECT_EQ(values["reinserted.verify"], "0");
    EXPECT_EQ(unit.powerOff(), 0);
}

TEST_F(DiskSystem, AMediaErrorFailsOnlyTheCommandThatMetIt)
{
    startWith("media^1^5000");
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"image: ready=1", "image: media=1"}, &why)) << why;
    unit.type("sataDisk 1 mediaerror 5000 5007");
    ASSERT_TRUE(unit.expectInOrder({"image: media.next="}, &why, kRunLimit)) << why;
    auto values = seen(unit.console());
    EXPECT_EQ(values["media.status"], code(DISK_ERROR_CHANNEL_MEDIA));
    EXPECT_EQ(values["media.next"], "0") << "the next command on that disk succeeds";
    EXPECT_EQ(unit.powerOff(), 0);
}

TEST_F(DiskSystem, ACommandThatNeverCompletesTimesOutAndThePortGoesOn)
{
    startWith("stall^3");
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"image: ready=1", "image: stall=3"}, &why)) << why;
    const size_t stallStart = unit.lastFound();
    unit.type("sataDisk 3 stall on");
    ASSERT_TRUE(unit.expectInOrder({"image: stalled=1"}, &why, kRunLimit)) << why;
    unit.type("sataDisk 3 stall off");
    ASSERT_TRUE(unit.expectInOrder({"image: stall.after="}, &why, kRunLimit)) << why;
    const std::string console = unit.console();
    auto values = seen(console);
    EXPECT_EQ(values["stall.status"], code(DISK_ERROR_CHANNEL_TIMEOUT));
    EXPECT_EQ(values["stall.after"], "0") << "the port serves the next command";
    size_t dumps = 0;
    for (size_t at = console.find("Dumping drive state for slot: ", stallStart); at != std::string::npos;
         at = console.find("Dumping drive state for slot: ", at + 1)) {
        ++dumps;
    }
    EXPECT_EQ(std::to_string(dumps), values["stall.timeouts"]) << "one drive-state dump per time-out";
    EXPECT_EQ(unit.powerOff(), 0);
}

TEST_F(DiskSystem, WritesFlushedBeforeAKillAreThereAfterTheReboot)
{
    constexpr UINT32 kFlushed = 16;
    startWith("flushwrite^1^" + std::to_string(kFlushed));
    {
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"image: ready=1", "image: flushwrite.done=1"}, &why, kRunLimit)) << why;
        EXPECT_EQ(seen(unit.console())["flushed"], std::to_string(kFlushed));
        unit.kill(); // while it goes on writing without a flush
    }
    EXPECT_TRUE(imageHolds(1, kFlushed)) << "every flushed write reached the image";
    startWith("verify^1^" + std::to_string(kFlushed));
    Appliance again(state().string());
    std::string why;
    ASSERT_TRUE(again.expectInOrder({"image: ready=1", "image: verify.equal="}, &why, kRunLimit)) << why;
    EXPECT_EQ(seen(again.console())["verify.equal"], std::to_string(kFlushed));
    EXPECT_EQ(again.powerOff(), 0);
}

// The write-cache flush test of a new SSD runs over the drive's real power
// cycle and hot plug; its verdict is written behind the drive's test area,
// where a working drive keeps it.
TEST_F(DiskSystem, TheFlushTestMarksAnSsdByWhatItsFlushKept)
{
    const struct {
        const char* profile;
        const char* marker;
        bool imageKeepsIt;
    } cases[] = {{"ssd", "DISK FLUSH IS FUNCTIONAL", true}, {"lyingflush", "disk flush is shagged", false}};
    for (const auto& c : cases) {
        removeFolder();
        diskOf(kAhci0Slot, c.profile);
        startWith("marker^3^" + std::to_string(kFlushMarkerLba));
        Appliance unit(state().string());
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"diskTestWriteCacheFlushIfNecessary: Start cache flush test on slot 3",
                                        "Found and enumerated 4 drives.", "image: marker.flush="},
                                       &why))
            << c.profile << ": " << why;
        EXPECT_EQ(seen(unit.console())["marker"], c.marker) << c.profile;
        EXPECT_EQ(unit.powerOff(), 0);
        const std::string verdict = hostRead(image(kAhci0Slot), kFlushMarkerLba * 512, 512);
        EXPECT_EQ(verdict.find(c.marker) == 0, c.imageKeepsIt) << c.profile;
    }
}

// The disk devices' process-level checks of the disk interface, re-run on
// the booted appliance over an AHCI slot: insertions acknowledged, 64 MiB
// written and read back in requests that complete by message, and the
// requests the kernel must refuse.
TEST_F(DiskSystem, TheDiskProcessChecksPassOnTheBootedAppliance)
{
    startWith("3^4", ZELKO_DISK_PROCESS_IMAGE);
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"image: ready=1", "image: refused.messages="}, &why, kRunLimit)) << why;
    auto values = seen(unit.console());
    EXPECT_EQ(values["before.read"], code(DISK_ERROR_DISK_NOT_PRESENT)) << "not before the acknowledgement";
    for (const char* k : {"before.availability", "before.connected", "before.getSeqno", "ack", "ack.status",
                          "after.connected", "device.getSeqno"}) {
        EXPECT_EQ(values[k], "0") << k;
    }
    EXPECT_EQ(values["before.seqno"], values["event.seqno"]);
    EXPECT_EQ(values["device.seqno"], values["event.seqno"]);
    const std::string requests = std::to_string(diskimage::kRequests);
    for (const std::string what : {"write", "read"}) {
        EXPECT_EQ(values[what + ".pending"], requests) << what;
        EXPECT_EQ(values[what + ".matched"], requests) << what;
        EXPECT_EQ(values[what + ".extra"], "0") << what;
        EXPECT_EQ(values[what + ".firstFailure"], "0") << what;
    }
    EXPECT_EQ(values["flush.matched"], "1");
    EXPECT_EQ(values["read.equal"], requests);
    EXPECT_EQ(values["sync.status"], "0");
    EXPECT_EQ(values["sync.messages"], "0");
    EXPECT_EQ(values["badSlot.status"], code(DISK_ERROR_COMMAND_BAD_PARAMS));
    EXPECT_EQ(values["tooLong.status"], code(DISK_ERROR_COMMAND_BAD_PARAMS));
    EXPECT_EQ(values["badBuffer.status"], code(DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS));
    EXPECT_EQ(values["badPacket"], "-1");
    EXPECT_EQ(values["refused.messages"], "0");
    EXPECT_EQ(unit.powerOff(), 0);
    const std::string written = hostRead(image(kAhci0Slot), 0, diskimage::kRequestBytes);
    ASSERT_EQ(written.size(), diskimage::kRequestBytes);
    bool holds = true;
    for (UINT32 at = 0; holds && at < diskimage::kRequestBytes; at += 4) {
        UINT32 word = 0;
        memcpy(&word, written.data() + at, 4);
        holds = word == diskimage::patternWord(at);
    }
    EXPECT_TRUE(holds) << "the first MiB is in slot 3's image";
}

// The default unit's SSD over two boots: the first tests its write cache
// and puts the test area back, flushed, before the power goes; the second
// finds the verdict and tests nothing, and the area holds what it held
// before the first.
TEST_F(DiskSystem, TheFlushTestSettlesOnceAndLeavesTheSsdAsItWas)
{
    constexpr UINT64 kAreaOffset = 512 * 512;
    constexpr size_t kAreaBytes = 128 * 512;
    diskOf(kAhci0Slot, "ssd");
    std::string area(kAreaBytes, '\0');
    for (size_t i = 0; i < area.size(); ++i) {
        area[i] = char(i * 7 + i / 512);
    }
    {
        std::fstream out(image(kAhci0Slot), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(kAreaOffset));
        out.write(area.data(), std::streamsize(area.size()));
    }
    std::string why;
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"diskTestWriteCacheFlushIfNecessary: Start cache flush test on slot 3",
                                        "diskTestWriteCacheFlush: Exiting with slot 3 flush.inProgress = FALSE, "
                                        "retval = TRUE",
                                        systemtest::kStartupEnd},
                                       &why))
            << why;
        EXPECT_EQ(unit.powerOff(), 0);
    }
    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"diskEnumerateDrives: Enumeration Complete", systemtest::kStartupEnd}, &why))
        << why;
    const std::string console = again.console();
    EXPECT_NE(console.find("diskTestWriteCacheFlushIfNecessary: Cache flush test on slot 3 succeeded"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("Start cache flush test"), std::string::npos) << console;
    EXPECT_EQ(again.powerOff(), 0);
    // The area's first 4 KiB is the journal's ident block, which the pack
    // load writes after the test has put the area back.
    constexpr size_t kIdentBytes = 4096;
    const std::string after = hostRead(image(kAhci0Slot), kAreaOffset, kAreaBytes);
    EXPECT_EQ(after.substr(0, 4), "C01B") << "the ident block";
    EXPECT_TRUE(after.substr(kIdentBytes) == area.substr(kIdentBytes)) << "the rest of the test area is as it was";
}

// The storage process's own start-up on the same disks, then the disk
// console and its procfs report.
TEST_F(DiskSystem, TheDiskConsoleReportsTheDisksOfBothKindsOfController)
{
    Appliance unit(state().string());
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"Found and enumerated 4 drives.", systemtest::kStartupEnd}, &why, kRunLimit))
        << why;
    unit.type("k disk show");
    ASSERT_TRUE(unit.expectInOrder({"k disk show: Bad params\n"}, &why)) << why;
    unit.type("k disk show 3");
    ASSERT_TRUE(unit.expectInOrder({"Disk Identity for slot 3:", "Write cache FLUSH is functional"}, &why)) << why;
    unit.type("k disk smart 1");
    ASSERT_TRUE(unit.expectInOrder({"SMART Information for slot 1:", "SMART_POWER_ON_HOURS"}, &why)) << why;
    unit.type("k disk log 0");
    ASSERT_TRUE(unit.expectInOrder({"Request Log: Disk  00"}, &why)) << why;
    unit.type("k disk cfg");
    ASSERT_TRUE(unit.expectInOrder({"showDiskTbs: Dumping Disk Driver Config Tables:"}, &why)) << why;
    unit.type("ixo proc disk/show");
    ASSERT_TRUE(
        unit.expectInOrder({"Contents of /proc/zelko/disk/show :", "Disk Identity for slot 0:",
                            "Disk Identity for slot 1:", "Disk Identity for slot 2:", "Disk Identity for slot 3:"},
                           &why))
        << why;
    EXPECT_EQ(unit.powerOff(), 0);
}

} // namespace
