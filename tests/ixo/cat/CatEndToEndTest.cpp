// The CAT across processes on a pack the disk pack manager formed on small
// sparse images, loaded by the system manager's own start-up: the test
// plays the host request manager (a LUN created) and the write path
// (clusters checked and populated, overwritten), flushes the disks and is
// killed; the next process finds every entry as written, the untouched ones
// unmapped, and the table consistent with the cluster pools. A host reclaim
// under the write-worker interlock then frees exactly its range's clusters,
// as the process after it finds too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/cat/LunDelete.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/cat/CltPackFixture.h"
#include "tests/ixo/cat/CltRangePack.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/Eventually.h"
#include "tests/support/SystemPack.h"

namespace {

using cltload::table;
using cltrange::kLun;
using cltrange::kSectorsPerCluster;
using cltrange::setTick;
using clusterpack::run;
// A bulk request of nine host clusters.
constexpr UINT32 kRequestSectors = 72;
// 576 KiB in host clusters: a bulk overwrite keeps its clusters only when
// they lie as the request does modulo this.
constexpr UINT64 kAlignedCluster = 144;

CATManager& catm() { return *CATManager::GetInstance(); }

// One host cluster's entry as a process left it.
struct Written {
    UINT64 hostCluster;
    UINT32 zone;
    UINT32 cluster;
    UINT32 timestamp;
    UINT32 hash;

