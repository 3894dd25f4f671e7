// Redundancy verification on an HStripe4 zone of the region stack's disks:
// the data columns as stored against the same range rebuilt from the other
// columns and the parity, with the parity spoilt on its disk's image; and
// on a mirror whose data copy is spoilt while its disk is the busier one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "tests/ixo/zonemanager/ZoneDataTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace {

using namespace zonedatatest;
using regionstack::RegionStack;
using regionstack::Stages;

constexpr size_t kLength = 96 * 1024; // two stripe lines
constexpr const char* kAttemptLine = "**VerifyRedundancy Data comparison failed** original = ";

struct Verified {
    StatusCode::Code status;
    std::string console;
};

Verified verify(unsigned long zone, unsigned long start, unsigned long end, bool metadata = false, bool locked = true)
{
    Verified result{};
    result.console = testconsole::consoleOf([&] {
        onProcessThread([&] {
            IOTracker iot(IOTracker::READ);
            if (metadata) {
                iot.mFlags |= IOTracker::kMeta;
            }
            unsigned long z = zone;
            result.status = locked ? zm().LockAndVerifyRedundancy(zone, start, end, nullptr, iot).value
                                   : zm().VerifyRedundancy(z, start, end, nullptr, iot).value;
        });
    });
    return result;
}

long attemptLines(const std::string& console)
{
    const std::vector<std::string> lines = testconsole::linesOf(console);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find(kAttemptLine) != std::string::npos; });
}

void verification()
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(Entry::HStripe4, {0, 1, 2, 3});
    ASSERT_EQ(writeZone(zone, 0, pattern(kLength, 7)), StatusCode::Success);
    stack.flush();

    const Verified agreeing = verify(zone, 0, kLength);
    EXPECT_EQ(agreeing.status, StatusCode::Success);
    EXPECT_EQ(agreeing.console.find("VerifyRedundancy"), std::string::npos) << agreeing.console;
    EXPECT_EQ(verify(zone, 0, kLength, false, false).status, StatusCode::Success);

    // Four bytes at 0x100 of the first line's parity block.
    const Entry entry = lookup(zone);
    const unsigned int d = entry.GetStripeDataWidth();
    const unsigned int paritySlot = d * (ZoneTable::kRegionsPerZoneData / d);
    UINT64 lba = 0;
    onProcessThread([&] {
        ASSERT_EQ(RegionManager::GetInstance()
                      ->GetLBA(lba, entry.mLogicalDisk[paritySlot], entry.mRegionNumber[paritySlot], 0)
                      .value,
                  StatusCode::Success);
    });
    const unsigned slot = stack.slotOf(entry.mLogicalDisk[paritySlot]);
    Bytes parity = stack.disks().imageBytes(slot, lba * 512 + 0x100, 4);
    for (UINT8& b : parity) {
        b ^= 0xFF;
    }
    stack.disks().writeImage(slot, lba * 512 + 0x100, parity);

    const Verified differing = verify(zone, 0, kLength);
    EXPECT_EQ(differing.status, StatusCode::VerifyFailure);
    EXPECT_EQ(attemptLines(differing.console), 3) << differing.console;
    testconsole::expectInOrder(
        differing.console,
        {" Retries left = 2", "**Zone = " + std::to_string(zone) + ", Buffer ZoneOffset = 0", " Retries left = 1",
         " Retries left = 0", "================================", "Position = 256, original = 0x",
         "Original  LogicalDisk = ", ", LBA = ", "Redundant LogicalDisk = ", "ORIGINAL DATA:", "REDUNDANT DATA:"});

    // The second line, which the spoilt parity does not cover, agrees; an
    // empty range, a metadata transaction and a zone that does not exist
    // compare nothing.
    const unsigned long line = d * entry.mStripeBlockSize;
    const Verified clean = verify(zone, line, 2 * line);
    EXPECT_EQ(clean.status, StatusCode::Success) << clean.console;
    EXPECT_EQ(verify(zone, 0, 0).status, StatusCode::Success);
    const Verified metadata = verify(zone, 0, kLength, true);
    EXPECT_EQ(metadata.status, StatusCode::Success);
    EXPECT_EQ(metadata.console.find(kAttemptLine), std::string::npos) << metadata.console;
    EXPECT_EQ(verify(0xFFFFFF, 0, kLength).status, StatusCode::Success);
}

TEST(ZoneVerifyRedundancy, AgreeingCopiesPassAndADifferenceFailsAfterThreeAttemptsWithItsReport)
{
    Stages stages;
    stages.run(1, [&] { verification(); });
}

// A mirror read in place answers from the copy whose disk has the shorter
// queue: with a read held on the data copy's disk that would be the
// mirror, compared with itself. Once that disk is gone, the remaining
// copies are all there is to compare.
void mirrorVerification(Entry::RedundancyType type, const std::vector<UINT16>& disks)
{
    RegionStack stack;
    startStack(stack);
    ASSERT_NO_FATAL_FAILURE(loadPack());
    const unsigned long zone = addZone(type, disks);
    ASSERT_EQ(writeZone(zone, 0, pattern(kLength, 9)), StatusCode::Success);
    stack.flush();
    const ImagePlace place = dataCopyPlace(stack, zone, 0x100);
    invertOnImage(stack, place, 4);

    DiskManager* dm = DiskManager::GetInstance();
    const DiskQueue* queue = dm->GetDiskObject(static_cast<unsigned short>(place.slot))->GetQueue();
    stack.disks().stall(place.slot, true);
    alignas(32) static UINT8 held[512];
    test::TestTask reader("tHeldRead", 100, [&] {
        EXPECT_EQ(dm->ReadData(static_cast<unsigned short>(place.slot), held, 0, 1).value, StatusCode::Success);
    });
    ASSERT_TRUE(testwait::eventually([&] { return queue->GetDiskQueueDepth() >= 1; }));
    std::atomic<bool> done{false};
    Verified differing{};
    test::TestTask verifier("tVerifyMirror", 100, [&] {
        differing = verify(zone, 0, kLength);
        done = true;
    });
    // Released once the verification has queued behind the held read, or
    // has ended without reading that disk.
    EXPECT_TRUE(testwait::eventually([&] { return done || queue->GetDiskQueueDepth() >= 2; }));
    stack.disks().stall(place.slot, false);
    reader.join();
    verifier.join();
    EXPECT_EQ(differing.status, StatusCode::VerifyFailure) << type << differing.console;
    EXPECT_EQ(attemptLines(differing.console), 3) << differing.console;

    // Without the data copy's disk there is no data copy to compare.
    pullAndRemove(stack, place.slot);
    const Verified degraded = verify(zone, 0, kLength);
    EXPECT_EQ(degraded.status, StatusCode::Success) << type;
    EXPECT_EQ(attemptLines(degraded.console), 0) << degraded.console;
}

TEST(ZoneVerifyRedundancy, MirrorsAreComparedFromTheirDataCopyWhicheverDiskIsBusier)
{
    Stages stages;
    stages.run(1, [&] { mirrorVerification(Entry::Mirrored, {0, 1}); });
    stages.run(2, [&] { mirrorVerification(Entry::MStripe4, {0, 1, 2, 3}); });
}

} // namespace
