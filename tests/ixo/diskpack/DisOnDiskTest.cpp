// The DIS copies on real sparse images through the disk-LBA cache: blocks
// placed on an image and read back by the scan of a range and the
// examination of a disk, and the pack's writes (one disk, the whole pack,
// failed copies, unusable ranges, a pulled disk) checked on the images with
// the test's own decoding and zlib's CRC.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskpack/DisBlocks.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "platform/board/sataDisk.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/KeptJournalMemory.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::passesInChild;
using regionstack::onProcessThread;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSmallDisk = 1ull << 24;
// The disk the read cases write their blocks on; the pack's own is slot 0.
constexpr unsigned kScratchSlot = 1;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

UINT32 word(const std::vector<UINT8>& block, size_t offset)
{
    UINT32 value = 0;
    memcpy(&value, block.data() + offset, 4);
    return value;
}

void putWord(std::vector<UINT8>& block, size_t offset, UINT32 value) { memcpy(block.data() + offset, &value, 4); }

UINT32 zlibCrc(const std::vector<UINT8>& block, size_t offset, size_t length)
{
    return static_cast<UINT32>(crc32(0, block.data() + offset, static_cast<uInt>(length)));
}

// A block as this firmware writes it, of a pack with `generation` and a
// disk record with `iteration`.
std::vector<UINT8> currentBlock(UINT32 generation, UINT32 iteration, UINT16 ld = 1)
{
    DIS dis;
    dis.packId = DiskPackId(0x1234, 0x5678);
    dis.generation = generation;
    dis.setLogicalDiskBm(0x3);
    DIS::LogicalDiskContainer container;
    container.ldNum = ld;
    container.logicalDiskBm = 1U << ld;
    container.iteration = iteration;
    container.rmLba[0] = 0x100;
    std::vector<UINT8> block(DIS::kDisBlockBytes);
    disblock::writeBlock(dis, container, block.data());
    return block;
}

// The global checksum stored again after the test changed the global part.
void resealGlobal(std::vector<UINT8>& block, UINT32 length)
{
    putWord(block, 0x068, length);
    putWord(block, 0x064, zlibCrc(block, 0x068, length - 4));
}

// An old-format (version 16) record of `layout`, its own local checksum.
std::vector<UINT8> legacyBlock(UINT32 layout, UINT32 flags)
{
    std::vector<UINT8> block(DIS::kDisBlockBytes);
    putWord(block, 0x000, 0xFEEDBEEF);
    putWord(block, 0x004, 16);
    putWord(block, 0x008, layout);
    putWord(block, 0x010, 0xAB);
    putWord(block, 0x018, 3);
    block[0x044] = 1;
    putWord(block, 0x048, 2);
    putWord(block, 0x04C, flags);
    putWord(block, 0x050, 4);
    putWord(block, 0x05C, 0xDEADC01D);
    putWord(block, 0x060, GetCRC(block.data(), 0x60));
    return block;
}

// The scratch disk's container with its ranges placed.
DIS::LogicalDiskContainer placedContainer()
{
    DIS::LogicalDiskContainer container;
    container.slot = kScratchSlot;
    container.PlaceDisRanges(kSmallDisk);
    return container;
}

void place(RegionStack& stack, UINT32 lba, const std::vector<UINT8>& block)
{
    stack.disks().writeImage(kScratchSlot, UINT64(lba) * 512, block);
}

