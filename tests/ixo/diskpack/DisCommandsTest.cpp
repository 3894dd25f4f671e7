// The console's DIS commands and the record printers: the areas wipeDisk
// writes, its refusals, a wipe on a real image whose end is no multiple of
// 8, and disDump of the records the pack's own writer put on the disks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using childtest::passesInChild;
using regionstack::onProcessThread;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSmallDisk = 1ull << 24;
// 60 board seconds pass in one host second.
constexpr double kClockScale = 60;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

std::string hexText(UINT64 value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(WipeDisk, AreasCoverTheDisRangesAndEndWithinTheDisk)
{
    struct Case {
        UINT64 capacity;
        UINT64 first[DiskPackManager::kWipeAreaCount];
    } const cases[] = {
        {3907029168ull, {0, 1953504000ull, 3907027120ull}},
        {1ull << 32, {0, 2147470080ull, 0xFFFFF800ull}},
        // The last area ends at the capacity lowered to a multiple of 8.
        {kSmallDisk + 5, {0, 8386560ull, kSmallDisk - 2048}},
        // Beyond 32-bit LBAs the ranges lie where a 0xFFFFFFFF-sector disk has them.
        {1ull << 33, {0, 2147470080ull, 0xFFFFF800ull}},
    };
    for (const Case& c : cases) {
        UINT64 first[DiskPackManager::kWipeAreaCount] = {};
        DiskPackManager::wipeAreas(c.capacity, first);
        for (UINT32 area = 0; area < DiskPackManager::kWipeAreaCount; ++area) {
            EXPECT_EQ(first[area], c.first[area]) << c.capacity << " area " << area;
        }
        EXPECT_LE(first[2] + 2048, c.capacity);
    }
}

TEST(WipeDisk, RefusesAMissingSlotArgumentAndASlotAboveFive)
{
    const std::string usage =
        "Usage: ixo wipeDisk <slot num>\n  If disk is in the pack it will be expunged before wipe\n";
    const consoletest::Run none = consoletest::run({"wipeDisk"});
    EXPECT_EQ(none.result, -1);
    EXPECT_TRUE(consoletest::body(none.output).starts_with(usage)) << none.output;
    const consoletest::Run six = consoletest::run({"wipeDisk", "6"});
    EXPECT_EQ(six.result, -1);
    EXPECT_TRUE(
        consoletest::body(six.output).starts_with("wipeDisk: this platform has 6 slots, 6 is too high\n" + usage))
        << six.output;
}

TEST(DisDump, ThreeArgumentsOrTheUsage)
{
    const consoletest::Run run = consoletest::run({"disDump", "0", "0x80"});
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(
        consoletest::body(run.output).starts_with("Usage: ixo disDump <slot> <start LBA> <number of records>\n"))
        << run.output;
}

void overStack(std::vector<regionstack::Disk> disks, const std::function<void(RegionStack&)>& body)
{
    RegionStack stack(std::move(disks));
    passesInChild([&] {
        startOnProcessThread(stack);
        onProcessThread([&] { body(stack); });
    });
}

// The disk's record copies as the pack holds them.
DIS::LogicalDiskContainer containerOf(UINT16 ld)
{
    ExtendingLockObject::ExclusiveLockInstance hold(&pack().GetDis().globalDISLock);
    return *pack().GetDis().container(ld);
}

// Each range's copy as the pack's writer left it, read back by disDump:
// the record's identity, the disk's own part, and an offset for each LBA.
TEST(DisDump, ShowsTheRecordsThePackWroteInEachRange)
{
    overStack({{0, kSmallDisk, false}, {1, kSmallDisk, false}}, [](RegionStack& stack) {
        stack.flush();
        const DIS::LogicalDiskContainer disk = containerOf(1);
        const DIS& dis = pack().GetDis();
        for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
            SCOPED_TRACE(range);
            const UINT32 lba = disk.disLba[range];
            const consoletest::Run run = consoletest::run({"disDump", "1", "0x" + hexText(lba), "2"});
            ASSERT_EQ(run.result, 0) << run.output;
            const std::string out = consoletest::body(run.output);
            EXPECT_TRUE(out.starts_with("Dumping 2 DIS records from " + hexText(lba) + " on disk 1\nDIS at LBA = " +
                                        hexText(lba) + " (offset 0) :\nchecksum       : 0x"))
                << out;
            const std::string record = out.substr(0, out.find("DIS at LBA = " + hexText(lba + 1)));
            for (const std::string& line :
                 {"PackID         : 0x" + hexText(dis.packId.idHigh) + hexText(dis.packId.idLow) + "\n",
                  "generation     : 0x" + hexText(dis.generation) + "\n", std::string("sig0           : 0xfeedbeef\n"),
                  std::string("version        : 19\n"), std::string("layout         : 0/37\n"),
                  std::string("logicalDisks   : 0x3\n"), std::string("Logical Disk #1, slot #99\n"),
                  "DIS iteration  : " + std::to_string(disk.iteration) + "\n",
                  std::string("sig1           : 0xdeadc01d\n"), std::string("Ext sig3       : 0xfacebead\n"),
                  std::string("Expunge reason : NOT EXPUNGED\n")}) {
                EXPECT_TRUE(contains(record, line)) << line << record;
            }
            // The next sector holds no record: it prints as its bytes give.
            EXPECT_TRUE(contains(out, "DIS at LBA = " + hexText(lba + 1) + " (offset 1) :\nchecksum       : 0x0\n"))
                << out;
        }
    });
}

