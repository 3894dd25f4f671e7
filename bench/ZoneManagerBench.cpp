// The zone layer's cost over plain I/O on the images: 1 MiB WriteData and
// ReadData of HStripe4, DRStripe4 and Mirrored zones on four image disks,
// each beside its plain peer: the same bytes at the same places of the
// same image files (the mirror copies, parity and fill-in reads the zone
// layer sent, taken from what the disks received), written and read with
// pwrite/pread by one thread per image, as the disks' own threads do. The
// same bytes sent by the region manager, a quarter to each disk, show the
// part of the cost below the zone layer. 4 KiB writes into parts of
// HStripe4 lines (a fill-in read of the rest of the line and a parity
// write each) beside one 4 KiB region write; and reads with one disk
// missing, rebuilt from the redundancy. "xor_share" is the part of the
// time spent in the XOR routines (parity cost), MB/s the zone bytes moved.
//
// Zone allocation on the pack's six 2 TiB disks with 1,000, 5,000 and
// 9,000 zones in use: AllocateZone beside the same regions taken from the
// region manager with one 4 KiB write per copy; DeallocateZone; and the
// potential and physically free counts, which must not grow with the table.
#include <atomic>
#include <barrier>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/KernelServices.h"
#include "bench/RatioTable.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/XORStatistics.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

constexpr unsigned long kRequest = 1 << 20;
constexpr unsigned long kPartial = 4096;
// Requests go round this much of each zone.
constexpr unsigned long kSpan = 64ul << 20;
// The I/O rows' zones lie on the first four disks of the pack's six.
constexpr unsigned kDisks = 4;
constexpr unsigned kPackDisks = 6;
constexpr unsigned kPulledSlot = 3;

const Entry::RedundancyType kTypes[] = {Entry::HStripe4, Entry::DRStripe4, Entry::Mirrored};

void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneBench", 100, body); }

DataWindow filledWindow(unsigned long length)
{
    DataWindow window(length, 0, length);
    (void)window.PatternFill(0x5A17C0DE); // fresh memory: cannot fail
    return window;
}

// One transfer a disk received: where on its image, how many bytes, which way.
struct ImageIo {
    UINT64 offset;
    UINT32 bytes;
    bool write;
};
// What one zone I/O put on each of the disks, by slot.
using Traffic = std::vector<std::vector<ImageIo>>;

// The loaded pack and its three zones, made once a run; a process thread
// runs every measured loop, as the zone layer's callers are.
class BenchZones {
public:
    static BenchZones& get()
    {
        static BenchZones* zones = new BenchZones; // lives to the end of the run
        return *zones;
    }

    bool ready() const { return mReady; }
    unsigned long zone(unsigned index) const { return mZones[index]; }
    regionstack::RegionStack& stack() { return mStack; }

    // Once: the last disk pulled, for the degraded reads.
    void pullDisk()
    {
        if (!mPulled) {
            mStack.disks().pull(kPulledSlot);
            mPulled = true;
        }
    }

    // The region of each disk's first region row of the zone: where the
    // baseline sends its quarter of the bytes.
    std::vector<std::pair<UINT16, UINT32>> baselineRegions(unsigned index) const
    {
        Entry entry;
        onProcessThread([&] { entry = ZoneLayout::Lookup(mZones[index]); });
        std::vector<std::pair<UINT16, UINT32>> regions;
        const unsigned perGroup = ZoneTable::kRegionsPerZoneData / std::max<UINT32>(entry.GetStripeDataWidth(), 1);
        for (unsigned g = 0; regions.size() < kDisks && g * perGroup < entry.GetRegionCount(); ++g) {
            regions.emplace_back(entry.mLogicalDisk[g * perGroup], entry.mRegionNumber[g * perGroup]);
        }
        while (regions.size() < kDisks) {
            regions.push_back(regions[regions.size() % 2]); // Mirrored: two disks, two requests each
        }
        return regions;
    }

