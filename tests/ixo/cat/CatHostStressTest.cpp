// Four threads at once on two LUNs of a formed pack, each choosing by its
// own seeded generator: write workers' elements locked by LockRangeMultiple
// and written back by WriteData, writes and unmaps through LockAndWriteData,
// reads through LockAndReadData and host reclaims under the write-worker
// interlock, over ranges that overlap each other's clusters. Every sector
// read, during the run and after it from the zones, must be one the
// operations could have left (CatHostStressHistory.h); and once the cache
// and the metadata are flushed and the LUNs unmapped, every pool is back at
// its starting count and no interlock range is held.
//
// The seed is printed; ZELKO_HOST_STRESS_SEED replays one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/ixo/cat/CatHostStressHistory.h"
#include "tests/ixo/cat/CatHostWriteSupport.h"
#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/SystemPack.h"
#include "tests/support/ThreadRunner.h"

namespace {

using hoststress::Event;
using hoststress::History;
using hoststress::kSectorBytes;
using hostwrite::cache;
using hostwrite::catManager;
using hostwrite::kClusterSectors;
using hostwrite::storeOf;

constexpr const char* kSeedVariable = "ZELKO_HOST_STRESS_SEED";
constexpr UINT32 kLuns = 2;
// The sectors of each LUN the operations fall in: 512 host clusters.
constexpr UINT64 kSpan = 4096;
constexpr UINT32 kMaxSectors = 160;
constexpr unsigned kThreads = 4;
constexpr unsigned kOperations = 2000;

unsigned seedOfRun()
{
    if (const char* given = std::getenv(kSeedVariable)) {
        return static_cast<unsigned>(std::stoul(given));
    }
    return std::random_device{}();
}

// A range of one LUN.
struct Range {
    UINT32 lun;
    UINT64 lba;
    UINT32 sectors;
};

std::ostream& operator<<(std::ostream& os, const Range& r)
{
    return os << "LUN " << r.lun << " [" << r.lba << ", +" << r.sectors << ")";
}

// The whole host clusters [first, end) inside a range.
struct WholeClusters {
    explicit WholeClusters(const Range& r)
        : first((r.lba + kClusterSectors - 1) / kClusterSectors * kClusterSectors),
          end((r.lba + r.sectors) / kClusterSectors * kClusterSectors)
    {
    }
    UINT64 first;
    UINT64 end;
    bool any() const { return end > first; }
};

// The sectors a read found, by operation, and when it ran.
struct ReadSeen {
    Range range;
    UINT64 start;
    UINT64 end;
    std::vector<UINT32> ops;
};

// The time of the reads once every operation has ended.
constexpr UINT64 kAfterTheRun = ~UINT64{0};

// A host read of the range, its sectors' operations into `ops`.
StatusCode hostRead(const Range& r, std::vector<UINT32>& ops)
{
    ClientRequest request(IOTracker::READ);
    request.lun = r.lun;
    request.lba = r.lba;
    request.length = r.sectors;
    request.flags = ClientRequest::READER;
    request.iot.mFlags |= IOTracker::kHostRead;
    const StatusCode status = catManager().LockAndReadData(request);
    if (status.failed()) {
        return status;
    }
    std::vector<UINT8> bytes(request.readWindow.GetLength());
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    const StatusCode copied = request.readWindow.Read(buffer);
    if (copied.failed() || bytes.size() != UINT64{r.sectors} * kSectorBytes) {
        return copied.failed() ? copied : StatusCode(StatusCode::CACHE_InvalidLength);
    }
    for (UINT32 s = 0; s < r.sectors; ++s) {
        ops.push_back(hoststress::tagOf(bytes.data() + UINT64{s} * kSectorBytes, r.lun, r.lba + s));
    }
    return status;
}

// A write (with UNMAP, an unmap) of the range with the bytes given.
StatusCode lockAndWrite(const Range& r, const std::vector<UINT8>& bytes, UINT32 flags)
{
    ClientRequest request(IOTracker::WRITE);
    request.lun = r.lun;
    request.lba = r.lba;
    request.length = r.sectors;
    request.flags = flags;
    request.writeStore = storeOf(bytes);
    return catManager().LockAndWriteData(request);
}

// A write worker's element of the pieces (whole clusters each, unless
// alone) whose data the journal has put in the cache, still to be locked
// and written back.
struct PendingElement {
    PendingElement(UINT32 op, const std::vector<Range>& pieces)
    {
        for (const Range& piece : pieces) {
            IOTracker add(IOTracker::WRITE);
            const std::vector<UINT8> bytes = hoststress::tagged(op, piece.lun, piece.lba, piece.sectors);
            const StatusCode status = cache().AddRange(piece.lun, piece.lba, piece.sectors, *storeOf(bytes), add);
            added = added.ok() ? status : added;
            pwe.entries[pwe.numEntries++] = {piece.lun,           piece.lba, piece.sectors, nullptr, nullptr,
                                             StatusCode::Success, &io};
            pwe.totalLength += piece.sectors;
        }
        const Range& only = pieces.front();
        pwe.oneAtATime = pieces.size() == 1 && (only.lba % kClusterSectors != 0 || only.sectors % kClusterSectors != 0);
        pwe.setIot = &io;
    }

