// The spill over real image disks (the region stack, in a child process):
// what reaches a disk from a journalette (the newest data of each block,
// contiguous writes merged), what a disk's faults leave of the slot's
// header, its journalette and the cache pins, the buffer swap's wait for
// a clean standby buffer, the spill threads, and rebootIfCritical.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/diskRawPacket.h"
#include "ixo/foundation/clidTracker.h"
#include "ixo/metajournal/J2Handles.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "platform/board/sataDisk.h"
#include "tests/ixo/metajournal/J2JournaletteWriter.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::passesInChild;
using j2test::filled;
using j2test::JournaletteWriter;
using j2test::Write;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSectors = 1ull << 24;
constexpr unsigned kSlot = 1;

// The cache pins the spill lets go, and the non-viable reports.
class Ledger : public J2Neighbours {
public:
    Ledger() { Registered<J2Neighbours>::Set(this); }
    ~Ledger() override { Registered<J2Neighbours>::Set(nullptr); }
    void AllowEviction(void* clid) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mReleased.push_back(clid);
        if (mWatched && !isClean(J2Manager::GetInstance()->softJournal().header(mWatched->first), mWatched->second)) {
            ++mReleasedDirty;
        }
    }
    // Counts the pins let go while journalette (slot, buffer) still held
    // its records: a direct write of the range could then land, and a
    // restart replay the older records over it.
    void watch(unsigned slot, unsigned buffer) { mWatched = {slot, buffer}; }
    unsigned releasedDirty()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mReleasedDirty;
    }
    void NonViableDiskPack(const char* reporter) override { mReporter = reporter; }
    std::vector<void*> released()
    {
        std::lock_guard<std::mutex> hold(mLock);
        std::vector<void*> sorted = mReleased;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    std::atomic<const char*> mReporter{nullptr};

private:
    std::mutex mLock;
    std::vector<void*> mReleased;
    std::optional<std::pair<unsigned, unsigned>> mWatched;
    unsigned mReleasedDirty = 0;
};

J2Manager& j2() { return *J2Manager::GetInstance(); }
J2diskHeader& header(unsigned slot) { return j2().softJournal().header(slot); }
UINT32 bufferInUse() { return qvAtomicGet32(&j2().softJournal().soft()->bufferInUse); }

// The slot bound to its disk, as a pack load binds it, on the active buffer.
void bind(unsigned slot)
{
    header(slot).diskNum = UINT16(slot);
    qvAtomicSet32(&header(slot).active, bufferInUse());
    header(slot).valid = 1;
}

bool clean(unsigned slot, unsigned buffer) { return isClean(header(slot), buffer); }

std::vector<UINT8> onImage(RegionStack& stack, unsigned slot, UINT64 lba, size_t sectors)
{
    return stack.disks().imageBytes(slot, lba * j2test::kSector, sectors * j2test::kSector);
}

// Three cache handles: two named by records, one by the set's extra list.
struct Handles {
    int marks[3] = {};
    UINT32 record(unsigned i) { return j2handles::put(&marks[i]); }
    UINT32 extraList()
    {
        auto* list = new clidTracker;
        (void)list->add(&marks[2]);
        return j2handles::put(list);
    }
    std::vector<void*> all()
    {
        std::vector<void*> addresses{&marks[0], &marks[1], &marks[2]};
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }
};

constexpr UINT64 kFirstLba = 4096;
constexpr UINT64 kSecondLba = 8192;

// A record's handle names its address once, and only in the run that
// made it: a journal kept across a restart holds handles of another run.
TEST(J2Handles, AHandleNamesItsAddressOnceAndOnlyInTheRunThatMadeIt)
{
    int marks[2] = {};
    const UINT32 first = j2handles::put(&marks[0]);
    const UINT32 second = j2handles::put(&marks[1]);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(j2handles::put(nullptr), 0u);
    EXPECT_EQ(j2handles::take(0), nullptr);
    EXPECT_EQ(j2handles::take(first ^ 0x10000), nullptr) << "the same entry, another run";
    EXPECT_EQ(j2handles::take(second + 1000), nullptr) << "an entry never given";
    EXPECT_EQ(j2handles::take(first), &marks[0]);
    EXPECT_EQ(j2handles::take(first), nullptr) << "taken already";
    EXPECT_EQ(j2handles::take(second), &marks[1]);
}

