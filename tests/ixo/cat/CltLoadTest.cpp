/*
 * Checks how the CAT lookup table loads from a real pack and how LUNs are created in it. Most
 * tests make the table's zone 0 area afresh, act on the loaded table, and then reload it or read
 * the area directly to see what reached the disk. A reload outside a disk clear depends on what
 * was committed before, so the tests commit each tracker whose writes the next load should find.
 * The table is the CAT manager's single instance, so a reference to it stays valid across reloads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ixo/cat/CltLoadSupport.h"
#include "tests/ixo/zonetable/ZoneZeroOnPack.h"
#include "tests/support/CachedEventLog.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using cltload::kTiB;
using cltload::table;

TEST(CltLoad, FreshPackMakesItsAreaAndRecordsTheRecoverySectors)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        CATLookupTable& clt = table();
        EXPECT_TRUE(clt.diskPackLoaded);
        EXPECT_EQ(CATLookupTable::chunksPerZone, CATLookupTable::kDefaultChunksPerZone);
        const Zone0UserInfo& entry = cltload::entry(CATLookupTable::kCLTZone0Index);
        EXPECT_EQ(entry.version, CATLookupTable::kZone0Version);
        EXPECT_GE(entry.length, clt.catZoneInfoDataSize);
        const CATZoneInfoHeader header = cltload::headerOnDisk();
        // The whole flag word is compared: a new area has no CAT zones to record, yet its load
        // already marks the recovery sectors as written, so later loads skip that step.
        EXPECT_EQ(header.flags, CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN);
        EXPECT_EQ(header.chunksPerZone, CATLookupTable::kDefaultChunksPerZone);
        for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
            // No zones in a record means the LUN is unused. The addressable limit is still set for
            // it, at its recorded maximum LBA plus the margin given to the load.
            EXPECT_EQ(header.lunInfo[lun].numberOfZones, 0u) << lun;
            EXPECT_EQ(clt.MaxAddressableLba[lun], header.MaxLba(lun) + cltload::kMargin) << lun;
        }
    });
}

TEST(CltLoad, PackWithoutItsAreaOutsideADiskClearDoesNotLoad)
{
    clusterpack::onLoadedPack([] {
        cltload::eraseEntry(CATLookupTable::kCLTZone0Index);
        EXPECT_EQ(cltload::reload(false).value, StatusCode::CorruptedZone0Entry);
        EXPECT_FALSE(table().diskPackLoaded);
        // The failed load must not create the area as a side effect; only a disk clear makes a new
        // one.
        EXPECT_EQ(cltload::entry(CATLookupTable::kCLTZone0Index).length, 0u);
    });
}

TEST(CltLoad, AHeaderFailingItsChecksumStopsTheLoad)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        std::vector<UINT8> sector = cltload::readArea(CATLookupTable::kCLTZone0Index, 0, 512);
        // One flipped bit is enough, because the CRC in the header is left as it was and no longer
        // matches.
        sector[16 + 8] ^= 0x01; // LUN 0's recorded number
        cltload::writeArea(CATLookupTable::kCLTZone0Index, 0, sector);
        const std::string console =
            testconsole::consoleOf([] { EXPECT_EQ(cltload::reload(false).value, StatusCode::BadMetadataCRC); });
        EXPECT_NE(console.find("Error: CLT: invalid CLT: "), std::string::npos) << console;
        EXPECT_FALSE(table().diskPackLoaded);
    });
}

TEST(CltLoad, CreateLunTakesTheFirstFreeRecordAndTheNextIdentifier)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        CATLookupTable& clt = table();
        EXPECT_EQ(cltload::createLun(kTiB), 0u);
        // A unique identifier of 0 asks the table to assign one, beginning at 1000. The explicit
        // 77 and 78 below are recorded as given and leave the next identifier at 1001.
        EXPECT_EQ(clt.Header().identifier[0], 1000);
        EXPECT_EQ(clt.Header().nextIdentifier, 1001);
        EXPECT_EQ(cltload::createLun(kTiB, 77), 1u);
        EXPECT_EQ(cltload::createLun(kTiB, 78, true), 2u);
        EXPECT_EQ(clt.Header().identifier[1], 77);
        EXPECT_EQ(clt.Header().nextIdentifier, 1001);
        EXPECT_EQ(clt.Header().lunInfo[1].flags, 0);
        EXPECT_EQ(clt.Header().lunInfo[2].flags,
                  CATLunInfo::CAT_LUNINFO_FLAG_BACKUP_LUN | CATLunInfo::CAT_LUNINFO_FLAG_DISABLE_SCAVENGING);
        // LUN 1 freed in the record: the next LUN takes it.
        clt.Header().lunInfo[1].numberOfZones = 0;
        EXPECT_EQ(cltload::createLun(3 * kTiB), 1u);
        for (UINT32 lun = 3; lun < CATLookupTable::MAX_LUNS; ++lun) {
            EXPECT_EQ(cltload::createLun(kTiB), lun);
        }
        UINT32 lun = 0;
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(clt.createLun(lun, kTiB, 0, iot, false, false).value, StatusCode::NoMoreLuns);
        // With all records taken, the LUN number comes back as MAX_LUNS, an index outside the
        // table, so it cannot be mistaken for LUN 0.
        EXPECT_EQ(lun, CATLookupTable::MAX_LUNS);
    });
}

TEST(CltLoad, CreateLunSizesTheZoneListByWholeTiB)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        CATLookupTable& clt = table();
        // Clusters per GiB over the CAT zone's clusters in thousands, per TiB.
        const UINT64 perTiB = ((1u << 30) / SystemDrivePackInfo.mClusterSize);
        const UINT64 thousands = clt.clustersPerCATZone / 1024;
        const struct {
            UINT64 maxLba;
            UINT64 tib;
        } cases[] = {{kTiB - 1, 1}, {kTiB, 1}, {kTiB + 1, 2}, {64 * kTiB, 64}};
        // The maximum LBA itself is rounded up to whole TiB, so kTiB still counts as one and kTiB
        // + 1 as two. The product is formed before the division, and one more zone is added after
        // it.
        for (const auto& c : cases) {
            const UINT32 lun = cltload::createLun(c.maxLba);
            EXPECT_EQ(clt.Header().lunInfo[lun].numberOfZones, perTiB * c.tib / thousands + 1) << c.maxLba;
        }
        // The four LUNs were created in order, so LUN 3 is the one of 64 TiB. It needs exactly the
        // full zone list, which makes it the largest maximum LBA accepted.
        EXPECT_EQ(clt.Header().lunInfo[3].numberOfZones, clt.maxCATZones);
    });
}

TEST(CltLoad, CreateLunRefusesAMaximumLbaBeyondTheZoneList)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        CATLookupTable& clt = table();
        // One sector above 64 TiB rounds up to 65 and no longer fits the list. For ~0ull, adding
        // before the division would wrap round to a small size and let the LUN through, so this
        // value guards the order of the arithmetic.
        for (const UINT64 maxLba : {64 * kTiB + 1, ~0ull}) {
            UINT32 lun = 0;
            IOTracker iot(IOTracker::WRITE);
            EXPECT_EQ(clt.createLun(lun, maxLba, 0, iot, false, false).value, StatusCode::CATM_LBAOutOfRange);
            EXPECT_EQ(lun, CATLookupTable::MAX_LUNS);
            // The refusal must come before a record is taken, so record 0 stays free.
            EXPECT_EQ(clt.Header().lunInfo[0].numberOfZones, 0u);
        }
    });
}

TEST(CltLoad, ACreateLunWhoseWriteFailsGivesTheRecordBack)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        CATLookupTable& clt = table();
        const UINT64 defaultLba = clt.Header().MaxLba(0);
        const Zone0UserInfo& area = cltload::entry(CATLookupTable::kCLTZone0Index);
        // Makes writes fail when their offset lies within the table's own area, from startOffset
        // up to but not including startOffset + length. Writes elsewhere still succeed.
        zonezero::FailingZoneWrites failing([&](unsigned long offset, const std::vector<UINT8>&) {
            return offset >= area.startOffset && offset < area.startOffset + area.length;
        });
        UINT32 lun = 0;
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(clt.createLun(lun, 2 * kTiB, 0, iot, false, false).value, StatusCode::WriteError);
        EXPECT_TRUE(failing.Fired());
        // Record 0 had been chosen when the write failed, so the number is 0 here and not MAX_LUNS
        // as in the refusals.
        EXPECT_EQ(lun, 0u);
        // The record in memory must go back to its state before the call, with no zones and the
        // earlier maximum LBA; otherwise the LUN would look in use although nothing was written.
        EXPECT_EQ(clt.Header().lunInfo[0].numberOfZones, 0u);
        EXPECT_EQ(clt.Header().MaxLba(0), defaultLba);
        // Identifiers are never given back.
        EXPECT_EQ(clt.Header().nextIdentifier, 1001);
    });
}

TEST(CltLoad, LunRecordsAndAddressLimitsSurviveTheNextLoad)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        const UINT64 maxLba = 5 * kTiB + 12345;
        const UINT32 lun = cltload::createLun(maxLba, 4242);
        // The addressable limit follows as soon as the LUN is created, 128 sectors above its
        // maximum LBA, without waiting for a reload.
        EXPECT_EQ(table().MaxAddressableLba[lun], maxLba + 128);
        const UINT32 zones = table().Header().lunInfo[lun].numberOfZones;
        // The reload is not a disk clear, so the values compared below come from the committed
        // area.
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
        CATLookupTable& clt = table();
        EXPECT_EQ(clt.MaxAddressableLba[lun], maxLba + 128);
        EXPECT_EQ(clt.Header().MaxLba(lun), maxLba);
        EXPECT_EQ(clt.Header().lunInfo[lun].numberOfZones, zones);
        EXPECT_EQ(clt.Header().identifier[lun], 4242);
    });
}

TEST(CltLoad, WritesTheCatZonesOwnershipOnceAndMarksThemMirroredMetadata)
{
    clusterpack::onLoadedPack([] {
        ASSERT_NO_FATAL_FAILURE(cltload::freshTable());
        CATLookupTable& clt = table();
        const UINT32 lun = cltload::createLun(64 * kTiB);
        ASSERT_EQ(lun, 0u);
        // Zones allocated without an owner and then entered in LUN 0's list by hand, so that the
        // load has ownership still to write.
        const std::vector<UINT32> zones{cltload::newZone(), cltload::newZone(), cltload::newZone()};
        {
            IOTracker iot(IOTracker::WRITE);
            std::memcpy(clt.zoneLists[lun], zones.data(), zones.size() * sizeof(UINT32));
            // Clearing the flag makes the next load treat the zones' recovery sectors as not yet
            // written. The zone list and the header are committed in one transaction, so the load
            // finds both changes together.
            clt.Header().flags &= ~CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN;
            ASSERT_EQ(clt.WriteCATZoneInfoData(reinterpret_cast<const UINT8*>(clt.zoneLists[lun]), 1, iot).value,
                      StatusCode::Success);
            ASSERT_EQ(clt.WriteCATZoneHeaderData(iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
        std::string listed;
        for (UINT32 index = 0; index < zones.size(); ++index) {
            const cmpack::ZoneOwner owner = cmpack::ownerOf(zones[index]);
            EXPECT_EQ(owner.kind, UINT32{RecoveryBlock::_ZISRecovery::_ZoneOwnership::CATM});
            // The number recorded with a zone is its position in the LUN's list, not its zone
            // number.
            EXPECT_EQ(owner.number, index);
            // Builds the text expected in the events: zone numbers in list order, each followed by
            // a space, including the last.
            listed += std::to_string(zones[index]) + " ";
            IOTracker iot(IOTracker::READ);
            EXPECT_TRUE(ZoneManager::GetInstance()->IsMirrorOnly(zones[index], iot));
            EXPECT_TRUE(ZoneManager::GetInstance()->IsMetadata(zones[index], iot));
        }
        EXPECT_NE(cltload::headerOnDisk().flags & CATZoneInfoHeader::CAT_ZONE_INFO_RECOVERY_SECTOR_WRITTEN, 0u);
        EXPECT_TRUE(cachedlog::eventPosted("CLT: Wrote recovery sectors for LUN : 0 "));
        EXPECT_TRUE(cachedlog::eventPosted("CLT: upgrade zones to MirrorOnly : " + listed));
        EXPECT_TRUE(cachedlog::eventPosted("CLT: upgrade zones to Metadata : " + listed));

        // Once written, the next load leaves the records as they are.
        RecoveryBlock::_ZISRecovery::_ZoneOwnership other{};
        // Gives zone 1 of the list a different owner as a marker. Had the second load written
        // ownership again, it would have turned the owner back to CATM; finding CM shows that the
        // flag on disk held it off.
        other.owner.Set(RecoveryBlock::_ZISRecovery::_ZoneOwnership::CM);
        {
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(ZoneManager::GetInstance()->SetZoneOwnership(zones[1], other, iot).value, StatusCode::Success);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
        }
        ASSERT_EQ(cltload::reload(false).value, StatusCode::Success);
        EXPECT_EQ(cmpack::ownerOf(zones[1]).kind, UINT32{RecoveryBlock::_ZISRecovery::_ZoneOwnership::CM});
    });
}

} // namespace