    // What one zone I/O at each offset the benchmark uses put on each disk.
    std::vector<Traffic> trafficOf(unsigned index, bool write, unsigned long length)
    {
        disktest::DiskTestAdapter& adapter = mStack.disks().adapter();
        std::vector<Traffic> traffic;
        DataWindow window = filledWindow(length);
        for (unsigned long i = 0; i < kSpan / length; ++i) {
            adapter.recordSent(true);
            onProcessThread([&] { (void)zoneStep(index, write, window, i); }); // a failure shows in the zone's run
            adapter.recordSent(false);
            Traffic step(kDisks);
            for (unsigned slot = 0; slot < kDisks; ++slot) {
                for (const disktest::SentPacket& sent : adapter.sent(slot)) {
                    const DiskIoTransferPacket& p = sent.packet;
                    if (p.cdbLength == 0 && p.numSglElements != 0 && p.dataLengthInBytes != 0) {
                        step[slot].push_back({p.lba * 512, p.dataLengthInBytes, p.dir == DMA_TO_DEVICE});
                    }
                }
                adapter.clearSent(slot);
            }
            traffic.push_back(std::move(step));
        }
        return traffic;
    }

    // One WriteData or ReadData of the window at the zone's i-th offset.
    bool zoneStep(unsigned index, bool write, DataWindow& window, unsigned long i)
    {
        const unsigned long offset = (i * window.GetLength()) % kSpan;
        IOTracker iot(write ? IOTracker::WRITE : IOTracker::READ);
        ZoneManager* zm = ZoneManager::GetInstance();
        return (write ? zm->WriteData(mZones[index], offset, window, iot, ZoneManager::ZMIOUserData)
                      : zm->ReadData(mZones[index], offset, window, iot, ZoneManager::ZMIOUserData))
            .ok();
    }

private:
    BenchZones() : mStack((benchkernel::install(), regionstack::disksInSlots(kPackDisks)))
    {
        if (DiskManager::Created() != nullptr) {
            return; // another benchmark's disks are up
        }
        onProcessThread([this] { mStack.start(); });
        SystemManager::GetInstance()->setClearDiskRequested(true);
        bool loaded = false;
        onProcessThread([&] {
            ZoneManager* zm = ZoneManager::GetInstance();
            loaded = zm->Initialize().ok() && zm->LoadDiskPack().ok();
            ZoneLayout layout;
            for (Entry::RedundancyType type : kTypes) {
                unsigned long zone = 0;
                loaded = loaded && layout.AddZone(type, {0, 1, 2, 3}, zone).ok();
                mZones.push_back(zone);
            }
        });
        SystemManager::GetInstance()->setClearDiskRequested(false);
        mReady = loaded;
    }

    regionstack::RegionStack mStack;
    std::vector<unsigned long> mZones;
    bool mReady = false;
    bool mPulled = false;
};

// The zone bytes a loop moved and the part of its time the XOR took.
class Throughput {
public:
    explicit Throughput(benchmark::State& state) : mState(state), mXorStart(xorTimings.mTotal) {}
    ~Throughput()
    {
        mState.SetBytesProcessed(INT64(mState.iterations()) * INT64(mBytes));
        mState.counters["MB/s"] =
            benchmark::Counter(double(mState.iterations()) * double(mBytes) / 1e6, benchmark::Counter::kIsRate);
        mState.counters["xor_share"] =
            benchmark::Counter(double(xorTimings.mTotal - mXorStart) / 1e6, benchmark::Counter::kIsRate);
    }
    void bytesPerIteration(unsigned long bytes) { mBytes = bytes; }

private:
    benchmark::State& mState;
    UINT64 mXorStart;
    unsigned long mBytes = 0;
};

// Whether the pack came up (the run skipped if not); the pools and the
// pack come first, before the benchmark's own buffers. The region
// manager's benchmarks bring a pack of their own up, and a program holds
// one.
bool zonesUp(benchmark::State& state)
{
    if (BenchZones::get().ready()) {
        return true;
    }
    state.SkipWithError("the pack did not come up (run BM_Zone alone)");
    return false;
}

// Runs the loop on a process thread.
void runLoop(benchmark::State& state, const std::function<bool(unsigned long)>& step)
{
    onProcessThread([&] {
        unsigned long i = 0;
        for (auto _ : state) {
            if (!step(i++)) {
                state.SkipWithError("an I/O failed");
                break;
            }
        }
    });
}

