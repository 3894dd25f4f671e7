// The zone temperature snapshot on a real zone 0: the area's creation, the
// copies written in chunks and restored, their alternation when an update
// fails, the header's current copy, and the two-hour rate of unforced
// updates (times given as arguments).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneTable.h"
#include "ixo/zonetable/ZoneTempSnapshot.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"

namespace {

using zonezero::onPack;
using Entry = ZoneTable::ZoneTableEntry;

// Time, in seconds, passed to the restore; the two hours of unforced updates are counted from it.
constexpr UINT32 kBoot = 1000;

// A table of `zones` in-use zones, zone z's count `count(z)`.
std::unique_ptr<ZoneTable> tableOf(UINT32 zones, const std::function<UINT32(UINT32)>& count)
{
    auto table = std::make_unique<ZoneTable>();
    // Zones are added in ascending order from 0 because AddEntry refuses a number that leaves a
    // gap.
    for (UINT32 zone = 0; zone < zones; ++zone) {
        Entry entry;
        entry.mZoneNumber = zone;
        entry.mFlags = Entry::InUseFlag | Entry::InitCompleteFlag;
        entry.SetSmallIOCount(count(zone));
        EXPECT_EQ(table->AddEntry(entry).value, StatusCode::Success);
    }
    return table;
}

// The table does have entries, all in use, but with counts of zero, so a nonzero count seen later
// came from a restore.
std::unique_ptr<ZoneTable> emptyTable(UINT32 zones)
{
    return tableOf(zones, [](UINT32) { return 0u; });
}

// Gives each zone a different count and never 0, so a written record can't be mistaken for a
// zeroed one: zone 0 has 3, zone 4999 has 34996.
UINT32 countOf(UINT32 zone) { return zone * 7 + 3; }

// The entry is dereferenced unchecked, so call this, and the header helpers built on it, after
// makeArea.
Zone0UserInfo& area() { return *Zone0InfoTable::GetInstance().GetEntry(zonetemp::kZone0Entry); }

zonetemp::Header storedHeader()
{
    return zonezero::recordAt<zonetemp::Header>(zonezero::readZone(area().zone, area().startOffset, 512));
}

void storeHeader(zonetemp::Header header)
{
    // The checksum is computed afresh so that a header altered by a test is judged by the altered
    // field and not refused for its CRC.
    header.crc.Set(zonetemp::HeaderCRC(header));
    std::vector<UINT8> sector(512);
    memcpy(sector.data(), &header, sizeof header);
    zonezero::writeZone(area().zone, area().startOffset, sector);
}

// The first restore of a new pack makes the area; it finds no valid copy.
void makeArea(ZoneTable& table)
{
    // Although it returns BadMetadata, this restore also lets later updates run. A failed ASSERT
    // leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(table.RestoreZoneTempSnapshotFromDisk(kBoot).value, StatusCode::BadMetadata);
}

// The time can stay at kBoot for repeated calls, since forced updates are not held to the two-hour
// rate.
StatusCode::Code forcedUpdate(ZoneTable& table) { return table.UpdateZoneTempSnapshotOnDisk(true, kBoot).value; }

void expectCopy(const zonetemp::Header& header, unsigned copy, UINT32 flags, UINT32 used)
{
    EXPECT_EQ(header.copies[copy].flags.Get(), flags) << "copy " << copy;
    EXPECT_EQ(header.copies[copy].usedEntries.Get(), used) << "copy " << copy;
    EXPECT_EQ(header.copies[copy].baseOffset.Get(), zonetemp::kCopyBase[copy]) << "copy " << copy;
}

void expectCounts(ZoneTable& table, UINT32 zones, const std::function<UINT32(UINT32)>& count)
{
    for (UINT32 zone = 0; zone < zones; ++zone) {
        // ASSERT stops at the first wrong zone; EXPECT could report thousands.
        ASSERT_EQ(table.GetIOCount(zone), count(zone)) << "zone " << zone;
    }
}

TEST(ZoneTempSnapshot, NewPackGetsAreaWithBothCopiesInvalid)
{
    onPack([] {
        auto table = emptyTable(4);
        ASSERT_NO_FATAL_FAILURE(makeArea(*table));
        // Two copies of 262144 records of 8 bytes take 0x400000 bytes; the other 0x1000 leave room
        // for the header sector in front of them.
        EXPECT_EQ(area().length, 0x401000u);
        EXPECT_EQ(area().version, 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(area().userSignature), 8), "ZONETEMP");
        const zonetemp::Header header = storedHeader();
        EXPECT_EQ(std::string(header.signature, 8), "ZONETEMP");
        // An update writes the copy that is not current, so starting at 1 sends the first update
        // to copy 0.
        EXPECT_EQ(header.currentCopy, 1);
        EXPECT_EQ(header.version.Get(), 2);
        EXPECT_EQ(header.maxEntries.Get(), 262144u);
        EXPECT_EQ(header.recordSize.Get(), 8u);
        EXPECT_EQ(header.crc.Get(), zonetemp::HeaderCRC(header));
        expectCopy(header, 0, 0, 0);
        expectCopy(header, 1, 0, 0);
    });
}

