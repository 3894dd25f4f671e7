// Host I/O end to end on the booted appliance, the test kernel image on a
// fresh state folder with the default pack over four 4 TB disks: the host's
// bulk-only initiator drives the USB function over the scripted controller
// (the console's usb* words), and the transport stand-in sends seeded reads
// and writes on the multi-issue queue (ts* words), to the storage process.
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/support/transportstandin/StandInJ1Line.h"
#include "tests/system/Appliance.h"
#include "tools/zelko/StateFolder.h"

namespace {

namespace fs = std::filesystem;
using systemtest::Appliance;

constexpr const char* kImageName = "vxWorksStandIn";
// The whole of a seeded run: each of its commands was answered once, with
// its own request id.
constexpr const char* kAnsweredOnce = "standin: 0 stale, 0 for others, 0 answered twice";
// Host I/O of a few hundred megabytes through the journal to sparse disks
// on a loaded host.
constexpr std::chrono::seconds kRunLimit{240};
constexpr const char* kCommandDone = "usbhost: CDB fault 0 status 0 residue 0 moved 0\n";
constexpr const char* kCommandFailed = "usbhost: CDB fault 0 status 1 ";

class HostTransportBoot : public teststate::TempFolderTest {
protected:
    fs::path state() const { return fs::path(root()) / "unit"; }

    // The test image in the state folder, named by the boot line.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        fs::create_directories(state());
        fs::copy_file(ZELKO_STANDIN_KERNEL, state() / kImageName);
        bootLineWrite("");
    }
    // With `more` fields after the default ones.
    void bootLineWrite(const std::string& more) const
    {
        std::string line = zelko::launcher::kDefaultBootLine;
        line.replace(line.find("VxWorks.st"), 10, kImageName);
        teststate::hostWrite((state() / "bootline").string(), line + more + "\n");
    }

    // Up to the process's readiness; the search goes on from where the boot
    // began (`booted`).
    static void bootReady(Appliance& unit, size_t* booted)
    {
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"zelko: booting ", kImageName}, &why)) << why;
        *booted = unit.lastFound();
        ASSERT_TRUE(unit.expectInOrder({"Enabling media access passed"}, &why)) << why;
        unit.searchFrom(*booted);
        ASSERT_TRUE(unit.expectInOrder({"RtpReady = TRUE via syscall\n"}, &why)) << why;
        unit.searchFrom(*booted);
    }

    // The process's host stack connected once an interface came up (its own
    // log keeps its order among its lines only); the search goes on from
    // `then`.
    static void expectStackConnected(Appliance& unit, size_t booted, size_t then)
    {
        std::string why;
        unit.searchFrom(booted);
        EXPECT_TRUE(unit.expectInOrder({"USBHostRequest::rxCmd: ", " Stack Connected"}, &why)) << why;
        unit.searchFrom(then);
    }

    // The host enumerates the USB device once the process has enabled the
    // interfaces; the function then brings its interface up and logs LUN 0
    // in. The search goes on from the enumeration's reply.
    static void usbUp(Appliance& unit, size_t booted)
    {
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"*** usb ENABLED"}, &why)) << why;
        const size_t enabled = unit.lastFound();
        unit.type("usbEnum 2");
        ASSERT_TRUE(unit.expectInOrder({"usbhost: enumerated bcdUSB 0x0210, configuration 32 bytes, bulk 0x01 and "
                                        "0x82, max LUN 0\n"},
                                       &why))
            << why;
        const size_t enumerated = unit.lastFound();
        // The kernel's deferred log keeps its order among its own lines only.
        unit.searchFrom(enabled);
        EXPECT_TRUE(unit.expectInOrder({"usb activation allowed"}, &why)) << why;
        unit.searchFrom(enabled);
        ASSERT_TRUE(unit.expectInOrder({"*** usb Active", "USB: LUN 0 successful LOGIN"}, &why)) << why;
        expectStackConnected(unit, booted, enumerated);
    }

    // The line the console word prints, from its first text on.
    static std::string replyLine(Appliance& unit, const std::string& line, const char* first)
    {
        std::string why;
        EXPECT_TRUE(unit.typeUntilReplyHolds(line, {first, "\n"}, {first}, &why, kRunLimit)) << why;
        const std::string console = unit.console();
        const size_t at = console.rfind(first);
        return at == std::string::npos ? "" : console.substr(at, console.find('\n', at) - at);
    }

    static void expectAsynchronous(Appliance& unit)
    {
        std::string why;
        ASSERT_TRUE(unit.typeUntilReplyHolds("ixo monitor 1", {"sec:", "OneAtTime="}, {" sync=0 "}, &why)) << why;
    }

public:
    static void expectReply(Appliance& unit, const std::string& line, std::initializer_list<const char*> reply)
    {
        std::string why;
        unit.type(line);
        EXPECT_TRUE(unit.expectInOrder(reply, &why, kRunLimit)) << line << ": " << why;
    }
};

