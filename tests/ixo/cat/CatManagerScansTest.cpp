// The CAT manager's scans and dumps through the console, on a loaded pack
// whose table was made afresh with LUN 0 of one TiB and LUNs 1 to 3 small;
// entries are placed through write lookups.
#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ixo/cat/CatConsoleSupport.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/cat/CltRangePack.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using catconsole::countOf;
using catconsole::has;
using catconsole::hex16;
using catconsole::reply;
using catconsole::Reply;
using cltrange::Placed;
using clusterpack::run;
using testconsole::expectInOrder;

// One allocated cluster with the fixed timestamp 7, which the dump then prints as 0x00000007.
Placed at(UINT32 zone, UINT32 cluster) { return Placed{run(zone, cluster, 1), 7, CATEntry::Allocated}; }

// Lays out the LUNs the scans expect and hands the pack and lookup table to the case. Sizes are
// given as the highest LBA, so 2^20 - 1 makes a LUN of 2^20 blocks, or 512 MiB. The LUN numbers
// are asserted because the cases name them in their commands; if the set-up fails, the case does
// not run.
void onLuns(const std::function<void(systempack::SystemPack&, CATLookupTable&)>& check)
{
    clusterpack::onLoadedPackWithDisks([&](systempack::SystemPack& pack) {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        ASSERT_EQ(cltload::createLun(cltload::kTiB - 1), 0u);
        for (UINT32 lun = 1; lun <= 3; ++lun) {
            ASSERT_EQ(cltload::createLun((1u << 20) - 1), lun);
        }
        check(pack, cltload::table());
    });
}

TEST(CatManagerScans, DumpCltShowsTheEntriesWithTheirSectorAndChunkBoundsWithinItsLimits)
{
    onLuns([](systempack::SystemPack&, CATLookupTable& table) {
        const UINT32 perChunk = CATLookupTable::numberOfSectorsPerChunk;
        // With a single sector in a chunk, each sector end would also be a chunk end, and the
        // sector-only lines expected below could not appear.
        ASSERT_GT(perChunk, 1u);
        cltrange::place(table, 0, {at(5, 10), at(5, 11)});

        // LBA 3 lies inside the first cluster, so the dump starts at that cluster's LBA 0. Two
        // clusters of 8 sectors give the range 0 to 15, with the last LBA included.
        const Reply two = reply({"dumpclt", "0", "3", "2"});
        EXPECT_EQ(two.result, 0);
        expectInOrder(two.text, {"Reading CLT entries for LUN 0 LBA " + hex16(0) + " - " + hex16(15) +
                                     " (2 clusters) via cache \n",
                                 "LBA: " + hex16(0) + " using cluster at zone 5 clusterNum 0x0000000a hash 0x",
                                 " timestamp 0x00000007 CLT SECTOR START CHUNK START\n",
                                 "LBA: " + hex16(8) + " using cluster at zone 5 clusterNum 0x0000000b"});
        EXPECT_EQ(countOf(two.text, "LBA: "), 2u);

        // The ends of the first CAT sector and of the first chunk.
        const Reply sector = reply({"dumpclt", "0", std::to_string(72 * 8), "2", "fromdisk"});
        expectInOrder(sector.text,
                      {"(2 clusters) via cache (and invalidate) \n", " CLT SECTOR END\n", " CLT SECTOR START\n"});
        // The last cluster of the first chunk: 73 entries in each of its sectors, less one, times
        // 8 for the LBA. The cluster after it starts both a sector and a chunk.
        const UINT64 chunkEnd = (73ull * perChunk - 1) * 8;
        expectInOrder(reply({"dumpclt", "0", std::to_string(chunkEnd), "2"}).text,
                      {" CLT SECTOR END CHUNK END\n", " CLT SECTOR START CHUNK START\n"});

        // A count above the limit is cut with a message and still served; the number of lines
        // shows that the cut is real.
        const Reply many = reply({"dumpclt", "0", "0", "2000"});
        EXPECT_TRUE(has(many.text, "Too many clusters requested; limiting request to 1156 clusters\n"));
        EXPECT_EQ(countOf(many.text, "LBA: "), 1156u);

        // LUN numbers stop at 15, so 16 is refused. That refusal returns 0, while a missing
        // argument returns -1 with the usage, so the text and not the result tells a bad LUN.
        const Reply lun = reply({"dumpclt", "16", "0"});
        EXPECT_EQ(lun.result, 0);
        EXPECT_EQ(lun.text, "Invalid LUN -- maximum 16\n");
        const Reply usage = reply({"dumpclt", "0"});
        EXPECT_EQ(usage.result, -1);
        EXPECT_TRUE(has(usage.text, "dumpclt <LUN> <LBA> [<numClusters>=1] [<fromdisk>]\n"));
        EXPECT_EQ(reply({"dumpclt", "0", "0", "0"}).text, "No clusters requested\n");
    });
}

