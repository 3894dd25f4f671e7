// The alignment tables: ranges added, split, merged and removed, the
// conversions both ways, LUN deletion, the partitions of a pack load, and
// partition starts a host may write that must not halt the system.
#include "ixo/alignment/AlignmentManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ixo/alignment/AlignmentNeighbours.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registration.h"
#include "tests/ixo/alignment/AlignmentOnPack.h"

namespace {

using namespace alignmenttest;
using zonezero::onPack;

// A partition as a host would create it. Its length decides which existing starts the new range
// swallows, not how long its record becomes: {63, 1000} ends up as a record running to the end of
// the space.
struct Range {
    UINT64 lba;
    UINT64 blocks;
};

// Adds in list order, which matters because an adjustment is fitted to the ranges present at that
// moment: 1001 gets 0 when 2048 is already there, but 7 on its own.
void addAll(UINT32 lun, const std::vector<Range>& ranges)
{
    for (const Range& range : ranges) {
        am().LockAndAddLbaRange(lun, range.lba, range.blocks);
    }
}

TEST(AlignmentManager, FreshLunMapsEveryAddressableLbaToItself)
{
    onPack([] {
        load();
        EXPECT_EQ(am().mNumLuns, 16u);
        EXPECT_EQ(tableOf(0), (Records{{0, kSpace, 0}}));
        for (const UINT64 lba : {0ULL, 1ULL, 63ULL, kMaxLba}) {
            EXPECT_EQ(am().GetAdjustedLba(0, lba), lba);
            EXPECT_EQ(am().GetUnadjustedLba(0, lba), lba);
        }
        EXPECT_EQ(am().GetAdjustedLba(0, kSpace), ~0ULL);
        EXPECT_EQ(am().GetUnadjustedLba(0, kSpace), kSpace);
    });
}

// An added start gets the smallest adjustment that brings it to a multiple of 8 without falling
// below the preceding range's: 63 gets 1, then 2049 gets 7 for 2056. The following range's
// adjustment is the upper limit, even at the cost of alignment. Adjustments that do not fall as
// LBAs rise keep two host LBAs from sharing one adjusted LBA.
TEST(AlignmentManager, AddedRangesStartPartitionsOnAlignedBlocks)
{
    struct Case {
        const char* name;
        std::vector<Range> added;
        Records expected;
        std::vector<std::pair<UINT64, UINT64>> conversions; // host, adjusted
    };
    // Traced for the merge case: 100 gets 4 and 200 gets 8, then {50, 200} covers 50 to 249, so
    // both starts go and 50 gets 6. LBA 200 now converts to 206 instead of 208.
    const std::vector<Case> cases = {
        {"63 maps to 64", {{63, 1000}}, {{0, 63, 0}, {63, kSpace - 63, 1}}, {{62, 62}, {63, 64}, {1000, 1001}}},
        {"an aligned start keeps 0", {{2048, 8}}, {{0, 2048, 0}, {2048, kSpace - 2048, 0}}, {{2048, 2048}}},
        {"a split keeps at least the adjustment it splits",
         {{63, 100}, {2049, 100}},
         {{0, 63, 0}, {63, 1986, 1}, {2049, kSpace - 2049, 7}},
         {{2048, 2049}, {2049, 2056}}},
        {"never past the following range's adjustment",
         {{2048, 8}, {1001, 8}},
         {{0, 1001, 0}, {1001, 1047, 0}, {2048, kSpace - 2048, 0}},
         {{1001, 1001}}},
        {"a start inside a range only splits it; the new one runs to the next",
         {{63, 1000}, {5000, 10}, {3000, 10}},
         {{0, 63, 0}, {63, 2937, 1}, {3000, 2000, 8}, {5000, kSpace - 5000, 8}},
         {{3000, 3008}, {4999, 5007}}},
        {"ranges starting inside a new one are merged away first",
         {{100, 10}, {200, 10}, {50, 200}},
         {{0, 50, 0}, {50, kSpace - 50, 6}},
         {{50, 56}, {200, 206}}},
        {"a length past the space's end is cut at the end",
         {{63, ~0ULL}},
         {{0, 63, 0}, {63, kSpace - 63, 1}},
         {{63, 64}}},
    };
    onPack([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            load();
            addAll(0, c.added);
            EXPECT_EQ(tableOf(0), c.expected);
            for (const auto& [host, adjusted] : c.conversions) {
                EXPECT_EQ(am().GetAdjustedLba(0, host), adjusted) << host;
                EXPECT_EQ(am().GetUnadjustedLba(0, adjusted), host) << adjusted;
            }
            EXPECT_EQ(tableOf(1), (Records{{0, kSpace, 0}})) << "other LUNs untouched";
        }
    });
}

