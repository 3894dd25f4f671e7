// The CAT manager's write paths on a pack the system manager loads: a
// seeded mix of host writes (one sector to 576 KiB, unaligned, overwriting
// each other) goes through LockAndWriteData as journal replay does and
// through post-write elements locked by LockRangeMultiple and written by
// WriteData, as the write workers do. What the zones hold behind each host
// cluster's CAT entry is what was written, also in the next process after
// the disks were flushed; an unmap then frees exactly the whole clusters
// inside it, and the table stays consistent with the cluster pools.
// LockAndWriteData takes its caller's reference on the write store, as it
// succeeds or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "tests/ixo/cat/CatHostWriteSupport.h"
#include "tests/ixo/cat/CatNeighboursOverride.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/cat/CltRangePack.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/SystemPack.h"

namespace {

using namespace hostwrite;

// The host sectors the writes fall in.
constexpr UINT64 kSpan = 16384;
constexpr UINT32 kMaxWrite = 1152; // 576 KiB
constexpr int kWrites = 24;

using Model = std::vector<UINT8>;

// Whether a write goes through a write worker's element.
bool throughElement(int write) { return write % 2 == 1; }

struct Piece {
    UINT64 lba;
    std::vector<UINT8> values;
};

// A write worker's element of the pieces (whole clusters each, unless
// alone), their data put in the cache as the journal does, locked and
// written.
StatusCode writeElement(const std::vector<Piece>& pieces)
{
    IOTracker io(IOTracker::WRITE);
    PostWriteElem pwe;
    for (const Piece& piece : pieces) {
        const auto length = static_cast<UINT32>(piece.values.size());
        IOTracker add(IOTracker::WRITE);
        EXPECT_EQ(cache().AddRange(kLun, piece.lba, length, *storeOf(sectorBytes(piece.values)), add).value,
                  StatusCode::Success);
        pwe.entries[pwe.numEntries++] = {kLun, piece.lba, length, nullptr, nullptr, StatusCode::Success, &io};
        pwe.totalLength += length;
        pwe.oneAtATime = piece.lba % kClusterSectors != 0 || length % kClusterSectors != 0;
    }
    pwe.setIot = &io;
    StatusCode status = cache().LockRangeMultiple(pwe, SystemDrivePackInfo.mClusterSectorBits, true, true);
    if (status.ok()) {
        status = catManager().WriteData(pwe, true);
    }
    EXPECT_TRUE(cache().writeWorkerInterlock.Holders().empty());
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        EXPECT_EQ(pwe.entries[i].status.value, status.value) << i;
    }
    return status;
}

// Every fourth write, made whole clusters, goes as two requests of one
// element with a cluster left out between them.
std::vector<Piece> piecesOf(int write, UINT64 lba, const std::vector<UINT8>& values)
{
    const auto length = static_cast<UINT32>(values.size());
    if (write % 4 != 3 || length < 3 * kClusterSectors) {
        return {{lba, values}};
    }
    const UINT64 first = (lba + kClusterSectors - 1) / kClusterSectors * kClusterSectors;
    const UINT64 end = (lba + length) / kClusterSectors * kClusterSectors;
    const UINT64 gap = (first + end) / 2 / kClusterSectors * kClusterSectors;
    auto part = [&](UINT64 from, UINT64 to) {
        return Piece{from, std::vector<UINT8>(values.begin() + (from - lba), values.begin() + (to - lba))};
    };
    return {part(first, gap), part(gap + kClusterSectors, end)};
}

// The clusters' old contents the writes leave in the cache dropped, so
// that every later partial write reads them from the model again.
void dropCached(UINT64 lba, UINT32 length)
{
    const UINT64 first = lba / kClusterSectors * kClusterSectors;
    const UINT64 end = (lba + length + kClusterSectors - 1) / kClusterSectors * kClusterSectors;
    IOTracker io(IOTracker::WRITE);
    EXPECT_EQ(cache().InvalidateRange(kLun, first, static_cast<UINT32>(end - first), io).value, StatusCode::Success);
}