// Runs `body` over a started stack of two small disks on a process thread.
void overStack(const std::function<void(RegionStack&)>& body)
{
    RegionStack stack({{0, kSmallDisk, false}, {kScratchSlot, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        onProcessThread([&] { body(stack); });
    });
}

TEST(DisRead, ARangeYieldsItsNewestValidRecord)
{
    struct Case {
        const char* what;
        std::vector<std::pair<UINT32, std::vector<UINT8>>> sectors; // offset in range 0, block
        UINT32 startIteration;
        bool found;
        UINT32 generation; // of the record returned
        UINT32 disLba;
        UINT32 flags; // pack flags of the returned record
    };
    std::vector<UINT8> newer = currentBlock(20, 9);
    putWord(newer, 0x070, 20);
    resealGlobal(newer, 100);
    std::vector<UINT8> v17 = currentBlock(21, 9);
    putWord(v17, 0x070, 17);
    resealGlobal(v17, 100);
    std::vector<UINT8> short3 = currentBlock(22, 9);
    putWord(short3, 0x068, 3);
    std::vector<UINT8> long4000 = currentBlock(23, 9);
    putWord(long4000, 0x068, 4000);
    std::vector<UINT8> wrongCrc = currentBlock(24, 9);
    putWord(wrongCrc, 0x064, word(wrongCrc, 0x064) ^ 1);
    std::vector<UINT8> reason = currentBlock(25, 9);
    memcpy(reason.data() + 0x160, "EXPUNGED BY TEST", 17);
    std::vector<UINT8> claimsNewer = currentBlock(26, 9);
    putWord(claimsNewer, 0x13C, word(claimsNewer, 0x13C) | DIS::DIS_UNKNOWN);
    putWord(claimsNewer, 0x150, GetCRC(claimsNewer.data() + 0x134, 28));
    const Case cases[] = {
        {"only sector 5", {{5, currentBlock(7, 3)}}, 0, true, 7, 5, 0},
        {"equal iterations: the higher sector", {{2, currentBlock(7, 3)}, {9, currentBlock(8, 3)}}, 0, true, 8, 9, 0},
        {"higher iteration first", {{2, currentBlock(7, 4)}, {9, currentBlock(8, 3)}}, 0, true, 7, 9, 0},
        {"older than the container: none, disLba moves", {{6, currentBlock(7, 3)}}, 4, false, 0, 6, 0},
        {"version 20: unknown", {{4, newer}}, 0, true, 20, 4, DIS::DIS_UNKNOWN},
        {"version 20, then a valid one", {{4, newer}, {8, currentBlock(7, 1)}}, 0, true, 7, 8, 0},
        {"version 17 refused", {{4, v17}}, 0, false, 0, 0, 0},
        {"length 3 refused", {{4, short3}}, 0, false, 0, 0, 0},
        {"length 4000 refused", {{4, long4000}}, 0, false, 0, 0, 0},
        {"global checksum", {{4, wrongCrc}}, 0, false, 0, 0, 0},
        {"reason text not covered", {{4, reason}}, 0, true, 25, 4, 0},
        {"a record's own flags claim no newer format", {{4, claimsNewer}}, 0, true, 26, 4, 0},
        {"legacy layout 5", {{3, legacyBlock(5, 0)}}, 0, true, 3, 3, DIS::DIS_UPDATE_GLOBAL},
    };
    overStack([&](RegionStack& stack) {
        UINT32 base = 0;
        for (const Case& c : cases) {
            // Each case has a range of its own, so that the cache holds no
            // earlier case's sectors.
            base += 1024;
            for (const auto& [offset, block] : c.sectors) {
                place(stack, base + offset, block);
            }
            DIS::LogicalDiskContainer container = placedContainer();
            container.disLba[0] = base;
            container.disLbaEnd[0] = base + 128;
            container.iteration = c.startIteration;
            std::unique_ptr<DIS> found(pack().findDisInRange(&container, 0));
            ASSERT_EQ(found != nullptr, c.found) << c.what;
            EXPECT_EQ(container.disLba[0], base + c.disLba) << c.what;
            EXPECT_EQ(container.flags & DIS::DIS_RANGE_BAD_MASK, 0u) << c.what;
            if (found == nullptr) {
                continue;
            }
            EXPECT_EQ(found->generation, c.generation) << c.what;
            EXPECT_EQ(found->flags, c.flags) << c.what;
            EXPECT_EQ(container.flags & DIS::DIS_UNKNOWN, c.flags & DIS::DIS_UNKNOWN) << c.what;
        }
    });
}

TEST(DisRead, OldFormatRecordsGetTheirExpungeReason)
{
    overStack([&](RegionStack& stack) {
        struct Case {
            UINT32 flags;
            const char* reason;
        } const cases[] = {{0, "NOT EXPUNGED"}, {DIS::DIS_EXPUNGED, "UNKNOWN REASON - OLD FIRMWARE"}};
        UINT32 base = 0;
        for (const Case& c : cases) {
            base += 1024;
            place(stack, base, legacyBlock(5, c.flags));
            DIS::LogicalDiskContainer container = placedContainer();
            container.disLba[0] = base;
            container.disLbaEnd[0] = base + 128;
            std::unique_ptr<DIS> found(pack().findDisInRange(&container, 0));
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(container.expungeReason, c.reason);
            EXPECT_EQ(container.extVersion, 1u);
            EXPECT_EQ(container.iteration, 4u);
            EXPECT_EQ(found->version, 16u);
            EXPECT_EQ(found->packId, DiskPackId(0xAB, 0));
        }
    });
}

// A global part longer than a sector is checked over the sectors it
// covers: a newer writer's longer record is known as newer, not refused.
// The covered sectors come from the range read, past the range's end
// through the cache (also when the range ends inside a 4 KiB unit, the
// scan going on over the rest of it), and, when the range could not be
// read whole, through the cache sector by sector.
TEST(DisRead, ALongGlobalPartIsCheckedOverTheSectorsItCovers)
{
    struct Case {
        const char* what;
        UINT32 start;       // of range 0, from the case's base
        UINT32 offset;      // of the record, from the case's base
        UINT32 length;      // of its global part
        bool changedBehind; // the covered second sector changed on the image
        int badSector;      // offset of an unreadable sector, or -1
        bool found;
    } const cases[] = {
        {"first sector", 0, 0, 413, false, -1, true},
        {"last sector: past the end", 0, 127, 413, false, -1, true},
        {"last sector of a range ending inside a unit", 3, 130, 413, false, -1, true},
        {"three sectors from the second last, the range ending inside a unit", 3, 129, 1000, false, -1, true},
        {"sector by sector", 0, 5, 413, false, 100, true},
        {"first sector, covered sector changed", 0, 0, 413, true, -1, false},
        {"last sector, covered sector changed", 0, 127, 413, true, -1, false},
        {"sector by sector, covered sector changed", 0, 5, 413, true, 100, false},
    };
    const auto longBlock = [](UINT32 length) {
        std::vector<UINT8> block = currentBlock(9, 2);
        putWord(block, 0x070, 20);
        block[0x200] = 0x5A; // within the second sector, covered by the global part
        resealGlobal(block, length);
        return block;
    };
    RegionStack stack({{0, kSmallDisk, false}, {kScratchSlot, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        UINT32 base = 0;
        for (const Case& c : cases) {
            base += 1024;
            const std::vector<UINT8> block = longBlock(c.length);
            place(stack, base + c.offset, block);
            if (c.changedBehind) {
                std::vector<UINT8> changed(block.begin() + 0x200, block.begin() + 0x400);
                changed[0] ^= 0xFF;
                place(stack, base + c.offset + 1, changed);
            }
            if (c.badSector >= 0) {
                stack.disks().mediaError(kScratchSlot, base + c.badSector, base + c.badSector);
            }
            onProcessThread([&] {
                DIS::LogicalDiskContainer container = placedContainer();
                container.disLba[0] = base + c.start;
                container.disLbaEnd[0] = base + c.start + 128;
                std::unique_ptr<DIS> found(pack().findDisInRange(&container, 0));
                ASSERT_EQ(found != nullptr, c.found) << c.what;
                EXPECT_EQ(container.flags & DIS::DIS_RANGE_BAD_MASK, 0u) << c.what;
                if (found != nullptr) {
                    EXPECT_EQ(found->flags, DIS::DIS_UNKNOWN) << c.what;
                    EXPECT_EQ(found->length, c.length) << c.what;
                    EXPECT_EQ(container.disLba[0], base + c.offset) << c.what;
                }
            });
        }
    });
}

// The look-ups of the disk-LBA cache so far: each counts a hit or a miss.
UINT64 cacheLookups()
{
    const DiskLBAMetaDataTracker* cache = storageSystem().DiskLBAMetaDataCache();
    return cache->GetCacheHits() + cache->GetCacheMisses();
}

std::string eventLog()
{
    std::ostringstream log;
    onProcessThread([&] { systemEventLogs().eventLog->DumpLog(log, true); });
    return log.str();
}

std::string failedReadLine(UINT32 lba)
{
    std::ostringstream line;
    line << "DPM::findDisInRange: Failed to read LBA 0x" << std::hex << lba << std::dec << " from disk in slot "
         << kScratchSlot << ", ";
    return line.str();
}

// Range 0 of the scratch disk placed at `first`, scanned.
std::unique_ptr<DIS> scanRangeAt(UINT32 first, DIS::LogicalDiskContainer& container)
{
    container = placedContainer();
    container.disLba[0] = first;
    container.disLbaEnd[0] = first + 128;
    return std::unique_ptr<DIS>(pack().findDisInRange(&container, 0));
}

// A readable range costs the cache one look-up. One unreadable sector makes
// the scan read sector by sector: exactly the eight sectors of its 4 KiB
// unit fail, each reported, and the records around them are still read.
TEST(DisRead, ARangeIsReadWholeUnlessASectorFails)
{
    constexpr UINT32 kReadable = 1024;
    constexpr UINT32 kFailing = 2048;
    RegionStack stack({{0, kSmallDisk, false}, {kScratchSlot, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        place(stack, kReadable + 5, currentBlock(7, 3));
        place(stack, kFailing + 2, currentBlock(7, 3));
        place(stack, kFailing + 20, currentBlock(8, 4)); // newer, behind the bad unit
        stack.disks().mediaError(kScratchSlot, kFailing + 10, kFailing + 10);
        onProcessThread([&] {
            DIS::LogicalDiskContainer container;
            const UINT64 before = cacheLookups();
            std::unique_ptr<DIS> found = scanRangeAt(kReadable, container);
            EXPECT_EQ(cacheLookups() - before, 1u);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->generation, 7u);

            found = scanRangeAt(kFailing, container);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->generation, 8u);
            EXPECT_EQ(container.iteration, 4u);
            EXPECT_EQ(container.disLba[0], kFailing + 20);
            EXPECT_EQ(container.flags & DIS::DIS_RANGE_BAD_MASK, 0u) << "the other sectors were read";
        });
        const std::string log = eventLog();
        for (const UINT32 first : {kReadable, kFailing}) {
            for (UINT32 lba = first; lba < first + 128; ++lba) {
                const bool inBadUnit = lba >= kFailing + 8 && lba < kFailing + 16;
                EXPECT_EQ(log.find(failedReadLine(lba)) != std::string::npos, inBadUnit) << lba << "\n" << log;
            }
        }
    });
}

TEST(DisRead, AnUnreadableRangeIsMarkedUnusable)
{
    RegionStack stack({{0, kSmallDisk, false}, {kScratchSlot, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        const DIS::LogicalDiskContainer placed = placedContainer();
        stack.disks().mediaError(kScratchSlot, placed.disLba[1], placed.disLbaEnd[1] - 1);
        place(stack, placed.disLba[0], currentBlock(3, 5));
        place(stack, placed.disLba[2], currentBlock(3, 5));
        onProcessThread([&] {
            DIS::LogicalDiskContainer* container = nullptr;
            std::unique_ptr<DIS> found(pack().discoverDis(kScratchSlot, container, false));
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->container(1), container);
            // The copy of the unusable range is not repaired.
            EXPECT_EQ(container->flags & ~DIS::DIS_HARD_CACHE, DIS::DIS_RANGE1_BAD | DIS::DIS_NEEDS_REPAIR);
        });
        stack.disks().pull(kScratchSlot);
        stack.flush(); // nothing of the disk left in the cache
        onProcessThread([&] {
            DIS::LogicalDiskContainer* container = nullptr;
            EXPECT_EQ(pack().discoverDis(kScratchSlot, container, false), nullptr);
            EXPECT_EQ(container->flags & DIS::DIS_RANGE_BAD_MASK, DIS::DIS_RANGE_BAD_MASK) << "a pulled disk";
            delete container;
        });
    });
}

// The three ranges of a disk with copies of these iterations (0: none).
TEST(DisDiscover, TheNewestCopyOfTheThreeRangesIsChosen)
{
    struct Case {
        UINT32 iterations[3];
        bool found;
        UINT32 chosenRange;
        UINT32 badCopies;
    } const cases[] = {
        {{5, 7, 7}, true, 1, DIS::DIS0_BAD},
        {{9, 7, 5}, true, 0, DIS::DIS1_BAD | DIS::DIS2_BAD},
        // The replaced copy is the one marked: range 0's stale copy.
        {{5, 5, 7}, true, 2, DIS::DIS0_BAD},
        {{0, 4, 4}, true, 1, DIS::DIS0_BAD},
        {{6, 6, 6}, true, 0, 0},
        {{0, 0, 0}, false, 0, 0},
    };
    RegionStack stack({{0, kSmallDisk, false}, {kScratchSlot, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        const DIS::LogicalDiskContainer placed = placedContainer();
        for (const Case& c : cases) {
            const std::string what = std::to_string(c.iterations[0]) + "/" + std::to_string(c.iterations[1]) + "/" +
                                     std::to_string(c.iterations[2]);
            for (UINT32 range = 0; range < 3; ++range) {
                // The generation names the range the record came from.
                place(stack, placed.disLba[range],
                      c.iterations[range] != 0 ? currentBlock(range + 1, c.iterations[range])
                                               : std::vector<UINT8>(DIS::kDisBlockBytes));
            }
            stack.flush(); // the previous case's sectors leave the cache
            onProcessThread([&] {
                DIS::LogicalDiskContainer* container = nullptr;
                std::unique_ptr<DIS> found(pack().discoverDis(kScratchSlot, container, false));
                ASSERT_EQ(found != nullptr, c.found) << what;
                if (found == nullptr) {
                    EXPECT_EQ(container->flags & DIS::DIS_BAD_COPY_MASK, 0u) << what;
                    delete container;
                    return;
                }
                EXPECT_EQ(found->generation, c.chosenRange + 1) << what;
                EXPECT_EQ(container->flags & DIS::DIS_BAD_COPY_MASK, c.badCopies) << what;
                const UINT32 repair = c.badCopies != 0 ? DIS::DIS_NEEDS_REPAIR : 0;
                EXPECT_EQ(container->flags & DIS::DIS_NEEDS_REPAIR, repair) << what;
                EXPECT_EQ(found->flags & DIS::DIS_NEEDS_REPAIR, repair) << what;
            });
        }
    });
}

// A disk expunged elsewhere whose reason fills its field to the last byte
// (the reason is no part of any checksum): its refusal names that reason
// and nothing of the record behind it.
TEST(DisDiscover, AnExpungeReasonOfTheFullWidthIsShownAsItIs)
{
    RegionStack stack({{0, kSmallDisk, false}, {kScratchSlot, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        stack.flush();
        const std::string reason(32, 'R');
        const DIS::LogicalDiskContainer* member = pack().GetDis().containerInSlot(kScratchSlot);
        for (UINT32 range = 0; range < 3; ++range) {
            std::vector<UINT8> block =
                stack.disks().imageBytes(kScratchSlot, UINT64(member->disLba[range]) * 512, DIS::kDisBlockBytes);
            putWord(block, 0x13C, word(block, 0x13C) | DIS::DIS_EXPUNGED);
            putWord(block, 0x150, GetCRC(block.data() + 0x134, 28));
            memcpy(block.data() + 0x160, reason.data(), reason.size());
            // A few sectors on in its range: the copy's place there is then
            // no multiple of 256.
            place(stack, member->disLba[range] + 5, block);
        }
        stack.flush();
        onProcessThread([] { pack().discoverAllDisRecords(DiskManager::GetInstance()->GetDiskWWNMap(), false); });
        const std::string log = eventLog();
        EXPECT_NE(log.find("DPM: Refusing EXPUNGED slot 1 [" + reason + "] WWN=>"), std::string::npos) << log;
    });
}

// What the pack's writes put on the images, decoded here.
struct WrittenCopy {
    std::vector<UINT8> block;

    bool valid() const
    {
        return word(block, 0x000) == 0xFEEDBEEF && word(block, 0x004) == 16 && word(block, 0x008) == 0 &&
               word(block, 0x060) == GetCRC(block.data(), 0x60) && word(block, 0x06C) == 0xFEEDBEEF &&
               word(block, 0x070) == 19 && word(block, 0x064) == zlibCrc(block, 0x068, word(block, 0x068) - 4) &&
               word(block, 0x14C) == 0xDEADC01D && word(block, 0x150) == GetCRC(block.data() + 0x134, 28) &&
               word(block, 0x154) == 0xFACEBEAD && word(block, 0x15C) == GetCRC(block.data() + 0x154, 8);
    }
    UINT32 generation() const { return word(block, 0x084); }
    UINT32 iteration() const { return word(block, 0x140); }
};

WrittenCopy copyOn(RegionStack& stack, UINT16 ld, UINT32 range)
{
    const DIS::LogicalDiskContainer* container = pack().GetDis().container(ld);
    return WrittenCopy{
        stack.disks().imageBytes(container->slot, UINT64(container->disLba[range]) * 512, DIS::kDisBlockBytes)};
}

// The injection point of a logical disk's copies fails its next `copies`
// writes.
void failCopies(UINT16 ld, int copies)
{
    const std::string point = "updateDis." + std::to_string(ld);
    const consoletest::Run run = consoletest::run({"ioError", "dis", "enable", point, "until", std::to_string(copies)});
    ASSERT_NE(run.output.find("Enabling dis IO injection point"), std::string::npos) << run.output;
}

TEST(DisWrite, OneDisksCopiesAndTheirFailures)
{
    struct Case {
        const char* what;
        UINT32 rangesBad;
        int failedWrites;
        StatusCode::Code status;
        UINT32 badCopies;
        bool written[3];
    } const cases[] = {
        {"all three", 0, 0, StatusCode::Success, 0, {true, true, true}},
        {"range 1 unusable", DIS::DIS_RANGE1_BAD, 0, StatusCode::Success, 0, {true, false, true}},
        {"two copies fail", 0, 2, StatusCode::Success, DIS::DIS0_BAD | DIS::DIS1_BAD, {false, false, true}},
        {"every range unusable", DIS::DIS_RANGE_BAD_MASK, 0, StatusCode::WriteError, 0, {false, false, false}},
    };
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        for (const Case& c : cases) {
            if (c.failedWrites != 0) {
                ASSERT_NO_FATAL_FAILURE(failCopies(1, c.failedWrites));
            }
            onProcessThread([&] {
                DIS& dis = pack().GetDis();
                DIS::LogicalDiskContainer* container = dis.container(1);
                container->flags = c.rangesBad;
                dis.flags = 0;
                const UINT32 before = container->iteration;
                IOTracker iot(IOTracker::WRITE);
                {
                    ExtendingLockObject::ExtendingExclusiveLockInstance hold(&dis.globalDISLock, iot);
                    EXPECT_EQ(dis.updateSingleDis(container, iot, false).value, c.status) << c.what;
                }
                EXPECT_EQ(iot.commit().value, StatusCode::Success);
                EXPECT_EQ(container->iteration, before + 1) << c.what;
                EXPECT_EQ(container->flags & DIS::DIS_BAD_COPY_MASK, c.badCopies) << c.what;
                EXPECT_EQ((dis.flags & DIS::DIS_NEEDS_REPAIR) != 0, c.badCopies != 0) << c.what;
            });
            stack.flush();
            for (UINT32 range = 0; range < 3; ++range) {
                const WrittenCopy copy = copyOn(stack, 1, range);
                const bool written = copy.valid() && copy.iteration() == pack().GetDis().container(1)->iteration;
                EXPECT_EQ(written, c.written[range]) << c.what << " range " << range;
            }
        }
    });
}

// A pack-wide write raising the generation, on three LDs of which LD 1
// fails: the generation stays, LDs 0 and 2 are written and rolled back,
// and every LD is left to be rewritten. LDs 0 to 2's iterations before it.
std::array<UINT32, 3> expectRollbackAroundLd1(DIS& dis)
{
    const UINT32 generation = dis.generation;
    std::array<UINT32, 3> before{};
    for (UINT16 ld = 0; ld < 3; ++ld) {
        before[ld] = dis.container(ld)->iteration;
    }
    EXPECT_NE(pack().updateDis(nullptr, true).value, StatusCode::Success);
    EXPECT_EQ(dis.generation, generation);
    // The disks go out together: both others written, both rolled back.
    for (UINT16 ld : {0, 2}) {
        EXPECT_EQ(dis.container(ld)->iteration, before[ld] + 2) << "LD " << ld;
    }
    EXPECT_NE(dis.flags & DIS::DIS_REWRITE_ALL, 0u);
    return before;
}

TEST(DisWrite, APackWideWriteRollsBackWhenADiskFails)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}, {2, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        ASSERT_NO_FATAL_FAILURE(failCopies(1, 3));
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            const std::array<UINT32, 3> before = expectRollbackAroundLd1(dis);
            EXPECT_EQ(dis.container(1)->iteration, before[1] + 1) << "its copies failed";
        });
        // The rollback's own spill put the copy on the image.
        for (UINT16 ld : {0, 2}) {
            const WrittenCopy copy = copyOn(stack, ld, 0);
            ASSERT_TRUE(copy.valid()) << "LD " << ld;
            EXPECT_EQ(copy.generation(), pack().GetDis().generation) << "LD " << ld;
        }

        // Without a new generation the write goes on past the failure.
        ASSERT_NO_FATAL_FAILURE(failCopies(1, 3));
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            const UINT32 before = dis.container(2)->iteration;
            EXPECT_EQ(pack().updateDis(nullptr, false).value, StatusCode::Success) << "the last disk's status";
            EXPECT_EQ(dis.container(2)->iteration, before + 1);
            EXPECT_EQ(pack().updateDis(nullptr, true).value, StatusCode::Success);
        });
        stack.flush();
        EXPECT_EQ(copyOn(stack, 2, 2).generation(), pack().GetDis().generation);
    });
}

