// The hibernation save and restore of the J2 region to and from its file on
// the flash disk (staging copy and CRC included), against plain synchronous
// file writes and reads of the same bytes in the same chunks. The region
// holds data in every block (/0), or nothing, as the journals of a unit
// that has stored nothing (/1).
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>

#include "abi/sharedMemoryIds.h"
#include "bench/RatioTable.h"
#include "kernel/base/crc32.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/sysHwInit.h"
#include "kernel/services/hibernationHeader.h"
#include "kernel/services/hibernationRegions.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/board/pmuModel.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/ttyLib.h"

namespace {

constexpr const char* kRegionFile = "/bd0/J2";

[[maybe_unused]] const bool kSaveTarget =
    benchratio::setTarget("BM_HibernateSave", benchratio::atLeastPercent(80, "plain writes"));
[[maybe_unused]] const bool kRestoreTarget =
    benchratio::setTarget("BM_HibernateRestore", benchratio::atLeastPercent(80, "plain reads"));

int noClockCheck() { return 0; }

// The save asks the PMU for the battery's voltage as it goes: the PMU
// powered on the mains as the launcher leaves it, the serial line at its
// speed and the link's mutex as start-up leaves them.
void pmuLinkReady()
{
    static const bool ready = [] {
        vx::pmuModelMainsSet(true);
        vx::ttyLinesCreate();
        sysSerialPmuBaudSet();
        return pmuSemCreate() == 0;
    }();
    (void)ready;
}

// The J2 region where the kernel's start-up puts it, alone.
char* regionJ2()
{
    static char* start = [] {
        for (int i = 0; i < sharedMemoryRegionCount; ++i) {
            if (sharedMemoryRegionTable[i].id == SM_ID_J2) {
                (void)smCreateSharedMemoryRegions(&sharedMemoryRegionTable[i], 1, vx::kSharedRegionsTop);
            }
        }
        return reinterpret_cast<char*>(uintptr_t(smGetVirtAddr(SM_ID_J2)));
    }();
    return start;
}

UINT32 regionBytes() { return smGetSize(SM_ID_J2); }

// A header of J2 alone, dirty, over a region that holds data in every
// block or nothing; the region's start.
char* region(const benchmark::State& state)
{
    pmuLinkReady();
    char* start = regionJ2();
    memset(start, state.range(0) == 0 ? 'h' : 0, regionBytes());
    memset(&hibHdr, 0, sizeof(hibHdr));
    kernelCrc::generateCRC32LookupTable();
    hibRecordLay(kHibRegionJ2);
    hibHdr.regionInfo[kHibRegionJ2].isDirty = 1;
    return start;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(INT64(state.iterations()) * regionBytes()); }

void BM_HibernateSave(benchmark::State& state)
{
    if (region(state) == nullptr) {
        state.SkipWithError("no region");
        return;
    }
    for (auto _ : state) {
        hibHdr.regionInfo[kHibRegionJ2].isComplete = 0;
        if (bspHibernateRecordUpdate(noClockCheck) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    setBytes(state);
}
BENCHMARK(BM_HibernateSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HibernateSave_Baseline(benchmark::State& state)
{
    char* memory = region(state);
    for (auto _ : state) {
        (void)vx::remove(kRegionFile);
        int fd = vx::open(kRegionFile, O_RDWR | O_CREAT | O_SYNC, 0666);
        if (fd < 0) {
            state.SkipWithError("no file");
            break;
        }
        for (UINT32 at = 0; at < regionBytes(); at += kHibChunkSize) {
            if (vx::write(fd, memory + at, kHibChunkSize) != ssize_t(kHibChunkSize)) {
                state.SkipWithError("write failed");
            }
        }
        (void)vx::ioctl(fd, FIOSYNC, 0); // as the save syncs
        vx::close(fd);
    }
    setBytes(state);
}
BENCHMARK(BM_HibernateSave_Baseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HibernateRestore(benchmark::State& state)
{
    if (region(state) == nullptr || bspHibernateRecordUpdate(noClockCheck) != 0) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        hibCopyBack(kHibRegionJ2);
    }
    setBytes(state);
}
BENCHMARK(BM_HibernateRestore)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the file the save wrote.
void BM_HibernateRestore_Baseline(benchmark::State& state)
{
    char* memory = region(state);
    if (memory == nullptr || bspHibernateRecordUpdate(noClockCheck) != 0) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        int fd = vx::open(kRegionFile, O_RDONLY, 0);
        if (fd < 0) {
            state.SkipWithError("no file");
            break;
        }
        for (UINT32 at = 0; at < regionBytes(); at += kHibChunkSize) {
            if (vx::read(fd, memory + at, kHibChunkSize) != ssize_t(kHibChunkSize)) {
                state.SkipWithError("read failed");
            }
        }
        vx::close(fd);
    }
    (void)vx::remove(kRegionFile); // 100 MiB the bench's flash disk need not keep
    setBytes(state);
}
BENCHMARK(BM_HibernateRestore_Baseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