// ---- what a disk's faults leave ----

struct FaultCase {
    const char* name;
    std::function<void(RegionStack&)> fault;
    bool headerValid;  // still bound after the spill
    bool reset;        // journalette empty and clean, pins released
    UINT32 reExecuted; // "Re-executed spills" added
    bool firstWritten; // each write's data on the image (flushed)
    bool secondWritten;
    unsigned flushes; // cache flushes sent to the disk
};

// The controller answers a media error in the disk's place for the
// slot's next `count` packets that `match`.
void failPackets(RegionStack& stack, std::function<bool(const DiskIoTransferPacket&)> match, unsigned count)
{
    auto left = std::make_shared<std::atomic<unsigned>>(count);
    stack.disks().adapter().answer(
        kSlot, [left, match](const DiskIoTransferPacket& packet) -> std::optional<disktest::Answer> {
            unsigned n = left->load();
            while (match(packet) && n > 0) {
                if (left->compare_exchange_weak(n, n - 1)) {
                    return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
                }
            }
            return std::nullopt;
        });
}

bool isFlush(const DiskIoTransferPacket& p)
{
    return p.command == vx::kAtaFlushCache || p.command == vx::kAtaFlushCacheExt;
}

bool writesSecond(const DiskIoTransferPacket& p) { return p.dir == DMA_TO_DEVICE && p.lba == kSecondLba; }

const FaultCase kFaultCases[] = {
    {"no fault", [](RegionStack&) {}, true, true, 0, true, true, 1},
    {"the disk gone before the first write", [](RegionStack& s) { s.disks().pull(kSlot); }, false, false, 0, false,
     false, 0},
    {"the first write timed out: the slot power-cycled",
     [](RegionStack& s) { s.disks().failTransfers(kSlot, DISK_ERROR_CHANNEL_TIMEOUT); }, false, false, 0, false, false,
     0},
    {"a hard write error once: written again", [](RegionStack& s) { s.disks().commandError(kSlot, 0x04); }, true, true,
     1, true, true, 2},
    {"a hard write error on both passes: kept for a replay", [](RegionStack& s) { failPackets(s, writesSecond, 2); },
     false, false, 1, true, false, 1},
    {"the flush failing once: written again", [](RegionStack& s) { failPackets(s, isFlush, 1); }, true, true, 1, true,
     true, 2},
    {"the flush failing twice: the disk dropped, its cache lost", [](RegionStack& s) { failPackets(s, isFlush, 2); },
     false, false, 1, false, false, 2},
    {"the spill error injection: the first write not issued", [](RegionStack&) { j2().InjectSpillError(kSlot); }, true,
     true, 0, false, true, 1},
};

class J2SpillFault : public ::testing::TestWithParam<size_t> {};

TEST_P(J2SpillFault, TheHeaderTheJournaletteAndThePinsShowWhatReachedTheDisk)
{
    const FaultCase& c = kFaultCases[GetParam()];
    RegionStack stack({{0, kSectors}, {kSlot, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        Ledger ledger;
        ledger.watch(kSlot, 0);
        Handles handles;
        const UINT32 reExecuted = j2().stats.reExecutedSpills;
        regionstack::onProcessThread([&] {
            bind(kSlot);
            JournaletteWriter writer(j2().softJournal(), kSlot, 0);
            writer.addSet(
                7, {{kFirstLba, filled(8, 0xA1), handles.record(0)}, {kSecondLba, filled(8, 0xA2), handles.record(1)}},
                handles.extraList());
            writer.markDirty();
            c.fault(stack);
            stack.disks().adapter().recordSent(true);
            j2().doSpill(kSlot, false, 0);
        });
        const std::vector<disktest::SentPacket> sent = stack.disks().adapter().sent(kSlot);
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& p) { return isFlush(p.packet); }),
                  std::ptrdiff_t(c.flushes))
            << c.name;
        EXPECT_EQ(header(kSlot).valid != 0, c.headerValid) << c.name;
        EXPECT_EQ(clean(kSlot, 0), c.reset) << c.name;
        EXPECT_EQ(*reinterpret_cast<const UINT16*>(j2().softJournal().buffers[0][kSlot].journalette) == J2recordMagic,
                  !c.reset)
            << c.name << ": the set still there";
        EXPECT_EQ(ledger.released(), c.reset ? handles.all() : std::vector<void*>{}) << c.name;
        EXPECT_EQ(ledger.releasedDirty(), 0u) << c.name << ": a pin let go before the journalette was emptied";
        EXPECT_EQ(j2().stats.reExecutedSpills - reExecuted, c.reExecuted) << c.name;
        EXPECT_EQ(onImage(stack, kSlot, kFirstLba, 8) == filled(8, 0xA1), c.firstWritten) << c.name;
        EXPECT_EQ(onImage(stack, kSlot, kSecondLba, 8) == filled(8, 0xA2), c.secondWritten) << c.name;
    });
}