// One block read serves the LBAs within it; a dump that crosses a block
// boundary shows each sector of its own block.
TEST(DisDump, EachLbaComesFromItsOwnSectorOfItsBlock)
{
    overStack({{0, kSmallDisk, false}}, [](RegionStack& stack) {
        const DIS::LogicalDiskContainer disk = containerOf(0);
        const UINT32 record = disk.disLba[1];
        ASSERT_EQ(record % 8, 0u);
        stack.flush();
        const consoletest::Run run = consoletest::run({"disDump", "0", std::to_string(record - 1), "2"});
        ASSERT_EQ(run.result, 0) << run.output;
        const std::string out = run.output;
        const size_t before = out.find("DIS at LBA = " + hexText(record - 1) + " (offset 0) :\n");
        const size_t at = out.find("DIS at LBA = " + hexText(record) + " (offset 1) :\n");
        ASSERT_NE(before, std::string::npos) << out;
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_FALSE(contains(out.substr(before, at - before), "sig0           : 0xfeedbeef")) << out;
        EXPECT_TRUE(contains(out.substr(at), "sig0           : 0xfeedbeef")) << out;
    });
}

TEST(DisDump, AnEmptySlotEndsTheDump)
{
    overStack({{0, kSmallDisk, false}}, [](RegionStack&) {
        const consoletest::Run run = consoletest::run({"disDump", "3", "0", "4"});
        EXPECT_EQ(run.result, -1);
        EXPECT_TRUE(consoletest::body(run.output)
                        .starts_with("Dumping 4 DIS records from 0 on disk 3\n"
                                     "DPM::disDump: read error = StatusCode::DiskNotPresent\nHelp for disDump"))
            << run.output;
    });
}

// On a disk whose end is no multiple of 8 the last area ends on the last
// multiple of 8, so that the last range's record goes too, wherever in the
// range it lies; discovery then finds no record on the disk.
TEST(WipeDisk, ClearsEveryRangeOfADiskWhoseEndIsNoMultipleOf8)
{
    overStack({{0, kSmallDisk, false}, {1, kSmallDisk + 5, false}}, [](RegionStack& stack) {
        DIS::LogicalDiskContainer* disk = nullptr;
        {
            // The last range's copy at its range's end, written by the pack.
            ExtendingLockObject::ExclusiveLockInstance hold(&pack().GetDis().globalDISLock);
            disk = pack().GetDis().container(1);
            disk->disLba[2] = disk->disLbaEnd[2] - 8;
        }
        ASSERT_EQ(pack().updateDis(disk, false).value, StatusCode::Success);
        stack.flush();
        const DIS::LogicalDiskContainer written = containerOf(1);
        // A disk of no loaded pack is wiped without an expunge.
        ASSERT_EQ(pack().UnloadDiskPack().value, StatusCode::Success);
        const consoletest::Run run = consoletest::run({"wipeDisk", "1"});
        EXPECT_EQ(run.result, 0) << run.output;
        EXPECT_EQ(consoletest::body(run.output), "wipeDisk: writing range 0 at LBA 0\n"
                                                 "wipeDisk: writing range 1 at LBA 8386560\n"
                                                 "wipeDisk: writing range 2 at LBA 16775168\n"
                                                 "wipeDisk: cache flushed\n"
                                                 "wipeDisk: done\n");
        for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
            const UINT64 start = written.disLbaEnd[range] - DIS::kDisRangeSectors;
            const std::vector<UINT8> bytes = stack.disks().imageBytes(1, start * 512, DIS::kDisRangeSectors * 512);
            EXPECT_EQ(bytes, std::vector<UINT8>(bytes.size(), 0x77)) << "range " << range;
        }
        DIS::LogicalDiskContainer* container = nullptr;
        std::unique_ptr<DIS> found(pack().discoverDis(1, container, false));
        EXPECT_EQ(found, nullptr);
        delete container;
    });
}

// A member is expunged before the wipe; an expunge that never completes
// (here nothing handles the pack's events) leaves the disk untouched, and
// the command gives up in the end.
TEST(WipeDisk, AMemberWhoseExpungeNeverCompletesIsNotWiped)
{
    overStack({{0, kSmallDisk, false}}, [](RegionStack& stack) {
        stack.flush();
        const DIS::LogicalDiskContainer disk = containerOf(0);
        const std::vector<UINT8> before = stack.disks().imageBytes(0, UINT64(disk.disLba[0]) * 512, 4096);
        vx::clockScaleSet(kClockScale);
        const consoletest::Run run = consoletest::run({"wipeDisk", "0"});
        EXPECT_EQ(run.result, -1);
        EXPECT_TRUE(consoletest::body(run.output).starts_with("wipeDisk: waiting for expunge to complete\n"))
            << run.output;
        EXPECT_NE(run.output.find("wipeDisk: expunge on slot 0 did not complete, aborting.\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(stack.disks().imageBytes(0, UINT64(disk.disLba[0]) * 512, 4096), before);
    });
}

} // namespace
