// The transactional tier and the cache-disk recommendation over given
// figures: the edge cases of the policies, of the regions a cache may have
// and of the tier's transitions.
#include "ixo/system/SystemTiering.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"

namespace {

using tiering::BFCFigures;
using tiering::DiskRegionFigures;
using tiering::TierNote;
using tiering::TierState;

constexpr UINT32 kHlbat = SystemManager::kBFCDataTypeHlbat;

// Both counts are marked as readable. Cases that need an unreadable count overwrite a status
// afterwards or spell out all four values.
DiskRegionFigures freeAndAvailable(UINT32 free, UINT32 available)
{
    return {StatusCode::Success, free, StatusCode::Success, available};
}

// One soft cache disk (LD 3) beside a bulk disk, fraction 20.
BFCFigures oneSoftCacheDisk(UINT32 free, UINT32 available)
{
    // Disk 3 counts as soft because it is in cacheDisks but not among the hard cache disks. With
    // two fast disks and a minimum of two for the physical tier, the fraction applies. The other
    // builders start from these figures and change only what their case is about.
    BFCFigures f;
    f.policy = SystemManager::SM_BFC_ALLOC_FRACTION;
    f.fraction = 20;
    f.fastDisks = 2;
    f.bulkDisks = 1;
    f.minFastDisksForPT = 2;
    f.cacheDisks = {3};
    f.regions[3] = freeAndAvailable(free, available);
    return f;
}

// `present` tells two results apart that are easily confused: an absent map means that no
// recommendation could be made, while a present but empty map recommends using no BFC at all.
struct RecommendationCase {
    const char* name;
    BFCFigures figures;
    bool present;
    BFCAllocationMap expected;
    const char* traced;
};

class Recommendation : public ::testing::TestWithParam<RecommendationCase> {};

TEST_P(Recommendation, IsTheExpectedMap)
{
    const RecommendationCase& c = GetParam();
    std::ostringstream trace;
    const Maybe<BFCAllocationMap> got = tiering::recommendBFC(c.figures, trace);
    // This has to be fatal on a mismatch, because the map is dereferenced below when one is
    // expected.
    ASSERT_EQ(got.has_value(), c.present) << trace.str();
    if (c.present) {
        EXPECT_EQ(*got, c.expected) << trace.str();
    }
    // The trace is checked for absent maps too. It proves that the result came about for the
    // intended reason, since several cases share the same empty map.
    EXPECT_NE(trace.str().find(c.traced), std::string::npos) << trace.str();
}

// Takes the figures by value, so the caller's set is not changed and the builders can be nested.
BFCFigures withPolicy(BFCFigures f, UINT32 policy)
{
    f.policy = policy;
    return f;
}

BFCFigures onlySoftCacheDisks()
{
    BFCFigures f = oneSoftCacheDisk(60, 100);
    // Without a bulk disk, and with no hard cache disk either, the fraction policy gives up no
    // regions, however many are free.
    f.bulkDisks = 0;
    return f;
}

BFCFigures tooFewFastDisksForPt()
{
    BFCFigures f = oneSoftCacheDisk(60, 100);
    // One fast disk is below the minimum of two for the physical tier. Nothing has to be kept for
    // that tier, so the cap does not apply and all 60 free regions are taken instead of 20.
    f.fastDisks = 1;
    f.bulkDisks = 2;
    return f;
}

BFCFigures hardAndSoftCacheDisks()
{
    BFCFigures f = oneSoftCacheDisk(60, 100);
    // Disk 5 stands in both lists, and being in the hard one exempts it from the cap: all its 50
    // free regions are used, while disk 3 beside it is still limited to 20.
    f.cacheDisks = {3, 5};
    f.hardCacheDisks = {5};
    f.hardCacheMembers = {5};
    f.regions[5] = freeAndAvailable(50, 200);
    return f;
}

BFCFigures singleWithCurrentSoftCache()
{
    BFCFigures f = withPolicy(hardAndSoftCacheDisks(), SystemManager::SM_BFC_ALLOC_SINGLE);
    // The cache currently lies on soft disk 3 with 8 regions. The single policy nevertheless moves
    // to hard disk 5, so a hard cache disk outranks staying in place.
    f.current = {{kHlbat, {{3, 8}}}};
    return f;
}

BFCFigures singleStickingWithCurrent()
{
    BFCFigures f = withPolicy(oneSoftCacheDisk(40, 100), SystemManager::SM_BFC_ALLOC_SINGLE);
    // Disk 1 comes first in the list and has more free regions, 70 against 40, but the current
    // disk is kept as long as it is suitable. Its own 8 regions count as usable again, which gives
    // 40 + 8 = 48.
    f.cacheDisks = {1, 3};
    f.regions[1] = freeAndAvailable(70, 100);
    f.current = {{kHlbat, {{3, 8}}}};
    return f;
}

BFCFigures singleWithPtTakingTheFastDisks()
{
    BFCFigures f = withPolicy(oneSoftCacheDisk(40, 100), SystemManager::SM_BFC_ALLOC_SINGLE);
    // Once the physical tier is allowed, the two fast disks meet its minimum of two and are left
    // to it. The single policy then has no soft disk to choose and returns an empty map.
    f.allowPhysicalTier = true;
    return f;
}

BFCFigures listsFailed()
{
    BFCFigures f = oneSoftCacheDisk(60, 100);
    // If the disk lists themselves can't be read, there is no basis for any advice, so the map is
    // absent and not empty.
    f.hardListStatus = StatusCode::DiskPackNotLoaded;
    return f;
}

BFCFigures softDiskWithoutAvailableCount()
{
    BFCFigures f = oneSoftCacheDisk(60, 100);
    // Only this disk's available count is missing. The cap can't be worked out, so the disk is
    // skipped, but the recommendation as a whole is still made and is present.
    f.regions[3].availableStatus = StatusCode::DiskNotPresent;
    return f;
}

// The cap is a share of the available regions, not of the free ones: 20 % of 100 is 20, although
// 60 are free. With 9 available, 20 % is 1.8, cut to 1, and a cap below two regions is dropped.
// Each case's last text is the trace line of the branch it has to take.
INSTANTIATE_TEST_SUITE_P(
    Cases, Recommendation,
    ::testing::Values(
        RecommendationCase{"NonePolicyIsPresentAndEmpty",
                           withPolicy(hardAndSoftCacheDisks(), SystemManager::SM_BFC_ALLOC_NONE),
                           true,
                           {},
                           "recommending no BFC (policy is 'no BFC')"},
        RecommendationCase{"FractionWithOnlySoftCacheDisksIsEmpty",
                           onlySoftCacheDisks(),
                           true,
                           {},
                           "fraction policy recommending no BFC (all disks are soft-cache)"},
        RecommendationCase{"FractionCapsASoftCacheDisk",
                           oneSoftCacheDisk(60, 100),
                           true,
                           {{kHlbat, {{3, 20}}}},
                           "fraction policy recommending use of 20 regions for BFC on soft cache disk 3"},
        RecommendationCase{"FractionDropsACapBelowTwo",
                           oneSoftCacheDisk(60, 9),
                           true,
                           {},
                           "fraction policy not bothering with use of only 1 regions for BFC on soft cache disk 3"},
        RecommendationCase{"FractionTakesAllWithTooFewFastDisksForPt",
                           tooFewFastDisksForPt(),
                           true,
                           {{kHlbat, {{3, 60}}}},
                           "using all 60 available regions of soft cache disk 3 for BFC"},
        RecommendationCase{"FractionSkipsASoftDiskWithoutAvailableCount",
                           softDiskWithoutAvailableCount(),
                           true,
                           {},
                           "fraction policy couldn't get available regions count for soft cache disk 3"},
        RecommendationCase{"FractionTakesHardCacheDisksWhole",
                           hardAndSoftCacheDisks(),
                           true,
                           {{kHlbat, {{3, 20}, {5, 50}}}},
                           "fraction policy recommending use of 50 regions for BFC on hard cache disk 5"},
        RecommendationCase{"SinglePrefersTheHardCacheDisk",
                           singleWithCurrentSoftCache(),
                           true,
                           {{kHlbat, {{5, 50}}}},
                           "recommending use of hard cache LD 5 for BFC (numFastDisks 2; minFastDisksForPT 2)"},
        RecommendationCase{"SingleSticksWithASuitableCurrentDisk",
                           singleStickingWithCurrent(),
                           true,
                           {{kHlbat, {{3, 48}}}},
                           "recommending sticking with current BFC LD 3"},
        RecommendationCase{"SingleLeavesTheFastDisksToThePhysicalTier",
                           singleWithPtTakingTheFastDisks(),
                           true,
                           {},
                           "recommending no BFC (numFastDisks 2; minFastDisksForPT 2)"},
        RecommendationCase{"FailedListsLeaveItAbsent",
                           listsFailed(),
                           false,
                           {},
                           "getAvailableHardFastCacheDiskList() status=StatusCode::DiskPackNotLoaded)"}),
    [](const ::testing::TestParamInfo<RecommendationCase>& info) { return std::string(info.param.name); });

// The count is compared even when the status is a failure, so a case states what the function
// leaves in it: 1 for the disk with too little space, and the unreadable figure 7 as it was given.
struct RegionsCase {
    const char* name;
    DiskRegionFigures figures;
    BFCAllocationMap current;
    StatusCode::Code status;
    UINT32 count;
};

class RegionsForCache : public ::testing::TestWithParam<RegionsCase> {};

TEST_P(RegionsForCache, CountAndStatus)
{
    const RegionsCase& c = GetParam();
    std::ostringstream trace;
    UINT32 count = 0;
    // The question is put for disk 3 in every case. The iterator is the map's HLBAT entry or, for
    // an empty map, its end, and the function has to cope with both.
    const StatusCode status = tiering::regionsForBFC(3, c.figures, c.current, c.current.find(kHlbat), count, trace);
    EXPECT_EQ(status.value, c.status) << trace.str();
    EXPECT_EQ(count, c.count) << trace.str();
}

// Regions that the disk's present cache occupies count as its own. With 10 in use and 40 free the
// result is 50; with only 5 free the cache just keeps its 10. If the 10 lie on disk 4 they don't
// help disk 3, which gets its 5 free ones. A single free region gives OutOfSpace.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionsForCache,
    ::testing::Values(
        RegionsCase{
            "FewFreeKeepTheExistingSize", freeAndAvailable(5, 100), {{kHlbat, {{3, 10}}}}, StatusCode::Success, 10},
        RegionsCase{
            "ManyFreeAddToTheExisting", freeAndAvailable(40, 100), {{kHlbat, {{3, 10}}}}, StatusCode::Success, 50},
        RegionsCase{
            "AnotherDisksCacheDoesNotCount", freeAndAvailable(5, 100), {{kHlbat, {{4, 10}}}}, StatusCode::Success, 5},
        RegionsCase{"OneFreeRegionIsTooFew", freeAndAvailable(1, 100), {}, StatusCode::OutOfSpace, 1},
        RegionsCase{"AnUnreadableFreeCountFails",
                    {StatusCode::DiskNotPresent, 7, StatusCode::Success, 0},
                    {},
                    StatusCode::DiskNotPresent,
                    7}),
    [](const ::testing::TestParamInfo<RegionsCase>& info) { return std::string(info.param.name); });