TEST(ZoneTempSnapshot, FiveThousandZonesGoOutInThreeChunksAndComeBack)
{
    onPack([] {
        auto table = tableOf(5000, countOf);
        ASSERT_NO_FATAL_FAILURE(makeArea(*table));
        ASSERT_EQ(forcedUpdate(*table), StatusCode::Success);
        const zonetemp::Header header = storedHeader();
        EXPECT_EQ(header.currentCopy, 0);
        EXPECT_EQ(header.crc.Get(), zonetemp::HeaderCRC(header));
        expectCopy(header, 0, zonetemp::kCopyValid, 5000);
        // Chunks of 2048, 2048 and 904 records, the last chunk's tail zero.
        const std::vector<UINT8> copy = zonezero::readZone(area().zone, area().startOffset + 512, 3 * 16384);
        // A chunk is 16384 / 8 = 2048 records, so three hold 6144. Records 5000 to 6143 are the
        // padding of the last chunk and must read as zero.
        for (UINT32 k = 0; k < 3 * 2048; ++k) {
            const auto record = zonezero::recordAt<zonetemp::Record>(copy, k * 8);
            const bool written = k < 5000;
            ASSERT_EQ(record.count.Get(), written ? countOf(k) : 0) << "record " << k;
            ASSERT_EQ(record.zone.Get(), written ? k : 0) << "record " << k;
        }
        auto restored = emptyTable(5000);
        ASSERT_EQ(restored->RestoreZoneTempSnapshotFromDisk(kBoot).value, StatusCode::Success);
        expectCounts(*restored, 5000, countOf);
        // Records of zones the table no longer has are skipped.
        auto smaller = emptyTable(2049);
        ASSERT_EQ(smaller->RestoreZoneTempSnapshotFromDisk(kBoot).value, StatusCode::Success);
        // With 2049 zones the last count, zone 2048's, is the first record of the second chunk, so
        // the restore has to go past the first chunk while skipping the rest.
        expectCounts(*smaller, 2049, countOf);
    });
}

TEST(ZoneTempSnapshot, UnfinishedCopyLeavesTheOneWrittenBefore)
{
    onPack([] {
        auto table = tableOf(10, countOf);
        ASSERT_NO_FATAL_FAILURE(makeArea(*table));
        ASSERT_EQ(forcedUpdate(*table), StatusCode::Success);
        // The first update filled copy 0 and this one fills copy 1, so the next, which is made to
        // fail, goes to copy 0 again.
        ASSERT_EQ(forcedUpdate(*table), StatusCode::Success);
        zonetemp::Header header = storedHeader();
        ASSERT_EQ(header.currentCopy, 1);
        expectCopy(header, 0, zonetemp::kCopyValid, 10);
        expectCopy(header, 1, zonetemp::kCopyValid, 10);
        for (UINT32 zone = 0; zone < 10; ++zone) {
            // A count of 1 differs from all that countOf gives, which tells the new records from
            // those already stored.
            table->setIOCount(zone, 1);
        }
        {
            // The write of copy 0's first chunk: zone 0's new count.
            zonezero::FailingZoneWrites failing([](unsigned long offset, const std::vector<UINT8>& bytes) {
                zonetemp::Record first;
                // Checking the place alone is not enough: the cache writes whole units, so a
                // header write may carry copy 0's old first record, whose count is 3.
                return zonezero::holds(offset, bytes, area().startOffset + zonetemp::kCopyBase[0], first) &&
                       first.count.Get() == 1;
            });
            EXPECT_EQ(forcedUpdate(*table), StatusCode::WriteError);
            EXPECT_TRUE(failing.Fired());
        }
        header = storedHeader();
        // The header was written before the records, naming copy 0 current and clearing its valid
        // flag, so a half-written copy is never taken for a good one.
        EXPECT_EQ(header.currentCopy, 0);
        expectCopy(header, 0, 0, 0);
        expectCopy(header, 1, zonetemp::kCopyValid, 10);
        auto restored = emptyTable(10);
        ASSERT_EQ(restored->RestoreZoneTempSnapshotFromDisk(kBoot).value, StatusCode::Success);
        // The restore falls back on copy 1, which still holds the counts from before they were set
        // to 1.
        expectCounts(*restored, 10, countOf);
    });
}

