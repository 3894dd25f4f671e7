// The "/disk" drive diagnostics over the test adapter: the capability requests'
// retries, the latency test and profile, the random test, the SSD fill-up
// test, freeing a drive and the UNMAP/TRIM check.
#include "kernel/disk/diskProfileDiagnostics.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "kernel/base/fastTicks.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskCmd.h"
#include "kernel/disk/diskRequest.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/Eventually.h"

namespace {

using namespace zelko::abi;
using testconsole::consoleOf;
using testconsole::linesOf;

// Slots run from 0 to 3, and slots 0 and 3 hold no disk. The count itself, 4, doubles as the first
// slot number out of range in the case for refused drives.
constexpr unsigned kSlots = 4;
constexpr unsigned kSsdSlot = 1;
constexpr unsigned kRotatingSlot = 2;
constexpr unsigned kEmptySlot = 3;
// Cases depend on this size. The trim case with offset 4096 writes up to block 4096 + 2047 = 6143,
// and the largest latency request is 2048 sectors long, so a smaller disk would push such requests
// past its end.
constexpr UINT64 kSectors = 8192; // 4 MiB

// Counts matches that do not overlap, because the search resumes behind the last match: "aa" in
// "aaaa" counts 2. The searched text must not be empty, since the search moves on by its length.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// An SSD (trims read zero) and a rotating drive, "/disk" up.
class DiskProfileDiagnostics : public ::testing::Test {
protected:
    // The disks go in before the adapter starts, and the device is opened only once the interface
    // is initialised. A failed ASSERT inside the lambda leaves the lambda alone, so SetUp still
    // goes on to the open, which has its own check.
    void SetUp() override
    {
        adapter.insertDisk(kSsdSlot, "ssd", kSectors);
        adapter.insertDisk(kRotatingSlot, "rotating", kSectors);
        consoleOf([&] {
            ASSERT_EQ(adapter.start(), 1);
            configureDrive(kSsdSlot);
            configureDrive(kRotatingSlot);
            ASSERT_EQ(diskVx2InterfaceInitialise(), 1);
        });
        fd = vx::open(kDiskVx2DeviceName, O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        // The trim cases raise the clock scale to 50. Resetting it here covers them even when a
        // failed assertion ends a case early, so the next case starts at the normal scale.
        vx::clockScaleSet(1);
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the descriptor can
        // still be -1 or the failed result of the open.
        if (fd >= 0) {
            (void)vx::close(fd);
        }
    }

    // Clearing the records after attaching lets a case count commands from zero. Without it,
    // whatever attaching the drive sent would show up in the sent lists.
    void configureDrive(unsigned slot)
    {
        adapter.attachReady(slot);
        adapter.clearSent(slot);
    }

    // The slot's data commands are shown to `seen` and, when `timed`, take
    // at least 100 us, measured as an adapter does: the issue and completion
    // hooks around the command. Their records are dropped, so that long runs
    // of writes do not keep every byte written.
    using SeenFunction = std::function<void(const DiskIoTransferPacket&)>;
    // Only the two 48-bit DMA commands are watched; others pass through and keep their records.
    // `seen` is copied into the handler, but the callers' lambdas hold references to their own
    // locals, so those locals must outlive the last command of the case.
    void watchDataCommands(unsigned slot, bool timed, SeenFunction seen = {})
    {
        adapter.answer(slot, [this, slot, timed, seen](const DiskIoTransferPacket& packet) {
            if (packet.command == ATA_CMD_READ_DMA_EXT || packet.command == ATA_CMD_WRITE_DMA_EXT) {
                // The default argument is an empty function, and calling an empty std::function
                // throws.
                if (seen) {
                    seen(packet);
                }
                if (timed) {
                    // The busy wait sits between the two hooks, so the measured time includes it.
                    // At 100 us or more per command a slot cannot exceed 1,000,000 / 100 = 10000
                    // commands a second, which is the upper bound the cases check.
                    diskTurnTimeIn(slot);
                    const UINT64 until = getFastTicks() + microSecsToFastTicks(100);
                    while (getFastTicks() < until) {}
                    diskTurnTimeOut(slot);
                }
                // This drops the slot's whole record, not just this command. A case that uses the
                // watcher must therefore count data commands through `seen`; sentWith() would miss
                // them.
                adapter.clearSent(slot);
            }
            // An empty optional means the handler gives no answer of its own, and the adapter
            // carries out the command as usual.
            return std::optional<disktest::Answer>{};
        });
    }

    // Returns copies in the order sent, so the cases can match the n-th entry to the n-th pass of
    // a test.
    std::vector<disktest::SentPacket> sentWith(unsigned slot, UINT8 command) const
    {
        std::vector<disktest::SentPacket> found;
        for (const auto& sent : adapter.sent(slot)) {
            if (sent.packet.command == command) {
                found.push_back(sent);
            }
        }
        return found;
    }

    // The caller owns the result and releases it with free(). On failure the EXPECT records the
    // error and the pointer may be null, which is why the callers assert on it before use.
    Disk2DiskCapabilitesRequest* capabilities(unsigned slot)
    {
        Disk2DiskCapabilitesRequest* cap = nullptr;
        consoleOf([&] { EXPECT_EQ(diskTestGetDiskCapabilities(fd, slot, 0, &cap), 0); });
        return cap;
    }

    disktest::DiskTestAdapter adapter{kSlots};
    int fd = -1;
};

// --- The requests ---

TEST_F(DiskProfileDiagnostics, CapabilitiesGrowTheRequestThenTheStringArea)
{
    Disk2DiskCapabilitesRequest* cap = nullptr;
    std::string out = consoleOf([&] { ASSERT_EQ(diskTestGetDiskCapabilities(fd, kSsdSlot, 0, &cap), 0); });
    ASSERT_NE(cap, nullptr);
    EXPECT_NE(out.find("Retrying with request buffer of size 92 bytes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Return buffer too small to hold available data; allocated 23 bytes"), std::string::npos);
    // Two matches fit the two buffers reported as too small above, first the request and then its
    // string area.
    EXPECT_EQ(countOf(out, "Was I deallocated?"), 2u);
    EXPECT_EQ(cap->size, kSectors);
    // 1 is the value ATA defines for a non-rotating medium, not a speed in revolutions per minute.
    EXPECT_EQ(cap->rotationalSpeed, 1);
    EXPECT_STREQ(cap->productId, diskGetDriveInfo(kSsdSlot, 0)->driveConfig.identify.productId);
    free(cap);

    Disk2InterfaceCapabilitiesRequest* caps = nullptr;
    consoleOf([&] { ASSERT_EQ(diskTestGetInterfaceCapabilities(fd, &caps, 0), 0); });
    EXPECT_EQ(caps->slotCount, kSlots);
    free(caps);
}

TEST_F(DiskProfileDiagnostics, CapabilitiesOfAnEmptySlotFail)
{
    Disk2DiskCapabilitesRequest* cap = nullptr;
    std::string out = consoleOf([&] { EXPECT_EQ(diskTestGetDiskCapabilities(fd, kEmptySlot, 0, &cap), -1); });
    // The pointer stays null after a failure, so the case has nothing to free.
    EXPECT_EQ(cap, nullptr);
    EXPECT_NE(out.find("diskTestGetDiskCapabilities: Disk Request Failed with return value of"), std::string::npos)
        << out;
}

TEST_F(DiskProfileDiagnostics, TracedRequestsAreDumped)
{
    // The status itself is not judged here, only the traced output. The three searches are
    // independent and do not check the order of the lines.
    std::string out = consoleOf([&] { (void)diskTestGetDiskStatus(fd, kSsdSlot, DISK_COMMAND_FLAG_DEBUG_TRACE); });
    EXPECT_NE(out.find("diskTestGetDiskStatus: Entering\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Dumping Disk2 Request Packet at"), std::string::npos);
    EXPECT_NE(out.find("diskTestGetDiskStatus: Leaving\n"), std::string::npos);
}

// --- Latency ---

TEST_F(DiskProfileDiagnostics, LatencyTestMeasuresTwelveSizesOfRandomRequests)
{
    size_t reads = 0;
    // The handler adds the comparison's result, so a read adds 1 and a write adds 0. The total is
    // compared with sizes times requests at the end.
    watchDataCommands(kSsdSlot, true,
                      [&](const DiskIoTransferPacket& packet) { reads += packet.command == ATA_CMD_READ_DMA_EXT; });
    Disk2DiskCapabilitesRequest* cap = capabilities(kSsdSlot);
    ASSERT_NE(cap, nullptr);
    DiskLatencyTestResults* results = nullptr;
    std::string out = consoleOf([&] { ASSERT_EQ(disk2LatencyTest(fd, kSsdSlot, kDiskTestRead, cap, &results), 0); });
    ASSERT_NE(results, nullptr);
    // The request size halves with each row: 2048 sectors in row 0, 1024 in row 1, down to 2048 >>
    // 11 = 1 in the last of the twelve.
    for (UINT32 test = 0; test < kDiskLatencyTestSizes; ++test) {
        const DiskLatencyResultRow& row = results->table[test];
        EXPECT_EQ(row.lbaCount, 2048u >> test);
        EXPECT_EQ(row.distanceCount, 2047u) << "the first request has no distance";
        // A request of lbaCount sectors can start no later than kSectors - lbaCount, so two starts
        // cannot lie further apart than that. For 2048 sectors the limit is 8192 - 2048 = 6144.
        EXPECT_LE(row.maxDistance, kSectors - row.lbaCount);
        EXPECT_LE(row.totalDistance, row.maxDistance) << "the average distance";
        EXPECT_GT(row.averageRate, 0u);
        EXPECT_LE(row.averageRate, 10000u) << "every command took 100 us or more";
        // These are rates, not times, so the quickest is the largest number and the slowest the
        // smallest.
        EXPECT_GE(row.quickestRate, row.averageRate);
        EXPECT_LE(row.slowestRate, row.averageRate);
    }
    EXPECT_EQ(countOf(out, "testCount = 2048\n"), kDiskLatencyTestSizes);
    EXPECT_NE(
        out.find("Drive test is Read " + std::string(cap->driveType) + " Non-Rotating media " + cap->productId + ":\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("disk2LatencyTest: Leaving with return value of OK (0)\n"), std::string::npos);
    EXPECT_EQ(reads, kDiskLatencyTestSizes * kDiskLatencyTestRequests);
    // The results have a release function of their own, while the capabilities take a plain
    // free().
    diskTestFreeLatencyResults(results);
    free(cap);
}

TEST_F(DiskProfileDiagnostics, LatencyTestStopsAtTheFirstFailure)
{
    // Only writes are failed. The capability request and other commands get no answer here and run
    // normally, so the test reaches its first write before it stops.
    adapter.answer(kSsdSlot, [](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        if (packet.command == ATA_CMD_WRITE_DMA_EXT) {
            return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
        }
        return std::nullopt;
    });
    Disk2DiskCapabilitesRequest* cap = capabilities(kSsdSlot);
    ASSERT_NE(cap, nullptr);
    DiskLatencyTestResults* results = nullptr;
    std::string out = consoleOf([&] { EXPECT_EQ(disk2LatencyTest(fd, kSsdSlot, kDiskTestWrite, cap, &results), -1); });
    EXPECT_EQ(results, nullptr);
    EXPECT_NE(out.find("disk2LatencyProfileTest: Transaction failed with return value DISK_ERROR_CHANNEL_MEDIA"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("disk2LatencyTest: Leaving with return value of ERROR (-1)\n"), std::string::npos);
    // One write in total shows that the failed command was not repeated and that the remaining
    // requests and sizes were skipped. The records can be counted because this case does not
    // install watchDataCommands().
    EXPECT_EQ(sentWith(kSsdSlot, ATA_CMD_WRITE_DMA_EXT).size(), 1u);
    free(cap);
}

TEST_F(DiskProfileDiagnostics, ProfilePrintsBothTablesWithMeasuredRates)
{
    watchDataCommands(kSsdSlot, true);
    std::string out = consoleOf([&] { ASSERT_EQ(disk2Profile(kSsdSlot, 1), 0); });
    EXPECT_EQ(countOf(out, "Drive test is Read "), 1u) << out;
    EXPECT_EQ(countOf(out, "Drive test is Write "), 1u);
    EXPECT_EQ(countOf(out, "Average move/LBAs"), 2u);
    // Test, direction, size, rate, size x rate, bytes a second and its unit.
    const std::regex row(R"(\s(\d+)\s+(Read|Write)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)([GMk ])\s+\d+\(0x[0-9A-F]{16}\)$)");
    int rows = 0;
    for (const std::string& line : linesOf(out)) {
        std::smatch m;
        // Headers and other console lines do not match the row pattern and are passed over; the
        // count after the loop makes sure that the real rows were not lost with them.
        if (!std::regex_search(line, m, row)) {
            continue;
        }
        ++rows;
        const unsigned long size = std::stoul(m[3]);
        const unsigned long rate = std::stoul(m[4]);
        EXPECT_EQ(size, 2048ul >> std::stoul(m[1])) << line;
        EXPECT_GT(rate, 0ul) << line;
        EXPECT_LE(rate, 10000ul) << line;
        EXPECT_EQ(std::stoul(m[5]), size * rate) << line;
        const unsigned long long bytes = 512ull * size * rate;
        // The printed unit selects the shift, and the division rounds down. For test 3 at 5000
        // requests a second: 256 * 5000 = 1280000 sectors, times 512 is 655360000 bytes, and
        // shifted by 20 that prints as 625 with unit M.
        const int shift = m[7] == "G" ? 30 : m[7] == "M" ? 20 : m[7] == "k" ? 10 : 0;
        EXPECT_EQ(std::stoull(m[6]), bytes >> shift) << line;
    }
    // Twelve sizes in each of the two tables, Read and Write.
    EXPECT_EQ(rows, 24);
}

// Without the adapter's hooks nothing is measured: rates of 0, no fault.
TEST_F(DiskProfileDiagnostics, UnmeasuredCommandsGiveRatesOfZero)
{
    watchDataCommands(kRotatingSlot, false);
    std::string out = consoleOf([&] { ASSERT_EQ(disk2Profile(kRotatingSlot, 1), 0); });
    EXPECT_NE(out.find(" Rotating media "), std::string::npos);
    // Group 2 is the rate and group 4 the bytes a second. The pattern wants a blank where the unit
    // letter would stand, since a value of 0 is too small for k, M or G.
    const std::regex row(R"(\s\d+\s+(Read|Write)\s+\d+\s+(\d+)\s+(\d+)\s+(\d+) \s+\d+\(0x)");
    int rows = 0;
    for (const std::string& line : linesOf(out)) {
        std::smatch m;
        if (std::regex_search(line, m, row)) {
            ++rows;
            EXPECT_EQ(m[2], "0") << line;
            EXPECT_EQ(m[4], "0") << line;
        }
    }
    EXPECT_EQ(rows, 24);
}

TEST_F(DiskProfileDiagnostics, ProfileOfAnEmptySlotFailsOnItsCapabilities)
{
    std::string out = consoleOf([&] { EXPECT_EQ(disk2Profile(kEmptySlot, 0), -1); });
    EXPECT_NE(out.find("disk2Profile: Failed while getting capabilities\n"), std::string::npos) << out;
}

TEST_F(DiskProfileDiagnostics, RandomTestIssuesRequestsOfItsSizeInsideTheRange)
{
    DiskTurnTimeSlotRecord record{};
    std::string out =
        consoleOf([&] { ASSERT_EQ(disk2RandomTest(fd, kSsdSlot, kDiskTestWrite, 8, kSectors - 8, 300, &record), 0); });
    EXPECT_NE(out.find("disk2RandomTest: Write test on slot 1 with packet size 8 sectors\n"), std::string::npos);
    auto writes = sentWith(kSsdSlot, ATA_CMD_WRITE_DMA_EXT);
    ASSERT_EQ(writes.size(), 300u);
    for (const auto& sent : writes) {
        EXPECT_EQ(sent.packet.dataLengthInBytes, 8u * 512);
        // A start of 8184 is the last one allowed: 8 sectors from there end exactly at sector
        // 8192, the end of the disk.
        EXPECT_LE(sent.packet.lba, kSectors - 8);
    }
}

// --- Freeing and fill-up ---

TEST_F(DiskProfileDiagnostics, FreeTrimsTheWholeDrive)
{
    std::string out = consoleOf([] { diskTestFree(kSsdSlot); });
    EXPECT_NE(out.find("Freeing all LBAs on slot 1\n"), std::string::npos);
    EXPECT_NE(out.find("FreeAll of slot 1 completed in "), std::string::npos) << out;
    // DATA SET MANAGEMENT is the ATA command that carries a TRIM. diskTestFree() is judged only by
    // its console text and by this command reaching the drive.
    EXPECT_FALSE(sentWith(kSsdSlot, ATA_CMD_DATA_SET_MANAGEMENT).empty());

    out = consoleOf([] { diskTestFree(kEmptySlot); });
    EXPECT_NE(out.find("diskTestFree: Transaction failed with return value "), std::string::npos) << out;
}

TEST_F(DiskProfileDiagnostics, FreeCommandTakesTheConsoleSlotArgument)
{
    char name[] = "k disk freeAll";
    char slot[] = "1";
    char* argv[] = {name, slot};
    std::string out = consoleOf([&] { (void)diskTestFreeCmd(2, argv); });
    EXPECT_NE(out.find("FreeAll of slot 1 completed in "), std::string::npos) << out;
    // The same argv with a count of 1 hides the slot argument, so the command has to go by the
    // count and not by what lies behind it.
    out = consoleOf([&] { (void)diskTestFreeCmd(1, argv); });
    EXPECT_NE(out.find("k disk freeDisk: Bad params"), std::string::npos) << out;
}

TEST_F(DiskProfileDiagnostics, FillUpRunsTwentyPhasesAndSummarisesThem)
{
    // 8192 / 15 rounds down to 546 sectors. The fill limit grows by this much per phase, so it
    // reaches the drive's size in the sixteenth of the twenty phases.
    constexpr UINT32 kPhaseSize = UINT32(kSectors / 15);
    std::vector<UINT64> firstWords; // of every fill write
    watchDataCommands(kSsdSlot, true, [&](const DiskIoTransferPacket& packet) {
        // Writes of up to 8 sectors are left out, which separates the fill writes from the small
        // random ones. The first word is taken here, while the buffer still holds it, because the
        // watcher keeps no copy of the data.
        if (packet.command == ATA_CMD_WRITE_DMA_EXT && packet.dataLengthInBytes > 8 * 512) {
            UINT64 word = 0;
            memcpy(&word, packet.sglList[0].buffer, sizeof word);
            firstWords.push_back(word);
        }
    });
    Disk2DiskCapabilitesRequest* cap = capabilities(kSsdSlot);
    ASSERT_NE(cap, nullptr);
    std::string out = consoleOf([&] { ASSERT_EQ(diskSSDFillupPerformance(fd, kSsdSlot, cap), 0); });
    EXPECT_NE(out.find("diskSSDFillupPerformance: Free succeeded on slot 1\n"), std::string::npos);
    const std::regex row(R"(diskSSDFillupPerformance:  (\d+)  (\d+)  (\d+) (\d+)  (\d+)  (\d+)  (\d+)$)");
    std::vector<std::smatch> rows;
    // The matches stored in `rows` hold iterators into these strings. The vector must stay alive
    // and unchanged for as long as `rows` is read.
    std::vector<std::string> lines = linesOf(out);
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, row)) {
            rows.push_back(m);
        }
    }
    ASSERT_EQ(rows.size(), 20u) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    UINT64 written = 0;
    for (unsigned n = 0; n < rows.size(); ++n) {
        // Phase 0 ends at 546 sectors and phase 14 at 8190. From phase 15 on, the minimum caps the
        // limit at the full 8192.
        const UINT32 limit = std::min<UINT32>(UINT32(kSectors), (n + 1) * kPhaseSize);
        written += limit;
        EXPECT_EQ(std::stoul(rows[n][1]), n);
        // Unlike the limit, this percentage is not capped: phase 1 gives 54600 / 8192 = 6, and
        // phase 19 gives 126.
        EXPECT_EQ(std::stoul(rows[n][4]), UINT64(kPhaseSize) * n * 100 / kSectors) << "full at the phase's start";
        // This column sums what all phases so far have written, relative to the drive's size.
        // After phase 1 that is (546 + 1092) * 100 / 8192 = 19, and it passes 100 in phase 5 with
        // 139.
        EXPECT_EQ(std::stoul(rows[n][5]), written * 100 / kSectors);
        EXPECT_GT(std::stoul(rows[n][7]), 0ul) << "the phase's random-write rate";
        EXPECT_LE(std::stoul(rows[n][7]), 10000ul);
    }
    // Every fill write carries the next values of one 64-bit counter.
    ASSERT_FALSE(firstWords.empty());
    EXPECT_EQ(firstWords.front(), 0xAA55AA55AA55AA55ull);
    // Sorted order without equal neighbours means strictly rising values, so no value can occur
    // twice anywhere in the list.
    EXPECT_TRUE(std::is_sorted(firstWords.begin(), firstWords.end()) &&
                std::adjacent_find(firstWords.begin(), firstWords.end()) == firstWords.end())
        << "no two writes carry the same data";
    free(cap);
}

// On a unit of fewer than 12 slots no slot gets the latency runs; the SSD
// pass fetches every slot's capabilities and fills the solid-state drives.
TEST_F(DiskProfileDiagnostics, OpenCloseTestFillsOnlyTheSolidStateDrives)
{
    watchDataCommands(kSsdSlot, false);
    size_t rotatingCommands = 0;
    watchDataCommands(kRotatingSlot, false, [&](const DiskIoTransferPacket&) { ++rotatingCommands; });
    // Starts at -1 so that the expected 0 can only come from dt().
    int result = -1;
    std::string out = consoleOf([&] { result = dt(0); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("Driver \"/disk\" opened OK with handle"), std::string::npos) << out.substr(0, 3000);
    EXPECT_EQ(out.find("PROCESSING SLOT"), std::string::npos);
    EXPECT_NE(out.find("diskSSDFillupPerformance: Slot 1\n"), std::string::npos);
    EXPECT_NE(out.find("diskSSDFillupPerformance: Summary of results for slot 1:"), std::string::npos);
    EXPECT_EQ(out.find("diskSSDFillupPerformance: Slot 2\n"), std::string::npos);
    // The counter sees DMA reads and writes only. Fetching the rotating drive's capabilities is
    // allowed; moving data on it is not.
    EXPECT_EQ(rotatingCommands, 0u);
    EXPECT_NE(out.find("Closing \"/disk\"\n"), std::string::npos);
}

// --- UNMAP/TRIM ---

TEST_F(DiskProfileDiagnostics, TrimOnAnSsdThatReadsZeroWorksInEveryPass)
{
    vx::clockScaleSet(50);
    int result = 0;
    std::string out = consoleOf([&] { result = diskTestUnmapTrim(kSsdSlot, 0, 0); });
    EXPECT_EQ(result, 0);
    // The passes double the block count from 1 to 1024, which makes eleven of them, and each one
    // prints its own verdict.
    EXPECT_EQ(countOf(out, "UNMAP/TRIM Works!!!!\n\n"), 11u) << out;
    EXPECT_EQ(countOf(out, "UNMAP/TRIM Fails!!!!"), 0u);
    // Pass n writes and frees blocks n to 2n - 1.
    auto writes = sentWith(kSsdSlot, ATA_CMD_WRITE_DMA_EXT);
    ASSERT_EQ(writes.size(), 11u);
    for (unsigned pass = 0; pass < writes.size(); ++pass) {
        // The ranges are 1, 2 to 3, 4 to 7 and so on up to 1024 to 2047. They do not overlap, so a
        // pass never reads blocks that an earlier pass has written or freed.
        EXPECT_EQ(writes[pass].packet.lba, 1u << pass);
        EXPECT_EQ(writes[pass].packet.dataLengthInBytes, (1u << pass) * 512);
    }
    EXPECT_EQ(sentWith(kSsdSlot, ATA_CMD_DATA_SET_MANAGEMENT).size() >= 11u, true);
}

TEST_F(DiskProfileDiagnostics, TrimThatLeavesTheDataFailsEveryPass)
{
    vx::clockScaleSet(50);
    // The trim is reported as done without reaching the disk, so the written data is still there
    // when the test reads it back. The verdict thus comes from the data and not from a failed
    // command.
    adapter.answer(kSsdSlot, [](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
        if (packet.command == ATA_CMD_DATA_SET_MANAGEMENT) {
            return disktest::Answer{};
        }
        return std::nullopt;
    });
    int result = 0;
    std::string out = consoleOf([&] { result = diskTestUnmapTrim(kSsdSlot, 4096, 0); });
    EXPECT_EQ(result, -1);
    // All eleven passes run; a failed pass does not end the test early.
    EXPECT_EQ(countOf(out, "UNMAP/TRIM Fails!!!!\n\n"), 11u) << out;
    EXPECT_EQ(sentWith(kSsdSlot, ATA_CMD_WRITE_DMA_EXT).front().packet.lba, 4097u) << "n + offset";
}

TEST_F(DiskProfileDiagnostics, TrimTracedRunsOnePassOf1024Blocks)
{
    vx::clockScaleSet(50);
    // With the last argument set, only the pass for n = 1024 runs, which by the rule of n to 2n -
    // 1 starts at LBA 1024.
    std::string out = consoleOf([&] { EXPECT_EQ(diskTestUnmapTrim(kSsdSlot, 0, 1), 0); });
    EXPECT_EQ(countOf(out, "UNMAP/TRIM Works!!!!"), 1u);
    EXPECT_NE(out.find("Free Blocks at LBA 1024 for 1024 blocks\n"), std::string::npos);
    EXPECT_NE(out.find("Closing \"/disk\"\n"), std::string::npos);
}

TEST_F(DiskProfileDiagnostics, TrimRefusesDrivesItCannotTest)
{
    struct Case {
        UINT32 slot;
        const char* message;
    };
    for (const Case& c : {Case{kEmptySlot, "diskTestUnmapTrim: No disk in slot 3\n"},
                          Case{kSlots, "diskTestUnmapTrim: No disk in slot 4\n"},
                          Case{kRotatingSlot, "diskTestUnmapTrim: Disk in slot 2 does not support UNMAP or TRIM\n"}}) {
        std::string out = consoleOf([&] { EXPECT_EQ(diskTestUnmapTrim(c.slot, 0, 0), -1); });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // The refusal comes before any command is sent, so the rotating drive's contents cannot have
    // been touched.
    EXPECT_TRUE(adapter.sent(kRotatingSlot).empty());
}

} // namespace