struct TierCase {
    const char* name;
    TierState now;
    tiering::TierFigures figures;
    bool allowPhysical;
    TierState expected;
    TierNote note;
};

class Tier : public ::testing::TestWithParam<TierCase> {};

TEST_P(Tier, NextState)
{
    const TierCase& c = GetParam();
    // The settings are the metadata share of 10 % and the default size of 20 zones. The expected
    // sizes in the table depend on both.
    const tiering::TierOutcome outcome = tiering::nextTier(c.now, c.figures, {c.allowPhysical, 10, 20});
    EXPECT_EQ(outcome.state.mode, c.expected.mode);
    EXPECT_EQ(outcome.state.size, c.expected.size);
    EXPECT_EQ(outcome.state.metadataSize, c.expected.metadataSize);
    EXPECT_EQ(outcome.note, c.note);
}

constexpr TierState kLogical20 = {tiering::kLogicalTier, 20, 0};
// The result for 102 fast zones: two are held back, a tenth of the remaining 100 goes to metadata,
// and 90 are left for the tier itself.
constexpr TierState kPhysical90 = {tiering::kPhysicalTier, 90, 10};

// Both zone counts are marked as readable, the transactional one first. Two disks of each kind are
// assumed unless a case says otherwise.
tiering::TierFigures zones(UINT32 trans, UINT32 bulk, UINT32 fastDisks = 2, UINT32 bulkDisks = 2)
{
    return {StatusCode::Success, StatusCode::Success, trans, bulk, fastDisks, bulkDisks};
}

