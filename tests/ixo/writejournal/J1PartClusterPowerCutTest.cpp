// A write that fills clusters only in part, into host clusters never
// written, cut off by a power cut after its write-back and before the
// disks' caches were flushed. The CAT names the fresh clusters by then and
// the disks have lost their data; the clusters came free from another
// range, which left its own data there. The replay writes the journalled
// sectors again: the rest of each host cluster must still read as zeros,
// never as that other range's data.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ixo/hostrequest/TopEnd.h"
#include "ixo/writejournal/WriteJournal.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/Eventually.h"
#include "tests/support/J1HarnessHost.h"
#include "tests/support/J1HarnessStages.h"

namespace {

using j1harness::HostWrite;

const std::vector<UINT32> kLuns{0};
constexpr UINT64 kWindowSectors = 2048;

// 32 clusters written whole and then again: the second write takes fresh
// clusters and gives the first ones back, their data still on the disks.
const HostWrite kFormer{0, 0, 256};

struct PartWrite {
    const char* name;
    HostWrite write; // large enough to take the bulk pool's clusters
};

void PrintTo(const PartWrite& part, std::ostream* os) { *os << part.name; }

class J1PartClusterPowerCut : public ::testing::TestWithParam<PartWrite> {};

TEST_P(J1PartClusterPowerCut, TheRestOfEachClusterReadsAsZerosAfterTheReplay)
{
    regionstack::Stages stages;
    const j1harness::WriteLog log{stages.folder() + "/acknowledged"};
    ASSERT_TRUE(j1harness::cutOnNewPack(stages, kLuns, [&](systempack::SystemPack&) {
        TopEnd::GetInstance()->clearSynchronous();
        // Made on the heap and never destroyed: the threads go on until the cut.
        auto* workers = new j1harness::WriteWorkers;
        auto* path = new j1harness::HostPath(*WriteJournal::GetInstance()->pJ1MemoryPool, log);
        for (UINT32 serial = 1; serial <= 2; ++serial) {
            ASSERT_TRUE(path->submit(kFormer, serial));
            ASSERT_TRUE(j1harness::waitForJ1Empty()); // written back, the disks flushed
        }
        // Written back, never handed back: no flush follows it.
        workers->holdElement(workers->elements() + 1);
        ASSERT_TRUE(path->submit(GetParam().write, 3));
        ASSERT_TRUE(testwait::eventually([&] { return workers->holding(); }, testwait::kFinishLimit));
    })) << stages.output();
    const std::vector<j1harness::AckedWrite> acked = log.read();
    ASSERT_EQ(acked.size(), 3u);

    stages.run(3, [&] {
        systempack::SystemPack pack(stages);
        ASSERT_TRUE(j1harness::startKeptPack(stages, pack));
        EXPECT_TRUE(cachedlog::eventPosted("J1R:replay GOOD sig 0x4a315201 replayed 1 tags written ["));
        j1harness::expectLunsAsAcknowledged(acked, kLuns, kWindowSectors);
    });
    EXPECT_FALSE(HasFailure()) << stages.output();
}

INSTANTIATE_TEST_SUITE_P(Writes, J1PartClusterPowerCut,
                         ::testing::Values(PartWrite{"HeadInPart", {0, 1027, 197}},
                                           PartWrite{"TailInPart", {0, 1024, 203}},
                                           PartWrite{"BothEndsInPart", {0, 1027, 200}}),
                         [](const ::testing::TestParamInfo<PartWrite>& info) { return std::string(info.param.name); });

} // namespace
