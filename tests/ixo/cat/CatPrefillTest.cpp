// The prefill stream on a loaded pack: a sequential host reader, driven as
// the host request path drives it (the read-ahead decision, then the read
// through the host data cache), is read ahead by the prefill workers, so
// that its reads come from the cache without zone reads of their own.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/memory/DataWindow.h"
#include "tests/ixo/cat/CatHostWriteSupport.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/SystemPack.h"

namespace {

using namespace hostwrite;

constexpr UINT64 kWrittenSectors = 256ull << 11; // 256 MiB
constexpr UINT32 kWriteSectors = 8192;
constexpr UINT64 kFirstRead = 1024;
constexpr UINT32 kReadSectors = 256; // 128 KiB

UINT8 valueOf(UINT64 sector) { return static_cast<UINT8>(sector % 251 + 1); }

// The read-ahead decision for the reader's next read.
void decide(UINT64 lba)
{
    _readahead_element readahead{};
    ASSERT_EQ(cache().CalculateRequiredReadahead(kLun, lba, kReadSectors, readahead).value, StatusCode::Success);
}

// The read itself, through the cache; its data against what was written.
void readBack(UINT64 lba)
{
    ClientRequest request(IOTracker::READ);
    request.lun = kLun;
    request.lba = lba;
    request.length = kReadSectors;
    request.flags = ClientRequest::READER;
    request.iot.mFlags |= IOTracker::kHostRead;
    ASSERT_EQ(catManager().LockAndReadData(request).value, StatusCode::Success) << lba;
    std::vector<UINT8> data(request.readWindow.GetLength());
    DataBuffer buffer{static_cast<UINT32>(data.size()), data.data()};
    ASSERT_EQ(request.readWindow.Read(buffer).value, StatusCode::Success);
    ASSERT_EQ(data.size(), kReadSectors * kSector);
    for (UINT32 s = 0; s < kReadSectors; ++s) {
        ASSERT_EQ(data[s * kSector], valueOf(lba + s)) << "sector " << lba + s;
    }
}

// The LUN's misses filled from the zones, and their zone reads.
std::pair<UINT32, UINT64> zoneReads()
{
    const LinearAccumulator& misses = cache().bulkZoneReadsPerMiss[kLun];
    return {misses.mSamples, misses.mTotal};
}

// Nothing of the LUN's prefill stream in flight or waiting.
bool prefillIdle()
{
    const HostLbaTracker::StreamHold hold(cache(), kLun);
    const HostUberStream& uber = cache().LunState(kLun).uber;
    return uber.outstandingIOs == 0 && !uber.cltUnreadPresent;
}

TEST(CatPrefill, ASequentialReaderIsReadAheadByThePrefillWorkers)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        ASSERT_EQ(cltload::defaultLun(), kLun);
        for (UINT64 lba = 0; lba < kWrittenSectors; lba += kWriteSectors) {
            std::vector<UINT8> values(kWriteSectors);
            for (UINT32 s = 0; s < kWriteSectors; ++s) {
                values[s] = valueOf(lba + s);
            }
            ASSERT_EQ(lockAndWrite(lba, values).value, StatusCode::Success) << lba;
        }
        cache().Flush(false);
        pack.keep(stages);
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    // A fresh process: nothing of the LUN is cached.
    stages.runKilled(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp());
        const HostLbaTracker::ReadaheadStats& stats = cache().readaheadStats;
        // Each read waits for the prefill reads its decision scheduled, so
        // that none of them meets the host read's lock and gives up.
        UINT32 extended = 0;
        UINT64 lba = kFirstRead;
        for (int i = 0; i < 44; ++i, lba += kReadSectors) {
            ASSERT_NO_FATAL_FAILURE(decide(lba));
            ASSERT_TRUE(testwait::eventually(prefillIdle, testwait::kFinishLimit));
            const std::pair<UINT32, UINT64> before = zoneReads();
            ASSERT_NO_FATAL_FAILURE(readBack(lba));
            // The second read starts the stream at its end: from the third
            // on, every read finds all of its data in the cache.
            if (i >= 2) {
                EXPECT_EQ(zoneReads(), before) << lba;
            }
            if (i == 3) {
                EXPECT_EQ(stats.uberStreamsStarted, 1u);
                extended = stats.uberStreamsExtended;
                EXPECT_GT(extended, 0u);
            }
        }
        ASSERT_GT(zoneReads().second, 0u);
        EXPECT_EQ(stats.uberStreamsStarted, 1u);
        EXPECT_GT(stats.uberStreamsExtended, extended);
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();
}

} // namespace
