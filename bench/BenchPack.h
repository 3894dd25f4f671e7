// The disk pack a benchmark program brings up once and holds to its end: a
// new pack of two image disks (or as many as the first call asks; the
// region stack below it), its zone
// manager loaded and the system's zone-metadata cache made; clusterPack()
// loads the Zone-0 info table and the cluster manager on it as well. A
// disk manager already up cannot take another pack: one program, one pack
// (bench/CMakeLists.txt gives each such benchmark file a program).
//
//     void BM_Something(benchmark::State& state)
//     {
//         benchpack::BenchPack* pack = benchpack::ready(state, benchpack::clusterPack());
//         if (pack == nullptr) {
//             return; // skipped with the reason
//         }
//         ...
//     }
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "platform/vx/vxTypes.h"
#include "tests/support/RegionStack.h"

class ZoneMetaDataTracker;

namespace benchpack {

constexpr unsigned kDisks = 2;

// Runs `body` on a thread the process made, and waits for it: the pack's
// locks and parallel I/O raise their caller's priority, which a
// benchmark's own threads cannot.
void onProcessThread(const std::function<void()>& body);

class BenchPack {
public:
    // The pack, brought up at the first call over `disks` image disks.
    static BenchPack& get(unsigned disks = kDisks);

    // Whether the pack and everything asked of it came up.
    bool ready() const { return mReady; }
    ZoneMetaDataTracker& cache() const;

    // `step` on a process thread as on a new pack's first load (the clear-
    // disk request set meanwhile); a failing step leaves the pack not ready.
    void loadAsNew(const std::function<bool()>& step);

    // The image files and byte places of both copies of a byte of a
    // mirrored zone.
    std::vector<std::pair<int, off_t>> imagePlaces(unsigned long zone, unsigned long offset);

private:
    explicit BenchPack(unsigned disks);

    int imageFile(unsigned slot);

    regionstack::RegionStack mStack;
    std::vector<int> mImages;
    bool mReady = false;
};

// The pack with the Zone-0 info table and the cluster manager loaded on
// it, at the first call.
BenchPack& clusterPack(unsigned disks = kDisks);

// A loadAsNew step: the CAT manager loaded as on a new pack, LUN 0 made
// with `lunMaxLba` and the system's host LBA cache over it; false when
// one of them failed.
bool loadCatWithLunZero(UINT64 lunMaxLba);

// `pack` when it is ready, with the calling thread's priority recorded (the
// range locks raise the priority of the thread that takes them, which
// takes a record); else null, the benchmark skipped with the reason.
BenchPack* ready(benchmark::State& state, BenchPack& pack);

// `pack` ready (as ready() above) and laid out once for the program: at
// the first call `step` as on a new pack's first load (loadAsNew), then
// `fill` on a process thread (when given) to write what the benchmarks
// start from. False when the pack or either failed, the benchmark skipped
// with `failure`. Later calls answer as the first did: a program lays its
// one pack out one way.
bool readyLaidAsNew(benchmark::State& state, BenchPack& pack, const std::function<bool()>& step, const char* failure,
                    const std::function<bool()>& fill = {});

} // namespace benchpack