    bool operator==(const Written&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Written& w)
{
    return os << "host cluster " << w.hostCluster << " -> (" << w.zone << ", " << w.cluster << ") ts " << w.timestamp
              << " hash " << w.hash;
}

std::string writtenFile(const regionstack::Stages& stages) { return stages.folder() + "/written"; }

void save(const std::vector<Written>& written, const std::string& path)
{
    std::ofstream out(path);
    for (const Written& w : written) {
        out << w.hostCluster << ' ' << w.zone << ' ' << w.cluster << ' ' << w.timestamp << ' ' << w.hash << '\n';
    }
    EXPECT_TRUE(out.good()) << path;
}

std::vector<Written> load(const std::string& path)
{
    std::ifstream in(path);
    std::vector<Written> written;
    for (Written w{}; in >> w.hostCluster >> w.zone >> w.cluster >> w.timestamp >> w.hash;) {
        written.push_back(w);
    }
    EXPECT_FALSE(written.empty()) << path;
    return written;
}

// The entries of `count` host clusters from `firstCluster` on, through
// ClusterRangeGet and its completion.
std::vector<CATEntry> rangeGet(UINT64 firstCluster, UINT32 count)
{
    cltpack::Lookup lookup;
    IOTracker iot(IOTracker::READ);
    UINT64 lba = firstCluster * kSectorsPerCluster;
    UINT32 entries = 0;
    EXPECT_EQ(table()
                  .ClusterRangeGet(kLun, lba, count * kSectorsPerCluster, lookup.entries, entries,
                                   CATLookupTable::CLT_READ, iot)
                  .value,
              StatusCode::Success);
    EXPECT_EQ(entries, count);
    std::vector<CATEntry> found;
    for (UINT32 i = 0; i < entries; ++i) {
        found.push_back(lookup.entries.Entry(i));
    }
    EXPECT_EQ(table().Complete(lookup.entries, iot, false).value, StatusCode::Success);
    return found;
}

Written asWritten(UINT64 hostCluster, const CATEntry& entry)
{
    return {hostCluster, entry.GetZoneNumber(), entry.GetClusterNumber(), entry.GetTimestamp(), entry.GetHashKey()};
}

// What the table holds now for the host clusters [first, first + count).
std::vector<Written> stored(UINT64 first, UINT32 count)
{
    const std::vector<CATEntry> entries = rangeGet(first, count);
    std::vector<Written> written;
    for (UINT32 i = 0; i < entries.size(); ++i) {
        written.push_back(asWritten(first + i, entries[i]));
    }
    return written;
}

std::vector<Written> stored(const std::vector<Written>& like)
{
    std::vector<Written> now;
    for (const Written& w : like) {
        now.push_back(stored(w.hostCluster, 1)[0]);
    }
    return now;
}

// The runs' clusters one by one against the host clusters they were given to.
std::vector<Written> mapping(UINT64 firstCluster, const std::vector<ClusterRun>& runs, UINT32 tick)
{
    std::vector<Written> written;
    for (const ClusterRun& r : runs) {
        for (UINT32 i = 0; i < r.numberOfClusters; ++i) {
            written.push_back({firstCluster + written.size(), r.startCluster.zone, r.startCluster.cluster + i, tick,
                               CATEntry::Allocated});
        }
    }
    return written;
}

struct RangeChecked {
    std::vector<ClusterRun> runs;
    UINT32 newClusters = 0;
};

// The write path's range check of `clusters` host clusters from `firstCluster` on.
RangeChecked rangeCheck(UINT32 lun, UINT64 firstCluster, UINT32 clusters)
{
    RangeChecked checked;
    checked.runs.resize(CATManager::kMaxPopulateRuns);
    UINT32 numberOfRuns = 0;
    UINT64 lba = firstCluster * kSectorsPerCluster;
    EXPECT_EQ(catm()
                  .ClusterRangeCheck(lun, lba, clusters * kSectorsPerCluster, checked.runs.data(), numberOfRuns,
                                     checked.newClusters)
                  .value,
              StatusCode::Success);
    checked.runs.resize(numberOfRuns);
    return checked;
}

struct Populated {
    StatusCode status;
    UINT32 numClusters = 0;
    std::vector<ClusterRun> runs;
};

// One post-write element of bulk requests of kRequestSectors from each
// host cluster given.
Populated populate(const std::vector<UINT64>& firstClusters)
{
    PostWriteElem pwe;
    for (const UINT64 first : firstClusters) {
        PostWriteElem::Entry& entry = pwe.entries[pwe.numEntries++];
        entry.lun = kLun;
        entry.lba = first * kSectorsPerCluster;
        entry.length = kRequestSectors;
    }
    std::vector<ClusterRun> runs(CATManager::kMaxPopulateRuns);
    std::vector<ClusterRun> extra(CATManager::kMaxPopulateRuns);
    UINT32 numberOfRuns = 0;
    Populated result;
    result.status = catm().ClusterRangePopulate(pwe, result.numClusters, runs.data(), numberOfRuns, extra.data());
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        EXPECT_EQ(pwe.entries[i].status.value, StatusCode::Success) << "request " << i;
    }
    runs.resize(result.status.ok() ? numberOfRuns : 0);
    result.runs = runs;
    return result;
}

bool allocated(const Written& w) { return clusterpack::clusterAllocated(w.zone, w.cluster); }

// The external check's result, its output and the two counts it printed.
struct ExternalChecked {
    StatusCode status;
    std::string text;
    UINT64 inClt = 0;
    UINT64 inCm = 0;
};

UINT64 hexAfter(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    EXPECT_NE(at, std::string::npos) << label << " in:\n" << text;
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + label.size()), nullptr, 16);
}

ExternalChecked externalCheck()
{
    std::ostringstream os;
    ExternalChecked checked;
    checked.status = table().externalConsistencyCheck(os);
    checked.text = os.str();
    checked.inClt = hexAfter(checked.text, "Allocated entries in CLT: ");
    checked.inCm = hexAfter(checked.text, "Allocated clusters in CM: ");
    return checked;
}

void expectConsistent(size_t mapped)
{
    const ExternalChecked checked = externalCheck();
    EXPECT_EQ(checked.status.value, StatusCode::Success) << checked.text;
    EXPECT_NE(checked.text.find(" errored CLT entries: 0\n"), std::string::npos) << checked.text;
    EXPECT_EQ(checked.text.find("WARNING"), std::string::npos) << checked.text;
    EXPECT_EQ(checked.inClt, mapped);
    EXPECT_EQ(checked.inCm, mapped);
}

