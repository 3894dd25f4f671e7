// The pack manager's consistency check against the records on real disks,
// its dump and diagnostic handler, and its timing report.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisBlocks.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/LockObject.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"

namespace {

using childtest::passesInChild;
using regionstack::onProcessThread;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

// A capacity in 512-byte sectors: 16,777,216 of them make a disk of 8 GiB.
constexpr UINT64 kSmallDisk = 1ull << 24;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

// The stack is built in the parent but started in a child process, where `body` then runs on a
// process thread. The pack is therefore loaded in the child alone. The parent's manager stays
// without one, and the tests below that call `pack()` directly depend on that.
void overTwoDisks(const std::function<void(RegionStack&)>& body)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        onProcessThread([&] { body(stack); });
    });
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads under the exclusive record lock. The return value is taken before `hold` lets go, so the
// caller gets a snapshot of the flags and not a live view.
UINT32 diskFlags(UINT16 ld)
{
    ExtendingLockObject::ExclusiveLockInstance hold(&pack().GetDis().globalDISLock);
    return pack().GetDis().container(ld)->flags;
}

// Overwrites every copy of the slot's disk record with `block`.
void replaceCopies(RegionStack& stack, UINT16 ld, const std::vector<UINT8>& block)
{
    // A copy by value, so that the lock is held just for the copying and not through the disk
    // writes below.
    DIS::LogicalDiskContainer disk;
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&pack().GetDis().globalDISLock);
        disk = *pack().GetDis().container(ld);
    }
    for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
        // `disLba` counts sectors. Widening before the multiplication keeps the byte offset in 64
        // bits: sector 8,388,608 already lies at byte 4,294,967,296, one more than 32 bits can
        // hold.
        stack.disks().writeImage(disk.slot, UINT64(disk.disLba[range]) * 512, block);
    }
}

// Another pack's record for the disk of logical disk `ld`.
std::vector<UINT8> foreignBlock(UINT16 ld)
{
    // The block claims the same logical disk as the real record, for `ld` 1 the bitmap 0x2, but
    // under a different pack id.
    DIS other;
    other.packId = DiskPackId(0xABC, 0xDEF);
    other.setLogicalDiskBm(1U << ld);
    DIS::LogicalDiskContainer container;
    container.ldNum = ld;
    container.logicalDiskBm = 1U << ld;
    std::vector<UINT8> block(DIS::kDisBlockBytes);
    disblock::writeBlock(other, container, block.data());
    return block;
}

struct CheckCase {
    const char* what;
    // What the disk of logical disk 1 is given, or nothing to raise the
    // in-core iteration instead.
    std::function<void(RegionStack&)> prepare;
    // Fragments sought anywhere in the check's output. They stop short of the values a test can't
    // fix in advance, such as the iteration numbers or the digits of the checksum.
    std::vector<std::string> lines;
};

// A finding marks the logical disk for a rewrite of all three copies and
// starts the repair; the check itself reports Success. One case per test:
// each plays its stack in a child of its own.
const CheckCase kCheckCases[] = {
    {"an older iteration on the disk",
     [](RegionStack&) {
         ExtendingLockObject::ExclusiveLockInstance hold(&pack().GetDis().globalDISLock);
         // Raises the copy in memory and leaves those on the disk as they were, now three
         // iterations behind.
         pack().GetDis().container(1)->iteration += 3;
     },
     {"DPM::externalConsistencyCheck: LD #1 doesn't match in-core copy iteration in/out "}},
    {"another pack's record",
     [](RegionStack& stack) { replaceCopies(stack, 1, foreignBlock(1)); },
     {"DPM::externalConsistencyCheck: stale DIS on disk in slot 1, repairing\n"}},
    {"no record: marked twice over",
     [](RegionStack& stack) { replaceCopies(stack, 1, std::vector<UINT8>(DIS::kDisBlockBytes)); },
     {"DPM::externalConsistencyCheck: stale local DIS on disk in slot 1, repairing\n",
      "DPM::externalConsistencyCheck: LD #1 wasn't found on disk, repairing\n"
      "DPM::externalConsistencyCheck: found DIS:\nchecksum       : 0x"}},
};

class DiskPackCheck : public ::testing::TestWithParam<CheckCase> {};