    StatusCode WriteBack()
    {
        StatusCode status = cache().LockRangeMultiple(pwe, SystemDrivePackInfo.mClusterSectorBits, true, true);
        return status.ok() ? catManager().WriteData(pwe, true) : status;
    }

    IOTracker io{IOTracker::WRITE};
    PostWriteElem pwe;
    StatusCode added = StatusCode::Success;
};

class Worker {
public:
    Worker(unsigned index, unsigned seed, History& history) : mIndex(index), mRandom(seed), mHistory(history) {}

    void Run()
    {
        for (unsigned i = 0; i < kOperations; ++i) {
            RunOne();
        }
    }

    std::vector<std::string> failures;
    std::vector<ReadSeen> reads;

private:
    UINT32 Pick(UINT32 below) { return std::uniform_int_distribution<UINT32>(0, below - 1)(mRandom); }

    Range PickRange()
    {
        const UINT32 sectors = 1 + Pick(kMaxSectors);
        return {Pick(kLuns), Pick(static_cast<UINT32>(kSpan - sectors + 1)), sectors};
    }

    void RunOne()
    {
        const Range r = PickRange();
        const UINT32 op = (mIndex + 1) << 24 | ++mOperations;
        switch (Pick(10)) {
        case 0:
        case 1:
        case 2:
            WriteElement(r, op);
            break;
        case 3:
        case 4:
            Write(r, op);
            break;
        case 8:
            Unmap(r);
            break;
        case 9:
            Reclaim(r);
            break;
        default:
            Read(r);
            break;
        }
    }

    void Expect(StatusCode status, const char* what, const Range& r)
    {
        if (status.failed()) {
            std::ostringstream os;
            os << what << " of " << r << " failed: " << status;
            failures.push_back(os.str());
        }
    }

    void Name(UINT32 op, const char* what, const Range& r)
    {
        std::ostringstream os;
        os << what << " of " << r;
        mHistory.name(op, os.str());
    }

    void Record(const Range& r, UINT64 start, UINT32 op, bool firm)
    {
        mHistory.add(r.lun, r.lba, r.sectors, Event{start, hoststress::tick(), op, firm});
    }

    // As the journal gives a write worker an element: the data in the
    // cache first. A range of three clusters or more goes as two requests
    // of whole clusters with one left out between, half the time.
    void WriteElement(const Range& r, UINT32 op)
    {
        std::vector<Range> pieces{r};
        const WholeClusters whole(r);
        if (whole.end >= whole.first + 3 * kClusterSectors && Pick(2) == 0) {
            const UINT64 gap = (whole.first + whole.end) / 2 / kClusterSectors * kClusterSectors;
            pieces = {{r.lun, whole.first, static_cast<UINT32>(gap - whole.first)},
                      {r.lun, gap + kClusterSectors, static_cast<UINT32>(whole.end - gap - kClusterSectors)}};
        }
        const UINT64 start = hoststress::tick();
        PendingElement element(op, pieces);
        Expect(element.added, "element add", r);
        Expect(element.WriteBack(), "element write-back", r);
        Name(op, pieces.size() == 1 ? "element" : "element of two", r);
        for (const Range& piece : pieces) {
            Record(piece, start, op, true);
        }
    }