// A removal must name the exact start of an added range. The preceding record then takes over the
// blocks with its own adjustment: without 2049, the record at 63 grows from 1986 blocks to kSpace
// - 63. Later records keep theirs, as 2049 keeps its 7 when 63 goes.
TEST(AlignmentManager, RemovalMergesIntoThePrecedingRangeOrChangesNothing)
{
    struct Case {
        const char* name;
        UINT64 removed;
        Records expected;
    };
    const Records both = {{0, 63, 0}, {63, 1986, 1}, {2049, kSpace - 2049, 7}};
    const std::vector<Case> cases = {
        {"the last", 2049, {{0, 63, 0}, {63, kSpace - 63, 1}}},
        {"a middle one", 63, {{0, 2049, 0}, {2049, kSpace - 2049, 7}}},
        {"inside a range", 64, both},
        {"before every added range", 10, both},
    };
    const std::string out = onPack([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            load();
            addAll(0, {{63, 100}, {2049, 100}});
            am().LockAndRemoveLbaRange(0, c.removed);
            EXPECT_EQ(tableOf(0), c.expected);
        }
        load();
        addAll(0, {{63, 100}});
        am().LockAndRemoveLbaRange(0, 63);
        EXPECT_EQ(tableOf(0), (Records{{0, kSpace, 0}}));
    });
    EXPECT_NE(out.find("ignoring removal of LUN 0 HLBA 0x0000000000000801"), std::string::npos) << out;
}

// Where the adjustment steps up, some adjusted LBAs have no host LBA. They convert back with the
// adjustment of the range before the gap: 2050 gives 2050 - 1 = 2049, the same answer as its true
// image 2056.
TEST(AlignmentManager, ConversionBackUsesThePrecedingAdjustmentInGaps)
{
    onPack([] {
        load();
        addAll(0, {{63, 100}, {2049, 100}});
        for (const UINT64 host : {0ULL, 62ULL, 63ULL, 2048ULL, 2049ULL, 1000000ULL}) {
            EXPECT_EQ(am().GetUnadjustedLba(0, am().GetAdjustedLba(0, host)), host) << host;
        }
        // Adjusted 63 and 2050 to 2055 belong to no host LBA.
        EXPECT_EQ(am().GetUnadjustedLba(0, 63), 63u);
        EXPECT_EQ(am().GetUnadjustedLba(0, 2050), 2049u);
        // The last host LBAs adjust past the space, and do not come back.
        EXPECT_EQ(am().GetAdjustedLba(0, kMaxLba), kMaxLba + 7);
        EXPECT_EQ(am().GetUnadjustedLba(0, kMaxLba + 7), kMaxLba + 7);
    });
}

