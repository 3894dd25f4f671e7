// Console text through the re-route driver into its ring (the driver's
// early ring: the persistent one costs the same per byte), against a plain
// write of the same line to the host's null device, the least a console
// write without the ring costs. Bytes per second count the line's bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "kernel/services/diagReroute.h"
#include "platform/vx/ioLib.h"

namespace {

const std::string kLine(80, 'c');

int ringDescriptor()
{
    static const int fd = [] {
        (void)drInstall(); // a failure shows as the open's
        int opened = vx::open("diagLog", O_RDWR);
        (void)drIoctl(&drDevice, kDrIoctlSwitch, kDrSwitchPmOnly); // a known request
        return opened;
    }();
    return fd;
}

void BM_ConsoleRing(benchmark::State& state)
{
    int fd = ringDescriptor();
    if (fd < 0) {
        state.SkipWithError("no diagLog device");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(vx::write(fd, kLine.data(), kLine.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLine.size()));
}
BENCHMARK(BM_ConsoleRing);

void BM_ConsoleRing_Baseline(benchmark::State& state)
{
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, kLine.data(), kLine.size()));
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLine.size()));
}
BENCHMARK(BM_ConsoleRing_Baseline);

} // namespace
