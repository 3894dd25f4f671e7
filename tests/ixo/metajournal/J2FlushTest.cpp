// The ways of asking for a buffer swap: the half-full check at the edges of
// half a journalette, the sync waiting for the sets open at its call, and
// the flusher after a quiet period.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/metajournal/J2JournalChild.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using j2child::inJournal;
using j2child::j2;
using j2child::journal;
using testwait::eventually;

UINT32 bufferInUse() { return qvAtomicGet32(&j2().softJournal().soft()->bufferInUse); }

StatusCode stage(IOTracker& iot, UINT16 slot, UINT64 lba)
{
    IOTracker meta(iot);
    DataWindow window(512, 0, 512);
    return j2().writeData(slot, window, lba, meta);
}

class J2FlushTest : public j2child::JournalChildTest {};

// Room left on one slot, the others fresh: a swap once less than half of
// either area is free on a bound slot.
struct HalfCase {
    UINT16 slot;
    UINT32 ctrlFree;
    UINT32 payloadFree;
    bool bound;
    bool swaps;
};

TEST_F(J2FlushTest, AJournaletteMoreThanHalfUsedOnABoundSlotIsSwapped)
{
    inJournal([] {
        const HalfCase cases[] = {
            {0, 8699, 4360256, true, false}, {2, 8698, 4360256, true, true},  {5, 8699, 4360255, true, true},
            {3, 0, 0, false, false},         {1, 8699, 4360256, true, false},
        };
        for (const HalfCase& c : cases) {
            journal().header(c.slot).valid = c.bound ? 1 : 0;
            journal().space[c.slot] = {c.ctrlFree, c.payloadFree};
            const UINT32 before = bufferInUse();
            j2().flushIfOverHalfFull();
            EXPECT_EQ(bufferInUse() != before, c.swaps)
                << "slot " << c.slot << ": " << c.ctrlFree << ", " << c.payloadFree;
            journal().header(c.slot).valid = 1;
            journal().space[c.slot] = {j2CtrlSize, j2PayloadSize};
        }
    });
}

// How each of the two sets open at the sync's call ends.
enum class End { Commit, Drop };

void finish(IOTracker*& iot, End end)
{
    if (end == End::Commit) {
        EXPECT_EQ(iot->commit().value, StatusCode::Success);
    } else {
        ATOMIC_INC32(&iot->cop->commitCount); // goes as after a skipped commit
    }
    delete iot;
    iot = nullptr;
}

constexpr UINT64 kSectors = 1ull << 24;
constexpr UINT64 kLba = 4096;

// Stages one sector of `fill` through a metadata tracker of the family, as
// the region layer's write-backs do.
StatusCode stageOnDisk(IOTracker& iot, UINT16 slot, UINT64 lba, UINT8 fill)
{
    IOTracker meta(iot);
    meta.mFlags |= IOTracker::kMeta;
    DataWindow window(512, 0, 512);
    std::vector<UINT8> data(512, fill);
    DataBuffer buffer{512, data.data()};
    (void)window.Write(buffer); // fresh memory: cannot fail
    return DiskManager::GetInstance()->WriteData(slot, window, lba, meta, 0);
}

class J2SyncTest : public ::testing::TestWithParam<std::vector<End>> {};

