// The manager's read-only views on a loaded pack: the state dump, the
// operation log as the allocation paths write it, the run-list trace, the
// performance figures, and the consistency checks against the bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/ClusterRunIndex.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/ConsoleOutput.h"

// The dump tests set the pool's per-dump counters and read its figures.
class ClusterDumpProbe {
public:
    using Pool = ClusterManager::ClusterPool;

    // The seven counters take consecutive values from first upwards: 11 puts 11 in
    // m_all_buckets_empty and 17 in m_found_following. The state lock is held exclusively for the
    // whole loop, so whoever else takes that lock never sees a half-written set.
    static void setPerDumpCounters(Pool& pool, UINT64 first)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        // The order here must match the names in perDumpCounters(), which builds the expected text
        // from the same starting number.
        UINT64* counters[] = {&pool.m_all_buckets_empty, &pool.m_bitmap_locks_held,    &pool.m_all_in_one,
                              &pool.m_contig_all_in_one, &pool.m_noncontig_all_in_one, &pool.m_partial_run_allocs,
                              &pool.m_found_following};
        for (UINT64* counter : counters) {
            *counter = first++;
        }
    }
    static UINT32 allocSamples(const Pool& pool) { return pool.m_alloc_perf.mSamples; }
    static UINT32 highRunSamples(const Pool& pool) { return pool.m_high_run_count_perf.mSamples; }
};

