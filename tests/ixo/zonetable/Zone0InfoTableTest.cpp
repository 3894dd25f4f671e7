// The Zone-0 info table on a real zone 0: the region stack's two disks, the
// zone manager's new pack and the zone-metadata cache, with the table's
// bytes read and written through that cache as the table itself does.
#include "ixo/zonetable/Zone0InfoTable.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Image = Zone0InfoTable::Image;
using regionstack::onProcessThread;

Zone0InfoTable& table() { return Zone0InfoTable::GetInstance(); }
// The pointer is read afresh and dereferenced at each call, so storedImage() and store() must not
// run while a test has pMetaDataTracker set to null.
ZoneMetaDataTracker& cache() { return *SystemManager::GetInstance()->pMetaDataTracker; }

// Plays `body` on a process thread of a child whose two disks hold a new
// pack with an empty table, loaded.
void onNewPack(const std::function<void()>& body)
{
    // The pack is built and played in a child process, so the singletons and globals that a body
    // changes are gone with the child and do not reach the next test.
    childtest::passesInChild([&] {
        regionstack::RegionStack stack(regionstack::disksInSlots(2));
        regionstack::startOnProcessThread(stack);
        // A fatal failure inside startOnProcessThread leaves just that function; this check stops
        // the child's body before it uses a stack that did not start.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        onProcessThread([&] {
            // The order matters: the zone manager is initialized before zones are loaded, and zone
            // 0 has to exist before a table can be written into it.
            ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
            ASSERT_NO_FATAL_FAILURE(ZoneLayout::LoadZones(true));
            ASSERT_NO_FATAL_FAILURE(zone0test::writeEmptyTable());
            // With the clear-disk request off, a writable load answers a bad signature with
            // BadSignature, which one of the load cases relies on.
            SystemManager::GetInstance()->setClearDiskRequested(false);
            body();
        });
    });
}

std::array<UINT8, 4096> storedBytes()
{
    // Eight blocks of 512 bytes fill the 4096-byte buffer. ASSERT cannot be used in a function
    // that returns a value, so a failed read is recorded and whatever the buffer holds is
    // returned.
    std::array<UINT8, 4096> bytes{};
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(cache().ReadThroughCache(bytes.data(), 8, 0, 0, iot).value, StatusCode::Success);
    return bytes;
}

Image storedImage()
{
    Image image;
    // The temporary array lives until the end of this statement, so its data() is still valid for
    // the copy, which takes just the leading sizeof image bytes.
    memcpy(&image, storedBytes().data(), sizeof image);
    return image;
}

