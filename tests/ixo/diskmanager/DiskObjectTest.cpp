// The disk object of one slot over the kernel's real disk interface on
// simulated disks: bringing a disk up, its queued operations, the flush
// skip rule and the sector test.
#include "ixo/diskmanager/DiskObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/OsPrimitives.h"
#include "kernel/disk/diskAtaCommands.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/diskmanager/SlotUnderTest.h"
#include "tests/support/DiskStack.h"
#include "tests/support/TestTask.h"

namespace {

using namespace zelko::abi;
using slottest::SlotUnderTest;

class DiskObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(slottest::processReady());
        disks.insert(0, "rotating", diskstack::kDefaultSectors, "SERIAL-ROT-0");
        disks.insert(1, "4kn", 1 << 18, "SERIAL-4KN-1");
        ASSERT_NO_FATAL_FAILURE(disks.start());
    }

    // The reads the slot's drive was sent: their sector counts.
    std::vector<UINT32> readCounts(unsigned slot)
    {
        std::vector<UINT32> counts;
        for (const disktest::SentPacket& sent : disks.adapter().sent(slot)) {
            if (sent.packet.command == ATA_CMD_READ_DMA_EXT || sent.packet.command == ATA_CMD_READ_DMA) {
                counts.push_back(sent.packet.count);
            }
        }
        return counts;
    }

    diskstack::DiskStack disks;
};

struct GeometryCase {
    unsigned short slot;
    const char* serial;
    UINT16 sectorSize;
    UINT64 capacity;
};

TEST_F(DiskObjectTest, BringsUpDisksOfBothNativeSectorSizes)
{
    const GeometryCase cases[] = {
        {0, "SERIAL-ROT-0", 512, diskstack::kDefaultSectors},
        {1, "SERIAL-4KN-1", 4096, (1ull << 18) * 8},
    };
    for (const GeometryCase& c : cases) {
        SlotUnderTest slot(c.slot);
        ASSERT_EQ(slot.bringUp(disks.insertionNumber(c.slot)), 1) << "slot " << c.slot;
        EXPECT_TRUE(slot.disk().IsInitialized());
        EXPECT_EQ(slot.disk().GetNativeSectorSize(), c.sectorSize);
        EXPECT_EQ(slot.disk().GetCapacity(), c.capacity);
        EXPECT_EQ(slot.disk().GetLastDriveLifeRemaining(), 100u);
        std::string serial = slot.disk().GetDiskIdentifier()->GetSerialNumString();
        serial.erase(serial.find_last_not_of(' ') + 1);
        EXPECT_EQ(serial, c.serial) << "as the disk reports it, space-padded";
        EXPECT_TRUE(slot.disk().verifyDiskIdentifier());
    }
}

// A disk swapped between the insertion number's read and its
// acknowledgement: the kernel refuses the old number, the bring-up fails,
// and the new insertion's number brings the disk up.
TEST_F(DiskObjectTest, ARefusedInsertionNumberFailsTheBringUpUntilTheNextInsertion)
{
    const UINT32 old = disks.insertionNumber(0);
    disks.pull(0);
    disks.reinsert(0);
    SlotUnderTest slot(0);
    EXPECT_EQ(slot.bringUp(old), 0);
    EXPECT_FALSE(slot.disk().IsInitialized());
    slot.disk().Shutdown(true);
    EXPECT_EQ(slot.bringUp(disks.insertionNumber(0)), 1);
}

TEST_F(DiskObjectTest, SynchronousWritesAndReadsReachTheImage)
{
    SlotUnderTest slot(0);
    ASSERT_EQ(slot.bringUp(disks.insertionNumber(0)), 1);
    alignas(32) static UINT8 out[4096];
    alignas(32) static UINT8 in[4096];
    for (size_t i = 0; i < sizeof out; ++i) {
        out[i] = UINT8(i * 7 + 1);
    }
    DiskSGL* sgl = new DiskSGL;
    ASSERT_TRUE(sgl->AddElement(8, out));
    EXPECT_EQ(slot.disk().WriteSGLData(sgl, 1000, 8).value, StatusCode::Success);
    EXPECT_GE(slot.disk().GetLastWriteTicks(), slot.disk().GetLastIOTicks());
    delete sgl;
    EXPECT_EQ(slot.disk().ReadData(in, 1000, 8).value, StatusCode::Success);
    EXPECT_EQ(std::vector<UINT8>(in, in + sizeof in), std::vector<UINT8>(out, out + sizeof out));
    EXPECT_EQ(slot.disk().FlushWriteCacheAsync(false).value, StatusCode::Success);
    EXPECT_EQ(disks.imageBytes(0, 1000 * 512, sizeof out), std::vector<UINT8>(out, out + sizeof out));
}