namespace {

using clusterpack::allocate;
using clusterpack::run;
using clusterpack::Runs;
using testconsole::expectInOrder;
using Pool = ClusterManager::ClusterPool;

// Fetches the singleton anew at each use, so no test body keeps a pointer of its own across a load
// or unload.
ClusterManager& manager() { return *ClusterManager::GetInstance(); }
Pool& bulkPool() { return manager().GetPool(ClusterManager::CM_BULK_POOL); }
Pool& transPool() { return manager().GetPool(ClusterManager::CM_TRANS_POOL); }

// Goes through the manager's dump rather than a pool's, so one call covers both pools and, as the
// first test shows, restarts the per-dump counters of both.
std::string dumped(bool verbose = false)
{
    std::ostringstream out;
    manager().Dump(out, verbose);
    return out.str();
}

// From the pool's title to the next pool's (or the end).
std::string poolSection(const std::string& dump, const char* pool)
{
    // The colon is part of the title, so a pool whose name merely begins with the wanted one does
    // not match.
    const std::string title = std::string("ClusterManager state for ClusterPool ") + pool + ":";
    const size_t start = dump.find(title);
    // An empty section makes the caller's text expectations fail. Passing npos on to substr would
    // throw instead.
    if (start == std::string::npos) {
        return "";
    }
    // The search begins behind this pool's own title, otherwise it would find that title again and
    // the section would be empty.
    const size_t end = dump.find("ClusterManager state for ClusterPool ", start + title.size());
    // For the pool printed last there is no further title, so its section runs to the end of the
    // dump and also takes in the common state printed after the pools.
    return dump.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Builds the seven lines as one block, so a match also proves that the dump prints them next to
// each other and in this order.
std::string perDumpCounters(UINT64 first)
{
    std::ostringstream text;
    for (const char* name : {"m_all_buckets_empty=", "m_bitmap_locks_held=", "m_all_in_one=", "m_contig_all_in_one=",
                             "m_noncontig_all_in_one=", "m_partial_run_allocs=", "m_found_following="}) {
        // A start of 0 is a special case meaning that all seven are zero; any other start counts
        // up, so 21 gives 21 to 27. The newline closes the number, so an expected 1 cannot match
        // the beginning of 11.
        text << name << (first == 0 ? 0 : first++) << "\n";
    }
    return text.str();
}

// A log record's line from its label on: right-aligned in 32, the values.
std::string logTail(const char* label, const ClusterRun& values)
{
    std::ostringstream text;
    // A width applies to the next item alone, so it is set again for each padded field, and the
    // last value has none. For run(0, 10, 1) the values read "Z=   0 CN=    10 N=1". A label
    // longer than 32 would be printed whole, not cut.
    text << std::setw(32) << label << "- Z=" << std::setw(4) << values.startCluster.zone << " CN=" << std::setw(6)
         << values.startCluster.cluster << " N=" << values.numberOfClusters << "\n";
    return text.str();
}

bool endsWith(const std::string& line, const std::string& end)
{
    // The sizes are compared first because the subtraction is unsigned: for a line shorter than
    // the ending it would wrap to a huge position and compare would throw.
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

std::string bulkLog()
{
    std::ostringstream out;
    // The true forces the dump, so the log can be read outside lab mode too; the log test below
    // also shows the unforced form.
    bulkPool().DumpCmLog(out, true);
    return out.str();
}

// The order of calls matters here: the allocation comes first so that it cannot disturb the
// counters set after it, and nothing else touches the pools between setting them and the first
// dump.
TEST(ClusterManagerDump, EachPoolPrintsItsStateAndTheNextDumpShowsTheCountersSinceThisOne)
{
    clusterpack::onLoadedPack([] {
        // The only allocation in this test, which is why the totals below can be exact: 1 call and
        // 100 clusters, shown as 400.00KiB, so 4 KiB a cluster.
        ASSERT_TRUE(allocate(100).status.ok());
        // The two pools get ranges that do not overlap, 11 to 17 and 21 to 27, so a counter
        // printed under the wrong name or for the wrong pool is noticed.
        ClusterDumpProbe::setPerDumpCounters(bulkPool(), 11);
        ClusterDumpProbe::setPerDumpCounters(transPool(), 21);

        const std::string first = dumped();
        expectInOrder(first, {"Host throttling ticks requested   = ", "m_no_physically_free_zones = FALSE",
                              "ClusterManager state for ClusterPool BULK:",
                              "ClusterManager state for ClusterPool TRANS:", "\nClusterManager common state:\n"});
        const std::string bulk = poolSection(first, "BULK");
        const std::string trans = poolSection(first, "TRANS");
        // The threshold and the clusters per zone are asked of the running manager, so the
        // expectations do not depend on the size of the test pack. The text stops at the bracket,
        // leaving the converted figure unchecked.
        std::ostringstream low;
        low << "Low Clusters Free pool threshold  = " << bulkPool().GetLowThreshold() << " (";
        std::ostringstream perZone;
        perZone << "Usable Clusters per Zone = " << manager().GetClustersPerZone() << " (";
        expectInOrder(bulk, {"Background parser thread is: ", low.str(), "Use of small ClusterRuns          = Disabled",
                             perZone.str(), "Total counts:  Clusters Allocated = 100 (400.00KiB)",
                             "Total Allocation Calls        = 1\n", perDumpCounters(11), "DumpBuckets(): "});
        // The zone limit is printed for TRANS alone, and the list checked next expects it there.
        EXPECT_EQ(bulk.find("Transactional ClusterPool Zone limit"), std::string::npos);
        // Nothing reallocated and nothing combined: 0 %, no hit lines.
        expectInOrder(trans, {"Transactional ClusterPool Zone limit               = ",
                              "Aligned Reallocation Calls    = 0 (0% of reallocation calls)",
                              "Aligned Reallocations         = 0 (0% of aligned reallocation calls, 0% of total "
                              "reallocation calls)",
                              perDumpCounters(21),
                              "Trans parser pre-parsed entries:\n"
                              "================================\nNum entries: "});
        EXPECT_EQ(trans.find("Successful combines with"), std::string::npos) << trans;
        EXPECT_EQ(first.find("used by ClusterManager"), std::string::npos) << "not verbose";

        // Nothing is allocated between the dumps, so zeros here can come only from the first dump
        // having cleared the counters after printing them. This one is verbose, which adds the
        // lines about what the manager uses.
        const std::string second = dumped(true);
        expectInOrder(poolSection(second, "BULK"), {perDumpCounters(0), " used by ClusterManager"});
        expectInOrder(poolSection(second, "TRANS"), {perDumpCounters(0)});
    });
}

// Two operations are run whose runs are known, and the log must show them in order: a header
// record for the operation, then the run it marked.
TEST(ClusterManagerDump, TheLogHoldsEachOperationsHeaderAndTheRunsItMarked)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = clusterpack::shapedZone(bulk);
        // Two separate free runs of exactly the size asked for: the allocation can take one whole
        // and the reallocation still finds the other whole, so both give a single run.
        bulk.file({run(zone, 1000, 10), run(zone, 5000, 10)});
        const Runs taken = allocate(10).runs;
        // taken[0] is read below, and the header records expect a run count of 1, so the test
        // stops here if the allocation was split.
        ASSERT_EQ(taken.size(), 1U);

        Runs dst(4);
        UINT32 numDst = 0;
        IOTracker iot(IOTracker::WRITE);
        ASSERT_TRUE(bulkPool()
                        .ReallocateClusters(10, 0, 4, taken.data(), 1, dst.data(), numDst, iot,
                                            ClusterManager::ReturnToPool, true, nullptr, nullptr, nullptr, false)
                        .ok());
        ASSERT_TRUE(iot.commit().ok());
        ASSERT_EQ(numDst, 1U);

        const std::string log = bulkLog();
        // The 250 skipped entries and the six records listed after them make 256. A header record
        // has no cluster run of its own and reuses the fields: zone 0, the total of 10 clusters as
        // the cluster number and the number of runs as N. The destination is logged before the
        // source is given back.
        expectInOrder(log, {"BULK CM alloc log\n", "  --- Skipped 250 unused entries ---\n",
                            logTail("AllocClus(0,totClus,numRuns)", run(0, 10, 1)),
                            logTail("AllocBulk(run):alloc", taken[0]),
                            logTail("ReallocClus1(0,totClus,nDstRun)", run(0, 10, 1)),
                            logTail("ReallocBulk(run):allocDst", dst[0]),
                            logTail("ReallocClus2(0,totClus,nSrcRun)", run(0, 10, 1)),
                            logTail("ReallocBulk(run):deallocSrc", taken[0])});
        std::ostringstream unforced;
        bulkPool().DumpCmLog(unforced, false);
        // Without force the outcome depends on the machine's mode: the same text as the forced
        // dump in lab mode, otherwise just the notice.
        EXPECT_EQ(unforced.str(),
                  InLabMode() ? log : "Skipping ClusterManager allocation log dump -- not in lab mode\n");
    });
}

