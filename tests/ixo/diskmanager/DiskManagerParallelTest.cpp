// The disk manager's transfers over several disks and its flushes, over the
// kernel's real disk interface on simulated disks: batches, fastest-copy
// reads, the flush's place behind queued writes and its skip rule, and a
// long parallel write while one disk is pulled. The manager is a
// process-wide singleton with threads of its own, so every case runs in a
// child process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/system/SystemManager.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "kernel/disk/diskAtaCommands.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DiskStack.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace {

using testwait::eventually;

// 2^21 sectors of 512 bytes give each disk 1 GiB, well above the 86 MiB that the longest case
// writes to each one.
constexpr UINT64 kSectors = 1ull << 21;
// The two hotplug codes travel in the upper half of the event argument with the slot in the lower
// half: removing slot 1 is (2 << 16) | 1 = 0x20001.
constexpr unsigned long kRemoveEvent = 2;
constexpr unsigned long kAddEvent = 1;

// Runs the body on a platform task of the child, known to the process's
// priority records as its own threads are.
void onTask(const std::function<void()>& body, std::chrono::seconds limit)
{
    test::TestTask task("tDmParTest", 100, [&] {
        (void)vxworks_task_priority_set(0, 100);
        body();
    });
    // A body that hangs becomes a failed expectation once the limit has passed.
    EXPECT_TRUE(eventually([&] { return task.finished(); }, limit));
}

// One contiguous window over a buffer of its own.
struct Buffer {
    // The 512 extra bytes let the start be rounded up by as much as 511 and still leave the full
    // length. The storage member has to stay declared before the store, because members are
    // initialised in that order and the store is built on the aligned address inside the storage.
    explicit Buffer(UINT32 bytes, UINT8 fill = 0)
        : storage(bytes + 512, fill), store(new DataStore(aligned(), bytes, DataStore::Normal))
    {
        window.add(*store, 0, bytes);
        // The creating reference is dropped only after the window has been given the store. From
        // then on the buffer is reached through the window.
        store->DecRef();
    }
    UINT8* aligned()
    {
        // Rounds up to the next multiple of 512: 0x1010 becomes 0x1200, and an address already on
        // a boundary stays as it is.
        return reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(storage.data()) + 511) & ~uintptr_t(511));
    }
    std::vector<UINT8> bytes() { return std::vector<UINT8>(aligned(), aligned() + window.GetLength()); }
    // Each 32-bit word is a start value plus its index, wrapping at 2^32. The multiplier is odd,
    // so different seeds give different start values. Data from another batch, or data shifted by
    // some words, then fails the comparison. The same seed rebuilds the same bytes later.
    void fill(UINT32 seed)
    {
        UINT32* words = reinterpret_cast<UINT32*>(aligned());
        for (UINT32 i = 0; i < window.GetLength() / 4; ++i) {
            words[i] = seed * 2654435761u + i;
        }
    }

    std::vector<UINT8> storage;
    DataStore* store;
    DataWindow window;
};

// The status must start as Success, since the manager leaves requests that already carry a failure
// alone. Only a pointer to the window is kept, so the window has to outlive the request.
_IORequest request(UINT16 slot, UINT64 lba, DataWindow& window)
{
    _IORequest r{};
    r.ld = slot;
    r.slot = slot;
    r.lba = lba;
    r.window = &window;
    r.status = StatusCode::Success;
    return r;
}

// Gives each case a stack of disks and a way to run its body in a child, on a platform task.
// Afterwards a case can look at both ends of a transfer: the statuses from the manager, and the
// commands and stored bytes on the drive's side.
class DiskManagerParallelTest : public ::testing::Test {
protected:
    // In the child: the disks up, the completion queues open, the manager
    // initialised and the pack loaded.
    static DiskManager* loaded()
    {
        // The system manager comes first because the slab pools are made with it. The manager is
        // initialised before the pack is loaded.
        SystemManager::GetInstance();
        EXPECT_TRUE(EventManager::GetInstance()->Initialize());
        EXPECT_EQ(writebuffer::CreateDataFastPathSemaphoresAndNativeQueues(), 1);
        DiskManager* dm = DiskManager::GetInstance();
        EXPECT_EQ(dm->Initialize().value, StatusCode::Success);
        EXPECT_EQ(dm->LoadDiskPack(false).value, StatusCode::Success);
        return dm;
    }

