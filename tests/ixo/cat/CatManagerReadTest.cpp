// The CAT manager's read path on a loaded pack: host data placed as the
// write path places it (clusters populated, then the sectors written to
// their zones) reads back through the host data cache, its misses filled
// through the CAT and the zones; what was never written reads as zeros.
// A read-ahead fills the cache ahead of the host's reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/PerfLog.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/ixo/cat/CltRangePack.h"

namespace {

using cltrange::kLun;
using cltrange::kSectorsPerCluster;

CATManager& catm() { return *CATManager::GetInstance(); }
HostLbaTracker& cache() { return *SystemManager::GetInstance()->pHostLbaCacheTracker; }

// What the host wrote to one sector.
std::vector<UINT8> stamp(UINT64 lba)
{
    std::vector<UINT64> words(512 / 8, lba * 0x9E3779B97F4A7C15ull);
    words[0] = lba;
    std::vector<UINT8> bytes(512);
    std::memcpy(bytes.data(), words.data(), 512);
    return bytes;
}

struct Written {
    UINT64 lba;
    UINT32 sectors;
    bool Holds(UINT64 sector) const { return sector >= lba && sector < lba + sectors; }
};

// Clusters populated for the host sectors, as one bulk request of a
// post-write element, and the sectors written to them: only those, so
// the rest of a cluster written in part keeps what the new disks hold.
void write(CATLookupTable& table, const Written& w)
{
    PostWriteElem pwe;
    pwe.entries[pwe.numEntries++] = {kLun, w.lba, w.sectors, nullptr, nullptr, StatusCode::Success, nullptr};
    std::vector<ClusterRun> runs(CATManager::kMaxPopulateRuns);
    std::vector<ClusterRun> extra(CATManager::kMaxPopulateRuns);
    UINT32 numberOfRuns = 0;
    UINT32 numClusters = 0;
    ASSERT_EQ(catm().ClusterRangePopulate(pwe, numClusters, runs.data(), numberOfRuns, extra.data()).value,
              StatusCode::Success);
    const UINT64 firstCluster = w.lba / kSectorsPerCluster;
    const UINT64 endCluster = (w.lba + w.sectors + kSectorsPerCluster - 1) / kSectorsPerCluster;
    const std::vector<CATEntry> entries =
        cltrange::stored(table, firstCluster, static_cast<UINT32>(endCluster - firstCluster));
    for (UINT64 h = firstCluster; h < endCluster; ++h) {
        const CATEntry& entry = entries[h - firstCluster];
        ASSERT_FALSE(entry.IsUnmapped()) << h;
        const UINT64 first = std::max(w.lba, h * kSectorsPerCluster);
        const UINT64 end = std::min(w.lba + w.sectors, (h + 1) * kSectorsPerCluster);
        DataWindow window(static_cast<unsigned long>((end - first) * 512), 0,
                          static_cast<unsigned long>((end - first) * 512));
        for (UINT64 sector = first; sector < end; ++sector) {
            std::vector<UINT8> bytes = stamp(sector);
            DataBuffer buffer{512, bytes.data()};
            DataWindow part(window, static_cast<unsigned long>((sector - first) * 512), 512);
            ASSERT_EQ(part.Write(buffer).value, StatusCode::Success);
        }
        IOTracker iot(IOTracker::WRITE);
        const unsigned long offset = entry.GetClusterNumber() * 4096ul + (first % kSectorsPerCluster) * 512;
        ASSERT_EQ(ZoneManager::GetInstance()
                      ->WriteData(entry.GetZoneNumber(), offset, window, iot, ZoneManager::ZMIOUserData)
                      .value,
                  StatusCode::Success);
    }
}

// A host read of the dispatcher's kind (a read transaction).
struct HostRead : ClientRequest {
    HostRead(UINT64 at, UINT32 sectors, UINT32 extraFlags = 0)
    {
        lba = at;
        lun = kLun;
        length = sectors;
        flags = READER | extraFlags;
        iot.mFlags |= IOTracker::kHostRead;
    }
    ~HostRead()
    {
        if (pCto != nullptr) {
            cache().UnlockRange(pCto, false);
        }
    }
};

std::vector<UINT8> dataOf(DataWindow& window)
{
    std::vector<UINT8> bytes(window.GetLength());
    DataBuffer buffer{window.GetLength(), bytes.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return bytes;
}

void expectRead(const std::vector<UINT8>& data, UINT64 lba, const std::vector<Written>& written)
{
    const std::vector<UINT8> zeros(512, 0);
    for (UINT64 i = 0; i < data.size() / 512; ++i) {
        const UINT64 sector = lba + i;
        const bool held =
            std::any_of(written.begin(), written.end(), [&](const Written& w) { return w.Holds(sector); });
        EXPECT_EQ(std::memcmp(data.data() + i * 512, (held ? stamp(sector) : zeros).data(), 512), 0)
            << "sector " << sector << (held ? " written" : " never written");
    }
}

// Whole clusters, clusters written in part and never-written ones, read
// in ranges below and above the page cache's 256 KiB, each missing in the
// cache first; a read of a range held already is the same.
TEST(CatManagerRead, WrittenDataReadsBackAndTheRestAsZeros)
{
    cltrange::onTable([](CATLookupTable& table) {
        const std::vector<Written> written{{0, 72}, {100, 10}, {203, 1}, {520, 200}};
        for (const Written& w : written) {
            ASSERT_NO_FATAL_FAILURE(write(table, w));
        }
        struct Range {
            UINT64 lba;
            UINT32 sectors;
        };
        for (const Range r : {Range{96, 20}, Range{0, 1024}, Range{200, 8}, Range{1500, 16}, Range{96, 20}}) {
            HostRead request(r.lba, r.sectors);
            ASSERT_EQ(catm().LockAndReadData(request).value, StatusCode::Success) << r.lba;
            EXPECT_EQ(request.status.value, StatusCode::Success);
            EXPECT_EQ(request.pCto, nullptr);
            EXPECT_EQ(request.readWindow.GetLength(), r.sectors * 512ul);
            expectRead(dataOf(request.readWindow), r.lba, written);
            EXPECT_EQ(cache().TestLockRange(kLun, r.lba, r.sectors).value, StatusCode::Success);
        }
        EXPECT_EQ(catm().mTimings[CATManager::kReadData].mSamples, 5u);
    });
}

// With DOLOCKS the range stays locked for the caller after a read, and is
// released after a failed one all the same.
TEST(CatManagerRead, DolocksKeepsTheRangeLockedUnlessTheReadFails)
{
    cltrange::onTable([](CATLookupTable& table) {
        ASSERT_NO_FATAL_FAILURE(write(table, {8, 8}));
        {
            HostRead request(8, 8, ClientRequest::DOLOCKS);
            ASSERT_EQ(catm().LockAndReadData(request).value, StatusCode::Success);
            ASSERT_NE(request.pCto, nullptr);
            EXPECT_EQ(cache().TestLockRange(kLun, 8, 8).value, StatusCode::CACHE_LockInUse);
            expectRead(dataOf(request.readWindow), 8, {{8, 8}});
        }
        EXPECT_EQ(cache().TestLockRange(kLun, 8, 8).value, StatusCode::Success);

        // Beyond the LUN's one CAT zone the lookup fails; its record claims
        // more, so that the cache lets the range in.
        const UINT64 far = UINT64{table.clustersPerCATZone} * kSectorsPerCluster * 2;
        table.Header().SetMaxLba(kLun, far + 1024);
        HostRead request(far, 8, ClientRequest::DOLOCKS);
        const StatusCode status = catm().LockAndReadData(request);
        EXPECT_TRUE(status.failed());
        EXPECT_EQ(request.status.value, status.value);
        EXPECT_EQ(request.pCto, nullptr);
        EXPECT_EQ(request.readWindow.GetLength(), 0u);
        EXPECT_EQ(cache().TestLockRange(kLun, far, 8).value, StatusCode::Success);
    });
}

TEST(CatManagerRead, ALockThatFailsLeavesTheRequestAlone)
{
    cltrange::onTable([](CATLookupTable&) {
        HostRead request(0, 0);
        EXPECT_EQ(catm().LockAndReadData(request).value, StatusCode::CACHE_InvalidLength);
        EXPECT_EQ(request.status.value, StatusCode::LastStatusCode);
        EXPECT_EQ(request.pCto, nullptr);
        EXPECT_EQ(catm().mTimings[CATManager::kReadData].mSamples, 0u);
    });
}

// A host read's miss over many runs asks the defragmenter for its range,
// at the defragmenter's own threshold.
TEST(CatManagerRead, AFragmentedMissAsksForDefragmentation)
{
    cltrange::onTable([](CATLookupTable& table) {
        // Every other host cluster written: eight separate runs in 16 clusters.
        for (UINT64 h = 0; h < 16; h += 2) {
            ASSERT_NO_FATAL_FAILURE(write(table, {h * kSectorsPerCluster, 8}));
        }
        Defragmenter& defrag = *Defragmenter::GetInstance();
        const size_t before = defrag.TargetedDefragRequests().size();
        defrag.mTargetedDefragRunThreshold = 9;
        {
            HostRead request(0, 128);
            ASSERT_EQ(catm().LockAndReadData(request).value, StatusCode::Success);
        }
        EXPECT_EQ(defrag.TargetedDefragRequests().size(), before);
        IOTracker iot(IOTracker::READ);
        ASSERT_EQ(cache().InvalidateRange(kLun, 0, 128, iot).value, StatusCode::Success);
        defrag.mTargetedDefragRunThreshold = 8;
        HostRead request(0, 128);
        ASSERT_EQ(catm().LockAndReadData(request).value, StatusCode::Success);
        const std::vector<Defragmenter::TargetedDefrag> asked = defrag.TargetedDefragRequests();
        ASSERT_EQ(asked.size(), before + 1);
        EXPECT_EQ(asked.back(), (Defragmenter::TargetedDefrag{kLun, 0, 128, 0}));
    });
}

// A read-ahead reads its range into the host data cache, from which a
// host read then takes it without a miss of its own; over clusters never
// written it is refused, and the host read fills them with zeros. Either
// way the read-ahead's sectors are accounted.
TEST(CatManagerRead, AReadAheadFillsTheCacheAndIsAccounted)
{
    cltrange::onTable([](CATLookupTable& table) {
        const Written written{0, 1024};
        ASSERT_NO_FATAL_FAILURE(write(table, written));
        struct Case {
            UINT64 lba;
            bool held;
        } cases[] = {{256, true}, {2048, false}};
        for (const Case c : cases) {
            PerfLog::IOStat& stats = catm().mReadAheadStats;
            (void)stats.mBytes.tick(0);
            (void)stats.mOperations.tick(0);
            const UINT64 timed = catm().mTimings[CATManager::kReadAhead].mSamples;
            _readahead_element element{};
            element.lun = kLun;
            element.lba = c.lba;
            element.length = 512;
            element.isUber = true;
            IOTracker iot(IOTracker::READ);
            iot.mFlags |= IOTracker::kHostRead;
            catm().ReadAhead(element, iot);
            EXPECT_EQ(stats.mBytes.tick(0), 512u * 512) << c.lba;
            EXPECT_EQ(stats.mOperations.tick(0), 1u) << c.lba;
            EXPECT_EQ(catm().mTimings[CATManager::kReadAhead].mSamples, timed + 1) << c.lba;

            const UINT64 misses = cache().readMissTimings.mSamples;
            HostRead request(c.lba, 512);
            ASSERT_EQ(catm().LockAndReadData(request).value, StatusCode::Success) << c.lba;
            expectRead(dataOf(request.readWindow), c.lba, {written});
            EXPECT_EQ(cache().readMissTimings.mSamples, c.held ? misses : misses + 1) << c.lba;
        }
    });
}

} // namespace