    void Write(const Range& r, UINT32 op)
    {
        const UINT64 start = hoststress::tick();
        Expect(lockAndWrite(r, hoststress::tagged(op, r.lun, r.lba, r.sectors), ClientRequest::WRITER), "write", r);
        Name(op, "write", r);
        Record(r, start, op, true);
    }

    // The whole clusters inside go; the cache holds the request's zeros
    // over the rest of it for a while.
    void Unmap(const Range& r)
    {
        const UINT64 start = hoststress::tick();
        const std::vector<UINT8> zeros(UINT64{r.sectors} * kSectorBytes, 0);
        Expect(lockAndWrite(r, zeros, ClientRequest::UNMAP), "unmap", r);
        const UINT64 end = hoststress::tick();
        const WholeClusters whole(r);
        if (!whole.any()) {
            mHistory.add(r.lun, r.lba, r.sectors, Event{start, end, hoststress::kZeros, false});
            return;
        }
        mHistory.add(r.lun, r.lba, whole.first - r.lba, Event{start, end, hoststress::kZeros, false});
        mHistory.add(r.lun, whole.first, whole.end - whole.first, Event{start, end, hoststress::kZeros, true});
        mHistory.add(r.lun, whole.end, r.lba + r.sectors - whole.end, Event{start, end, hoststress::kZeros, false});
    }

    // The clusters the range touches, given back as a host's release
    // under the interlock, as the CAT's reclaim runs.
    void Reclaim(const Range& r)
    {
        const UINT64 first = r.lba / kClusterSectors * kClusterSectors;
        const UINT64 end = (r.lba + r.sectors + kClusterSectors - 1) / kClusterSectors * kClusterSectors;
        const Range clusters{r.lun, first, static_cast<UINT32>(end - first)};
        const UINT64 start = hoststress::tick();
        RangeInterlockRange range{r.lun, first, clusters.sectors};
        cache().LockWriteWorkerInterlock(range);
        UINT64 lba = first;
        UINT32 empty = 0;
        UINT32 young = 0;
        Expect(catManager().ClusterRangeReclaim(r.lun, lba, clusters.sectors, empty, false, 0, young,
                                                CATLookupTable::ReclaimedByHost),
               "reclaim", clusters);
        cache().UnlockWriteWorkerInterlock(range);
        Record(clusters, start, hoststress::kZeros, false);
    }

    void Read(const Range& r)
    {
        ReadSeen seen{r, hoststress::tick(), 0, {}};
        Expect(hostRead(r, seen.ops), "read", r);
        seen.end = hoststress::tick();
        if (seen.ops.size() == r.sectors) {
            reads.push_back(std::move(seen));
        }
    }

