// The LUN information area on a real zone 0: its creation, the header's
// checks at the load, the records' places, the used count, and the
// writers that share sectors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/CRC32.h"
#include "ixo/zonetable/LunInfoManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"

namespace {

using zonezero::onPack;

LunInfoManager& luns() { return LunInfoManager::GetInstance(); }

// Returned by reference to the table's own entry, not a copy, so a test can alter the entry in
// memory before a load, as the bad header cases do with its version.
Zone0UserInfo& entry() { return *Zone0InfoTable::GetInstance().GetEntry(LunInfoManager::kZone0Entry); }

// The place comes from the Zone-0 entry, so a load has to have created the area first. The 4096
// bytes are the header's sector followed by seven sectors, and the records start at byte 512.
std::vector<UINT8> area() { return zonezero::readZone(entry().zone, entry().startOffset, 4096); }

LunInfoHeader storedHeader() { return zonezero::recordAt<LunInfoHeader>(area()); }

// The record starts all zero and each copy stops one byte short of its field, so both strings stay
// terminated even when cut. PLUN is node + 1, which makes the two fields differ: node 7 gets PLUN
// 8.
LunInfoRecord recordOf(UINT16 node, const char* name = "", const char* secret = "", UINT8 single = 0)
{
    LunInfoRecord record{};
    record.TargetNodeID.Set(node);
    record.PLUN.Set(static_cast<UINT16>(node + 1));
    record.EnforceSingleInitiator = single;
    strncpy(record.CustomName, name, sizeof record.CustomName - 1);
    strncpy(record.ChapSecret, secret, sizeof record.ChapSecret - 1);
    return record;
}

StatusCode::Code write(unsigned short index, LunInfoRecord record) { return luns().WriteRecord(index, record).value; }

std::string dump()
{
    std::ostringstream out;
    luns().Dump(out, true);
    return out.str();
}

// A separate void function, because ASSERT_EQ returns from the function it stands in and so can't
// be used where a value is returned.
void load() { ASSERT_EQ(luns().LoadDiskPack().value, StatusCode::Success); }

TEST(LunInfoManager, CreatesZeroedAreaWithHeaderOnNewPack)
{
    onPack([] {
        // Whatever the area's place held before is wiped.
        zonezero::writeZone(0, 4096, std::vector<UINT8>(4096, 0xA5));
        load();
        EXPECT_EQ(entry().startOffset, 4096u);
        EXPECT_EQ(entry().length, 4096u);
        EXPECT_EQ(entry().version, 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry().userSignature), 8), "LUN-Info");
        const std::vector<UINT8> bytes = area();
        const LunInfoHeader header = zonezero::recordAt<LunInfoHeader>(bytes);
        EXPECT_EQ(std::string(header.signature, 8), "LUN-Info");
        EXPECT_EQ(header.version.Get(), 1);
        EXPECT_EQ(header.maxRecordCount.Get(), 16u);
        EXPECT_EQ(header.usedRecordCount.Get(), 0u);
        EXPECT_EQ(header.crc.Get(), LunInfoManager::HeaderCRC(header));
        // The header takes the first 22 bytes; everything after it, including the rest of its own
        // sector, must have lost the 0xA5 fill.
        EXPECT_EQ(std::vector<UINT8>(bytes.begin() + 22, bytes.end()), std::vector<UINT8>(4096 - 22, 0));
        const std::string text = dump();
        EXPECT_NE(text.find("LunInfoManager header:\n----------------------\n"), std::string::npos) << text;
        EXPECT_NE(text.find("MaxRecordCount  : 16\nUsedRecordCount : 0\n"), std::string::npos) << text;
        EXPECT_NE(text.find("  Record index 0 is unused"), std::string::npos) << text;
        // With a used count of 0 the dump still shows index 0 and stops there: it goes up to and
        // including the count.
        EXPECT_EQ(text.find("Record index 1"), std::string::npos) << text;
    });
}

TEST(LunInfoManager, AcceptsIndicesUpToMaxRecordCountInclusive)
{
    onPack([] {
        load();
        // Index 16 equals maxRecordCount and is still valid, so the area has room for 17 records,
        // 0 to 16. The refused index 17 below must leave the used count at 16.
        EXPECT_EQ(write(16, recordOf(7)), StatusCode::Success);
        EXPECT_EQ(write(17, recordOf(8)), StatusCode::InternalError);
        EXPECT_EQ(storedHeader().usedRecordCount.Get(), 16u);
        LunInfoRecord record{};
        EXPECT_EQ(luns().ReadRecord(17, record, false).value, StatusCode::InternalError);
        // The last record ends at byte 1990 of the area.
        EXPECT_EQ(zonezero::recordAt<LunInfoRecord>(area(), 1904).TargetNodeID.Get(), 7);
    });
}