// The permission matters only for entering the physical tier: one that is already physical stays
// so when disallowed, but ends without bulk zones. A logical tier keeps its size of 35 while both
// kinds of disk exist and otherwise goes back to 20 with no metadata. In the last case the bulk
// count of 0 would end the physical tier, but its status is a failure, so the figures are ignored
// and nothing changes.
INSTANTIATE_TEST_SUITE_P(Cases, Tier,
                         ::testing::Values(TierCase{"TwoFastZonesAreHeldBackAndTheTierIsLogical", kLogical20,
                                                    zones(2, 50), true, kLogical20, TierNote::None},
                                           TierCase{"PhysicalWithATenthForMetadata", kLogical20, zones(102, 50), true,
                                                    kPhysical90, TierNote::EnablingPhysical},
                                           TierCase{"PhysicalOnlyWhenAllowed", kLogical20, zones(102, 50), false,
                                                    kLogical20, TierNote::None},
                                           TierCase{"PhysicalStaysPhysicalWhenDisallowed", kPhysical90, zones(102, 50),
                                                    false, kPhysical90, TierNote::EnablingPhysical},
                                           TierCase{"PhysicalEndsWithoutBulkZones",
                                                    kPhysical90,
                                                    zones(102, 0, 2, 0),
                                                    true,
                                                    {tiering::kLogicalTier, 20, 0},
                                                    TierNote::ResetToDefault},
                                           TierCase{"LogicalKeepsItsSizeWithBothKindsOfDisk",
                                                    {tiering::kLogicalTier, 35, 3},
                                                    zones(1, 50),
                                                    false,
                                                    {tiering::kLogicalTier, 35, 3},
                                                    TierNote::None},
                                           TierCase{"LogicalReturnsToTheDefaultWithOneKindOfDisk",
                                                    {tiering::kLogicalTier, 35, 3},
                                                    zones(0, 50, 0, 2),
                                                    false,
                                                    kLogical20,
                                                    TierNote::ResetToDefault},
                                           TierCase{"UnreadableZoneCountsLeaveTheTier",
                                                    kPhysical90,
                                                    {StatusCode::Success, StatusCode::DiskPackNotLoaded, 102, 0, 2, 2},
                                                    true,
                                                    kPhysical90,
                                                    TierNote::SizesUnavailable}),
                         [](const ::testing::TestParamInfo<TierCase>& info) { return std::string(info.param.name); });