// A flush is skipped only when the last flush was issued after the last
// write; a write in the same tick flushes again.
TEST_F(DiskObjectTest, AFlushIsSkippedOnlyAfterAFlushLaterThanTheLastWrite)
{
    SlotUnderTest slot(0);
    ASSERT_EQ(slot.bringUp(disks.insertionNumber(0)), 1);
    DiskObject& disk = slot.disk();
    const UINT64 written = disk.GetLastWriteTicks();

    disk.SetLastFlushTicks(written + 1);
    __DiskQReqStruct untouched;
    untouched.DLBA = 77;
    EXPECT_EQ(disk.FlushCacheNoWait(&untouched).value, StatusCode::DM_DiskAlreadyFlushed);
    EXPECT_EQ(untouched.DLBA, 77u);
    EXPECT_EQ(untouched.flags.value, StatusCode::LastStatusCode) << "nothing was queued";

    disk.SetLastFlushTicks(written);
    LightweightSemaphore done(vx::taskIdSelf());
    __DiskQReqStruct flush;
    EXPECT_EQ(disk.FlushWriteCacheSync(&flush, &done).value, StatusCode::Success);
    done.Take(1);
    EXPECT_EQ(flush.flags.value, StatusCode::Success);
    EXPECT_EQ(flush.command, __DiskQReqStruct::FLUSH);
}

// Two writers whose records land out of order: the earlier tick, recorded
// last, must not hide the later write from a flush issued in its tick.
TEST_F(DiskObjectTest, AnEarlierWriteRecordedLastKeepsTheLaterTick)
{
    SlotUnderTest slot(0);
    ASSERT_EQ(slot.bringUp(disks.insertionNumber(0)), 1);
    DiskObject& disk = slot.disk();
    const UINT64 later = disk.GetLastWriteTicks() + 10;
    {
        test::TestTask first("tLaterWrite", 100, [&] { disk.NoteWriteTicks(later); });
    }
    {
        test::TestTask second("tEarlierWrite", 100, [&] { disk.NoteWriteTicks(later - 1); });
    }
    EXPECT_EQ(disk.GetLastWriteTicks(), later);

    disk.SetLastFlushTicks(later);
    LightweightSemaphore done(vx::taskIdSelf());
    __DiskQReqStruct flush;
    ASSERT_EQ(disk.FlushWriteCacheSync(&flush, &done).value, StatusCode::Success) << "the later write needs it";
    done.Take(1);
}

// The qualification read: 8-sector pieces and the rest, nothing written,
// stopping at the first piece that fails.
TEST_F(DiskObjectTest, TheSectorTestReadsEightSectorPiecesUntilOneFails)
{
    SlotUnderTest slot(0);
    ASSERT_EQ(slot.bringUp(disks.insertionNumber(0)), 1);
    disks.adapter().clearSent(0);
    EXPECT_TRUE(slot.disk().ReadWriteSectorTest(4000, 20));
    EXPECT_EQ(readCounts(0), (std::vector<UINT32>{8, 8, 4}));

    disks.mediaError(0, 5010, 5010);
    disks.adapter().clearSent(0);
    EXPECT_FALSE(slot.disk().ReadWriteSectorTest(5000, 20));
    const std::vector<UINT32> counts = readCounts(0);
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts[0], 8u);
    EXPECT_EQ(counts[1], 8u) << "the failing piece, after which nothing more is read";
    EXPECT_EQ(counts.size(), 2u);
}

TEST_F(DiskObjectTest, AQueueThatIsStoppedRefusesEveryOperation)
{
    SlotUnderTest slot(0);
    ASSERT_EQ(slot.bringUp(disks.insertionNumber(0)), 1);
    slot.disk().Shutdown(true);
    EXPECT_FALSE(slot.disk().IsInitialized());
    alignas(32) static UINT8 buffer[512];
    EXPECT_EQ(slot.disk().ReadData(buffer, 0, 1).value, StatusCode::DiskNotPresent);
    __DiskQReqStruct record;
    EXPECT_EQ(slot.disk().FlushCacheNoWait(&record).value, StatusCode::DiskNotPresent);
    EXPECT_EQ(slot.disk().FlushWriteCacheAsync(false).value, StatusCode::DiskNotPresent);
}

} // namespace