// Makes the bitmap read fail in the middle of a reallocation and checks that the log still holds
// both header records with the error between them.
TEST(ClusterManagerDump, AWindowThatCannotBeReadIsLoggedAtTheFirstDestinationSlot)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = clusterpack::shapedZone(bulk);
        bulk.file({run(zone, 200, 40)});
        // With the bitmaps still cached there would be no read to fail. This comes after filing
        // the run, since the setup may itself bring bitmaps into the cache.
        clusterpack::emptyBitmapCache();

        Runs dst(4);
        UINT32 numDst = 0;
        IOTracker iot(IOTracker::WRITE);
        // The flag is set on this tracker alone, so the failure stays with the reallocation that
        // uses it.
        iot.mFlags |= IOTracker::kInjectedError;
        // The status is kept and checked after the commit, so the tracker is completed although
        // the reallocation is expected to fail; the commit's own result is of no interest.
        const StatusCode status =
            bulkPool().ReallocateClusters(40, 0, 4, nullptr, 0, dst.data(), numDst, iot, ClusterManager::ReturnToPool,
                                          true, nullptr, nullptr, nullptr, false);
        (void)iot.commit();
        ASSERT_EQ(status.value, StatusCode::MediaError);
        // The error record shows zone 0, cluster 0 and 0 clusters, as no run had been found for
        // the first slot. The last header counts 0 source runs because the call passed none.
        expectInOrder(bulkLog(), {logTail("ReallocClus1(0,totClus,nDstRun)", run(0, 40, 1)),
                                  logTail("ClusBitmapLoadERROR", run(0, 0, 0)),
                                  logTail("ReallocClus2(0,totClus,nSrcRun)", run(0, 40, 0))});
    });
}