TEST(CatManagerScans, ListCltRangesListsRunsPerLunAndFindsTheLbasOfACluster)
{
    onLuns([](systempack::SystemPack&, CATLookupTable& table) {
        cltrange::place(table, 0, {at(5, 10)});
        // Sets only the cluster number, leaving the zone as the lookup gave it. That is enough for
        // LUN 3 to have an initialized run.
        cltpack::lookUp(table, 3, 0, 1, CATLookupTable::CLT_WRITE,
                        [](CATEntries& found) { found.Entry(0).SetClusterNumber(5); });

        const Reply all = reply({"listCLTRanges"});
        EXPECT_EQ(all.result, 0);
        expectInOrder(all.text, {"Initialized run: LUN: 0, startLba: 0x0, length: 0x",
                                 "Initialized run: LUN: 3, startLba: 0x0, length: 0x"});
        const Reply lunZero = reply({"listCLTRanges", "0"});
        EXPECT_TRUE(has(lunZero.text, "LUN: 0,"));
        EXPECT_FALSE(has(lunZero.text, "LUN: 3,")) << lunZero.text;
        // With zone 0 the command lists the LUN's runs even though a cluster is given; with zone 5
        // below it searches for the LBA instead.
        const Reply listThree = reply({"listCLTRanges", "3", "0", "5"});
        EXPECT_TRUE(has(listThree.text, "Initialized run: LUN: 3, startLba: 0x0")) << listThree.text;
        EXPECT_FALSE(has(listThree.text, "LUN: 0,"));

        const Reply search = reply({"listCLTRanges", "0", "5", "10"});
        // Compares the whole reply, so a search prints the matching LBA and no run lines. A
        // cluster that no entry uses gives an empty reply.
        EXPECT_EQ(search.text, "LBA " + hex16(0) + " maps to Zone: 5 and Cluster: 10\n");
        EXPECT_EQ(reply({"listCLTRanges", "0", "5", "11"}).text, "");

        // A zone needs a cluster with it, so two arguments are refused while none, one or three
        // are accepted.
        const Reply usage = reply({"listCLTRanges", "0", "5"});
        EXPECT_EQ(usage.result, -1);
        EXPECT_TRUE(usage.text.starts_with("listCLTRanges called with invalid parameters ...\n"
                                           "valid syntax: ixo listCLTRanges [<LUN> [<Zone> <Cluster>]]\n"));
    });
}