    unsigned mIndex;
    UINT32 mOperations = 0;
    std::mt19937 mRandom;
    History& mHistory;
};

// The first sectors the history does not allow, at most a few.
class Mismatches {
public:
    void check(const History& history, const ReadSeen& seen)
    {
        for (UINT32 s = 0; s < seen.ops.size(); ++s) {
            const UINT64 lba = seen.range.lba + s;
            if (!history.allows(seen.range.lun, lba, seen.ops[s], seen.start, seen.end) && ++mCount <= kShown) {
                mText << "LUN " << seen.range.lun << " sector " << lba << " holds op " << std::hex << seen.ops[s]
                      << std::dec << " in a read of " << seen.range;
                if (seen.start == kAfterTheRun) {
                    mText << " after the run\n";
                } else {
                    mText << " over ticks [" << seen.start << ", " << seen.end << "]\n";
                }
                if (mCount <= kDescribed) {
                    history.describe(mText, seen.range.lun, lba);
                }
            }
        }
    }
    size_t count() const { return mCount; }
    std::string text() const { return mText.str(); }

private:
    static constexpr size_t kShown = 20;
    static constexpr size_t kDescribed = 3;
    size_t mCount = 0;
    std::ostringstream mText;
};

// The cached ranges of a LUN that overlap one before them, and whether
// any of its span is still locked.
std::string cacheFaults(UINT32 lun)
{
    std::ostringstream os;
    if (cache().TestLockRange(lun, 0, kSpan).failed()) {
        os << "LUN " << lun << " has a range locked\n";
    }
    CacheRangeTracker::SetHold hold(cache(), lun);
    UINT64 end = 0;
    for (const CacheRangeTracker::CacheRangeObject& cro : hold.Set().mCroList) {
        if (cro.GetRangeBase() < end) {
            os << "LUN " << lun << " range [" << cro.GetRangeBase() << ", " << cro.GetRangeEnd()
               << ") overlaps one ending at " << end << "\n";
        }
        end = std::max(end, cro.GetRangeEnd());
    }
    return os.str();
}

// Every LUN's span read back from the zones, the cache flushed first.
std::vector<ReadSeen> readAll()
{
    cache().Flush(false);
    std::vector<ReadSeen> all;
    for (UINT32 lun = 0; lun < kLuns; ++lun) {
        for (UINT64 lba = 0; lba < kSpan; lba += kMaxSectors) {
            const Range r{lun, lba, static_cast<UINT32>(std::min<UINT64>(kMaxSectors, kSpan - lba))};
            ReadSeen seen{r, kAfterTheRun, kAfterTheRun, {}};
            EXPECT_EQ(hostRead(r, seen.ops).value, StatusCode::Success) << r;
            all.push_back(std::move(seen));
        }
    }
    cache().Flush(false);
    return all;
}

void expectConsistent()
{
    std::ostringstream os;
    EXPECT_EQ(catManager().GetCATLookupTable().externalConsistencyCheck(os).value, StatusCode::Success) << os.str();
    EXPECT_NE(os.str().find(" errored CLT entries: 0\n"), std::string::npos) << os.str();
    // The pools hold no cluster that no entry maps.
    EXPECT_EQ(os.str().find("WARNING"), std::string::npos) << os.str();
}

// The pools the run must give back.
struct PoolCounts {
    UINT64 clusters = 0;
    UINT32 hostBlocks = 0;
    UINT32 metadataBlocks = 0;

    bool operator==(const PoolCounts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const PoolCounts& c)
{
    return os << c.clusters << " clusters, " << c.hostBlocks << " host cache blocks, " << c.metadataBlocks
              << " metadata cache blocks";
}

// The counts once the host cache, the journal and the metadata cache are
// flushed and the disks with them.
PoolCounts flushedCounts(systempack::SystemPack& pack)
{
    cache().Flush(false);
    (void)J2Manager::GetInstance()->forceFlush(false);
    ZoneMetaDataTracker* metadata = SystemManager::GetInstance()->pMetaDataTracker;
    MetaDataTracker::FlushMadeCache(metadata, "pMetaDataTracker");
    pack.stack().flush();
    return {hostwrite::clustersInPools(), cache().GetMemoryPool()->GetAvailableEntries(),
            metadata->GetMemoryPool()->GetAvailableEntries()};
}

void runStress(unsigned seed, History& history, std::vector<std::unique_ptr<Worker>>& workers)
{
    for (unsigned t = 0; t < kThreads; ++t) {
        workers.push_back(std::make_unique<Worker>(t, seed + t, history));
    }
    std::vector<std::unique_ptr<threadtest::Runner>> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.push_back(
            std::make_unique<threadtest::Runner>("tHostStress", 100, [&workers, t] { workers[t]->Run(); }));
    }
    threads.clear(); // joined
}

// `body` in a child process on a formed pack with kLuns LUNs; whether it passed.
bool onPackWithLuns(const std::function<void(systempack::SystemPack&)>& body)
{
    regionstack::Stages stages;
    stages.run(1, [&] { systempack::layNewPack(stages, clusterpack::smallDisks()); });
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << stages.output();
        return false;
    }
    stages.runKilled(2, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(pack.startUp(true, [] { SystemManager::GetInstance()->setClearDiskRequested(true); }));
        for (UINT32 lun = 0; lun < kLuns; ++lun) {
            ASSERT_EQ(lun == 0 ? cltload::defaultLun() : cltload::createLun(SystemDrivePackInfo.mMaxDefaultLBA), lun);
        }
        body(pack);
    });
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << stages.output();
        return false;
    }
    return true;
}

