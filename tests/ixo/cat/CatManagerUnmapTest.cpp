// The CAT manager's unmap of one request, through LockAndWriteData as
// journal replay sends it, on the CAT manager's own table of a loaded
// pack: only the whole clusters inside the request's range go back to the
// pools, in chunks the table can take, and a failing chunk is the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/ixo/cat/CatHostWriteSupport.h"
#include "tests/ixo/cat/CltRangePack.h"

namespace {

using namespace hostwrite;

// Host clusters [0, count) mapped by the write path's range check.
void mapClusters(UINT64 first, UINT32 count)
{
    UINT64 lba = first * kClusterSectors;
    std::vector<ClusterRun> runs(CATManager::kMaxPopulateRuns);
    UINT32 numberOfRuns = 0;
    UINT32 newClusters = 0;
    for (UINT32 done = 0; done < count; done += 500) {
        const UINT32 n = std::min<UINT32>(500, count - done);
        lba = (first + done) * kClusterSectors;
        ASSERT_EQ(catManager()
                      .ClusterRangeCheck(kLun, lba, static_cast<UINT32>(n * kClusterSectors), runs.data(), numberOfRuns,
                                         newClusters)
                      .value,
                  StatusCode::Success);
    }
}

StatusCode unmap(UINT64 lba, UINT32 sectors)
{
    return lockAndWrite(lba, std::vector<UINT8>(sectors, 0), ClientRequest::UNMAP);
}

// The host clusters of [first, end) unmapped by the host, those of
// [mapped, first) and [end, mappedEnd) still mapped.
void expectUnmapped(UINT64 first, UINT64 end, UINT64 mappedEnd)
{
    for (UINT64 c = 0; c < mappedEnd; ++c) {
        const CATEntry entry = entryOf(c);
        if (c >= first && c < end) {
            EXPECT_TRUE(entry.IsUnmapped()) << c;
            EXPECT_EQ(entry.GetHashKey(), CATEntry::WriteSame0) << c;
        } else {
            EXPECT_FALSE(entry.IsUnmapped()) << c;
        }
    }
}

TEST(CatManagerUnmap, OnlyTheWholeClustersInsideTheRangeAreReclaimed)
{
    constexpr UINT32 kMapped = 700;
    struct Case {
        UINT64 lba;
        UINT32 sectors;
        UINT64 firstCluster;
        UINT64 endCluster;
    } cases[] = {
        {0, 128, 0, 16},   // 16 whole clusters from a boundary
        {0, 1000, 0, 125}, // aligned start, 1000 sectors
        {1, 2, 0, 0},      // inside one cluster: nothing
        {4, 20, 1, 3},     // sectors 8 to 23 only
        {3, 5000, 1, 625}, // more than one reclaim's worth of clusters
    };
    cltrange::onTable([&](CATLookupTable&) {
        for (const Case& test : cases) {
            ASSERT_NO_FATAL_FAILURE(mapClusters(0, kMapped));
            const UINT64 before = clustersInPools();
            EXPECT_EQ(unmap(test.lba, test.sectors).value, StatusCode::Success) << test.lba << "+" << test.sectors;
            expectUnmapped(test.firstCluster, test.endCluster, kMapped);
            EXPECT_EQ(clustersInPools(), before - (test.endCluster - test.firstCluster)) << test.lba;
        }
        // A range never written: nothing to give back.
        const UINT64 before = clustersInPools();
        EXPECT_EQ(unmap(2000 * kClusterSectors, 64).value, StatusCode::Success);
        EXPECT_EQ(entryOf(2000).GetHashKey(), CATEntry::NeverUsed);
        EXPECT_EQ(clustersInPools(), before);
    });
}

// The LUN ends inside the second chunk: the first chunk's clusters go
// back, the second chunk's lookup fails and its failure is the result.
TEST(CatManagerUnmap, AFailingChunkIsTheResultAndTheOthersAreStillReclaimed)
{
    cltrange::onTable([&](CATLookupTable& table) {
        const UINT64 lunEnd = table.MaxAddressableLba[kLun];
        const UINT64 chunkClusters = CATLookupTable::kMaxReclaimClusters;
        const UINT64 firstCluster = lunEnd / kClusterSectors - chunkClusters - 10;
        ASSERT_NO_FATAL_FAILURE(mapClusters(firstCluster, static_cast<UINT32>(chunkClusters + 10)));
        const UINT64 before = clustersInPools();
        const auto sectors = static_cast<UINT32>((chunkClusters + 20) * kClusterSectors);
        EXPECT_EQ(unmap(firstCluster * kClusterSectors, sectors).value, StatusCode::CATM_LBAOutOfRange);
        EXPECT_EQ(clustersInPools(), before - chunkClusters);
        EXPECT_TRUE(entryOf(firstCluster).IsUnmapped());
        EXPECT_FALSE(entryOf(firstCluster + chunkClusters).IsUnmapped());
    });
}

// A range whose whole clusters reach past 2^32 sectors does not fit the
// cache's lengths: refused whole, as it is from a cluster boundary, with
// nothing reclaimed outside the write-worker interlock.
TEST(CatManagerUnmap, ARangeOverWholeClustersOf2To32SectorsIsRefused)
{
    cltrange::onTable([&](CATLookupTable&) {
        ASSERT_NO_FATAL_FAILURE(mapClusters(0, 16));
        const UINT64 before = clustersInPools();
        for (const UINT64 lba : {UINT64{0}, UINT64{7}}) {
            ClientRequest request(IOTracker::WRITE);
            request.lun = kLun;
            request.lba = lba;
            request.length = static_cast<UINT32>(0x100000000 - 6 - lba);
            request.flags = ClientRequest::UNMAP;
            request.writeStore = storeOf(sectorBytes(std::vector<UINT8>(1, 0)));
            EXPECT_EQ(catManager().LockAndWriteData(request).value, StatusCode::CACHE_InvalidLength) << lba;
            EXPECT_EQ(request.pCto, nullptr);
        }
        EXPECT_EQ(clustersInPools(), before);
        EXPECT_FALSE(entryOf(1).IsUnmapped());
    });
}

} // namespace
