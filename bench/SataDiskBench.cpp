// The simulated disk's cost per command: 64 KiB reads and writes through
// the command entry (the bay, the model, preadv/pwritev on the image) beside plain pread/pwrite of the same bytes on the same image. The
// write cache is off, so that both sides write the image.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/RatioTable.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/platformConfig.h"

namespace {

constexpr int kSlot = 0;
constexpr UINT64 kImageBytes = 1ull << 30;
constexpr UINT32 kIoBytes = 64 * 1024;
constexpr UINT16 kIoSectors = kIoBytes / 512;
constexpr UINT64 kSpanSectors = 64ull << 11; // 64 MiB, walked in order

// A state folder of its own with one rotating disk in bay 0.
class BenchDisk {
public:
    BenchDisk()
    {
        char pattern[] = "/tmp/zelko-satabench-XXXXXX";
        mRoot = mkdtemp(pattern) != nullptr ? pattern : "";
        mSaved = vx::platformConfig();
        vx::PlatformConfig config = mSaved;
        config.stateDir = mRoot;
        vx::platformConfigSet(config);
        std::filesystem::create_directories(mRoot + "/disks");
        mImage = mRoot + "/disks/slot00.img";
        int fd = ::open(mImage.c_str(), O_RDWR | O_CREAT, 0644);
        (void)!ftruncate(fd, off_t(kImageBytes)); // a failure shows as failed commands
        ::close(fd);
        (void)vx::sataDiskMetaCreate(mImage, "rotating", kImageBytes);
        vx::sataDisksReset();
        vx::driveBaysReset();
        mData.assign(kIoBytes, 0x5A);
        (void)command(vx::kAtaSetFeatures, 0, 0, 0x82);
    }
    ~BenchDisk()
    {
        vx::sataDisksReset();
        vx::platformConfigSet(mSaved);
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    bool command(UINT8 ata, UINT64 lba, UINT16 count, UINT16 features = 0)
    {
        vx::SataBuffer buffer{mData.data(), kIoBytes};
        vx::SataCommand c{{ata, features, count, lba, 0x40}, &buffer, count != 0 ? 1u : 0u};
        vx::SataResult r{};
        return vx::sataDiskExecute(kSlot, c, &r) == OK && (r.status & vx::kAtaStatusErr) == 0 && !r.lost;
    }

    const std::string& image() const { return mImage; }
    UINT8* data() { return mData.data(); }

private:
    std::string mRoot;
    std::string mImage;
    vx::PlatformConfig mSaved;
    std::vector<UINT8> mData;
};

void runCommands(benchmark::State& state, UINT8 ata)
{
    BenchDisk disk;
    UINT64 lba = 0;
    for (auto _ : state) {
        if (!disk.command(ata, lba, kIoSectors)) {
            state.SkipWithError("command failed");
            break;
        }
        lba = (lba + kIoSectors) % kSpanSectors;
    }
    state.SetBytesProcessed(INT64(state.iterations()) * kIoBytes);
}

template <typename Io>
void runHost(benchmark::State& state, Io io)
{
    BenchDisk disk;
    int fd = ::open(disk.image().c_str(), O_RDWR | O_CLOEXEC);
    UINT64 lba = 0;
    for (auto _ : state) {
        if (io(fd, disk.data(), off_t(lba * 512)) != ssize_t(kIoBytes)) {
            state.SkipWithError("host I/O failed");
            break;
        }
        lba = (lba + kIoSectors) % kSpanSectors;
    }
    ::close(fd);
    state.SetBytesProcessed(INT64(state.iterations()) * kIoBytes);
}

void BM_SataDiskRead64K(benchmark::State& state) { runCommands(state, vx::kAtaReadDmaExt); }
void BM_SataDiskRead64K_Baseline(benchmark::State& state)
{
    runHost(state, [](int fd, UINT8* data, off_t at) { return pread(fd, data, kIoBytes, at); });
}
void BM_SataDiskWrite64K(benchmark::State& state) { runCommands(state, vx::kAtaWriteDmaExt); }
void BM_SataDiskWrite64K_Baseline(benchmark::State& state)
{
    runHost(state, [](int fd, UINT8* data, off_t at) { return pwrite(fd, data, kIoBytes, at); });
}

BENCHMARK(BM_SataDiskRead64K)->UseRealTime();
BENCHMARK(BM_SataDiskRead64K_Baseline)->UseRealTime();
BENCHMARK(BM_SataDiskWrite64K)->UseRealTime();
BENCHMARK(BM_SataDiskWrite64K_Baseline)->UseRealTime();

// The command entry, the bay's bookkeeping and the model are the cost
// above the image's.
[[maybe_unused]] const bool kReadTarget =
    benchratio::setTarget("BM_SataDiskRead64K", benchratio::withinTimes(2, "pread"));
[[maybe_unused]] const bool kWriteTarget =
    benchratio::setTarget("BM_SataDiskWrite64K", benchratio::withinTimes(2.5, "pwrite"));

} // namespace