TEST(ClusterManagerDump, TheRunListTraceMarksOnlyAnIndexPastTheArray)
{
    struct Case {
        unsigned long index;
        bool outOfRange;
    };
    clusterpack::onLoadedPack([] {
        // Three runs, so the valid indexes are 0 to 2. The cases below sit on either side of the
        // limit: 2 is the last valid index and 3, equal to the size, the first invalid one.
        const Runs runs{run(5, 0, 4), run(5, 9, 1), run(6, 2, 3)};
        dList<ClusterRunIndex> list;
        // The nodes are allocated here and stay the test's to free; both cases print the same
        // list.
        list.push_back(new ClusterRunIndex(0));
        list.push_back(new ClusterRunIndex(2));
        for (const Case& c : {Case{2, false}, Case{3, true}}) {
            // A new capture for each case, so the text searched holds the lines of one trace and
            // not those of the case before.
            testconsole::StdoutCapture out;
            bulkPool().DumpRunListInfo("Caller", 77, list, "runs", runs.data(), c.index, runs.size());
            const std::string text = out.text();
            const std::string indexLine =
                "   index into runs=" + std::to_string(c.index) + " for array of 3 ClusterRun's";
            // The leading bracket ends the console's own prefix, so these expectations fix the
            // indentation of each line without depending on the prefix's contents.
            expectInOrder(text, {"] SetClusterState() ERROR from Caller():77\n", "] " + indexLine,
                                 "]    runList[size=2] - one of these is index being used\n", "]       runList[0]= 0\n",
                                 "]       runList[1]= 2\n", "]    runs[size=3]\n",
                                 "]       runs[0]= zone 5, cluster 0 for 4 clusters\n",
                                 "]       runs[2]= zone 6, cluster 2 for 3 clusters\n"});
            // Both searches include the newline, so the index line either ends straight after the
            // array's size or carries the error mark. One of them must match and the other must
            // not.
            EXPECT_EQ(text.find(indexLine + " - INDEX OUT OF RANGE ERROR\n") != std::string::npos, c.outOfRange)
                << text;
            EXPECT_EQ(text.find(indexLine + "\n") != std::string::npos, !c.outOfRange) << text;
        }
        // Deletes the nodes as well as unlinking them.
        list.clearAndDelete();
    });
}

// The flags of PerfInfo are used one at a time: first printing without a reset, then a reset
// without printing, so each effect can be seen alone.
TEST(ClusterManagerDump, PerfInfoPrintsEveryFigureInOrderAndAResetClearsThemSilently)
{
    clusterpack::onLoadedPack([] {
        // More than 72 one-cluster runs: a sample of the high run counts.
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        const UINT32 zone = clusterpack::shapedZone(bulk);
        // None of these runs is longer than one cluster, so 80 clusters can only come back as 80
        // runs, which is above the 72 at which a sample is taken.
        bulk.file(clusterpack::oneClusterRuns(zone, 0, 80));
        ASSERT_EQ(allocate(80).runs.size(), 80U);
        EXPECT_GT(ClusterDumpProbe::allocSamples(bulkPool()), 0U);
        // Exactly 1, as this is the single allocation made here with that many runs.
        EXPECT_EQ(ClusterDumpProbe::highRunSamples(bulkPool()), 1U);

        std::ostringstream summary;
        manager().PerfInfo(summary, true, false);
        // The manager's shared timings come before the pools' own, and BULK's figures before those
        // of TRANS.
        expectInOrder(summary.str(),
                      {"Cluster deallocation timings:\n", "Cluster reallocation timings for last part:\n",
                       "Scanning/parsing run zonespace bit counts:\n", "Evict Zone Clusters from pool timings:\n",
                       "Pool = BULK\n=============================\nCluster allocation timings:\n",
                       "Number of runs in set with high number of runs:\n", "Pool = TRANS\n",
                       "Single Zone bitmap parsing timings:\n"});

        std::ostringstream reset;
        manager().PerfInfo(reset, false, true);
        EXPECT_EQ(reset.str(), "");
        EXPECT_EQ(ClusterDumpProbe::allocSamples(bulkPool()), 0U);
        EXPECT_EQ(ClusterDumpProbe::highRunSamples(bulkPool()), 0U);
        // This figure is a static member of the manager, not part of a pool, so it shows that the
        // reset reaches the shared figures too.
        EXPECT_EQ(ClusterManager::m_evict_clusters.mSamples, 0U);
    });
}