TEST(ZoneTempSnapshot, FailedFinalHeaderWriteIsReturned)
{
    onPack([] {
        auto table = tableOf(10, countOf);
        ASSERT_NO_FATAL_FAILURE(makeArea(*table));
        {
            // The update's last header write: the one that marks copy 0 valid.
            zonezero::FailingZoneWrites failing([](unsigned long offset, const std::vector<UINT8>& bytes) {
                zonetemp::Header header;
                return zonezero::holds(offset, bytes, area().startOffset, header) &&
                       (header.copies[0].flags.Get() & zonetemp::kCopyValid) != 0;
            });
            EXPECT_EQ(forcedUpdate(*table), StatusCode::WriteError);
            EXPECT_TRUE(failing.Fired());
        }
        const zonetemp::Header header = storedHeader();
        EXPECT_EQ(header.currentCopy, 0);
        // What is stored is still that earlier header, so copy 0 stays invalid although its
        // records were written.
        expectCopy(header, 0, 0, 0);
    });
}

TEST(ZoneTempSnapshot, CurrentCopyOtherThanZeroOrOneInvalidatesBoth)
{
    onPack([] {
        auto table = tableOf(10, countOf);
        ASSERT_NO_FATAL_FAILURE(makeArea(*table));
        ASSERT_EQ(forcedUpdate(*table), StatusCode::Success);
        zonetemp::Header header = storedHeader();
        header.currentCopy = 7;
        storeHeader(header);
        auto restored = emptyTable(10);
        EXPECT_EQ(restored->RestoreZoneTempSnapshotFromDisk(kBoot).value, StatusCode::BadMetadata);
        // Copy 0 held 3 * 7 + 3 = 24 for this zone; 0 shows that nothing was restored from it.
        EXPECT_EQ(restored->GetIOCount(3), 0u);
        ASSERT_EQ(forcedUpdate(*restored), StatusCode::Success);
        header = storedHeader();
        // The update begins with copy 0 as on a new area. Had copy 0 still counted as current, it
        // would have gone to copy 1.
        EXPECT_EQ(header.currentCopy, 0);
        expectCopy(header, 0, zonetemp::kCopyValid, 10);
        expectCopy(header, 1, 0, 0);
    });
}

TEST(ZoneTempSnapshot, UnforcedUpdateRunsOnceTwoHoursHavePassed)
{
    onPack([] {
        auto table = tableOf(10, countOf);
        // Forced updates wait for the load's restore.
        EXPECT_EQ(forcedUpdate(*table), StatusCode::RetryRequest);
        ASSERT_NO_FATAL_FAILURE(makeArea(*table));
        struct Step {
            UINT32 now;
            UINT8 currentAfter;
        };
        // Creation leaves copy 1 current; each update that runs turns it.
        for (const Step step :
             {Step{kBoot + 7199, 1}, Step{kBoot + 7200, 0}, Step{kBoot + 14399, 0}, Step{kBoot + 14400, 1}}) {
            // An update that is not yet due also returns Success, so the stored current copy is
            // what shows whether it ran. The one at kBoot + 7200 restarts the wait: 14399 is 7199
            // seconds later and too early, 14400 is due.
            EXPECT_EQ(table->UpdateZoneTempSnapshotOnDisk(false, step.now).value, StatusCode::Success);
            EXPECT_EQ(storedHeader().currentCopy, step.currentAfter) << "at " << step.now;
        }
    });
}

} // namespace
