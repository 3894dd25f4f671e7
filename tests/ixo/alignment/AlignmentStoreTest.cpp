// The alignment tables' store in Zone-0 info table entry 2: its creation,
// the round trip of a LUN's table, the version-1 store's migration, the
// stores it refuses to overwrite, and the bounds of its slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ixo/alignment/AlignmentManager.h"
#include "ixo/cat/CATManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"
#include "tests/ixo/alignment/AlignmentOnPack.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"

namespace {

using namespace alignmenttest;
using zonezero::onPack;

// Differs from the 0 of an empty slot, so a check can tell bytes that the store cleared from bytes
// it left alone.
constexpr UINT8 kFill = 0xA5;

// Reads the area's whole length. The 512-byte header and 32 slots of 2560 make 82432 bytes; the
// 3584 behind them reveal writes that run past the store.
std::vector<UINT8> areaBytes() { return zonezero::readZone(0, kAreaStart, kAreaBytes); }

// Has to run before a header is written, since it overwrites the header's bytes too.
void fillArea() { zonezero::writeZone(0, kAreaStart, std::vector<UINT8>(kAreaBytes, kFill)); }

bool allAre(const std::vector<UINT8>& bytes, size_t from, size_t to, UINT8 value)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to), [value](UINT8 b) { return b == value; });
}

// Builds the 512-byte header: the text in the first 8 bytes, the version in byte 8, the rest 0.
// The cap at 8 keeps a long text out of the version, and a version above 255 would lose its upper
// bits.
std::vector<UINT8> header(const char* text, UINT32 version)
{
    std::vector<UINT8> bytes(512, 0);
    memcpy(bytes.data(), text, std::min<size_t>(strlen(text), 8));
    bytes[8] = static_cast<UINT8>(version);
    return bytes;
}

// Entry 2 made by hand, as an older unit or a damaged table left it.
void makeEntry(UINT32 version)
{
    Zone0UserInfo made{};
    ASSERT_EQ(createZone0Area(Store::kZone0Entry, version, Store::kStoreBytes,
                              reinterpret_cast<const char*>(Store::Zone0Signature), made)
                  .value,
              StatusCode::Success);
    // The helpers address the area by the fixed kAreaStart, so with an entry placed elsewhere they
    // would read and write the wrong bytes.
    ASSERT_EQ(made.startOffset, kAreaStart);
}

// Takes the records as given, without sorting or aligning them, so a test can build tables that
// adding ranges would not produce, such as one with a start stored twice.
AlignmentManager::AdjustmentTable tableWith(const Records& records)
{
    AlignmentManager::AdjustmentTable table(1);
    for (const auto& [start, blocks, adjustment] : records) {
        table.records.push_back({LbaRange(start, blocks), adjustment});
    }
    return table;
}

// The slots of the 16 LUNs, bytes 512 to 41471, are zeroed and what follows keeps the fill. The
// entry and the header carry separate version numbers: a new store has 1 in the entry and 2 in the
// header.
TEST(AlignmentStore, NewPackGetsTheEntryAHeaderAndEmptySlotsForItsLuns)
{
    onPack([] {
        fillArea();
        load();
        EXPECT_EQ(entry().startOffset, kAreaStart);
        EXPECT_EQ(entry().length, kAreaBytes);
        EXPECT_EQ(entry().version, 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry().userSignature), 8), std::string("TI0Z-MA\0", 8));
        const std::vector<UINT8> bytes = areaBytes();
        EXPECT_EQ(std::vector<UINT8>(bytes.begin(), bytes.begin() + 512), header("AM-ODS", 2));
        EXPECT_TRUE(allAre(bytes, 512, 512 + 16 * kSlotBytes, 0)) << "slots of the 16 LUNs";
        EXPECT_TRUE(allAre(bytes, 512 + 16 * kSlotBytes, kAreaBytes, kFill)) << "no slot past the LUN count";
        for (const AlignmentManager::AdjustmentTable& cached : am().store.cache) {
            EXPECT_TRUE(cached.records.empty());
        }
    });
}

