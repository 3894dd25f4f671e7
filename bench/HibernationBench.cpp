// The hibernation save and restore of one 64 MiB region to and from its
// file on the flash disk (staging copy and CRC included), against plain
// synchronous file writes and reads of the same bytes in the same chunks.
#include <benchmark/benchmark.h>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "bench/RatioTable.h"
#include "kernel/board/pmuLink.h"
#include "kernel/board/sysHwInit.h"
#include "kernel/services/crc32.h"
#include "kernel/services/hibernationHeader.h"
#include "kernel/services/hibernationRegions.h"
#include "platform/board/pmuModel.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/ttyLib.h"

namespace {

constexpr UINT32 kRegionBytes = 64 * 1024 * 1024;
constexpr const char* kBenchFile = "/bd0/benchHib";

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

// A header of one dirty region over plain memory, saved to the bench's file.
std::vector<char>& region()
{
    static auto* memory = new std::vector<char>(kRegionBytes, 'h');
    pmuLinkReady();
    memset(&hibHdr, 0, sizeof(hibHdr));
    kernelCrc::generateCRC32LookupTable();
    RegionInfo& r = hibHdr.regionInfo[kHibRegionJ2];
    strcpy(r.name, "J2");
    strcpy(r.filename, kBenchFile);
    r.regionStartPointer = UINT32(uintptr_t(memory->data()));
    r.regionSize = kRegionBytes;
    r.isDirty = 1;
    return *memory;
}

void setBytes(benchmark::State& state) { state.SetBytesProcessed(INT64(state.iterations()) * kRegionBytes); }

void BM_HibernateSave(benchmark::State& state)
{
    region();
    for (auto _ : state) {
        hibHdr.regionInfo[kHibRegionJ2].isComplete = 0;
        if (bspHibernateRecordUpdate(noClockCheck) != 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    setBytes(state);
}
BENCHMARK(BM_HibernateSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HibernateSave_Baseline(benchmark::State& state)
{
    std::vector<char>& memory = region();
    for (auto _ : state) {
        (void)vx::remove(kBenchFile);
        int fd = vx::open(kBenchFile, O_RDWR | O_CREAT | O_SYNC, 0666);
        if (fd < 0) {
            state.SkipWithError("no file");
            break;
        }
        for (UINT32 at = 0; at < kRegionBytes; at += kHibChunkSize) {
            if (vx::write(fd, memory.data() + at, kHibChunkSize) != ssize_t(kHibChunkSize)) {
                state.SkipWithError("write failed");
            }
        }
        (void)vx::ioctl(fd, FIOSYNC, 0); // as the save syncs
        vx::close(fd);
    }
    setBytes(state);
}
BENCHMARK(BM_HibernateSave_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HibernateRestore(benchmark::State& state)
{
    region();
    if (bspHibernateRecordUpdate(noClockCheck) != 0) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        hibCopyBack(kHibRegionJ2);
    }
    setBytes(state);
}
BENCHMARK(BM_HibernateRestore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HibernateRestore_Baseline(benchmark::State& state)
{
    std::vector<char>& memory = region();
    if (bspHibernateRecordUpdate(noClockCheck) != 0) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        int fd = vx::open(kBenchFile, O_RDONLY, 0);
        if (fd < 0) {
            state.SkipWithError("no file");
            break;
        }
        for (UINT32 at = 0; at < kRegionBytes; at += kHibChunkSize) {
            if (vx::read(fd, memory.data() + at, kHibChunkSize) != ssize_t(kHibChunkSize)) {
                state.SkipWithError("read failed");
            }
        }
        vx::close(fd);
    }
    (void)vx::remove(kBenchFile); // 64 MiB the bench's flash disk need not keep
    setBytes(state);
}
BENCHMARK(BM_HibernateRestore_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
