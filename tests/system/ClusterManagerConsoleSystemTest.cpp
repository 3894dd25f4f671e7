// The cluster manager's console commands on the booted default unit: the
// clusters allocclusters takes are logged, read back allocated and counted,
// and stay so through a flush, a power cut and the next boot; the
// allocation tests and the check of the transactional store run clean.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"
#include "tests/system/PackImages.h"

namespace {

namespace fs = std::filesystem;
using namespace packimages;
using systemtest::Appliance;
using systemtest::kStartupEnd;

// Passed to hostBytesOf for the limit on host space that closes both tests.
constexpr unsigned kDefaultDisks = 4;

class ClusterManagerConsoleSystem : public teststate::TempFolderTest {
protected:
    // The unit that is killed and the one booted after it share this folder; the clusters must be
    // found again through it.
    fs::path state() const { return fs::path(root()) / "unit"; }
};

// One line of the cluster log. What the numbers mean depends on the label: in an
// "AllocClus(0,totClus,numRuns)" header, cluster holds the clusters asked for and count the number
// of run records that follow; in an "AllocBulk(run):alloc" record they are the run's first cluster
// and its length.
struct LogRecord {
    std::string label;
    uint32_t zone;
    uint32_t cluster;
    uint32_t count;
};

// Keeps the log's order and passes over text that doesn't match. A line "AllocBulk(run):alloc- Z=
// 3 CN= 4096 N=128" becomes zone 3, cluster 4096, count 128. The fields are copied out, so the
// text may be a temporary.
std::vector<LogRecord> logRecords(const std::string& text)
{
    // The newline at the end is part of the match: without it a line still being printed could
    // give N=12 where N=128 is on its way.
    static const std::regex record(R"((\S+)- Z= *(\d+) CN= *(\d+) N=(\d+)\n)");
    std::vector<LogRecord> records;
    for (std::sregex_iterator it(text.begin(), text.end(), record), end; it != end; ++it) {
        records.push_back(
            {(*it)[1], uint32_t(std::stoul((*it)[2])), uint32_t(std::stoul((*it)[3])), uint32_t(std::stoul((*it)[4]))});
    }
    return records;
}

// The runs of the latest three allocations of 128, 128 and 44 clusters in
// the log, once all their records are there.
std::optional<std::vector<LogRecord>> runsOf300(const std::vector<LogRecord>& records)
{
    // The 300 clusters in the order they are asked for: 128 + 128 + 44.
    const uint32_t calls[] = {128, 128, 44};
    // Each record, newest first, is tried as the end of the three calls, so records logged after
    // them don't hide them. An empty log skips the loop and gives nullopt.
    for (size_t last = records.size(); last-- > 0;) {
        std::vector<LogRecord> runs;
        size_t at = last;
        bool matched = true;
        // Runs through call 2, 1, 0, that is 44, 128, 128, because the log is walked from its end.
        // The runs therefore come out with the latest call's first.
        for (size_t call = 3; call-- > 0 && matched;) {
            // Walk back to this call's header.
            while (at > 0 && records[at].label != "AllocClus(0,totClus,numRuns)") {
                // The walk also stops at record 0, header or not, which is why the label is tested
                // again below.
                --at;
            }
            const LogRecord& header = records[at];
            // The last condition asks for all the run records the header announces: a header at
            // index 5 with 2 runs needs indexes 6 and 7, so at least 8 records. It is tested
            // before the loop below indexes them.
            matched = header.label == "AllocClus(0,totClus,numRuns)" && header.cluster == calls[call] &&
                      at + header.count < records.size();
            uint32_t clusters = 0;
            for (size_t run = at + 1; matched && run <= at + header.count; ++run) {
                matched = records[run].label == "AllocBulk(run):alloc";
                clusters += records[run].count;
                runs.push_back(records[run]);
            }
            // The lengths of the runs must add up to what the call asked for, however many runs it
            // was split into.
            matched = matched && clusters == calls[call];
            at = at > 0 ? at - 1 : 0;
        }
        if (matched) {
            return runs;
        }
    }
    return std::nullopt;
}

// The console since `from`, polled until the log shows the 300 clusters' runs.
std::optional<std::vector<LogRecord>> loggedRuns(Appliance& unit, size_t from)
{
    // A steady clock keeps the limit at 60 seconds even if the host's time of day is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        // All the text since `from` is parsed afresh on each pass, as a record that was incomplete
        // last time may be whole now.
        const std::optional<std::vector<LogRecord>> runs = runsOf300(logRecords(unit.console().substr(from)));
        if (runs) {
            return runs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// The reply to getClusterState for the run, its lines asked again while
// another thread's trace cuts into one; empty when none comes.
std::string clusterStates(Appliance& unit, const LogRecord& run, std::string* why)
{
    const std::string line = "ixo getClusterState " + std::to_string(run.zone) + " " + std::to_string(run.cluster) +
                             " " + std::to_string(run.count);
    // The reply is complete once its last cluster is listed. For cluster 4096 and count 128 that
    // is 4096 + 128 - 1 = 4223, and the bracket keeps a longer number such as 42230 from matching.
    // The count must be at least 1.
    const std::string lastLine =
        "Zone " + std::to_string(run.zone) + " cluster " + std::to_string(run.cluster + run.count - 1) + "(0x";
    std::string reply;
    for (int asked = 0; asked < 5; ++asked) {
        if (!unit.typeUntilReplyHolds(line, {"Executing command 'getClusterState' @ ", lastLine.c_str(), ".\n"}, {},
                                      why)) {
            return "";
        }
        const std::string console = unit.console();
        // Earlier replies remain on the console, so the search goes backwards from the end of this
        // one to its own heading.
        const size_t begin = console.rfind("Executing command 'getClusterState' @ ", unit.lastFound());
        // Up to and with the last line's ".\n".
        reply = console.substr(begin, unit.lastFound() + 2 - begin);
        // Each "Zone" line should end in one of the two verdicts. If a trace splits one, the sums
        // differ and the command is typed again; after the fifth time the reply is returned as it
        // stands and left to the caller's checks.
        if (countOf(reply, ")  is allocated.\n") + countOf(reply, ")  is not allocated.\n") ==
            countOf(reply, "\nZone ")) {
            break;
        }
    }
    return reply;
}

// Asks about each run separately and expects one "is allocated" line for each of its clusters. An
// empty reply ends this function only, not the test that called it.
void expectAllocated(Appliance& unit, const std::vector<LogRecord>& runs)
{
    for (const LogRecord& run : runs) {
        std::string why;
        const std::string reply = clusterStates(unit, run, &why);
        ASSERT_FALSE(reply.empty()) << why;
        EXPECT_EQ(countOf(reply, ")  is allocated.\n"), run.count) << reply;
        EXPECT_EQ(countOf(reply, "not allocated"), 0u) << reply;
    }
}

// The BULK pool's "Clusters Allocated" in the manager's diagnostics.
uint64_t bulkClustersAllocated(Appliance& unit)
{
    std::string why;
    // The reply ends with the handler: a command typed before then would
    // be cut into it.
    const bool listed = unit.typeUntilReplyHolds(
        "ixo lockeddiags ClusterManager",
        {"These are the diags for the ClusterManager", "DiagnosticHandler function for ClusterManager ran in "},
        {"ClusterManager state for ClusterPool BULK:", "Clusters Allocated",
         "ClusterManager state for ClusterPool TRANS:"},
        &why);
    // ASSERT can't be used in a function that returns a value, so a missing reply is recorded as a
    // failure here and 0 is returned.
    EXPECT_TRUE(listed) << why;
    if (!listed) {
        return 0;
    }
    const std::string console = unit.console();
    const size_t bulk = console.rfind("ClusterManager state for ClusterPool BULK:", unit.lastFound());
    // The next pool's heading ends the section, so the number read below can't come from the TRANS
    // pool.
    const size_t trans = console.find("ClusterManager state for ClusterPool TRANS:", bulk);
    std::smatch match;
    // The match keeps iterators into this string, so it has to be a named variable that outlives
    // the match.
    const std::string section = console.substr(bulk, trans - bulk);
    EXPECT_TRUE(std::regex_search(section, match, std::regex(R"(Clusters Allocated\s*[=:]\s*(\d+))"))) << section;
    return match.empty() ? 0 : std::stoull(match[1]);
}

TEST_F(ClusterManagerConsoleSystem, AllocatedClustersAreLoggedAndStayAllocatedThroughAPowerCut)
{
    std::string why;
    std::vector<LogRecord> runs;
    // Declared outside the block, like the runs, because the second boot is compared with the same
    // values.
    uint64_t before = 0;
    {
        // The inner block destroys this unit before another is started on the same folder.
        Appliance unit(state().string());
        ASSERT_TRUE(unit.expectInOrder({"ClusterManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
        before = bulkClustersAllocated(unit);

        unit.type("ixo allocclusters 300");
        ASSERT_TRUE(unit.expectInOrder({"Executing command 'allocclusters' @ ",
                                        "Request to allocate 300 clusters from BULK_POOL",
                                        "Allocated 300 clusters successfully"},
                                       &why))
            << why;
        unit.type("ixo cmlog");
        ASSERT_TRUE(unit.expectInOrder({"Executing command 'cmlog' @ "}, &why)) << why;
        // The position of the command's own line, so that records printed before it are not
        // searched.
        const std::optional<std::vector<LogRecord>> logged = loggedRuns(unit, unit.lastFound());
        ASSERT_TRUE(logged) << unit.console();
        runs = *logged;
        expectAllocated(unit, runs);
        // An exact sum: it also fails if anything else takes or frees BULK clusters in the
        // meantime.
        EXPECT_EQ(bulkClustersAllocated(unit), before + 300);

        unit.type("ixo dm flush");
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        expectAllocated(unit, runs);
        // No orderly power-off here: the next boot has to manage with what reached the disks
        // before this point.
        unit.kill();
    }

    Appliance again(state().string());
    ASSERT_TRUE(again.expectInOrder({"ClusterManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
    expectAllocated(again, runs);
    EXPECT_EQ(bulkClustersAllocated(again), before + 300);
    EXPECT_EQ(again.powerOff(), 0) << again.console();
    EXPECT_LT(hostBytesOf(state(), kDefaultDisks), 1ull << 30);
}

TEST_F(ClusterManagerConsoleSystem, AllocationTestsAndTheStoreCheckRunClean)
{
    std::string why;
    Appliance unit(state().string());
    ASSERT_TRUE(unit.expectInOrder({"ClusterManager LoadDiskPack passed", kStartupEnd}, &why)) << why;
    // The next command waits for the dump's last line: the two console
    // request threads would otherwise print into each other's lines.
    ASSERT_TRUE(
        unit.typeUntilReplyHolds("ixo cmTest db",
                                 {"Executing command 'cmTest' @ ", "------ CmPreparseDB: numZones=8 -------------",
                                  "Total Runs     = ", "\n------------------------------------------\n"},
                                 {}, &why))
        << why;

    unit.type("ixo cmTest all 800");
    ASSERT_TRUE(unit.expectInOrder({"Executing command 'cmTest' @ ",
                                    "CM Bulk Realloc Test - 800 allocs over Single "
                                    "Thread",
                                    "DoSingleCmTest(pool=BULK numAlloc=800 range=65 to 4700 tt=",
                                    "CM Bulk Realloc Test - 800 allocs over 4 MultiCore",
                                    "MultiThread Test (pool=BULK numAlloc=800 range=65 to 4700 tt=",
                                    "CM Trans Realloc Test - 800 allocs over Single Thread",
                                    "DoSingleCmTest(pool=TRANS numAlloc=800 range=1 to 8 tt=",
                                    "CM Trans Realloc Test - 800 allocs over 4 MultiCore",
                                    "MultiThread Test (pool=TRANS numAlloc=800 range=1 to 8 tt=", " uSec\n"},
                                   &why))
        << why;
    const std::string console = unit.console();
    // Starts at the latest heading of the first test, so an "ERROR:" printed earlier, such as
    // during start-up, doesn't count.
    const size_t tests = console.rfind("CM Bulk Realloc Test - 800 allocs over Single Thread");
    EXPECT_EQ(console.find("ERROR:", tests), std::string::npos) << console.substr(tests);

    // The check has no closing line: the store's list is checked before the
    // parser's, and the next command's reply comes after the last of it.
    unit.type("ixo cmTest check");
    ASSERT_TRUE(unit.expectInOrder(
        {"Executing command 'cmTest' @ ", "CheckConsistency: TRANS PreparseDB", "CheckConsistency: TRANS Parser"},
        &why))
        << why;
    // This copy of the console was taken before the check was typed, so its length marks a place
    // ahead of all the check's output.
    const size_t check = console.size();
    ASSERT_TRUE(unit.typeUntilReplyHolds(
        "ixo cmTest db", {"Executing command 'cmTest' @ ", "------ CmPreparseDB: numZones=8 -------------"}, {}, &why))
        << why;
    EXPECT_EQ(unit.console().find("Failed CheckRunInClusterBitmap", check), std::string::npos)
        << unit.console().substr(check);
    EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    EXPECT_LT(hostBytesOf(state(), kDefaultDisks), 1ull << 30);
}

} // namespace
