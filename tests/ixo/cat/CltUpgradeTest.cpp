/*
 * Writes zone 0 areas in the layouts of older versions, loads them through the lookup table and
 * checks what the conversion made of them. zonesOnFreshPack comes first, because LegacyArea takes
 * its sizes from the table's geometry and its lists need real zones. LegacyArea::write then
 * replaces the current area, and cltload::reload loads it and converts it. One test does this for
 * several versions; the other makes a write fail midway and compares the resumed result with an
 * uninterrupted one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"
#include "tests/support/CachedEventLog.h"

namespace {

using cltload::kTiB;
using cltload::table;
constexpr UINT32 kSector = 512;

// Rounds up to whole sectors: 0 stays 0, 512 stays 512 and 513 becomes 1024.
UINT32 roundUp(UINT64 bytes) { return static_cast<UINT32>((bytes + kSector - 1) / kSector * kSector); }

// What an older firmware of `version` left in zone 0: LUN 0 in use with two
// CAT zones, LUN 3 with a stale zone count and an empty list, LUNs 5 and 15
// in use with one zone each; chunk bitmaps with their first and last bytes
// marked.
struct LegacyArea {
    UINT16 version;
    // The header's field; 0 for the firmware that had none.
    UINT32 chunksPerZone;
    // Must hold four zones: write() gives the first two to LUN 0, the third to LUN 5 and the
    // fourth to LUN 15.
    std::vector<UINT32> zones;

    UINT32 chunks() const { return chunksPerZone != 0 ? chunksPerZone : CATLookupTable::kLegacyChunksPerZone; }
    // Version 2 has a shorter zone list, sized for 1 TiB, where the others have room for 16 TiB.
    UINT32 listEntries() const { return version == 2 ? static_cast<UINT32>(table().CATZonesFor(kTiB)) : numZones(); }
    UINT32 numZones() const { return static_cast<UINT32>(table().CATZonesFor(16 * kTiB)); }
    // One bit for each chunk, so 3840 chunks take 480 bytes a zone. The bitmap covers 16 TiB in
    // version 2 as well, although its list does not.
    UINT32 mapSize() const { return numZones() * chunks() / 8; }
    // The distance from one LUN's part to the next. Version 2 packs the parts without padding, so
    // they can start in mid-sector; in the others each part starts on a sector boundary.
    UINT32 stride() const
    {
        const UINT32 unpadded = mapSize() + 4 * listEntries();
        return version == 2 ? unpadded : roundUp(unpadded);
    }

    void write() const
    {
        const UINT32 lunBytes = stride();
        std::vector<UINT8> area(kSector + roundUp(16ull * lunBytes));
        CATZoneInfoHeader header{};
        std::memcpy(header.signature, CATLookupTable::CLTSignature, 8);
        header.size = CATZoneInfoHeader::kDefinedBytes;
        header.version = version;
        header.maxLuns = 16;
        header.flags = CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN;
        header.chunksPerZone = chunksPerZone;
        header.nextIdentifier = 99;
        for (UINT32 lun = 0; lun < 16; ++lun) {
            // Flags, reserved bytes and identifiers get values that differ from what a conversion
            // would assign, so the test can tell fields that were kept from fields that were
            // reset.
            header.lunInfo[lun] = CATLunInfo{0, 2, {1, 2, 3}, lun, 0};
            header.SetMaxLba(lun, kTiB);
            header.identifier[lun] = static_cast<UINT16>(7 + lun);
        }
        const struct {
            UINT32 lun;
            UINT32 count;
            std::vector<UINT32> list;
            UINT8 lastMapByte;
        } luns[] = {
            {0, 2, {zones[0], zones[1]}, 0x80}, {3, 5, {}, 0}, {5, 1, {zones[2]}, 0}, {15, 1, {zones[3]}, 0x55}};
        for (const auto& l : luns) {
            header.lunInfo[l.lun].numberOfZones = l.count;
            UINT8* at = area.data() + kSector + l.lun * lunBytes;
            std::copy(l.list.begin(), l.list.end(), reinterpret_cast<UINT32*>(at));
            UINT8* map = at + 4 * listEntries();
            map[0] = l.list.empty() ? 0 : 0x0F;
            map[mapSize() - 1] = l.lastMapByte;
        }
        // The header is sealed only after the loop above has put in the zone counts, and copied
        // into the area after that.
        cltload::sealHeader(header);
        std::memcpy(area.data(), &header, sizeof header);
        // The fresh table already has an entry at this index, so it is erased before one with the
        // old version and size takes its place. The new entry is committed before the area's bytes
        // are written.
        cltload::eraseEntry(CATLookupTable::kCLTZone0Index);
        IOTracker iot(IOTracker::WRITE);
        Zone0InfoTable::GetInstance().CreateEntry(CATLookupTable::kCLTZone0Index, version, area.size(),
                                                  CATLookupTable::CLTSignature, iot);
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        cltload::writeArea(CATLookupTable::kCLTZone0Index, 0, area);
    }
};

// A pack with a table for the geometry, and four zones for the old lists.
std::vector<UINT32> zonesOnFreshPack()
{
    cltload::freshTable();
    return {cltload::newZone(), cltload::newZone(), cltload::newZone(), cltload::newZone()};
}

// Views the bitmap's words as bytes, to compare them with the bytes LegacyArea wrote.
UINT8 mapByte(UINT32 lun, UINT32 byte) { return reinterpret_cast<const UINT8*>(table().chunkBitmaps[lun])[byte]; }

struct OlderArea {
    UINT16 version;
    UINT32 chunksPerZone;
};

// A case a test: each plays its pack in a child of its own.
class CltUpgradeOf : public ::testing::TestWithParam<OlderArea> {};

TEST_P(CltUpgradeOf, AnOlderAreaConvertsToTheCurrentLayout)
{
    const OlderArea& c = GetParam();
    clusterpack::onLoadedPack([&] {
        const LegacyArea legacy{c.version, c.chunksPerZone, zonesOnFreshPack()};
        ASSERT_NO_FATAL_FAILURE(legacy.write());
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
        CATLookupTable& clt = table();
        const CATZoneInfoHeader& header = clt.Header();
        EXPECT_EQ(header.version, CATLookupTable::kZone0Version);
        // An exact comparison, so it also shows that the upgrade-in-progress flag is gone.
        EXPECT_EQ(header.flags, CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN);
        // The old chunk count is kept: 3744 stays 3744, and a header with 0 gets the legacy number
        // written in.
        EXPECT_EQ(header.chunksPerZone, legacy.chunks());
        EXPECT_EQ(CATLookupTable::chunksPerZone, legacy.chunks());
        EXPECT_EQ(cltload::entry(CATLookupTable::kCLTZone0Index).version, CATLookupTable::kZone0Version);
        // A length of 0 means that the entry used during the upgrade no longer holds an area.
        EXPECT_EQ(cltload::entry(cltload::kUpgradeIndex).length, 0u);
        EXPECT_EQ(std::vector<UINT32>(clt.zoneLists[0], clt.zoneLists[0] + 3),
                  (std::vector<UINT32>{legacy.zones[0], legacy.zones[1], 0}));
        EXPECT_EQ(clt.zoneLists[5][0], legacy.zones[2]);
        EXPECT_EQ(clt.zoneLists[15][0], legacy.zones[3]);
        EXPECT_EQ(header.lunInfo[0].numberOfZones, 2u);
        EXPECT_EQ(header.lunInfo[3].numberOfZones, 0u);
        EXPECT_EQ(header.lunInfo[15].numberOfZones, 1u);
        EXPECT_EQ(mapByte(0, 0), 0x0F);
        EXPECT_EQ(mapByte(0, legacy.mapSize() - 1), 0x80);
        EXPECT_EQ(mapByte(15, legacy.mapSize() - 1), 0x55);
        // The byte just after the old bitmap's end must be zero, so the copy did not run past it.
        EXPECT_EQ(mapByte(15, legacy.mapSize()), 0);
        for (UINT32 lun = 0; lun < 16; ++lun) {
            // Up to version 4 the conversion assigns identifiers from 1000 and clears the flags
            // and reserved bytes; version 5 keeps its own. With 16 LUNs the last identifier is
            // 1015, which makes the next one 1016.
            if (c.version <= 4) {
                EXPECT_EQ(header.identifier[lun], 1000 + lun);
                EXPECT_EQ(header.lunInfo[lun].flags, 0);
                EXPECT_EQ(header.lunInfo[lun].reserved[2], 0);
            } else {
                EXPECT_EQ(header.identifier[lun], 7 + lun);
                EXPECT_EQ(header.lunInfo[lun].flags, 2);
            }
        }
        EXPECT_EQ(header.nextIdentifier, c.version <= 4 ? 1016 : 99);
        EXPECT_TRUE(cachedlog::eventPosted("CLT: Successfully upgraded zone0 for CLT header v6"));
        if (c.version == 1) {
            EXPECT_TRUE(cachedlog::eventPosted("CLT: update version number from 1 to 6"));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Versions, CltUpgradeOf,
                         ::testing::Values(OlderArea{1, 0}, OlderArea{2, 3744}, OlderArea{4, 0}, OlderArea{5, 3840}),
                         [](const ::testing::TestParamInfo<OlderArea>& info) {
                             // Gives names such as v2chunks3744. GoogleTest requires them to be
                             // unique and free of spaces and punctuation.
                             return "v" + std::to_string(info.param.version) + "chunks" +
                                    std::to_string(info.param.chunksPerZone);
                         });

TEST(CltUpgrade, AnUpgradeStoppedAfterItsFirstPhaseResumesToTheSameArea)
{
    clusterpack::onLoadedPack([] {
        const LegacyArea legacy{4, 0, zonesOnFreshPack()};
        ASSERT_NO_FATAL_FAILURE(legacy.write());
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
        const UINT32 size = table().catZoneInfoDataSize;
        // The bytes of an uninterrupted conversion, kept as the reference for the resumed one. The
        // second write() below lays down the same old area with the same zones.
        const std::vector<UINT8> straight = cltload::readArea(CATLookupTable::kCLTZone0Index, 0, size);

        ASSERT_NO_FATAL_FAILURE(legacy.write());
        {
            // The second write into the new area, after its header: the
            // conversion's first.
            UINT32 writes = 0;
            zonezero::FailingZoneWrites failing([&](unsigned long offset, const std::vector<UINT8>&) {
                // The entry is looked up at each write because it changes during the upgrade.
                // Writes count only once it has the current version, and && keeps the counter
                // still for writes elsewhere.
                const Zone0UserInfo& info = cltload::entry(CATLookupTable::kCLTZone0Index);
                const bool inNewArea = info.version == CATLookupTable::kZone0Version && info.zone == 0 &&
                                       offset >= info.startOffset && offset < info.startOffset + info.length;
                return inNewArea && ++writes == 2;
            });
            EXPECT_EQ(cltload::reload(false).value, StatusCode::WriteError);
            EXPECT_TRUE(failing.Fired());
        }
        // The old area's version is still recorded under the upgrade index, and the new header
        // carries the in-progress flag, so the stopped state is visible on disk to the next load.
        const Zone0UserInfo& temp = cltload::entry(cltload::kUpgradeIndex);
        EXPECT_EQ(temp.version, 4u);
        EXPECT_EQ(std::memcmp(temp.userSignature, "trgiMTLC", 8), 0);
        const CATZoneInfoHeader marked = cltload::headerOnDisk();
        EXPECT_EQ(marked.version, CATLookupTable::kZone0Version);
        EXPECT_NE(marked.flags & CATZoneInfoHeader::CAT_ZONE_INFO_CLT_UPGRADE_IN_PROGRESS, 0u);

        // The failure injection ended with its block, so this load can finish the conversion.
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
        EXPECT_EQ(cltload::readArea(CATLookupTable::kCLTZone0Index, 0, size), straight);
        EXPECT_EQ(cltload::entry(cltload::kUpgradeIndex).length, 0u);
        // Resuming must not number the LUNs a second time: the identifiers are those of a single
        // pass.
        EXPECT_EQ(table().Header().identifier[15], 1015);
        EXPECT_EQ(table().Header().nextIdentifier, 1016);
    });
}

} // namespace