void store(const Image& image)
{
    // The buffer starts as zeros, so the bytes behind the image are written as zeros too and
    // replace whatever lay there.
    std::array<UINT8, 4096> bytes{};
    memcpy(bytes.data(), &image, sizeof image);
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(cache().WriteThroughCache(bytes.data(), 8, 0, 0, iot).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// zlib's CRC-32 of the image's first 1224 bytes with the field zeroed.
UINT32 zlibCrc(Image image)
{
    // The image came by value, so the caller's own crc stays as it was and can be compared with
    // the result.
    image.crc = 0;
    return static_cast<UINT32>(crc32(0, reinterpret_cast<const Bytef*>(&image), sizeof image));
}

// Hands back CreateEntry's pointer once the transaction is committed. With no room, or with no
// table written, it still leads to an entry, an unused one, so callers read through it without a
// null check.
Zone0UserInfo* create(UINT32 index, UINT32 length, const char* signature = "TestArea", UINT32 version = 1)
{
    IOTracker iot(IOTracker::WRITE);
    Zone0UserInfo* entry = table().CreateEntry(index, version, length, signature, iot);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
    return entry;
}

void erase(UINT32 index)
{
    IOTracker iot(IOTracker::WRITE);
    EXPECT_EQ(table().EraseEntry(index, iot).value, StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// The unload's status is dropped and the load's is the answer. What GetEntry shows afterwards was
// taken from disk again, not left over in memory.
StatusCode::Code reload(bool readOnly = false)
{
    (void)table().UnloadDiskPack();
    return table().LoadDiskPack(readOnly).value;
}

bool isUnused(const Zone0UserInfo& entry)
{
    static const UINT8 kNoSignature[8] = {};
    // An unused entry has version 0xFFFFFFFF and zeros elsewhere. A start of 0 cannot belong to a
    // placed area, since the first one begins at 4096.
    return entry.startOffset == 0 && entry.length == 0 && entry.version == 0xFFFFFFFF &&
           memcmp(entry.userSignature, kNoSignature, 8) == 0 && entry.zone == 0;
}

TEST(Zone0InfoTable, ANewPackGetsAnEmptyTableWithTheStandardChecksum)
{
    onNewPack([] {
        const Image image = storedImage();
        // The eight characters are taken by count, because the signature carries no terminating
        // zero to rely on.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.signature), 8), "InfoTabl");
        EXPECT_EQ(image.size, 1224u);
        EXPECT_EQ(image.version, 5u);
        EXPECT_EQ(image.numEntries, 50u);
        EXPECT_EQ(image.crc, zlibCrc(image));
        for (const Zone0UserInfo& entry : image.entries) {
            EXPECT_TRUE(isUnused(entry));
        }
        const std::array<UINT8, 4096> bytes = storedBytes();
        // The table takes 1224 of the 4096 bytes; the 2872 behind it must be zero.
        EXPECT_TRUE(std::all_of(bytes.begin() + 1224, bytes.end(), [](UINT8 b) { return b == 0; }));
        EXPECT_TRUE(table().IsLoaded());
    });
}

// Areas laid out from 4096 in this order, then the ones marked free
// erased; then a new area of `request` bytes.
struct PlacementCase {
    const char* what;
    // An area's position in this list is also the entry index it is created under.
    std::vector<std::pair<UINT32, bool>> areas; // length, erased afterwards
    UINT32 request;
    UINT32 expected;
};

TEST(Zone0InfoTable, AreasGoToTheExactGapElseTheHighestLargerGapElseAfterTheLast)
{
    onNewPack([] {
        // In the second row the areas start at 0x1000, 0x3000, 0x5000, 0x9000 and 0xA000. Erasing
        // the second and fourth leaves gaps of 0x2000 and 0x1000, and 4096 bytes go to the exact
        // one at 0x9000. In the last row the gap of 0x2000 cannot take 0x3000 bytes, so the area
        // follows the last one, which ends at 0x9000.
        const PlacementCase cases[] = {
            {"empty table", {}, 4096, 0x1000},
            {"exact fit above a larger gap",
             {{0x2000, false}, {0x2000, true}, {0x4000, false}, {0x1000, true}, {0x1000, false}},
             4096,
             0x9000},
            {"exact fit below a larger gap",
             {{0x2000, false}, {0x1000, true}, {0x5000, false}, {0x2000, true}, {0x1000, false}},
             4096,
             0x3000},
            {"the higher of two larger gaps",
             {{0x2000, false}, {0x2000, true}, {0x4000, false}, {0x3000, true}, {0x1000, false}},
             4096,
             0x9000},
            {"no gap large enough", {{0x2000, false}, {0x2000, true}, {0x4000, false}}, 0x3000, 0x9000},
        };
        for (const PlacementCase& c : cases) {
            SCOPED_TRACE(c.what);
            UINT32 index = 0;
            // The whole layout is created before anything is erased; erasing in between would let
            // the next area fall into the fresh gap and shift the offsets.
            for (const auto& [length, erased] : c.areas) {
                create(index++, length);
            }
            for (UINT32 i = 0; i < c.areas.size(); ++i) {
                if (c.areas[i].second) {
                    erase(i);
                }
            }
            // Index 40 lies beyond the indexes the rows use, so the entry is unused and an area
            // has to be placed for it.
            EXPECT_EQ(create(40, c.request)->startOffset, c.expected);
            // Empties the table, entry 40 included, so that the next row's first area starts at
            // 0x1000 again.
            for (UINT32 i = 0; i < Zone0InfoTable::kNumEntries; ++i) {
                if (table().GetEntry(i)->length != 0) {
                    erase(i);
                }
            }
        }
    });
}

TEST(Zone0InfoTable, LengthsAreStoredInWhole4KiBAndTheEntryAsPassed)
{
    onNewPack([] {
        struct LengthCase {
            UINT32 index;
            UINT32 length;
            UINT32 stored;
        };
        // The zero in the fourth byte shows that a signature is eight raw bytes: handled as a C
        // string it would end after "LUN".
        const UINT8 signature[8] = {'L', 'U', 'N', 0, 0x7F, '-', 'I', 'n'};
        // Lengths go up to the next multiple of 4096: 66048 is 16 * 4096 + 512, so 17 * 4096 =
        // 69632 is stored.
        for (const LengthCase& c : {LengthCase{3, 1, 4096}, LengthCase{15, 2049, 4096}, LengthCase{14, 66048, 69632}}) {
            SCOPED_TRACE(c.length);
            IOTracker iot(IOTracker::WRITE);
            const Zone0UserInfo* entry = table().CreateEntry(c.index, 7, c.length, signature, iot);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            EXPECT_EQ(entry->length, c.stored);
            EXPECT_EQ(entry->startOffset % 4096, 0u);
            EXPECT_EQ(entry->version, 7u);
            EXPECT_EQ(memcmp(entry->userSignature, signature, 8), 0);
            const Image stored = storedImage();
            EXPECT_EQ(memcmp(&stored.entries[c.index], entry, sizeof *entry), 0) << "the table is written";
        }
        const Image image = storedImage();
        EXPECT_EQ(image.crc, zlibCrc(image));
        // An entry in use comes back as it is, whatever is asked.
        const Zone0UserInfo before = *table().GetEntry(15);
        // `before` is a copy because the returned pointer may lead to the very entry it is
        // compared with. The larger length, the other signature and version 9 must have no effect.
        const Zone0UserInfo* again = create(15, 65536, "changed!", 9);
        EXPECT_EQ(memcmp(again, &before, sizeof before), 0);
    });
}

TEST(Zone0InfoTable, EntriesOutlastAnUnloadAndAnErasedAreaIsReused)
{
    onNewPack([] {
        // 1028096 is 251 * 4096, so it is stored unrounded, and a later area of the same length
        // fits the erased gap exactly.
        const UINT32 first = create(4, 1028096, "EventLog", 3)->startOffset;
        create(12, 1028096, "DiskLog ", 3);
        ASSERT_EQ(reload(), StatusCode::Success);
        EXPECT_EQ(table().GetEntry(4)->startOffset, first);
        EXPECT_EQ(table().GetEntry(12)->length, 1028096u);
        erase(4);
        EXPECT_TRUE(isUnused(*table().GetEntry(4)));
        EXPECT_TRUE(isUnused(storedImage().entries[4]));
        // Entry 12 still holds the area behind the gap, so the exact fit wins and the new entry
        // gets the start offset that entry 4 had.
        EXPECT_EQ(create(24, 1028096, "UELog   ", 3)->startOffset, first);
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(table().UpdateVersionNumber(24, 4, iot).value, StatusCode::Success);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        // Read from disk before the reload, so the new version is known to come from the update
        // itself and not from the unload.
        EXPECT_EQ(storedImage().entries[24].version, 4u);
        ASSERT_EQ(reload(), StatusCode::Success);
        EXPECT_EQ(table().GetEntry(24)->version, 4u);
    });
}

// A table of an older or damaged kind put in zone 0 and loaded again: what
// the load answers, and the table it leaves on disk.
struct LoadCase {
    const char* what;
    // An edit that is to pass the checksum has to set crc itself, since the image arrives with the
    // sum of the unchanged table.
    std::function<void(Image&)> shape; // applied to a table holding two entries
    bool readOnly;
    StatusCode::Code status;
    UINT32 storedVersion; // after the load
    bool rewritten;       // the stored table changed and carries the standard CRC
};

// Entries below 9, which every version keeps.
constexpr UINT32 kCatEntry = 3;
constexpr UINT32 kLogEntry = 4;

TEST(Zone0InfoTable, OlderTablesAreUpgradedAndDamagedOnesRefused)
{
    const auto crc0 = [](UINT32 version) {
        return [version](Image& image) {
            image.version = version;
            image.crc = 0;
        };
    };
    const auto version3 = [](Image& image) {
        // The crc field is zeroed before GetCRC runs, because the sum covers the whole image and
        // the field lies within it.
        image.version = 3;
        image.crc = 0;
        image.crc = GetCRC(&image, sizeof image);
    };
    const auto standardCrc = [](UINT32 version) {
        return [version](Image& image) {
            image.version = version;
            // Summed after the version is set, since the version is among the summed bytes.
            image.crc = zlibCrc(image);
        };
    };
    onNewPack([&] {
        // Which checksum is expected depends on the version: version 3 passes with GetCRC's sum
        // and is refused with zlib's, while version 4 passes with zlib's. Version 4 is also left
        // on disk as it is, so its stored version stays 4, whereas versions 2 and 3 become version
        // 5 on a writable load.
        const LoadCase cases[] = {
            {"version 5, CRC 0", crc0(5), false, StatusCode::Success, 5, true},
            {"version 2, CRC 0", crc0(2), false, StatusCode::Success, 5, true},
            {"version 3, the other CRC", version3, false, StatusCode::Success, 5, true},
            {"version 4", standardCrc(4), false, StatusCode::Success, 4, false},
            {"version 3, the standard CRC", standardCrc(3), false, StatusCode::BadMetadataCRC, 3, false},
            {"bad checksum", [](Image& image) { image.entries[3].version ^= 1; }, false, StatusCode::BadMetadataCRC, 5,
             false},
            {"size above 1224",
             [](Image& image) {
                 // The size is one byte too large and crc is not 0, yet the answer is BadMetadata
                 // and not BadMetadataCRC: the size is judged before the checksum.
                 image.size = 1225;
                 image.crc = 1;
             },
             false, StatusCode::BadMetadata, 5, false},
            {"read-only, CRC 0: taken in memory", crc0(5), true, StatusCode::Success, 5, false},
            {"read-only, version 3", version3, true, StatusCode::BadMetadataCRC, 3, false},
            {"read-only, bad signature", [](Image& image) { image.signature[0] = 'X'; }, true, StatusCode::ReadOnlyMode,
             5, false},
            {"bad signature without a clear-disk request", [](Image& image) { image.signature[0] = 'X'; }, false,
             StatusCode::BadSignature, 5, false},
        };
        create(kCatEntry, 4096, "CATLooku", 6);
        create(kLogEntry, 1028096, "EventLog", 3);
        const Image good = storedImage();
        for (const LoadCase& c : cases) {
            SCOPED_TRACE(c.what);
            // Each row shapes a fresh copy, so the edits of earlier rows do not add up.
            Image shaped = good;
            c.shape(shaped);
            store(shaped);
            EXPECT_EQ(reload(c.readOnly), c.status);
            const Image after = storedImage();
            EXPECT_EQ(after.version, c.storedVersion);
            if (c.rewritten) {
                EXPECT_EQ(after.crc, zlibCrc(after));
                EXPECT_EQ(after.size, 1224u);
                EXPECT_EQ(after.numEntries, 50u);
            } else {
                EXPECT_EQ(memcmp(&after, &shaped, sizeof after), 0) << "nothing written";
            }
            if (c.status == StatusCode::Success) {
                // This holds for the successful read-only load as well, where the entries are
                // usable in memory while the disk keeps the old bytes.
                EXPECT_EQ(table().GetEntry(kLogEntry)->length, 1028096u);
                EXPECT_EQ(table().GetEntry(kCatEntry)->version, 6u);
            }
            // Putting the good table back and loading it gives the next row a loaded table even
            // when this row's load was refused.
            store(good);
            ASSERT_EQ(reload(), StatusCode::Success);
        }
    });
}

TEST(Zone0InfoTable, AVersion2TableLosesEntries9On)
{
    onNewPack([] {
        create(4, 1028096, "EventLog", 3);
        create(11, 4096, "SM-Z0IT", 2);
        Image image = storedImage();
        image.version = 2;
        image.crc = 0;
        // Indexes 0 to 8 are counted. Entry 11 is still present in the stored bytes, so its loss
        // comes from the load and not from missing data.
        image.numEntries = 9;
        store(image);
        ASSERT_EQ(reload(), StatusCode::Success);
        const Image after = storedImage();
        EXPECT_EQ(after.numEntries, 50u);
        EXPECT_EQ(after.entries[4].length, 1028096u);
        EXPECT_TRUE(isUnused(after.entries[11]));
    });
}

TEST(Zone0InfoTable, WithoutRoomOrAWrittenTableTheEntryStaysUnused)
{
    onNewPack([] {
        create(4, 1028096, "EventLog", 3);
        const Image before = storedImage();
        const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
        // The area would end exactly at the zone's end: no room.
        SystemDrivePackInfo.mZoneSize = 0x1000 + 1028096 + 0x2000;
        EXPECT_TRUE(isUnused(*create(8, 0x2000)));
        EXPECT_EQ(memcmp(storedBytes().data(), &before, sizeof before), 0) << "nothing written for entry 8";
        EXPECT_EQ(create(9, 0x1000)->startOffset, 0x1000u + 1028096u) << "a smaller area ends below the zone's end";
        // The real size returns before the next part, so that a refusal there comes from the
        // absent cache and not from lack of room.
        SystemDrivePackInfo.mZoneSize = zoneSize;

        // Without the cache no table write reaches zone 0.
        SystemManager* system = SystemManager::GetInstance();
        ZoneMetaDataTracker* kept = system->pMetaDataTracker;
        system->pMetaDataTracker = nullptr;
        // create() still expects its commit to succeed, so a table write that did not happen must
        // leave the transaction fit to commit.
        EXPECT_TRUE(isUnused(*create(10, 4096)));
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(table().UpdateVersionNumber(4, 9, iot).value, StatusCode::NotExecuted);
        EXPECT_EQ(table().EraseEntry(4, iot).value, StatusCode::NotExecuted);
        // The cache returns before the commit and before the stack is taken down, so whatever runs
        // from here on finds it again.
        system->pMetaDataTracker = kept;
        (void)iot.commit();
    });
}

// The printout of a table with entries 4, 15 and 30 and a gap where entry
// 12 was, on a zone of 1 MiB.
TEST(Zone0InfoTable, TheDumpListsTheRowsTheMapAndTheFreeSpace)
{
    onNewPack([] {
        // Entry 4 lies at 0x1000, entry 12 at 0x4000, entry 15 at 0x6000 with 2049 rounded up to
        // 0x1000, and entry 30 at 0x7000, which ends at 0x8000.
        create(4, 0x3000, "EventLog", 3);
        create(12, 0x2000, "DiskLog ", 3);
        // The last byte is zero and is printed as '*'. The signature is also printed as a number
        // with its first character lowest, so 'S', 0x53, ends the hex digits.
        const UINT8 withZero[8] = {'S', 'M', '-', 'Z', '0', 'I', 'T', 0};
        IOTracker iot(IOTracker::WRITE);
        (void)table().CreateEntry(15, 1, 2049, withZero, iot);
        (void)table().CreateEntry(30, 2, 4096, "LastArea", iot);
        (void)iot.commit();
        // Erased after entries 15 and 30 are placed; with the gap there earlier, entry 15 would
        // have gone into it.
        erase(12);
        const UINT32 zoneSize = SystemDrivePackInfo.mZoneSize;
        // With this size the space behind 0x8000 is 0xF8000 = 1015808 bytes. The gap of 8192
        // brings the total free to 1024000, yet the fragment lines count the gap alone.
        SystemDrivePackInfo.mZoneSize = 0x100000;
        std::ostringstream os;
        table().Dump(os, false);
        SystemDrivePackInfo.mZoneSize = zoneSize;
        const std::string dump = os.str();
        const Image image = storedImage();
        std::ostringstream crc;
        crc << std::hex << std::setw(8) << std::setfill('0') << image.crc;
        const std::string rows[] = {
            "Z0IT: size = 1224 CRC = 0x" + crc.str() + " version = 5 numEntries = 50\n",
            "Entry startOffset    length  version   userSignature\n" + std::string(57, '-') +
                "\n    0 0x00000000 "
                "0x00000000 0xffffffff 0x0000000000000000 (********)\n",
            "    4 0x00001000 0x00003000 0x00000003 0x676f4c746e657645 (EventLog)\n",
            "   24 0x00000000 0x00000000 0xffffffff",
            "\nSorted Z0IT Table\n\n",
            "    4 0x00001000 0x00003000 0x00000003 0x676f4c746e657645 (EventLog)\n"
            "-GAP- 0x00004000 0x00002000\n"
            "   15 0x00006000 0x00001000 0x00000001 0x005449305a2d4d53 (SM-Z0IT*)\n"
            "   30 0x00007000 0x00001000 0x00000002 0x616572417473614c (LastArea)\n"
            "-GAP- 0x00008000 0x000f8000\n\n",
            "Total Free (bytes)     = 1024000 (1000.00KiB)\n"
            "Smallest free frag     = 8192\n"
            "Largest free frag      = 8192\n"
            "Space after last alloc = 1015808 (992.00KiB)\n",
        };
        // Each string may stand anywhere in the dump, so line order is checked just within the
        // strings that span several lines.
        for (const std::string& row : rows) {
            EXPECT_NE(dump.find(row), std::string::npos) << row << "\nin:\n" << dump;
        }
        // Entry 24 is printed although unused and entry 25 is not; entry 30 appears because it is
        // in use.
        EXPECT_EQ(dump.find("   25 "), std::string::npos) << "unused entries above 24 are left out";
        EXPECT_NE(dump.find("   30 0x00007000"), std::string::npos);
    });
}

TEST(Zone0InfoTable, WithoutGapsTheDumpSaysNoFragmentation)
{
    onNewPack([] {
        // One area at 0x1000 leaves no hole before it, and the space behind the last area does not
        // count as a fragment.
        create(4, 0x1000, "EventLog", 3);
        std::ostringstream os;
        table().Dump(os, true);
        EXPECT_NE(os.str().find("Smallest free frag     = NO FRAGMENTATION\n"
                                "Largest free frag      = NO FRAGMENTATION\n"),
                  std::string::npos)
            << os.str();
        // The full dump shows the first bytes of each area.
        EXPECT_NE(os.str().find("(EventLog)\n\n"), std::string::npos) << os.str();
    });
}

TEST(Zone0InfoTableDeathTest, AnIndexOf50IsABrokenInvariant)
{
    // In this style the child runs the test program anew up to the death statement instead of
    // going on from a plain fork, which matters once a process has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The valid indexes are 0 to 49. EXPECT_DEATH matches its pattern against standard error, so
    // the child first sends standard output there. No pack is loaded, as the index alone stops the
    // call.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            table().GetEntry(50);
        },
        "Assertion failed: tableEntry");
}

} // namespace