TEST(CatHostStress, FourThreadsOnTwoLunsLeaveWhatTheOperationsWroteAndEveryPoolAsItWas)
{
    if (std::getenv(kSeedVariable) == nullptr) {
        ASSERT_EQ(setenv(kSeedVariable, std::to_string(seedOfRun()).c_str(), 1), 0);
    }
    const unsigned seed = seedOfRun();
    std::cout << "seed " << seed << " (" << kSeedVariable << "=" << seed << " replays it)" << std::endl;
    RecordProperty("seed", std::to_string(seed));

    const bool passed = onPackWithLuns([&](systempack::SystemPack& pack) {
        const PoolCounts start = flushedCounts(pack);

        History history(kLuns, kSpan);
        std::vector<std::unique_ptr<Worker>> workers;
        runStress(seed, history, workers);
        history.seal();

        Mismatches during;
        for (const std::unique_ptr<Worker>& worker : workers) {
            for (const std::string& failure : worker->failures) {
                ADD_FAILURE() << "seed " << seed << ": " << failure;
            }
            for (const ReadSeen& seen : worker->reads) {
                during.check(history, seen);
            }
        }
        for (UINT32 lun = 0; lun < kLuns; ++lun) {
            EXPECT_EQ(cacheFaults(lun), "") << "seed " << seed;
        }
        EXPECT_EQ(during.count(), 0u) << "seed " << seed << ", reads during the run:\n" << during.text();
        Mismatches after;
        for (const ReadSeen& seen : readAll()) {
            after.check(history, seen);
        }
        EXPECT_EQ(after.count(), 0u) << "seed " << seed << ", the LUNs read afterwards:\n" << after.text();
        EXPECT_TRUE(cache().writeWorkerInterlock.Holders().empty()) << "seed " << seed;
        expectConsistent();

        for (UINT32 lun = 0; lun < kLuns; ++lun) {
            const Range all{lun, 0, static_cast<UINT32>(kSpan)};
            EXPECT_EQ(lockAndWrite(all, std::vector<UINT8>(kSpan * kSectorBytes, 0), ClientRequest::UNMAP).value,
                      StatusCode::Success);
        }
        EXPECT_EQ(flushedCounts(pack), start) << "seed " << seed;
        EXPECT_TRUE(cache().writeWorkerInterlock.Holders().empty()) << "seed " << seed;
    });
    EXPECT_TRUE(passed) << "seed " << seed;
}

// A write worker's data for the second half of a cluster waits in the
// cache while an unmap covers that cluster in part and the next one whole:
// the write lands, the first half keeps what it held and the whole
// cluster reads as zeros, through the cache and from the zones.
TEST(CatHostStress, AnUnmapLeavesAPendingWriteInAClusterItCoversInPart)
{
    EXPECT_TRUE(onPackWithLuns([](systempack::SystemPack&) {
        constexpr UINT32 kOld = 1;
        constexpr UINT32 kPending = 2;
        const Range written{0, 80, 16};
        ASSERT_EQ(
            lockAndWrite(written, hoststress::tagged(kOld, 0, written.lba, written.sectors), ClientRequest::WRITER)
                .value,
            StatusCode::Success);
        PendingElement element(kPending, {{0, 84, 4}});
        ASSERT_EQ(element.added.value, StatusCode::Success);
        const Range unmapped{0, 82, 14};
        ASSERT_EQ(
            lockAndWrite(unmapped, std::vector<UINT8>(UINT64{unmapped.sectors} * kSectorBytes, 0), ClientRequest::UNMAP)
                .value,
            StatusCode::Success);
        ASSERT_EQ(element.WriteBack().value, StatusCode::Success);

        std::vector<UINT32> expected(4, kOld);
        expected.resize(8, kPending);
        expected.resize(16, hoststress::kZeros);
        for (const bool fromZones : {false, true}) {
            if (fromZones) {
                cache().Flush(false);
            }
            std::vector<UINT32> ops;
            ASSERT_EQ(hostRead(written, ops).value, StatusCode::Success);
            EXPECT_EQ(ops, expected) << (fromZones ? "from the zones" : "through the cache");
        }
    }));
}

} // namespace