// A changed table reaches its slot within the call that changes it. LUN 1, unchanged, has an empty
// slot although its table in memory holds one record. After the next load the records wait in the
// cache until LoadLbaRange names their starts.
TEST(AlignmentStore, TablesComeBackAtTheNextLoad)
{
    onPack([] {
        load();
        am().LockAndAddLbaRange(0, 63, 100);
        am().LockAndAddLbaRange(3, 63, 100);
        am().LockAndAddLbaRange(3, 2049, 100);
        const Records lun3 = {{0, 63, 0}, {63, 1986, 1}, {2049, kSpace - 2049, 7}};
        EXPECT_EQ(storedSlot(3), lun3);
        EXPECT_TRUE(storedSlot(1).empty());

        load();
        EXPECT_EQ(recordsOf(am().store.cache[3]), lun3);
        EXPECT_EQ(recordsOf(am().store.cache[0]), (Records{{0, 63, 0}, {63, kSpace - 63, 1}}));
        am().LoadLbaRange(3, 63, 100);
        am().LoadLbaRange(3, 2049, 100);
        EXPECT_EQ(tableOf(3), lun3);
    });
}

TEST(AlignmentStore, VersionOneStoreIsMigratedWithItsRecords)
{
    // The last block count of LUN 0 has the top bit of 32 set, so a sign extension on the way to
    // 64 bits would show.
    const Records lun0 = {{0, 63, 0}, {63, 1000, 1}, {1063, 0xFFFF0000, 1}};
    const Records lun3 = {{0, 2049, 0}, {2049, 4096, 7}};
    const std::string out = onPack([&] {
        fillArea();
        makeEntry(1);
        zonezero::writeZone(0, kAreaStart, header("AM-ODS", 1));
        {
            Zone0UserInfo info = entry();
            const Store::TableReaderV1 v1(info, zoneMetaDataCache());
            IOTracker iot(IOTracker::WRITE);
            // Empty tables are written too, because the slots still hold the fill, which would
            // otherwise be there for the migration to read as records.
            for (UINT32 lun = 0; lun < 16; ++lun) {
                const Records& records = lun == 0 ? lun0 : lun == 3 ? lun3 : Records{};
                ASSERT_EQ(v1.WriteToStore(lun, tableWith(records), iot).value, StatusCode::Success);
            }
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        load();
        EXPECT_EQ(entry().version, 1u);
        const std::vector<UINT8> bytes = areaBytes();
        EXPECT_EQ(std::vector<UINT8>(bytes.begin(), bytes.begin() + 512), header("AM-ODS", 2));
        EXPECT_EQ(storedSlot(0), lun0);
        EXPECT_EQ(storedSlot(3), lun3);
        // LUNs 16 and 31 lie past the LUN count, yet their slots come out zeroed; a new pack
        // leaves such slots untouched.
        for (const UINT32 lun : {1u, 2u, 4u, 15u, 16u, 31u}) {
            EXPECT_TRUE(allAre(bytes, 512 + lun * kSlotBytes, 512 + (lun + 1) * kSlotBytes, 0)) << lun;
        }
        EXPECT_EQ(recordsOf(am().store.cache[0]), lun0);
        EXPECT_EQ(recordsOf(am().store.cache[3]), lun3);
    });
    EXPECT_NE(out.find("AM::ODS::MigrateV1Meta2V2Meta"), std::string::npos) << out;
}

// Each store holds adjustments of data already written, or may: the load
// stops and leaves it as found, rather than start anew and shift every
// host read. A blank header is a creation cut short, which stored nothing.
TEST(AlignmentStore, KeepsStoresItCannotReadAndRecreatesOnlyABlankOne)
{
    struct Case {
        const char* name;
        UINT32 entryVersion;
        std::vector<UINT8> storedHeader;
        StatusCode::Code expected;
    };
    // Byte 6 already ends the text with a 0, so the x behind it must not make the signature
    // differ.
    std::vector<UINT8> trailing = header("AM-ODS", 2);
    trailing[7] = 'x';
    const std::vector<Case> cases = {
        {"damaged header", 1, header("AM-0DS", 2), StatusCode::BadMetadata},
        {"another header version", 1, header("AM-ODS", 3), StatusCode::BadMetadata},
        {"another entry version", 2, header("AM-ODS", 2), StatusCode::BadMetadata},
        {"a byte after the text's end", 1, trailing, StatusCode::Success},
        {"blank header", 1, std::vector<UINT8>(512, 0), StatusCode::Success},
    };
    onPack([&] {
        // The cases share one pack, so the previous entry is erased first. The header goes in
        // after the fill, and the snapshot is taken after both, so that it shows what the load
        // itself changes. The blank header must stay last, because the check after the loop looks
        // at the area it leaves.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            IOTracker erase(IOTracker::WRITE);
            ASSERT_EQ(Zone0InfoTable::GetInstance().EraseEntry(Store::kZone0Entry, erase).value, StatusCode::Success);
            ASSERT_EQ(erase.commit().value, StatusCode::Success);
            fillArea();
            makeEntry(c.entryVersion);
            zonezero::writeZone(0, kAreaStart, c.storedHeader);
            const std::vector<UINT8> before = areaBytes();
            EXPECT_EQ(am().LoadDiskPack().value, c.expected);
            const std::vector<UINT8> after = areaBytes();
            if (c.expected != StatusCode::Success) {
                EXPECT_EQ(after, before) << "left as found";
                EXPECT_EQ(entry().version, c.entryVersion);
            } else {
                EXPECT_EQ(after[8], 2u);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data())), "AM-ODS");
            }
        }
        // The blank one, last, was laid out anew.
        EXPECT_TRUE(allAre(areaBytes(), 512, 512 + 16 * kSlotBytes, 0));
    });
}