// A new process on the kept pack, killed once `body` is done: what it
// leaves is only what reached the images.
void nextProcess(regionstack::Stages& stages, int n, const std::function<void(systempack::SystemPack&)>& body)
{
    stages.runKilled(n, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp());
        ASSERT_TRUE(catm().IsLoaded());
        body(pack);
    });
}

// The host clusters the writes touch, CAT chunks apart where it matters: a
// chunk holds `chunkClusters` host clusters.
struct Layout {
    explicit Layout(UINT64 chunkClusters) : farCluster(2 * chunkClusters + 5), chunkOneCluster(chunkClusters) {}

    // Host clusters 0 to 9, by a range check; 0 to 8 overwritten later.
    static constexpr UINT64 kChecked = 0;
    static constexpr UINT32 kCheckedClusters = 10;
    // Nine host clusters from 20, populated beside the far ones.
    static constexpr UINT64 kPopulated = 20;
    // Nine host clusters 576 KiB in, overwritten in place.
    static constexpr UINT64 kInPlace = kAlignedCluster;
    // Nine host clusters in the third chunk.
    const UINT64 farCluster;
    // The first host cluster of the second chunk, never written.
    const UINT64 chunkOneCluster;
};

Layout layout()
{
    return Layout(UINT64{CATLookupTable::numberOfSectorsPerChunk} * CATLookupTable::kCatEntriesPerSector);
}

// A new pack's table as the disk holds it: its header of 382 defined bytes
// under its CRC and zeros after them, sixteen LUN records numbered in order
// at the default size, the first the load's default LUN (identifier 1000,
// its CAT zones made) and the others free; and the CAT manager's table
// beside it.
void expectNewTable()
{
    const CATZoneInfoHeader header = cltload::headerOnDisk();
    EXPECT_EQ(std::memcmp(header.signature, CATLookupTable::CLTSignature, sizeof header.signature), 0);
    EXPECT_EQ(header.size, CATZoneInfoHeader::kDefinedBytes);
    EXPECT_EQ(header.version, CATLookupTable::kZone0Version);
    EXPECT_EQ(header.maxLuns, CATZoneInfoHeader::kMaxLuns);
    EXPECT_EQ(header.chunksPerZone, CATLookupTable::kDefaultChunksPerZone);
    EXPECT_EQ(header.nextIdentifier, 1001);
    for (UINT32 lun = 0; lun < CATZoneInfoHeader::kMaxLuns; ++lun) {
        const CATLunInfo& record = header.lunInfo[lun];
        EXPECT_EQ(record.numberOfZones != 0, lun == 0) << lun;
        EXPECT_EQ(record.flags, 0) << lun;
        EXPECT_EQ(record.lunNumber, lun) << lun;
        EXPECT_EQ(header.MaxLba(lun), SystemDrivePackInfo.mMaxDefaultLBA) << lun;
        EXPECT_EQ(header.identifier[lun], lun == 0 ? 1000 : 0) << lun;
    }
    for (UINT32 index = 0; index < header.lunInfo[0].numberOfZones; ++index) {
        EXPECT_NE(table().zoneLists[0][index], 0u) << "CAT zone " << index;
    }
    EXPECT_EQ(std::count(std::begin(header.unused), std::end(header.unused), 0), std::size(header.unused));
    CATZoneInfoHeader resealed = header;
    cltload::sealHeader(resealed);
    EXPECT_EQ(resealed.CRC, header.CRC);
    const Zone0UserInfo& catmEntry = cltload::entry(catm::kZone0Entry);
    EXPECT_EQ(std::memcmp(catmEntry.userSignature, "CatMTabl", 8), 0);
    EXPECT_TRUE(catm::SignatureValid(catm().GetCATMTable()));
}

// LUN 0 with identifier 1000, as the host request manager's load made it.
void createLun0()
{
    ASSERT_EQ(cltload::defaultLun(), kLun);
    EXPECT_EQ(table().Header().identifier[kLun], 1000);
    EXPECT_EQ(cltload::headerOnDisk().identifier[kLun], 1000);
    EXPECT_EQ(cltload::headerOnDisk().nextIdentifier, 1001);
}