TEST(LunInfoManager, UsedRecordCountRisesToHighestIndexWritten)
{
    onPack([] {
        load();
        ASSERT_EQ(write(2, recordOf(2)), StatusCode::Success);
        ASSERT_EQ(write(5, recordOf(5)), StatusCode::Success);
        LunInfoHeader header = storedHeader();
        EXPECT_EQ(header.usedRecordCount.Get(), 5u);
        EXPECT_EQ(header.crc.Get(), LunInfoManager::HeaderCRC(header));
        // Writing below the highest index must not lower the count: it stays 5 after index 3 is
        // written.
        ASSERT_EQ(write(3, recordOf(3)), StatusCode::Success);
        EXPECT_EQ(storedHeader().usedRecordCount.Get(), 5u);
        // Above the used count a record is still read: as never written, zero.
        ASSERT_EQ(write(4, recordOf(0)), StatusCode::Success);
        // Starts with node 9 so that the zero expected below can only come from the read having
        // overwritten it.
        LunInfoRecord record = recordOf(9);
        EXPECT_EQ(luns().ReadRecord(6, record, true).value, StatusCode::Success);
        EXPECT_EQ(record.TargetNodeID.Get(), 0);
        // A new load reads every record up to the count.
        load();
        const std::string text = dump();
        // Record 4 was written with node 0 and PLUN 1, yet it prints as unused: a zero
        // TargetNodeID is enough for that. Record 5 shows that the dump reaches the count itself.
        EXPECT_NE(text.find("  Record index 4 is unused\n  Record index 5\n    TargetNodeID           : 5"),
                  std::string::npos)
            << text;
    });
}

TEST(LunInfoManager, RecordWriteKeepsEveryOtherByteOfItsSectors)
{
    onPack([] {
        load();
        const unsigned long start = entry().startOffset;
        // Fills the 3584 bytes after the header's sector. The header is left alone, so its count
        // and checksum stay valid for the write that follows.
        zonezero::writeZone(0, start + 512, std::vector<UINT8>(3584, 0x5A));
        const LunInfoRecord written = recordOf(0x1234, "five", "", 1);
        ASSERT_EQ(write(5, written), StatusCode::Success);
        const std::vector<UINT8> bytes = area();
        for (unsigned long at = 512; at < 4096; ++at) {
            // A record is 87 bytes, so record 5 starts at 512 + 5 * 87 = 947 and ends at 1033. It
            // crosses the sector boundary at 1024, so the write has to preserve its neighbours'
            // bytes in two sectors.
            const bool inRecord = at >= 947 && at <= 1033;
            const UINT8 expected = inRecord ? reinterpret_cast<const UINT8*>(&written)[at - 947] : 0x5A;
            ASSERT_EQ(bytes[at], expected) << "area byte " << at;
        }
    });
}

struct BadHeaderCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int byte;            // of the area, changed before the load; -1 none
    UINT32 entryVersion; // the Zone-0 entry's
    StatusCode::Code expected;
};

class LunInfoBadHeader : public ::testing::TestWithParam<BadHeaderCase> {};

