// A commit's staged writes on real disks (the region stack): all disks at
// once, writes of the same sectors landing in the order they were staged,
// a failed write answered while the others still reach their disks, and
// the journals clean only once the written disks' caches are flushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DiskTestAdapter.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using regionstack::playInChild;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSectors = 1ull << 24;
constexpr UINT64 kLba = 4096;
constexpr size_t kBlock = 4096;
// A bay the stack leaves empty.
constexpr unsigned short kEmptySlot = 5;

// Stages `bytes` of `fill` at the sector on the slot, as a metadata write of the transaction.
StatusCode stage(IOTracker& iot, unsigned short slot, UINT64 lba, UINT8 fill, size_t bytes = kBlock)
{
    IOTracker meta(iot);
    meta.mFlags |= IOTracker::kMeta;
    DataWindow window(bytes, 0, bytes);
    std::vector<UINT8> data(bytes, fill);
    DataBuffer buffer{bytes, data.data()};
    (void)window.Write(buffer); // fresh memory: cannot fail
    return DiskManager::GetInstance()->WriteData(slot, window, lba, meta, 0);
}

// Runs of (bytes, fill), one after the other.
std::vector<UINT8> runs(std::initializer_list<std::pair<size_t, UINT8>> parts)
{
    std::vector<UINT8> bytes;
    for (const auto& [length, fill] : parts) {
        bytes.insert(bytes.end(), length, fill);
    }
    return bytes;
}

TEST(J2Commit, TheLaterWriteOfTheSameSectorsLandsLastAndAFailureLeavesTheOthersWritten)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    playInChild([&] {
        startOnProcessThread(stack);
        regionstack::onProcessThread([&] {
            const UINT32 open = J2Manager::GetInstance()->openSetCount();
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(stage(iot, 0, kLba, 0x11).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 1, kLba, 0x22).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 0, kLba + 64, 0x55).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 0, kLba, 0x33, kBlock / 2).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 0, kLba + 2, 0x44, 1024).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, kEmptySlot, kLba, 0x77).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 2, kLba, 0x66).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 1, kLba, 0x88, 512).value, StatusCode::Success);
            EXPECT_EQ(iot.commit().value, StatusCode::DiskNotPresent) << "the write to the empty bay";
            EXPECT_EQ(J2Manager::GetInstance()->openSetCount(), open) << "a failed commit still ends the set";
        });
        stack.flush();
        const UINT64 at = kLba * 512;
        EXPECT_EQ(stack.disks().imageBytes(0, at, kBlock), runs({{1024, 0x33}, {1024, 0x44}, {2048, 0x11}}));
        EXPECT_EQ(stack.disks().imageBytes(0, at + 64 * 512, kBlock), runs({{kBlock, 0x55}}));
        EXPECT_EQ(stack.disks().imageBytes(1, at, kBlock), runs({{512, 0x88}, {kBlock - 512, 0x22}}));
        EXPECT_EQ(stack.disks().imageBytes(2, at, kBlock), runs({{kBlock, 0x66}})) << "written after the failure";
    });
}

// Every commit of a busy pack would otherwise put a line on the console
// and cut the replies of console commands in two.
TEST(J2Commit, ACommitTracesItsLineOnlyWhenTheJournalsFlowSwitchIsOn)
{
    RegionStack stack({{0, kSectors}});
    playInChild([&] {
        startOnProcessThread(stack);
        const auto commitOne = [] {
            return testconsole::consoleOf([] {
                regionstack::onProcessThread([] {
                    IOTracker iot(IOTracker::WRITE);
                    ASSERT_EQ(stage(iot, 0, kLba, 0x11).value, StatusCode::Success);
                    EXPECT_EQ(iot.commit().value, StatusCode::Success);
                });
            });
        };
        EXPECT_EQ(commitOne().find("J2Manager::commit"), std::string::npos);
        char command[] = "trace";
        char label[] = "J2Manager:vrbm:flow";
        char on[] = "on";
        char* argv[] = {command, label, on};
        std::ostringstream reply;
        ASSERT_EQ(ConsoleCommand::ExecuteCommand(3, argv, reply), 0) << reply.str();
        EXPECT_NE(commitOne().find(">>>> J2Manager::commit (IOTracker&): iot& = 0x"), std::string::npos);
    });
}