TEST(DisWrite, APulledDiskLeavesThePackWrites)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        DIS& dis = pack().GetDis();
        stack.disks().pull(1);
        // Once its removal is handled the pack's writes pass it by.
        onProcessThread([&] { pack().hotPlug(1, 1); });
        EXPECT_EQ(dis.container(1), nullptr);
        onProcessThread([&] { EXPECT_EQ(pack().updateDis(nullptr, true).value, StatusCode::Success); });
        stack.flush();
        EXPECT_TRUE(copyOn(stack, 0, 1).valid());
    });
}

// Pulled before its removal reaches the pack: the spill finds the disk gone
// and drops its slot, and no block error tells of it. The pack-wide write
// has not reached every disk: it fails and takes its generation back.
TEST(DisWrite, ADiskPulledBeforeItsRemovalFailsThePackWrite)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        DIS& dis = pack().GetDis();
        const UINT32 generation = dis.generation;
        stack.disks().pull(1);
        onProcessThread([&] {
            ASSERT_NE(dis.container(1), nullptr);
            EXPECT_EQ(pack().updateDis(nullptr, true).value, StatusCode::DiskNotPresent);
            EXPECT_EQ(dis.generation, generation);
            EXPECT_NE(dis.flags & DIS::DIS_REWRITE_ALL, 0u);
        });
        // The rollback's own spill put the copy on the image.
        EXPECT_EQ(copyOn(stack, 0, 0).generation(), generation);
        const std::string log = eventLog();
        EXPECT_NE(log.find(") DISAPPEARED from slot 1 with expunge FALSE"), std::string::npos) << log;
        EXPECT_NE(log.find("DIS::updateDis: PERFORMING DIS ROLLBACK ON LD #0"), std::string::npos) << log;
    });
}