TEST(AlignmentStore, SlotHoldsAtMost128RecordsAndNothingLandsOutsideIt)
{
    onPack([] {
        load();
        // 128 records with no end record: all are read back.
        Records full;
        // 128 records of 20 bytes fill the 2560 bytes exactly. That leaves no room for the 0-block
        // record that ends a shorter table, so reading has to stop on the count.
        for (UINT64 i = 0; i < 128; ++i) {
            full.emplace_back(i * 16, 16, static_cast<UINT32>(i % 8));
        }
        {
            IOTracker iot(IOTracker::WRITE);
            EXPECT_EQ(am().store.mReader->WriteToStore(5, tableWith(full), iot).value, StatusCode::Success);
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        }
        am().LockAndAddLbaRange(1, 63, 8);
        // LUN 1's slot begins where LUN 0's ends, so a 129th record of LUN 0 would overwrite its
        // first 20 bytes.
        const Records lun1 = storedSlot(1);
        // 129 ranges and more on LUN 0: the slot keeps the first 128 and
        // its neighbour stays whole.
        for (UINT64 lba = 8; lba <= 8 * 130; lba += 8) {
            am().LockAndAddLbaRange(0, lba, 8);
        }
        EXPECT_EQ(am().adjustmentTableSet[0].records.size(), 131u);
        const Records stored = storedSlot(0);
        ASSERT_EQ(stored.size(), 128u);
        const Records table = tableOf(0);
        EXPECT_EQ(stored, Records(table.begin(), table.begin() + 128));
        EXPECT_EQ(storedSlot(1), lun1);
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(am().store.mReader->WriteToStore(0, am().adjustmentTableSet[0], iot).value,
                  StatusCode::CS_OnDiskMetadataOutOfSpace);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);

        load();
        EXPECT_EQ(recordsOf(am().store.cache[5]), full);
    });
}

TEST(AlignmentStore, LunsPastTheStoresSlotsAreNeverWritten)
{
    const std::string out = onPack([] {
        // Must be set before the load, which takes its LUN count from it. A slot 33 would start at
        // 512 + 33 * 2560 = 84992, past the store's 82432 but inside the area, so a stray write
        // would spoil the fill checked below.
        CATManager::GetInstance()->GetCATLookupTable().maxLuns = 40;
        fillArea();
        load();
        EXPECT_EQ(am().mNumLuns, 40u);
        am().LockAndAddLbaRange(33, 63, 8);
        EXPECT_EQ(tableOf(33), (Records{{0, 63, 0}, {63, kSpace - 63, 1}})) << "kept in memory";
        const std::vector<UINT8> bytes = areaBytes();
        EXPECT_TRUE(allAre(bytes, 512, Store::kStoreBytes, 0)) << "the 32 slots";
        EXPECT_TRUE(allAre(bytes, Store::kStoreBytes, kAreaBytes, kFill)) << "past the store";
    });
    EXPECT_NE(out.find("AM::LockAndAddLbaRange error writing AM table back to disk for lun 33"), std::string::npos)
        << out;
}