// Logical disk 1 is the one interfered with; logical disk 0 stays as it was and serves as the
// control, which must be neither reported nor marked.
TEST_P(DiskPackCheck, ARecordThatDiffersFromTheDiskIsMarkedForRepair)
{
    const CheckCase& c = GetParam();
    overTwoDisks([&](RegionStack& stack) {
        // The flush has to come before `prepare`, so that writes left over from the start are
        // dealt with before the blocks on the disk are replaced.
        stack.flush();
        c.prepare(stack);
        std::ostringstream out;
        // The internal check is the external one while a pack is loaded.
        EXPECT_EQ(pack().internalConsistencyCheck(out).value, StatusCode::Success);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(out.str(), line)) << line << "\n" << out.str();
        }
        EXPECT_FALSE(contains(out.str(), "LD #0")) << out.str();
        EXPECT_EQ(diskFlags(0) & (DIS::DIS_BAD_COPY_MASK | DIS::DIS_NEEDS_REPAIR), 0u);
        const UINT32 marks = DIS::DIS_BAD_COPY_MASK | DIS::DIS_NEEDS_REPAIR;
        // Compared with the whole mask and not just with zero: a single bad-copy bit would give a
        // nonzero result, but a rewrite of the full set needs the bit of each copy and the repair
        // flag together.
        EXPECT_EQ(diskFlags(1) & marks, marks);
        // The pack-wide record carries a repair flag of its own, apart from the one in the disk's
        // container.
        EXPECT_NE(pack().GetDis().flags & DIS::DIS_NEEDS_REPAIR, 0u);
    });
}

// GoogleTest numbers the instances by position, so a failure of `Cases/DiskPackCheck.../2` belongs
// to the third entry of the table.
INSTANTIATE_TEST_SUITE_P(Cases, DiskPackCheck, ::testing::ValuesIn(kCheckCases));

TEST(DiskPackChecks, WithoutAPackBothChecksRefuse)
{
    std::ostringstream out;
    EXPECT_EQ(pack().internalConsistencyCheck(out).value, StatusCode::DiskPackNotLoaded);
    EXPECT_EQ(pack().externalConsistencyCheck(out).value, StatusCode::DiskPackNotLoaded);
    // Both refusals wrote to the same stream, so an empty string shows that neither printed a
    // finding before it returned.
    EXPECT_EQ(out.str(), "");
    // The battery reaches the check under the key "dpm".
    const ConsistencyCheck* check = ConsistencyCheck::Find("dpm");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->Run(out, false).value, StatusCode::DiskPackNotLoaded);
}

// Walks the chain of registered handlers from the newest on and compares names by text. The result
// is null when no handler has the name, so callers must test it before use.
const DiagnosticHandler* handlerNamed(const char* name)
{
    for (const DiagnosticHandler* handler = DiagnosticHandler::Newest(); handler != nullptr;
         handler = handler->Next()) {
        if (strcmp(handler->Name(), name) == 0) {
            return handler;
        }
    }
    return nullptr;
}

std::string dumpOf(bool verbose)
{
    std::ostringstream os;
    pack().Dump(os, verbose);
    return os.str();
}

