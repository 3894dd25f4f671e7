// The unit's USB device controller on the booted default image: a host on
// the cable socket in the state folder (the host computer's USB host in
// the test's process, and zelko-host as a user runs it) enumerates the
// unit at SuperSpeed or high speed and runs bulk-only SCSI commands, and
// hosts that misbehave leave the unit serving the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/host/BotInitiator.h"
#include "platform/host/BotSeededRuns.h"
#include "platform/host/UsbHost.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/HostToolRun.h"
#include "tools/zelko-host/HostArguments.h"

namespace {

namespace fs = std::filesystem;
using host::BotCommand;
using host::BotDirection;
using host::BotInitiator;
using host::BotStatus;
using host::UsbDeviceInfo;
using host::UsbHost;
using host::UsbHostOptions;
using host::UsbResult;
using host::UsbSpeed;
using systemtest::Appliance;
using systemtest::kStartupEnd;
using zelko::hosttool::HostArguments;
using zelko::hosttool::HostVerb;

// Host I/O through the journal to sparse disks on a loaded host.
constexpr std::chrono::seconds kRunLimit{240};
constexpr UINT8 kBlockLimitsPage = 0xB0;
constexpr UINT32 kSeededMostBlocks = 256;
// A command's data phase may wait for the unit's disks and journal, as
// zelko-host's does.
constexpr UINT32 kHostWaitMs = 30000;

UsbHostOptions hostAt(UsbSpeed speed)
{
    UsbHostOptions options;
    options.portSpeed = speed;
    options.waitMs = kHostWaitMs;
    return options;
}

class UsbDeviceBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }
    std::string cable() const { return (state() / "usb.sock").string(); }

    // A host plugged in and enumerated, retried while the unit is still
    // starting (no socket yet, or its interface not yet enabled).
    std::unique_ptr<UsbHost> enumerated(const UsbHostOptions& options, UsbDeviceInfo* info,
                                        std::chrono::seconds limit = Appliance::kBootLimit) const
    {
        std::unique_ptr<UsbHost> usb;
        const bool served = testwait::eventually(
            [&] {
                if (usb == nullptr || !usb->connected()) {
                    usb = UsbHost::connect(cable(), options);
                }
                return usb != nullptr && usb->plug() == UsbResult::Ok && usb->enumerate(info) == UsbResult::Ok;
            },
            limit);
        EXPECT_TRUE(served) << (usb != nullptr ? usb->failure() : "no unit on " + cable());
        return served ? std::move(usb) : nullptr;
    }

    // zelko-host's run on this unit: its exit status, its output in `out`.
    int hostTool(const HostArguments& arguments, std::string* out) const
    {
        return systemtest::runHostTool(arguments, state().string(), out);
    }

    static HostArguments command(HostVerb verb, UINT64 start = 0, UINT64 blocks = 0, UINT32 seed = 0)
    {
        HostArguments arguments;
        arguments.verb = verb;
        arguments.start = start;
        arguments.blocks = blocks;
        arguments.seed = seed;
        arguments.waitSeconds = 60;
        return arguments;
    }

    // Every journal buffer is released: no descriptor of either pool is
    // in use. (The pools' free totals lag: the process tells the kernel of
    // its releases only now and then, and they are filed into the free
    // lists then.)
    static bool everyJournalBufferReleased(Appliance& unit, std::string* why)
    {
        return testwait::eventually(
            [&] {
                const size_t at = unit.console().size();
                unit.searchFrom(at);
                unit.type("j1Show 1");
                if (!unit.expectInOrder(
                        {"Dumping Descriptors for trans Pool", "Dumping Descriptors for bulk Pool", "\nvalue = "}, why,
                        kRunLimit)) {
                    return false;
                }
                return unit.console().substr(at, unit.lastFound() - at).find("In Use") == std::string::npos;
            },
            kRunLimit);
    }
};

BotInitiator initiatorOf(UsbHost& usb, const UsbDeviceInfo& info)
{
    return BotInitiator(usb, info.bulkOut.address, info.bulkIn.address, info.interface);
}

// VPD 0xB0's maximum transfer length, in blocks.
UINT32 mostBlocks(BotInitiator& bot)
{
    UINT8 page[64] = {};
    EXPECT_TRUE(bot.inquiryVpd(0, kBlockLimitsPage, page, sizeof(page)).good());
    return UINT32(page[8]) << 24 | UINT32(page[9]) << 16 | UINT32(page[10]) << 8 | page[11];
}

