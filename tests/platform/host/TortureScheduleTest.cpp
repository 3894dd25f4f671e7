/*
 * Draws steps from seeded schedules and checks them without carrying them out. One test compares
 * the text of whole runs: the same seed must give the same lines, another seed different ones. The
 * other follows the steps of forty seeds with a small model of its own, which remembers whether a
 * disk is out, whether sectors are unreadable and how many power events have come, and checks each
 * step against that state before updating it. Sets filled across the seeds then show that the
 * rules were not kept merely because some kinds of step never came.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/host/TortureSchedule.h"

namespace {

using host::TortureAction;
using host::TortureIo;
using host::TortureRecord;
using host::TortureSchedule;
using host::TortureShape;
using host::TortureStep;

std::vector<std::string> log(UINT32 seed, UINT64 steps, const TortureShape& shape = {})
{
    TortureSchedule schedule(seed, shape);
    std::vector<std::string> lines;
    for (UINT64 i = 0; i < steps; ++i) {
        lines.push_back(schedule.line(schedule.next()));
    }
    return lines;
}

TEST(TortureSchedule, ASeedReplaysTheSameStepsAndAnotherSeedDoesNot)
{
    const std::vector<std::string> first = log(7, 3000);
    EXPECT_EQ(log(7, 3000), first);
    EXPECT_NE(log(8, 3000), first);
    // rfind from position 0 is a test for a prefix. Steps count from 1, so the line at index 41 is
    // step 42.
    EXPECT_EQ(first[41].rfind("step 42: ", 0), 0u) << first[41];
}

void expectIoInShape(const TortureIo& io, const TortureShape& shape)
{
    EXPECT_LT(io.lun, shape.luns);
    EXPECT_GE(io.blocks, 1u);
    EXPECT_LE(io.blocks, shape.mostBlocks);
    // The end is exclusive: with a window of 5000 blocks, an I/O of 700 may start at 4300 at the
    // latest.
    EXPECT_LE(io.lba + io.blocks, shape.windowBlocks);
}

// What every seed's steps keep to: faults on one slot, a pull before each
// insert and sectors made unreadable before each clear (a boot clears
// them too), never both at once, no power event while a disk is out and no more than the
// shape allows, I/O inside each LUN's window.
TEST(TortureSchedule, StepsKeepToTheRulesOfARunForEverySeed)
{
    TortureShape shape;
    shape.windowBlocks = 5000;
    shape.mostBlocks = 700;
    shape.powerEventsMost = 3;
    std::set<UINT32> faultSlots;
    std::set<TortureAction> actions;
    std::set<TortureRecord> records;
    UINT64 sequential = 0;
    for (UINT32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        TortureSchedule schedule(seed, shape);
        faultSlots.insert(schedule.faultSlot());
        bool pulled = false;
        bool mediaError = false;
        UINT32 powerEvents = 0;
        // Where the last I/O on each LUN ended. An I/O that starts there counts as sequential, and
        // so does a LUN's first one if it starts at LBA 0.
        std::vector<UINT64> ends(shape.luns, 0);
        for (UINT64 i = 1; i <= 2000; ++i) {
            const TortureStep step = schedule.next();
            ASSERT_EQ(step.number, i);
            actions.insert(step.action);
            switch (step.action) {
            case TortureAction::Write:
            case TortureAction::Read:
                expectIoInShape(step.io, shape);
                sequential += step.io.lba == ends[step.io.lun] ? 1 : 0;
                ends[step.io.lun] = step.io.lba + step.io.blocks;
                break;
            case TortureAction::Pull:
            case TortureAction::Insert:
                // A pull needs the disk in and an insert needs it out, so one comparison covers
                // both: pulled must be true exactly when the step is an insert.
                EXPECT_EQ(pulled, step.action == TortureAction::Insert) << i;
                EXPECT_FALSE(mediaError) << i;
                pulled = !pulled;
                break;
            case TortureAction::MediaError:
            case TortureAction::MediaClear:
                EXPECT_EQ(mediaError, step.action == TortureAction::MediaClear) << i;
                EXPECT_FALSE(pulled) << i;
                EXPECT_LE(step.firstSector, step.lastSector);
                mediaError = !mediaError;
                break;
            case TortureAction::Cut:
            case TortureAction::Crash:
                EXPECT_FALSE(pulled) << i;
                EXPECT_LE(++powerEvents, shape.powerEventsMost);
                // A cut has one percentage for each slot, a crash has none.
                EXPECT_EQ(step.keepPercent.size(), step.action == TortureAction::Cut ? shape.slots : 0u);
                for (UINT32 percent : step.keepPercent) {
                    EXPECT_LE(percent, 100u);
                }
                EXPECT_FALSE(step.inFlight.empty());
                for (const TortureIo& io : step.inFlight) {
                    expectIoInShape(io, shape);
                }
                records.insert(step.overwritten);
                EXPECT_LE(step.identityCopy, 2u);
                // The boot after a power event clears unreadable sectors, so the next media step
                // must be an error again. Without this line the model would wait for a clear that
                // does not come.
                mediaError = false;
                break;
            case TortureAction::Synchronous:
            case TortureAction::Asynchronous:
                break;
            }
        }
    }
    EXPECT_EQ(faultSlots.size(), shape.slots) << "every slot takes the faults of some seed";
    // Ten is the number of cases in the switch above.
    EXPECT_EQ(actions.size(), 10u) << "every kind of step comes";
    EXPECT_EQ(records.size(), 3u) << "power events with each kind of record overwritten, and with none";
    // Counted over 40 seeds of 2000 steps, not for each seed.
    EXPECT_GT(sequential, 1000u) << "sequential runs beside random LBAs";
}

} // namespace