// The deletion works through the caller's IOTracker, so the slot is checked after the commit. One
// record coming back means the second of the old three now reads as 0 blocks, which ends the slot.
TEST(AlignmentManager, LunDeletionResetsTheTableOnDiskToo)
{
    onPack([] {
        load();
        addAll(2, {{63, 100}, {2049, 100}});
        ASSERT_EQ(storedSlot(2).size(), 3u);
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(am().LockAndRemoveAllRanges(2, iot).value, StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_EQ(tableOf(2), (Records{{0, kSpace, 0}}));
        EXPECT_EQ(storedSlot(2), (Records{{0, kSpace, 0}}));
    });
}

// Starts and LUNs a host partition entry may hold: each is traced and
// ignored, and no table changes.
TEST(AlignmentManager, IgnoresPartitionStartsWithoutAnAdjustedLba)
{
    // LUN 16 is the first number past the 16 LUNs, and kSpace the first LBA past the end. LBA 0 is
    // already the start of the record that a fresh table holds.
    const std::vector<std::pair<UINT32, UINT64>> refused = {{0, 0}, {0, kSpace}, {0, ~0ULL}, {16, 63}, {1000, 63}};
    const std::string out = onPack([&] {
        load();
        for (const auto& [lun, lba] : refused) {
            am().LockAndAddLbaRange(lun, lba, 8);
            am().LockAndRemoveLbaRange(lun, lba);
            am().LoadLbaRange(lun, lba, 8);
        }
        for (UINT32 lun = 0; lun < am().mNumLuns; ++lun) {
            EXPECT_EQ(tableOf(lun), (Records{{0, kSpace, 0}})) << lun;
        }
        EXPECT_EQ(am().GetAdjustedLba(16, 5), ~0ULL);
        EXPECT_EQ(am().GetUnadjustedLba(16, 5), 5u);
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(am().LockAndRemoveAllRanges(16, iot).value, StatusCode::InvalidLun);
        EXPECT_EQ(am().SynchroniseStore(16).value, StatusCode::InvalidLun);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    EXPECT_NE(out.find("LockAndAddLbaRange: ignoring LUN 0 lba 0x0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("LoadLbaRange: ignoring LUN 16 lba 0x000000000000003f"), std::string::npos) << out;
}

// The conversion as the table defines it: the holder's adjustment.
UINT64 byTheTable(UINT32 lun, UINT64 lba)
{
    // The records run upwards from 0 without gaps, so the first one that ends after lba holds it
    // and its start needs no check. Past the last record the answer is all ones, as from
    // GetAdjustedLba.
    for (const auto& [start, blocks, adjustment] : tableOf(lun)) {
        if (lba < start + blocks) {
            return lba + adjustment;
        }
    }
    return ~0ULL;
}

// Compares GetAdjustedLba with a plain walk over the table as it grows. 1001 is one more than a
// multiple of 8, so each start needs 7 more than the one before: 7 at 1001, 14 at 2002. A lookup
// that lands one range off therefore gives a wrong value.
TEST(AlignmentManager, ConversionsFollowTheTableShortOrLong)
{
    onPack([] {
        load();
        const UINT64 stride = 1001;
        for (UINT64 ranges = 1; ranges <= 300; ++ranges) {
            am().LockAndAddLbaRange(0, ranges * stride, stride);
            // With the record at 0 there is one record more than added ranges, so the checks run
            // at 3, 256, 257 and 301 records, on both sides of 256.
            if (ranges != 2 && ranges != 255 && ranges != 256 && ranges != 300) {
                continue;
            }
            SCOPED_TRACE(ranges + 1);
            for (UINT64 lba = 0; lba < (ranges + 2) * stride; lba += 97) {
                ASSERT_EQ(am().GetAdjustedLba(0, lba), byTheTable(0, lba)) << lba;
            }
            EXPECT_EQ(am().GetAdjustedLba(0, kMaxLba), byTheTable(0, kMaxLba));
        }
        // Back below the long form's threshold.
        for (UINT64 ranges = 300; ranges > 100; --ranges) {
            am().LockAndRemoveLbaRange(0, ranges * stride);
        }
        for (UINT64 lba = 0; lba < 102 * stride; lba += 89) {
            ASSERT_EQ(am().GetAdjustedLba(0, lba), byTheTable(0, lba)) << lba;
        }
    });
}

// Conversions run on the host threads while a partition comes and goes:
// each sees the table before or after a change, never one being written.
TEST(AlignmentManager, ConversionsDuringChangesSeeOneTableOrTheOther)
{
    onPack([] {
        load();
        am().LockAndAddLbaRange(0, 5001, 8); // adjustment 7, with or without 63 before it
        std::atomic<bool> done{false};
        std::atomic<UINT64> torn{0};
        std::atomic<UINT64> withRange{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&] {
                while (!done.load()) {
                    const UINT64 at63 = am().GetAdjustedLba(0, 63);
                    const UINT64 at4000 = am().GetAdjustedLba(0, 4000);
                    const UINT64 at5001 = am().GetAdjustedLba(0, 5001);
                    // The values are checked one by one and not against each other, since a change
                    // may fall between two calls. With 63 added, 63 and 4000 gain 1, while 5001
                    // lies in its own range and gives 5008 in both tables.
                    if ((at63 != 63 && at63 != 64) || (at4000 != 4000 && at4000 != 4001) || at5001 != 5008) {
                        torn.fetch_add(1);
                    }
                    withRange.fetch_add(at63 == 64 ? 1 : 0);
                }
            });
        }
        for (int change = 0; change < 200; ++change) {
            am().LockAndAddLbaRange(0, 63, 8);
            am().LockAndRemoveLbaRange(0, 63);
        }
        done.store(true);
        // The readers use this lambda's locals by reference, so they must end before it does.
        // Destroying a std::thread that is still joinable would also terminate the program.
        for (std::thread& reader : readers) {
            reader.join();
        }
        EXPECT_EQ(torn.load(), 0u);
        // If no reader had seen 64, a count of zero torn results would prove little, as the
        // conversions might not have overlapped the changes.
        EXPECT_GT(withRange.load(), 0u) << "the readers saw the added range";
    });
}

class DynamicDisks : public Registration<AlignmentNeighbours> {
public:
    bool IsDynamicDisk(UINT32 lun) override { return lun == 1; }
};

// A load starts with fresh tables and fills the store's cache from disk. LoadLbaRange then
// restores the stored adjustment for a partition start that is found, or works out a new one.
// SynchroniseStore writes the result to the slot, which drops partitions that were not found.
TEST(AlignmentManager, PackLoadRestoresStoredAdjustmentsOfPartitionsFound)
{
    onPack([] {
        load();
        // 1001 keeps 0 next to 2048; found alone it would get 7.
        addAll(0, {{2048, 8}, {1001, 8}});
        addAll(1, {{63, 8}});
        addAll(2, {{63, 100}, {2049, 100}});

        load();
        am().LoadLbaRange(0, 1001, 8);
        EXPECT_EQ(am().SynchroniseStore(0).value, StatusCode::Success);
        EXPECT_EQ(tableOf(0), (Records{{0, 1001, 0}, {1001, kSpace - 1001, 0}}));
        EXPECT_EQ(storedSlot(0), tableOf(0)) << "the partition not found is dropped";
        AlignmentManager::AdjustmentRecord left;
        EXPECT_FALSE(am().store.GetFromCache(0, 2048, left)) << "the LUN's cache is emptied";

        {
            // Declared in a block so that it exists just for these two calls. 63 has a stored
            // record and gets its 1 back; 4001 has none and is not added.
            const DynamicDisks dynamic;
            am().LoadLbaRange(1, 63, 8);
            am().LoadLbaRange(1, 4001, 8);
        }
        EXPECT_EQ(tableOf(1), (Records{{0, 63, 0}, {63, kSpace - 63, 1}})) << "no fresh range on a dynamic disk";

        // Out of order, the table stays contiguous.
        am().LoadLbaRange(2, 2049, 100);
        am().LoadLbaRange(2, 63, 100);
        EXPECT_EQ(tableOf(2), (Records{{0, 63, 0}, {63, 1986, 1}, {2049, kSpace - 2049, 7}}));

        am().LoadLbaRange(3, 1001, 8);
        EXPECT_EQ(tableOf(3), (Records{{0, 1001, 0}, {1001, kSpace - 1001, 7}})) << "no stored record: a new one";
    });
}

TEST(AlignmentManager, DumpPrintsOneRowPerRangeInHexColumns)
{
    onPack([] {
        load();
        addAll(0, {{63, 100}});
        std::ostringstream out;
        am().DumpWithoutLock(out, 0);
        // 3f is 63, and 1fffffffc1 is 2^37 - 63, the blocks from there to the end of the space.
        EXPECT_EQ(out.str(), "contents of adjustment table for LUN 0\n"
                             "            LBA      Num Blocks         Adjust\n"
                             "--------------- --------------- --------------- \n"
                             "              0             3f              0\n"
                             "             3f     1fffffffc1              1\n");
        EXPECT_FALSE(out.flags() & std::ios::hex) << "the stream's format is kept";
    });
}

} // namespace