// The number after the first `key` in `text`; -1 when there is none.
long long valueAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + key.size()));
}

// A READ(16) CDB's hex digits: two blocks from `lba`.
std::string read16TwoBlocks(unsigned long long lba)
{
    char hex[33];
    snprintf(hex, sizeof(hex), "8800%016llX0000000200", lba);
    return hex;
}

TEST_F(HostTransportBoot, TheUsbFunctionComesUpCarriesSeededWritesReadBackByTenAndSixteenAndRefusesWhatItMust)
{
    Appliance unit(state().string());
    size_t booted = 0;
    ASSERT_NO_FATAL_FAILURE(bootReady(unit, &booted));
    std::string why;
    EXPECT_TRUE(unit.expectInOrder({"INFO: usbTgt - USB Target initialized successfully"}, &why)) << why;
    unit.searchFrom(booted);
    EXPECT_TRUE(unit.expectInOrder({"USB: usbLunAndInterfaceInit: Initialised for 16 LUNs"}, &why)) << why;
    unit.searchFrom(booted);
    ASSERT_NO_FATAL_FAILURE(usbUp(unit, booted));

    // The board's names, as its banner gives them, and LUN 0's published end.
    const std::string identity = replyLine(unit, "usbIdentify 0", "usbhost: LUN 0 vendor '");
    const std::string published = replyLine(unit, "tsLuns", "standin: LUN 0 published, last block ");
    const long long lastBlock = valueAfter(published, "last block ");
    ASSERT_GT(lastBlock, 0) << published;
    EXPECT_NE(identity.find("status 0, last block " + std::to_string(lastBlock) + " of 512 bytes status 0"),
              std::string::npos)
        << identity;
    const size_t vendorAt = identity.find('\'') + 1;
    const std::string vendor = identity.substr(vendorAt, identity.find('\'', vendorAt) - vendorAt);
    const size_t productAt = identity.find("product '") + 9;
    const std::string product = identity.substr(productAt, identity.find('\'', productAt) - productAt);
    EXPECT_NE(unit.console().find("\t" + vendor + " " + product + "\n"), std::string::npos) << identity;

    // lun lba commands seed sixteen
    expectReply(unit, "usbWrite 0 0 2000 7 0", {"usbhost: wrote 2000 commands, 0 failed\n"});
    expectReply(unit, "usbVerify 0 0 2000 7 0", {"usbhost: verified 2000 commands, 0 failed, 0 differ\n"});
    expectReply(unit, "usbVerify 0 0 2000 7 1", {"usbhost: verified 2000 commands, 0 failed, 0 differ\n"});

    // lun direction length CDB: a write over one journal buffer, a read of
    // 2,049 blocks, a range past the LUN's end, a LUN above the maximum.
    expectReply(unit, "usbCdb 0 2 524800 2A000000000000040100", {kCommandFailed});
    expectReply(unit, "usbCdb 0 1 1049088 28000000000000080100", {kCommandFailed});
    expectReply(unit, "usbCdb 0 1 1024 " + read16TwoBlocks(lastBlock), {kCommandFailed});
    expectReply(unit, "usbCdb 1 1 4096 28000000000000000800", {kCommandFailed});
    expectReply(unit, "usbCdb 0 0 0 35000000000000000000", {kCommandDone});
    // The management command reaches the process, whose home refuses it.
    expectReply(unit, "usbCdb 0 1 512 EB000000000000020000", {kCommandFailed, "residue 512 moved 0, sense 05/24/00\n"});

    // With the reset-storm reboot asked for, the next bus reset reboots the
    // unit with its reason, which the process reads back from
    // /bd0/RebootReason as it starts again.
    expectReply(unit, "usbResetStorm", {"usbhost: reset-storm reboot requested\n"});
    unit.type("usbBusReset 2");
    ASSERT_TRUE(unit.expectInOrder(
        {"USB reset spam reboot (KTW-12697)\n", "zelko: board reset\n", "zelko: booting ", kImageName}, &why))
        << why;
    EXPECT_TRUE(unit.expectInOrder({"RebootReason: USB reset spam reboot (KTW-12697)"}, &why)) << why;
    EXPECT_EQ(unit.cutPower(), 0) << unit.console();
}

