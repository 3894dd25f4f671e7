// Disk I/O over the AHCI driver: IOPS and MB/s of 4 KiB random and 1 MiB
// sequential reads and writes through the adapter method table (packet,
// command issue, the HBA model, the interrupt and completion)
// on one to four disks at once, one task per disk, beside the same
// commands straight to the disk model. At the end, each disk's latency
// histogram from the disk interface's turn-time statistics.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "kernel/board/fastTickCounter.h"
#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciIntr.h"
#include "kernel/disk/AhciSataController/diskOxaAhciSetup.h"
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskTurnTime.h"
#include "platform/board/ahciHba.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/driveBays.h"
#include "platform/board/regBus.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/intLib.h"
#include "platform/vx/mmanLib.h"
#include "platform/vx/pciLib.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/vxBus.h"
#include "tests/support/TempStateFolder.h"

namespace {

constexpr unsigned kDisks = 4;
constexpr UINT32 kBase = 0x53000000;
constexpr int kVector = 122;
constexpr UINT64 kImageBytes = 1ull << 30;
constexpr UINT32 kSmallBytes = 4096;
constexpr UINT32 kLargeBytes = 1u << 20;
// Random 4 KiB commands fall in the first 256 MiB, sequential ones walk it.
constexpr UINT64 kSpanBytes = 256ull << 20;
// Port resets wait out COMRESET: the set-up runs under a faster clock.
constexpr double kSetUpClockScale = 20;
const int kBays[kDisks] = {0, 1, 2, 3};

// One controller with a port per disk, the driver registered and set up
// once for the whole program, as at boot.
class AhciRig {
public:
    static AhciRig& get()
    {
        static AhciRig* rig = new AhciRig; // the driver's tasks outlive every benchmark
        return *rig;
    }

    bool ready() const { return mCtrl != nullptr; }
    diskOxaAhciDrvCtrl* controller() const { return mCtrl; }

private:
    AhciRig()
    {
        const std::string root = teststate::makeTempFolder("ahcibench");
        vx::PlatformConfig config = vx::platformConfig();
        config.stateDir = root;
        vx::platformConfigSet(config);
        std::filesystem::create_directories(root + "/disks");
        for (int bay : kBays) {
            char name[64];
            snprintf(name, sizeof name, "%s/disks/slot%02d.img", root.c_str(), bay);
            int fd = ::open(name, O_RDWR | O_CREAT, 0644);
            (void)!ftruncate(fd, off_t(kImageBytes)); // a failure shows as failed commands
            ::close(fd);
            (void)vx::sataDiskMetaCreate(name, "rotating", kImageBytes);
        }
        vx::sysClkTimerStart();
        initFastTickCounter();
        vx::sataDisksReset();
        vx::driveBaysReset();
        vx::detail::vxbReset();
        vx::detail::pciHostBridgeSet({&scan, vx::read32, vx::write32});
        vx::AhciHbaConfig hba{"AHCI bench", kBase, kDisks, 0xF, 32, 3, false, kBays};
        vx::AhciHba* model = vx::ahciHbaCreate(hba);
        if (model == nullptr) {
            return;
        }
        vx::ahciHbaInterruptHook(model, [](bool asserted) { vx::intLevelSetHere(kVector, asserted ? TRUE : FALSE); });
        diskAdapterTable[0] = {&diskAhciMethodTable, nullptr};
        diskAdapterTotalCount = 1;
        for (unsigned d = 0; d < kDisks; ++d) {
            diskSlotTable[d] = {0, d, d, 0, nullptr};
        }
        diskSlotTotalCount = kDisks;
        deviceSlotTotalCount = kDisks;
        vx::clockScaleSet(kSetUpClockScale);
        vx::vxbInit();
        vx::vxbDevInit();
        vx::vxbDevConnect();
        diskOxaAhciStorageRegister();
        vx::clockScaleSet(1);
        auto* pCtrl = static_cast<diskOxaAhciDrvCtrl*>(diskAdapterTable[0].controllerDataPointer);
        for (unsigned d = 0; pCtrl != nullptr && d < kDisks; ++d) {
            if (pCtrl->drives[d].state != kAhciStateReady) {
                return;
            }
        }
        (void)diskTurnTimeReset();
        diskTurnTimeEnableAll(1);
        mCtrl = pCtrl;
    }