// The write path's work on LUN 0, and the entries it must have left.
std::vector<Written> writeLun0()
{
    const Layout at = layout();
    std::vector<Written> written;

    setTick(11);
    const RangeChecked checkedRange = rangeCheck(kLun, Layout::kChecked, Layout::kCheckedClusters);
    EXPECT_EQ(checkedRange.newClusters, Layout::kCheckedClusters);
    const std::vector<Written> checked = mapping(Layout::kChecked, checkedRange.runs, 11);
    EXPECT_EQ(stored(Layout::kChecked, Layout::kCheckedClusters), checked);

    setTick(12);
    const Populated fresh = populate({Layout::kPopulated, at.farCluster});
    EXPECT_EQ(fresh.status.value, StatusCode::Success);
    EXPECT_EQ(fresh.numClusters, 18u);
    const std::vector<Written> populated = stored(Layout::kPopulated, 9);
    const std::vector<Written> far = stored(at.farCluster, 9);
    for (const std::vector<Written>* part : {&populated, &far}) {
        for (const Written& w : *part) {
            EXPECT_NE(w.zone, 0u) << w;
            EXPECT_EQ(w.timestamp, 12u) << w;
            EXPECT_EQ(w.hash, CATEntry::Allocated) << w;
            EXPECT_TRUE(allocated(w)) << w;
        }
    }
    written.insert(written.end(), populated.begin(), populated.end());
    written.insert(written.end(), far.begin(), far.end());

    // Kept out of their own clusters, host clusters 0 to 8 move and their
    // old clusters go back; host cluster 9 keeps its first.
    catm().mayOverwriteOutsidePT = false;
    setTick(13);
    const Populated moved = populate({Layout::kChecked});
    EXPECT_EQ(moved.status.value, StatusCode::Success);
    EXPECT_EQ(moved.numClusters, 9u);
    const std::vector<Written> rewritten = mapping(Layout::kChecked, moved.runs, 13);
    EXPECT_EQ(stored(Layout::kChecked, 9), rewritten);
    for (UINT32 i = 0; i < 9; ++i) {
        EXPECT_FALSE(allocated(checked[i])) << checked[i];
        EXPECT_TRUE(allocated(rewritten[i])) << rewritten[i];
    }
    written.insert(written.end(), rewritten.begin(), rewritten.end());
    written.push_back(checked[9]);

    // Overwrites allowed in place: a request whose old clusters lie as it
    // does gets the very same clusters back, stamped anew. The bulk pool
    // holds only such a run for its first write.
    ClusterPoolShaper bulk(ClusterManager::CM_BULK_POOL);
    const UINT32 zone = clusterpack::shapedZone(bulk);
    bulk.file({run(zone, 2 * kAlignedCluster, 9)});
    setTick(14);
    EXPECT_EQ(populate({Layout::kInPlace}).runs, std::vector<ClusterRun>{run(zone, 2 * kAlignedCluster, 9)});
    catm().mayOverwriteOutsidePT = true;
    setTick(15);
    const Populated inPlace = populate({Layout::kInPlace});
    catm().mayOverwriteOutsidePT = false;
    EXPECT_EQ(inPlace.status.value, StatusCode::Success);
    EXPECT_EQ(inPlace.runs, std::vector<ClusterRun>{run(zone, 2 * kAlignedCluster, 9)});
    const std::vector<Written> kept = mapping(Layout::kInPlace, inPlace.runs, 15);
    EXPECT_EQ(stored(Layout::kInPlace, 9), kept);
    written.insert(written.end(), kept.begin(), kept.end());
    return written;
}