// A write of another writer reached the slot's disk just now: the disk's
// next flush is not skipped as needless.
void noteWrite(unsigned slot)
{
    DiskManager::GetInstance()->GetDiskObject(static_cast<unsigned short>(slot))->NoteWriteTicks(vx::tick64Get());
}

// The slot's drive fails its cache flushes with a media error, all but the
// first `passed`, each of which another write follows.
void failFlushes(RegionStack& stack, unsigned slot, unsigned passed)
{
    auto left = std::make_shared<std::atomic<unsigned>>(passed);
    auto answer = [slot, left](const DiskIoTransferPacket& p) -> std::optional<disktest::Answer> {
        if (p.command != vx::kAtaFlushCache && p.command != vx::kAtaFlushCacheExt) {
            return std::nullopt;
        }
        for (unsigned n = left->load(); n > 0;) {
            if (left->compare_exchange_weak(n, n - 1)) {
                noteWrite(slot);
                return std::nullopt;
            }
        }
        return disktest::Answer{DISK_ERROR_CHANNEL_MEDIA, {}, {}};
    };
    stack.disks().adapter().answer(slot, answer);
}

// A copy is judged by its own disk's cache flush: another disk of the pack
// whose flush fails leaves one disk's copies written.
TEST(DisWrite, AnotherDisksFailingFlushLeavesOneDisksCopiesWritten)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}, {2, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        noteWrite(2);
        failFlushes(stack, 2, 0);
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            DIS::LogicalDiskContainer* container = dis.container(1);
            EXPECT_EQ(pack().updateDis(container, false).value, StatusCode::Success);
            EXPECT_EQ(container->flags & (DIS::DIS_BAD_COPY_MASK | DIS::DIS_NEEDS_REPAIR), 0u);
            EXPECT_EQ(dis.flags & DIS::DIS_NEEDS_REPAIR, 0u);
        });
        stack.disks().adapter().answer(2, nullptr);
        stack.flush();
        for (UINT32 range = 0; range < 3; ++range) {
            const WrittenCopy copy = copyOn(stack, 1, range);
            EXPECT_TRUE(copy.valid() && copy.iteration() == pack().GetDis().container(1)->iteration) << range;
        }
    });
}

