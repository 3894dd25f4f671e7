// The CAT scanner on a loaded pack with LUN 0: its record in zone 0, the
// calendar alarm, whole passes and targeted runs through the console, and
// the back-off for host load. The system's start-up runs the scanner's
// thread, which takes up what a test asks for within its 9-second rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/cat/CATMScanner.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/hostapp/CalServ.h"
#include "tests/ixo/cat/CatNeighboursOverride.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/cat/CltRangePack.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"

namespace {

// Index of the scanner's record in zone 0, which the record test erases, reads and overwrites.
constexpr UINT32 kRecordIndex = 23;

CATMScanner& scanner() { return *CATMScanner::GetInstance(); }

// What the scanner traced (std::cout) while `body` ran.
std::string traced(const std::function<void()>& body)
{
    // std::cout is shared by the whole process, so swapping its buffer catches what the scanner's
    // own thread prints as well as what `body` prints on the calling thread.
    std::ostringstream out;
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    body();
    std::cout.rdbuf(saved);
    return out.str();
}

void command(const std::vector<std::string>& words, const std::string& printed)
{
    const consoletest::Run ran = consoletest::run(words);
    EXPECT_EQ(ran.result, 0) << ran.output;
    EXPECT_NE(ran.output.find(printed), std::string::npos) << ran.output;
}

// The console line, then what the scanner traced until it has ended a run.
std::string runFor(const std::vector<std::string>& words, const std::string& printed)
{
    return traced([&] {
        // Read before the command is issued: a run that starts at once would otherwise already be
        // in the count, and the wait below would look for a second one.
        const UINT32 started = scanner().timesStarted;
        command(words, printed);
        // Idle alone is not enough, since the scanner is also idle until it takes up the request;
        // the count must have moved as well. Forty seconds leave room for four of its 9-second
        // rounds.
        EXPECT_TRUE(testwait::eventually(
            [started] { return scanner().timesStarted != started && scanner().state == CATMScanner::CATMScannerIdle; },
            std::chrono::seconds(40)));
    });
}

// The calling thread in the scanner's background turn while `body` runs.
void inScannerTurn(const std::function<void()>& body)
{
    // The thread joins the process's group before it starts the turn, and afterwards undoes both
    // in the opposite order.
    BgSched::BackgroundProcess& process = *scanner().Process();
    process.Group().join();
    BgSched::GetInstance()->start(&process, false, nullptr);
    body();
    BgSched::GetInstance()->stop(&process, true, true, nullptr);
    process.Group().leave();
}

// Maps one cluster of LUN 0 through the console with a hash key of the test's choice, so that an
// entry can be made wrong on purpose. Returns the printed text; the callers look for "Success" in
// it.
std::string writeClt(UINT64 lba, const ClusterRun& cluster, UINT32 hash)
{
    return consoletest::run({"writeclt", "0", std::to_string(lba), std::to_string(cluster.startCluster.zone),
                             std::to_string(cluster.startCluster.cluster), std::to_string(hash), "0"})
        .output;
}

// The scanner loaded on the pack's zone 0, nothing imposed or asked for.
void loadScanner()
{
    // A fatal assertion leaves only this helper, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. The flags are cleared after the load, because a loaded record can
    // set periodicCATMScan again.
    ASSERT_EQ(scanner().LoadDiskPack().value, StatusCode::Success);
    scanner().policyImposed = false;
    scanner().periodicCATMScan = false;
    scanner().forced = false;
    scanner().repair = false;
}

// Host I/O at a fixed rate; the rest as the system answers.
class HostLoad : public CatNeighboursOverride {
public:
    explicit HostLoad(unsigned long iops) : mIops(iops) {}

    // Only the first reading shows load; the zeros after it let a back-off end.
    unsigned long HostIops() override { return calls++ == 0 ? mIops : 0; }