TEST(BFCAllocations, InsertKeepsAnEarlierCountAndDumpListsByTypeAndDisk)
{
    BFCAllocationMap map;
    SystemManager::insertBFCAllocation(map, kHlbat, 4, 30);
    SystemManager::insertBFCAllocation(map, kHlbat, 1, 7);
    // Disk 4 already has an entry, so this count is ignored: the dump below shows 30 and not 99. A
    // caller that wants to replace a count can't do it with this function.
    SystemManager::insertBFCAllocation(map, kHlbat, 4, 99);
    SystemManager::insertBFCAllocation(map, 1, 0, 2);
    std::ostringstream out;
    SystemManager::Dump(out, map);
    // The output is sorted by type and then by disk, not by the order of insertion: type 1 was
    // added last and comes first, and disk 1 precedes disk 4. The HLBAT type prints as 2.
    EXPECT_EQ(out.str(), "BFC type 1: 2 region(s) on LD 0\n"
                         "BFC type 2: 7 region(s) on LD 1, 30 region(s) on LD 4\n");
    // An empty map prints nothing at all, not even a line end.
    std::ostringstream empty;
    SystemManager::Dump(empty, BFCAllocationMap{});
    EXPECT_EQ(empty.str(), "");
}

} // namespace

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

// What a console command printed, and its result.
struct Typed {
    int result;
    std::string text;
};