INSTANTIATE_TEST_SUITE_P(J2Spill, J2SpillFault, ::testing::Range(size_t(0), std::size(kFaultCases)),
                         [](const auto& info) { return "Case" + std::to_string(info.param); });

// ---- what reaches the disk ----

struct Laid {
    std::vector<std::vector<Write>> sets;
    UINT32 diskWrites;                                           // "Num I/O"
    UINT32 merged;                                               // "Num merged I/O"
    UINT32 aborted;                                              // "Aborted merges"
    std::vector<std::pair<UINT64, std::vector<UINT8>>> expected; // what the image holds
};

std::vector<Write> oneSectorRun(UINT64 lba, size_t count)
{
    std::vector<Write> writes;
    for (size_t i = 0; i < count; ++i) {
        writes.push_back({lba + i, filled(1, UINT8(i * 7 + 1))});
    }
    return writes;
}

std::vector<UINT8> oneSectorRunData(size_t count)
{
    std::vector<UINT8> bytes;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<UINT8> sector = filled(1, UINT8(i * 7 + 1));
        bytes.insert(bytes.end(), sector.begin(), sector.end());
    }
    return bytes;
}

std::vector<UINT8> concat(std::initializer_list<std::vector<UINT8>> parts)
{
    std::vector<UINT8> bytes;
    for (const std::vector<UINT8>& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

const Laid kLaidCases[] = {
    // Writes at 100 and 108 are one disk write; at 100 and 109 two.
    {{{{100, filled(8, 0x11)}, {209, filled(8, 0x12)}}, {{108, filled(8, 0x21)}, {200, filled(8, 0x22)}}},
     3,
     1,
     0,
     {{100, concat({filled(8, 0x11), filled(8, 0x21)})},
      {200, concat({filled(8, 0x22), filled(1, 0), filled(8, 0x12)})}}},
    // The later set's data wins where two sets write the same blocks.
    {{{{300, filled(16, 0x13)}}, {{304, filled(4, 0x23)}}},
     1,
     2,
     0,
     {{300, concat({filled(4, 0x13), filled(4, 0x23), filled(8, 0x13)})}}},
    // A record marked for error injection is never written; the rest is.
    {{{{400, filled(8, 0x31)}, {500, filled(8, 0x32), 0, true}}},
     1,
     0,
     0,
     {{400, filled(8, 0x31)}, {500, filled(8, 0)}}},
    // 600 contiguous one-sector writes: 511 pieces, then 89.
    {{oneSectorRun(1000, 600)}, 2, 598, 1, {{1000, oneSectorRunData(600)}}},
    // An empty journalette writes nothing and is still reset.
    {{}, 0, 0, 0, {}},
};

class J2SpillLaid : public ::testing::TestWithParam<size_t> {};

TEST_P(J2SpillLaid, TheNewestDataOfEachBlockReachesTheDiskInMergedWrites)
{
    const Laid& c = kLaidCases[GetParam()];
    RegionStack stack({{0, kSectors}, {kSlot, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        const J2Manager::Stats before = j2().stats;
        regionstack::onProcessThread([&] {
            bind(kSlot);
            // Held, the flush keeps the spill monitor off the buffer, which
            // it would otherwise spill a second time beside this spill.
            LockObject::ExclusiveLockInstance spills(&j2().rJ2Flush);
            JournaletteWriter writer(j2().softJournal(), kSlot, 1);
            UINT64 id = 1;
            for (const std::vector<Write>& set : c.sets) {
                writer.addSet(id++, set);
            }
            writer.markDirty();
            j2().doSpill(kSlot, false, 1);
        });
        const J2Manager::Stats& after = j2().stats;
        EXPECT_EQ(after.numIo - before.numIo, c.diskWrites);
        EXPECT_EQ(after.numMergedIo - before.numMergedIo, c.merged);
        EXPECT_EQ(after.abortedMerges - before.abortedMerges, c.aborted);
        for (const auto& [lba, bytes] : c.expected) {
            EXPECT_EQ(onImage(stack, kSlot, lba, bytes.size() / j2test::kSector), bytes) << "at LBA " << lba;
        }
        EXPECT_TRUE(clean(kSlot, 1));
        EXPECT_EQ(header(kSlot).valid, 1);
    });
}

INSTANTIATE_TEST_SUITE_P(J2Spill, J2SpillLaid, ::testing::Range(size_t(0), std::size(kLaidCases)),
                         [](const auto& info) { return "Case" + std::to_string(info.param); });

// After a restart the journal memory may hold anything: the spill follows
// the chain only while each set lies whole in the control area with all
// its data in the payload, and a set that fails is not written even in part.
TEST(J2Spill, ASetWithDataOutsideThePayloadIsNotWrittenNorAnySetBehindIt)
{
    RegionStack stack({{0, kSectors}, {kSlot, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        regionstack::onProcessThread([&] {
            bind(kSlot);
            JournaletteWriter writer(j2().softJournal(), kSlot, 0);
            (void)writer.addSet(1, {{50, filled(8, 0x10)}});
            AtomicSet& second = writer.addSet(2, {{100, filled(8, 0x11)}, {150, filled(8, 0x12)}});
            (void)writer.addSet(3, {{200, filled(8, 0x13)}});
            writer.markDirty();
            second.trans()[1].payload = 0xFFF0;
            j2().doSpill(kSlot, false, 0);
        });
        EXPECT_EQ(onImage(stack, kSlot, 50, 8), filled(8, 0x10)) << "the sound set before";
        EXPECT_EQ(onImage(stack, kSlot, 100, 8), filled(8, 0)) << "half of a set with data past the journalette";
        EXPECT_EQ(onImage(stack, kSlot, 150, 8), filled(8, 0)) << "data from past the journalette";
        EXPECT_EQ(onImage(stack, kSlot, 200, 8), filled(8, 0)) << "a set behind the unsound one";
        EXPECT_TRUE(clean(kSlot, 0));
    });
}

// ---- which slots spill, and the swap ----

TEST(J2Spill, OnlyAValidSlotWithADirtyBufferNeedsASpill)
{
    RegionStack stack({{0, kSectors}, {kSlot, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        struct {
            bool valid;
            bool dirty;
            bool need;
        } const cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
        for (const auto& c : cases) {
            header(kSlot).valid = c.valid ? 1 : 0;
            qvAtomicSet32(&header(kSlot).clean[1], c.dirty ? 0 : 1);
            EXPECT_EQ(j2().needSpill(kSlot, 1), c.need) << "valid " << c.valid << ", dirty " << c.dirty;
        }
    });
}

// The swap waits for slot 0's standby buffer, which a spill empties; slot
// 1, dropped from the journal, keeps its dirty buffer and its place.
TEST(J2Spill, TheSwapWaitsForTheStandbyBufferOfEveryValidSlotAndPassesADroppedOne)
{
    RegionStack stack({{0, kSectors}, {kSlot, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        regionstack::onProcessThread([&] {
            ASSERT_EQ(bufferInUse(), 0u);
            bind(0);
            JournaletteWriter standby(j2().softJournal(), 0, 1);
            standby.addSet(3, {{kFirstLba, filled(8, 0x5A)}});
            standby.markDirty();
            JournaletteWriter dropped(j2().softJournal(), kSlot, 1);
            dropped.addSet(4, {{kFirstLba, filled(8, 0x6B)}});
            dropped.markDirty();
            header(kSlot).valid = 0;
            const J2SoftJournal::Area droppedAt = j2().softJournal().location[kSlot];

            std::atomic<bool> swapped{false};
            threadtest::Runner swap("tSwap", 100, [&] {
                j2().lJ2Soft.LockExclusive();
                j2().swapBuffers();
                j2().lJ2Soft.LockRelease();
                swapped = true;
            });
            EXPECT_FALSE(swapped.load()) << "swapped with slot 0's standby buffer dirty";
            j2().doSpill(0, false, 1);
            swap.Join();
            EXPECT_TRUE(swapped.load());
            EXPECT_EQ(bufferInUse(), 1u);
            EXPECT_EQ(header(0).active, 1u);
            EXPECT_EQ(j2().softJournal().location[0].journalette, j2().softJournal().buffers[1][0].journalette);
            EXPECT_EQ(j2().softJournal().location[kSlot].journalette, droppedAt.journalette);
            EXPECT_EQ(header(kSlot).active, 0u);
            EXPECT_FALSE(clean(kSlot, 1)) << "the dropped slot's sets wait for a replay";
        });
        EXPECT_EQ(onImage(stack, 0, kFirstLba, 8), filled(8, 0x5A)) << "spilled before the swap emptied it";
    });
}

// The plain path through the threads: a swap leaves buffer 0, and the
// monitor has a spill thread write it.
TEST(J2Spill, TheSpillThreadsWriteTheBufferASwapLeft)
{
    RegionStack stack({{0, kSectors}, {kSlot, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        Ledger ledger;
        Handles handles;
        regionstack::onProcessThread([&] {
            ASSERT_EQ(j2().startSpillThreads().value, StatusCode::Success);
            ASSERT_TRUE(j2().isLoaded());
            bind(0);
            bind(kSlot);
            JournaletteWriter active(j2().softJournal(), kSlot, bufferInUse());
            active.addSet(9, {{kFirstLba, filled(8, 0x7C), handles.record(0)}});
            active.markDirty();
            const unsigned left = bufferInUse();
            j2().lJ2Soft.LockExclusive();
            j2().swapBuffers();
            j2().lJ2Soft.LockRelease();
            EXPECT_TRUE(testwait::eventually([&] { return clean(kSlot, left); }));
        });
        EXPECT_EQ(onImage(stack, kSlot, kFirstLba, 8), filled(8, 0x7C));
        EXPECT_EQ(ledger.released(), std::vector<void*>{&handles.marks[0]});
    });
}

TEST(J2Spill, OnlyACriticalSlotReportsThePackNonViableAndStopsItsCaller)
{
    RegionStack stack({{0, kSectors}, {kSlot, kSectors}});
    passesInChild([&] {
        startOnProcessThread(stack);
        Ledger ledger;
        j2().updateCriticalDiskMap(1U << kSlot);
        regionstack::onProcessThread([&] { j2().rebootIfCritical(0); });
        EXPECT_EQ(ledger.mReporter.load(), nullptr) << "slot 0 is not critical";
        std::atomic<bool> returned{false};
        int tid = 0;
        threadtest::Job* job = new threadtest::Job{[&] {
                                                       j2().rebootIfCritical(kSlot);
                                                       returned = true;
                                                   },
                                                   threadtest::kAnyCore, vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)};
        ASSERT_EQ(vxworks_thread_create(&tid, "tCritical", reinterpret_cast<FUNCPTR>(threadtest::jobEntry),
                                        reinterpret_cast<_Vx_usr_arg_t>(job), 100),
                  0);
        ASSERT_TRUE(testwait::eventually([&] { return ledger.mReporter.load() != nullptr; }));
        EXPECT_STREQ(ledger.mReporter.load(), "J2");
        EXPECT_FALSE(returned.load());
    });
}

} // namespace