// Every allocated run of a filled stretch of zones, every third one freed.
UINT64 fillAndFreeEveryThird()
{
    // Collects the runs of all 300 allocations, 210,000 clusters in total, in the order they were
    // handed out.
    Runs held;
    for (int i = 0; i < 300; ++i) {
        const clusterpack::Allocation allocation = allocate(700);
        EXPECT_TRUE(allocation.status.ok());
        held.insert(held.end(), allocation.runs.begin(), allocation.runs.end());
    }
    // Frees the runs at 0, 3, 6 and so on, and keeps the two after each, which leaves holes
    // between allocated runs. Each run is freed and committed with a tracker of its own.
    for (size_t i = 0; i < held.size(); i += 3) {
        IOTracker iot(IOTracker::WRITE);
        EXPECT_TRUE(manager().DeallocateClusterRuns(&held[i], 1, iot, nullptr, false).ok());
        EXPECT_TRUE(iot.commit().ok());
    }
    // The pool below Low asks for zones on its thread: none may arrive
    // while the counts are compared.
    clusterpack::takeFreeZones();
    ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
    // Requests for zones made before the free zones were taken may still be under way, so the
    // count is read only after none is pending.
    while (bulk.addZoneCount() != 0) {
        (void)vx::taskDelay(1);
    }
    return bulk.unallocated();
}

// The bits are a separate argument so that the caller states both numbers, although they agree in
// a sound pool.
std::string countsLine(UINT64 count, UINT64 bits)
{
    return "Unallocated Cluster count = " + std::to_string(count) + ", bits unset in bitmaps = " + std::to_string(bits);
}

TEST(ClusterManagerChecks, TheBitmapsAgreeWithTheCountsAndRunsAfterAFillWithHoles)
{
    clusterpack::onLoadedPack([] {
        const UINT64 unallocated = fillAndFreeEveryThird();
        std::ostringstream out;
        // This is the manager's check, which goes through both pools, unlike the pool's own check
        // used further down.
        EXPECT_EQ(manager().externalConsistencyCheck(out).value, StatusCode::Success);
        expectInOrder(out.str(),
                      {countsLine(unallocated, unallocated) + "\n", "All checks passed OK for ClusterPool BULK\n",
                       "All checks passed OK for ClusterPool TRANS\n", "All checks passed OK.\n"});
    });
}

