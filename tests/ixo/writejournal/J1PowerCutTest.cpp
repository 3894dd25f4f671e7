// Power cuts with the battery on: a process takes host writes into the
// journal as a transport does, writes some back and leaves others
// pending or undecided, and is SIGKILLed. The journal memory (the replay
// tags and the data in "/SHJ1") lies on nvram.img, which the next process
// is given; the disks keep only what reached their images. The next boot
// replays what the tags hold, and after an orderly power-off every sector
// of the LUNs reads as the acknowledged writes, applied in IO order, leave
// it; the boot after that has nothing to replay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CachedEventLog.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessStages.h"

namespace {

using j1harness::AckedWrite;

// Each LUN's first 8 MiB take the writes.
constexpr UINT64 kWindowSectors = 16384;
const std::vector<UINT32> kLuns{0, 1};

struct Cut {
    const char* name;
    UINT32 writes;  // at most; the pools may stop it sooner
    bool transOnly; // writes the trans pool serves, until one would wait
};

class J1PowerCut : public ::testing::TestWithParam<Cut> {};

TEST_P(J1PowerCut, EveryAcknowledgedWriteReadsBackAfterTheReplay)
{
    const Cut cut = GetParam();
    j1harness::PowerCut powerCut(kLuns);
    ASSERT_TRUE(powerCut.cut(j1harness::workload(cut.writes, kWindowSectors, cut.transOnly)))
        << powerCut.stages().output();
    EXPECT_EQ(powerCut.stoppedForBuffers(), cut.transOnly) << powerCut.taken() << " writes taken";
    const std::vector<AckedWrite> acked = powerCut.acknowledged();
    const UINT32 tags = powerCut.tagsLeft();
    ASSERT_GT(tags, 0u);
    regionstack::Stages& stages = powerCut.stages();

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 replayed " + std::to_string(tags) +
                                           " tags written ["));
        pack.keep(stages);
    });
    ASSERT_FALSE(HasFailure()) << stages.output();

    stages.run(4, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 NO REPLAY NEEDED"));
        j1harness::expectLunsAsAcknowledged(acked, kLuns, kWindowSectors);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

// One write; a mix of sizes over both pools, overlapping, with unmaps,
// write-backs and undecided ones; trans writes until the pool runs dry.
INSTANTIATE_TEST_SUITE_P(Cuts, J1PowerCut,
                         ::testing::Values(Cut{"OneWrite", 1, false}, Cut{"Mixed", 60, false},
                                           Cut{"TransPoolFull", 4000, true}),
                         [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

} // namespace