TEST(CatManagerScans, ListContigLbasEndsARangeAtAGapAnotherZoneOrItsCount)
{
    onLuns([](systempack::SystemPack&, CATLookupTable& table) {
        // The start is a host cluster number, not an LBA: 8 stands for LBA 64 and 16 for LBA 128.
        // The first group jumps from cluster 12 to 20, and the second has consecutive cluster
        // numbers in different zones, so each must be split.
        cltrange::place(table, 0, {at(5, 10), at(5, 11), at(5, 12), at(5, 20)});
        cltrange::place(table, 8, {at(5, 30), at(6, 31)});
        std::vector<Placed> longRange;
        for (UINT32 i = 0; i < 8; ++i) {
            longRange.push_back(at(7, 100 + i));
        }
        cltrange::place(table, 16, longRange);

        const Reply four = reply({"listContigLBAs", "0", "0", "32"});
        EXPECT_EQ(four.result, 0);
        // The end LBA here is the first one after the run: three clusters of 8 sectors from LBA 0
        // end at 24, where the next run starts. The dump of the lookup table prints its last LBA
        // instead.
        expectInOrder(four.text, {"findCatEntryRuns 0 " + hex16(0) + " ",
                                  "Found LBA run : LBA " + hex16(0) + " - " + hex16(24) + " (3 clusters)\n",
                                  "Found LBA run : LBA " + hex16(24) + " - " + hex16(32) + " (1 clusters)\n",
                                  "listContigLBAs complete\n"});
        EXPECT_EQ(countOf(four.text, "Found LBA run"), 2u);
        const Reply zones = reply({"listContigLBAs", "0", "64", "16"});
        expectInOrder(zones.text, {"Found LBA run : LBA " + hex16(64) + " - " + hex16(72) + " (1 clusters)\n",
                                   "Found LBA run : LBA " + hex16(72) + " - " + hex16(80) + " (1 clusters)\n"});
        // The run is eight clusters long, but 16 sectors allow only two, so it is reported as 128
        // to 144.
        EXPECT_TRUE(has(reply({"listContigLBAs", "0", "128", "16"}).text,
                        "Found LBA run : LBA " + hex16(128) + " - " + hex16(144) + " (2 clusters)\n"));
        // Without a count, the whole range from the LBA.
        const Reply whole = reply({"listContigLBAs", "0", "130"});
        EXPECT_TRUE(has(whole.text, "Found LBA run : LBA " + hex16(128) + " - " + hex16(192) + " (8 clusters)\n"))
            << whole.text;
        EXPECT_EQ(countOf(whole.text, "Found LBA run"), 1u);

        // LBA 400 is host cluster 50, past the last one placed, so the range is read but holds
        // nothing allocated.
        const Reply unmapped = reply({"listContigLBAs", "0", "400", "16"});
        expectInOrder(unmapped.text,
                      {"findCatEntryRuns ", "No clusters allocated in requested range\n", "listContigLBAs complete\n"});
        const UINT64 far = cltpack::lbaOf(table, 1, 0);
        // Here the reply has neither a run nor the message about no allocated clusters, only the
        // closing line, unlike the unmapped range above.
        const Reply none = reply({"listContigLBAs", "0", std::to_string(far), "16"});
        EXPECT_FALSE(has(none.text, "Found LBA run")) << none.text;
        EXPECT_FALSE(has(none.text, "No clusters allocated"));
        EXPECT_TRUE(has(none.text, "listContigLBAs complete\n"));

        const Reply usage = reply({"listContigLBAs", "0"});
        EXPECT_EQ(usage.result, -1);
        EXPECT_TRUE(has(usage.text, "If <Num Sectors> is not specified, the length of the run from <LBA> will be "
                                    "shown\n"));
    });
}

TEST(CatManagerScans, VerifyRedundancyOverATableWithoutEntriesOnlyCompletes)
{
    onLuns([](systempack::SystemPack&, CATLookupTable&) {
        // The scan's progress goes to the console and not into the command's reply, so the console
        // is captured around the call.
        const std::string empty = testconsole::consoleOf([] { EXPECT_EQ(reply({"cltVerifyRedundancy"}).result, 0); });
        EXPECT_TRUE(has(empty, " : CLT Verify Redundancy complete\n")) << empty;
        EXPECT_FALSE(has(empty, "Initialized run"));

        const Reply usage = reply({"cltVerifyRedundancy", "now"});
        EXPECT_EQ(usage.result, -1);
        EXPECT_TRUE(usage.text.starts_with("cltVerifyRedundancyCommand called with invalid parameters ...\n"
                                           "valid syntax: ixo cltVerifyRedundancy\n"));
    });
}