TEST(ClusterManagerChecks, ABitSetInsideAFreeRunFailsThePoolWithBadMetadata)
{
    clusterpack::onLoadedPack([] {
        const UINT64 unallocated = fillAndFreeEveryThird();
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        // The bit is set on the second cluster of the run: for a free run starting at cluster 500
        // it is cluster 501. The run must therefore have at least two clusters.
        const ClusterRun freeRun = bulk.heldRuns().back();
        const ClusterRun behindTheBack = run(freeRun.startCluster.zone, freeRun.startCluster.cluster + 1, 1);
        IOTracker iot(IOTracker::WRITE);
        // Changes the bitmap without telling the pool, whose run and count still call the cluster
        // free. The commit after it is needed before the check reads the bitmaps.
        ASSERT_TRUE(manager().SetClusterState(behindTheBack, true, iot).ok());
        ASSERT_TRUE(iot.commit().ok());

        std::ostringstream out;
        EXPECT_EQ(manager().externalConsistencyCheck(out).value, StatusCode::BadMetadata);
        // The number of unset bits is left open, since it depends on how much was free in the
        // skipped zone. TRANS is still checked after BULK has failed.
        expectInOrder(out.str(), {"Error found in cluster bitmap for Zone " +
                                      std::to_string(freeRun.startCluster.zone) + ", advancing to next Zone, status=",
                                  // The zone in error is not counted.
                                  "**** Mismatch detected: Unallocated Cluster count = " + std::to_string(unallocated) +
                                      ", bits unset in bitmaps = ",
                                  "One or more checks FAILED for ClusterPool BULK\n",
                                  "ClusterManager reports error from ext consistency check for ClusterPool BULK\n",
                                  "All checks passed OK for ClusterPool TRANS\n", "One or more checks failed!\n"});
    });
}

TEST(ClusterManagerChecks, AZoneTheZoneManagerRejectsIsReportedAndAMinimalLoadChecksNothing)
{
    clusterpack::onLoadedPack([] {
        ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
        // A zone of the pool's that the zone manager takes back behind its back.
        const UINT32 zone = bulk.addZone();
        IOTracker iot(IOTracker::WRITE);
        ASSERT_TRUE(ZoneManager::GetInstance()->DeallocateZone(zone, iot).ok());
        ASSERT_TRUE(iot.commit().ok());

        std::ostringstream out;
        // Unlike a bit set inside a free run, a rejected zone is reported without turning the
        // result into an error.
        EXPECT_EQ(bulkPool().externalConsistencyCheck(out).value, StatusCode::Success);
        // Its free clusters are not counted: the counts differ, the verdict holds.
        expectInOrder(out.str(), {"ZoneManager reports Zone " + std::to_string(zone) + " is not in use\n",
                                  "**** Mismatch detected: Unallocated Cluster count = ",
                                  "All checks passed OK for ClusterPool BULK\n"});

        // The flag is static and would carry over to later code, so it is put back straight after
        // the call, before the output is compared.
        ClusterManager::m_minimal_load = true;
        std::ostringstream minimal;
        EXPECT_EQ(bulkPool().externalConsistencyCheck(minimal).value, StatusCode::Success);
        ClusterManager::m_minimal_load = false;
        // The whole output is compared, not searched: these two lines and no others, so no zone
        // was looked at.
        EXPECT_EQ(minimal.str(), "Skipping checks for ClusterPool BULK\nAll checks passed OK for ClusterPool BULK\n");
    });
}

TEST(ClusterManagerChecks, TheUnloadsInternalChecksPassTheManagerAndItsDumpIsThenOneLine)
{
    clusterpack::onLoadedPack([] {
        ASSERT_TRUE(allocate(20).status.ok());
        std::string text;
        {
            // The block ends the capture before anything is compared, and the text is copied out
            // while the capture still exists.
            testconsole::StdoutCapture out;
            EXPECT_TRUE(SystemManager::GetInstance()->UnloadDiskPack());
            text = out.text();
        }
        // Console lines carry a time stamp before their text.
        const std::vector<std::string> lines = testconsole::linesOf(text);
        const auto heading = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& line) { return endsWith(line, " ClusterManager:"); });
        // Guards heading[1] and heading[2]. If the heading is missing, find_if returns the end,
        // the distance is 0 and the test stops here with the captured text.
        ASSERT_GE(std::distance(heading, lines.end()), 3) << text;
        EXPECT_PRED2(endsWith, heading[1], " ---------------");
        EXPECT_PRED2(endsWith, heading[2], " Result = StatusCode::Success");
        // Equality again: after the unload the dump has no pool sections at all.
        EXPECT_EQ(dumped(), "ClusterManager state unavailable - DiskPack not loaded\n");
    });
}

} // namespace