// The picture of a loaded pack of two disks, both critical once the zone
// table has spoken; the same in the diagnostics, and without the counts
// while locks are bypassed.
TEST(DiskPackDump, ALoadedPacksPicture)
{
    overTwoDisks([](RegionStack&) {
        const DIS& dis = pack().GetDis();
        std::ostringstream id;
        // `std::hex` stays in force for the rest of the stream, so the generation comes out in
        // hexadecimal too, 10 as `a`. The two id halves are not padded: 0xabc and 0x1 give `abc1`.
        id << std::hex << dis.packId.idHigh << dis.packId.idLow << "/0x" << dis.generation;
        // The expected text is derived from the live map: with 0x3, bits 0 and 1 are set, both
        // verdicts read Critical and the count of critical disks is 2.
        const UINT32 critical = pack().getCriticalDiskMap();
        const auto verdict = [&](UINT16 ld) {
            return std::string(" -> Logical ") + std::to_string(ld) + " is deemed " +
                   ((critical & (1U << ld)) != 0 ? "Critical" : "NonCritical") + " by ZM \n";
        };
        // Kept apart from `head` and `rest` because the dump under bypassed locks must match those
        // two with this block left out.
        const std::string counts = "Number of logical disks\t\t: 2\n"
                                   "Number of available disks\t: 2\n"
                                   "Number of available fast disks\t: 0\n"
                                   "Number of available bulk disks\t: 2\n"
                                   "Number of available cache disks\t: 0\n"
                                   "Number of missing disks\t\t: 0\n"
                                   "Number of critical disks\t: " +
                                   std::to_string(__builtin_popcount(critical)) + "\n";
        const std::string head = "\nglobl DIS offset = 100, local DIS offset = 308, max Logical Disks = 24\n\n"
                                 "Disk Pack Id\t\t\t: 0x" +
                                 id.str() + "\n";
        const std::string rest = "Critical Disk identification\t:\n" + verdict(0) + verdict(1) +
                                 "Logical To Physical Translation\t:\n"
                                 " -> Logical  0 corresponds to physical  0\n"
                                 " -> Logical  1 corresponds to physical  1\n"
                                 "Physical To Logical Translation\t:\n"
                                 " -> Physical  0 corresponds to logical  0\n"
                                 " -> Physical  1 corresponds to logical  1\n"
                                 "No stored resync disk info\n";
        EXPECT_EQ(dumpOf(false), head + counts + rest);
        const std::string verbose = dumpOf(true);
        // The verbose dump is the short one with the records appended. Just its beginning is
        // compared, up to the first checksum, whose value is not known here.
        EXPECT_TRUE(verbose.starts_with(head + counts + rest + "\nMaster DIS\n----------\nchecksum       : 0x"))
            << verbose;
        EXPECT_TRUE(contains(verbose, "Logical Disk #1, slot #1\n--------------------------\n\n")) << verbose;

        const DiagnosticHandler* diags = handlerNamed("DiskPackManager");
        ASSERT_NE(diags, nullptr);
        EXPECT_EQ(diags->SafetyRating(), 95u);
        std::ostringstream diagnosed;
        diags->Dump(diagnosed);
        // The handler must print the verbose form under its own heading. The comparison is exact,
        // so it also relies on the pack not changing between the two dumps.
        EXPECT_EQ(diagnosed.str(), "Diags for Disk Pack Manager\n\n" + verbose);

        // The switch is a static member shared by the locks, so it is put back straight after the
        // one dump that needs it.
        LockObjectBase::bypass = true;
        const std::string bypassed = dumpOf(false);
        LockObjectBase::bypass = false;
        EXPECT_EQ(bypassed, head + rest);
    });
}

TEST(DiskPackDump, APulledDiskShowsMissing)
{
    overTwoDisks([](RegionStack& stack) {
        stack.disks().pull(1);
        // The low half of the event word is the slot: the value is 0x20001, for slot 1. The disk
        // is pulled first, so that it is already gone when the event is handled.
        ASSERT_TRUE(EventManager::GetInstance()->NewEvent(DISK_HOTPLUG_EVENT, false, (2ul << 16) | 1));
        // Not ready once the disk manager's removal, the pack's within it, has ended.
        ASSERT_TRUE(testwait::eventually([] { return !DiskManager::GetInstance()->DriveIsReady(1); }));
        const std::string dump = dumpOf(false);
        EXPECT_TRUE(contains(dump, "Number of missing disks\t\t: 1\nNumber of critical disks\t: ")) << dump;
        EXPECT_TRUE(contains(dump, "Missing logical disk list\t: 1\n")) << dump;
        // A missing disk keeps its logical number in the missing list but loses its line in the
        // translation table, as no physical slot stands behind it.
        EXPECT_FALSE(contains(dump, " -> Logical  1 corresponds")) << dump;
    });
}

TEST(DiskPackPerf, TheNineTimingsPrintInOrderAndAResetEmptiesThem)
{
    // Two of the timings get a sample and the others stay empty; the titles of the empty ones must
    // be printed as well.
    pack().timing(DiskPackManager::kDiscoverDisTimings).Add(1500);
    pack().timing(DiskPackManager::kCriticalMapTimings).Add(20);
    std::ostringstream shown;
    pack().PerfInfo(shown, true, false);
    size_t at = 0;
    for (const char* title : DiskPackManager::kTimingTitles) {
        const size_t found = shown.str().find(std::string(title) + "\n", at);
        ASSERT_NE(found, std::string::npos) << title << "\n" << shown.str();
        // The next search starts one character past the start of this title, so a title printed
        // out of order is not found and ends the test.
        at = found + 1;
    }
    EXPECT_TRUE(contains(shown.str(), "DPM::discoverDis() timings:\n Samples=       1")) << shown.str();
    std::ostringstream reset;
    // The second argument asks for printing and the third for the reset. A reset alone prints
    // nothing, so its effect shows in the report that follows.
    pack().PerfInfo(reset, false, true);
    EXPECT_EQ(reset.str(), "");
    std::ostringstream after;
    pack().PerfInfo(after, true, false);
    std::string empty;
    for (const char* title : DiskPackManager::kTimingTitles) {
        empty += std::string(title) + "\n(no samples)\n\n";
    }
    EXPECT_EQ(after.str(), empty);
}

} // namespace