    unsigned calls = 0;

private:
    unsigned long mIops;
};

TEST(CatmScannerScan, RecordIsCreatedOnceAndCheckedOnLoad)
{
    cltrange::onTable([](CATLookupTable&) {
        // With no entry in zone 0 the load has to create the record, and the checks that follow
        // see its initial values: no policy, position at LUN 0, HLBA 0.
        cltload::eraseEntry(kRecordIndex);
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        EXPECT_TRUE(cachedlog::eventPosted("CATMScan: Successfully created Zone0 entry for the CATMScanner."));
        std::vector<UINT8> sector = cltload::readArea(kRecordIndex, 0, 512);
        CatmScanRecord record;
        std::memcpy(&record, sector.data(), sizeof record);
        EXPECT_TRUE(record.SignatureMatches());
        EXPECT_EQ(record.crc, record.ComputeCRC());
        EXPECT_EQ(record.currentLUN, 0u);
        EXPECT_EQ(record.currentHLBA, 0u);
        EXPECT_EQ(record.policy, static_cast<UINT32>(PolicyNone));
        EXPECT_EQ(record.periodicCATMScan, 0);

        // The alarm falls on a noon one to two days ahead.
        long remaining = 0;
        // A load at 10:00 gives noon of the next day, 26 hours or 93600 seconds away; at 14:00
        // that noon is less than a day off, so it is the one after, 165600 seconds. The 5 seconds
        // allow for time passed between arming and query.
        ASSERT_EQ(CalServ::GetInstance()->queryAlarm(CATMScanner::kAlarmSource, remaining).value, StatusCode::Success);
        EXPECT_GE(remaining, 86400 - 5);
        EXPECT_LE(remaining, 172800);

        // A restored position and flag come back.
        scanner().currentLUN = 2;
        scanner().currentHLBA = 0x800;
        scanner().periodicCATMScan = true;
        {
            IOTracker iot(IOTracker::WRITE);
            scanner().SaveState(iot);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        ASSERT_EQ(scanner().LoadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(scanner().currentLUN, 2u);
        EXPECT_EQ(scanner().currentHLBA, 0x800u);
        EXPECT_TRUE(scanner().periodicCATMScan);

        struct Case {
            const char* name;
            std::function<void(CatmScanRecord&)> spoil;
            int status;
        };
        // The signature case keeps its old CRC, which covers the signature too, and still expects
        // BadSignature: the signature is judged before the CRC.
        const std::vector<Case> cases = {
            {"version 2",
             [](CatmScanRecord& r) {
                 // Sealed again after the change, so that the version alone is wrong; with the old
                 // CRC the load could stop at BadMetadataCRC.
                 r.version = 2;
                 r.crc = r.ComputeCRC();
             },
             StatusCode::BadMetadata},
            {"CRC", [](CatmScanRecord& r) { r.crc ^= 1; }, StatusCode::BadMetadataCRC},
            {"signature", [](CatmScanRecord& r) { r.signature[1] = 0; }, StatusCode::BadSignature},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Carries LUN 1, and before the first case the scanner holds LUN 2. A current LUN of 0
            // afterwards shows that a refused record neither supplies a position nor leaves the
            // former one.
            CatmScanRecord spoiled = CatmScanRecord::Make(1, 8, PolicyNone, false);
            c.spoil(spoiled);
            std::memcpy(sector.data(), &spoiled, sizeof spoiled);
            cltload::writeArea(kRecordIndex, 0, sector);
            EXPECT_EQ(scanner().LoadDiskPack().value, c.status);
            EXPECT_EQ(scanner().currentLUN, 0u);
        }
    });
}

// Making the alarm due sets both the pass request and the repair flag, which loadScanner() had
// cleared. The effects are awaited, not assumed to be there when fallDueNow() returns.
TEST(CatmScannerScan, TheAlarmAsksForARepairPassAndArmsTheNext)
{
    cltrange::onTable([](CATLookupTable&) {
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        ASSERT_EQ(CalServ::GetInstance()->fallDueNow(CATMScanner::kAlarmSource).value, StatusCode::Success);
        EXPECT_TRUE(testwait::eventually([] { return scanner().periodicCATMScan && scanner().repair; }));
        long remaining = 0;
        EXPECT_TRUE(testwait::eventually([&remaining] {
            return CalServ::GetInstance()->queryAlarm(CATMScanner::kAlarmSource, remaining).ok() && remaining > 86400;
        }));
        // Moving the alarm to noon shifts it by at most half a day, 43200 seconds, either way from
        // the offset. The 5 seconds again cover the time before the query.
        EXPECT_GE(remaining, CATMScanner::kNextAlarmOffset - 43200 - 5);
        EXPECT_LE(remaining, CATMScanner::kNextAlarmOffset + 43200);
    });
}

// A pass with nothing mapped still ends as complete and clears both the policy and the request.
// The second half shows an imposed policy overriding requests until it is turned off.
TEST(CatmScannerScan, AnEmptyTableCompletesAPass)
{
    cltrange::onTable([](CATLookupTable&) {
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        runFor({"catmscan", "scan"}, "");
        EXPECT_TRUE(testwait::eventually(
            [] { return cachedlog::cachedIn(*SystemManager::GetInstance()->mDiskLog, "CATMScan:COMPLETE"); }));
        EXPECT_EQ(scanner().policy, static_cast<UINT32>(PolicyNone));
        EXPECT_FALSE(scanner().periodicCATMScan);

        // Imposed, no pass runs whatever is asked for.
        ASSERT_EQ(consoletest::run({"catmscan", "abort"}).result, 0);
        // The abort also paused the scanner; once resumed, it is held back by the imposed policy
        // alone.
        BgSched::GetInstance()->resume(scanner().Process());
        command({"catmscan", "repair"}, "");
        scanner().SelectPolicy();
        EXPECT_EQ(scanner().policy, static_cast<UINT32>(PolicyNone));
        command({"catmscan", "impose", "off"}, "Imposed policy turned off");
        // The repair asked for while the policy was imposed was kept, so this selection picks it
        // up.
        scanner().SelectPolicy();
        EXPECT_EQ(scanner().policy, static_cast<UINT32>(PolicyFullScanAndRepair));
    });
}

TEST(CatmScannerScan, TargetedRunsReportAndRepairBadEntries)
{
    cltrange::onTable([](CATLookupTable& table) {
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        // The fixture's header counts no LUNs; a formed pack's counts them all.
        table.Header().maxLuns = CATLookupTable::MAX_LUNS;
        const std::vector<ClusterRun> used = cltrange::allocated(2);
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        // A cluster in a zone newly added to the bulk pool, not allocated; an entry mapping it is
        // what the scanner reports as "Cluster NOT alloc".
        const ClusterRun freeCluster = clusterpack::run(bulk.addZone(), 0x21, 1);
        // Clusters are 8 sectors, so LBA 0, 8 and 16 are entries 0, 1 and 2: an allocated cluster
        // with a wrong hash key, a free cluster with the right key, and a sound entry as control.
        ASSERT_NE(writeClt(0, used[0], CATEntry::Reused).find("Success"), std::string::npos);
        ASSERT_NE(writeClt(8, freeCluster, CATEntry::Allocated).find("Success"), std::string::npos);
        ASSERT_NE(writeClt(16, used[1], CATEntry::Allocated).find("Success"), std::string::npos);
        const std::vector<CATEntry> before = cltrange::stored(table, 0, 3);

        // Checked only: counted, nothing changed.
        std::string out =
            runFor({"catmscan", "targeted", "schedule", "0", "0", "0x100000"}, "Targeted catmscan scheduled");
        EXPECT_EQ(scanner().run.errors, 2u);
        EXPECT_EQ(scanner().run.repaired, 0u);
        const std::vector<CATEntry> checked = cltrange::stored(table, 0, 3);
        EXPECT_EQ(std::memcmp(checked.data(), before.data(), 3 * sizeof(CATEntry)), 0);

        ErrorPolicy& epm = *ErrorPolicy::GetInstance();
        // The global counts may already stand above zero, so the repair run is measured by their
        // increase from here.
        const UINT32 badHash = epm.globalErrorCount(GlobalErrorTracker::CLT_ENTRY_BAD_HASH);
        const UINT32 notAllocated = epm.globalErrorCount(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);
        // A distinct tick lets the loop below see that a repaired entry is stamped with the
        // current tick, while its timestamp is kept.
        cltrange::setTick(0x5A);
        out = runFor({"catmscan", "targeted", "rschedule", "0", "0", "0x100000"}, "Targeted catmscan scheduled");
        EXPECT_NE(out.find("CATMScan: LUN 0 LBA 0x0000000000000000 CLT entry: Bad hash:          ZN : "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("CATMScan: LUN 0 LBA 0x0000000000000008 CLT entry: Cluster NOT alloc: ZN : "),
                  std::string::npos)
            << out;
        EXPECT_EQ(scanner().run.repaired, 2u);
        EXPECT_EQ(epm.globalErrorCount(GlobalErrorTracker::CLT_ENTRY_BAD_HASH), badHash + 1);
        EXPECT_EQ(epm.globalErrorCount(GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED), notAllocated + 1);
        const std::vector<CATEntry> after = cltrange::stored(table, 0, 3);
        for (UINT32 i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(after[i].IsUnmapped());
            EXPECT_EQ(after[i].GetHashKey(), CATEntry::Repaired);
            EXPECT_EQ(after[i].GetScavengerTick(), 0x5A);
            EXPECT_EQ(after[i].GetTimestamp(), before[i].GetTimestamp());
        }
        EXPECT_EQ(cltrange::clusterOf(after[2]), used[1]);
        // The targeted run left the pass's position as it was.
        EXPECT_EQ(scanner().currentLUN, 0u);
        EXPECT_EQ(scanner().currentHLBA, 0u);
    });
}

// A LUN whose last addressable LBA lies inside a cluster: host writes map
// that cluster, and the scan checks it with the rest.
TEST(CatmScannerScan, TheClusterOfTheLastAddressableLbaIsChecked)
{
    cltrange::onTable([](CATLookupTable& table) {
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        table.Header().maxLuns = CATLookupTable::MAX_LUNS;
        constexpr UINT64 kLastCluster = 40;
        // 40 * 8 + 3 = 323, the fourth sector of cluster 40, which itself starts at LBA 320 or
        // 0x140, the address expected in the trace.
        constexpr UINT64 kLastLba = kLastCluster * cltrange::kSectorsPerCluster + 3;
        table.MaxAddressableLba[0] = kLastLba;
        // The header's maximum is 195, inside cluster 24, so a scan that stopped there would miss
        // cluster 40; the bound has to come from MaxAddressableLba.
        table.Header().SetMaxLba(0, kLastLba - 128);
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const ClusterRun freeCluster = clusterpack::run(bulk.addZone(), 0x21, 1);
        ASSERT_NE(
            writeClt(kLastCluster * cltrange::kSectorsPerCluster, freeCluster, CATEntry::Allocated).find("Success"),
            std::string::npos);

        const std::string out =
            runFor({"catmscan", "targeted", "rschedule", "0", "0", "0x1000"}, "Targeted catmscan scheduled");
        EXPECT_NE(out.find("CATMScan: LUN 0 LBA 0x0000000000000140 CLT entry: Cluster NOT alloc: ZN : "),
                  std::string::npos)
            << out;
        EXPECT_EQ(scanner().run.repaired, 1u);
        EXPECT_TRUE(cltrange::stored(table, kLastCluster, 1)[0].IsUnmapped());
    });
}

// The first back-off check of a run waits until a halt of the scanner is
// under way, so that the halt comes while the run is in progress.
class HaltMidRun : public CatNeighboursOverride {
public:
    unsigned long HostIops() override
    {
        // The exchange lets only the first call wait; later ones return at once. The flag is set
        // before the wait because the test asks for the halt only after seeing it; the other order
        // would leave each side waiting for the other.
        if (!reached.exchange(true)) {
            EXPECT_TRUE(testwait::eventually([] { return scanner().Process()->GetHaltCount() > 0; }));
        }
        return 0;
    }

    // Atomic, as the scanner's thread sets it and the test's thread polls it.
    std::atomic<bool> reached{false};
};

// An abort between two runs of a pass ends the pass once the scanner is
// resumed: nothing more is scanned from the cleared position.
TEST(CatmScannerScan, AnAbortInsideAPassEndsItWhenResumed)
{
    cltrange::onTable([](CATLookupTable& table) {
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        table.Header().maxLuns = CATLookupTable::MAX_LUNS;
        const std::vector<ClusterRun> used = cltrange::allocated(2);
        // Sectors of LUN address space whose entries fill one chunk. Entries at 0 and 2 * perChunk
        // leave the second chunk empty between them, which splits the pass into two runs.
        const UINT64 perChunk = UINT64{table.sectorsPerCluster} * CATLookupTable::numberOfSectorsPerChunk *
                                CATLookupTable::kCatEntriesPerSector;
        // Two runs: the first chunk and the third.
        ASSERT_NE(writeClt(0, used[0], CATEntry::Allocated).find("Success"), std::string::npos);
        ASSERT_NE(writeClt(2 * perChunk, used[1], CATEntry::Allocated).find("Success"), std::string::npos);

        // Made before the scan is asked for, so that it is in place for the first back-off check.
        HaltMidRun midRun;
        command({"catmscan", "scan"}, "");
        ASSERT_TRUE(testwait::eventually([&midRun] { return midRun.reached.load(); }, std::chrono::seconds(40)));
        BgSched::BackgroundProcess* process = scanner().AbortAndPauseCATMScanner();
        // Read while the scanner is paused, so the count stands still and can be compared after
        // the resume.
        const UINT64 scanned = scanner().run.scanned;
        EXPECT_GT(scanned, 0u); // the first run was done
        BgSched::GetInstance()->resume(process);
        ASSERT_TRUE(testwait::eventually([] { return scanner().state == CATMScanner::CATMScannerIdle; }));

        EXPECT_EQ(scanner().run.scanned, scanned);
        EXPECT_TRUE(testwait::eventually(
            [] { return cachedlog::cachedIn(*SystemManager::GetInstance()->mDiskLog, "CATMScan:ABORT"); }));
        EXPECT_FALSE(cachedlog::cachedIn(*SystemManager::GetInstance()->mDiskLog, "CATMScan:COMPLETE"));
        // Unlike a completed pass, an aborted one leaves the request set.
        EXPECT_TRUE(scanner().periodicCATMScan);
    });
}

TEST(CatmScannerScan, HostLoadBacksOffUnlessForced)
{
    cltrange::onTable([](CATLookupTable&) {
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        // The new pack's own bitmap scans and zone additions back off too.
        ASSERT_TRUE(testwait::eventually([] {
            const ClusterManager& cm = *ClusterManager::GetInstance();
            return !cm.IsPoolBusy(ClusterManager::CM_BULK_POOL) && !cm.IsPoolBusy(ClusterManager::CM_TRANS_POOL);
        }));
        scanner().iopsThreshold = 10;
        for (const bool forced : {false, true}) {
            SCOPED_TRACE(forced);
            scanner().forced = forced;
            HostLoad load(11);
            scanner().run = CATMScanner::RunStats{};
            UINT32 delayed = 0;
            bool unused = true;
            inScannerTurn([&] { scanner().DelayScanningCheck(delayed, unused); });
            EXPECT_FALSE(unused);
            EXPECT_EQ(scanner().run.workDelayed, forced ? 0u : 1u);
            EXPECT_EQ(delayed >= 1, !forced);
            EXPECT_LE(delayed, 6u);
            // Forced, the load is not even read. Otherwise the first reading, 11 against a
            // threshold of 10, starts the delay and the second, 0, ends it.
            EXPECT_EQ(load.calls, forced ? 0u : 2u);
            // The threshold rises only after an hour.
            EXPECT_EQ(scanner().iopsThreshold, 10u);
        }
        scanner().forced = false;
    });
}

TEST(CatmScannerScan, CommandsPrintAndSetWhatTheyName)
{
    cltrange::onTable([](CATLookupTable&) {
        ASSERT_NO_FATAL_FAILURE(loadScanner());
        // `result` is what the console returns: a command with missing or unknown words gives -1,
        // while a well-formed one with an unusable range or LUN gives 0 and explains itself in
        // print.
        struct Case {
            std::vector<std::string> words;
            int result;
            const char* printed;
        };
        // Run in this order, as the impose cases build on each other: 'scan' imposes policy 1,
        // 'show' reports it, 'off' clears it and the next 'show' finds none.
        const std::vector<Case> cases = {
            {{"catmscan", "state"}, 0, "CATMScanner is:  Idle"},
            {{"catmscan", "state", "verbose"}, 0, "Stats since boot:"},
            {{"catmscan", "scan", "now"}, -1, ""},
            {{"catmscan"}, -1, ""},
            {{"catmscan", "targeted"}, -1, ""},
            {{"catmscan", "targeted", "schedule", "3", "0x1000", "0xFFF"}, 0, "End LBA must be after start LBA"},
            {{"catmscan", "targeted", "schedule", "16", "0", "1"}, 0, "Invalid LUN"},
            {{"catmscan", "targeted", "schedule", "2", "5"}, -1, ""},
            {{"catmscan", "impose"}, 0, "  'repair' (CATM scan and repair)"},
            {{"catmscan", "impose", "scan"}, 0, "Imposed policy of 1"},
            {{"catmscan", "impose", "show"}, 0, "Imposed policy: 1"},
            {{"catmscan", "impose", "off"}, 0, "Imposed policy turned off"},
            {{"catmscan", "impose", "show"}, 0, "No imposed policy"},
            {{"catmscan", "impose", "sideways"}, -1, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.words.back());
            const consoletest::Run ran = consoletest::run(c.words);
            EXPECT_EQ(ran.result, c.result) << ran.output;
            EXPECT_NE(ran.output.find(c.printed), std::string::npos) << ran.output;
        }
        const std::string state = consoletest::run({"catmscan", "state"}).output;
        EXPECT_NE(state.find("Targeted CATM Scan(s) scheduled:\n(None)\n"), std::string::npos) << state;
        EXPECT_EQ(state.find("Stats for most recent run:"), std::string::npos);

        // One sector is a range; the dump shows it once queued (the
        // scanner paused, so that it does not take it first).
        ASSERT_EQ(consoletest::run({"catmscan", "pause"}).result, 0);
        // The range includes both ends, so 5 to 5 is one sector and is accepted, whereas an end
        // below the start is refused above. A request from the console is queued as forced.
        command({"catmscan", "targeted", "schedule", "2", "5", "5"}, "Targeted catmscan scheduled");
        EXPECT_NE(consoletest::run({"catmscan", "state"})
                      .output.find("LUN 2 HLBAs 0x0000000000000005-0x0000000000000005 (1 requests, FORCED)"),
                  std::string::npos);

        // Disabled: accepted in words, nothing queued or counted.
        command({"catmscan", "targeted", "disable"}, "Targeted catmscan disabled");
        command({"catmscan", "targeted", "schedule", "2", "100", "200"}, "Targeted catmscan scheduled");
        command({"catmscan", "targeted", "enable"}, "Targeted catmscan enabled");
        const std::string listed = consoletest::run({"catmscan", "state"}).output;
        // The 100 is read as decimal, so a queued request would be listed as 0x64.
        EXPECT_EQ(listed.find("LUN 2 HLBAs 0x0000000000000064"), std::string::npos) << listed;
        EXPECT_NE(listed.find("since last dump: 0"), std::string::npos) << listed;
        EXPECT_NE(consoletest::run({"catmscan", "state", "verbose"}).output.find("Paused via scheduler   : TRUE"),
                  std::string::npos);
        // Undoes the pause above, so that the scanner's thread is not left halted.
        ASSERT_EQ(consoletest::run({"catmscan", "resume"}).result, 0);
    });
}

} // namespace