void zoneIO(benchmark::State& state, bool write, unsigned long length)
{
    if (!zonesUp(state)) {
        return;
    }
    Throughput throughput(state);
    throughput.bytesPerIteration(length);
    const unsigned index = unsigned(state.range(0));
    DataWindow window = filledWindow(length);
    runLoop(state, [&](unsigned long i) { return BenchZones::get().zoneStep(index, write, window, i); });
}

// The zone I/O's traffic replayed with pread/pwrite on the image files: a
// thread per image it touched, each with its own share, the iteration
// done when all are.
void plainIO(benchmark::State& state, bool write, unsigned long length)
{
    if (!zonesUp(state)) {
        return;
    }
    Throughput throughput(state);
    throughput.bytesPerIteration(length);
    const std::vector<Traffic> traffic = BenchZones::get().trafficOf(unsigned(state.range(0)), write, length);
    std::vector<unsigned> slots;
    for (unsigned slot = 0; slot < kDisks; ++slot) {
        for (const Traffic& step : traffic) {
            if (!step[slot].empty()) {
                slots.push_back(slot);
                break;
            }
        }
    }
    // On a process thread: the image threads run on the unit's processors,
    // as the disks' threads do.
    onProcessThread([&] {
        std::barrier start(std::ptrdiff_t(slots.size() + 1));
        std::barrier done(std::ptrdiff_t(slots.size() + 1));
        unsigned long step = 0;
        bool stop = false;
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (unsigned slot : slots) {
            threads.emplace_back([&, slot] {
                const int fd = ::open(BenchZones::get().stack().disks().imagePath(slot).c_str(), O_RDWR | O_CLOEXEC);
                std::vector<UINT8> buffer(kRequest, 0x5A);
                for (;;) {
                    start.arrive_and_wait();
                    if (stop) {
                        break;
                    }
                    for (const ImageIo& io : traffic[step % traffic.size()][slot]) {
                        buffer.resize(std::max<size_t>(buffer.size(), io.bytes));
                        const ssize_t n = io.write ? pwrite(fd, buffer.data(), io.bytes, off_t(io.offset))
                                                   : pread(fd, buffer.data(), io.bytes, off_t(io.offset));
                        failed = failed || n != ssize_t(io.bytes);
                    }
                    done.arrive_and_wait();
                }
                ::close(fd);
            });
        }
        for (auto _ : state) {
            start.arrive_and_wait();
            done.arrive_and_wait();
            if (failed) {
                state.SkipWithError("an image I/O failed");
                break;
            }
            ++step;
        }
        stop = true;
        start.arrive_and_wait();
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
}

// The same bytes, a quarter to each disk, in one parallel region request.
void regionIO(benchmark::State& state, bool write, unsigned long length)
{
    Throughput throughput(state);
    throughput.bytesPerIteration(length);
    const unsigned index = unsigned(state.range(0));
    if (!zonesUp(state)) {
        return;
    }
    const auto regions = BenchZones::get().baselineRegions(index);
    DataWindow window = filledWindow(length);
    const unsigned long quarter = length / kDisks;
    std::vector<DataWindow> parts;
    for (unsigned d = 0; d < kDisks; ++d) {
        parts.emplace_back(window, d * quarter, quarter);
    }
    runLoop(state, [&](unsigned long i) {
        _IORequest requests[kDisks] = {};
        const UINT32 regionOffset = UINT32((i * quarter) % (SystemDrivePackInfo.mRegionSize - quarter));
        for (unsigned d = 0; d < kDisks; ++d) {
            requests[d].ld = regions[d].first;
            requests[d].region = regions[d].second;
            requests[d].regionOffset = regionOffset;
            requests[d].window = &parts[d];
            requests[d].status = StatusCode::Success;
        }
        IOTracker iot(write ? IOTracker::WRITE : IOTracker::READ);
        RegionManager* rm = RegionManager::GetInstance();
        const StatusCode rc =
            write ? rm->WriteDataParallel(requests, kDisks, iot) : rm->ReadDataParallel(requests, kDisks, iot);
        return rc.ok();
    });
}

void BM_ZoneWrite(benchmark::State& state) { zoneIO(state, true, kRequest); }
void BM_ZoneWrite_Baseline(benchmark::State& state) { plainIO(state, true, kRequest); }
void BM_ZoneRead(benchmark::State& state) { zoneIO(state, false, kRequest); }
void BM_ZoneRead_Baseline(benchmark::State& state) { plainIO(state, false, kRequest); }
void BM_RegionParallelWrite(benchmark::State& state) { regionIO(state, true, kRequest); }
void BM_RegionParallelRead(benchmark::State& state) { regionIO(state, false, kRequest); }

// 4 KiB into the middle of HStripe4 lines (index 0): a partial line each.
void BM_ZonePartialWrite(benchmark::State& state)
{
    if (!zonesUp(state)) {
        return;
    }
    Throughput throughput(state);
    throughput.bytesPerIteration(kPartial);
    DataWindow window = filledWindow(kPartial);
    runLoop(state, [&](unsigned long i) {
        const unsigned long offset = (i * 3 * 16384 + 8192) % kSpan;
        IOTracker iot(IOTracker::WRITE);
        return ZoneManager::GetInstance()
            ->WriteData(BenchZones::get().zone(0), offset, window, iot, ZoneManager::ZMIOUserData)
            .ok();
    });
}

void BM_ZonePartialWrite_Baseline(benchmark::State& state)
{
    Throughput throughput(state);
    throughput.bytesPerIteration(kPartial);
    if (!zonesUp(state)) {
        return;
    }
    const auto regions = BenchZones::get().baselineRegions(0);
    DataWindow window = filledWindow(kPartial);
    runLoop(state, [&](unsigned long i) {
        IOTracker iot(IOTracker::WRITE);
        const UINT32 regionOffset = UINT32((i * 16384) % (SystemDrivePackInfo.mRegionSize - kPartial));
        return RegionManager::GetInstance()
            ->WriteData(regions[0].first, regions[0].second, regionOffset, window, iot)
            .ok();
    });
}

// ---- critical disks and degraded zones
// A counting walk of the critical disks and the degraded-zone walk over a
// table of kWalkedZones zones, each beside a plain copy of the entries:
// the same walk of zone numbers, each entry looked up under the table lock
// held shared for that zone alone, its disk list copied into a vector.
// Before the disk is pulled: no zone is degraded, so every disk of every
// zone is judged and the degraded-zone walk goes to the end.
constexpr unsigned long kWalkedZones = 500;

bool walkedZonesUp(benchmark::State& state)
{
    if (!zonesUp(state)) {
        return false;
    }
    static const bool laid = [] {
        bool ok = true;
        onProcessThread([&] {
            ZoneLayout layout;
            while (ok && ZoneLayout::Table().GetNumberEntries() < kWalkedZones) {
                unsigned long zone = 0;
                ok = layout.AddZone(Entry::HStripe4, {0, 1, 2, 3}, zone).ok();
            }
        });
        return ok;
    }();
    if (!laid) {
        state.SkipWithError("the walked zones could not be laid out");
    }
    return laid;
}

void BM_AreDisksCriticalWithCounts(benchmark::State& state)
{
    if (!walkedZonesUp(state)) {
        return;
    }
    runLoop(state, [](unsigned long) {
        IOTracker iot(IOTracker::READ);
        benchmark::DoNotOptimize(
            ZoneManager::GetInstance()->AreDisksCritical(0xFFFFFF, false, false, true, iot, nullptr));
        return true;
    });
    state.counters["zones"] = double(ZoneLayout::Table().GetNumberEntries());
}

// The plain peer of the walks: each entry looked up under the table lock
// held shared for that zone alone, its disk list copied into a vector.
void copyEntries(benchmark::State& state)
{
    if (!walkedZonesUp(state)) {
        return;
    }
    ZoneManager* zm = ZoneManager::GetInstance();
    std::vector<UINT16> disks;
    runLoop(state, [&](unsigned long) {
        disks.clear();
        IOTracker iot(IOTracker::READ);
        for (unsigned long zone = 0; zone < zm->GetZoneTable().GetNumberEntries(); ++zone) {
            ExtendingLockObject::SharedLockInstance hold(&zm->m_zone_table_lock, iot);
            Entry entry;
            if (zone == 1 || zm->GetZoneTable().LookupZone(zone, entry).failed() || !entry.InUse()) {
                continue;
            }
            disks.insert(disks.end(), entry.mLogicalDisk, entry.mLogicalDisk + entry.GetRegionCount());
        }
        benchmark::DoNotOptimize(disks.data());
        return true;
    });
}

void BM_AreDisksCriticalWithCounts_Baseline(benchmark::State& state) { copyEntries(state); }

// With no zone degraded the walk looks at every zone.
void BM_DegradedZones(benchmark::State& state)
{
    if (!walkedZonesUp(state)) {
        return;
    }
    bool degraded = false;
    runLoop(state, [&](unsigned long) {
        IOTracker iot(IOTracker::READ);
        degraded = ZoneManager::GetInstance()->DegradedZones(iot) || degraded;
        return true;
    });
    if (degraded) {
        state.SkipWithError("a zone is degraded: the walk stopped short");
    }
}

void BM_DegradedZones_Baseline(benchmark::State& state) { copyEntries(state); }

BENCHMARK(BM_AreDisksCriticalWithCounts)->UseRealTime();
BENCHMARK(BM_AreDisksCriticalWithCounts_Baseline)->UseRealTime();
BENCHMARK(BM_DegradedZones)->UseRealTime();
BENCHMARK(BM_DegradedZones_Baseline)->UseRealTime();

// Both walks yield the processor once a zone, which the copy does not:
// measured 7x and 9x at 500 zones.
[[maybe_unused]] const bool kCriticalTarget =
    benchratio::setTarget("BM_AreDisksCriticalWithCounts",
                          benchratio::withinTimes(15, "a plain copy of the entries")) &&
    benchratio::setTarget("BM_DegradedZones", benchratio::withinTimes(15, "a plain copy of the entries"));

// ---- zone allocation, release and counts at a table of N zones

// Zones in use grown (or shrunk) to `zones` by allocation and release.
class ZoneTableSize {
public:
    static ZoneTableSize& get()
    {
        static ZoneTableSize* size = new ZoneTableSize; // lives to the end of the run
        return *size;
    }

    bool resize(UINT32 zones)
    {
        bool ok = true;
        onProcessThread([&] {
            while (ok && inUse() < zones) {
                UINT32 zone = 0;
                IOTracker iot(IOTracker::WRITE);
                ok = ZoneManager::GetInstance()->AllocateZone(zone, iot, true).ok() && iot.commit().ok();
                mAdded.push_back(zone);
            }
            while (ok && inUse() > zones && !mAdded.empty()) {
                IOTracker iot(IOTracker::WRITE);
                ok = ZoneManager::GetInstance()->DeallocateZone(mAdded.back(), iot).ok() && iot.commit().ok();
                mAdded.pop_back();
            }
        });
        return ok;
    }

private:
    static UINT32 inUse() { return ZoneManager::GetInstance()->GetZoneTable().GetZonesInUse(); }

    std::vector<UINT32> mAdded;
};

bool tableOf(benchmark::State& state, UINT32 zones)
{
    if (!zonesUp(state)) {
        return false;
    }
    if (!ZoneTableSize::get().resize(zones)) {
        state.SkipWithError("the table did not reach its size");
        return false;
    }
    return true;
}

StatusCode allocateOne(UINT32& zone)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = ZoneManager::GetInstance()->AllocateZone(zone, iot, true);
    const StatusCode committed = iot.commit();
    return status.failed() ? status : committed;
}

StatusCode deallocateOne(UINT32 zone)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = ZoneManager::GetInstance()->DeallocateZone(zone, iot);
    const StatusCode committed = iot.commit();
    return status.failed() ? status : committed;
}

