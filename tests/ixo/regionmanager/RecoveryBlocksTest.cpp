// Recovery blocks on real disks (the region stack: the kernel's disk
// interface over sparse simulated disks): where a block lies for each
// padding and what reaches the image, the block operations and their
// refusals, the owner mask of a region, and the two scans over blocks
// written as the zone table writes them, across a restart with one disk's
// region metadata destroyed.
#include "ixo/regionmanager/RegionManager.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/ZoneTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::passesInChild;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;
using Ownership = RecoveryBlock::_ZISRecovery::_ZoneOwnership;
using Entry = ZoneTable::ZoneTableEntry;

constexpr UINT64 kSmallDisk = 1ull << 24; // 8 GiB: 192 regions
constexpr UINT32 kS = RegionManager::kDefaultRegionSectors;
constexpr UINT32 kPackHigh = 0x1234;
constexpr UINT32 kPackLow = 0x89ABCDEF;
constexpr const char* kPackText = "123489abcdef";

// Every slot holds a disk: the stack's flush flushes all six.
std::vector<regionstack::Disk> sixDisks(bool secondSolidState = false)
{
    std::vector<regionstack::Disk> disks;
    for (unsigned slot = 0; slot < 6; ++slot) {
        disks.push_back({slot, kSmallDisk, secondSolidState && slot == 1});
    }
    return disks;
}

UINT64 blockLba(UINT32 region, UINT32 padding) { return UINT64(region) * (kS + padding) + kS; }

void onThread(const std::function<void()>& body) { threadtest::runOnThread("tRecoveryTest", 100, body); }

RegionManager& rm() { return *RegionManager::GetInstance(); }

void setPackId() { DiskPackManager::GetInstance()->GetDis().packId = DiskPackId(kPackHigh, kPackLow); }

// The region and zone sizes a pack's load sets, by which a zone table
// entry knows how many regions it has.
void setZoneGeometry()
{
    SystemDrivePackInfo.SetRegionSize(kS * 512);
    SystemDrivePackInfo.SetZoneSize(ZoneTable::kRegionsPerZoneData * kS * 512);
}

