// The disk pack manager over a loaded pack on real disks (the region
// stack): lists and counts from the records and the disk manager's presence
// (a pulled disk is missing, and one back in its slot comes back as a new
// logical disk while its old one stays missing), transfers by logical disk,
// flushes by bitmap, the metadata areas and the expunge request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::passesInChild;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSmallDisk = 1ull << 24;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

std::vector<UINT16> listOf(StatusCode (DiskPackManager::*list)(std::vector<UINT16>&, IOTracker&) const)
{
    IOTracker iot(IOTracker::READ);
    std::vector<UINT16> disks{99}; // kept: the lists append
    EXPECT_EQ((pack().*list)(disks, iot).value, StatusCode::Success);
    disks.erase(disks.begin());
    return disks;
}

TEST(DiskPackLists, APulledDiskIsMissing)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, true}, {2, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        using Ids = std::vector<UINT16>;
        EXPECT_EQ(listOf(&DiskPackManager::getPresentDiskList), (Ids{0, 1, 2}));
        EXPECT_EQ(listOf(&DiskPackManager::getAvailableFastDiskList), (Ids{1}));
        EXPECT_EQ(listOf(&DiskPackManager::getAvailableBulkDiskList), (Ids{0, 2}));
        EXPECT_EQ(listOf(&DiskPackManager::getMissingDiskList), Ids{});
        stack.disks().pull(2);
        EXPECT_TRUE(EventManager::GetInstance()->NewEvent(DISK_HOTPLUG_EVENT, false, (2ul << 16) | 2));
        // Not ready once the disk manager's removal, the pack's within it, has ended.
        ASSERT_TRUE(testwait::eventually([] { return !DiskManager::GetInstance()->DriveIsReady(2); }));
        EXPECT_EQ(listOf(&DiskPackManager::getPresentDiskList), (Ids{0, 1}));
        EXPECT_EQ(listOf(&DiskPackManager::getAvailableDiskList), (Ids{0, 1}));
        EXPECT_EQ(listOf(&DiskPackManager::getMissingDiskList), (Ids{2}));
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(pack().getNumberOfMissingDisks(iot), 1u);
        EXPECT_EQ(pack().getNumberOfLogicalDisks(iot), 3u);
        EXPECT_EQ(pack().getNumberOfAvailableDisks(iot), 2u);
        UINT16 slot = 0;
        EXPECT_EQ(pack().getSlotNum(2, slot, iot, false).value, StatusCode::DiskNotPresent);
        // The pulled disk's container went with it.
        EXPECT_EQ(pack().getSlotNum(2, slot, iot, true).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(pack().getSlotNum(1, slot, iot, false).value, StatusCode::Success);
        EXPECT_EQ(slot, 1);
        UINT16 ld = 0;
        EXPECT_EQ(pack().getLdNum(2, ld, iot).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(pack().getLdNum(1, ld, iot).value, StatusCode::Success);
        EXPECT_EQ(ld, 1);
        EXPECT_TRUE(pack().isDiskSSD(1, iot));
        EXPECT_FALSE(pack().isDiskSSD(0, iot));
        UINT64 sectors = 0;
        EXPECT_EQ(pack().getCapacity(0, &sectors, iot).value, StatusCode::Success);
        EXPECT_EQ(sectors, kSmallDisk);
        EXPECT_EQ(pack().getCapacity(2, &sectors, iot).value, StatusCode::DiskNotPresent);
        threadtest::runOnThread("tFlushTest", 100, [] {
            IOTracker flush(IOTracker::READ);
            EXPECT_EQ(pack().flushSpecificDisks(0x3, flush).value, StatusCode::Success);
            // The missing disk is left out (it is not critical).
            EXPECT_EQ(pack().flushSpecificDisks(0x5, flush).value, StatusCode::Success);
        });
    });
}

// What the disk manager's hot-plug handler does on a disk removed from or
// added to the slot, called here so that it has ended on return.
void hotPlug(StatusCode (DiskManager::*change)(unsigned short), unsigned short slot)
{
    threadtest::runOnThread("tHotPlugTest", 100,
                            [&] { EXPECT_EQ((DiskManager::GetInstance()->*change)(slot).value, StatusCode::Success); });
}