BotStatus cdb(BotInitiator& bot, UINT8 lun, BotDirection direction, UINT32 length, std::vector<UINT8> bytes)
{
    BotCommand command;
    command.lun = lun;
    std::memcpy(command.cdb, bytes.data(), bytes.size());
    command.cdbLength = UINT8(bytes.size());
    command.direction = direction;
    command.length = length;
    std::vector<UINT8> data(length);
    command.data = data.data();
    return bot.command(command);
}

// A command the unit answered with a CSW of failed status.
::testing::AssertionResult refused(const BotStatus& status)
{
    if (status.fault == host::BotFault::None && status.status == 1) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "fault " << int(status.fault) << " status " << int(status.status);
}

std::vector<UINT8> rw10(UINT8 op, UINT32 lba, UINT16 blocks)
{
    return {op,         0, UINT8(lba >> 24),   UINT8(lba >> 16), UINT8(lba >> 8),
            UINT8(lba), 0, UINT8(blocks >> 8), UINT8(blocks)};
}

// A CBW of `length` bytes OUT for WRITE(10) of `blocks` blocks at 0.
std::vector<UINT8> writeCbw(UINT32 tag, UINT32 length, UINT16 blocks)
{
    std::vector<UINT8> cbw(31, 0);
    const UINT8 head[] = {'U', 'S', 'B', 'C'};
    std::memcpy(cbw.data(), head, 4);
    std::memcpy(cbw.data() + 4, &tag, 4);
    std::memcpy(cbw.data() + 8, &length, 4);
    cbw[14] = 10;
    std::vector<UINT8> op = rw10(0x2A, 0, blocks);
    std::memcpy(cbw.data() + 15, op.data(), op.size());
    return cbw;
}

