// The CAT manager's table on a real pack: the system manager's start-up
// loads a new pack (the CAT manager's LoadDiskPack among the second stage),
// and each case changes the stored table or its Zone-0 entry and loads it
// again.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataCache.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"
#include "tests/support/CachedEventLog.h"

namespace {

// 2^37 - 1, the last block of 64 TiB in 512-byte blocks. It applies when no LUN size is
// configured.
constexpr UINT64 kDefaultMaxLba = 0x1FFFFFFFFFull;
// The test packs' default LUN, 1 TiB less 136 blocks.
constexpr UINT64 kPackMaxLba = 0x7FFFFF77ull;
// The event gives a block count, one more than the highest LBA: 0x7fffff77 + 1 = 0x7fffff78. The
// rounded size is cut off, not rounded up, so 1 TiB less 68 KiB reads as 1023.99GiB.
constexpr const char* kPackEvent = "CAT: Default LUN size is 0x000000007fffff78 (~1023.99GiB)";

CATManager& manager() { return *CATManager::GetInstance(); }
Zone0InfoTable& zone0() { return Zone0InfoTable::GetInstance(); }
// Returns a copy, so an entry fetched earlier keeps its old values when a later load or erase
// changes the Zone-0 table. Fetch it again to see the change.
Zone0UserInfo entry() { return *zone0().GetEntry(catm::kZone0Entry); }

void setClearDisk(bool on) { SystemManager::GetInstance()->setClearDiskRequested(on); }

// Reads the table from the place the Zone-0 entry names at that moment, not from the manager's own
// copy, so the two can be compared. EXPECT is used since ASSERT cannot return from a function with
// a value.
catm::Table stored()
{
    catm::Table table{};
    const Zone0UserInfo e = entry();
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(zoneMetaDataCache().ReadThroughCache(table.bytes, catm::kTableSectors, e.zone, e.startOffset, iot).value,
              StatusCode::Success);
    return table;
}

// Writes the bytes exactly as given, with no sealing, so that damaged tables can be stored. It
// needs a live Zone-0 entry to find the place. Callers wrap it in ASSERT_NO_FATAL_FAILURE, because
// a failed ASSERT in here only leaves this helper.
void store(catm::Table& table)
{
    const Zone0UserInfo e = entry();
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(zoneMetaDataCache().WriteThroughCache(table.bytes, catm::kTableSectors, e.zone, e.startOffset, iot).value,
              StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

// Changes the version in the Zone-0 entry alone; the version in the table's own header stays, and
// a case that needs both changed must store the table as well.
void setEntryVersion(UINT32 version)
{
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(zone0().UpdateVersionNumber(catm::kZone0Entry, version, iot).value, StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

void eraseEntry()
{
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(zone0().EraseEntry(catm::kZone0Entry, iot).value, StatusCode::Success);
    ASSERT_EQ(iot.commit().value, StatusCode::Success);
}

// Builds a valid table in memory without storing it. Sealing comes last, since its CRC covers what
// was formatted before; a header field changed afterwards makes the CRC wrong until the table is
// sealed again.
catm::Table sealed(UINT64 maxLba)
{
    catm::Table table{};
    catm::Format(table, maxLba);
    InitCRC();
    catm::Seal(table);
    return table;
}

// Takes the table by value, so the caller's bytes stay as they were whatever the calculation does
// to its argument.
bool crcHolds(catm::Table table) { return catm::ComputeCrc(table) == table.header.crc.Get(); }

TEST(CatManagerLoad, AFreshPackGetsItsTableOnceAndTheDefaultLunSize)
{
    clusterpack::onLoadedPack([] {
        EXPECT_TRUE(manager().IsLoaded());
        const Zone0UserInfo e = entry();
        EXPECT_EQ(e.version, catm::kVersion);
        EXPECT_EQ(e.length, catm::kTableBytes);
        // Compares eight bytes and no terminator, as the signature fills its field without one.
        EXPECT_EQ(std::memcmp(e.userSignature, "CatMTabl", 8), 0);
        const catm::Table table = stored();
        EXPECT_TRUE(catm::SignatureValid(table));
        EXPECT_EQ(table.header.version.Get(), catm::kVersion);
        EXPECT_EQ(table.header.lbaBase.Get(), 0u);
        EXPECT_EQ(catm::MaxLba(table), kPackMaxLba);
        EXPECT_TRUE(crcHolds(table));
        // The manager's copy in memory must match the stored table byte for byte, CRC included.
        EXPECT_EQ(std::memcmp(table.bytes, manager().GetCATMTable().bytes, catm::kTableBytes), 0);
        EXPECT_EQ(SystemDrivePackInfo.mMaxDefaultLBA, kPackMaxLba);
        EXPECT_TRUE(cachedlog::eventPosted(kPackEvent));

        // The next load reads the same area and writes nothing new.
        const UINT32 offset = e.startOffset;
        ASSERT_EQ(manager().Load().value, StatusCode::Success);
        EXPECT_EQ(entry().startOffset, offset);
        EXPECT_EQ(std::memcmp(stored().bytes, table.bytes, catm::kTableBytes), 0);

        // Unloading clears the loaded state but not the stored table, so loading the pack again
        // succeeds without a clear-disk.
        EXPECT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_FALSE(manager().IsLoaded());
        EXPECT_EQ(manager().LoadDiskPack().value, StatusCode::Success);
        EXPECT_TRUE(manager().IsLoaded());
    });
}

TEST(CatManagerLoad, MaxLunSizeSizesOnlyANewTable)
{
    clusterpack::onLoadedPack([] {
        // The value counts TiB, and 136 blocks come off: 2 TiB is 0x100000000 blocks, less 0x88
        // leaves 0xFFFFFF78, so the highest LBA is 0xFFFFFF77.
        ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32(catm::kMaxLunSizeKey, 2).value, StatusCode::Success);
        ASSERT_NO_FATAL_FAILURE(eraseEntry());
        // The entry has just been erased, and a load makes a new one only while this flag is on.
        // It is turned off right after, so the second load below runs as an ordinary one.
        setClearDisk(true);
        ASSERT_EQ(manager().Load().value, StatusCode::Success);
        setClearDisk(false);
        EXPECT_EQ(SystemDrivePackInfo.mMaxDefaultLBA, 0xFFFFFF77ull);
        EXPECT_EQ(catm::MaxLba(stored()), 0xFFFFFF77ull);
        EXPECT_TRUE(cachedlog::eventPosted("CAT: Default LUN size is 0x00000000ffffff78 (~1.99TiB)"));

        // The table now exists, so the new setting of 3 is ignored and the size stored in the
        // table stands.
        ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32(catm::kMaxLunSizeKey, 3).value, StatusCode::Success);
        ASSERT_EQ(manager().Load().value, StatusCode::Success);
        EXPECT_EQ(SystemDrivePackInfo.mMaxDefaultLBA, 0xFFFFFF77ull);
    });
}

TEST(CatManagerLoad, UpgradesAVersionOneTableWhateverItsCrc)
{
    clusterpack::onLoadedPack([] {
        catm::Table old = sealed(0x123456789ull);
        // Both are set after sealing, so the CRC is wrong on purpose: an upgrade has to accept the
        // table regardless and write a right CRC itself.
        old.header.version.Set(catm::kOldVersion);
        old.header.crc.Set(0xBADBAD);
        ASSERT_NO_FATAL_FAILURE(store(old));
        // The entry has to carry the old version too, because it is the entry that makes the load
        // take the upgrade path.
        ASSERT_NO_FATAL_FAILURE(setEntryVersion(catm::kOldVersion));

        ASSERT_EQ(manager().Load().value, StatusCode::Success);
        EXPECT_EQ(entry().version, catm::kVersion);
        const catm::Table table = stored();
        EXPECT_EQ(table.header.version.Get(), catm::kVersion);
        EXPECT_TRUE(crcHolds(table));
        // The upgrade keeps the table's own size instead of applying the configured one. The event
        // shows one more, 0x12345678a blocks, about 2.2755 TiB, cut to 2.27.
        EXPECT_EQ(SystemDrivePackInfo.mMaxDefaultLBA, 0x123456789ull);
        EXPECT_TRUE(cachedlog::eventPosted("CATM: update version number from 1 to 2"));
        EXPECT_TRUE(cachedlog::eventPosted("CAT: Default LUN size is 0x000000012345678a (~2.27TiB)"));
    });
}

// Each case spoils the stored table of a loaded pack; the good table is
// put back after it.
struct SpoiltCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table may not capture; each gets a copy of
    // the good table to alter.
    void (*spoil)(catm::Table&);
    // What Validate() and the load return. They are kept apart because a foreign signature fails
    // validation and yet loads.
    StatusCode::Code validated;
    StatusCode::Code loaded;
};

const SpoiltCase kSpoilt[] = {
    {"a wrong CRC", [](catm::Table& t) { t.header.crc.Set(t.header.crc.Get() ^ 1); }, StatusCode::BadMetadataCRC,
     StatusCode::BadMetadataCRC},
    {"a changed size", [](catm::Table& t) { t.header.maxLbaHigh.Set(1); }, StatusCode::BadMetadataCRC,
     StatusCode::BadMetadataCRC},
    // Only the entry's version is checked, not the table's.
    {"a sealed version-3 table",
     [](catm::Table& t) {
         // The version changes before the sealing, so the CRC holds and the odd version is the
         // only thing a check could object to.
         t.header.version.Set(3);
         catm::Seal(t);
     },
     StatusCode::Success, StatusCode::Success},
    {"nothing written", [](catm::Table& t) { std::memset(t.bytes, 0, sizeof t.bytes); }, StatusCode::BadSignature,
     StatusCode::BadSignature},
    // A foreign table is taken as it stands.
    {"a foreign signature", [](catm::Table& t) { std::memcpy(t.header.signature, "OtherTbl", 8); },
     StatusCode::BadSignature, StatusCode::Success},
};

TEST(CatManagerLoad, RefusesADamagedTableOrOneNeverWrittenAndTakesAForeignOne)
{
    clusterpack::onLoadedPack([] {
        const catm::Table good = stored();
        for (const SpoiltCase& c : kSpoilt) {
            // Each case starts from the good table, so damage does not add up from one to the
            // next.
            catm::Table spoilt = good;
            c.spoil(spoilt);
            ASSERT_NO_FATAL_FAILURE(store(spoilt));
            EXPECT_EQ(manager().Load().value, c.loaded) << c.what;
            EXPECT_EQ(manager().Validate().value, c.validated) << c.what;
            // Returns Success even after a refused load. The unload makes the following
            // LoadDiskPack() a start from the unloaded state, where IsLoaded() has to follow that
            // load's own result.
            ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
            EXPECT_EQ(manager().LoadDiskPack().value, c.loaded) << c.what;
            EXPECT_EQ(manager().IsLoaded(), c.loaded == StatusCode::Success) << c.what;
            // A copy, since store() takes a table it may change and the good one is const. The
            // unload and load after it leave the manager loaded for the next case.
            catm::Table restored = good;
            ASSERT_NO_FATAL_FAILURE(store(restored));
            ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
            ASSERT_EQ(manager().LoadDiskPack().value, StatusCode::Success) << c.what;
        }
    });
}

TEST(CatManagerLoad, ATableNeverWrittenIsMadeAfreshOnlyWhileTheDisksAreCleared)
{
    clusterpack::onLoadedPack([] {
        // Without the setting the test packs are laid with.
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
        // All zeros with the Zone-0 entry still in place. Without the clear-disk flag the same
        // contents are refused with BadSignature, as the "nothing written" case shows.
        catm::Table blank{};
        ASSERT_NO_FATAL_FAILURE(store(blank));
        setClearDisk(true);
        ASSERT_EQ(manager().Load().value, StatusCode::Success);
        setClearDisk(false);
        const catm::Table table = stored();
        EXPECT_TRUE(catm::SignatureValid(table));
        EXPECT_TRUE(crcHolds(table));
        EXPECT_EQ(catm::MaxLba(table), kDefaultMaxLba);
        // With the flag off again, an ordinary load accepts the table just made, which shows that
        // it was stored whole.
        EXPECT_EQ(manager().Load().value, StatusCode::Success);
    });
}

TEST(CatManagerLoad, RefusesAnEntryOfAnotherVersionOrAMissingOne)
{
    clusterpack::onLoadedPack([] {
        // Only the entry is changed and the table stays good, so putting the version back further
        // down is enough to make the load succeed.
        ASSERT_NO_FATAL_FAILURE(setEntryVersion(3));
        EXPECT_EQ(manager().Load().value, StatusCode::BadMetadata);
        ASSERT_EQ(manager().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(manager().LoadDiskPack().value, StatusCode::BadMetadata);
        EXPECT_FALSE(manager().IsLoaded());
        ASSERT_NO_FATAL_FAILURE(setEntryVersion(catm::kVersion));
        EXPECT_EQ(manager().Load().value, StatusCode::Success);

        // Outside a clear-disk nothing makes the entry again.
        ASSERT_NO_FATAL_FAILURE(eraseEntry());
        EXPECT_EQ(manager().Load().value, StatusCode::CorruptedZone0Entry);
        // The refused load has not made an entry behind the scenes: the erased one still has no
        // offset.
        EXPECT_EQ(entry().startOffset, 0u);
    });
}

TEST(CatManagerPerfInfo, PrintsTheSevenTimingsUnlessReset)
{
    std::ostringstream reset;
    // Gives the timing a sample first, so that the zero count checked below comes from the reset.
    manager().mTimings[CATManager::kWriteData].Add(100);
    manager().PerfInfo(reset, false, true);
    EXPECT_EQ(reset.str(), "");
    EXPECT_EQ(manager().mTimings[CATManager::kWriteData].mSamples, 0u);

    std::ostringstream report;
    manager().PerfInfo(report, true, false);
    // The search for each title starts where the one before was found, so the titles must appear
    // in this order, not merely somewhere in the report.
    size_t at = 0;
    for (const char* title :
         {"CATM ReadData timings:\n", "CATM ReadData OnProc timings:\n", "CATM ReadAhead timings:\n",
          "CATM ReadAhead OnProc timings:\n", "CATM WriteData timings:\n", "CATM WriteData OnProc timings:\n",
          "CATM ClusterRangePopulate OnProc timings:\n"}) {
        at = report.str().find(title, at);
        ASSERT_NE(at, std::string::npos) << title << report.str();
    }
}

} // namespace