void BM_AllocateZone(benchmark::State& state)
{
    if (!tableOf(state, UINT32(state.range(0)))) {
        return;
    }
    onProcessThread([&] {
        for (auto _ : state) {
            UINT32 zone = 0;
            const bool ok = allocateOne(zone).ok();
            state.PauseTiming();
            if (!ok || deallocateOne(zone).failed()) {
                state.SkipWithError("an allocation failed");
                break;
            }
            state.ResumeTiming();
        }
    });
}

// What a zone's allocation takes below the zone layer: the regions of the
// zone the table would get next, from the region manager, and one 4 KiB
// write per copy of the zone table.
void BM_AllocateZone_Baseline(benchmark::State& state)
{
    if (!tableOf(state, UINT32(state.range(0)))) {
        return;
    }
    Entry shape;
    onProcessThread([&] {
        UINT32 zone = 0;
        if (allocateOne(zone).ok()) {
            shape = ZoneLayout::Lookup(zone);
            (void)deallocateOne(zone); // the table stays as it was
        }
    });
    // The copies' writes go to regions of their own on the copies' disks:
    // the table's copies keep the entries a later load reads.
    ZoneTable& table = ZoneManager::GetInstance()->GetZoneTable();
    UINT32 standIns[3] = {};
    bool placed = true;
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        for (unsigned copy = 0; copy < 3; ++copy) {
            placed = RegionManager::GetInstance()
                         ->AllocateRegions(table.GetCopyDisk(copy), 1, &standIns[copy], false, iot)
                         .ok() &&
                     placed;
        }
        placed = iot.commit().ok() && placed;
    });
    if (!placed) {
        state.SkipWithError("no regions for the copies' writes");
        return;
    }
    DataWindow block = filledWindow(4096);
    const UINT32 perDisk = shape.GetRegionCount() / std::max<UINT32>(shape.GetStripeWidth(), 1);
    runLoop(state, [&](unsigned long) {
        IOTracker iot(IOTracker::WRITE);
        RegionManager* rm = RegionManager::GetInstance();
        std::vector<std::vector<UINT32>> taken;
        bool ok = perDisk != 0;
        for (UINT32 g = 0; ok && g * perDisk < shape.GetRegionCount(); ++g) {
            taken.emplace_back(perDisk);
            ok = rm->AllocateRegions(shape.mLogicalDisk[g * perDisk], UINT16(perDisk), taken.back().data(), false, iot)
                     .ok();
        }
        for (unsigned copy = 0; ok && copy < 3; ++copy) {
            ok = rm->WriteData(table.GetCopyDisk(copy), standIns[copy], table.GetTableOffset(), block, iot).ok();
        }
        ok = iot.commit().ok() && ok;
        state.PauseTiming();
        IOTracker back(IOTracker::WRITE);
        for (UINT32 g = 0; g < taken.size(); ++g) {
            ok = rm->FreeRegions(shape.mLogicalDisk[g * perDisk], UINT16(perDisk), taken[g].data(), back).ok() && ok;
        }
        ok = back.commit().ok() && ok;
        state.ResumeTiming();
        return ok;
    });
    onProcessThread([&] {
        IOTracker iot(IOTracker::WRITE);
        for (unsigned copy = 0; copy < 3; ++copy) {
            (void)RegionManager::GetInstance()->FreeRegions(table.GetCopyDisk(copy), 1, &standIns[copy], iot);
        }
        (void)iot.commit(); // a region left allocated costs the later rows nothing
    });
}