TEST_F(HostTransportBoot, TheMultiIssueQueueCarriesSixtyFourInFlightAndEveryListAndJournalBufferComesBack)
{
    // The multi-issue path is the Thunderbolt transport's.
    bootLineWrite(" tn=thunderbolt");
    Appliance unit(state().string());
    size_t booted = 0;
    ASSERT_NO_FATAL_FAILURE(bootReady(unit, &booted));
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"standin: LUN 0 logged in", "standin: PCIe/Thunderbolt interface active"}, &why))
        << why;
    expectStackConnected(unit, booted, unit.lastFound());
    const std::string j1AtStart = replyLine(unit, "tsJ1", standin::kJ1FreePrefix);
    ASSERT_FALSE(j1AtStart.empty());
    // lun startBlk commands seed inFlight
    expectReply(unit, "tsWrite 0 3000000 2000 8 64", {"standin: wrote 2000 commands, 0 failed\n", kAnsweredOnce});
    expectReply(unit, "tsVerify 0 3000000 2000 8 64",
                {"standin: verified 2000 commands, 0 failed, 0 differ\n", kAnsweredOnce});
    // A read longer than the transports carry, an unknown LUN, a range past
    // the LUN's end: the process refuses them.
    expectReply(unit, "tsCommand 1 0 0 2049", {"standin: command status -1\n"});
    expectReply(unit, "tsCommand 1 200 0 8", {"standin: command status -1\n"});
    expectReply(unit, "tsPastEnd 0", {"standin: command status -1\n"});

    // Every list the reads took is given back, as many freed as taken.
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo sgl", {"allocatedSgl = ", "mTotalSglFree = ", "\n"},
                                         {"allocatedSgl = 0\n"}, &why))
        << why;
    const std::string console = unit.console();
    const std::string sgl = console.substr(console.rfind("allocatedSgl = 0\n"));
    EXPECT_EQ(valueAfter(sgl, "mTotalSglRead = "), valueAfter(sgl, "mTotalSglFree = ")) << sgl;
    // The stand-in waits in the kernel, a tick at a time, for every J1
    // buffer the boot had free to be back once the journal has drained.
    const std::optional<std::string> back = standin::j1BackCommand(j1AtStart, 200);
    ASSERT_TRUE(back.has_value()) << j1AtStart;
    EXPECT_EQ(replyLine(unit, *back, standin::kJ1FreePrefix), j1AtStart) << "every J1 buffer back once drained";

    // The end of the console's input presses the power button, which the
    // ready process answers with its own shutdown.
    const size_t before = unit.console().size();
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    unit.searchFrom(before);
    EXPECT_TRUE(unit.expectInOrder({"ISR: Reporting Power-Down Request to RTP\n"}, &why)) << why;
    unit.searchFrom(before);
    EXPECT_TRUE(unit.expectInOrder({"****++++++ RTP_EVENT_POWER_DOWN_REQUEST Called ++++++****\n"}, &why)) << why;
}

// Every write the USB function acknowledged survives the power going at
// once, however it goes: the board's power cut, or the whole launcher
// killed, right after the burst's last CSW.
class HostTransportPowerCut : public HostTransportBoot, public ::testing::WithParamInterface<bool> {};

TEST_P(HostTransportPowerCut, AcknowledgedWritesSurviveAndNeverWrittenBlocksStayZeros)
{
    const bool killed = GetParam();
    {
        Appliance unit(state().string());
        size_t booted = 0;
        ASSERT_NO_FATAL_FAILURE(bootReady(unit, &booted));
        ASSERT_NO_FATAL_FAILURE(usbUp(unit, booted));
        ASSERT_NO_FATAL_FAILURE(expectAsynchronous(unit));
        const size_t before = unit.console().size();
        // lun lba commands seed
        expectReply(unit, "usbBurst 0 0 300 11", {"usbhost: burst of 300 commands, 0 failed\n"});
        if (killed) {
            unit.kill();
        } else {
            unit.cutPower();
        }
        const std::string burst = unit.console().substr(before);
        size_t acknowledged = 0;
        for (size_t at = burst.find("usbhost: tag "); at != std::string::npos;
             at = burst.find("usbhost: tag ", at + 1)) {
            ++acknowledged;
        }
        EXPECT_EQ(acknowledged, 300u) << "each acknowledged write printed";
    }
    Appliance unit(state().string());
    size_t booted = 0;
    ASSERT_NO_FATAL_FAILURE(bootReady(unit, &booted));
    std::string why;
    // Both journals were kept through the cut and replayed: the metadata
    // journal's copy in protected memory, matched to the pack's disks.
    EXPECT_TRUE(unit.expectInOrder({"J2Manager::initialize: J2 soft journal signature GOOD! 0x4a323130",
                                    "J2 Initialize passed", "] matches journalette "},
                                   &why))
        << why;
    unit.searchFrom(booted);
    EXPECT_TRUE(unit.expectInOrder({"J1R:replay GOOD sig 0x4a315201 replayed "}, &why)) << why;
    unit.searchFrom(booted);
    ASSERT_NO_FATAL_FAILURE(usbUp(unit, booted));
    // lun lba commands seed sixteen
    expectReply(unit, "usbVerify 0 0 300 11 0", {"usbhost: verified 300 commands, 0 failed, 0 differ\n"});
    expectReply(unit, "usbVerify 0 400000000 50 0 1", {"usbhost: verified 50 commands, 0 failed, 0 differ\n"});
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

INSTANTIATE_TEST_SUITE_P(CutOrKilled, HostTransportPowerCut, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LauncherKilled" : "BoardPowerCut"; });

} // namespace