// Host clusters that no write touched, in the initialised first chunk and
// in the second, which never was: the second chunk's CAT sectors are
// filled with a pattern first, so that an entry read from a chunk never
// initialised shows.
void expectNeverWrittenUnmapped()
{
    const Layout at = layout();
    UINT32 catZone = 0;
    ASSERT_TRUE(table().CltZoneForHlba(kLun, 0, catZone));
    const UINT32 chunkSectors = CATLookupTable::numberOfSectorsPerChunk;
    std::vector<UINT8> pattern(8 * 512, 0xA5);
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(cltload::cache().WriteThroughCache(pattern.data(), 8, catZone, UINT64{chunkSectors} * 512, iot).value,
              StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);

    struct Range {
        UINT64 first;
        UINT32 count;
    };
    for (const Range r :
         {Range{Layout::kChecked + Layout::kCheckedClusters, 10}, Range{Layout::kPopulated + 9, 100},
          Range{at.chunkOneCluster - 20, 40}, Range{at.chunkOneCluster + 500, 20}, Range{at.farCluster + 9, 30}}) {
        for (const Written& w : stored(r.first, r.count)) {
            EXPECT_EQ(w, (Written{w.hostCluster, 0, 0, 0, CATEntry::NeverUsed}));
        }
    }
}

// A host reclaim of host clusters [5, 25): five of 5 to 9, five of 20 to
// 24, unmapped between.
constexpr UINT64 kReclaimFirst = 5;
constexpr UINT32 kReclaimClusters = 20;

bool inReclaim(const Written& w)
{
    return w.hostCluster >= kReclaimFirst && w.hostCluster < kReclaimFirst + kReclaimClusters;
}

void reclaimUnderInterlock()
{
    HostLbaTracker& cache = *SystemManager::GetInstance()->pHostLbaCacheTracker;
    RangeInterlockRange range{kLun, kReclaimFirst * kSectorsPerCluster, kReclaimClusters * kSectorsPerCluster};
    cache.LockWriteWorkerInterlock(range);
    EXPECT_TRUE(cache.IsWriteWorkerInterlockHeld(range));
    setTick(30);
    UINT64 lba = range.offset;
    UINT32 empty = 0;
    UINT32 young = 0;
    EXPECT_EQ(table()
                  .ClusterRangeReclaim(kLun, lba, kReclaimClusters * kSectorsPerCluster, empty, false, 30, young,
                                       CATLookupTable::ReclaimedByHost)
                  .value,
              StatusCode::Success);
    cache.UnlockWriteWorkerInterlock(range);
    EXPECT_FALSE(cache.IsWriteWorkerInterlockHeld(range));
    EXPECT_EQ(empty, 10u);
    EXPECT_EQ(young, 0u);
}

// The reclaimed entries unmapped with the host's hash, their clusters free;
// every other entry and its cluster as written.
void expectReclaimed(const std::vector<Written>& written)
{
    for (const Written& w : written) {
        const Written now = stored(w.hostCluster, 1)[0];
        if (inReclaim(w)) {
            EXPECT_EQ(now.zone, 0u) << w;
            EXPECT_EQ(now.cluster, 0u) << w;
            EXPECT_EQ(now.hash, CATEntry::WriteSame0) << w;
            EXPECT_FALSE(allocated(w)) << w;
        } else {
            EXPECT_EQ(now, w);
            EXPECT_TRUE(allocated(w)) << w;
        }
    }
}

size_t outsideReclaim(const std::vector<Written>& written)
{
    size_t count = 0;
    for (const Written& w : written) {
        count += inReclaim(w) ? 0 : 1;
    }
    return count;
}

