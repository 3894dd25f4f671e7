// The write journal's replay at pack load beside the CAT's own write path,
// on a new pack of four image disks with the CAT manager and the host LBA
// cache loaded and LUN 0 made: a replay-tag partition with one PENDING
// tag per J1 buffer (2048 of 4 KiB in the trans pool, 1918 of 256 KiB in
// the bulk pool), their data in "/SHJ1" where the kernel's pools lay it
// out, replayed by J1Replay::replay (its disk flush and the cache laid out
// again included); beside CATManager::LockAndWriteData of the same writes
// from stores over the same buffers, then the same flush of the disks'
// write caches. Both overwrite clusters a first pass made. MB/s of host
// data; one replay an iteration, each on a replay-tag cache of its own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "abi/j1PartitionLayout.h"
#include "bench/BenchPack.h"
#include "bench/RatioTable.h"
#include "ixo/cat/CATManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/nvram.h"
#include "tests/support/J1HarnessKernel.h"

namespace {

constexpr unsigned kPackDisks = 4;
constexpr UINT32 kLun = 0;
constexpr UINT64 kSector = 512;
constexpr UINT32 kTransTagSectors = 8;
constexpr UINT32 kBulkTagSectors = 512;
constexpr unsigned long kTagCacheBytes = sizeof(J1ReplayHeader) + sizeof(J1ReplayTag) * 4166;
constexpr UINT64 kLunMaxLba = (1ull << 21) - 1;

CATManager& catm() { return *CATManager::GetInstance(); }
UINT8* j1Base() { return reinterpret_cast<UINT8*>(&j1harness::j1Region()); }

// One write of the table: where its data lies in "/SHJ1" and where it goes.
struct Write {
    UINT32 startOffset; // from the region's base
    UINT64 lba;
    UINT32 sectors;
};

// One write per buffer of each pool, the LUN's sectors in turn.
std::vector<Write> writesOfThePools()
{
    std::vector<Write> writes;
    UINT64 lba = 0;
    const _J1SharedPartitionInfoStruct& region = j1harness::j1Region();
    for (const _WriteBufferPoolInfo* pool : {&region.TransPoolInfo, &region.BulkPoolInfo}) {
        const UINT32 sectors = pool == &region.TransPoolInfo ? kTransTagSectors : kBulkTagSectors;
        for (UINT32 i = 0; i < pool->NumBuffers; ++i) {
            writes.push_back({kJ1HeaderSize + pool->BufferStartOffset + i * pool->BufferSize, lba, sectors});
            lba += sectors;
        }
    }
    return writes;
}

UINT64 bytesOf(const std::vector<Write>& writes)
{
    UINT64 bytes = 0;
    for (const Write& w : writes) {
        bytes += w.sectors * kSector;
    }
    return bytes;
}

// The CAT manager loaded as on a new pack, LUN 0 made, the host LBA cache
// over it, and the kernel's J1 pools with every buffer's data written.
bool loadJournal()
{
    if (!benchpack::loadCatWithLunZero(kLunMaxLba) || !j1harness::startKernelJournal()) {
        return false;
    }
    for (const Write& w : writesOfThePools()) {
        DataWindow window(w.sectors * kSector, 0, w.sectors * kSector);
        (void)window.PatternFill(static_cast<unsigned long>(w.lba)); // the window holds itself: cannot fail
        DataBuffer buffer{static_cast<UINT32>(w.sectors * kSector), j1Base() + w.startOffset};
        (void)window.Read(buffer); // the same length: cannot fail
    }
    return true;
}

StatusCode flushDisks()
{
    IOTracker iot(IOTracker::WRITE);
    return DiskPackManager::GetInstance()->flushDisks(iot);
}

// Each write as a host write of the CAT's write path from a store over its
// buffer, then the disks' write caches flushed.
bool writeThroughCat(const std::vector<Write>& writes)
{
    for (const Write& w : writes) {
        ClientRequest request(IOTracker::WRITE);
        request.lun = kLun;
        request.lba = w.lba;
        request.length = w.sectors;
        request.flags = ClientRequest::WRITER;
        request.writeStore = new DataStore(j1Base() + w.startOffset, w.sectors * kSector, DataStore::Normal);
        if (catm().LockAndWriteData(request).failed()) {
            return false;
        }
    }
    return flushDisks().ok();
}

bool ready(benchmark::State& state)
{
    // The LUN's clusters are made by a first pass: both sides overwrite
    // them in place.
    return benchpack::readyLaidAsNew(state, benchpack::clusterPack(kPackDisks), loadJournal,
                                     "the CAT or the journal could not be loaded",
                                     [] { return writeThroughCat(writesOfThePools()); });
}

DiskPackId packId()
{
    IOTracker iot(IOTracker::READ);
    return DiskPackManager::GetInstance()->getDiskPackId(iot);
}

// The partition as a power cut leaves it: every write's tag PENDING, in
// the order of the table, owned by the loaded pack.
void* layTags(const std::vector<Write>& writes)
{
    auto* header = static_cast<J1ReplayHeader*>(nvram::GetInstance()->GetBuffer(nvram::J1PARTITIONID));
    std::memset(header, 0, kTagCacheBytes);
    auto* tags = reinterpret_cast<J1ReplayTag*>(header + 1);
    for (size_t i = 0; i < writes.size(); ++i) {
        J1ReplayTag& tag = tags[i];
        tag.setLba(writes[i].lba);
        tag.LUN = kLun;
        tag.startOffset = writes[i].startOffset;
        tag.len = writes[i].sectors;
        tag.order = static_cast<UINT32>(i + 1);
        tag.numBufs = 1;
        tag.state = J1ReplayTag::PENDING;
    }
    header->setOwner(packId());
    header->numTags = 4166;
    header->magic = J1_REPLAY_MAGIC;
    return header;
}

void BM_J1ReplayLoad(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    const std::vector<Write> writes = writesOfThePools();
    for (auto _ : state) {
        state.PauseTiming();
        void* partition = nullptr;
        benchpack::onProcessThread([&] { partition = layTags(writes); });
        J1Replay* cache = new J1Replay(flushDisks); // the replay happens once per cache
        (void)cache->Initialize(partition);         // always Success
        state.ResumeTiming();
        benchpack::onProcessThread(
            [&] { cache->replay(partition, kTagCacheBytes, j1harness::j1RegionSize(), packId(), j1Base()); });
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytesOf(writes)) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_J1ReplayLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The same writes as host writes of the CAT's write path, then the flush.
void BM_J1ReplayLoad_Baseline(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    const std::vector<Write> writes = writesOfThePools();
    for (auto _ : state) {
        bool written = false;
        benchpack::onProcessThread([&] { written = writeThroughCat(writes); });
        if (!written) {
            state.SkipWithError("a write failed");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * bytesOf(writes)) / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_J1ReplayLoad_Baseline)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

[[maybe_unused]] const bool kReplayTarget = benchratio::setTarget(
    "BM_J1ReplayLoad", benchratio::withinTimes(1.2, "CATManager::LockAndWriteData of the same writes"));

} // namespace