Typed type(std::vector<std::string> words)
{
    consoletest::Run run = consoletest::run(std::move(words));
    return {run.result, consoletest::body(run.output)};
}

// The settings as each process start has them.
class TieringCommands : public ::testing::Test {
protected:
    // The commands change the singleton, which outlives each test. The first row of each command's
    // table expects these very values, so without the reset the tests would depend on their order.
    void TearDown() override
    {
        SystemManager& m = manager();
        m.BFCAllocPolicy = SystemManager::SM_BFC_ALLOC_FRACTION;
        m.bfcAllocFraction = 20;
        m.allowPhysicalTier = false;
        m.fastMetadataPercentage = 10;
    }
};

// On a unit without a pack nothing is counted: the tier stays logical at
// its default size and the fraction policy, with no bulk and no hard
// cache disk, recommends nothing.
TEST_F(TieringCommands, TheEvaluationOfAUnitWithoutAPack)
{
    const std::string trace = testconsole::consoleOf([&] { manager().evaluateTieringMode(); });
    Maybe<BFCAllocationMap> recommendation;
    manager().getBFCAllocations(recommendation);
    // Fatal, because the next line dereferences the recommendation. Even without a pack the
    // evaluation has to produce one: present, but empty.
    ASSERT_TRUE(recommendation.has_value()) << trace;
    EXPECT_TRUE(recommendation->empty());
    EXPECT_EQ(manager().transTierMode, UINT32{tiering::kLogicalTier});
    EXPECT_EQ(manager().transTierSize, 20u);
    for (const char* text : {"SM::evaluateTieringMode: found 0 bulk disks, 0 cache disks (0 hard-cache)",
                             "SM::evaluateTieringMode: fraction policy recommending no BFC (all disks are soft-cache)",
                             "SM::evaluateTieringMode: transZones = 0, bulkZones = 0",
                             "] SM: there is a transactional tier in LOGICAL mode with 20 zones \n"}) {
        EXPECT_NE(trace.find(text), std::string::npos) << text << "\n" << trace;
    }
}

TEST_F(TieringCommands, BfcAllocPolicyWordsAndFractions)
{
    // The rows run one after the other on the same manager, and the last two columns are the state
    // after each. A refused row therefore repeats the values of the row before. The policies are 0
    // for none, 1 for single and 2 for fraction. "nonesuch" is taken as none, while the shortened
    // "singl" is refused. Percentages run from 1 to 89 and are read with C prefixes, so 0x10 is 16
    // and 010 is 8. Setting one leaves the policy alone.
    const struct {
        std::vector<std::string> words;
        int result;
        const char* text;
        UINT32 policy;
        UINT32 fraction;
    } cases[] = {
        {{"bfcAllocPolicy"},
         0,
         "Current policy: HLBAT BFC on all hard cache disks and fractions of soft cache disks\nCurrent fraction: 20\n",
         2,
         20},
        {{"bfcAllocPolicy", "nonesuch"}, 0, "Allocation policy set.\n", 0, 20},
        {{"bfcAllocPolicy"}, 0, "Current policy: No BFC\nCurrent fraction: 20\n", 0, 20},
        {{"bfcAllocPolicy", "singl"}, -1, "Unknown allocation policy.\n", 0, 20},
        {{"bfcAllocPolicy", "single"}, 0, "Allocation policy set.\n", 1, 20},
        {{"bfcAllocPolicy", "percentage", "90"}, -1, "Unknown allocation policy.\n", 1, 20},
        {{"bfcAllocPolicy", "percentage", "0"}, -1, "Unknown allocation policy.\n", 1, 20},
        {{"bfcAllocPolicy", "percentage", "89"}, 0, "Allocation policy set.\n", 1, 89},
        {{"bfcAllocPolicy", "percentage", "0x10"}, 0, "Allocation policy set.\n", 1, 16},
        {{"bfcAllocPolicy", "percentage", "010"}, 0, "Allocation policy set.\n", 1, 8},
        {{"bfcAllocPolicy", "fraction", "extra"}, -1, "Unknown allocation policy.\n", 1, 8},
    };
    for (const auto& c : cases) {
        const Typed typed = type(c.words);
        EXPECT_EQ(typed.result, c.result) << c.text;
        // Only the beginning is compared, because a refusal goes on to print the command's usage
        // after this text.
        EXPECT_TRUE(typed.text.starts_with(c.text)) << typed.text;
        EXPECT_EQ(manager().BFCAllocPolicy, c.policy) << c.text;
        EXPECT_EQ(manager().bfcAllocFraction, c.fraction) << c.text;
    }
    // The usage that a refusal shows, as the command registry prints it.
    EXPECT_NE(type({"bfcAllocPolicy", "x"})
                  .text.find("   percentage <P>: Set the percentage of each soft cache disk "
                             "to be \n                   used when the policy is 'fraction' "
                             "to P (1<=P<90)"),
              std::string::npos);
}

