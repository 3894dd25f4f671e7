// Pack discovery on 4 and 6 disks of a pack over the kernel's disk path,
// the disk-LBA cache's set of each slot emptied first, as the start does
// (outside the timing: emptying a set pauses a tick every 20 ranges, which
// is the cache's own pacing, not reading). BM_DiscoverDisRanges is the
// reading as discovery does it: every disk's three 128-sector DIS ranges
// read into the cache together, then each range read whole through the
// cache and checked sector by sector, and the copies settled, without the
// fast-disk check.
// BM_DiscoverAllDisRecords is the whole discovery, whose fast-disk check
// adds each disk's seek test (a clock tick and ten reads). Beside both,
// pread of the same sectors from the same sparse image files, one read per
// range.
//
// The pack is the region tests' stack on six 2 TiB sparse disks, formed by
// the manager's own start; a program of its own, as a disk manager already
// up cannot take it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

#include "bench/RatioTable.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/PackStartSystem.h"
#include "kernel/board/boardKernelInfo.h"
#include "tests/support/RegionStack.h"

namespace {

constexpr unsigned kDisks = 6;
constexpr UINT32 kRangeBytes = DIS::kDisRangeSectors * 512;

class BenchPack {
public:
    static BenchPack& get()
    {
        static BenchPack* pack = new BenchPack; // lives to the end of the run
        return *pack;
    }

    bool ready() const { return mReady; }
    regionstack::RegionStack& stack() { return *mStack; }

private:
    BenchPack()
    {
        if (DiskManager::Created() != nullptr) {
            return; // another benchmark's disks are up
        }
        // The kernel's board entries, which its start makes: without them
        // each disk's slot-type read fails and says so on the console. The
        // board's sixth bay is its mSATA cache slot, which takes a
        // solid-state disk.
        if (koInit() != OK) {
            return;
        }
        std::vector<regionstack::Disk> disks = regionstack::disksInSlots(kDisks);
        disks[kDisks - 1].solidState = true;
        mStack = std::make_unique<regionstack::RegionStack>(disks);
        mStack->start();
        mReady = DiskPackManager::GetInstance()->diskPackLoaded();
    }

    std::unique_ptr<regionstack::RegionStack> mStack;
    bool mReady = false;
};

// The ready disks of the first `count` slots.
DiskPackManager::DiskMap firstDisks(unsigned count)
{
    DiskPackManager::DiskMap disks = DiskManager::GetInstance()->GetDiskWWNMap();
    std::erase_if(disks, [count](const auto& disk) { return disk.first >= count; });
    return disks;
}

// Empties the disks' sets in the cache, outside the timing.
void emptyCacheSets(benchmark::State& state, const DiskPackManager::DiskMap& disks)
{
    state.PauseTiming();
    for (const auto& disk : disks) {
        packStartSystem().clearDiskLbaSet(disk.first);
    }
    state.ResumeTiming();
}

// Times `pass` (what it found) over the first state.range(0) disks on a
// thread of the process, their cache sets emptied before each pass; skips
// with `wrong` unless the last pass found `expected` (0: every disk).
void timeDiscovery(benchmark::State& state,
                   const std::function<size_t(DiskPackManager&, const DiskPackManager::DiskMap&)>& pass,
                   size_t expected, const char* wrong)
{
    if (!BenchPack::get().ready()) {
        state.SkipWithError("no pack on the stack's disks");
        return;
    }
    const DiskPackManager::DiskMap disks = firstDisks(unsigned(state.range(0)));
    size_t found = 0;
    regionstack::onProcessThread([&] {
        for (auto _ : state) {
            emptyCacheSets(state, disks);
            found = pass(*DiskPackManager::GetInstance(), disks);
        }
    });
    if (found != (expected == 0 ? disks.size() : expected)) {
        state.SkipWithError(wrong);
    }
}

void BM_DiscoverDisRanges(benchmark::State& state)
{
    const auto readRanges = [](DiskPackManager& pack, const DiskPackManager::DiskMap& disks) {
        std::vector<UINT16> slots;
        for (const auto& disk : disks) {
            slots.push_back(disk.first);
        }
        size_t found = 0;
        pack.discoverDisks(slots, false, [&found](UINT16, DIS* record, DIS::LogicalDiskContainer* container) {
            const std::unique_ptr<DIS> dis(record);
            if (dis == nullptr) {
                delete container; // without a record the container is the caller's
                return;
            }
            ++found;
        });
        return found;
    };
    timeDiscovery(state, readRanges, 0, "a disk held no record");
}

void BM_DiscoverAllDisRecords(benchmark::State& state)
{
    const auto discover = [](DiskPackManager& pack, const DiskPackManager::DiskMap& disks) {
        pack.discoverAllDisRecords(disks, false);
        const size_t candidates = pack.candidatePacks().size();
        pack.forgetDiscovery();
        return candidates;
    };
    timeDiscovery(state, discover, 1, "the disks did not form one candidate pack");
}

void preadRanges(benchmark::State& state)
{
    BenchPack& bench = BenchPack::get();
    if (!bench.ready()) {
        state.SkipWithError("no pack on the stack's disks");
        return;
    }
    struct Disk {
        int fd;
        DIS::LogicalDiskContainer places;
    };
    std::vector<Disk> disks;
    for (unsigned slot = 0; slot < unsigned(state.range(0)); ++slot) {
        Disk disk{open(bench.stack().disks().imagePath(slot).c_str(), O_RDONLY), {}};
        disk.places.PlaceDisRanges(DiskManager::GetInstance()->GetDriveCapacity(UINT16(slot)));
        disks.push_back(disk);
    }
    std::vector<UINT8> buffer(kRangeBytes);
    for (auto _ : state) {
        for (const Disk& disk : disks) {
            for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
                const UINT32 bytes = (disk.places.disLbaEnd[range] - disk.places.disLba[range]) * 512;
                if (pread(disk.fd, buffer.data(), bytes, off_t(disk.places.disLba[range]) * 512) != ssize_t(bytes)) {
                    state.SkipWithError("an image read failed");
                }
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    for (const Disk& disk : disks) {
        close(disk.fd);
    }
}

BENCHMARK(BM_DiscoverDisRanges)->Arg(4)->Arg(6)->UseRealTime();
BENCHMARK(preadRanges)->Name("BM_DiscoverDisRanges_Baseline")->Arg(4)->Arg(6)->UseRealTime();
BENCHMARK(BM_DiscoverAllDisRecords)->Arg(4)->Arg(6)->UseRealTime();
BENCHMARK(preadRanges)->Name("BM_DiscoverAllDisRecords_Baseline")->Arg(4)->Arg(6)->UseRealTime();

// The seek test is the whole discovery's own cost: only the reading has a target.
[[maybe_unused]] const bool kTarget =
    benchratio::setTarget("BM_DiscoverDisRanges", benchratio::withinTimes(3, "pread of the ranges"));

} // namespace