TEST(AlignmentStore, AStartStoredTwiceIsMatchedOnce)
{
    onPack([] {
        load();
        am().store.cache[0] = tableWith({{0, 63, 0}, {63, 8, 1}, {63, 8, 2}});
        AlignmentManager::AdjustmentRecord record;
        // A match takes the record out of the cache: the first of the two at 63 is returned and
        // the one with 2 stays. The start must be equal, so 64 is not found although it lies
        // inside that range.
        ASSERT_TRUE(am().store.GetFromCache(0, 63, record));
        EXPECT_EQ(record.adjustment, 1u);
        EXPECT_EQ(recordsOf(am().store.cache[0]), (Records{{0, 63, 0}, {63, 8, 2}}));
        EXPECT_FALSE(am().store.GetFromCache(0, 64, record));
    });
}

TEST(AlignmentStore, FailedWriteLeavesTheTableChangedAndIsReported)
{
    const std::string out = onPack([] {
        load();
        const UINT32 slot = entry().startOffset + 512 + 2 * kSlotBytes;
        {
            // Picks out writes that cover the first byte of LUN 2's slot, at 4096 + 512 + 5120 =
            // 9728 in the zone.
            zonezero::FailingZoneWrites failing([slot](unsigned long offset, const std::vector<UINT8>& bytes) {
                return offset <= slot && slot < offset + bytes.size();
            });
            am().LockAndAddLbaRange(2, 63, 8);
            EXPECT_TRUE(failing.Fired());
        }
        // The table in memory is not rolled back, so it differs from the slot until a later write
        // succeeds.
        EXPECT_EQ(tableOf(2), (Records{{0, 63, 0}, {63, kSpace - 63, 1}}));
        zonezero::FailingZoneWrites failing([slot](unsigned long offset, const std::vector<UINT8>& bytes) {
            return offset <= slot && slot < offset + bytes.size();
        });
        EXPECT_EQ(am().SynchroniseStore(2).value, StatusCode::WriteError);
    });
    EXPECT_NE(out.find("AM::LockAndAddLbaRange error writing AM table back to disk for lun 2"), std::string::npos)
        << out;
    EXPECT_NE(out.find("AM::SynchroniseStore error synchronising AM table back to disk for lun 2"), std::string::npos)
        << out;
}

TEST(AlignmentStore, TheConsoleCommandDumpsTheTablesAndTheStoreOfALoadedPack)
{
    onPack([] {
        load();
        const std::string unloaded = consoletest::body(consoletest::run({"alignment"}).output);
        EXPECT_EQ(unloaded, "Disk Pack is not loaded. Skip Alignment display.\n");
        // load() goes straight to the alignment manager and leaves this flag unset, and the
        // command refuses to print without it. The test sets it by hand and puts it back
        // afterwards.
        SystemManager::GetInstance()->mDiskPackLoaded = true;
        const consoletest::Run loaded = consoletest::run({"alignment"});
        SystemManager::GetInstance()->mDiskPackLoaded = false;
        EXPECT_EQ(loaded.result, 0);
        // The signature ends in a 0 byte, so the text that contains it needs its length of 61
        // given, or it would be cut at the first 0. The 82432 bytes required are 512 + 32 * 2560.
        testconsole::expectInOrder(loaded.output, {"AlignmentManager diags:\n\n# LUNs supported in core 16\n"
                                                   "Max LBA supported 1fffffffff\n\n",
                                                   "OnDiskStore metadata:\nZone 0 info --\n",
                                                   std::string("Z0 signature expected TI0Z-MA\0   Z0 signature found "
                                                               "TI0Z-MA\0\n",
                                                               61),
                                                   "Z0 version found 1\nmin bytes required in Z0 82432\n"
                                                   "actual bytes in Z0 86016\nstart offset 4096\nzone number 0\n",
                                                   "signature is AM-ODS, expected signature is AM-ODS\nversion is 2\n",
                                                   "Max Supported Luns 32\n"});
        EXPECT_EQ(loaded.output.find("contents of adjustment table"), std::string::npos) << "no LUN in use";
    });
}

} // namespace