TEST_F(TieringCommands, AllowPhysTierOnOffOnly)
{
    // These rows also build on each other. The words are case-sensitive, so "ON" is refused, and
    // an extra word makes even "off" invalid. Both refusals must leave the tier allowed, as the
    // second row set it.
    const struct {
        std::vector<std::string> words;
        int result;
        const char* text;
        bool allowed;
    } cases[] = {
        {{"allowPhysTier"}, 0, "physical tiering enable state is disabled\n", false},
        {{"allowPhysTier", "on"}, 0, "physical tiering enable state is now enabled\n", true},
        {{"allowPhysTier", "ON"}, -1, "Bad args, use 'allowPhysTier [on|off]'\n", true},
        {{"allowPhysTier", "off", "now"}, -1, "Wrong number of args, use 'allowPhysTier [on|off]'\n", true},
        {{"allowPhysTier", "off"}, 0, "physical tiering enable state is now disabled\n", false},
    };
    for (const auto& c : cases) {
        const Typed typed = type(c.words);
        EXPECT_EQ(typed.result, c.result) << c.text;
        EXPECT_TRUE(typed.text.starts_with(c.text)) << typed.text;
        EXPECT_EQ(manager().allowPhysicalTier, c.allowed) << c.text;
    }
}

// A share of 100 % would leave a physical tier no zones of its own.
TEST_F(TieringCommands, FastMetadataPercentRefusesAHundredAndMore)
{
    // 99 is the highest value accepted. A number that is too large is announced first and refused
    // afterwards, so the printed "Setting to 100%" does not mean that it took effect: the
    // percentage stays 99. "reset" then brings back 10, which the last row must not change.
    const struct {
        std::vector<std::string> words;
        int result;
        const char* text;
        UINT32 percentage;
    } cases[] = {
        {{"fastMetadataPercent"}, 0, "FastMetadataPercent = 10%\n", 10},
        {{"fastMetadataPercent", "99"}, 0, "Setting to 99%\nfast metadata percentage is now 99\n", 99},
        {{"fastMetadataPercent", "100"}, -1, "Setting to 100%\nPercentage out of range\n", 99},
        {{"fastMetadataPercent", "250"}, -1, "Setting to 250%\nPercentage out of range\n", 99},
        {{"fastMetadataPercent", "reset"}, 0, "Resetting to 10%\nfast metadata percentage is now 10\n", 10},
        {{"fastMetadataPercent", "5", "6"}, -1, "", 10},
    };
    for (const auto& c : cases) {
        const Typed typed = type(c.words);
        EXPECT_EQ(typed.result, c.result) << c.text;
        EXPECT_TRUE(typed.text.starts_with(c.text)) << typed.text;
        EXPECT_EQ(manager().fastMetadataPercentage, c.percentage) << c.text;
    }
    // One word too many is answered with the command's help and not with the range message, so
    // this refusal is checked by its own text.
    EXPECT_TRUE(type({"fastMetadataPercent", "5", "6"}).text.starts_with("Help for fastMetadataPercent : "));
}

} // namespace