TEST_P(LunInfoBadHeader, FailsTheLoad)
{
    const BadHeaderCase& c = GetParam();
    onPack([&] {
        // The first load creates a good area; the damage is done to that, and the second load has
        // to find it.
        load();
        if (c.byte >= 0) {
            std::vector<UINT8> sector = zonezero::readZone(entry().zone, entry().startOffset, 512);
            // Flipping one bit always changes the byte. In the signature it only switches the case
            // of a letter, 'L' to 'l' in byte 0 and 'o' to 'O' in byte 7, so the comparison must
            // be exact.
            sector[c.byte] ^= 0x20;
            // The signature cases keep a matching checksum: only the signature is wrong.
            LunInfoHeader header = zonezero::recordAt<LunInfoHeader>(sector);
            if (c.byte < 8) {
                header.crc.Set(LunInfoManager::HeaderCRC(header));
                memcpy(sector.data(), &header, sizeof header);
            }
            zonezero::writeZone(entry().zone, entry().startOffset, sector);
        }
        // The header cases pass 1, the version the entry already has, so only the EntryVersion
        // case changes anything here.
        entry().version = c.entryVersion;
        EXPECT_EQ(luns().LoadDiskPack().value, c.expected);
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, LunInfoBadHeader,
                         ::testing::Values(BadHeaderCase{"FirstSignatureByte", 0, 1, StatusCode::BadMetadata},
                                           BadHeaderCase{"LastSignatureByte", 7, 1, StatusCode::BadMetadata},
                                           BadHeaderCase{"CrcField", 11, 1, StatusCode::BadMetadataCRC},
                                           BadHeaderCase{"UsedCountUnderOldCrc", 18, 1, StatusCode::BadMetadataCRC},
                                           BadHeaderCase{"EntryVersion", -1, 2, StatusCode::BadMetadata}),
                         [](const ::testing::TestParamInfo<BadHeaderCase>& info) { return info.param.name; });

TEST(LunInfoManager, PrintoutsMaskTheStoredChapSecret)
{
    const std::string output = onPack([] {
        load();
        ASSERT_EQ(write(1, recordOf(3, "vol", "Se3cretChap", 1)), StatusCode::Success);
        ASSERT_EQ(write(2, recordOf(4, "", "", 0)), StatusCode::Success);
        // Loads again so that the dump shows the records as read back from the pack.
        load();
        const std::string text = dump();
        // The mask is five asterisks for an 11-character secret, so it doesn't give away the
        // length either.
        EXPECT_NE(text.find("    Custom Name            : vol\n    CHAP Password          : *****\n"
                            "    EnforceSingleInitiator : Enabled\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("    Custom Name            : UNSET\n    CHAP Password          : UNSET\n"
                            "    EnforceSingleInitiator : Disabled\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Se3cretChap"), std::string::npos) << text;
        // The pack keeps the secret as given: another unit reads it back.
        EXPECT_EQ(std::string(zonezero::recordAt<LunInfoRecord>(area(), 599).ChapSecret), "Se3cretChap");
    });
    // Nor do the writes' own printouts and traces show it.
    EXPECT_NE(output.find("CHAP Password          : *****"), std::string::npos) << output;
    // The masked line found just above proves that the writes' printouts are in the output, so the
    // secret's absence means something.
    EXPECT_EQ(output.find("Se3cretChap"), std::string::npos) << output;
}

TEST(LunInfoManager, RecordsSharingASectorWrittenAtOnceKeepBothWrites)
{
    onPack([] {
        load();
        // Records 0 and 1 lie in the area's second sector.
        constexpr UINT16 kRounds = 100;
        // A writer's record reads back from the area as it wrote it: the
        // other writer never puts an older copy of it back.
        auto writer = [](unsigned short index) {
            return [index] {
                unsigned undone = 0;
                for (UINT16 round = 1; round <= kRounds; ++round) {
                    // Gives the writers separate ranges, 1 to 100 for record 0 and 1001 to 1100
                    // for record 1, so a stale or foreign value never equals the expected one.
                    const auto node = static_cast<UINT16>(index * 1000 + round);
                    ASSERT_EQ(write(index, recordOf(node)), StatusCode::Success);
                    LunInfoRecord stored{};
                    ASSERT_EQ(luns().ReadRecord(index, stored, false).value, StatusCode::Success);
                    undone += stored.TargetNodeID.Get() != node ? 1 : 0;
                }
                EXPECT_EQ(undone, 0u) << "writes of record " << index << " undone";
            };
        };
        // The cache lets its copy of the area go now and then, as it does
        // under pressure: a writer's read of the two sectors then waits
        // for the disks, and the other writer may come in between.
        std::atomic<bool> writing{true};
        threadtest::Runner evictor("tLunEvictor", 100, [&writing] {
            // The cache call takes sectors, not bytes: the 4096-byte area is the 8 sectors from
            // this one.
            const UINT64 first = entry().startOffset / 512;
            while (writing.load()) {
                IOTracker iot(IOTracker::READ);
                (void)zonezero::cache().InvalidateRange(entry().zone, first, 8, iot); // busy ranges stay
            }
        });
        {
            threadtest::Runner first("tLunWriter0", 100, writer(0));
            threadtest::Runner second("tLunWriter1", 100, writer(1));
        }
        // Must come before the Join, since the evictor loops until the flag is false. Both writers
        // are destroyed by then, so eviction lasts as long as they do.
        writing.store(false);
        evictor.Join();
        const std::vector<UINT8> bytes = area();
        EXPECT_EQ(zonezero::recordAt<LunInfoRecord>(bytes, 512).TargetNodeID.Get(), kRounds);
        EXPECT_EQ(zonezero::recordAt<LunInfoRecord>(bytes, 599).TargetNodeID.Get(), 1000 + kRounds);
    });
}

TEST(LunInfoManager, FailedHeaderWriteLeavesCountAsOnDisk)
{
    onPack([] {
        load();
        ASSERT_EQ(write(2, recordOf(2)), StatusCode::Success);
        {
            // Picks out the header write that would raise the count from 2 to 5; a header carrying
            // another count doesn't match.
            zonezero::FailingZoneWrites failing([](unsigned long offset, const std::vector<UINT8>& bytes) {
                LunInfoHeader header;
                return zonezero::holds(offset, bytes, entry().startOffset, header) && header.usedRecordCount.Get() == 5;
            });
            EXPECT_EQ(write(5, recordOf(5)), StatusCode::WriteError);
            EXPECT_TRUE(failing.Fired());
        }
        // Were the count in memory left at 5, writing index 3 would seem to need no header update,
        // the disk would keep 2, and the next load would miss record 3.
        EXPECT_EQ(luns().GetUsedRecordCount(), 2u);
        // A record written after it is counted on disk, so the next load has it.
        ASSERT_EQ(write(3, recordOf(3)), StatusCode::Success);
        load();
        EXPECT_EQ(luns().GetUsedRecordCount(), 3u);
        EXPECT_NE(dump().find("  Record index 3\n    TargetNodeID           : 3"), std::string::npos) << dump();
    });
}

} // namespace