// What it held when it left reaches no transfer through its old number.
TEST(DiskPackLists, ADiskBackInItsSlotIsANewLogicalDisk)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        stack.disks().pull(1);
        ASSERT_NO_FATAL_FAILURE(hotPlug(&DiskManager::RemoveDisk, 1));
        stack.disks().reinsert(1);
        DiskManager::GetInstance()->SetLastInsertSeqno(1, static_cast<int>(stack.disks().insertionNumber(1)));
        ASSERT_NO_FATAL_FAILURE(hotPlug(&DiskManager::AddDisk, 1));

        using Ids = std::vector<UINT16>;
        auto transfers = [](StatusCode::Code expected) {
            threadtest::runOnThread("tPackIOTest", 100, [&] {
                IOTracker iot(IOTracker::READ);
                DataWindow read(4096, 0, 4096);
                EXPECT_EQ(pack().readData(1, read, 4096, iot).value, expected);
                _IORequest request{};
                request.ld = 1;
                request.lba = 4096;
                request.window = &read;
                request.status = StatusCode::Success;
                (void)pack().readDataParallel(&request, 1, iot); // the request's own status tells
                EXPECT_EQ(request.status.value, expected);
            });
        };
        EXPECT_EQ(listOf(&DiskPackManager::getMissingDiskList), Ids{1});
        EXPECT_EQ(listOf(&DiskPackManager::getPresentDiskList), (Ids{0, 2}));
        transfers(StatusCode::DiskNotPresent);

        // Its old container left with it, for good.
        pack().startDiskPackLoad();
        pack().diskPackLoadStatus(StatusCode::Success);
        EXPECT_EQ(listOf(&DiskPackManager::getMissingDiskList), Ids{1});
        transfers(StatusCode::DiskNotPresent);
    });
}

// A window of `bytes` holding `fill`.
DataWindow filled(UINT8 fill, unsigned long bytes = 4096)
{
    std::vector<UINT8> data(bytes, fill);
    DataBuffer buffer{UINT32(bytes), data.data()};
    DataWindow window(bytes, 0, bytes);
    EXPECT_EQ(window.Write(buffer).value, StatusCode::Success);
    return window;
}

TEST(DiskPackIO, TransfersGoToTheLogicalDisksSlotAndRefuseDisksWithoutOne)
{
    // Logical disk 0 sits in slot 1, 1 in slot 0 (the pack's first two
    // disks swapped bays): the mapping shows in the images. Every slot holds
    // a disk: the stack's flush flushes all six.
    regionstack::Stages stages;
    stages.run(1, [&] {
        regionstack::keepNewPack(stages, {{0, kSmallDisk, false},
                                          {1, kSmallDisk, false},
                                          {2, kSmallDisk, false},
                                          {3, kSmallDisk, false},
                                          {4, kSmallDisk, false},
                                          {5, kSmallDisk, false}});
    });
    stages.swapDisks(0, 1);
    stages.run(2, [&] {
        RegionStack stack(stages);
        ASSERT_NO_FATAL_FAILURE(stack.start());
        constexpr UINT64 kLba = 4000000;
        threadtest::runOnThread("tPackIOTest", 100, [&] {
            IOTracker iot(IOTracker::WRITE);
            DataWindow one = filled(0x11);
            DataWindow two = filled(0x22);
            EXPECT_EQ(pack().writeData(0, one, kLba, iot).value, StatusCode::Success);
            EXPECT_EQ(pack().writeData(1, two, kLba, iot).value, StatusCode::Success);
            DataWindow absent = filled(0x33);
            EXPECT_EQ(pack().writeData(7, absent, kLba, iot).value, StatusCode::DiskNotPresent);

            // A batch with a request for a logical disk that has no disk:
            // the others are read, that one is marked and not issued.
            DataWindow reads[3] = {DataWindow(4096, 0, 4096), DataWindow(4096, 0, 4096), DataWindow(4096, 0, 4096)};
            _IORequest batch[3] = {};
            const UINT16 lds[3] = {0, 7, 1};
            for (int i = 0; i < 3; ++i) {
                batch[i].ld = lds[i];
                batch[i].slot = 99;
                batch[i].lba = kLba;
                batch[i].window = &reads[i];
                batch[i].status = StatusCode::Success;
            }
            EXPECT_EQ(pack().readDataParallel(batch, 3, iot).value, StatusCode::DiskNotPresent);
            EXPECT_EQ(batch[0].slot, 1);
            EXPECT_EQ(batch[2].slot, 0);
            EXPECT_EQ(batch[1].slot, 99);
            EXPECT_EQ(batch[1].status.value, StatusCode::DiskNotPresent);
            EXPECT_EQ(batch[0].status.value, StatusCode::Success);
            EXPECT_EQ(reads[0].CompareContents(one).value, StatusCode::Success);
            EXPECT_EQ(reads[2].CompareContents(two).value, StatusCode::Success);

            // An expunged disk takes no transfers.
            pack().GetDis().container(1)->flags |= DIS::DIS_EXPUNGED;
            DataWindow read(4096, 0, 4096);
            EXPECT_EQ(pack().readData(1, read, kLba, iot).value, StatusCode::DiskNotPresent);
            pack().GetDis().container(1)->flags &= ~DIS::DIS_EXPUNGED;
            EXPECT_EQ(iot.commit().value, StatusCode::Success);
        });
        stack.flush();
        EXPECT_EQ(stack.disks().imageBytes(1, kLba * 512, 4096), std::vector<UINT8>(4096, 0x11));
        EXPECT_EQ(stack.disks().imageBytes(0, kLba * 512, 4096), std::vector<UINT8>(4096, 0x22));
    });
}