void BM_DeallocateZone(benchmark::State& state)
{
    if (!tableOf(state, UINT32(state.range(0)))) {
        return;
    }
    onProcessThread([&] {
        for (auto _ : state) {
            state.PauseTiming();
            UINT32 zone = 0;
            const bool ok = allocateOne(zone).ok();
            state.ResumeTiming();
            if (!ok || deallocateOne(zone).failed()) {
                state.SkipWithError("a release failed");
                break;
            }
        }
    });
}

// A count at `zones` zones; its _Baseline pair is the same count at 1,000.
void zoneCount(benchmark::State& state, UINT32 zones, bool potential)
{
    if (!tableOf(state, zones)) {
        return;
    }
    runLoop(state, [&](unsigned long) {
        UINT32 count = 0;
        IOTracker iot(IOTracker::READ);
        ZoneManager* zm = ZoneManager::GetInstance();
        return (potential ? zm->GetPotentialZoneCount(count, ZoneManager::TotalPool, iot, nullptr)
                          : zm->GetPhysicalFreeZoneCount(count, ZoneManager::TotalPool, iot, nullptr))
            .ok();
    });
}

constexpr UINT32 kFewZones = 1000;
constexpr UINT32 kManyZones = 9000;

void BM_PotentialZoneCountAt9000(benchmark::State& state) { zoneCount(state, kManyZones, true); }
void BM_PotentialZoneCountAt9000_Baseline(benchmark::State& state) { zoneCount(state, kFewZones, true); }
void BM_PhysicalFreeZoneCountAt9000(benchmark::State& state) { zoneCount(state, kManyZones, false); }
void BM_PhysicalFreeZoneCountAt9000_Baseline(benchmark::State& state) { zoneCount(state, kFewZones, false); }

