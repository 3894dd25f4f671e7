// Host I/O end to end on the booted appliance: the test kernel image's
// transport stand-in sends seeded reads and writes through the command
// ring and the multi-issue queue to the storage process, on a fresh state
// folder with the default pack over four 4 TB disks.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/TempStateFolder.h"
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

    // Up to the stand-in's LUN login, the process having reported itself
    // ready; the search goes on from the process's readiness.
    static void bootReady(Appliance& unit)
    {
        std::string why;
        ASSERT_TRUE(unit.expectInOrder({"zelko: booting ", kImageName}, &why)) << why;
        const size_t booted = unit.lastFound();
        ASSERT_TRUE(unit.expectInOrder({"Enabling media access passed"}, &why)) << why;
        unit.searchFrom(booted);
        ASSERT_TRUE(unit.expectInOrder({"RtpReady = TRUE via syscall\n", "standin: LUN 0 logged in"}, &why)) << why;
        const size_t loggedIn = unit.lastFound();
        // The process's own log keeps its order among its lines only.
        unit.searchFrom(booted);
        ASSERT_TRUE(unit.expectInOrder({"USBHostRequest::rxCmd: ", " Stack Connected"}, &why)) << why;
        unit.searchFrom(loggedIn);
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

// A command the process must refuse, on either path: a read longer than the
// transports carry, an unknown LUN, a range past the LUN's end.
void expectRefusals(Appliance& unit, const std::string& path)
{
    // path read lun startBlk numBlks
    HostTransportBoot::expectReply(unit, "tsCommand " + path + " 1 0 0 2049", {"standin: command status -1\n"});
    HostTransportBoot::expectReply(unit, "tsCommand " + path + " 1 200 0 8", {"standin: command status -1\n"});
    HostTransportBoot::expectReply(unit, "tsPastEnd " + path + " 0", {"standin: command status -1\n"});
}

TEST_F(HostTransportBoot, TheRingCarriesSeededWritesAnsweredOnceAndReadsThemBackThenTheButtonGoesToTheProcess)
{
    Appliance unit(state().string());
    ASSERT_NO_FATAL_FAILURE(bootReady(unit));
    // path lun startBlk commands seed inFlight
    expectReply(unit, "tsWrite 0 0 0 2000 7 1", {"standin: wrote 2000 commands, 0 failed\n", kAnsweredOnce});
    expectReply(unit, "tsVerify 0 0 0 2000 7 1",
                {"standin: verified 2000 commands, 0 failed, 0 differ\n", kAnsweredOnce});
    expectRefusals(unit, "0");

    // The end of the console's input presses the power button, which the
    // ready process answers with its own shutdown.
    const size_t before = unit.console().size();
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    std::string why;
    unit.searchFrom(before);
    EXPECT_TRUE(unit.expectInOrder({"ISR: Reporting Power-Down Request to RTP\n"}, &why)) << why;
    unit.searchFrom(before);
    EXPECT_TRUE(unit.expectInOrder({"****++++++ RTP_EVENT_POWER_DOWN_REQUEST Called ++++++****\n"}, &why)) << why;
}

TEST_F(HostTransportBoot, TheMultiIssueQueueCarriesSixtyFourInFlightAndEveryListAndJournalBufferComesBack)
{
    // The multi-issue path is the Thunderbolt transport's.
    bootLineWrite(" tn=thunderbolt");
    Appliance unit(state().string());
    ASSERT_NO_FATAL_FAILURE(bootReady(unit));
    std::string why;
    ASSERT_TRUE(unit.expectInOrder({"standin: PCIe/Thunderbolt interface active"}, &why)) << why;
    const std::string j1AtStart = replyLine(unit, "tsJ1", "standin: J1 free trans=");
    ASSERT_FALSE(j1AtStart.empty());
    expectReply(unit, "tsWrite 1 0 3000000 2000 8 64", {"standin: wrote 2000 commands, 0 failed\n", kAnsweredOnce});
    expectReply(unit, "tsVerify 1 0 3000000 2000 8 64",
                {"standin: verified 2000 commands, 0 failed, 0 differ\n", kAnsweredOnce});
    expectRefusals(unit, "1");

    // Every list the reads took is given back, as many freed as taken.
    ASSERT_TRUE(unit.typeUntilReplyHolds("ixo sgl", {"allocatedSgl = ", "mTotalSglFree = ", "\n"},
                                         {"allocatedSgl = 0\n"}, &why))
        << why;
    const std::string console = unit.console();
    const std::string sgl = console.substr(console.rfind("allocatedSgl = 0\n"));
    EXPECT_EQ(valueAfter(sgl, "mTotalSglRead = "), valueAfter(sgl, "mTotalSglFree = ")) << sgl;
    EXPECT_TRUE(
        unit.typeUntilReplyHolds("tsJ1", {"standin: J1 free trans=", "\n"}, {j1AtStart.c_str()}, &why, kRunLimit))
        << "every J1 buffer back once the journal drained: " << why;
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

// Every acknowledged write survives the power going at once, however it
// goes: the board's power cut, or the whole launcher killed.
class HostTransportPowerCut : public HostTransportBoot, public ::testing::WithParamInterface<bool> {};

TEST_P(HostTransportPowerCut, AcknowledgedWritesSurviveAndNeverWrittenBlocksStayZeros)
{
    const bool killed = GetParam();
    {
        Appliance unit(state().string());
        ASSERT_NO_FATAL_FAILURE(bootReady(unit));
        std::string why;
        ASSERT_TRUE(unit.typeUntilReplyHolds("ixo monitor 1", {"sec:", "OneAtTime="}, {" sync=0 "}, &why)) << why;
        expectReply(unit, "tsWrite 0 0 0 300 11 1", {"standin: wrote 300 commands, 0 failed\n"});
        expectReply(unit, "tsLast", {"standin: last acknowledged reqID="});
        if (killed) {
            unit.kill();
        } else {
            unit.cutPower();
        }
    }
    Appliance unit(state().string());
    ASSERT_NO_FATAL_FAILURE(bootReady(unit));
    std::string why;
    unit.searchFrom(0);
    // Both journals were kept through the cut and replayed: the metadata
    // journal's copy in protected memory, matched to the pack's disks.
    EXPECT_TRUE(unit.expectInOrder({"J2Manager::initialize: J2 soft journal signature GOOD! 0x4a323130",
                                    "J2 Initialize passed", "] matches journalette "},
                                   &why))
        << why;
    unit.searchFrom(0);
    EXPECT_TRUE(unit.expectInOrder({"J1R:replay GOOD sig 0x4a315201 replayed "}, &why)) << why;
    expectReply(unit, "tsVerify 0 0 0 300 11 1", {"standin: verified 300 commands, 0 failed, 0 differ\n"});
    expectReply(unit, "tsVerify 0 0 400000000 50 0 1", {"standin: verified 50 commands, 0 failed, 0 differ\n"});
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
}

INSTANTIATE_TEST_SUITE_P(CutOrKilled, HostTransportPowerCut, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LauncherKilled" : "BoardPowerCut"; });

} // namespace