// The write latencies the system is told of.
class LatencyRecorder : public CatNeighboursOverride {
public:
    void RecordLatency(unsigned long milliseconds) override
    {
        latencies.push_back(milliseconds);
        CatNeighboursOverride::RecordLatency(milliseconds);
    }

    std::vector<unsigned long> latencies;
};

// kWrites writes of the seed, half through each path; the model updated.
void writeMix(unsigned seed, Model& model)
{
    std::mt19937 random(seed);
    for (int w = 0; w < kWrites; ++w) {
        const auto length = static_cast<UINT32>(std::uniform_int_distribution<UINT32>(1, kMaxWrite)(random));
        const UINT64 lba = std::uniform_int_distribution<UINT64>(0, kSpan - length)(random);
        std::vector<UINT8> values(length);
        for (UINT32 s = 0; s < length; ++s) {
            values[s] = static_cast<UINT8>(1 + (w * 37 + s) % 251);
        }
        const std::vector<Piece> pieces = throughElement(w) ? piecesOf(w, lba, values) : std::vector<Piece>{};
        primePartialClusters(lba, length, model);
        const StatusCode status = throughElement(w) ? writeElement(pieces) : lockAndWrite(lba, values);
        ASSERT_EQ(status.value, StatusCode::Success) << "write " << w << " lba " << lba << " length " << length;
        dropCached(lba, length);
        if (pieces.empty()) {
            std::copy(values.begin(), values.end(), model.begin() + lba);
        }
        for (const Piece& piece : pieces) {
            std::copy(piece.values.begin(), piece.values.end(), model.begin() + piece.lba);
        }
    }
}

size_t mappedClusters()
{
    size_t mapped = 0;
    for (UINT64 c = 0; c < kSpan / kClusterSectors; ++c) {
        mapped += entryOf(c).IsUnmapped() ? 0 : 1;
    }
    return mapped;
}

void expectAsModelled(const Model& model)
{
    for (UINT64 c = 0; c < kSpan / kClusterSectors; ++c) {
        const Model expected(model.begin() + c * kClusterSectors, model.begin() + (c + 1) * kClusterSectors);
        ASSERT_EQ(clusterValues(c), expected) << "host cluster " << c;
    }
}

void expectConsistent()
{
    std::ostringstream os;
    EXPECT_EQ(catManager().GetCATLookupTable().externalConsistencyCheck(os).value, StatusCode::Success) << os.str();
    EXPECT_NE(os.str().find(" errored CLT entries: 0\n"), std::string::npos) << os.str();
}

void save(const Model& model, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
}

