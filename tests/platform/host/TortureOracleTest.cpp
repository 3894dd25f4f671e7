/*
 * Feeds the oracle issued and acknowledged writes, then hands it block data as if read back and
 * checks its verdict. writeIssued returns the generation of the new write, writeAcknowledged takes
 * that number back, and readChecked returns a finding or, when the data is acceptable, nullopt.
 * The data comes from patternFill with a generation, so the oracle can tell from a block alone
 * which write it holds. No device takes part: a test chooses what a read found.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/TortureOracle.h"

namespace {

using host::OracleFinding;
using host::TortureOracle;

constexpr UINT32 kSeed = 5;
constexpr UINT8 kLun = 1;
constexpr UINT64 kLba = 100;

std::vector<UINT8> block(UINT32 seed, UINT8 lun, UINT64 lba, UINT32 generation)
{
    std::vector<UINT8> data(host::kPatternBlockBytes);
    host::patternFill(seed, lba, 1, data.data(), lun, generation);
    return data;
}

// One block at kLba: generation 1 acknowledged, 2 acknowledged over it,
// then 3 sent and never acknowledged.
struct Fixture {
    TortureOracle oracle{kSeed};
    Fixture()
    {
        for (UINT32 i = 0; i < 2; ++i) {
            const UINT32 generation = oracle.writeIssued(kLun, kLba, 1);
            oracle.writeAcknowledged(kLun, kLba, 1, generation);
        }
        // EXPECT and not ASSERT, because a constructor cannot contain the return statement that
        // ASSERT expands to.
        EXPECT_EQ(oracle.writeIssued(kLun, kLba, 1), 3u);
    }
};

TEST(TortureOracle, AReadHoldsTheAcknowledgedGenerationOrAPendingOne)
{
    Fixture f;
    // The write of generation 3 may or may not have reached the disk, so the old and the new data
    // are both right answers.
    for (UINT32 generation : {2u, 3u}) {
        // The last two arguments say whether the read succeeded and whether a fault stands. The
        // temporary block lives until the end of the statement, so its data pointer holds for the
        // call.
        EXPECT_EQ(f.oracle.readChecked(kLun, kLba, 1, block(kSeed, kLun, kLba, generation).data(), true, false),
                  std::nullopt)
            << generation;
    }
    const std::vector<UINT8> zeros(host::kPatternBlockBytes);
    EXPECT_EQ(f.oracle.readChecked(kLun, kLba + 1, 1, zeros.data(), true, false), std::nullopt)
        << "a block never written";
    // A good read of these zeros at kLba would be a finding, as the table in the next test has it.
    // The failed read is accepted because a fault stands.
    EXPECT_EQ(f.oracle.readChecked(kLun, kLba, 1, zeros.data(), false, true), std::nullopt)
        << "a read failing while a fault stands";
}

// One read of kLba after Fixture's writes: good says whether the read succeeded, and text is the
// whole description expected.
struct Case {
    const char* name;
    std::vector<UINT8> data;
    bool good;
    const char* text;
};

TEST(TortureOracle, AnythingElseIsReportedWithSeedStepLunLbaExpectedAndFound)
{
    std::vector<UINT8> torn = block(kSeed, kLun, kLba, 2);
    const std::vector<UINT8> older = block(kSeed, kLun, kLba, 3);
    // Bytes 0 to 255 are of generation 2 and the rest of generation 3. Either write alone would be
    // accepted, but the mixture is not.
    std::copy(older.begin() + 256, older.end(), torn.begin() + 256);
    // The found part adds just what differs from the block asked for: nothing more for a wrong
    // generation, LUN and LBA for another place, the seed for another seed. The last row's data is
    // right, and the failed read alone makes it a finding.
    const std::vector<Case> cases = {
        {"older than acknowledged", block(kSeed, kLun, kLba, 1), true,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found generation 1"},
        {"newer than any write", block(kSeed, kLun, kLba, 4), true,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found generation 4"},
        {"another LBA", block(kSeed, kLun, kLba + 1, 2), true,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found generation 2 of LUN 1 LBA 101"},
        {"another LUN", block(kSeed, 0, kLba, 2), true,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found generation 2 of LUN 0 LBA 100"},
        {"another seed", block(kSeed + 1, kLun, kLba, 2), true,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found generation 2 of seed 6"},
        {"zeros where a write was acknowledged", std::vector<UINT8>(host::kPatternBlockBytes), true,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found zeros"},
        {"half of two writes", torn, true,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found no generation (torn or foreign "
         "data)"},
        {"a read failing after recovery", block(kSeed, kLun, kLba, 2), false,
         "seed 5 step 9: LUN 1 LBA 100: expected generation 2 (or pending 3), found a failed read"},
    };
    for (const Case& c : cases) {
        // A new oracle for each row, so that no earlier check can influence this one.
        Fixture f;
        const std::optional<OracleFinding> finding = f.oracle.readChecked(kLun, kLba, 1, c.data.data(), c.good, false);
        ASSERT_TRUE(finding.has_value()) << c.name;
        EXPECT_EQ(finding->describe(kSeed, 9), c.text) << c.name;
    }
}

TEST(TortureOracle, TheFirstBadBlockOfARangeIsReportedAndAnAcknowledgementEndsWhatWasPending)
{
    TortureOracle oracle(kSeed);
    const UINT32 first = oracle.writeIssued(0, 10, 4);
    oracle.writeAcknowledged(0, 10, 4, first);
    // Generation 2 is never acknowledged. The acknowledgement of generation 3 below ends it, which
    // is why the text expected has no pending part.
    const UINT32 failed = oracle.writeIssued(0, 12, 1);
    const UINT32 second = oracle.writeIssued(0, 12, 1);
    oracle.writeAcknowledged(0, 12, 1, second);
    std::vector<UINT8> data(4 * host::kPatternBlockBytes);
    host::patternFill(kSeed, 10, 4, data.data(), 0, first);
    // Index 2 of a range starting at LBA 10 is LBA 12. Its neighbours keep generation 1, which is
    // still right for them, as the oracle expects a generation block by block.
    host::patternFill(kSeed, 12, 1, data.data() + 2 * host::kPatternBlockBytes, 0, failed);
    const std::optional<OracleFinding> finding = oracle.readChecked(0, 10, 4, data.data(), true, false);
    ASSERT_TRUE(finding.has_value());
    EXPECT_EQ(finding->describe(kSeed, 1), "seed 5 step 1: LUN 0 LBA 12: expected generation 3, found generation 2")
        << "the failed write was over once a later one was acknowledged";
    host::patternFill(kSeed, 12, 1, data.data() + 2 * host::kPatternBlockBytes, 0, second);
    EXPECT_EQ(oracle.readChecked(0, 10, 4, data.data(), true, false), std::nullopt);
}

TEST(TortureOracle, TheWrittenBlocksComeAsNeighbouringRangesOfAtMostTheCommandSize)
{
    TortureOracle oracle(kSeed);
    (void)oracle.writeIssued(0, 0, 5);
    (void)oracle.writeIssued(0, 3, 4);
    (void)oracle.writeIssued(0, 20, 1);
    (void)oracle.writeIssued(1, 21, 2);
    // On LUN 0 the writes 0 to 4 and 3 to 6 overlap and make seven blocks, cut at the limit of 4
    // into 0+4 and 4+3. LBA 21 follows LBA 20 but is on another LUN, so the two stay apart. Being
    // issued is enough to be listed; nothing was acknowledged here.
    const std::vector<host::OracleRange> ranges = oracle.written(4);
    ASSERT_EQ(ranges.size(), 4u);
    const UINT64 expected[][3] = {{0, 0, 4}, {0, 4, 3}, {0, 20, 1}, {1, 21, 2}};
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_EQ(ranges[i].lun, expected[i][0]) << i;
        EXPECT_EQ(ranges[i].lba, expected[i][1]) << i;
        EXPECT_EQ(ranges[i].blocks, expected[i][2]) << i;
    }
}

} // namespace