// The medium under one data copy changes once the unit's writes are on the
// images (the drives' caches written back and the process's metadata
// caches emptied, as "ixo dm flush" leaves a running unit): the scan must
// find it on the disk, whatever the drives' queues.
TEST(CatManagerScans, VerifyRedundancyReportsOnlyTheClusterWithAnAlteredCopy)
{
    onLuns([](systempack::SystemPack& pack, CATLookupTable& table) {
        // Real allocated clusters are used, since data is written to them and read back from the
        // disks; the made-up zone numbers of the other cases would not do.
        const std::vector<ClusterRun> clusters = cltrange::allocated(2);
        ASSERT_EQ(clusters.size(), 2u);
        const UINT32 clusterBytes = SystemDrivePackInfo.mClusterSize;
        std::vector<zonedatatest::Bytes> written;
        for (size_t i = 0; i < clusters.size(); ++i) {
            const ClusterRun& c = clusters[i];
            // The seeds are 11 and 12, so the two clusters hold different data and one cannot pass
            // for the other.
            written.push_back(zonedatatest::pattern(clusterBytes, 11 + static_cast<unsigned>(i)));
            ASSERT_EQ(zonedatatest::writeZone(c.startCluster.zone, c.startCluster.cluster * clusterBytes, written[i]),
                      StatusCode::Success);
        }
        // Host clusters 0 and 2 are mapped with a hole between them, so the scan has to get past
        // an unmapped entry to reach the altered cluster.
        cltrange::place(table, 0, {Placed{clusters[0]}, cltrange::unmapped(), Placed{clusters[1]}});
        // Has to come before the image is touched: a write still held in a cache could later cover
        // the altered bytes or hide them from the scan.
        pack.stack().flush();
        const ClusterRun& spoilt = clusters[1];
        constexpr size_t kAt = 0x100;
        const zonedatatest::ImagePlace place = zonedatatest::dataCopyPlace(
            pack.stack(), spoilt.startCluster.zone, spoilt.startCluster.cluster * clusterBytes + kAt);
        // Confirms that the computed slot and byte really hold this cluster's data. Otherwise the
        // inversion would hit some other place, and a missing report would say nothing about the
        // scan.
        ASSERT_EQ(pack.stack().disks().imageBytes(place.slot, place.byte, 4),
                  zonedatatest::Bytes(written[1].begin() + kAt, written[1].begin() + kAt + 4))
            << "the cluster's bytes are on the image";
        // Alters four bytes of one copy only, so that the copies disagree.
        zonedatatest::invertOnImage(pack.stack(), place, 4);

        const std::string console = testconsole::consoleOf([] { EXPECT_EQ(reply({"cltVerifyRedundancy"}).result, 0); });
        std::ostringstream failed;
        // The zone is printed in decimal and the cluster as eight hex digits, so the switch to hex
        // must come after the zone. Cluster 10 would read 0x0000000a.
        failed << "Verify Redundancy failed for Zone " << spoilt.startCluster.zone << " cluster 0x" << std::hex
               << std::setw(8) << std::setfill('0') << spoilt.startCluster.cluster << "\n";
        // The closing line after the failure shows that a bad cluster does not stop the scan, and
        // the command still returns 0, so a mismatch is known from the console text alone.
        expectInOrder(console, {"Initialized run: LUN: 0, startLba: 0x0, length: 0x", failed.str(),
                                "CLT Verify Redundancy complete\n"});
        // Exactly one failure, so the untouched cluster was not reported with the altered one.
        EXPECT_EQ(countOf(console, "Verify Redundancy failed for Zone "), 1u) << console;
    });
}

TEST(CatManagerScans, TheManagerDumpShowsItsTableCountsAndTheLookupTable)
{
    onLuns([](systempack::SystemPack&, CATLookupTable&) {
        // Sets one counter directly, so the dump has a known value to show next to one that stayed
        // 0.
        CATManager::GetInstance()->mStats.AllocBulk = 4;
        std::ostringstream dump;
        dump << *CATManager::GetInstance();
        expectInOrder(dump.str(), {"\nCATManager: size = ", " CRC = 0x", " version = ", " maxLba = 0x",
                                   "CatManager: Alloc/Realloc counts:\n", "   AllocBulk           = 4\n",
                                   "   RetryReAlloc        = 0\n\n", "CAT Lookup Table Information:", "LUN 3 has ",
                                   "LUN DELETE\n"});
    });
}

TEST(CatManagerScans, WithoutAPackDumpCltRefuses)
{
    // Runs without the LUN set-up of the other cases. The arguments are valid, so the refusal and
    // its -1 come from the absent pack.
    const Reply refused = reply({"dumpclt", "0", "0"});
    EXPECT_EQ(refused.result, -1);
    EXPECT_TRUE(has(refused.text, "No disk pack loaded.\n"));
}

} // namespace