    static void scan()
    {
        vx::PciFunctionDesc desc{};
        desc.location = {1, 0, 0};
        desc.vendorId = 0x1B4B;
        desc.deviceId = 0x9120;
        desc.revisionId = 0x20;
        desc.classCode = 0x010601;
        desc.bars[5] = {vx::PciBarKind::Memory, kBase, 0x800};
        desc.intVector = kVector;
        (void)vx::pciFunctionAdd(desc);
    }

    diskOxaAhciDrvCtrl* mCtrl = nullptr;
};

// One disk's command buffer, mapped as the storage process maps its heap
// (the platform knows the mapping, so translating it asks the host nothing).
struct Buffer {
    explicit Buffer(UINT32 bytes)
        : data(static_cast<UINT8*>(
              vx::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
          size(bytes)
    {
        memset(data, 0x5A, bytes);
    }
    ~Buffer() { vx::munmap(data, size); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    UINT8* data;
    UINT32 size;
};

// The next LBA: random 4 KiB-aligned places, or in order.
struct Walk {
    bool random;
    UINT64 next = 0;
    UINT64 seed;
    UINT64 lba(UINT32 bytes)
    {
        const UINT64 places = kSpanBytes / bytes;
        UINT64 place = next;
        if (random) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            place = (seed >> 33) % places;
        } else {
            next = (next + 1) % places;
        }
        return place * (bytes / 512);
    }
};

bool ahciCommand(diskOxaAhciDrvCtrl* pCtrl, UINT32 disk, bool write, UINT64 lba, Buffer& buffer)
{
    DiskSglElement element{buffer.size / 512, buffer.data};
    DiskIoTransferPacket packet{};
    packet.slot = disk;
    packet.channel = disk;
    packet.dir = write ? DMA_TO_DEVICE : DMA_FROM_DEVICE;
    packet.command = write ? 0x35 : 0x25; // WRITE / READ DMA EXT
    packet.count = UINT16(buffer.size / 512);
    packet.lba = lba;
    packet.dataLengthInBytes = buffer.size;
    packet.numSglElements = 1;
    packet.sglList = &element;
    return diskAhciSendCommand(pCtrl, &packet, 0) == DISK_OK;
}

bool modelCommand(UINT32 disk, bool write, UINT64 lba, Buffer& buffer)
{
    vx::SataBuffer data{buffer.data, buffer.size};
    const UINT8 ata = write ? vx::kAtaWriteDmaExt : vx::kAtaReadDmaExt;
    vx::SataCommand c{{ata, 0, UINT16(buffer.size / 512), lba, 0x40}, &data, 1};
    vx::SataResult r{};
    return vx::sataDiskExecute(int(disk), c, &r) == OK && (r.status & vx::kAtaStatusErr) == 0 && !r.lost;
}

// Each benchmark thread drives the disk of its own index.
template <typename Issue>
void run(benchmark::State& state, UINT32 bytes, bool random, bool write, Issue issue)
{
    AhciRig& rig = AhciRig::get();
    if (!rig.ready()) {
        state.SkipWithError("the AHCI driver did not come up");
        return;
    }
    const UINT32 disk = UINT32(state.thread_index());
    Buffer buffer(bytes);
    Walk walk{random, 0, 0x9E3779B97F4A7C15ull + disk};
    benchstart::startTogether(state);
    for (auto _ : state) {
        if (!issue(rig.controller(), disk, write, walk.lba(bytes), buffer)) {
            state.SkipWithError("command failed");
            break;
        }
    }
    state.SetItemsProcessed(INT64(state.iterations()));
    state.SetBytesProcessed(INT64(state.iterations()) * bytes);
}

void viaAhci(benchmark::State& state, UINT32 bytes, bool random, bool write)
{
    run(state, bytes, random, write, ahciCommand);
}

void viaModel(benchmark::State& state, UINT32 bytes, bool random, bool write)
{
    run(state, bytes, random, write,
        [](diskOxaAhciDrvCtrl*, UINT32 disk, bool w, UINT64 lba, Buffer& b) { return modelCommand(disk, w, lba, b); });
}

void BM_AhciRandomRead4K(benchmark::State& s) { viaAhci(s, kSmallBytes, true, false); }
void BM_AhciRandomRead4K_Baseline(benchmark::State& s) { viaModel(s, kSmallBytes, true, false); }
void BM_AhciRandomWrite4K(benchmark::State& s) { viaAhci(s, kSmallBytes, true, true); }
void BM_AhciRandomWrite4K_Baseline(benchmark::State& s) { viaModel(s, kSmallBytes, true, true); }
void BM_AhciSequentialRead1M(benchmark::State& s) { viaAhci(s, kLargeBytes, false, false); }
void BM_AhciSequentialRead1M_Baseline(benchmark::State& s) { viaModel(s, kLargeBytes, false, false); }
void BM_AhciSequentialWrite1M(benchmark::State& s) { viaAhci(s, kLargeBytes, false, true); }
void BM_AhciSequentialWrite1M_Baseline(benchmark::State& s) { viaModel(s, kLargeBytes, false, true); }

// One to four disks at once, a task each: per-disk figures are the totals
// divided by the thread count.
void oneToFourDisks(benchmark::internal::Benchmark* b) { b->UseRealTime()->DenseThreadRange(1, kDisks); }

BENCHMARK(BM_AhciRandomRead4K)->Apply(oneToFourDisks);
BENCHMARK(BM_AhciRandomRead4K_Baseline)->Apply(oneToFourDisks);
BENCHMARK(BM_AhciRandomWrite4K)->Apply(oneToFourDisks);
BENCHMARK(BM_AhciRandomWrite4K_Baseline)->Apply(oneToFourDisks);
BENCHMARK(BM_AhciSequentialRead1M)->Apply(oneToFourDisks);
BENCHMARK(BM_AhciSequentialRead1M_Baseline)->Apply(oneToFourDisks);
BENCHMARK(BM_AhciSequentialWrite1M)->Apply(oneToFourDisks);
BENCHMARK(BM_AhciSequentialWrite1M_Baseline)->Apply(oneToFourDisks);

// The latency histogram of every disk the AHCI benchmarks ran on.
void BM_AhciLatencyHistogram(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(state.iterations());
    }
    if (AhciRig::get().ready()) {
        for (UINT32 disk = 0; disk < kDisks; ++disk) {
            showDiskTurnTime(disk);
        }
    }
}
BENCHMARK(BM_AhciLatencyHistogram)->Iterations(1);

// One command at a time on one disk: the driver's path (packet, FIS, PRDs,
// interrupt, wake-up) costs no more than a few disk-model commands.
[[maybe_unused]] const bool kRandomReadTarget = benchratio::setTarget(
    "BM_AhciRandomRead4K/real_time/threads:1", benchratio::withinTimes(3, "the disk model alone"));
[[maybe_unused]] const bool kRandomWriteTarget = benchratio::setTarget(
    "BM_AhciRandomWrite4K/real_time/threads:1", benchratio::withinTimes(3, "the disk model alone"));
// A 1 MiB transfer's copy dwarfs the driver's path, on one disk or four.
[[maybe_unused]] const bool kSequentialReadTarget =
    benchratio::setTarget("BM_AhciSequentialRead1M", benchratio::withinTimes(1.5, "the disk model alone"));
[[maybe_unused]] const bool kSequentialWriteTarget =
    benchratio::setTarget("BM_AhciSequentialWrite1M", benchratio::withinTimes(1.5, "the disk model alone"));

} // namespace
