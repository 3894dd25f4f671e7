// The cluster manager across a power cut: a process allocates, reallocates
// and frees runs on a new pack, commits, flushes the disks and is killed;
// the next process loads the pack from its header, owns the same zones,
// makes no segment zone and reads every cluster's bit as it was left. An
// unload then forgets the header, so that the next load reads it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/CMMetaData.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/scheduler/BgSched.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/ixo/clustermanager/CmPackSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using clusterpack::run;
using clusterpack::Runs;
using Pool = ClusterManager::ClusterPool;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }

// What the killed process left, for the next one to find.
struct Left {
    // Indexed by CM_POOL, and written to the file in the same order.
    std::vector<UINT32> zones[ClusterManager::CM_POOL_COUNT]; // owned by BULK, TRANS
    std::vector<UINT32> segments;
    // The runs still allocated at the end, with their parts freed or moved away already taken out.
    Runs allocated;
};

// The stages' folder is common to all the processes of a test, so the killed one can leave its
// record there for the next.
std::string leftFile(const regionstack::Stages& stages) { return stages.folder() + "/left"; }

// Plain numbers, each list led by its size: the zones of BULK, those of TRANS, the segments, then
// the runs, one to a line. Zones 5 and 9 become "2 5 9". The reader relies on this order.
void save(const Left& left, const std::string& path)
{
    std::ofstream out(path);
    for (const std::vector<UINT32>& zones : left.zones) {
        out << zones.size();
        for (const UINT32 zone : zones) {
            out << ' ' << zone;
        }
        out << '\n';
    }
    out << left.segments.size();
    for (const UINT32 zone : left.segments) {
        out << ' ' << zone;
    }
    out << '\n' << left.allocated.size() << '\n';
    for (const ClusterRun& r : left.allocated) {
        out << r.startCluster.zone << ' ' << r.startCluster.cluster << ' ' << r.numberOfClusters << '\n';
    }
    EXPECT_TRUE(out.good()) << path;
}

// Reads one list as save() wrote it. Line ends count as any other space, so only the order of the
// numbers matters.
std::vector<UINT32> readZones(std::istream& in)
{
    size_t count = 0;
    in >> count;
    // If the size cannot be read it stays 0, so a damaged file gives an empty list rather than a
    // huge one.
    std::vector<UINT32> zones(count);
    for (UINT32& zone : zones) {
        in >> zone;
    }
    return zones;
}

// The mirror of save(): the two must change together, as nothing in the file names its parts.
Left load(const std::string& path)
{
    std::ifstream in(path);
    Left left;
    for (std::vector<UINT32>& zones : left.zones) {
        zones = readZones(in);
    }
    left.segments = readZones(in);
    size_t runs = 0;
    in >> runs;
    left.allocated.resize(runs);
    for (ClusterRun& r : left.allocated) {
        in >> r.startCluster.zone >> r.startCluster.cluster >> r.numberOfClusters;
    }
    // A failed read makes all later ones fail too, so this single check covers the whole file.
    EXPECT_FALSE(in.fail()) << path;
    return left;
}

// Asks the pool about each number in the zone table in rising order, so the lists of two processes
// can be compared directly, however the pools keep their zones.
std::vector<UINT32> ownedZones(ClusterManager::CM_POOL pool)
{
    std::vector<UINT32> zones;
    const UINT32 entries = static_cast<UINT32>(ZoneManager::GetInstance()->GetZoneTable().GetNumberEntries());
    for (UINT32 zone = 0; zone < entries; ++zone) {
        bool owns = false;
        EXPECT_EQ(manager().GetPool(pool).OwnsZone(zone, owns).value, StatusCode::Success);
        if (owns) {
            zones.push_back(zone);
        }
    }
    return zones;
}