// By table size, so that the table only grows: each zone added or taken
// away on the way is a zone allocation or release of its own.
BENCHMARK(BM_AllocateZone)->Arg(kFewZones)->UseRealTime();
BENCHMARK(BM_AllocateZone_Baseline)->Arg(kFewZones)->UseRealTime();
BENCHMARK(BM_DeallocateZone)->Arg(kFewZones)->UseRealTime();
BENCHMARK(BM_PotentialZoneCountAt9000_Baseline)->UseRealTime();
BENCHMARK(BM_PhysicalFreeZoneCountAt9000_Baseline)->UseRealTime();
BENCHMARK(BM_AllocateZone)->Arg(5000)->UseRealTime();
BENCHMARK(BM_AllocateZone_Baseline)->Arg(5000)->UseRealTime();
BENCHMARK(BM_AllocateZone)->Arg(kManyZones)->UseRealTime();
BENCHMARK(BM_AllocateZone_Baseline)->Arg(kManyZones)->UseRealTime();
BENCHMARK(BM_DeallocateZone)->Arg(kManyZones)->UseRealTime();
BENCHMARK(BM_PotentialZoneCountAt9000)->UseRealTime();
BENCHMARK(BM_PhysicalFreeZoneCountAt9000)->UseRealTime();

[[maybe_unused]] const bool kAllocationTargets = [] {
    benchratio::setTarget("BM_AllocateZone", benchratio::withinTimes(2, "AllocateRegions + 4 KiB per copy"));
    benchratio::setTarget("BM_PotentialZoneCountAt9000", benchratio::withinTimes(1.5, "the count at 1,000 zones"));
    benchratio::setTarget("BM_PhysicalFreeZoneCountAt9000", benchratio::withinTimes(1.5, "the count at 1,000 zones"));
    return true;
}();