TEST(DiskPackQueries, MetadataAreasZoneTableLocationsAndExpungeRequests)
{
    RegionStack stack({{0, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        IOTracker iot(IOTracker::WRITE);
        EXPECT_EQ(pack().getDPMMetaDataCount(0), 3u);
        const UINT32 firsts[3] = {0, 26880 * 312, (1u << 24) - 128};
        for (UINT16 area = 0; area < 3; ++area) {
            UINT32 lba = 1;
            UINT32 count = 1;
            EXPECT_EQ(pack().getDPMMetaDataLBA(0, area, lba, count, iot).value, StatusCode::Success);
            EXPECT_EQ(lba, firsts[area]) << area;
            EXPECT_EQ(count, 128u);
        }
        UINT32 lba = 1;
        UINT32 count = 1;
        EXPECT_EQ(pack().getDPMMetaDataLBA(0, 3, lba, count, iot).value, StatusCode::InternalError);
        EXPECT_EQ(lba, 1u);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(pack().getDPMMetaDataLBA(4, 0, lba, count, iot).value, StatusCode::DiskNotPresent);

        UINT16 ld = 9;
        UINT32 region = 9;
        EXPECT_EQ(pack().getZMInfo(0, ld, region, iot).value, StatusCode::RM_ZISInvalidRegion);
        // Setting a location writes the pack's records: on a process thread.
        regionstack::onProcessThread([&] {
            IOTracker write(IOTracker::WRITE);
            EXPECT_EQ(pack().setZMInfo(0, 0, 17, write).value, StatusCode::Success);
            EXPECT_EQ(pack().setZMInfo(3, 0, 17, write).value, StatusCode::InternalError);
            EXPECT_EQ(write.commit().value, StatusCode::Success);
        });
        EXPECT_EQ(pack().getZMInfo(0, ld, region, iot).value, StatusCode::Success);
        EXPECT_EQ(region, 17u);

        const char* reason = nullptr;
        EXPECT_FALSE(pack().expungeRequested(0));
        EXPECT_EQ(pack().expungeLogicalDisk(0, "A REASON LONGER THAN THIRTY-TWO CHARACTERS").value,
                  StatusCode::Success);
        EXPECT_TRUE(pack().expungeRequested(0, &reason));
        EXPECT_STREQ(reason, "A REASON LONGER THAN THIRTY-TWO");
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
        // Until the expunge is carried out the disk works as before.
        std::vector<UINT16> disks;
        IOTracker look(IOTracker::READ);
        EXPECT_EQ(pack().getAvailableDiskList(disks, look).value, StatusCode::Success);
        EXPECT_EQ(disks, std::vector<UINT16>{0});

        EXPECT_EQ(pack().UnloadDiskPack().value, StatusCode::Success);
        EXPECT_EQ(pack().setZMInfo(0, 0, 17, look).value, StatusCode::InternalError);
    });
}

} // namespace