// The segment zones the stored header lists.
std::vector<UINT32> storedSegments()
{
    // A separate header object, so the list does not come from the one the manager holds.
    // IsInitialized is called before any field is read.
    CMMetaData header;
    bool initialized = false;
    EXPECT_EQ(header.IsInitialized(initialized).value, StatusCode::Success);
    EXPECT_TRUE(initialized);
    std::vector<UINT32> zones;
    // Keeps the header's order, since a segment's position in the list matters: the new pack's
    // check expects record i to belong to segment i.
    for (UINT32 i = 0; i < header.mCis.zoneBitmapSegmentCount; ++i) {
        zones.push_back(header.mCis.zoneBitmapSegments[i].zone);
    }
    return zones;
}

Left whatIsLeft(const Runs& allocated)
{
    Left left;
    for (const ClusterManager::CM_POOL pool : {ClusterManager::CM_BULK_POOL, ClusterManager::CM_TRANS_POOL}) {
        // Takes the zones the pools own at this moment, so it must run after the last allocation
        // or release that is to be kept.
        left.zones[pool] = ownedZones(pool);
    }
    left.segments = storedSegments();
    left.allocated = allocated;
    return left;
}

// New clusters for `source`, which goes back to the pool; committed.
Runs reallocate(const ClusterRun& source)
{
    std::vector<ClusterRun> runs(clusterpack::kRunArray);
    UINT32 numRuns = 0;
    // Starts as true so that the false expected below must have been written by the call: the
    // clusters were really moved and not handed back unchanged.
    bool same = true;
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status =
        manager()
            .GetPool(ClusterManager::CM_BULK_POOL)
            .ReallocateClusters(source.numberOfClusters, 0, 0xFFFFFFFF, &source, 1, runs.data(), numRuns, iot,
                                ClusterManager::ReturnToPool, true, &same, nullptr, nullptr, false);
    // The commit comes before the status is checked, so the tracker is completed even when the
    // reallocation failed.
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    EXPECT_EQ(status.value, StatusCode::Success);
    EXPECT_FALSE(same);
    // The array is larger than the result; only its first numRuns entries were filled. A failure
    // gives an empty list.
    return status.ok() ? Runs(runs.begin(), runs.begin() + numRuns) : Runs{};
}