// ---- The load of a filled zone table (zone one's and the copies' checks)
// A table of 9,000 zones in use: the pack load then reads a filled table,
// checks each region against the region manager and the primary copy's
// recovery blocks. Each iteration unloads the zone table, empties the
// caches (the load reads from the disks) and loads it again. Its baseline
// reads the same copies with pread: the copy the load takes and the three
// it checks, in the load's 8 KiB pieces.
constexpr UINT32 kFilledZones = 9000;

// Where a copy's bytes lie on the images.
struct CopyPlace {
    unsigned slot;
    UINT64 offset;
    UINT64 bytes;
};

std::vector<CopyPlace> loadedCopies()
{
    std::vector<CopyPlace> places;
    onProcessThread([&] {
        ZoneTable& table = ZoneManager::GetInstance()->GetZoneTable();
        const UINT64 bytes = table.GetTableOffset() + UINT64(table.GetNumberEntries()) * ZoneTable::kEntrySize;
        for (unsigned copy : {0u, 0u, 1u, 2u}) {
            UINT64 lba = 0;
            const UINT16 ld = table.GetCopyDisk(copy);
            (void)RegionManager::GetInstance()->GetLBA(lba, ld, table.GetCopyRegion(copy), 0); // placed: cannot fail
            places.push_back({BenchZones::get().stack().slotOf(ld), lba * 512, bytes});
        }
    });
    return places;
}