// The unit drops a host whose messages are malformed: its end of the
// socket closes.
bool droppedAfterGarbage(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    const UINT8 garbage[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x13, 0x37};
    (void)send(fd, garbage, sizeof(garbage), MSG_NOSIGNAL);
    timeval wait{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    UINT8 byte = 0;
    ssize_t got = 0;
    while ((got = recv(fd, &byte, 1, 0)) > 0) {}
    close(fd);
    return got == 0;
}

// One boot for the hosts a unit meets: one plugged in while it starts, at
// SuperSpeed; zelko-host's looks; one limited to high speed.
TEST_F(UsbDeviceBoot, ServesHostsAtBothSpeeds)
{
    std::string why;
    fs::create_directories(state());
    Appliance unit(state().string());

    UsbDeviceInfo info;
    std::unique_ptr<UsbHost> usb = enumerated(hostAt(UsbSpeed::Super), &info);
    ASSERT_NE(usb, nullptr);
    ASSERT_TRUE(unit.expectInOrder({"Setting 9.23 SSTX errata", "Rerouted core ISR"}, &why)) << why;
    EXPECT_TRUE(unit.expectInOrder({"INFO: usbPlx - Reset: Super speed detected"}, &why)) << why;
    EXPECT_EQ(info.speed, UsbSpeed::Super);
    EXPECT_EQ(info.bcdUsb, 0x0300);
    EXPECT_EQ(info.bulkIn.maxPacket, 1024);
    EXPECT_EQ(info.bulkOut.maxPacket, 1024);
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    // The process enabling its interfaces re-makes the soft connection:
    // from then on a host keeps its session.
    unit.searchFrom(0);
    ASSERT_TRUE(unit.expectInOrder({"*** usb ENABLED"}, &why)) << why;
    usb->unplug();
    usb = enumerated(hostAt(UsbSpeed::Super), &info);
    ASSERT_NE(usb, nullptr);

    {
        // Seeded runs read back by READ(10) and (16), and what the unit must
        // refuse: a write over one journal buffer, a read over the block
        // limit, a range past the LUN's end, a LUN above the maximum.
        BotInitiator bot = initiatorOf(*usb, info);
        ASSERT_EQ(bot.getMaxLun(), 0);
        const UINT32 most = mostBlocks(bot);
        ASSERT_GT(most, 0u);
        // Enough commands of every size for the socket's pace on a loaded host.
        const host::SeededRun run{7, 0, 0, 300, std::min(most, kSeededMostBlocks), false};
        EXPECT_EQ(host::botSeededWrite(bot, run).failed, 0u);
        for (bool sixteen : {false, true}) {
            host::SeededRun check = run;
            check.sixteen = sixteen;
            const host::SeededRunOutcome outcome = host::botSeededVerify(bot, check);
            EXPECT_EQ(outcome.failed, 0u) << sixteen;
            EXPECT_EQ(outcome.differing, 0u) << sixteen;
        }
        UINT64 lastLba = 0;
        UINT32 blockBytes = 0;
        ASSERT_TRUE(bot.readCapacity16(0, &lastLba, &blockBytes).good());
        const std::vector<UINT8> pastEnd = {0x88,
                                            0,
                                            UINT8(lastLba >> 56),
                                            UINT8(lastLba >> 48),
                                            UINT8(lastLba >> 40),
                                            UINT8(lastLba >> 32),
                                            UINT8(lastLba >> 24),
                                            UINT8(lastLba >> 16),
                                            UINT8(lastLba >> 8),
                                            UINT8(lastLba),
                                            0,
                                            0,
                                            0,
                                            2,
                                            0,
                                            0};
        // The refused write last: the unit may leave its data unread.
        EXPECT_TRUE(cdb(bot, 0, BotDirection::None, 0, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}).good());
        EXPECT_TRUE(refused(cdb(bot, 0, BotDirection::In, (2 * most + 1) * 512, rw10(0x28, 0, UINT16(2 * most + 1)))));
        EXPECT_TRUE(refused(cdb(bot, 0, BotDirection::In, 1024, pastEnd)));
        EXPECT_TRUE(refused(cdb(bot, 1, BotDirection::In, 4096, rw10(0x28, 0, 8))));
        EXPECT_TRUE(refused(cdb(bot, 0, BotDirection::Out, (most + 1) * 512, rw10(0x2A, 0, UINT16(most + 1)))));
    }
    usb->unplug();
    usb.reset();

    // zelko-host as a user runs it: the ids, the strings, the board's names
    // (as its banner gives them) and LUN 0's size.
    std::string out;
    ASSERT_EQ(hostTool(command(HostVerb::List), &out), 0) << out;
    char ids[64];
    std::snprintf(ids, sizeof(ids), "ids: vendor 0x%04X product 0x%04X", info.vendorId, info.productId);
    for (const std::string& line :
         {std::string("speed: SuperSpeed (bcdUSB 0x0300, bulk packets 1024)"), std::string(ids),
          std::string("manufacturer: Zelko"), "serial: " + info.serial, std::string("maximum LUN: 0")}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
    }
    ASSERT_EQ(hostTool(command(HostVerb::Inquiry), &out), 0) << out;
    const size_t productAt = out.find("product: ");
    ASSERT_NE(productAt, std::string::npos) << out;
    const std::string product = out.substr(productAt + 9, out.find('\n', productAt) - productAt - 9);
    EXPECT_NE(out.find("vendor: Zelko"), std::string::npos) << out;
    EXPECT_NE(unit.console().find("\tZelko " + product + "\n"), std::string::npos) << out;
    ASSERT_EQ(hostTool(command(HostVerb::Capacity), &out), 0) << out;
    EXPECT_NE(out.find("block size: 512"), std::string::npos) << out;

    // A port limited to high speed: one SuperSpeed retry, then the device
    // settles for high speed and 512-byte packets.
    size_t before = unit.console().size();
    usb = enumerated(hostAt(UsbSpeed::High), &info);
    ASSERT_NE(usb, nullptr);
    unit.searchFrom(before);
    EXPECT_TRUE(unit.expectInOrder(
        {"Not super speed so retrying (1)", "Maximum retries reached - giving up on Super Speed"}, &why))
        << why;
    EXPECT_EQ(info.speed, UsbSpeed::High);
    EXPECT_EQ(info.bcdUsb, 0x0210);
    EXPECT_EQ(info.bulkIn.maxPacket, 512);
    {
        BotInitiator bot = initiatorOf(*usb, info);
        const host::SeededRun run{8, 0, 100000, 100, std::min(mostBlocks(bot), kSeededMostBlocks), true};
        EXPECT_EQ(host::botSeededWrite(bot, run).failed, 0u);
        EXPECT_EQ(host::botSeededVerify(bot, run).differing, 0u);
    }
    usb->unplug();
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

// Hosts that misbehave, after each of which the next host is served, and
// every journal buffer they took is released.
TEST_F(UsbDeviceBoot, OutlivesHostileHostsAndGetsEveryJournalBufferBack)
{
    std::string why;
    fs::create_directories(state());
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    unit.searchFrom(0);
    ASSERT_TRUE(unit.expectInOrder({"*** usb ENABLED"}, &why)) << why;
    UsbDeviceInfo info;
    std::unique_ptr<UsbHost> usb = enumerated(hostAt(UsbSpeed::Super), &info);
    ASSERT_NE(usb, nullptr);
    {
        BotInitiator bot = initiatorOf(*usb, info);
        const host::SeededRun run{7, 0, 0, 300, std::min(mostBlocks(bot), kSeededMostBlocks), false};
        EXPECT_EQ(host::botSeededWrite(bot, run).failed, 0u);

        // The cable pulled mid-write: half a journal buffer's data sent.
        const std::vector<UINT8> half = writeCbw(0x52, 1024 * 512, 1024);
        ASSERT_EQ(usb->bulkOut(info.bulkOut.address, half.data(), UINT32(half.size())).result, UsbResult::Ok);
        std::vector<UINT8> some(512 * 512, 0xA5);
        (void)usb->bulkOut(info.bulkOut.address, some.data(), UINT32(some.size()));
    }
    usb->unplug();
    usb.reset();

    // Malformed messages on the cable: the unit drops that host.
    // A host still leaving may hold the cable a moment.
    EXPECT_TRUE(testwait::eventually([&] { return droppedAfterGarbage(cable()); }, std::chrono::seconds(120)));

    // 10,000 resets back to back: the reset-storm reconnect (a detach and an
    // attach), and the unit, not rebooted, serves again. The host that
    // stormed is not always left on the cable (seen on a loaded host): then
    // the next host is served.
    const size_t before = unit.console().size();
    usb = enumerated(hostAt(UsbSpeed::Super), &info);
    ASSERT_NE(usb, nullptr);
    const UsbResult storm = usb->resetBurst(10000, UsbSpeed::Super);
    EXPECT_TRUE(storm == UsbResult::Ok || storm == UsbResult::NotConnected) << int(storm);
    unit.searchFrom(before);
    EXPECT_TRUE(unit.expectInOrder({"Performing requested USB reset spam reconnect (KTW-12697)"}, &why)) << why;
    if (storm == UsbResult::Ok) {
        EXPECT_TRUE(usb->attached());
        ASSERT_EQ(usb->enumerate(&info), UsbResult::Ok) << usb->failure();
    } else {
        usb = enumerated(hostAt(UsbSpeed::Super), &info);
        ASSERT_NE(usb, nullptr);
    }
    EXPECT_EQ(unit.console().find("zelko: board reset", before), std::string::npos);
    {
        BotInitiator bot = initiatorOf(*usb, info);
        const host::SeededRunOutcome outcome =
            host::botSeededVerify(bot, {7, 0, 0, 300, std::min(mostBlocks(bot), kSeededMostBlocks), false});
        EXPECT_EQ(outcome.failed, 0u);
        EXPECT_EQ(outcome.differing, 0u);

        // More data than the CBW said: the unit keeps to its CBW; the next
        // host is served.
        const std::vector<UINT8> cbw = writeCbw(0x51, 4096, 8);
        ASSERT_EQ(usb->bulkOut(info.bulkOut.address, cbw.data(), UINT32(cbw.size())).result, UsbResult::Ok);
        std::vector<UINT8> data(3 * 4096, 0x5A);
        (void)usb->bulkOut(info.bulkOut.address, data.data(), UINT32(data.size()));
    }
    usb->unplug();
    usb = enumerated(hostAt(UsbSpeed::Super), &info);
    ASSERT_NE(usb, nullptr);
    {
        BotInitiator bot = initiatorOf(*usb, info);
        EXPECT_TRUE(bot.testUnitReadyPastAttention(0).good());
    }
    usb->unplug();

    // Every journal buffer the hosts took is back, the pulled write's too.
    EXPECT_TRUE(everyJournalBufferReleased(unit, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

// A gibibyte written by zelko-host survives the process's reboot, then a
// power-off and a new boot on the same state folder.
TEST_F(UsbDeviceBoot, AGibibyteWrittenSurvivesARebootAndAPowerCycle)
{
    constexpr UINT64 kBlocks = 2097152;
    std::string why;
    std::string out;
    fs::create_directories(state());
    {
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        ASSERT_EQ(hostTool(command(HostVerb::Write, 0, kBlocks, 7), &out), 0) << out;
        const size_t before = unit.console().size();
        unit.type("ixo reboot confirm");
        unit.searchFrom(before);
        ASSERT_TRUE(unit.expectInOrder({"zelko: board reset", kStartupEnd}, &why)) << why;
        EXPECT_EQ(hostTool(command(HostVerb::Verify, 0, kBlocks, 7), &out), 0) << out;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
    EXPECT_EQ(hostTool(command(HostVerb::Verify, 0, kBlocks, 7), &out), 0) << out;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

} // namespace