// The sync returns once both sets open at its call have ended, committed or
// dropped, and not before, with what was committed on the disks; a set
// opened during its wait is not waited for.
TEST_P(J2SyncTest, TheSyncWaitsForTheSetsOpenAtItsCallOnly)
{
    const std::vector<End> ends = GetParam();
    regionstack::RegionStack stack({{0, kSectors}, {1, kSectors}});
    childtest::passesInChild([&] {
        regionstack::startOnProcessThread(stack);
        threadtest::runOnThread("tJ2Sets", 100, [&] {
            IOTracker* open[2] = {new IOTracker(IOTracker::WRITE), new IOTracker(IOTracker::WRITE)};
            ASSERT_EQ(stageOnDisk(*open[0], 0, kLba, 0x10).value, StatusCode::Success);
            ASSERT_EQ(stageOnDisk(*open[1], 1, kLba, 0x11).value, StatusCode::Success);
            std::atomic<bool> synced{false};
            threadtest::Runner syncer("tJ2Sync", 100, [&] {
                j2().sync();
                synced = true;
            });
            ASSERT_TRUE(eventually([] { return j2().syncCount() == 2; }));
            IOTracker later(IOTracker::WRITE);
            ASSERT_EQ(stageOnDisk(later, 0, kLba + 8, 0x12).value, StatusCode::Success);
            finish(open[0], ends[0]);
            EXPECT_EQ(j2().syncCount(), 1u);
            EXPECT_FALSE(synced.load()) << "one set still open";
            finish(open[1], ends[1]);
            EXPECT_TRUE(eventually([&] { return synced.load(); })) << "the later set is not waited for";
            syncer.Join();
            EXPECT_EQ(j2().syncCount(), 0u);
            EXPECT_TRUE(j2().journalsClean()) << "what was committed is spilled";
            EXPECT_EQ(later.commit().value, StatusCode::Success);
        });
        for (unsigned short slot : {0, 1}) {
            const std::vector<UINT8> written(512, UINT8(0x10 + slot));
            const bool committed = ends[slot] == End::Commit;
            EXPECT_EQ(stack.disks().imageBytes(slot, kLba * 512, 512) == written, committed) << "slot " << slot;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(J2Sync, J2SyncTest,
                         ::testing::Values(std::vector<End>{End::Drop, End::Drop},
                                           std::vector<End>{End::Commit, End::Commit},
                                           std::vector<End>{End::Commit, End::Drop}));

// Everything committed before a forced flush is on the disks when it
// returns, both buffers clean and the buffer in use as before the call.
TEST(J2ForceFlush, ACommittedSetIsOnItsDisksWhenTheFlushReturns)
{
    regionstack::RegionStack stack({{0, kSectors}, {2, kSectors}});
    childtest::passesInChild([&] {
        regionstack::startOnProcessThread(stack);
        threadtest::runOnThread("tJ2Flush", 100, [&] {
            ASSERT_EQ(j2().forceFlush(false).value, StatusCode::Success);
            const UINT32 before = bufferInUse();
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(stageOnDisk(iot, 0, kLba, 0x20).value, StatusCode::Success);
            ASSERT_EQ(stageOnDisk(iot, 2, kLba, 0x22).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            EXPECT_FALSE(j2().journalsClean());
            EXPECT_NE(stack.disks().imageBytes(0, kLba * 512, 512), std::vector<UINT8>(512, 0x20))
                << "a commit alone leaves the disk as it was";
            EXPECT_EQ(j2().forceFlush(false).value, StatusCode::Success);
            EXPECT_TRUE(j2().journalsClean());
            EXPECT_EQ(bufferInUse(), before);
        });
        EXPECT_EQ(stack.disks().imageBytes(0, kLba * 512, 512), std::vector<UINT8>(512, 0x20));
        EXPECT_EQ(stack.disks().imageBytes(2, kLba * 512, 512), std::vector<UINT8>(512, 0x22));
    });
}

// The disk flush that ends a forced flush answers slot by slot: a failing
// drive is named by its own slot only, until a flush of it passes.
TEST(J2ForceFlush, AFailingDiskFlushIsNamedByItsSlot)
{
    regionstack::RegionStack stack({{0, kSectors}, {2, kSectors}});
    childtest::passesInChild([&] {
        regionstack::startOnProcessThread(stack);
        auto failing = std::make_shared<std::atomic<bool>>(true);
        stack.disks().adapter().answer(2, [failing](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
            const bool flush = p.command == vx::kAtaFlushCache || p.command == vx::kAtaFlushCacheExt;
            if (!flush || !failing->load()) {
                return std::nullopt;
            }
            return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
        });
        threadtest::runOnThread("tJ2Flush", 100, [&] {
            // Written since its last flush, by some other writer: the
            // flush goes to the drive.
            DiskManager::GetInstance()->GetDiskObject(2)->NoteWriteTicks(vx::tick64Get());
            const StatusCode failed = j2().forceFlush(false);
            EXPECT_TRUE(failed.failed()) << failed;
            EXPECT_NE(failed.value, StatusCode::DiskNotPresent);
            ASSERT_FALSE(j2().slotUnbound(2));
            EXPECT_EQ(j2().slotFlushFailure(2).value, failed.value);
            for (unsigned short slot : {0, 1, 3, 4, 5}) {
                EXPECT_EQ(j2().slotFlushFailure(slot).value, StatusCode::Success) << "slot " << slot;
            }
            failing->store(false);
            EXPECT_EQ(j2().forceFlush(false).value, StatusCode::Success);
            EXPECT_EQ(j2().slotFlushFailure(2).value, StatusCode::Success);
        });
    });
}

// After the last commit of a burst the flusher swaps at its second quiet
// time-out, counted as a spill through time-out.
TEST_F(J2FlushTest, TheFlusherSpillsAfterAQuietPeriod)
{
    inJournal([] {
        ASSERT_TRUE(j2().startFlusher());
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(stage(iot, 4, 40).value, StatusCode::Success);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        EXPECT_TRUE(eventually([] { return bufferInUse() == 1 && j2().stats.spillsThroughTimeout == 1; }));
    });
}

} // namespace