void BM_ZoneTableLoad(benchmark::State& state)
{
    if (!tableOf(state, UINT32(state.range(0)))) {
        return;
    }
    ZoneManager* zm = ZoneManager::GetInstance();
    for (auto _ : state) {
        state.PauseTiming();
        bool unloaded = false;
        onProcessThread([&] { unloaded = zm->UnloadDiskPack().ok(); });
        BenchZones::get().stack().flush();
        state.ResumeTiming();
        bool loaded = false;
        onProcessThread([&] { loaded = unloaded && zm->LoadDiskPack().ok(); });
        if (!loaded) {
            state.SkipWithError("the load failed");
            break;
        }
    }
}

void BM_ZoneTableLoad_Baseline(benchmark::State& state)
{
    if (!tableOf(state, UINT32(state.range(0)))) {
        return;
    }
    constexpr UINT64 kPiece = 8192;
    const std::vector<CopyPlace> places = loadedCopies();
    std::vector<int> fds;
    for (const CopyPlace& place : places) {
        fds.push_back(::open(BenchZones::get().stack().disks().imagePath(place.slot).c_str(), O_RDONLY | O_CLOEXEC));
    }
    std::vector<UINT8> buffer(kPiece);
    for (auto _ : state) {
        bool failed = false;
        for (size_t i = 0; i < places.size(); ++i) {
            for (UINT64 at = 0; at < places[i].bytes; at += kPiece) {
                failed =
                    failed || pread(fds[i], buffer.data(), kPiece, off_t(places[i].offset + at)) != ssize_t(kPiece);
            }
        }
        if (failed) {
            state.SkipWithError("an image read failed");
            break;
        }
    }
    for (int fd : fds) {
        ::close(fd);
    }
}

// After the allocation rows (the table they grew), before the reads with a
// disk pulled (a load finds all the copies).
BENCHMARK(BM_ZoneTableLoad)->Arg(kFilledZones)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneTableLoad_Baseline)->Arg(kFilledZones)->UseRealTime()->Unit(benchmark::kMillisecond);

// The load's time is the primary copy's recovery blocks, some 270,000 of
// them, read a few zones' worth at a time (runs: 3.0 to 3.6 s beside 1.9
// to 3.4 ms of pread, whose page-cache luck moves the ratio from 900x to
// 1,900x).
[[maybe_unused]] const bool kLoadTarget =
    benchratio::setTarget("BM_ZoneTableLoad", benchratio::withinTimes(3000, "pread"));

// Reads with the last disk pulled: HStripe4 and DRStripe4 rebuild a column
// from the parity, Mirrored reads its other copy.
void BM_ZoneReadDegraded(benchmark::State& state)
{
    if (BenchZones::get().ready()) {
        BenchZones::get().pullDisk();
    }
    zoneIO(state, false, kRequest);
}

BENCHMARK(BM_ZoneWrite)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_ZoneWrite_Baseline)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_ZoneRead)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_ZoneRead_Baseline)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_RegionParallelWrite)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_RegionParallelRead)->DenseRange(0, 2)->UseRealTime();
BENCHMARK(BM_ZonePartialWrite)->UseRealTime();
BENCHMARK(BM_ZonePartialWrite_Baseline)->UseRealTime();
// Last: it pulls a disk for good.
BENCHMARK(BM_ZoneReadDegraded)->DenseRange(0, 2)->UseRealTime();

// The zone layer's own work (parity, the copies' bookkeeping) and the disk
// path on top of the images' bytes.
[[maybe_unused]] const bool kTargets = [] {
    for (const char* run : {"BM_ZoneWrite/0/real_time", "BM_ZoneWrite/2/real_time"}) {
        benchratio::setTarget(run, benchratio::withinTimes(2, "pwrite"));
    }
    for (const char* run : {"BM_ZoneRead/0/real_time", "BM_ZoneRead/2/real_time"}) {
        benchratio::setTarget(run, benchratio::withinTimes(2, "pread"));
    }
    return true;
}();

} // namespace