// A disk whose cache flush fails once its copies are spilled: that disk's
// copies are the failed ones, and the rollback of the others succeeds.
TEST(DisWrite, APackWideWriteJudgesAFailingFlushAgainstItsOwnDisk)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}, {2, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        failFlushes(stack, 1, 1);
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            (void)expectRollbackAroundLd1(dis);
            for (UINT16 ld : {0, 2}) {
                EXPECT_EQ(dis.container(ld)->flags & DIS::DIS_BAD_COPY_MASK, 0u) << "LD " << ld;
            }
            EXPECT_EQ(dis.container(1)->flags & DIS::DIS_BAD_COPY_MASK, DIS::DIS_BAD_COPY_MASK);
        });
        // The rollback's own spill put the copies on the images.
        for (UINT16 ld : {0, 2}) {
            EXPECT_EQ(copyOn(stack, ld, 0).generation(), pack().GetDis().generation) << "LD " << ld;
        }
        const std::string log = eventLog();
        EXPECT_NE(log.find("DIS::updateDis: PERFORMING DIS ROLLBACK ON LD #0"), std::string::npos) << log;
        EXPECT_EQ(log.find("DIS::updateDis: PERFORMING DIS ROLLBACK ON LD #1"), std::string::npos) << log;
        EXPECT_NE(log.find("DPM::updateSingleDis: Failed to write DIS 0 to LD #1 in slot 1"), std::string::npos) << log;
    });
}