Model load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Model model((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(model.size(), kSpan);
    return model;
}

TEST(CatManagerWrite, ASeededMixOfWritesLandsOnTheZonesAndOutlivesTheProcess)
{
    regionstack::Stages stages;
    const std::string modelFile = stages.folder() + "/model";
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        ASSERT_EQ(cltload::defaultLun(), kLun);
        Model model(kSpan, 0);
        SystemManager& system = *SystemManager::GetInstance();
        system.mCurrentMaxLatency = 0;
        std::fill(std::begin(system.mLatencyHistory), std::end(system.mLatencyHistory), 0u);
        {
            // A write worker's element reports its latency to the system's
            // history; a single request's write-back does not. The history's
            // timer may move the maximum so far into the ring meanwhile.
            LatencyRecorder recorder;
            ASSERT_NO_FATAL_FAILURE(writeMix(20261230, model));
            ASSERT_EQ(recorder.latencies.size(), size_t(kWrites / 2));
            const UINT32 kept =
                std::max(system.mCurrentMaxLatency,
                         *std::max_element(std::begin(system.mLatencyHistory), std::end(system.mLatencyHistory)));
            EXPECT_EQ(kept, *std::max_element(recorder.latencies.begin(), recorder.latencies.end()));
        }
        ASSERT_NO_FATAL_FAILURE(expectAsModelled(model));
        expectConsistent();
        cache().Flush(false);
        save(model, modelFile);
        pack.keep(stages);
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();

    stages.runKilled(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp());
        Model model = load(modelFile);
        ASSERT_NO_FATAL_FAILURE(expectAsModelled(model));
        expectConsistent();

        // An unmap from mid-cluster to mid-cluster: the whole clusters
        // inside go back to the pools and read as zeros; the partly
        // covered ones keep every sector.
        constexpr UINT64 kUnmapLba = 1003;
        constexpr UINT32 kUnmapSectors = 5000;
        const UINT64 firstWhole = (kUnmapLba + kClusterSectors - 1) / kClusterSectors;
        const UINT64 endWhole = (kUnmapLba + kUnmapSectors) / kClusterSectors;
        std::vector<UINT64> mappedInside;
        for (UINT64 c = firstWhole; c < endWhole; ++c) {
            if (!entryOf(c).IsUnmapped()) {
                mappedInside.push_back(c);
            }
        }
        ASSERT_FALSE(mappedInside.empty());
        const UINT64 before = clustersInPools();
        const size_t mappedBefore = mappedClusters();
        ASSERT_EQ(lockAndWrite(kUnmapLba, std::vector<UINT8>(kUnmapSectors, 0), ClientRequest::UNMAP).value,
                  StatusCode::Success);
        EXPECT_EQ(clustersInPools(), before - mappedInside.size());
        EXPECT_EQ(mappedClusters(), mappedBefore - mappedInside.size());
        for (const UINT64 c : mappedInside) {
            EXPECT_EQ(entryOf(c).GetHashKey(), CATEntry::WriteSame0) << c;
        }
        std::fill(model.begin() + firstWhole * kClusterSectors, model.begin() + endWhole * kClusterSectors, 0);
        ASSERT_NO_FATAL_FAILURE(expectAsModelled(model));
        expectConsistent();
    });
    ASSERT_FALSE(::testing::Test::HasFailure()) << stages.output();
}

// LockAndWriteData takes the caller's one reference on the write store,
// whether the cache keeps it or the request fails before or after the
// cache took it.
TEST(CatManagerWrite, LockAndWriteDataTakesTheCallersStoreReferenceWhateverItReturns)
{
    struct Case {
        const char* name;
        bool pastTheEnd;
        UINT32 flags;
        const char* refusingPoint; // of the CAT manager, or null
        StatusCode::Code status;
    };
    const Case cases[] = {
        {"a write", false, ClientRequest::WRITER, nullptr, StatusCode::Success},
        {"a write past the LUN's end", true, ClientRequest::WRITER, nullptr, StatusCode::CACHE_InvalidRange},
        {"a write the CAT refuses", false, ClientRequest::WRITER, "ClusterRangeCheck.OOR",
         StatusCode::CATM_LBAOutOfRange},
        {"an unmap", false, ClientRequest::UNMAP, nullptr, StatusCode::Success},
        {"an unmap past the LUN's end", true, ClientRequest::UNMAP, nullptr, StatusCode::CACHE_InvalidRange},
    };
    cltrange::onTable([&](CATLookupTable& table) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ClientRequest request(IOTracker::WRITE);
            request.lun = kLun;
            request.lba = c.pastTheEnd ? table.MaxAddressableLba[kLun] + 64 * kClusterSectors : 0;
            request.length = kClusterSectors;
            request.flags = c.flags;
            request.writeStore = storeOf(std::vector<UINT8>(kClusterSectors * kSector, 0x5C));
            // The test's own reference outlives the call.
            DataStore& store = *request.writeStore;
            store.IncRef();
            if (c.refusingPoint != nullptr) {
                ASSERT_EQ(consoletest::run({"apiError", "catm", "enable", c.refusingPoint}).result, 0);
            }
            EXPECT_EQ(catManager().LockAndWriteData(request).value, c.status);
            if (c.refusingPoint != nullptr) {
                ASSERT_EQ(consoletest::run({"apiError", "catm", "disable", c.refusingPoint}).result, 0);
            }
            EXPECT_EQ(store.GetRefCount(), 1u);
            store.DecRef();
        }
    });
}

} // namespace