    void withDisks(std::initializer_list<unsigned> slots, const std::function<void()>& body,
                   std::chrono::seconds limit = std::chrono::seconds(120), const char* profile = "rotating")
    {
        for (unsigned slot : slots) {
            disks.insert(slot, profile, kSectors, ("SER-" + std::to_string(slot)).c_str());
        }
        // The child gets 60 seconds more than the task inside it, so a hanging body is reported by
        // the task's own limit before the child's runs out.
        output = childtest::passesInChild(
            [&] {
                EXPECT_NO_FATAL_FAILURE(disks.start());
                onTask(body, limit);
            },
            limit + std::chrono::seconds(60));
    }

    // The ATA commands the slot's drive was sent, in order.
    std::vector<UINT8> commands(unsigned slot)
    {
        std::vector<UINT8> sent;
        for (const disktest::SentPacket& packet : disks.adapter().sent(slot)) {
            sent.push_back(packet.packet.command);
        }
        return sent;
    }
    // Each kind of command exists in a 28-bit and a 48-bit (EXT) form, and either one counts.
    static bool isFlush(UINT8 c) { return c == ATA_CMD_FLUSH_CACHE || c == ATA_CMD_FLUSH_CACHE_EXT; }
    static bool isWrite(UINT8 c) { return c == ATA_CMD_WRITE_DMA_EXT || c == ATA_CMD_WRITE_DMA; }
    static bool isRead(UINT8 c) { return c == ATA_CMD_READ_DMA_EXT || c == ATA_CMD_READ_DMA; }
    // Counts over the drive's record since it was last cleared, so a case clears the record or
    // notes the count before the step it measures.
    size_t countOf(unsigned slot, bool (*kind)(UINT8))
    {
        const std::vector<UINT8> sent = commands(slot);
        return size_t(std::count_if(sent.begin(), sent.end(), kind));
    }

    diskstack::DiskStack disks;
    std::string output;
};