// A cut while a pack-wide write that raises the generation is on its way
// to the first disk (its drive stalled, the write waiting on it): after
// the restart the pack loads with both disks at one generation, not with
// the second left behind and taken for a new disk.
TEST(DisWrite, ACutDuringAPackWideWriteLeavesThePackWhole)
{
    const std::vector<regionstack::Disk> disks = {{0, kSmallDisk, false}, {1, kSmallDisk, false}};
    regionstack::Stages stages;
    stages.run(1, [&] {
        RegionStack stack(disks);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        ASSERT_NO_FATAL_FAILURE(regionstack::keepJournalMemory(stack, stages));
        stack.keep(stages);
    });
    stages.runKilled(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(regionstack::takeKeptJournalMemory(stages, stack));
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const UINT32 generation = pack().GetDis().generation;
        stack.disks().stall(0, true);
        // The cut ends it.
        static auto* writer = new threadtest::Runner("tDisWrite", 100, [] { (void)pack().updateDis(nullptr, true); });
        (void)writer;
        ASSERT_TRUE(testwait::eventually([&] { return stack.disks().pending(0) != 0; }));
        EXPECT_EQ(pack().GetDis().generation, generation + 1);
    });
    stages.run(3, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(regionstack::takeKeptJournalMemory(stages, stack));
        ASSERT_NO_FATAL_FAILURE(stack.start());
        const DIS& dis = pack().GetDis();
        for (UINT16 ld = 0; ld < 2; ++ld) {
            ASSERT_NE(dis.container(ld), nullptr) << "LD " << ld;
            EXPECT_EQ(dis.container(ld)->slot, ld);
        }
        EXPECT_EQ(dis.logicalDiskBm(), 0x3u) << "no disk taken in as a new one";
    });
}