// Releases the whole list in one call and with one commit, so the change is complete when this
// returns.
void free(const Runs& runs)
{
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(manager().DeallocateClusterRuns(runs.data(), static_cast<UINT32>(runs.size()), iot, nullptr, false).value,
              StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// Files one free run and asks for exactly its size. The result must be that very run, which lets
// shapeAZone() work with fixed cluster numbers.
Runs allocateFiled(ClusterPoolShaper& bulk, const ClusterRun& filed)
{
    bulk.file({filed});
    const clusterpack::Allocation got = clusterpack::allocate(filed.numberOfClusters);
    EXPECT_EQ(got.status.value, StatusCode::Success);
    EXPECT_EQ(got.runs, Runs{filed});
    return got.runs;
}

// Allocates, reallocates and frees runs in a zone of BULK's own, two of
// them across clusters 4,095 and 4,096; what stays allocated.
Runs shapeAZone()
{
    ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
    const UINT32 zone = clusterpack::shapedZone(bulk);
    // Clusters 4,000 to 4,299, so the run lies on both sides of 4,096.
    Runs allocated = allocateFiled(bulk, run(zone, 4000, 300));
    allocateFiled(bulk, run(zone, 10000, 144));
    // Free clusters for the reallocation to move to; they are filed just before it, after the
    // exact allocations are done.
    bulk.file({run(zone, 20000, 500)});
    // Moves clusters 4,090 to 4,099 out of the middle of the first run, again across the boundary.
    // What remains is 4,000 to 4,089 and 4,100 to 4,299, that is 90 and 200 clusters.
    const Runs moved = reallocate(run(zone, 4090, 10));
    // Frees the first half of the 144 clusters at 10,000, so 10,072 to 10,143 stay allocated.
    free({run(zone, 10000, 72)});
    // Replaces the run first returned, which no longer exists in one piece. The moved clusters are
    // then added from the call's own answer, not from an assumed place.
    allocated = {run(zone, 4000, 90), run(zone, 4100, 200), run(zone, 10072, 72)};
    allocated.insert(allocated.end(), moved.begin(), moved.end());
    // Both directions are checked while this process still runs, so a later difference can be put
    // down to the restart and not to the shaping.
    EXPECT_TRUE(clusterpack::allAllocated(allocated, true));
    EXPECT_TRUE(clusterpack::allAllocated({run(zone, 4090, 10), run(zone, 10000, 72)}, false));
    return allocated;
}

// Every cluster of every zone the pools own reads as left: allocated
// exactly where a run left allocated lies.
void expectClustersAsLeft(const Left& left)
{
    const UINT32 clusters = static_cast<UINT32>(manager().GetClustersPerZone());
    for (const std::vector<UINT32>& zones : left.zones) {
        for (const UINT32 zone : zones) {
            // Starts with all clusters free and marks those of the runs in this zone; a run of 90
            // at 4,000 marks 4,000 to 4,089. A zone without any run in the list must read as free
            // throughout.
            std::vector<bool> expected(clusters, false);
            for (const ClusterRun& r : left.allocated) {
                if (r.startCluster.zone == zone) {
                    std::fill_n(expected.begin() + r.startCluster.cluster, r.numberOfClusters, true);
                }
            }
            const std::vector<bool> actual = clusterpack::zoneClusters(zone);
            UINT32 wrong = 0;
            // Stops after ten differences in a zone, so that a bitmap lost as a whole does not
            // flood the output.
            for (UINT32 c = 0; c < clusters && wrong < 10; ++c) {
                if (actual[c] != expected[c]) {
                    // The two values differ here, so the value read is the opposite of the
                    // expected one.
                    ADD_FAILURE() << "zone " << zone << " cluster " << c << " reads "
                                  << (expected[c] ? "free" : "allocated");
                    ++wrong;
                }
            }
        }
    }
}

// What a new pack's load wrote: the section, its CIS and the four segment
// zones it lists.
void expectNewPacksHeader()
{
    const Zone0UserInfo& entry = *Zone0InfoTable::GetInstance().GetEntry(CMMetaData::kZone0Entry);
    // The same length is expected again inside the section, in the word at offset 12.
    EXPECT_EQ(entry.length, 147456u);
    const std::vector<UINT8> sector = zonezero::readZone(entry.zone, entry.startOffset, 512);
    EXPECT_EQ(std::string(sector.begin(), sector.begin() + 8), "MretsulC");
    // Pairs of byte offset and expected word, following the eight bytes of text. The last one is
    // at 32, so the segment records start right behind it at 36.
    const std::pair<size_t, UINT32> words[] = {{8, 0},      {12, 147456}, {16, 2}, {20, 2},
                                               {24, 65536}, {28, 32768},  {32, 4}};
    for (const auto& [offset, value] : words) {
        EXPECT_EQ(cmpack::wordAt(sector, offset), value) << "offset " << offset;
    }
    for (UINT32 i = 0; i < CMMetaData::NUM_CM_BITMAP_ZONES; ++i) {
        // Three words of four bytes to a record: the records start at 36, 48, 60 and 72, each with
        // its zone first.
        const size_t record = 36 + 12 * i;
        const UINT32 zone = cmpack::wordAt(sector, record);
        EXPECT_EQ(cmpack::wordAt(sector, record + 4), 0u) << "segment " << i;
        EXPECT_EQ(cmpack::wordAt(sector, record + 8), 32760u) << "segment " << i;
        const cmpack::ZoneOwner owner = cmpack::ownerOf(zone);
        EXPECT_EQ(owner.kind, 5u) << "segment " << i;
        // The zone's own record of its owner must name the same segment as its place in the
        // header, so swapped zones would be found.
        EXPECT_EQ(owner.number, i);
        EXPECT_TRUE(owner.transactional);
    }
}

// Three processes in turn: the first lays the pack, the second changes it and is killed, the third
// loads it. They share nothing in memory, so all the third expects comes from the file written by
// the second.
TEST(ClusterManagerRestart, ClustersLeftByAKilledProcessReadAsLeftAndAnUnloadForgetsTheHeader)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        // The request to clear the disks is made during this start alone; the next process starts
        // without it and so has to load what is there.
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        // Checked before any allocation, while the header is still as the first load wrote it.
        expectNewPacksHeader();
        const Runs allocated = shapeAZone();
        // The helpers report failures without stopping. Without this line a wrongly shaped zone
        // would be saved as the state to expect.
        ASSERT_FALSE(::testing::Test::HasFailure());
        const Left left = whatIsLeft(allocated);
        // The pack is kept before the record is written, so a record that exists describes a pack
        // already kept.
        pack.keep(stages);
        save(left, leftFile(stages));
    });
    // Taken before the next stage runs, because output() is used again below for that stage's
    // text.
    const std::string made = stages.output();
    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp());
        const Left left = load(leftFile(stages));
        EXPECT_EQ(storedSegments(), left.segments);
        for (const ClusterManager::CM_POOL pool : {ClusterManager::CM_BULK_POOL, ClusterManager::CM_TRANS_POOL}) {
            EXPECT_EQ(ownedZones(pool), left.zones[pool]) << pool;
        }
        // With no zones the comparison of clusters would loop over nothing and pass.
        ASSERT_FALSE(left.zones[ClusterManager::CM_BULK_POOL].empty());
        expectClustersAsLeft(left);

        // The load leaves the pools' parsers halted, and a halted process may
        // not end with its thread: resumed first, as the frame's tests do.
        for (const char* parser : {"CMParser0", "CMParser1"}) {
            BgSched::BackgroundProcess* process = BgSched::GetInstance()->bgpByNameThenId(parser);
            ASSERT_NE(process, nullptr) << parser;
            // Halts are counted, so a parser halted twice must be resumed twice before it runs.
            while (process->GetHaltCount() > 0) {
                BgSched::GetInstance()->resume(process);
            }
        }
        // Unloads the cluster manager by itself; the rest of the system stays up, so it can load
        // again in the same process.
        ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_FALSE(manager().IsDiskPackLoaded());
        // The reload's console text goes into this string and not into the stage's output, which
        // is why the counts at the end can expect exactly one load.
        const std::string reloaded =
            testconsole::consoleOf([] { EXPECT_EQ(manager().LoadDiskPack().value, StatusCode::Success); });
        EXPECT_NE(reloaded.find("ClusterManager loading V2 metadata"), std::string::npos)
            << "the header read again, not kept from before the unload:\n"
            << reloaded;
        EXPECT_NE(reloaded.find(" CM metadata is available "), std::string::npos);
        EXPECT_NE(reloaded.find("We now have 4 CM bitmap zones"), std::string::npos);
        EXPECT_TRUE(manager().IsDiskPackLoaded());
        for (const ClusterManager::CM_POOL pool : {ClusterManager::CM_BULK_POOL, ClusterManager::CM_TRANS_POOL}) {
            EXPECT_EQ(ownedZones(pool), left.zones[pool]) << pool;
        }
        // The second comparison shows that unloading and loading again changed no cluster either.
        expectClustersAsLeft(left);
    });
    EXPECT_EQ(childtest::occurrences(made, "We now have 4 CM bitmap zones"), 0u)
        << "a new pack's segments are made at once";
    const std::string loaded = stages.output();
    // The load after the power cut (the reload's lines are its own).
    EXPECT_EQ(childtest::occurrences(loaded, " CM metadata is available "), 1u) << loaded;
    EXPECT_EQ(childtest::occurrences(loaded, "We now have 4 CM bitmap zones"), 1u);
    // Neither a zone nor a segment may be newly allocated by the load: the segments come from the
    // header alone.
    EXPECT_EQ(childtest::occurrences(loaded, "Allocating Zone "), 0u);
    EXPECT_EQ(childtest::occurrences(loaded, "Allocated segment "), 0u);
}

} // namespace