TEST(CatEndToEnd, WrittenEntriesOutliveTheProcessAndAHostReclaimFreesExactlyItsRange)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        ASSERT_NO_FATAL_FAILURE(expectNewTable());
        ASSERT_NO_FATAL_FAILURE(createLun0());
        const std::vector<Written> written = writeLun0();
        ASSERT_FALSE(::testing::Test::HasFailure());
        save(written, writtenFile(stages));
        pack.keep(stages); // the disks flushed: no journal holds the metadata yet
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    nextProcess(stages, 3, [&](systempack::SystemPack& pack) {
        const std::vector<Written> written = load(writtenFile(stages));
        EXPECT_EQ(stored(written), written);
        for (const Written& w : written) {
            EXPECT_TRUE(allocated(w)) << w;
        }
        ASSERT_NO_FATAL_FAILURE(expectNeverWrittenUnmapped());
        expectConsistent(written.size());

        reclaimUnderInterlock();
        expectReclaimed(written);
        expectConsistent(outsideReclaim(written));
        pack.keep(stages);
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    nextProcess(stages, 4, [&](systempack::SystemPack&) {
        const std::vector<Written> written = load(writtenFile(stages));
        expectReclaimed(written);
        expectConsistent(outsideReclaim(written));
    });
}

// ---- a LUN deleted across a power cut ----

constexpr UINT32 kDeletedLun = 2;

UINT64 clustersInPools()
{
    ClusterManager& manager = *ClusterManager::GetInstance();
    return manager.GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL) +
           manager.GetAllocatedClusterCount(ClusterManager::CM_TRANS_POOL);
}

bool zoneAllocated(UINT32 zone)
{
    ZoneTable::ZoneTableEntry entry;
    return ZoneManager::GetInstance()->GetZoneTable().LookupZone(zone, entry).ok();
}

// What the deleting process left for the next: the pools' count before
// LUN 2 was written and LUN 2's CAT zones.
struct BeforeDelete {
    UINT64 baseline = 0;
    UINT32 zones[2] = {};
};

// The deletion is queued in a process whose deletion thread never starts
// and which dies before anything is reclaimed; the next process's load
// finds the slot on disk and its thread gives everything back.
TEST(CatEndToEnd, ALunDeletedBeforeAPowerCutIsCleanedUpByTheNextProcess)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();
    const std::string left = stages.folder() + "/before-delete";

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        SystemManager::GetInstance()->mAllowBgThreads = false;
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success); // the deletion thread held
        for (UINT32 lun = 0; lun <= kDeletedLun; ++lun) {
            ASSERT_EQ(lun == 0 ? cltload::defaultLun() : cltload::createLun(cltload::kTiB - 1), lun);
        }
        BeforeDelete before;
        before.baseline = clustersInPools();
        ASSERT_EQ(rangeCheck(kDeletedLun, 0, 3).newClusters, 3u);
        ASSERT_EQ(rangeCheck(kDeletedLun, table().clustersPerCATZone, 2).newClusters, 2u);
        before.zones[0] = table().zoneLists[kDeletedLun][0];
        before.zones[1] = table().zoneLists[kDeletedLun][1];
        ASSERT_EQ(clustersInPools(), before.baseline + 5);
        ASSERT_EQ(LunDelete::GetInstance()->deleteLun(kDeletedLun, table().Header().identifier[kDeletedLun]).value,
                  StatusCode::Success);
        ASSERT_TRUE(LunDelete::GetInstance()->deletesPending());
        EXPECT_EQ(clustersInPools(), before.baseline + 5);
        std::ofstream(left) << before.baseline << ' ' << before.zones[0] << ' ' << before.zones[1] << '\n';
        pack.keep(stages);
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    nextProcess(stages, 3, [&](systempack::SystemPack&) {
        BeforeDelete before;
        std::ifstream(left) >> before.baseline >> before.zones[0] >> before.zones[1];
        ASSERT_NE(before.zones[0], 0u);
        ASSERT_TRUE(
            testwait::eventually([] { return !LunDelete::GetInstance()->deletesPending(); }, testwait::kFinishLimit));
        EXPECT_TRUE(cachedlog::eventPosted("Lun-Del: Reclaimed 5 clusters (20.00KiB) and 2 zones from deleted LUN #2"));
        EXPECT_EQ(clustersInPools(), before.baseline);
        EXPECT_FALSE(zoneAllocated(before.zones[0]));
        EXPECT_FALSE(zoneAllocated(before.zones[1]));
        EXPECT_EQ(table().NumberOfZones(kDeletedLun), 0u);
        EXPECT_NE(table().NumberOfZones(1), 0u);
    });
}

} // namespace