// On a disk of 2^32 sectors the end range's copy starts at an odd sector,
// across two 4 KiB units of the cache; it reads back as written.
TEST(DisWrite, TheCopiesOfALargeDiskReadBackAsWritten)
{
    RegionStack stack(regionstack::disksInSlots(1));
    passesInChild([&] {
        startOnProcessThread(stack);
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            ASSERT_EQ(dis.container(0)->disLba[2], 0xFFFFFF7Fu);
            ASSERT_EQ(dis.container(0)->disLba[1], 0x7FFFCB00u);
            EXPECT_EQ(pack().updateDis(nullptr, true).value, StatusCode::Success);
        });
        stack.flush(); // what is read next comes from the image
        for (UINT32 range = 0; range < 3; ++range) {
            EXPECT_TRUE(copyOn(stack, 0, range).valid()) << range;
        }
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            DIS::LogicalDiskContainer* container = nullptr;
            std::unique_ptr<DIS> found(pack().discoverDis(0, container, false));
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->generation, dis.generation);
            EXPECT_EQ(found->packId, dis.packId);
            EXPECT_EQ(container->iteration, dis.container(0)->iteration);
            EXPECT_EQ(container->rmLba[0], dis.container(0)->rmLba[0]);
            EXPECT_EQ(container->disLba[2], 0xFFFFFF7Fu);
            EXPECT_EQ(container->flags & ~DIS::DIS_HARD_CACHE, 0u);
        });
    });
}