// The writes the disk was sent within [from, to): where each began, and
// how many sectors, in sector order.
std::vector<std::pair<UINT64, UINT32>> writesSent(RegionStack& stack, unsigned slot, UINT64 from, UINT64 to)
{
    std::vector<std::pair<UINT64, UINT32>> writes;
    for (const disktest::SentPacket& sent : stack.disks().adapter().sent(slot)) {
        const DiskIoTransferPacket& p = sent.packet;
        if (p.cdbLength == 0 && p.dir == DMA_TO_DEVICE && p.lba >= from && p.lba < to) {
            writes.emplace_back(p.lba, p.dataLengthInBytes / 512);
        }
    }
    std::sort(writes.begin(), writes.end());
    return writes;
}

// A cached window written back again and again in one transaction: only
// the last write of the same sectors would land, so the earlier ones are
// never sent. A write that covers part of an earlier one, or lies inside
// it, or goes to another disk, drops nothing.
TEST(J2Commit, AWriteOfSectorsWrittenAllAgainLaterIsNotSent)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}});
    playInChild([&] {
        startOnProcessThread(stack);
        stack.disks().adapter().recordSent(true);
        regionstack::onProcessThread([&] {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(stage(iot, 0, kLba, 0x11, 1024).value, StatusCode::Success);    // all again by the next
            ASSERT_EQ(stage(iot, 0, kLba, 0x22).value, StatusCode::Success);          // its end again by 0x33
            ASSERT_EQ(stage(iot, 1, kLba, 0x99).value, StatusCode::Success);          // the other disk
            ASSERT_EQ(stage(iot, 0, kLba + 6, 0x33).value, StatusCode::Success);      // all again by 0x44
            ASSERT_EQ(stage(iot, 0, kLba + 1, 0x55, 512).value, StatusCode::Success); // inside 0x22
            ASSERT_EQ(stage(iot, 0, kLba + 6, 0x44).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 1, kLba + 4, 0x88, 1024).value, StatusCode::Success); // inside 0x99
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
        stack.flush();
        using Writes = std::vector<std::pair<UINT64, UINT32>>;
        EXPECT_EQ(writesSent(stack, 0, kLba, kLba + 16), (Writes{{kLba, 8}, {kLba + 1, 1}, {kLba + 6, 8}}));
        EXPECT_EQ(writesSent(stack, 1, kLba, kLba + 16), (Writes{{kLba, 8}, {kLba + 4, 2}}));
        const UINT64 at = kLba * 512;
        EXPECT_EQ(stack.disks().imageBytes(0, at, 14 * 512),
                  runs({{512, 0x22}, {512, 0x55}, {2048, 0x22}, {kBlock, 0x44}}));
        EXPECT_EQ(stack.disks().imageBytes(1, at, kBlock), runs({{2048, 0x99}, {1024, 0x88}, {1024, 0x99}}));
    });
}

// The power may go as soon as the journals read clean: a commit's writes
// must be on the media by then, not in the disks' write caches.
TEST(J2Commit, TheJournalsReadCleanOnlyOnceTheWrittenDisksAreFlushed)
{
    RegionStack stack({{0, kSectors}, {1, kSectors}, {2, kSectors}});
    playInChild([&] {
        startOnProcessThread(stack);
        J2Manager* j2 = J2Manager::GetInstance();
        regionstack::onProcessThread([&] {
            ASSERT_EQ(j2->forceFlush(false).value, StatusCode::Success);
            ASSERT_TRUE(j2->journalsClean()) << "the start-up's own writes flushed";
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(stage(iot, 0, kLba, 0x11).value, StatusCode::Success);
            ASSERT_EQ(stage(iot, 2, kLba, 0x22).value, StatusCode::Success);
            EXPECT_TRUE(j2->journalsClean()) << "staged writes reach no disk before the commit";
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            EXPECT_FALSE(j2->journalsClean()) << "the writes wait in the disks' caches";
            EXPECT_EQ(j2->forceFlush(false).value, StatusCode::Success);
            EXPECT_TRUE(j2->journalsClean());
        });
        // Read before anything else flushes the disks.
        const UINT64 at = kLba * 512;
        EXPECT_EQ(stack.disks().imageBytes(0, at, kBlock), runs({{kBlock, 0x11}}));
        EXPECT_EQ(stack.disks().imageBytes(2, at, kBlock), runs({{kBlock, 0x22}}));
    });
}

} // namespace