TEST_F(DiskManagerParallelTest, ABatchWritesEveryReadyDiskAndReportsTheOthers)
{
    withDisks({0, 2}, [&] {
        DiskManager* dm = loaded();
        Buffer a(8192), b(8192), none(8192);
        a.fill(1);
        b.fill(2);
        // Slot 1 has no disk. Its request must fail alone, without holding back the writes on
        // either side of it.
        _IORequest batch[] = {request(0, 100, a.window), request(1, 100, none.window), request(2, 300, b.window)};
        IOTracker write(IOTracker::WRITE);
        // One failed request is enough to make the result of the batch a failure. The statuses of
        // the single requests tell which one it was.
        EXPECT_EQ(dm->ParallelDiskWrite(batch, 3, write).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(batch[0].status.value, StatusCode::Success);
        EXPECT_EQ(batch[1].status.value, StatusCode::DiskNotPresent);
        EXPECT_EQ(batch[2].status.value, StatusCode::Success);
        EXPECT_EQ(dm->FlushAllDrives().value, StatusCode::DiskNotPresent) << "the empty bays are in the map";
        // The images are compared after the flush, which covers slots 0 and 2 even though it
        // reports the empty bays. LBA 100 is byte 51200 of the image.
        EXPECT_EQ(disks.imageBytes(0, 100 * 512, 8192), a.bytes());
        EXPECT_EQ(disks.imageBytes(2, 300 * 512, 8192), b.bytes());

        // Filled with 0xEE, so equality below shows that the read delivered the data.
        Buffer backA(8192, 0xEE), backB(8192, 0xEE);
        _IORequest reads[] = {request(0, 100, backA.window), request(2, 300, backB.window)};
        EXPECT_EQ(dm->ParallelDiskRead(reads, 2).value, StatusCode::Success);
        EXPECT_EQ(backA.bytes(), a.bytes());
        EXPECT_EQ(backB.bytes(), b.bytes());

        // Requests that failed before the batch are left alone; nothing
        // done is NotExecuted; a batch of 0 or more than six is refused.
        _IORequest failed[] = {request(0, 0, backA.window), request(2, 0, backB.window)};
        failed[0].status = StatusCode::MediaError;
        failed[1].status = StatusCode::DM_DeviceTimeout;
        EXPECT_EQ(dm->ParallelDiskRead(failed, 2).value, StatusCode::NotExecuted);
        EXPECT_EQ(failed[0].status.value, StatusCode::MediaError);
        EXPECT_EQ(failed[1].status.value, StatusCode::DM_DeviceTimeout);
        EXPECT_EQ(dm->ParallelDiskRead(failed, 0).value, StatusCode::InternalError);
        // The count is larger than the array passed with it, so the refusal has to come before any
        // entry is looked at.
        EXPECT_EQ(dm->ParallelDiskRead(failed, 7).value, StatusCode::InternalError);
    });
}

TEST_F(DiskManagerParallelTest, AFastestReadTakesTheFirstOfTheShortestQueues)
{
    withDisks({0, 2, 3}, [&] {
        DiskManager* dm = loaded();
        Buffer copy0(4096), copy2(4096);
        // The choice goes by queue depth: what the load left queued settles
        // first.
        ASSERT_TRUE(eventually([dm] {
            return dm->GetDiskObject(0)->GetQueue()->GetDiskQueueDepth() == 0 &&
                   dm->GetDiskObject(2)->GetQueue()->GetDiskQueueDepth() == 0;
        }));
        // Loading the pack may have read from these disks, so the records are emptied and just the
        // read under test is counted.
        disks.adapter().clearSent(0);
        disks.adapter().clearSent(2);
        // Slot 2 stands before slot 0 here on purpose: with equal queues the winner is the first
        // in the array, not the lowest slot number.
        _IORequest copies[] = {request(1, 0, copy0.window), request(2, 0, copy2.window), request(0, 0, copy0.window)};
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(dm->FastestDiskRead(copies, 3, iot).value, StatusCode::Success);
        EXPECT_EQ(copies[0].status.value, StatusCode::DiskNotPresent) << "its disk is not ready";
        EXPECT_EQ(copies[1].status.value, StatusCode::Success) << "first of two idle queues";
        EXPECT_EQ(copies[2].status.value, StatusCode::NotExecuted);
        EXPECT_EQ(countOf(2, isRead), 1u);
        EXPECT_EQ(countOf(0, isRead), 0u);

        // Three groups of two copies; the second has no ready copy: nothing
        // is read and the third group is not looked at.
        Buffer w(4096);
        _IORequest groups[] = {request(0, 0, w.window), request(2, 0, w.window), request(1, 0, w.window),
                               request(4, 0, w.window), request(3, 0, w.window), request(0, 0, w.window)};
        disks.adapter().clearSent(0);
        disks.adapter().clearSent(3);
        // Six requests with two copies each make the groups {0, 2}, {1, 4} and {3, 0}. All groups
        // are chosen before anything is sent, so the unreadable second group also stops the first,
        // which had ready copies.
        EXPECT_EQ(dm->FastestParallelDiskRead(groups, 6, 2, iot).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(groups[2].status.value, StatusCode::DiskNotPresent);
        EXPECT_EQ(groups[3].status.value, StatusCode::DiskNotPresent);
        EXPECT_EQ(groups[4].status.value, StatusCode::Success) << "not examined";
        EXPECT_EQ(countOf(0, isRead) + countOf(3, isRead), 0u);

        // With every group readable, one copy of each is read in one batch.
        _IORequest readable[] = {request(0, 0, w.window), request(2, 0, w.window), request(3, 0, w.window),
                                 request(1, 0, w.window)};
        // The groups are {0, 2} and {3, 1}. A copy that was not needed ends as NotExecuted and one
        // on a missing disk as DiskNotPresent, and neither spoils the overall result.
        EXPECT_EQ(dm->FastestParallelDiskRead(readable, 4, 2, iot).value, StatusCode::Success);
        EXPECT_EQ(readable[0].status.value, StatusCode::Success);
        EXPECT_EQ(readable[1].status.value, StatusCode::NotExecuted);
        EXPECT_EQ(readable[2].status.value, StatusCode::Success);
        EXPECT_EQ(readable[3].status.value, StatusCode::DiskNotPresent);
    });
}

TEST_F(DiskManagerParallelTest, FlushesReportEachSlotAndSkipADiskWithNoWriteSinceItsLastFlush)
{
    withDisks({0, 2}, [&] {
        DiskManager* dm = loaded();
        StatusCode statuses[DiskManager::kSlotCount];
        for (StatusCode& s : statuses) {
            // A marker value, so that an entry the flush did not write can be told from one it
            // set.
            s = StatusCode::LastStatusCode;
        }
        // Loading may already have flushed the disk, so later counts are taken relative to this
        // one.
        const UINT32 flushesBefore = UINT32(countOf(0, isFlush));
        EXPECT_EQ(dm->FlushSpecificDrives((1u << 0) | (1u << 1), statuses).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(statuses[0].value, StatusCode::Success);
        EXPECT_EQ(statuses[1].value, StatusCode::DiskNotPresent) << "in the map, not ready";
        EXPECT_EQ(statuses[2].value, StatusCode::LastStatusCode) << "outside the map";
        EXPECT_EQ(countOf(0, isFlush), flushesBefore + 1u);
        EXPECT_NE(dm->GetDiskObject(0)->GetLastFlushTicks(), 0u) << "the flush's issue tick";

        EXPECT_EQ(dm->FlushOneDrive(0).value, StatusCode::Success) << "nothing written since";
        EXPECT_EQ(countOf(0, isFlush), flushesBefore + 1u);
        // A slot number beyond the bays is an InternalError, which keeps it apart from an empty
        // bay's DiskNotPresent.
        EXPECT_EQ(dm->FlushOneDrive(9).value, StatusCode::InternalError);
        EXPECT_EQ(dm->Flush(9).value, StatusCode::InternalError);
        EXPECT_EQ(dm->Flush(0).value, StatusCode::Success) << "the direct flush is never skipped";
        EXPECT_EQ(countOf(0, isFlush), flushesBefore + 2u);
    });
}

// The console's unmap reaches the SSD's TRIM unchanged, an LBA of 2^31 and
// more included.
TEST_F(DiskManagerParallelTest, TheUnmapCommandTrimsTheRangeGiven)
{
    withDisks(
        {3},
        [&] {
            DiskManager* dm = loaded();
            EXPECT_TRUE(dm->isDiskCacheFlushable(3));
            EXPECT_FALSE(dm->isDiskCacheFlushable(2)) << "no disk";
            disks.adapter().clearSent(3);
            std::ostringstream out;
            // The argument list starts with the command's name, as for a main function. The start
            // LBA is 2^31 + 8, which would turn negative in a signed 32-bit number.
            char* args[] = {const_cast<char*>("unmap"), const_cast<char*>("3"), const_cast<char*>("2147483656"),
                            const_cast<char*>("16")};
            EXPECT_EQ(DiskManager::UnmapCommand(4, args, out), 0) << out.str();
            std::vector<UINT8> range;
            for (const disktest::SentPacket& sent : disks.adapter().sent(3)) {
                if (sent.packet.command == ATA_CMD_DATA_SET_MANAGEMENT) {
                    range = sent.dataOut;
                }
            }
            ASSERT_GE(range.size(), 8u) << "no TRIM reached the drive";
            UINT64 entry = 0;
            // A TRIM range entry is eight bytes with the lowest first, so the loop starts at the
            // last byte. The low 48 bits hold the LBA and the top 16 the sector count. Here the
            // entry is 0x0010000080000008: 16 sectors from 0x80000008.
            for (int i = 7; i >= 0; --i) {
                entry = (entry << 8) | range[size_t(i)];
            }
            EXPECT_EQ(entry & 0xFFFFFFFFFFFFull, 2147483656ull);
            EXPECT_EQ(entry >> 48, 16u);

            std::ostringstream usage;
            EXPECT_EQ(DiskManager::UnmapCommand(2, args, usage), -1);
            EXPECT_EQ(usage.str(), "unmap: incorrect number of parameters\n"
                                   "Usage: unmap <slot> <start LBA> <length> [flags]\n");
        },
        std::chrono::seconds(120), "ssd");
}

// A write queued behind an outstanding read and a flush queued a tick
// later: the drive sees the flush after the write, a power cut right after
// loses nothing, and a second flush with no write between is skipped.
TEST_F(DiskManagerParallelTest, AFlushQueuedAfterAWriteFollowsItToTheDrive)
{
    withDisks({0}, [&] {
        DiskManager* dm = loaded();
        Buffer held(512), data(16384);
        data.fill(7);
        // With the drive stalled, the first read stays outstanding and what is queued after it has
        // to wait. This gives the write and the flush time to meet in the queue.
        disks.stall(0, true);
        std::atomic<int> done{0};
        // The semaphore field carries the address of the counter, and this callback casts it back.
        // Both casts have to change together if the counter's type does.
        auto count = [](__DiskQReqStruct* r) {
            (*static_cast<std::atomic<int>*>(static_cast<void*>(r->myCountSem)))++;
        };
        __DiskQReqStruct read, write;
        for (__DiskQReqStruct* r : {&read, &write}) {
            r->dqrs_callback = count;
            r->myCountSem = reinterpret_cast<LightweightSemaphore*>(&done);
            // Each request needs its own scatter list. They are allocated here and deleted at the
            // end, after both completions have been counted.
            r->buffer = new DiskSGL;
        }
        ASSERT_EQ(dm->ReadDataNoWait(0, held.window, 0, &read).value, StatusCode::Success);
        ASSERT_TRUE(eventually([&] { return disks.pending(0) > 0; })) << "the read is with the drive";
        disks.adapter().clearSent(0);
        ASSERT_EQ(dm->WriteDataNoWait(0, data.window, 5000, &write, 0).value, StatusCode::Success);
        const UINT64 writeTick = write.submitTicks;
        // Waits for the clock to move past the write's submit tick. Otherwise both could fall on
        // one tick, and the case would no longer show a flush younger than the write.
        ASSERT_TRUE(eventually([&] { return vx::tick64Get() > writeTick; }));
        std::atomic<INT32> flushed{-1};
        // The flush blocks until the drive answers, so it runs on a second task while this one
        // lifts the stall.
        test::TestTask flusher("tFlushTest", 100, [&] { flushed = dm->FlushOneDrive(0).value; });
        // The three are the read, the write and the flush. Lifting the stall earlier could let the
        // write finish before the flush was queued, and the order would then prove nothing.
        ASSERT_TRUE(eventually([&] { return dm->GetDiskObject(0)->GetQueue()->GetDiskQueueDepth() >= 3; }));
        disks.stall(0, false);
        flusher.join();
        EXPECT_EQ(flushed.load(), StatusCode::Success);
        ASSERT_TRUE(eventually([&] { return done.load() == 2; }));
        EXPECT_EQ(write.flags.value, StatusCode::Success);

        const std::vector<UINT8> sent = commands(0);
        const auto firstWrite = std::find_if(sent.begin(), sent.end(), isWrite);
        const auto firstFlush = std::find_if(sent.begin(), sent.end(), isFlush);
        ASSERT_NE(firstWrite, sent.end());
        ASSERT_NE(firstFlush, sent.end());
        EXPECT_LT(firstWrite, firstFlush) << "the flush went to the drive before the write";

        disks.powerCut(0);
        EXPECT_EQ(disks.imageBytes(0, 5000 * 512, 16384), data.bytes()) << "the flush covered the write";
        EXPECT_EQ(dm->FlushOneDrive(0).value, StatusCode::Success);
        // Counted since the record was cleared, so the one flush is the one queued behind the
        // write.
        EXPECT_EQ(countOf(0, isFlush), 1u) << "the second flush was skipped";
        delete static_cast<DiskSGL*>(read.buffer);
        delete static_cast<DiskSGL*>(write.buffer);
    });
}

// A long parallel write over three disks while the middle one is pulled:
// its outstanding I/O and every later request end DiskNotPresent, the two
// others take every write, and the pulled disk, put back, comes ready again.
TEST_F(DiskManagerParallelTest, APulledDiskFailsItsShareOfAParallelWriteAndTheOthersTakeAll)
{
    constexpr unsigned kSlotsUsed[] = {0, 1, 2};
    // One MiB is 2048 sectors, so batch n starts at LBA n * 2048 on each disk.
    constexpr UINT32 kChunk = 1u << 20;
    constexpr UINT32 kBatches = 86; // 258 MiB over the three disks
    constexpr UINT32 kPullAt = 30;
    withDisks(
        {0, 1, 2},
        [&] {
            DiskManager* dm = loaded();
            EventManager::GetInstance()->EnableEventHandling();
            // Slows the disk that will be pulled, so that its write is still outstanding when the
            // puller looks for one.
            disks.latency(1, 100000);
            Buffer chunk0(kChunk), chunk1(kChunk), chunk2(kChunk);
            Buffer* chunks[] = {&chunk0, &chunk1, &chunk2};
            std::vector<StatusCode::Code> slot1;
            test::TestTask* puller = nullptr;
            std::atomic<bool> pulled{false};
            for (UINT32 n = 0; n < kBatches; ++n) {
                _IORequest batch[3];
                for (unsigned i = 0; i < 3; ++i) {
                    // The seed is unique to a batch and a disk, for example 92 for batch 30 on
                    // disk 2. The contents can be rebuilt for the check at the end, so nothing
                    // written has to be kept.
                    chunks[i]->fill(n * 3 + i);
                    batch[i] = request(UINT16(kSlotsUsed[i]), UINT64(n) * (kChunk / 512), chunks[i]->window);
                }
                if (n == kPullAt) {
                    // The parallel write below blocks this task, so the pull comes from another
                    // one, started just before it. That task waits for I/O pending on slot 1,
                    // pulls the disk and then posts the removal event.
                    puller = new test::TestTask("tPullTest", 100, [&] {
                        EXPECT_TRUE(eventually([&] { return disks.pending(1) > 0; }));
                        disks.pull(1);
                        EXPECT_TRUE(
                            EventManager::GetInstance()->NewEvent(DISK_HOTPLUG_EVENT, false, (kRemoveEvent << 16) | 1));
                        pulled = true;
                    });
                }
                IOTracker iot(IOTracker::WRITE);
                (void)dm->ParallelDiskWrite(batch, 3, iot);
                EXPECT_EQ(batch[0].status.value, StatusCode::Success) << "batch " << n;
                EXPECT_EQ(batch[2].status.value, StatusCode::Success) << "batch " << n;
                slot1.push_back(batch[1].status.value);
                // Holds the next batch back until the manager has taken the disk out of use, so
                // the batches from 31 on meet a disk that is already gone.
                if (n == kPullAt) {
                    EXPECT_TRUE(eventually([&] { return pulled.load() && !dm->DriveIsReady(1); }));
                }
            }
            delete puller;
            EXPECT_EQ(slot1.front(), StatusCode::Success);
            EXPECT_EQ(slot1.back(), StatusCode::DiskNotPresent);
            EXPECT_EQ(slot1[kPullAt], StatusCode::DiskNotPresent) << "the write on the disk as it was pulled";
            for (StatusCode::Code s : slot1) {
                // A pulled disk must not show up as any other failure, such as a timeout or a
                // media error.
                EXPECT_TRUE(s == StatusCode::Success || s == StatusCode::DiskNotPresent) << s;
            }
            EXPECT_EQ(dm->FlushAllDrives().value, StatusCode::DiskNotPresent) << "slot 1 is gone";
            for (unsigned i : {0u, 2u}) {
                for (UINT32 n = 0; n < kBatches; ++n) {
                    // Rebuilds the batch's pattern from its seed, and the image must match it.
                    // This covers every batch, those around the pull included.
                    chunks[i]->fill(n * 3 + i);
                    ASSERT_EQ(disks.imageBytes(kSlotsUsed[i], UINT64(n) * kChunk, kChunk), chunks[i]->bytes())
                        << "slot " << kSlotsUsed[i] << " MiB " << n;
                }
            }

            disks.reinsert(1);
            // The manager is told the new insertion number before the add event is posted, so that
            // the number is in place when the event is handled.
            dm->SetLastInsertSeqno(1, static_cast<int>(disks.insertionNumber(1)));
            EXPECT_TRUE(EventManager::GetInstance()->NewEvent(DISK_HOTPLUG_EVENT, false, (kAddEvent << 16) | 1));
            EXPECT_TRUE(eventually([&] { return dm->DriveIsReady(1); }));
        },
        std::chrono::seconds(600));
}

} // namespace