UINT32 le32(const std::vector<UINT8>& bytes, size_t at)
{
    UINT32 value = 0;
    memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

UINT32 crcWithFieldZero(RecoveryBlock block)
{
    block.crc.Set(0);
    return GetCRC(&block, sizeof block);
}

// The zone description the zone table gives a region of `entry` at `slot`.
RecoveryBlock::_ZISRecovery zoneRecord(const Entry& entry, UINT16 slot, const Ownership& owner)
{
    RecoveryBlock::_ZISRecovery record;
    memset(&record, 0, sizeof record);
    record.zoneOwner = owner;
    record.zoneNumber.Set(entry.mZoneNumber);
    record.arrayIndex.Set(slot);
    record.zoneFlags.Set(entry.mFlags);
    record.redundancyType.Set(entry.mRedundancyType);
    record.stripeBlockSize.Set(entry.mStripeBlockSize);
    return record;
}

Ownership z0itOwner()
{
    Ownership owner;
    memset(&owner, 0, sizeof owner);
    owner.owner.Set(Ownership::Z0IT);
    return owner;
}

// A metadata zone as zone 0 is: Mirrored3, metadata and mirror-only, in use.
Entry metadataZone(UINT32 zone)
{
    Entry entry;
    entry.mZoneNumber = zone;
    entry.mRedundancyType = Entry::Mirrored3;
    entry.mFlags = Entry::MetadataFlag | Entry::MirrorOnlyFlag | Entry::InUseFlag | Entry::InitCompleteFlag;
    entry.mStripeBlockSize = Entry::GetDefaultStripeBlockSize(Entry::Mirrored3);
    return entry;
}

// Writes the ZONE blocks of `entry`'s regions in one committed transaction.
void writeZoneBlocks(const Entry& entry, const std::vector<UINT16>& slots)
{
    IOTracker iot(IOTracker::WRITE);
    for (UINT16 slot : slots) {
        const RecoveryBlock::_ZISRecovery record = zoneRecord(entry, slot, z0itOwner());
        EXPECT_EQ(rm().WriteRecoveryBlock(entry.mLogicalDisk[slot], entry.mRegionNumber[slot], RecoveryBlock::ZONE,
                                          &record, nullptr, iot)
                      .value,
                  StatusCode::Success)
            << "slot " << slot;
    }
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// A block put straight on the disk after `region`, as another system or
// another pack left it.
void writeRawBlock(UINT16 ld, UINT32 region, RecoveryBlock block)
{
    block.crc.Set(crcWithFieldZero(block));
    std::vector<UINT8> bytes(4096, 0);
    memcpy(bytes.data(), &block, sizeof block);
    DataBuffer buffer{4096, bytes.data()};
    DataWindow window(4096, 0, 4096);
    ASSERT_EQ(window.Write(buffer).value, StatusCode::Success);
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(DiskPackManager::GetInstance()->writeData(ld, window, blockLba(region, 8), iot).value,
              StatusCode::Success);
    EXPECT_EQ(iot.commit().value, StatusCode::Success);
}

// A valid block of `type` for a pack.
RecoveryBlock blockOf(UINT32 packHigh, UINT32 packLow, RecoveryBlock::_RegionType type)
{
    RecoveryBlock block;
    memset(&block, 0, sizeof block);
    block.signature.Set(RecoveryBlock::kSignature);
    block.version.Set(RecoveryBlock::kVersion);
    block.diskPackId[0].Set(packHigh);
    block.diskPackId[1].Set(packLow);
    block.regionSize.Set(kS * 512);
    block.regionType.Set(type);
    return block;
}

void raiseGenerationTo(UINT64 generation)
{
    while (rm().GetRecoveryGeneration() < generation) {
        IOTracker iot(IOTracker::WRITE);
        rm().IncrementRecoveryGeneration(iot);
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    }
}

TEST(RecoveryBlocks, BlockFillsTheStartOfThePaddingAfterItsRegion)
{
    RegionStack stack(sixDisks(true));
    struct Case {
        UINT16 ld;
        UINT32 region;
        UINT32 padding;
        UINT32 blockBytes;
    } const cases[] = {
        {0, 5, 8, 4096},
        {1, 5, 64, 4096}, // a solid-state disk's padding
        {0, 7, 1, 512},   // the block ends where region 8 begins
    };
    const std::vector<UINT8> marks(4096 + 512, 0xA5);
    passesInChild([&] {
        for (const Case& c : cases) {
            stack.disks().writeImage(c.ld, blockLba(c.region, c.padding) * 512, marks);
        }
        startOnProcessThread(stack);
        setPackId();
        onThread([&] {
            for (const Case& c : cases) {
                rm().FindLogicalDisk(c.ld)->header->regionPadding = static_cast<UINT8>(c.padding);
                IOTracker iot(IOTracker::WRITE);
                EXPECT_EQ(rm().WriteRecoveryBlock(c.ld, c.region, RecoveryBlock::ZIS, nullptr, nullptr, iot).value,
                          StatusCode::Success);
                EXPECT_EQ(iot.commit().value, StatusCode::Success);
            }
        });
        stack.flush();
        for (const Case& c : cases) {
            SCOPED_TRACE("padding " + std::to_string(c.padding));
            const std::vector<UINT8> bytes =
                stack.disks().imageBytes(c.ld, blockLba(c.region, c.padding) * 512, c.blockBytes + 512);
            RecoveryBlock block;
            memcpy(&block, bytes.data(), sizeof block);
            EXPECT_EQ(le32(bytes, 0), RecoveryBlock::kSignature);
            EXPECT_EQ(block.crc.Get(), crcWithFieldZero(block));
            EXPECT_EQ(le32(bytes, 8), 2u);
            EXPECT_EQ(le32(bytes, 16), kPackHigh);
            EXPECT_EQ(le32(bytes, 20), kPackLow);
            EXPECT_EQ(block.logicalDisk.Get(), c.ld);
            EXPECT_EQ(le32(bytes, 28), kS * 512);
            EXPECT_EQ(le32(bytes, 32), UINT32(RecoveryBlock::ZIS));
            EXPECT_EQ(le32(bytes, 124), RecoveryBlock::kRedundancyNotSet);
            EXPECT_EQ(block.zis.recoveryGeneration.Get(), rm().GetRecoveryGeneration());
            EXPECT_EQ(std::vector<UINT8>(bytes.begin() + 140, bytes.begin() + c.blockBytes),
                      std::vector<UINT8>(c.blockBytes - 140, 0));
            EXPECT_EQ(std::vector<UINT8>(bytes.begin() + c.blockBytes, bytes.end()), std::vector<UINT8>(512, 0xA5));
        }
    });
}

TEST(RecoveryBlocks, OperationsChangeOnlyTheirFieldsAndRefuseWithoutRecoverySpace)
{
    RegionStack stack({{0, kSmallDisk, false}});
    passesInChild([&] {
        // Region 9's padding holds bytes that are no block.
        stack.disks().writeImage(0, blockLba(9, 8) * 512, std::vector<UINT8>(4096, 0x5A));
        startOnProcessThread(stack);
        onThread([&] {
            Entry entry = metadataZone(9);
            entry.mLogicalDisk[3] = 0;
            entry.mRegionNumber[3] = 6;
            RecoveryBlock::_ZISRecovery given = zoneRecord(entry, 3, z0itOwner());
            given.recoveryGeneration.Set(0xDEAD); // the manager's generation wins
            raiseGenerationTo(3);
            IOTracker write(IOTracker::WRITE);
            ASSERT_EQ(rm().WriteRecoveryBlock(0, 6, RecoveryBlock::ZONE, &given, nullptr, write).value,
                      StatusCode::Success);
            ASSERT_EQ(write.commit().value, StatusCode::Success);

            IOTracker read(IOTracker::READ);
            RecoveryBlock before;
            ASSERT_EQ(rm().ReadRecoveryBlock(0, 6, before, read).value, StatusCode::Success);
            EXPECT_EQ(before.zis.recoveryGeneration.Get(), 3u);
            EXPECT_EQ(before.zis.arrayIndex.Get(), 3u);
            EXPECT_EQ(before.zis.zoneFlags.Get(), entry.mFlags);

            IOTracker invalidate(IOTracker::WRITE);
            ASSERT_EQ(rm().InvalidateRecoveryBlock(0, 6, invalidate).value, StatusCode::Success);
            ASSERT_EQ(invalidate.commit().value, StatusCode::Success);
            IOTracker reread(IOTracker::READ);
            RecoveryBlock after;
            ASSERT_EQ(rm().ReadRecoveryBlock(0, 6, after, reread).value, StatusCode::Success);
            EXPECT_EQ(after.crc.Get(), 0u);
            before.crc.Set(0);
            EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);

            Ownership owner;
            memset(&owner, 0, sizeof owner);
            owner.owner.Set(Ownership::CATM);
            owner.words[0].Set(4);
            owner.words[1].Set(2);
            IOTracker own(IOTracker::WRITE);
            ASSERT_EQ(rm().SetZoneOwnership(0, 9, owner, own).value, StatusCode::Success);
            ASSERT_EQ(own.commit().value, StatusCode::Success);
            IOTracker look(IOTracker::READ);
            RecoveryBlock garbage;
            ASSERT_EQ(rm().ReadRecoveryBlock(0, 9, garbage, look).value, StatusCode::Success);
            EXPECT_EQ(garbage.signature.Get(), 0x5A5A5A5Au);
            EXPECT_EQ(garbage.crc.Get(), crcWithFieldZero(garbage));
            Ownership got;
            ASSERT_EQ(rm().GetZoneOwnership(0, 9, got, look).value, StatusCode::Success);
            EXPECT_EQ(memcmp(&got, &owner, sizeof owner), 0);
        });

        // Each operation's refusals, nothing read or written.
        using Operation = std::function<StatusCode(UINT16, IOTracker&)>;
        const Operation operations[] = {
            [](UINT16 ld, IOTracker& iot) {
                return rm().WriteRecoveryBlock(ld, 6, RecoveryBlock::ZIS, nullptr, nullptr, iot);
            },
            [](UINT16 ld, IOTracker& iot) { return rm().InvalidateRecoveryBlock(ld, 6, iot); },
            [](UINT16 ld, IOTracker& iot) { return rm().SetZoneOwnership(ld, 6, z0itOwner(), iot); },
            [](UINT16 ld, IOTracker& iot) {
                Ownership owner;
                return rm().GetZoneOwnership(ld, 6, owner, iot);
            },
            [](UINT16 ld, IOTracker& iot) {
                RecoveryBlock block;
                return rm().ReadRecoveryBlock(ld, 6, block, iot);
            },
        };
        const auto expectEach = [&](UINT16 ld, const std::vector<StatusCode::Code>& expected, const char* why) {
            onThread([&] {
                for (size_t i = 0; i < std::size(operations); ++i) {
                    IOTracker iot(IOTracker::WRITE);
                    EXPECT_EQ(operations[i](ld, iot).value, expected[i]) << why << ", operation " << i;
                    EXPECT_EQ(iot.commit().value, StatusCode::Success);
                }
            });
        };
        const StatusCode::Code internal = StatusCode::InternalError;
        const StatusCode::Code readOnly = StatusCode::ReadOnlyMode;
        const StatusCode::Code absent = StatusCode::DiskNotPresent;
        expectEach(3, {absent, absent, absent, absent, absent}, "disk not loaded");
        rm().FindLogicalDisk(0)->header->regionPadding = 0;
        expectEach(0, {internal, internal, internal, internal, internal}, "padding 0");
        rm().FindLogicalDisk(0)->header->regionPadding = 8;
        rm().SetReadWriteMode(false);
        expectEach(0, {readOnly, readOnly, readOnly, readOnly, StatusCode::Success}, "read-only");
    });
}

TEST(RecoveryBlocks, RegionOwnerComesFromTheMetadataLocations)
{
    RegionStack stack({{0, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        const UINT64 stride = kS + 8;
        const LogicalDiskMap* map = rm().FindLogicalDisk(0);
        IOTracker iot(IOTracker::READ);
        UINT32 areaLba[3] = {};
        for (UINT16 area = 0; area < 3; ++area) {
            UINT32 count = 0;
            ASSERT_EQ(DiskPackManager::GetInstance()->getDPMMetaDataLBA(0, area, areaLba[area], count, iot).value,
                      StatusCode::Success);
        }
        const UINT32 copy0 = UINT32(map->mdLBA0 / stride);
        const UINT32 copy1 = UINT32(map->mdLBA1 / stride);
        const UINT32 lastArea = UINT32(areaLba[2] / stride);
        ASSERT_NE(copy0, copy1);
        ASSERT_NE(lastArea, copy1);
        struct Case {
            UINT32 region;
            UINT8 mask;
        } const cases[] = {
            {UINT32(areaLba[0] / stride), RegionManager::kOwnerDiskPackManager}, // with copy 0 or without
            {copy0, RegionManager::kOwnerRegionManager},
            {copy1, RegionManager::kOwnerRegionManager},
            {lastArea, RegionManager::kOwnerDiskPackManager},
            {lastArea - 3, RegionManager::kOwnerZoneManager},
        };
        for (const Case& c : cases) {
            UINT8 mask = 0;
            EXPECT_EQ(rm().getRegionOwner(0, c.region, mask).value, StatusCode::Success);
            EXPECT_EQ(mask & c.mask, c.mask) << "region " << c.region << " mask " << unsigned{mask};
            EXPECT_EQ(mask & RegionManager::kOwnerPageCache, 0) << "region " << c.region;
        }
        UINT8 mask = 0;
        EXPECT_EQ(rm().getRegionOwner(0, lastArea - 3, mask).value, StatusCode::Success);
        EXPECT_EQ(mask, RegionManager::kOwnerZoneManager);
        // A zone-table copy there belongs to the zone manager alone.
        // Recording it writes the pack's records: on a process thread.
        regionstack::onProcessThread([&] {
            IOTracker record(IOTracker::WRITE);
            ASSERT_EQ(DiskPackManager::GetInstance()->setZMInfo(1, 0, lastArea, record).value, StatusCode::Success);
            EXPECT_EQ(record.commit().value, StatusCode::Success);
        });
        EXPECT_EQ(rm().getRegionOwner(0, lastArea, mask).value, StatusCode::Success);
        EXPECT_EQ(mask, RegionManager::kOwnerZoneManager);
        EXPECT_EQ(rm().getRegionOwner(2, 5, mask).value, StatusCode::DiskNotPresent);
    });
}

// The newest blocks of a zone win: generation 7 over 5, and a version-1
// block of generation 9 does not displace the version-2 state.
TEST(RecoveryBlockScans, TheNewestBlocksOfAZoneWin)
{
    RegionStack stack(sixDisks());
    passesInChild([&] {
        startOnProcessThread(stack);
        setPackId();
        onThread([&] {
            Entry older = metadataZone(3);
            older.mRegionNumber[0] = 10;
            older.mLogicalDisk[1] = 1;
            older.mRegionNumber[1] = 10;
            raiseGenerationTo(5);
            writeZoneBlocks(older, {0, 1});
            Entry newer = older;
            newer.mRegionNumber[0] = 11;
            newer.mRegionNumber[1] = 12;
            raiseGenerationTo(7);
            writeZoneBlocks(newer, {0, 1});

            // A version-1 block, as an older system wrote them.
            RecoveryBlock v1 = blockOf(kPackHigh, kPackLow, RecoveryBlock::ZONE);
            v1.version.Set(1);
            v1.zis = zoneRecord(newer, 0, z0itOwner());
            v1.zis.recoveryGeneration.Set(9);
            writeRawBlock(0, 13, v1);
        });
        stack.flush();
        setZoneGeometry();
        onThread([&] {
            const consoletest::Run zones = consoletest::run({"scanRecoveryBlocks", kPackText});
            EXPECT_EQ(zones.result, 0) << zones.output;
            for (const char* text :
                 {"Scanning for metadata zone RecoveryBlocks with disk pack Id 0x123489abcdef", "Total regions: 5",
                  "Metadata zones: 1", "Zone: 3; recovery version: 2; generation: 7; owner: Z0IT (Index: 0)",
                  "  0:011  1:012"}) {
                EXPECT_NE(zones.output.find(text), std::string::npos) << text << "\n" << zones.output;
            }
            const consoletest::Run blocks = consoletest::run({"findRecoveryBlocks"});
            EXPECT_EQ(blocks.result, 0) << blocks.output;
            for (const char* text :
                 {"Limiting search to the end of Regions of size 44728320", "Setting inter-Region padding to 8 sectors",
                  "Searching for RecoveryBlocks on LD 0...", "blocks - valid: 3 (v2: 2; unsupported: 0)",
                  "Recovery blocks for disk pack Id 0x123489abcdef: ", " Valid blocks: 3 (version 2: 2)",
                  "   Owner Z0IT: 3", "Z0IT regions with latest recovery generation (7) and version (2): ",
                  "     zone type: Mirrored3; flags: 0x00000017", "     0:11 ", "Searching for RecoveryBlocks on LD 1",
                  "     1:12 "}) {
                EXPECT_NE(blocks.output.find(text), std::string::npos) << text << "\n" << blocks.output;
            }
            // No region size and no padding: nothing to step by.
            EXPECT_EQ(consoletest::run({"findRecoveryBlocks", "0", "0"}).result, -1);
        });
    });
}

// What the disks hold cannot stop the process: full tables stop
// collecting and say so.
TEST(RecoveryBlockScans, FullTablesStopCollecting)
{
    RegionStack stack(sixDisks());
    passesInChild([&] {
        startOnProcessThread(stack);
        onThread([&] {
            // 101 packs' blocks on one disk, 301 metadata zones of one pack
            // on two others.
            for (UINT32 pack = 0; pack < 101; ++pack) {
                writeRawBlock(0, pack + 1, blockOf(0x100 + pack, 1, RecoveryBlock::ZIS));
            }
            for (UINT32 zone = 0; zone < 301; ++zone) {
                RecoveryBlock block = blockOf(kPackHigh, kPackLow, RecoveryBlock::ZONE);
                block.zis = zoneRecord(metadataZone(zone), 0, z0itOwner());
                writeRawBlock(UINT16(1 + zone / 160), 1 + zone % 160, block);
            }
        });
        stack.flush();
        setZoneGeometry();
        onThread([&] {
            const consoletest::Run blocks = consoletest::run({"findRecoveryBlocks"});
            EXPECT_EQ(blocks.result, 0);
            EXPECT_EQ(childtest::occurrences(blocks.output, "Disk pack table full (100 packs)"), 1u) << blocks.output;
            EXPECT_NE(blocks.output.find("blocks - valid: 101 (v2: 101;"), std::string::npos) << blocks.output;
            EXPECT_NE(blocks.output.find("Disk Pack Ids: 100\n"), std::string::npos) << blocks.output;
            const consoletest::Run zones = consoletest::run({"scanRecoveryBlocks", kPackText});
            EXPECT_EQ(zones.result, 0);
            EXPECT_NE(zones.output.find("Metadata zone table full (300 zones)"), std::string::npos) << zones.output;
            EXPECT_NE(zones.output.find("Total regions: 301\nMetadata zones: 300\n"), std::string::npos)
                << zones.output;
        });
    });
}

TEST(RecoveryBlockScans, ScanCommandNeedsAPackId)
{
    struct Case {
        std::vector<std::string> words;
        bool message;
    } const cases[] = {
        {{"scanRecoveryBlocks"}, false},
        {{"scanRecoveryBlocks", "0"}, true},
        {{"scanRecoveryBlocks", "12x"}, true},
        {{"scanRecoveryBlocks", "1000000000000000000"}, true}, // more than 64 bits
    };
    for (const Case& c : cases) {
        const consoletest::Run run = consoletest::run(c.words);
        EXPECT_EQ(run.result, -1) << c.words.back();
        EXPECT_EQ(run.output.find("Disk pack Id must be specified.") != std::string::npos, c.message)
            << c.words.back() << "\n"
            << run.output;
        EXPECT_EQ(run.output.find("Scanning"), std::string::npos) << run.output;
    }
}

// The metadata zone's blocks on three disks outlive one disk's region
// metadata: the pack loads without that logical disk, its disk joins as a
// new one, and the scans still find its block there.
TEST(RecoveryBlockScans, FindMetadataZoneRegionsOnADiskWhoseMetadataIsGone)
{
    regionstack::Stages stages;
    const std::string copiesFile = stages.folder() + "/ld2-copies";
    Entry zone = metadataZone(0);
    stages.run(1, [&] {
        RegionStack stack(sixDisks());
        startOnProcessThread(stack);
        setPackId();
        onThread([&] {
            for (UINT16 ld = 0; ld < 3; ++ld) {
                IOTracker iot(IOTracker::WRITE);
                UINT32 region = 0;
                ASSERT_EQ(rm().AllocateRegions(ld, 1, &region, true, iot).value, StatusCode::Success);
                ASSERT_EQ(iot.commit().value, StatusCode::Success);
                zone.mLogicalDisk[ld * 24] = ld;
                zone.mRegionNumber[ld * 24] = region;
            }
            writeZoneBlocks(zone, {0, 24, 48});
            IOTracker iot(IOTracker::READ);
            UINT32 lba0 = 0;
            UINT32 lba1 = 0;
            ASSERT_EQ(DiskPackManager::GetInstance()->getRMLBA(2, lba0, lba1, iot).value, StatusCode::Success);
            std::ofstream(copiesFile) << lba0 << " " << lba1 << " " << zone.mRegionNumber[0] << " "
                                      << zone.mRegionNumber[24] << " " << zone.mRegionNumber[48] << "\n";
        });
        stack.flush();
        stack.keep(stages);
    });
    stages.run(2, [&] {
        // The kept stack hands records to the disk pack manager at once,
        // whose locks need the pools.
        SystemManager::GetInstance();
        RegionStack stack(stages);
        UINT32 lba[2] = {};
        UINT32 region[3] = {};
        std::ifstream(copiesFile) >> lba[0] >> lba[1] >> region[0] >> region[1] >> region[2];
        ASSERT_NE(lba[0], 0u);
        for (UINT32 copy : lba) {
            stack.disks().writeImage(2, UINT64(copy) * 512, std::vector<UINT8>(4096, 0));
        }
        // The pack's start finds logical disk 2's metadata bad: the LD is
        // missing from the loaded pack, and its disk joins as a new one.
        threadtest::runOnThread("tStackStart", 100, [&] { stack.start(); });
        EXPECT_EQ(rm().FindLogicalDisk(2), nullptr);
        setZoneGeometry();
        onThread([&] {
            const consoletest::Run blocks = consoletest::run({"findRecoveryBlocks"});
            EXPECT_EQ(blocks.result, 0) << blocks.output;
            const size_t disk2 = blocks.output.find("Searching for RecoveryBlocks on LD 6...");
            ASSERT_NE(disk2, std::string::npos) << blocks.output;
            EXPECT_NE(blocks.output.find("blocks - valid: 1 (v2: 1;", disk2), std::string::npos) << blocks.output;
            EXPECT_NE(blocks.output.find("   Owner Z0IT: 1", disk2), std::string::npos) << blocks.output;

            const consoletest::Run zones = consoletest::run({"scanRecoveryBlocks", kPackText});
            EXPECT_EQ(zones.result, 0) << zones.output;
            EXPECT_NE(zones.output.find("Metadata zones: 1\n"), std::string::npos) << zones.output;
            EXPECT_NE(zones.output.find("Zone: 0; recovery version: 2; generation: 0; owner: Z0IT (Index: 0)"),
                      std::string::npos)
                << zones.output;
            // The third disk shows under the number it now has.
            const UINT16 shownLd[3] = {0, 1, 6};
            for (UINT16 ld = 0; ld < 3; ++ld) {
                char place[16];
                snprintf(place, sizeof place, "%3u:%03u", shownLd[ld], region[ld]);
                EXPECT_NE(zones.output.find(place), std::string::npos) << place << "\n" << zones.output;
            }
        });
    });
    EXPECT_NE(stages.output().find("Both sets of metadata bad! Bailing"), std::string::npos) << stages.output();
    EXPECT_NE(stages.output().find("DPM::doColdStart: ABSORBING the disk in slot 2 LD #6"), std::string::npos)
        << stages.output();
}

} // namespace