TEST(DisRepair, ABadCopyMovesOnInItsRangeUntilTheRangeIsGivenUp)
{
    RegionStack stack({{0, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            DIS::LogicalDiskContainer* container = dis.container(0);
            const UINT32 first = container->disLba[0];
            for (UINT32 move = 1; move <= 15; ++move) {
                container->flags |= DIS::DIS0_BAD | DIS::DIS_NEEDS_REPAIR;
                dis.repairDis();
                ASSERT_EQ(container->disLba[0], first + 8 * move);
            }
        });
        stack.flush();
        EXPECT_TRUE(copyOn(stack, 0, 0).valid()) << "rewritten at its last place";
        onProcessThread([&] {
            DIS& dis = pack().GetDis();
            DIS::LogicalDiskContainer* container = dis.container(0);
            container->flags |= DIS::DIS0_BAD;
            dis.repairDis();
            EXPECT_NE(container->flags & DIS::DIS_RANGE0_BAD, 0u);
            EXPECT_EQ(container->flags & (DIS::DIS_BAD_COPY_MASK | DIS::DIS_NEEDS_REPAIR), 0u);
        });
    });
}

TEST(DisWrite, RenamingThePackWritesTheStoredName)
{
    RegionStack stack({{0, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        struct Case {
            const char* name;
            const char* stored;
        } const cases[] = {
            {"with\ttab", "with*tab"},
            {"0123456789012345678901234567890123456789", "0123456789012345678901234567890"},
        };
        for (const Case& c : cases) {
            onProcessThread([&] { EXPECT_EQ(pack().setDiskPackName(c.name).value, StatusCode::Success); });
            stack.flush();
            char name[32] = {};
            EXPECT_EQ(pack().getDiskPackName(name, sizeof name).value, StatusCode::Success);
            EXPECT_STREQ(name, c.stored);
            const WrittenCopy copy = copyOn(stack, 0, 2);
            ASSERT_TRUE(copy.valid());
            EXPECT_STREQ(reinterpret_cast<const char*>(copy.block.data() + 0x090), c.stored);
        }
    });
}

} // namespace
